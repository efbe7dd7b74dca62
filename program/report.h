// Where the program store, checker and commands report: text drawn on the main window and
// message boxes. The document installs the window's sink; tests install a recorder.
#pragma once
#include <string>
#include <string_view>

namespace prog {

class ReportSink {
public:
    virtual ~ReportSink() = default;
    // Text drawn on the main window at client pixel (x, y).
    virtual void DrawText(int x, int y, std::string_view text) = 0;
    // A message box with an OK button; returns when the operator has closed it.
    virtual void Message(std::string_view text) = 0;
};

// Null restores the silent default.
void SetReportSink(ReportSink* sink);
ReportSink* CurrentReportSink();

void DrawMainText(int x, int y, std::string_view text);
void ShowMessage(std::string_view text);

// The Chinese or the English text, as the interface language selects.
const char* Lang(const char* chinese, const char* english);

}  // namespace prog
