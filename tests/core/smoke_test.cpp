// The real program under the offscreen platform: starts in a scratch working folder, reaches
// ready, and ends cleanly when the desktop asks it to close (SIGTERM).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for the child to end; its status, or -1 after the time-out.
int WaitChild(pid_t pid, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

TEST(Smoke, RealProgramStartsOffscreenAndClosesOnSigterm) {
    fs::path dir = fs::temp_directory_path() / ("orvex-smoke-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(ORVEX_SOURCE_DIR "/demo", dir, fs::copy_options::recursive);
    fs::path out = dir / "stdout.txt";

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    // The card emulator on a loopback port of this test's own.
    const std::string cardPort = std::to_string(30000 + ::getpid() % 20000);
    ::setenv("ORVEX_CARD_PORT", cardPort.c_str(), 1);
    std::string simExe = ORVEX_CARDSIM;
    std::string addr = "127.0.0.1";
    std::string portArg = cardPort;
    std::string portFlag = "--port", addrFlag = "--address", modeFlag = "--mode", fast = "fast";
    char* simArgv[] = {simExe.data(), addrFlag.data(), addr.data(), portFlag.data(), portArg.data(),
                       modeFlag.data(), fast.data(), nullptr};
    pid_t sim = 0;
    ASSERT_EQ(::posix_spawn(&sim, simExe.c_str(), nullptr, nullptr, simArgv, environ), 0);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::string exe = ORVEX_BINARY;
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Start-up prints the working folder twice: in the frame and before the settings are read.
    bool reached = false;
    for (int i = 0; i < 600 && !reached; ++i) {
        std::string text = ReadAll(out);
        size_t first = text.find(dir.string());
        reached = first != std::string::npos && text.find(dir.string(), first + 1) != std::string::npos;
        if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(reached) << ReadAll(out);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the panel's timer tick

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = WaitChild(pid, std::chrono::seconds(10));
    if (status == -1) ::kill(pid, SIGKILL), ::waitpid(pid, &status, 0);
    ASSERT_NE(status, -1) << "did not end after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    fs::remove_all(dir);
}

}  // namespace
