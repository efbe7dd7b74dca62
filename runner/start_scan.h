// The start-line pre-scan: the program read up to the start line without moving, for the
// travel, outputs and modal state that a resumed run starts from.
#pragma once

namespace ui { class Dc; }

// Reads the loaded program from its first line up to g_runStartLine (or to its M02, or to its
// last line) and leaves in the globals what the lines before it did: g_programTravel (X, Y, Z,
// C, rotated and skew-corrected), g_lastProgPos, g_resumeOutputWord, the distance mode, scales,
// path control, g_scanModalMotion and the point history. Nothing is moved or sent. An arc whose
// R form has no length or too small a radius is named in a message box and ends the scan.
// `mode` (a RunMode): below 200 the travel is cleared first; 2 scans over an empty first line.
// `startLine` -10 only resets. `dc` is not used; the result has no meaning. Must not overlap a
// run: it writes the run's state.
int ScanToStartLine(ui::Dc* dc, int mode, int startLine);
