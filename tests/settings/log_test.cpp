// The daily log (file per day, restart above 1 MiB) and the status-bar text rules.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "core/log.h"
#include "tests/settings/fixture.h"

using namespace settings_test;

namespace {

// Checks a log that writes to a file named after the current day, and the rules for texts in the
// panes of a status bar. The fixture points the log at the scratch folder and gives it a clock
// that returns now_, so stamps and file names are known in advance and a test moves time by
// changing now_. TearDown takes the clock away before the object goes, because the clock function
// holds a pointer to it. The pane test records the calls through a setter of its own.
class DailyLog : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        SetLogFolder(dir_);
        SetLogClock([this] { return now_; });
    }
    void TearDown() override {
        SetLogFolder("");
        SetLogClock(nullptr);
        ScratchFolder::TearDown();
    }
    std::time_t now_ = 1797292799;  // 2026-12-14 23:59:59 UTC
};

}  // namespace

TEST_F(DailyLog, MidnightStartsTheNextDaysFile) {
    WriteLog("before");
    now_ += 1;
    WriteLog("after");
    EXPECT_EQ(Read("2026-12-14.log"), "[2026-12-14 23:59:59]  before\n");
    EXPECT_EQ(Read("2026-12-15.log"), "[2026-12-15 00:00:00]  after\n");
    // An empty message adds no line, not even a stamp.
    WriteLog("");
    EXPECT_EQ(Read("2026-12-15.log"), "[2026-12-15 00:00:00]  after\n");
}

TEST_F(DailyLog, FileAboveOneMebibyteStartsAnew) {
    Write("2026-12-14.log", std::string(1048576, 'x'));
    WriteLog("kept");
    // The size is looked at before a line is added: a file of exactly 1048576 bytes is not yet
    // above the limit, so "kept" still goes in, and the next line starts the file anew.
    EXPECT_EQ(Read("2026-12-14.log").size(), 1048576u + 28u);  // stamp, two blanks, "kept", line feed
    WriteLog("restart");
    EXPECT_EQ(Read("2026-12-14.log"), "[2026-12-14 23:59:59]  restart\n");
}

TEST_F(DailyLog, AppendNeverTruncates) {
    AppendLogLine("one", Path("other.log"));
    AppendLogLine("two", Path("other.log"));
    EXPECT_EQ(Read("other.log"), "[2026-12-14 23:59:59]  one\n[2026-12-14 23:59:59]  two\n");
    AppendLogLine("lost", Path("no-folder/x.log"));  // errors are ignored
}

TEST_F(DailyLog, NewFileIsNotWorldWritableUnderAnOpenUmask) {
    // With umask 0 the mode on disk is the one the log asks for. The umask belongs to the whole
    // process, so the old one is put back.
    const mode_t old = ::umask(0);
    WriteLog("first");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(Path("2026-12-14.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(DailyLogFolder, ProgramFolderEndsInSeparator) {
    const std::string exe = GetExeDirectory();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.back(), '/');
    EXPECT_EQ(LogFolder(), exe);  // the build folder can be written
}

TEST(StatusText, PaneRules) {
    std::vector<std::pair<int, std::string>> calls;
    EXPECT_EQ(SetStatusText(0, "x"), 0);  // no status bar yet: nothing changes
    SetStatusPaneSetter([&](int pane, const char* text) {
        calls.emplace_back(pane, text);
        return 10 + pane;
    });
    EXPECT_EQ(SetStatusText(3, "ready"), 13);
    // Pane -1 blanks panes 0 to 2, ignores the text and returns the last call's 10 + 2. Panes 4
    // and -2 come back as given, without a call.
    EXPECT_EQ(SetStatusText(-1, "ignored"), 12);
    EXPECT_EQ(SetStatusText(4, "x"), 4);
    EXPECT_EQ(SetStatusText(-2, "x"), -2);
    EXPECT_EQ(calls, (std::vector<std::pair<int, std::string>>{{3, "ready"}, {0, "  "}, {1, "  "}, {2, "  "}}));
    SetStatusPaneSetter(nullptr);
}
