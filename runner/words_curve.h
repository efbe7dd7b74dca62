// What the curve and special-move words keep: the G07 window, its U history and reports, and
// the oscillation's amplitude.
#pragma once

// --- G07 smoothed polyline (run thread) ---
extern int g_g07Count;             // points in the window, 0..4; 0 when no sequence is open
extern double g_g07UHistory[7];    // U values of the latest G07 words, oldest first
extern int g_g07PrevPulses[2];     // pulses X, Y of the window's end at the previous report

// --- G33 ---
extern double g_oscillationAmplitude;  // mm, the A value of the last G33 word
