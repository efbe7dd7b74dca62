// Homing of the machine axes: the procedure that drives the chosen axes to their zero switches,
// backs them off, approaches slowly and zeroes the counters, optionally parking at the offset
// point; the worker thread the homing dialog runs it on; the positions file it rewrites.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/ui/app.h"

// --- homing state (X Y Z C A B where indexed); the selection and pending flag live in
// panel_state.h, g_homingActive in core/input_scan.h, g_homed in core/state.h ---
extern std::atomic<int> g_homeParkChoice;           // 0 stay at machine zero, 1 park at the offset point
extern std::atomic<float> g_homingG10Offsets[6];    // mm (degrees for C, A); only decide the shortcut
extern std::atomic<int> g_homingSpeedInt;           // speed units, 2..12,000
extern std::atomic<uint8_t> g_homingRunning;        // 1 while RunHoming runs
extern std::atomic<int> g_homingCancelled;          // 1 after the dialog was cancelled
extern std::atomic<uint8_t> g_homingDone;           // 1 at start-up, 0 while RunHoming runs
extern std::atomic<uint8_t> g_runnerHomingFlag;     // 1 for the duration of RunHoming (the runner reads it)

// Homes all six axes (allAxes 1) or those marked in g_homeAxisSelect (0); `card` is the card
// whose direction bits are set. Blocks until homing ends; the result is always 0. A homing that
// Esc, a cancel, the stop event or the emergency input ended leaves g_homed 0 and the counters
// where the card took the axes; a completed one (or the shortcut with the switches made) sets
// g_homed 1 with the counters at 0. Releases g_moveFinished, g_motionBusy and g_machineReady at
// its end, so a run that homes takes them back.
int RunHoming(int allAxes, int card);

// The homing thread's body: RunHoming(0, 1), then WM_CLOSE posted to the dialog `dialog` (a
// message to a window that is gone is dropped). Returns 0.
int HomingThreadProc(ui::Hwnd dialog);

// Writes "positions.dat" (work offsets, stored machine position, active offset, text line);
// shows "cann't open file 'positions.dat'" and returns false when it cannot be written.
bool WritePositionsWithMessage();
