// The executors as the words call them, behind the runner's move hook, and the reach every move
// of the run is held to before it starts.
#include <cmath>

#include "core/axis_counters.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/reach.h"
#include "core/state.h"
#include "motion/extra_axes_move.h"
#include "motion/linear_move.h"
#include "motion/six_axis_move.h"
#include "motion/tangential_line.h"
#include "program/row_scan.h"
#include "program/store.h"
#include "runner/run_moves.h"
#include "runner/words.h"

namespace runner {

namespace {

// Read afresh at each use, so the functions below test it and then call it; an empty hook sends
// the move to the motion executor instead.
const MoveHook& Hook() { return CurrentMoveHook(); }

// The executors take the flag as a pointer: any nonzero value becomes "1" and zero becomes null,
// while the hook gets the number itself.
const char* Text(int text) { return text ? "1" : nullptr; }

// The order is X Y Z C A B, with C ahead of A and B. It must match kPerPulse and the travel
// arrays, which share one index.
std::atomic<int>* const kCounters[6] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
std::atomic<double>* const kPerPulse[6] = {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ,
                                           &g_mmPerPulseC, &g_mmPerPulseA, &g_mmPerPulseB};

// Where the axis stands from the machine's zero, mm (degrees): the origin of the work offset in
// force, where the panel's repetitions began from it, and the counters since.
double Counted(int axis) {
    // With an offset of 100, a repeat origin of 20 and 5000 pulses at 0.01 mm, the axis stands at
    // 170 mm.
    return static_cast<double>(g_activeWcsOffset[axis].load()) + g_repeatOrigin[axis].load() +
           kCounters[axis]->load() * kPerPulse[axis]->load();
}

// The first word of the current line with one of `letters`, or the line's text.
std::string NamedWord(const char* letters) {
    rowscan::CodeRow row;
    rowscan::ReadCodeRow(g_currentLine.load(), row);
    for (const char* l = letters; *l; ++l)
        for (int i = 0; i < row.count; ++i)
            if (row.Letter(i) == *l) {
                char w[rowscan::kWordChars + 1];
                row.Copy(i, w);
                return w;
            }
    return "";
}

// The line is refused before its move: the operator is told, naming the word, and the run ends.
int Refuse(const char* letters) {
    RefuseLine("第%d行 坐标超出行程范围: %s", "Line %d: a coordinate past the machine's reach: %s", NamedWord(letters));
    return 1;
}

}  // namespace

// Takes travels, not positions, and returns 1 at the first axis whose end is out of reach. Without
// `letters` the refusal carries an empty name.
int MovePastReach(const double d[6], const char* letters) {
    for (int k = 0; k < 6; ++k) {
        // An axis that does not travel is not tested, so where it stands cannot refuse a move of
        // the others.
        if (d[k] == 0) continue;
        if (!WithinReach(k, Counted(k) + d[k])) {
            const char named[2] = {letters ? letters[k] : '\0', '\0'};
            return Refuse(named);
        }
    }
    return 0;
}

// x and y are the travel to the end; i and j are the start minus the centre, hence the
// subtraction. From (100, 50), i = 10 and j = 0 put the centre at (90, 50).
int ArcPastReach(double x, double y, double i, double j, bool cw) {
    const double s[2] = {Counted(0), Counted(1)};
    const double e[2] = {s[0] + x, s[1] + y};
    const double c[2] = {s[0] - i, s[1] - j};
    // The ends alone do not bound an arc: a counterclockwise half circle from (100, 50) to (80,
    // 50) rises to Y 60.
    const SweptBox b = ArcSweptBox(s, c, e, cw);
    // The ends go first so that the message can name X or Y itself; a failure of the box or centre
    // names the first arc word found.
    if (!WithinReach(0, e[0])) return Refuse("X");
    if (!WithinReach(1, e[1])) return Refuse("Y");
    // The centre is held only to WithinCounters, since the head does not travel to it.
    const bool within = WithinReach(0, b.minX) && WithinReach(0, b.maxX) && WithinReach(1, b.minY) &&
                        WithinReach(1, b.maxY) && WithinCounters(0, c[0]) && WithinCounters(1, c[1]);
    return within ? 0 : Refuse("IJRXY");
}

// The reach is tested before the hook, so a hooked move is refused too. A refusal returns 1, which
// the move words take as the end of the run.
int WordLinearMove(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type, int text,
                   int card) {
    const double d[6] = {dX, dY, dZ, dC, 0, 0};
    if (MovePastReach(d)) return 1;
    if (Hook()) {
        RunnerMove m{RunnerMove::kLinear, {dX, dY, dZ, dC, 0, 0}, feed, type, card};
        m.text = text;
        return Hook()(m);
    }
    return ExecLinearMove(dc, dX, dY, dZ, dC, feed, type, Text(text), card);
}

int WordMultiAxisMove(ui::Dc* dc, double dX, double dY, double dZ, double dA, double dB, double dC, double feed,
                      int type, int text, int card) {
    // The arguments come as A, B, C but the array and the hook's move hold C, A, B; the executor
    // call below returns to A, B, C.
    const double d[6] = {dX, dY, dZ, dC, dA, dB};
    if (MovePastReach(d)) return 1;
    if (Hook()) {
        RunnerMove m{RunnerMove::kMultiAxis, {dX, dY, dZ, dC, dA, dB}, feed, type, card};
        m.text = text;
        return Hook()(m);
    }
    return ExecLinearMoveMultiAxis(dc, dX, dY, dZ, dA, dB, dC, 0.0, 0.0, feed, type, Text(text), card);
}

int WordSixAxisMove(ui::Dc* dc, const double d[6], const double f[6], int type, int text, int card) {
    if (MovePastReach(d)) return 1;
    if (Hook()) {
        RunnerMove m{RunnerMove::kSixAxis, {d[0], d[1], d[2], d[3], d[4], d[5]}, 0, type, card};
        // The common feed stays 0 for this kind; each axis carries its own, in the same order as
        // the travels.
        for (int k = 0; k < 6; ++k) m.feeds[k] = f[k];
        m.text = text;
        return Hook()(m);
    }
    return ExecLinearMoveSixAxis(dc, d[0], f[0], d[1], f[1], d[2], f[2], d[3], f[3], d[4], f[4], d[5], f[5], type,
                                 card);
}

int WordTangentialMove(ui::Dc* dc, double dX, double dY, double feed, int type, int text, int card) {
    const double d[6] = {dX, dY, 0, 0, 0, 0};
    if (MovePastReach(d)) return 1;
    if (Hook()) {
        RunnerMove m{RunnerMove::kTangential, {dX, dY, 0, 0, 0, 0}, feed, type, card};
        m.text = text;
        return Hook()(m);
    }
    return ExecLinearMoveTangential(dc, dX, dY, feed, type, card);
}

int WordExtraAxesMove(ui::Dc* dc, double dU, double dV, double dW, double dH, double speed, int type, int text) {
    if (Hook()) {
        // U V W H fill the slots that hold X Y Z C in the other kinds, so a hook must look at the
        // kind before reading them.
        RunnerMove m{RunnerMove::kExtraAxes, {dU, dV, dW, dH, 0, 0}, speed, type, 0};
        m.text = text;
        return Hook()(m);
    }
    return ExecLinearMoveExtraAxes(dc, dU, dV, dW, dH, speed, type, text);
}

}  // namespace runner
