// End of run: the return of small leftovers to the origin, the C full turn, the pause between
// pieces, the abnormal end, the mode-11 write-back and the piece counter.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ui/keys.h"
#include "runner_fixture.h"

namespace runnertest {
namespace {

// Puts the head at the given pulses when the end of the run undoes the jogs (its first move).
void PlaceHeadAtEnd(RunnerTest* t, std::function<void(const RunnerMove&)>& onMove, std::array<int, 6> at) {
    (void)t;
    auto placed = std::make_shared<bool>(false);
    onMove = [placed, at](const RunnerMove&) {
        if (*placed) return;
        *placed = true;
        std::atomic<int>* const pos[6] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
        for (int k = 0; k < 6; ++k) *pos[k] = at[k];
    };
}

TEST_F(RunnerTest, SmallLeftoversReturnToTheOriginLargeOnesStay) {
    struct Case {
        std::array<int, 6> at;
        bool snaps;
    } cases[] = {
        {{99, 99, 99, 99, 99, 99}, true},
        {{-99, 0, 0, 0, 0, 0}, true},
        {{100, 0, 0, 0, 0, 0}, false},
        {{0, 0, 0, 0, 0, -100}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at[0]);
        SetProgram({"G91", "M02"});
        moves.clear();
        PlaceHeadAtEnd(this, onMove, c.at);
        Run(kRunWhole);
        ASSERT_FALSE(moves.empty());
        const RunnerMove& last = moves.back();
        if (c.snaps) {
            EXPECT_EQ(last.kind, RunnerMove::kMultiAxis);
            EXPECT_DOUBLE_EQ(last.feed, 0.5 * 6000);
            for (auto* p : {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB}) EXPECT_EQ(p->load(), 0);
        } else {
            EXPECT_NE(last.kind, RunnerMove::kMultiAxis);
            EXPECT_EQ(g_posX.load(), c.at[0]);
            EXPECT_EQ(g_posB.load(), c.at[5]);
        }
    }
}

TEST_F(RunnerTest, CJustShortOfAFullTurnCompletesItAndReadsZero) {
    SetProgram({"G91", "M02"});
    PlaceHeadAtEnd(this, onMove, {0, 0, 0, 360000 - 3, 0, 0});
    Run(kRunWhole);
    bool turned = false;
    for (const auto& m : moves)
        if (m.kind == RunnerMove::kLinear && std::fabs(m.d[3] - 0.003) < 1e-9) {
            turned = true;
            EXPECT_DOUBLE_EQ(m.feed, 0.4 * 6000);
        }
    EXPECT_TRUE(turned);
    EXPECT_EQ(g_posC.load(), 0);
}

TEST_F(RunnerTest, PiecesOfARepeatedRunArePausedBetween) {
    struct Case {
        int repeat;
        float pause;
        size_t blocks;
    } cases[] = {{3, 1.0f, 210}, {1, 1.0f, 0}, {3, 0.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repeat);
        SetProgram({"G91", "M02"});
        g_repeatCount = c.repeat;
        g_timesF5 = c.pause;
        card.Clear();
        Run(kRunWhole);
        EXPECT_EQ(card.CountKind(iotest::Kind::kBlock5), c.blocks);
    }
}

TEST_F(RunnerTest, EmergencyStopEndsTheRunAbnormally) {
    SetProgram({"G91", "M02"});
    AtCardStart([] { g_emergencyCount = 2; });
    g_homed = 1;
    Run(kRunWhole);
    EXPECT_EQ(g_homed.load(), 0);
    bool stopSent = false;
    for (const auto& f : card.Frames()) stopSent = stopSent || (f.kind == iotest::Kind::kCommand && f.raw[5] == kCardStop);
    EXPECT_TRUE(stopSent);
    EXPECT_TRUE(Travelling(moves).empty());
    g_emergencyCount = 0;
}

TEST_F(RunnerTest, IncrementPartCountersCountsBothAndClearsTheRunnersMark) {
    g_pieceCount = 4;
    g_totalCount = 40;
    g_pieceCounted = 1;
    IncrementPartCounters();
    EXPECT_EQ(g_pieceCount.load(), 5);
    EXPECT_EQ(g_totalCount.load(), 41);
    EXPECT_EQ(g_pieceCounted.load(), 0);
}

class WriteBack : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        dir_ = std::filesystem::path(::testing::TempDir()) / ("runner_wb_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "part.cnc").string();
    }
    void TearDown() override {
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir_);
        RunnerTest::TearDown();
    }
    static std::string Slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(WriteBack, SingleBlockRunRewritesOnlyTheCorrectedLine) {
    // GBK comments, CRLF, a blank line, lower case and text after the end word: only the numbers
    // of the line the run corrected change; its letters, blanks, comment and line end stay.
    const std::string zh1 = "\xc1\xe3\xbc\xfe", zh2 = "\xc7\xd0\xb8\xee";
    const std::string file = "; " + zh1 + " part\r\nG91\r\n\r\ng01 x10 f600  ; " + zh2 + "\r\nM02\r\nafter the end";
    { std::ofstream(path_, std::ios::binary) << file; }
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path_.c_str());
    LoadProgramLines(path_.c_str());
    int row = -1;
    for (int r = 0; r <= g_lastLineIndex.load(); ++r)
        if (g_rowEditorLine[r] == 3) row = r;
    ASSERT_GE(row, 0);
    boxes.clear();
    // The correction a single-block run makes while it runs the line.
    onMove = [row](const RunnerMove&) { SetProgramRow(row, "G01 X10.5000 F600 \n"); };
    Run(kRunSingleBlockCorrect);
    EXPECT_EQ(Slurp(path_), "; " + zh1 + " part\r\nG91\r\n\r\ng01 x10.5000 f600  ; " + zh2 + "\r\nM02\r\nafter the end");
    // No document is open here: the reload has nothing to reopen.
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "无加工程序");
}

