// The breakpoint file of an interrupted run.
#include <cstdio>

#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/linear_work.h"
#include "platform/sys/files.h"

bool SaveBreakpointFile() {
    const std::string path = sys::JoinPath(g_workFolder, "breaksave.dat");
    char text[40];
    std::snprintf(text, sizeof text, "%d,%d\n", g_breakPointA.load(), g_breakPointB.load());
    // A read-only file is refused, as opening it for writing would be.
    if ((sys::FileExists(path) && sys::IsReadOnly(path)) || !sys::ReplaceFile(path, text)) {
        linear::g_moveMessageBox("没有保存断点文件");
        return false;
    }
    return true;
}
