// Starting another program and waiting for its end (posix_spawn, waitpid).
#pragma once
#include <string>

#include <sys/types.h>

namespace sys {

// Starts the program at an absolute path with no arguments, in folder dir, with this
// process's environment and none of its open files, no signal blocked and every signal at its
// default action; the pid, or -1 when it cannot start.
pid_t SpawnProgram(const std::string& path, const std::string& dir);

// Waits until the program has ended; its exit status, or -1. Gives up with -1 once this
// process is ending (MarkProcessEnding), leaving the program to run on.
int WaitProgram(pid_t pid);

// Reaps the program on a thread of its own when it ends, without waiting here.
void ReapProgramLater(pid_t pid);

// This process is ending (a signal, the window's close): waits give up, nothing asks the user.
void MarkProcessEnding();
bool ProcessEnding();

}  // namespace sys
