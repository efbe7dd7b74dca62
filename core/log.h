// The daily log file, the status-bar text, and the message-box route of the core's settings
// readers.
#pragma once
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace core {

// Message boxes of the settings readers and writers go through this. Start-up points it at the
// window model's message box; tests at a recorder. Null writes the text to standard error.
extern void (*ShowMessage)(const char* text);

// Shows text through ShowMessage (standard error while it is null).
void Message(const char* text);

}  // namespace core

// Appends "[%Y-%m-%d %H:%M:%S]  " + text to the day's log "%Y-%m-%d.log". The log lives in the
// program's folder when that can be written, else in the working folder. A day's file above
// 1,048,576 bytes is deleted first, so the day starts anew. An empty text writes nothing; file
// errors are ignored. Any thread.
void WriteLog(const std::string& text);

// The folder of the running program, ending in a separator.
std::string GetExeDirectory();

// Appends the time prefix, the text and a line feed to path (created when missing, never
// truncated). File errors are ignored.
void AppendLogLine(const std::string& text, const std::string& path);

// Where the log goes and what time it is; tests put a scratch folder and a fixed clock here.
// An empty folder restores the default choice, a null clock the system clock.
void SetLogFolder(const std::string& folder);
void SetLogClock(std::function<std::time_t()> clock);
// The folder WriteLog uses now.
std::string LogFolder();

// Status bar panes 0..3 of the main frame. The main frame installs the setter; it gets a pane
// and a text and returns the status bar's result.
using StatusPaneSetter = std::function<int(int pane, const char* text)>;
void SetStatusPaneSetter(StatusPaneSetter setter);

// Pane 0..3: sets that pane's text and returns the setter's result (0 without a setter).
// Pane -1: sets panes 0, 1 and 2 to "  " and returns the last result. Any other pane changes
// nothing and returns the pane number. Any thread.
int SetStatusText(int pane, const char* text);
