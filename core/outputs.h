// The output word's direction setters, the M-code primitives that switch one process output
// (dwelling on the card with timed idle blocks where a delay is set), the switch-off of an
// abort, and the runner's two small interpreters of output words and plain M-code lines.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/card_link.h"

namespace ui { class Dc; }

// --- direction state: the last direction asked (+1, -1 or another value, which changes no
// bit), and the copy the relative moves keep for their backlash ---
extern std::atomic<int> g_axisDirX, g_axisDirY, g_axisDirZ;   // +1/-1
extern std::atomic<int> g_axisDirC, g_axisDirA, g_axisDirB;   // +1/-1
extern std::atomic<int> g_lastDirA, g_lastDirB;               // +1/-1 (X..C in axis_counters.h)

// --- dwell state ---
extern std::atomic<int> g_outputDelayStep;       // timed blocks sent by the current dwell
extern std::atomic<int> g_shutterCount;          // zeroed by both shutter primitives
extern std::atomic<int> g_outputWordAfterWords;  // OutputWord at the end of ExecuteOutputWords
extern std::atomic<uint8_t> g_cutStarting;       // 1 while the oxy-fuel cut start waits

// --- blocks the waits send (all counts 0, spare triples (2, 0, 0), the current g_outputWord) ---
constexpr int kBlock5msPeriodB = 3900;   // B period of a timed block standing for 5 ms
constexpr int kBlock10msPeriodB = 7800;  // B period of a timed block standing for 10 ms
// A segment without steps: periods `period` on X..A, B period 2, flag 0.
CardSegment MakeStillSegment(int period);
// A timed idle block: periods 1000 on X..A, B period bPeriod, flag 1.
CardSegment MakeTimedBlock(int bPeriod);
// Sends MakeStillSegment(period) / MakeTimedBlock(bPeriod) through SendSegment.
// Both read the outputs under the link's lock: a stop on another thread that switches them off
// while this one waits for the link must not be undone by a word read before it.
int SendStillSegment(int period);
// An idle segment (MakeIdleSegment) with the outputs as they are when it goes out.
int SendIdleNow();
int SendTimedBlock(int bPeriod);

// dir +1 sets the direction bit, -1 clears it, any other value only is remembered. card 2
// writes g_outputWord2, any other value g_outputWord.
void SetDirX(int dir, int card);
void SetDirY(int dir, int card);
void SetDirZ(int dir, int card);
void SetDirC(int dir, int card);
void SetDirA(int dir, int card);
void SetDirB(int dir, int card);

// The primitives. Those that dwell return 0 (M07LaserOn: 1 when a stop ended its jet lead);
// a stop during a dwell takes the abort action of its output and ends the dwell early.
int M03On();
int M04Off();
int M05On();
int M06Off();
int M07LaserOn();
int M08LaserOff();
int M09GasOn();
int M10GasOff();
int M13On();
int M14Off();
int M15On();
int M16Off();
int M19On();
int M20Off();
int M23On();
int M24Off();
int M50On();
int M55Off();
int M60FollowOn();
int M65FollowOff();
int M77On();
int M79Off();
int M91ShutterOpen();
int M92ShutterClose();
void NoOpOutputOn();
void NoOpOutputOff();

// Refreshes the coordinates and, while the laser is on or the emergency stop is active,
// switches laser and gas off (on the plasma and oxy-fuel types the whole output word). Nothing
// more while the laser is off, nor while the oxy-fuel cut start holds its outputs (unless the
// emergency stop is active).
void SwitchOffProcessOutputs();
// The same for a process that was on (`lit`) before a stop already cleared the laser flag: the
// flag drives the card's gate, so it is not set again only to be seen here.
void SwitchOffProcessOutputs(bool lit);
// The continue of a paused cut: the gas comes on again only where it was on when the move paused
// (`pausedWord`), then the laser with its start. The pause's stop ramp has already cleared the
// laser bit of the word it leaves, so the laser cannot be told from it.
void ResumePausedOutputs(int pausedWord);

// The runner's output words (N34/F34, N15/F15, N33/F33, N14/F14, N32/F32, N27/F27, T dwell).
// Leaves g_outputWordAfterWords set unless the line holds neither N nor F or a stop ended a
// dwell.
void ExecuteOutputWords(const char* line);

// A plain M-code line: M03..M10, M50/M55, M60/M65, M77/M79, M91/M92 and "G04 <ms>" dwells.
void ExecuteMCodeLine(const char* line);

// Hook for an outside tool changer; sends nothing and returns 0 (1 would end the run).
int SendToolCommand(ui::Dc* dc, const char* text);
