// The runner's process-wide values.
// The move state the executors share (modal motion, rapid call mode, stop and abort marks) is defined
// with them in motion/.
#include "runner/runner.h"

std::atomic<int> g_runStartLine{0};
std::atomic<double> g_coordRotation{0.0};
std::atomic<int> g_lineWordCount{0};
std::atomic<int> g_subprogramDepth{0};

std::atomic<double> g_axisScaleX{1.0};
std::atomic<double> g_axisScaleY{1.0};
std::atomic<double> g_axisScaleZ{1.0};
std::atomic<double> g_axisScaleC{1.0};
std::atomic<float> g_g51Scale{1.0f};

double g_programTravel[6];
double g_returnDelta[6];
double g_m08LeadDistance = 0;
double g_m92LeadDistance = 0;
double g_m08LeadAngle = 0;
double g_m92LeadAngle = 0;
double g_overlapPoint[4];
std::atomic<int> g_overlapPulsesZ{0};

std::atomic<uint8_t> g_chordArcMode{0};
double g_chordLength = 0;
double g_chordOnLength = 0;
double g_chordOnFraction = 0;
std::atomic<int> g_g10PassCount{0};
double g_tangentStartX = 0, g_tangentStartY = 0;
std::atomic<int> g_tangentStartPulsesY{0};
double g_tangentVectorAngle = 0;

std::atomic<int> g_cutStartCount{0};
