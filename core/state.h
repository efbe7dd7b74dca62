// Machine state of the controller core shared by every thread: run flags, modes, run events.
// Settings read from files live with their readers (options.h, settings.h, machine_files.h);
// the card link's and pipeline's state with the link (card_link.h, segment_pipeline.h).
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/sys/event.h"

// Run modes held in g_runMode.
enum RunMode : int {
    kRunDry = 1,
    kRunWhole = 3,
    kRunCaretLine = 4,
    kRunFromCaret = 5,
    kRunSingleBlockCorrect = 11,
    kRunRapidToStoredPoint = 12,
    kRunFrameCheck = 14,
    kRunSimulation = 17,
    kRunReturnToStart = 110,
    kRunNested = 200,
    kRunResetOnly = -10,
};

enum MachineType : int { kMachineLaser = 0, kMachinePlasma = 1, kMachineOxy = 2, kMachineJet = 3, kMachineJiao = 4 };

enum OperatingMode : int { kOperatingNormal = 0, kOperatingRun = 1, kOperatingTeach = 2 };

// --- modes and language ---
extern std::atomic<int> g_runMode;          // RunMode
extern std::atomic<int> g_savedRunMode;     // RunMode restored after a one-off run
extern std::atomic<int> g_operatingMode;    // OperatingMode
extern std::atomic<int> g_machineType;      // MachineType, from the machine-name file
extern std::atomic<int> g_chineseUi;        // 1 Chinese texts, 0 English
extern char g_machineName[30];              // first line of the machine-name file

// --- ownership of the machine ---
extern std::atomic<int> g_machineReady;     // 1 when no run, jog, teach-in or homing owns it
extern std::atomic<int> g_motionBusy;       // 1 while an executor, a jog or the runner drives the card
extern std::atomic<int> g_runAbortLatch;    // a run was aborted; the run thread ends its repetitions
extern std::atomic<int> g_cardPresent;      // the card answered the start-up probe
extern std::atomic<int> g_homed;            // homed since start or since the link was lost
extern std::atomic<int> g_manualJogEnabled; // jog buttons and keys may move the machine
extern std::atomic<int> g_firstRunPending;  // the first run after start may home first
extern std::atomic<int> g_uiModalState;     // 1 while a settings dialog is open, 3 after it
extern std::atomic<int> g_shuttingDown;     // the main frame is being destroyed
extern std::atomic<int> g_absCoordMode;     // 1 absolute machine coordinates shown
extern std::atomic<int> g_holdAfterStop;    // 1 while a stopped run holds the machine (no new run, no dialogs)
extern std::atomic<int> g_returnAfterRun;   // 1: 回起点 came in a pause; the return runs once the run has ended

// What a run that holds waits for, where the panel's pause faces do not say it.
enum RunWait : int { kRunWaitNone = 0, kRunWaitCutStart = 1, kRunWaitProgramStop = 2, kRunWaitSingleBlock = 3 };
extern std::atomic<int> g_runWait;          // RunWait, set by the run thread while it waits there
// Marks the run's wait for as long as it lives.
struct RunWaitScope {
    explicit RunWaitScope(RunWait w) { g_runWait = w; }
    ~RunWaitScope() { g_runWait = kRunWaitNone; }
    RunWaitScope(const RunWaitScope&) = delete;
    RunWaitScope& operator=(const RunWaitScope&) = delete;
};

// --- the run events: auto-reset, created unsignalled; a successful poll consumes them ---
extern sys::AutoResetEvent g_runStartEvent;
extern sys::AutoResetEvent g_stopEvent;
extern sys::AutoResetEvent g_pauseEvent;
extern sys::AutoResetEvent g_continueEvent;
extern sys::AutoResetEvent g_backEvent;
extern sys::AutoResetEvent g_returnToStartEvent;
extern sys::AutoResetEvent g_homingStopEvent;

// --- run-time state shared by the executors and the runner ---
extern std::atomic<int> g_moveInterruptState;  // 3 no interrupted move
extern std::atomic<int> g_handwheelCount;      // handwheel phase edges counted

// --- working folder ---
extern char g_workFolder[260];  // current directory at start-up; settings paths are built from it
