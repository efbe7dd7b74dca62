// The real program against the card emulator, started in a scratch working folder: it reaches
// ready, and however it is ended (SIGTERM or SIGINT headless, SIGTERM to the window, the X
// server killed under it) it ends without an abort and the card's last frames switch every
// output off.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/card_link.h"
#include "tests/common/child_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using child::AllOff;
using child::EndChild;
using child::Environment;
using child::ReadAll;
using child::Spawn;
using child::WaitChild;

enum class End { kSigterm, kSigint, kXServerKilled };
enum class Display { kHeadless, kOffscreen, kXvfb };

struct Case {
    const char* name;
    Display display;
    End end;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProgramEnd : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvex-end-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::copy(ORVEX_SOURCE_DIR "/demo", dir_, fs::copy_options::recursive);
    }
    void TearDown() override {
        EndChild(program_);
        EndChild(sim_);
        child::EndXvfb(xvfb_);
        fs::remove_all(dir_);
    }

    // The emulator on a free loopback port, recording every frame; its port.
    std::string StartCard() {
        std::string port;
        sim_ = child::StartCardsim(ORVEX_CARDSIM, "fast", dir_ / "frames.hex", dir_ / "cardsim.txt", port);
        return port;
    }

    // An X server of this test's own; its display name, or empty when there is none.
    std::string StartXvfb() { return child::StartXvfb(xvfb_); }

    fs::path dir_;
    pid_t program_ = 0, sim_ = 0, xvfb_ = 0;
};

TEST_P(ProgramEnd, EndsWithoutAbortAndSwitchesTheCardsOutputsOff) {
    const Case& c = GetParam();
    if (c.display == Display::kXvfb && !fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const std::string port = StartCard();
    ASSERT_FALSE(port.empty()) << "the emulator did not start";

    std::map<std::string, std::string> vars = {
        {"ORVEX_CARD_ADDRESS", "127.0.0.1"}, {"ORVEX_CARD_PORT", port}, {"ORVEX_LOCAL_PORT", "0"},
        {"ORVEX_REGISTRY", (dir_ / "registry").string()}, {"ASAN_OPTIONS", "detect_leaks=0"},
        {"ORVEX_HEADLESS", ""}, {"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    if (c.display == Display::kHeadless) vars["ORVEX_HEADLESS"] = "1";
    if (c.display == Display::kOffscreen) vars["QT_QPA_PLATFORM"] = "offscreen";
    if (c.display == Display::kXvfb) {
        vars["DISPLAY"] = StartXvfb();
        ASSERT_FALSE(vars["DISPLAY"].empty()) << "Xvfb did not start";
        vars["QT_QPA_PLATFORM"] = "xcb";
    }
    Environment env(vars);
    const fs::path out = dir_ / "stdout.txt";
    program_ = Spawn({ORVEX_BINARY}, env.get(), out, dir_);
    ASSERT_GT(program_, 0);

    // Start-up prints the working folder twice: in the frame and before the settings are read.
    bool reached = false;
    for (int i = 0; i < 600 && !reached; ++i) {
        std::string text = ReadAll(out);
        size_t first = text.find(dir_.string());
        reached = first != std::string::npos && text.find(dir_.string(), first + 1) != std::string::npos;
        if (!reached) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(reached) << ReadAll(out);
    std::this_thread::sleep_for(2s);  // the panel's timer tick

    switch (c.end) {
        case End::kSigterm: ASSERT_EQ(::kill(program_, SIGTERM), 0); break;
        case End::kSigint: ASSERT_EQ(::kill(program_, SIGINT), 0); break;
        case End::kXServerKilled: child::EndXvfb(xvfb_); break;
    }
    int status = WaitChild(program_, 20s);
    std::string stacks;
    if (status == -1) {
        stacks = child::ThreadStacks(program_);
        EndChild(program_);
    } else {
        program_ = 0;
    }
    ASSERT_NE(status, -1) << "did not end\n" << stacks;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (c.end != End::kXServerKilled) {
        // Ended as the window's close ends it: status 0 and the recent-file list written.
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(fs::exists(dir_ / "registry"));
    }

    std::vector<std::string> frames;
    std::istringstream record(ReadAll(dir_ / "frames.hex"));
    for (std::string line; std::getline(record, line);)
        if (!line.empty()) frames.push_back(line);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_TRUE(AllOff(frames[frames.size() - 2])) << frames[frames.size() - 2];
    EXPECT_TRUE(AllOff(frames.back())) << frames.back();
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramEnd,
                         ::testing::Values(Case{"HeadlessSigterm", Display::kHeadless, End::kSigterm},
                                           Case{"HeadlessSigint", Display::kHeadless, End::kSigint},
                                           Case{"WindowSigterm", Display::kOffscreen, End::kSigterm},
                                           Case{"XWindowSigterm", Display::kXvfb, End::kSigterm},
                                           Case{"XServerKilled", Display::kXvfb, End::kXServerKilled}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
