// Homing of the machine axes on the calling thread.
#pragma once

// Homes all six axes (allAxes 1) or those marked in g_homeAxisSelect (0) on card `card`.
// Releases g_moveFinished, g_motionBusy and g_machineReady when it ends, so a run that homes
// takes them back. The result is 0; callers do not test it.
int RunHoming(int allAxes, int card);