TEST_F(WriteBack, SingleBlockRunWithoutCorrectionLeavesTheFileAsItWas) {
    const std::string old = "G91 ; kept\r\ng01 X10\r\nM02\r\n";
    { std::ofstream(path_, std::ios::binary) << old; }
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path_.c_str());
    LoadProgramLines(path_.c_str());
    Run(kRunSingleBlockCorrect);
    EXPECT_EQ(Slurp(path_), old);
}

// The entry discards a Return pressed before the run unless Space was pressed; one typed into
// the editor is no press, so Return is discarded and cannot accept the first block.
TEST_F(WriteBack, ASpaceTypedIntoTextBeforeASingleBlockRunLeavesNoReturnForItsWaits) {
    const std::string old = "G91\r\nG01 X10\r\nM02\r\n";
    { std::ofstream(path_, std::ios::binary) << old; }
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path_.c_str());
    LoadProgramLines(path_.c_str());
    ui::ClearKeyState();
    ui::SetKeyState(ui::VK_SPACE, true, true);
    ui::SetKeyState(ui::VK_SPACE, false);
    ui::SetKeyState(ui::VK_RETURN, true);
    ui::SetKeyState(ui::VK_RETURN, false);
    Run(kRunSingleBlockCorrect);
    EXPECT_FALSE(ui::PressedOutsideText(ui::VK_RETURN));
    ui::ClearKeyState();
}

TEST_F(WriteBack, ATargetThatCannotBeReplacedSaysSoNamingIt) {
    std::filesystem::create_directory(path_);  // a folder where the program file should be
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path_.c_str());
    SetProgram({"G91", "G92 X10.5", "M02"});
    EXPECT_EQ(Run(kRunSingleBlockCorrect), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path_));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "part.cnc无法写入，程序未改变");
    // Nothing was left beside it.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(WriteBack, AReadOnlyProgramStaysAsItWasAndIsNamed) {
    const std::string old = "G91\r\ng01 X10 (kept)\r\nM02\r\n";
    { std::ofstream(path_, std::ios::binary) << old; }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path_.c_str());
    LoadProgramLines(path_.c_str());
    onMove = [](const RunnerMove&) { SetProgramRow(1, "G01 X10.5"); };
    boxes.clear();
    EXPECT_EQ(Run(kRunSingleBlockCorrect), 0);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "part.cnc为只读文件，程序未改变");
    EXPECT_EQ(Slurp(path_), old);
    EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
}

TEST_F(WriteBack, AFileThatCannotBeReplacedStaysWhole) {
    const std::string old = "G91\r\nG01 X10\r\nM02\r\n";
    { std::ofstream(path_) << old; }
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path_.c_str());
    SetProgram({"G91", "G01 X10", "M02"});
    for (int r = 0; r < 3; ++r) g_rowEditorLine[r] = r;
    onMove = [](const RunnerMove&) { SetProgramRow(1, "G01 X10.5"); };
    g_chineseUi = 0;
    // The write-back as an operator's account meets it: root writes any folder, so a root test
    // run drops to the unprivileged account in a child process that owns the folder.
    auto writeBack = [this] {
        const int result = Run(kRunSingleBlockCorrect);
        return result == 0 && !boxes.empty() && boxes.back() == "File part.cnc cannot be written, program unchanged" &&
               g_motionBusy.load() == 1;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(writeBack());
    } else {
        constexpr uid_t kNobody = 65534;
        ASSERT_EQ(::chown(dir_.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(path_.c_str(), kNobody, kNobody), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const bool dropped = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && ::geteuid() == kNobody;
            ::_exit(dropped ? (writeBack() ? 0 : 1) : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop to an unprivileged account here";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(Slurp(path_), old);
}

}  // namespace
}  // namespace runnertest
