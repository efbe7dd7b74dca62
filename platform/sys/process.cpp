#include "platform/sys/process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <thread>

extern char** environ;

namespace sys {

namespace {
std::atomic<bool> g_ending{false};
}  // namespace

void MarkProcessEnding() { g_ending = true; }
bool ProcessEnding() { return g_ending.load(); }

pid_t SpawnProgram(const std::string& path, const std::string& dir) {
    if (path.empty() || path[0] != '/') return -1;
    // posix_spawn reports a missing program only from the child: look first.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) return -1;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::string arg0 = path;
    char* argv[] = {arg0.data(), nullptr};
    // The signals this program blocks and takes itself must reach the child as they would
    // reach a program started from a shell, or nothing could end it with SIGTERM.
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int WaitProgram(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return -1;
        // The program's end is polled, so that a signal to this process is not held up by it.
        if (g_ending.load()) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ReapProgramLater(pid_t pid) {
    std::thread([pid] { WaitProgram(pid); }).detach();
}

}  // namespace sys
