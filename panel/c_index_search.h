// The C axis's index search in either direction and the two follower-output selectors: panel
// routines kept unconnected, for a machine that offers them again.
#pragma once

namespace ui { class Dc; }

// Constant of the search loop: the index switch must show within this many segments.
constexpr int kCIndexSearchSegments = 900000;

// Moves C by +176.5 (-176.5) at 2.2 x the rapid speed, then steps C towards its plus (minus)
// limit input, 5 pulses a segment, 1 once the input shows, until it has shown for more than 5
// scans or kCIndexSearchSegments segments went out. Esc, the stop event or the emergency stop
// end it at the next segment with the card stopped and the process outputs off. Nothing in
// the dry run or the return to start. Leaves g_operatingMode at 1; always 0.
int SearchCIndexPlus(ui::Dc* dc);
int SearchCIndexMinus(ui::Dc* dc);

// M06Off, M03On (M04Off, M05On) and one idle segment that carries the new word.
void SelectOutputM03();
void SelectOutputM05();
