// Programs this one starts: every signal reaches them as from a shell, and a wait for one gives
// up once this process is ending. The working folder's lock: one holder at a time, none left by
// a process that died.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/sys/folder_lock.h"
#include "platform/sys/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvex-process-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // An executable shell script in the scratch folder; its path.
    std::string Script(const std::string& name, const std::string& body) const {
        const fs::path p = dir_ / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }

    // Runs body in a forked child; its exit status, or -1.
    template <class F>
    static int InChild(F body) {
        const pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) ::_exit(body());
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    fs::path dir_;
};

// The mask of one line of /proc/<pid>/status ("SigBlk:", "SigIgn:").
unsigned long long StatusMask(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? ~0ull : std::stoull(text.substr(at + key.size()), nullptr, 16);
}

}  // namespace

TEST_F(Scratch, StartedProgramHasNoSignalBlockedAndNoneIgnored) {
    const std::string out = (dir_ / "status.txt").string();
    // The started program's own status, read by itself: the shell execs cat rather than forking
    // it, since a shell blocks every signal for a moment around each fork.
    const std::string script = Script("status.sh", "exec cat /proc/self/status > '" + out + "'");
    // In a child, so that this test process keeps its own mask and dispositions.
    const int rc = InChild([&] {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        for (int sig : {SIGINT, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
        const pid_t pid = sys::SpawnProgram(script, dir_.string());
        if (pid < 0) return 2;
        return WIFEXITED(sys::WaitProgram(pid)) ? 0 : 3;
    });
    ASSERT_EQ(rc, 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    // The standard signals; the C library keeps two real-time ones of its own.
    constexpr unsigned long long kStandard = (1ull << 31) - 1;
    EXPECT_EQ(StatusMask(text.str(), "SigBlk:") & kStandard, 0ull) << text.str();
    EXPECT_EQ(StatusMask(text.str(), "SigIgn:") & kStandard, 0ull) << text.str();
}

TEST_F(Scratch, WaitForAProgramGivesUpOnceThisProcessIsEnding) {
    const std::string script = Script("sleep.sh", "exec sleep 30");
    // The ending mark stays for the process's life: in a child of its own.
    const int rc = InChild([&] {
        const pid_t pid = sys::SpawnProgram(script, dir_.string());
        if (pid < 0) return 2;
        std::thread ender([] {
            std::this_thread::sleep_for(100ms);
            sys::MarkProcessEnding();
        });
        const auto start = std::chrono::steady_clock::now();
        const int status = sys::WaitProgram(pid);
        const auto waited = std::chrono::steady_clock::now() - start;
        ender.join();
        ::kill(pid, SIGKILL);
        if (status != -1) return 3;
        return waited < 10s ? 0 : 4;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(Scratch, FolderLockHasOneHolderAndGoesWithItsProcess) {
    sys::FolderLock first;
    ASSERT_EQ(first.Take(dir_.string()), sys::FolderLock::Result::kTaken);
    // Another process is refused while the first holds it; a second holder here is too.
    EXPECT_EQ(InChild([&] {
                  sys::FolderLock other;
                  return static_cast<int>(other.Take(dir_.string()));
              }),
              static_cast<int>(sys::FolderLock::Result::kBusy));
    sys::FolderLock second;
    EXPECT_EQ(second.Take(dir_.string()), sys::FolderLock::Result::kBusy);
    first.Release();
    EXPECT_EQ(second.Take(dir_.string()), sys::FolderLock::Result::kTaken);
    second.Release();

    // A holder killed without a word leaves nothing behind that refuses the next start.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sys::FolderLock held;
        while (held.Take(dir_.string()) != sys::FolderLock::Result::kTaken) ::usleep(1000);
        ::pause();
        ::_exit(0);
    }
    sys::FolderLock probe;
    bool refused = false;
    for (int i = 0; i < 200 && !refused; ++i) {
        refused = probe.Take(dir_.string()) == sys::FolderLock::Result::kBusy;
        if (!refused) {
            probe.Release();
            std::this_thread::sleep_for(10ms);
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(refused);
    EXPECT_EQ(probe.Take(dir_.string()), sys::FolderLock::Result::kTaken);
}
