// The moves the runner makes itself (returns, frame check, work offsets, end-of-run returns),
// reached through one place: the executors, or a recorder a test installs.
#pragma once
#include <functional>

namespace ui { class Dc; }

namespace runner {

struct RunnerMove {
    enum Kind { kLinear, kMultiAxis, kRelative } kind;
    double d[6];  // mm (degrees for C, A): X Y Z C A B
    double feed;  // speed units
    int type;
    int card;
};

// Replaces the executors for tests: the hook gets every move and returns its result. An empty
// hook restores the executors.
using MoveHook = std::function<int(const RunnerMove&)>;
void SetMoveHook(MoveHook hook);

// ExecLinearMove with no line text: X, Y, Z, C.
int LinearMove(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type, int card);
// ExecLinearMoveMultiAxis with no line text: the six axes in the order X, Y, Z, A, B, C.
int LinearMoveMultiAxis(ui::Dc* dc, double dX, double dY, double dZ, double dA, double dB, double dC,
                        double feed, int type, int card);
// MoveRelativeXYZC.
int RelativeMove(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type, int card);

}  // namespace runner
