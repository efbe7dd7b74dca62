// The priority of the threads that feed the card (the run, homing): real-time where the system
// allows it, and one notice for the operator where it does not.
#pragma once

// Names the calling thread and raises it to real-time priority where the system allows it. The
// first refusal in the process is told in the status bar (pane 1) and the day's log; later ones
// say nothing. Any thread; it never blocks on the window.
void EnterFeedPriority(const char* threadName);

// At start-up: asks the same on a passing thread, so that a refusal is told before the first run
// and the memory is locked from the start.
void ProbeFeedPriority();
