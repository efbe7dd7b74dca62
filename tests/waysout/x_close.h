// The window manager's close of a program's window on an X display, for the tests that end the
// real program that way.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>

// Sends WM_DELETE_WINDOW to the largest mapped top-level window of process `pid` on `display`,
// as a window manager does when its close button is pressed. False when the display cannot be
// opened or the process has no such window (yet), or when built without Xlib. `sent`, when
// given, takes the time the close was sent, after the search for the window: on a loaded
// display the search's round trips take a while, and the close is only asked from then on.
bool CloseLikeTheWindowManager(const std::string& display, pid_t pid,
                               std::chrono::steady_clock::time_point* sent = nullptr);
