// Move state shared by the linear executors, the arc executors, the look-ahead and the runner.
#include "motion/motion_state.h"

// Start values describe a machine at rest: continuous path, forward direction, look-ahead disarmed
// and no move executing. Variables without an initializer start at zero.
double g_lastProgPos[6];
int g_pathControl = 64;
std::atomic<int> g_runDirection{1};

std::atomic<int> g_lookAheadArmed{0};
int g_movesSinceCutStart;
float g_cornerBlendGain;
double g_blendCarryPulses[6];

double g_moveRate;
double g_targetRate;
double g_currentSpeed;
// Not zero, because CornerPhase divides it by the severity to cap the speed it plans with.
double g_endRate = 1000.0;
double g_lastMoveSeverity;
int g_moveTotalPulses[4];
double g_residueX;
double g_residueY;
double g_residueZ;
double g_residueC;
std::atomic<int> g_moveFinished{1};
std::atomic<int> g_primitiveDone{0};
std::atomic<int> g_moveFlags[8];
std::atomic<int> g_markerSkip{0};
std::atomic<int> g_continuePrev{0};
std::atomic<int> g_pauseWithoutBack{0};
std::atomic<int> g_runInProgram{0};
std::atomic<int> g_markerAnchorX{0};
std::atomic<int> g_markerAnchorY{0};
