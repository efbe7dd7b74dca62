// The part-program runner. Nothing is interpreted yet: every call returns as a run that ended.
#include "runner/runner.h"

std::atomic<int> g_runStartLine{0};
std::atomic<double> g_coordRotation{0.0};

int RunPartProgram(ui::Dc* dc, int runMode, int line, ui::Window* editor, int drawFlag) {
    (void)dc;
    (void)runMode;
    (void)line;
    (void)editor;
    (void)drawFlag;
    return 0;
}
