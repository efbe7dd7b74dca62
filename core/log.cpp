// The daily log file, the status-bar text and the settings readers' message route.
#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "core/state.h"
#include "platform/sys/files.h"

namespace core {

// Appends time-stamped lines to one file per day and passes messages and status-bar texts to
// installed callbacks. A log line takes its time first, then its folder, then the size check, and
// is appended last. The file is opened and closed for each line, so no descriptor lives between
// calls. One mutex guards the folder override and the clock, another the status setter.
void (*ShowMessage)(const char* text) = nullptr;

void Message(const char* text) {
    if (ShowMessage) ShowMessage(text);
    else std::fprintf(stderr, "%s\n", text);
}

}  // namespace core

namespace {

std::mutex g_logConfigMutex;
std::string g_logFolderOverride;             // tests' scratch folder
std::function<std::time_t()> g_logClock;     // tests' clock

std::mutex g_statusMutex;
StatusPaneSetter g_statusSetter;

std::time_t Now() {
    std::lock_guard<std::mutex> lock(g_logConfigMutex);
    // The clock runs with the mutex held, so it must not call back into the log functions that
    // lock it, or the thread deadlocks.
    return g_logClock ? g_logClock() : std::time(nullptr);
}

std::string Stamp(const char* format, std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string WithSeparator(std::string folder) {
    // An empty folder becomes "/", so LogFolder tests its override and the working folder for
    // empty first.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

std::string GetExeDirectory() { return WithSeparator(sys::ProgramFolder()); }

void SetLogFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_logConfigMutex);
    g_logFolderOverride = folder;
}

void SetLogClock(std::function<std::time_t()> clock) {
    std::lock_guard<std::mutex> lock(g_logConfigMutex);
    g_logClock = std::move(clock);
}

std::string LogFolder() {
    {
        std::lock_guard<std::mutex> lock(g_logConfigMutex);
        if (!g_logFolderOverride.empty()) return WithSeparator(g_logFolderOverride);
    }
    // An installed program's folder is often read-only: the working folder takes the log then.
    std::string exe = GetExeDirectory();
    // Tested anew on each call, so the log can change folder during a run. If no fallback is found
    // either, the program's folder is returned even though this test failed.
    if (::access(exe.c_str(), W_OK) == 0) return exe;
    if (g_workFolder[0] != '\0') return WithSeparator(g_workFolder);
    if (auto cwd = sys::CurrentDirectory()) return WithSeparator(*cwd);
    return exe;
}

namespace {

void AppendLogLineAt(const std::string& text, const std::string& path, std::time_t t) {
    std::string line = Stamp("[%Y-%m-%d %H:%M:%S]  ", t) + text + "\n";
    // The mode names the rights a new day's file gets: 0644, never wider whatever the umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        // A signal before any byte was written is no failure, so the same bytes are tried again. A
        // short write advances p, and any other error drops the rest of the line.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        left -= static_cast<size_t>(w);
    }
    ::close(fd);
}

}  // namespace

void AppendLogLine(const std::string& text, const std::string& path) {
    AppendLogLineAt(text, path, Now());
}

void WriteLog(const std::string& text) {
    if (text.empty()) return;
    // one reading of the clock, so the line's stamp and its file agree at midnight
    const std::time_t t = Now();
    std::string path = LogFolder() + Stamp("%Y-%m-%d.log", t);
    struct stat st;
    // The size is checked before appending: a file of exactly 1,048,576 bytes still gets this
    // line, and the next call deletes it.
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 1048576) ::unlink(path.c_str());
    AppendLogLineAt(text, path, t);
}

void SetStatusPaneSetter(StatusPaneSetter setter) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_statusSetter = std::move(setter);
}

int SetStatusText(int pane, const char* text) {
    if (pane < -1 || pane > 3) return pane;
    StatusPaneSetter setter;
    {
        std::lock_guard<std::mutex> lock(g_statusMutex);
        // The setter is copied and called after the lock is released, so it may itself call
        // SetStatusText or install another setter.
        setter = g_statusSetter;
    }
    if (pane >= 0) return setter ? setter(pane, text ? text : "") : 0;
    int result = 0;
    for (int p = 0; p < 3; ++p) result = setter ? setter(p, "  ") : 0;
    return result;
}
