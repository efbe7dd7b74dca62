/*
 * Defines the single copy of the flags, modes and run events that the core's threads share through
 * state.h, with their start-up values. Until other code changes them, the machine counts as not
 * ready, not homed and without a card.
 */
#include "core/state.h"

std::atomic<int> g_runMode{kRunWhole};
std::atomic<int> g_savedRunMode{kRunWhole};
std::atomic<int> g_operatingMode{kOperatingNormal};
std::atomic<int> g_machineType{kMachineLaser};
std::atomic<int> g_chineseUi{1};
// Static storage starts zeroed, so this reads as an empty string until it is filled.
char g_machineName[30];

std::atomic<int> g_machineReady{0};
std::atomic<int> g_motionBusy{0};
std::atomic<int> g_runAbortLatch{0};
std::atomic<int> g_cardPresent{0};
std::atomic<int> g_homed{0};
std::atomic<int> g_manualJogEnabled{0};
std::atomic<int> g_firstRunPending{0};
std::atomic<int> g_uiModalState{0};
std::atomic<int> g_shuttingDown{0};
std::atomic<int> g_absCoordMode{0};
std::atomic<int> g_holdAfterStop{0};
std::atomic<int> g_returnAfterRun{0};
std::atomic<int> g_runWait{kRunWaitNone};

sys::AutoResetEvent g_runStartEvent;
sys::AutoResetEvent g_stopEvent;
sys::AutoResetEvent g_pauseEvent;
sys::AutoResetEvent g_continueEvent;
sys::AutoResetEvent g_backEvent;
sys::AutoResetEvent g_returnToStartEvent;
sys::AutoResetEvent g_homingStopEvent;

std::atomic<int> g_moveInterruptState{3};
std::atomic<int> g_handwheelCount{0};

char g_workFolder[260];
