// The moves the runner makes itself (returns, frame check, work offsets, end-of-run returns),
// reached through one place: the executors, or a recorder a test installs.
#pragma once
#include <functional>

namespace ui { class Dc; }

namespace runner {

struct RunnerMove {
    enum Kind {
        kLinear, kMultiAxis, kRelative, kSixAxis, kTangential, kExtraAxes, kArc, kChordArcCW, kChordArcCCW,
        kHelicalCW, kHelicalCCW, kArcTangential,  // helical: d[4] further axis, d[5] C; tangential: feeds[0] dir
        kHelix, kSpiral, kOscillate, kSpaceArc, kBezier, kSplineSpan
    } kind;
    double d[6];  // mm (degrees for C, A): X Y Z C A B; U V W H for kExtraAxes
    double feed;  // speed units
    int type;
    int card;
    double feeds[6] = {};  // speed units, own feeds of kSixAxis (X Y Z C A B)
    int text = 0;          // line-text argument of the move words' calls
    // The curve words: kHelix, kSpiral d = r0, r1, pitch; kOscillate d = amplitude, period;
    // kSpaceArc d = pass XYZ, end XYZ, feeds[0] the arc word (+1 G12, -1 G13); kBezier and
    // kSplineSpan d = the first three points, curve = the fourth point and (kBezier) the
    // continue flag.
    double curve[3] = {};
};

// Replaces the executors for tests: the hook gets every move and returns its result. An empty
// hook restores the executors.
using MoveHook = std::function<int(const RunnerMove&)>;
void SetMoveHook(MoveHook hook);
// The hook in force (empty when the executors run).
const MoveHook& CurrentMoveHook();

// Called at the start of every line the line loop takes, before its words, on the run's
// thread: a test follows the run line by line. An empty hook is not called.
using LineHook = std::function<void(int line)>;
void SetLineHook(LineHook hook);
void NoteLineStart(int line);

// ExecLinearMove with no line text: X, Y, Z, C.
int LinearMove(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type, int card);
// ExecLinearMoveMultiAxis with no line text: the six axes in the order X, Y, Z, A, B, C.
int LinearMoveMultiAxis(ui::Dc* dc, double dX, double dY, double dZ, double dA, double dB, double dC,
                        double feed, int type, int card);
// MoveRelativeXYZC.
int RelativeMove(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type, int card);

}  // namespace runner
