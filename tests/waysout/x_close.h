// The window manager's close of a program's window on an X display, for the tests that end the
// real program that way.
#pragma once
#include <sys/types.h>

#include <string>

// Sends WM_DELETE_WINDOW to the largest mapped top-level window of process `pid` on `display`,
// as a window manager does when its close button is pressed. False when the display cannot be
// opened or the process has no such window (yet), or when built without Xlib.
bool CloseLikeTheWindowManager(const std::string& display, pid_t pid);
