// Per-axis rate-jump limits of a run, lead-screw pitch compensation of X and Y, and the laser
// power and PWM duty of the current cut by stage (dot sequence, start, middle, end).
#pragma once
#include <atomic>

#include "core/settings.h"

// --- pitch compensation results (the tables are in settings.h) ---
extern std::atomic<float> g_pitchCorrX;          // mm, correction at the tracked X position
extern std::atomic<float> g_pitchCorrY;          // mm
extern std::atomic<float> g_pitchCorrAppliedX;   // mm, part of the correction already moved
extern std::atomic<float> g_pitchCorrAppliedY;   // mm

// The PWM duty pairs (percent, at the stage's start and at its end) are the pairs of the laser
// file's curve line, g_curveTable3[station][layer][pair] (settings.h): the start stage's pair
// (g_curveTable1) is pair 4, the end stage's (g_curveTable2) pair 3, the dot sequence's pair 0.
constexpr int kStartStageCurvePair = 4;
constexpr int kEndStageCurvePair = 3;
constexpr int kDotCurvePair = 0;

// --- inputs set by the runner and the move executors ---
extern std::atomic<double> g_programFeed;       // speed units, feed of the line being run
extern std::atomic<float> g_pathSpeed;          // speed units, current path speed
extern std::atomic<int> g_manualLaserOn;        // 1: laser switched on by the frame's command; full power

// --- stage state ---
extern std::atomic<float> g_cutTravelLength;    // mm cut since the laser came on
extern std::atomic<float> g_stageRemaining;     // mm left to the laser-off line; 100000 while far
extern std::atomic<float> g_lastStagePower;     // percent given by the previous call

// Rate-jump limits of the segment blender (g_axisJumpRate) from accelerations and step
// equivalents; at least 1500 steps/s, C (and A, B) never below X. Run start.
void ComputeAxisSpeedLimits();

// Correction of X and Y at g_pitchCompPosX/Y for travel in the given directions (only the sign
// counts; 0.001 or less is no travel). An axis without a matching interval keeps its
// correction. Nothing unless pitch compensation is on.
void LookupPitchCompensation(float dirX, float dirY);

// With g_powerStage 0 runs the dot sequence (laser on, timed blocks, laser off; stage -1);
// otherwise classifies the cut's stage and sets g_laserPowerPercent and g_pwmDutyPercent.
void ComputeStagePower();

// True when the current layer selection indexes the stage tables (station 0..1, layer 0..5).
bool StagePowerRowValid();

// A cutting move starts: its lit frames take the power of the cut's stage from the first one
// on, whichever kind of move comes first after M07 (a dot sequence has ended by then).
void StartStagePower();
