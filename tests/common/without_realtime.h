// Runs a check in a child process whose user may not have real-time priority nor lock memory:
// the rtprio limit as given, a small memlock limit, and neither capability (as root too).
#pragma once
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testrt {

// The child's exit status: `check`'s own result (0 for a pass), 100 when the limits could not be
// set up (raising a hard limit needs a capability the system may not give), 101 when the child
// did not end normally.
inline int InChildWithoutRealTime(const std::function<int()>& check, rlim_t rtprio = 0) {
    const pid_t pid = fork();
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) != 0) _exit(100);
        for (int cap : {CAP_SYS_NICE, CAP_IPC_LOCK}) {
            data[cap / 32].effective &= ~(1u << (cap % 32));
            data[cap / 32].permitted &= ~(1u << (cap % 32));
        }
        if (syscall(SYS_capset, &header, data) != 0) _exit(100);
        const rlimit rt{rtprio, rtprio};
        const rlimit lock{64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_RTPRIO, &rt) != 0 || setrlimit(RLIMIT_MEMLOCK, &lock) != 0) _exit(100);
        _exit(check());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 101;
    return WEXITSTATUS(status);
}

}  // namespace testrt
