// The program's whole life, shared by the program and the tests that run it as a child.
#pragma once

// Runs Orvex with its arguments until it ends; the exit status. started, when given, runs on
// this thread once the close signals are blocked and the UI thread has been asked to start.
int OrvexMain(int argc, char** argv, void (*started)() = nullptr);
