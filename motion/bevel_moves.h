// Relative five- and four-axis moves, the quarter turn of C in chords, and the tilt conversions.
#pragma once
#include <atomic>

namespace ui { class Dc; }

// --- state of the relative moves and the tilt conversions ---
extern std::atomic<int> g_backlashDirZ;      // +1/-1 sign of the last Z increment of the 4-axis move, 0 none
extern std::atomic<int> g_tiltOffsetX;       // pulses, X of the tilted overlap vector
extern std::atomic<int> g_tiltOffsetY;       // pulses
extern std::atomic<int> g_tiltOffsetZ;       // pulses
extern double g_tiltAxisAngles[3][2];        // rad, slots 1..3: (b, c)
extern std::atomic<int> g_tiltPulsesA;       // pulses of A, slot 1's c
extern std::atomic<int> g_tiltPulsesB;       // pulses of the sixth axis, slot 1's b

// The straight move of the chords and of the handwheel offset (ExecLinearMove); tests replace it.
extern int (*g_straightMoveExec)(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type,
                              const char* text, int card);

// X, Y, Z (mm), A and the sixth axis B (degrees) by the given increments at an unchanging rate,
// 12 ms of travel per segment; `feed` is taken as mm/min. 0 when the totals were sent, 1 when
// the stop event or a limit ended it (also for a feed of 0 or less with pulses to send: the
// move could never end).
int SendLinearMove5Axis(ui::Dc* dc, double dX, double dY, double dZ, double dA, double dB, double feed,
                        int card);
// X, Z, C and A by the given increments (Y only gets its direction bit), opened by one segment
// that takes up the Z and C backlash; the rate rises and falls with a long C travel. 0 or 1 as
// above.
int SendRelativeMove4Axis(ui::Dc* dc, double dX, double dY, double dZ, double dC, double dA, double feed,
                          int card);
// A quarter turn of C in 15 chords of 6 degrees while X and Y follow the circle that the three
// points give. 0, or 1 as soon as a chord was aborted (the rest is not run).
int MoveQuarterCircleChords(ui::Dc* dc, double x1, double y1, double x2, double y2, double x3, double y3,
                            double feed, int type, const char* lineText, int card);
// The weld overlap tilted by a1, a2 (rad) into g_tiltOffsetX/Y/Z; always 0.
int ComputeTiltOffsets(double a1, double a2);
// Tilt angles alpha, beta (rad) into the rotary angles (b, c) of slot 1..3; other slots store
// nothing. Always 0.
int ComputeTiltAxisAngles(float alpha, float beta, int slot);
int NoOpTiltZero();
void NoOpTiltEmpty();
