// The real tool, headless: the dialog's answer comes on standard input, the messages on stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/sys/registry.h"

// Starts the built tool as a child process and judges it by its exit status and what it wrote to
// stderr. Run puts the answer in a file that becomes the child's standard input, sends stderr to a
// second file, waits for the end and returns both results. The files and the registry store sit in
// dir_, which SetUp makes afresh and TearDown removes, so runs within one test share the store.
extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;  // exit status, -1 when it did not end
    std::string err;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HolmsbyProgram : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("holmsby-bin-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs build/bin/holmsby with `answer` as the dialog's answer and its own registry store.
    Result Run(const std::string& answer) {
        fs::path in = dir_ / "stdin.txt", err = dir_ / "stderr.txt";
        std::ofstream(in) << answer << "\n";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child works inside dir_, so files it writes under relative names go when TearDown
        // removes the folder.
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        ::setenv("ORVEX_HEADLESS", "1", 1);
        ::setenv("ORVEX_REGISTRY", Registry().c_str(), 1);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        std::string exe = HOLMSBY_BINARY;
        char* argv[] = {exe.data(), nullptr};
        pid_t pid = 0;
        Result r;
        // The child gets this process's environment through environ, so the setenv calls have to
        // come before the spawn.
        EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // A child ended by a signal gives 128 plus its number, so signal 11 gives 139 and
                // can't be taken for the tool's own 0 or 1.
                r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Still running after 60 seconds: the child is killed and then reaped, so no zombie is
        // left. The status stays -1, which fails the caller's check.
        if (r.status == -1) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
        r.err = ReadAll(err);
        return r;
    }
    fs::path Registry() const { return dir_ / "registry"; }

    fs::path dir_;
};

TEST_F(HolmsbyProgram, RegistersAPickedLibraryAndReportsAFailedOne) {
    Result ok = Run(FAKE_OK);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.err.find("Server registered OK"), std::string::npos) << ok.err;

    Result fail = Run(FAKE_FAIL);
    EXPECT_EQ(fail.status, 1) << fail.err;
    EXPECT_NE(fail.err.find("failed: 0x80040201"), std::string::npos) << fail.err;
    EXPECT_EQ(fail.err.find("Server registered OK"), std::string::npos) << fail.err;

    // An empty line stands for Cancel: the tool ends with 0, as after a success, but shows no box.
    Result cancel = Run("");
    EXPECT_EQ(cancel.status, 0) << cancel.err;
    EXPECT_EQ(cancel.err.find("message box"), std::string::npos) << cancel.err;
}

#ifdef VISKEL_LIBRARY
// End to end: the capture control registers itself through the tool, into the store.
TEST_F(HolmsbyProgram, RegistersTheCaptureControl) {
    Result r = Run(VISKEL_LIBRARY);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Server registered OK"), std::string::npos) << r.err;
    // This process reads the same store (ORVEX_REGISTRY).
    const char* clsid = "CLSID\\{EB1E8531-A0BA-4A84-988C-4E7F6347E7AF}";
    EXPECT_TRUE(sys::RegKeyExists(clsid));
    auto server = sys::RegGetValue(std::string(clsid) + "\\InprocServer32");
    ASSERT_TRUE(server.has_value());
    std::error_code ec;
    // Compares the files themselves, so another spelling of the same path passes. With ec, a path
    // that doesn't exist gives false and no exception.
    EXPECT_TRUE(fs::equivalent(*server, VISKEL_LIBRARY, ec)) << *server;
}
#endif

}  // namespace
