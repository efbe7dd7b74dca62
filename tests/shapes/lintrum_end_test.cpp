// The real shape program ends as Orvex does: SIGTERM closes it (offscreen or on an X server)
// with status 0, and when its X server goes away (a closed remote session) it ends with
// status 1 instead of living on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/common/child_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using child::EndChild;
using child::Environment;
using child::ReadAll;
using child::Spawn;
using child::WaitChild;

enum class Display { kOffscreen, kXvfb };
enum class End { kSigterm, kXServerKilled };

struct Case {
    const char* name;
    Display display;
    End end;
    int status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// True once the process blocks SIGTERM: from then on the signal reaches its own watcher.
bool TakesSigterm(pid_t pid) {
    std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

class LintrumEnd : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvex-lintrum-end-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::copy(ORVEX_SOURCE_DIR "/demo", dir_, fs::copy_options::recursive);
    }
    void TearDown() override {
        EndChild(program_);
        child::EndXvfb(xvfb_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string StartXvfb() { return child::StartXvfb(xvfb_); }

    // True once the X server shows the program's own window (one with a class): the toolkit's
    // helper windows come while it still connects, and an end then is a start-up failure.
    bool WindowShown(const std::string& display) {
        Environment env({{"DISPLAY", display}});
        const fs::path out = dir_ / "xwininfo.txt";
        pid_t p = Spawn({"/usr/bin/xwininfo", "-root", "-tree"}, env.get(), out);
        if (p <= 0 || WaitChild(p, 10s) == -1) {
            EndChild(p);
            return false;
        }
        return ReadAll(out).find("(\"lintrum\"") != std::string::npos;
    }

    fs::path dir_;
    pid_t program_ = 0, xvfb_ = 0;
};

TEST_P(LintrumEnd, EndsWithItsStatus) {
    const Case& c = GetParam();
    if (c.display == Display::kXvfb && (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xwininfo")))
        GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    std::map<std::string, std::string> vars = {{"ASAN_OPTIONS", "detect_leaks=0"}, {"ORVEX_HEADLESS", ""},
                                               {"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    if (c.display == Display::kOffscreen) vars["QT_QPA_PLATFORM"] = "offscreen";
    if (c.display == Display::kXvfb) {
        vars["DISPLAY"] = StartXvfb();
        ASSERT_FALSE(vars["DISPLAY"].empty()) << "Xvfb did not start";
        vars["QT_QPA_PLATFORM"] = "xcb";
    }
    Environment env(vars);
    program_ = Spawn({LINTRUM_BINARY}, env.get(), dir_ / "stdout.txt", dir_, dir_ / "stderr.txt");
    ASSERT_GT(program_, 0);
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
        ready = TakesSigterm(program_) && (c.display != Display::kXvfb || WindowShown(vars["DISPLAY"]));
        if (!ready) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ready) << ReadAll(dir_ / "stderr.txt");

    if (c.end == End::kSigterm) ASSERT_EQ(::kill(program_, SIGTERM), 0);
    else child::EndXvfb(xvfb_);
    const int status = WaitChild(program_, 20s);
    if (status != -1) program_ = 0;
    ASSERT_NE(status, -1) << "still running\n" << ReadAll(dir_ / "stderr.txt") << child::ThreadStacks(program_);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << ReadAll(dir_ / "stderr.txt");
    EXPECT_EQ(WEXITSTATUS(status), c.status) << ReadAll(dir_ / "stderr.txt");
}

INSTANTIATE_TEST_SUITE_P(Ends, LintrumEnd,
                         ::testing::Values(Case{"OffscreenSigterm", Display::kOffscreen, End::kSigterm, 0},
                                           Case{"XWindowSigterm", Display::kXvfb, End::kSigterm, 0},
                                           Case{"XServerKilled", Display::kXvfb, End::kXServerKilled, 1}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
