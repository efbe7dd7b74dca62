// Starting another program and waiting for its end (posix_spawn, waitpid).
#pragma once
#include <string>

#include <sys/types.h>

namespace sys {

// Starts the program at an absolute path with no arguments, in folder dir, with this
// process's environment and none of its open files; the pid, or -1 when it cannot start.
pid_t SpawnProgram(const std::string& path, const std::string& dir);

// Waits without a time limit until the program has ended; its exit status, or -1.
int WaitProgram(pid_t pid);

// Reaps the program on a thread of its own when it ends, without waiting here.
void ReapProgramLater(pid_t pid);

}  // namespace sys
