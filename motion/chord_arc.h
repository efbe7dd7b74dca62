// The chord arc executors of the G09 mode: an X-Y arc cut as a dashed chain of chords of
// g_chordLength, each chord laser-on for g_chordOnFraction of its pulses and laser-off for the
// rest, sent in segments of about 10 ms at the programmed feed. They run forward only, with a
// hold and continue but no back-run.
#pragma once

namespace ui { class Dc; }

// dX, dY: end minus start; cX, cY: start minus centre (mm). 0 when the arc ran to its end or
// moved nothing (radius 0.0001 mm or less), 1 when Esc, a stop, a limit or a wait abort ended
// it, or when the end lies on the centre (a message says so). spare is not read.
int ExecChordArcCCW(ui::Dc* dc, double dX, double dY, double cX, double cY, double feed, int type, int spare,
                    int card);
int ExecChordArcCW(ui::Dc* dc, double dX, double dY, double cX, double cY, double feed, int type, int spare,
                   int card);
