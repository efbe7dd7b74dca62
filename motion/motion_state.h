// Move state shared by the linear executors, the arc executors, the look-ahead and the runner.
#pragma once
#include <atomic>
#include <cstdint>

// --- program position kept by the runner and the executors ---
extern double g_lastProgPos[6];     // last programmed absolute X, Y, Z (mm), C, A, B (degrees)
extern int g_pathControl;           // 64 continuous path, 60 exact stop (set by the runner)
extern std::atomic<int> g_runDirection;  // +1 forward, -1 running a line backwards

// --- look-ahead inputs kept by the executors ---
extern std::atomic<int> g_lookAheadArmed;  // 1 while a run may plan corners; jogs and homing clear it
extern int g_movesSinceCutStart;    // straight moves started since the last cut start
extern float g_cornerBlendGain;     // scale of the corner blend pulses (0..15), set from the feed
extern double g_blendCarryPulses[6];  // pulses, blend pulses carried into the next move, X..B

// --- move state of the executors ---
extern double g_moveRate;           // pulses/s, pace rate of the running move
extern double g_targetRate;         // pulses/s, target pace rate of the running move
extern double g_currentSpeed;       // pulses/s, pace rate carried from one move into the next
extern double g_endRate;            // pulses/s, end rate planned for the last program move
extern double g_lastMoveSeverity;   // corner severity at the end of the last move that ended normally
extern int g_moveTotalPulses[4];    // pulses X, Y, Z, C of the last relative move
extern double g_residueX;           // pulse fraction carried to the next move (-1..1)
extern double g_residueY;           // pulse fraction carried to the next move (-1..1)
extern double g_residueZ;           // pulse fraction carried to the next move (-1..1)
extern double g_residueC;           // pulse fraction carried to the next move (-1..1)
extern std::atomic<int> g_moveFinished;   // 1 while no move executes
extern std::atomic<int> g_primitiveDone;  // a positioning move has started
extern std::atomic<int> g_moveFlags[8];   // element 5: the panel asked the held move to go on
extern std::atomic<int> g_markerSkip;     // the head marker skips its next move
extern std::atomic<int> g_continuePrev;   // a back-run continues into the previous line
extern std::atomic<int> g_markerAnchorX;  // pixels, head marker anchor: trace X + 30
extern std::atomic<int> g_markerAnchorY;  // pixels, head marker anchor: trace Y
// 1 while a move with no way back holds its pause (a dashed arc, a spiral, a helix, a curve):
// 回退 leaves that pause as it is, so that 继续 still goes on.
extern std::atomic<int> g_pauseWithoutBack;
class PauseWithoutBack {
public:
    PauseWithoutBack() { g_pauseWithoutBack = 1; }
    ~PauseWithoutBack() { g_pauseWithoutBack = 0; }
    PauseWithoutBack(const PauseWithoutBack&) = delete;
    PauseWithoutBack& operator=(const PauseWithoutBack&) = delete;
};
// 1 while a run is within its program's rows, from its start until it leaves them (for the end of
// the run or any way out): a pause outside them (the card still running the last cut, all sent)
// holds no run to go back in.
extern std::atomic<int> g_runInProgram;
