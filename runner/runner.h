// The part-program runner: runs the program, or one line of it, on the calling thread.
#pragma once
#include <atomic>

namespace ui {
class Dc;
class Window;
}  // namespace ui

extern std::atomic<int> g_runStartLine;        // row a run starts from (the caret line's row)
extern std::atomic<double> g_coordRotation;    // radians, applied to program X/Y; 0 after a load

// Runs the program in `runMode` from row `line` (mode 4: that row only) and blocks until it
// ends: 0 when it ended or was reset, 1 when it was aborted. A `line` of -10 only resets the
// run state. `editor` may be null; `drawFlag` 1 draws the path on `dc`.
int RunPartProgram(ui::Dc* dc, int runMode, int line, ui::Window* editor, int drawFlag);
