// The compensated pass: after G41/G42 the lines run in a loop of their own that feeds every motion
// word into the two-element window, moves the tool along the offset path corner by corner, runs
// the words a compensated path may hold, and leaves at G40 with the lead-out; back travel along
// the offset path re-runs the program nested to rebuild the window.
#include <cmath>
#include <cstring>

#include "core/card_link.h"
#include "core/axis_counters.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "motion/retrace_start.h"
#include "motion/tokenizer.h"
#include "platform/ui/keys.h"
#include "program/document.h"
#include "program/row_scan.h"
#include "program/store.h"
#include "runner/comp.h"
#include "runner/words.h"

// Runs the part of a program between G41/G42 and G40 with the tool set off from the programmed
// contour. CompensationWords sets the side and clears the window counters, then hands over to
// Pass::Run, which splits each row into words and lets Dispatch choose a handler. Motion words
// fill the two-element window; once both slots are held, ComputeCompCorner leaves the corner
// offsets in g_cornerP1 and g_cornerP2, and CornerStep moves along the older element and shifts
// the window. A handler answers with a Word that tells Run to go on, take the row now in
// g_currentLine, or leave with exit_. Direction, row and back-travel data live in globals that
// moves and nested runs also change, so they are read again after a move. The flag below tells the
// next lead-in that the head already stands part way along it.
bool g_compLeadInResumes = false;

namespace runner {

int CompArcMove(ui::Dc* dc, double x, double y, double i, double j, double feed, int type, int a, int b, int dir,
                int card) {
    return WordArcMove(dc, x, y, i, j, feed, type, a, b, dir, card);
}

namespace {

constexpr uint32_t kBackColour = 0x00FF00;

// mm, machine X and Y where the last lead-in started: back travel returns there.
double g_compPathStart[2];

bool IsArc(int kind) { return kind == 2 || kind == 3; }
// States 6 to 10 of g_moveInterruptState count as back travel; the back-travel code here sets 7.
// CornerStep then turns the shifted element round, and a G41 or G42 gets side 40 in place of 41 or
// 42.
bool InBackSteps() {
    const int s = g_moveInterruptState.load();
    return s >= 6 && s <= 10;
}
// In states 4 and 5, rows ahead of g_runStartLine make no element move, but their travel is still
// added to g_programTravel, so the totals are right when motion begins.
bool ResumeRun() {
    const int s = g_moveInterruptState.load();
    return s == 4 || s == 5;
}
bool Forward() { return g_runDirection.load() == 1; }
// Exact comparison: the code takes a g_cornerP2 of exactly 0,0 to mean that the corner has one
// offset point and needs no joining line.
bool IsZero(const double p[2]) { return p[0] == 0 && p[1] == 0; }
double Sx() { return g_axisScaleX.load(); }
double Sy() { return g_axisScaleY.load(); }
double Sz() { return g_axisScaleZ.load(); }
double Sc() { return g_axisScaleC.load(); }

// Adds unscaled program distances, and only when g_primitiveDone is 1, so a move that was broken
// off does not count as travelled. Callers pass the values without the axis scale factors that go
// into the move itself.
void Account(double x, double y, double z, double c) {
    if (g_primitiveDone.load() != 1) return;
    g_programTravel[0] += x;
    g_programTravel[1] += y;
    g_programTravel[2] += z;
    g_programTravel[3] += c;
}

// The state of one pass: the call's context and the exits of its steps.
class Pass {
public:
    explicit Pass(RunContext& c) : c_(c), st_(c.st) {}
    RunExit Run();

private:
    enum class Word { kNext, kLine, kExit };  // next word, next line chosen, leave with exit_
    Word Dispatch();
    Word Element();
    Word CornerStep();
    Word G40Exit();
    Word Dwell();
    Word Bevel();
    Word ProgramStop();
    Word MWord(int code);
    Word CutStart();
    Word CutEnd();
    Word Subprogram();
    Word SubprogramEnd();
    Word ModalContinuation();
    Word BackTravel(bool firstCorner);
    Word BackToPathStart();
    Word Leave(RunExit e) {
        exit_ = e;
        return Word::kExit;
    }
    Word EndOfRun() { return Leave(RunExit::kEndOfRun); }
    // Steps one row in the walking direction. Stepping back from row 0 leaves the pass with
    // kWalkBackAtStart and does not touch g_currentLine, so callers must pass a kExit result on.
    Word NextLine() {
        if (BackwardWalk()) {
            if (g_currentLine.load() - 1 < 0) return Leave(RunExit::kWalkBackAtStart);
            g_currentLine = g_currentLine.load() - 1;
        } else {
            g_currentLine = g_currentLine.load() + 1;
        }
        return Word::kLine;
    }
    int Linear(double x, double y, double z, double c, double feed, int type, int text) {
        return Moved(WordLinearMove(c_.dc, x, y, z, c, feed, type, text, c_.card));
    }
    int Arc(double x, double y, double i, double j, double feed, int type, int a, int b, int dir) {
        return Moved(CompArcMove(c_.dc, x, y, i, j, feed, type, a, b, dir, c_.card));
    }
    // A move that went on after a stop ramp holds the card's queue now: the end of the run must
    // not drop it.
    static int Moved(int r) {
        if (r == 0) g_decelStopped = 0;
        return r;
    }

    // References, not copies: compSlot and compCount, which CompensationWords cleared for G41/G42,
    // are shared with the caller's context, which has to outlive the Pass.
    RunContext& c_;
    RunState& st_;
    RunExit exit_ = RunExit::kEndOfRun;
    bool ended_ = false;  // G40 left the pass: back to the line loop
};

// The outer loop takes one row per turn from g_currentLine, and the inner loop takes one word per
// turn from g_wordIndex. Handlers steer both by changing these globals, so neither is cached over
// a call to Dispatch.
RunExit Pass::Run() {
    for (;;) {
        const int line = g_currentLine.load();
        // A nested run only rebuilds state up to g_runStartLine; a row beyond it ends the run
        // before anything on that row is looked at.
        if (c_.mode == kRunNested && line > g_runStartLine.load()) return RunExit::kReturn0;
        if (line < 0 || line >= g_lastLineIndex.load() || line >= kMaxProgramLines) {
            // Past the last row forward: the program ran to its end inside the pass.
            if (line >= g_lastLineIndex.load() && !BackwardWalk()) g_programRanToEnd = 1;
            return RunExit::kEndOfRun;
        }
        rowscan::CodeRow row;
        const bool split = SplitRunLine(line, row);
        // The line before has ended: its last frame goes out now, unless this line's move goes on.
        if (!split || !GoesOnMoving(row)) FlushHeldSegment();
        g_segmentRow = line;
        if (c_.programEdit && g_moveInterruptState.load() != 4 && c_.startLine >= 0) HighlightProgramLine(line);
        if (!split) {
            if (NextLine() == Word::kExit) return exit_;
            continue;
        }
        // Words are counted up to the first slot that is blank or empty. ModalContinuation later
        // raises g_lineWordCount when it puts a word in, so the inner loop reads the count anew
        // each turn.
        int words = 0;
        while (words < kWordSlots && g_lineWords[words].text[0] != ' ' && g_lineWords[words].text[0] != '\0') ++words;
        g_lineWordCount = words;
        g_wordIndex = 0;
        for (;;) {
            // The stop is polled before each word, so a row of words without motion can be stopped
            // too.
            if (g_stopEvent.Wait(0)) {
                g_runAbortLatch = 1;
                return RunExit::kEndOfRun;
            }
            Word w;
            if (g_wordIndex.load() >= g_lineWordCount.load()) {
                w = NextLine();
            } else {
                // After a continue out of back travel the accumulated lengths no longer match the
                // head, so they are set again from the current path point before the next word
                // runs. Element 2 takes X and element 1 takes Y.
                if (g_resumeAfterBack.load() == 1) {
                    g_resumeAfterBack = 0;
                    const int p = g_pathPointIndex;
                    g_moveLengthAccum[2] = g_pathPointX[p];
                    g_moveLengthAccum[1] = g_pathPointY[p];
                }
                w = Dispatch();
            }
            if (w == Word::kExit) return exit_;
            // This test has to come before the kLine test: G40Exit and BackToPathStart set ended_
            // and also return kLine, which would otherwise start another row inside the pass.
            if (ended_) return RunExit::kGoOn;
            if (w == Word::kLine) break;
        }
    }
}

// The M code of a word: two digits, or one digit followed by the end; M1 gives -2 (it is not
// M01) and a word that is no M code -1.
int PassMCode(const char* w) {
    if (w[0] != 'M' || w[1] < '0' || w[1] > '9') return -1;
    if (w[2] == '\0') return w[1] == '1' ? -2 : w[1] - '0';
    if (w[2] < '0' || w[2] > '9') return -1;
    return (w[1] - '0') * 10 + (w[2] - '0');
}

// The test for '\0' is needed because strchr also finds the terminating zero, which would make an
// empty word pass for an axis word.
bool IsAxisLetter(char l) { return l != '\0' && std::strchr("XYZABCI", l) != nullptr; }

// Handlers are tried from the particular to the general: the G words with a meaning here come
// before the rule that skips any other G, and M17 comes before PassMCode, which would read it as
// 17, a code MWord has no action for. A G41 or G42 met inside the pass only reads the radius
// again; the side stays as it is.
Pass::Word Pass::Dispatch() {
    const char* w = WordHere();
    if (WordIs(w, "G41") || WordIs(w, "G42")) {
        g_compRadius = g_toolRadiusComp.load();
        SkipWord();
        return Word::kNext;
    }
    if (WordIs(w, "G00") || WordIs(w, "G0") || WordIs(w, "G01") || WordIs(w, "G1") || WordIs(w, "G02") ||
        WordIs(w, "G2") || WordIs(w, "G03") || WordIs(w, "G3"))
        return Element();
    if (WordIs(w, "G04") || WordIs(w, "G4")) return Dwell();
    if (WordIs(w, "G32")) return Bevel();
    if (WordIs(w, "G40")) return G40Exit();
    if (w[0] == 'G') {
        SkipWord();
        return Word::kNext;
    }
    if (w[0] == 'L') return Subprogram();
    if (WordIs(w, "M17")) return SubprogramEnd();
    if (IsAxisLetter(w[0])) return ModalContinuation();
    const int code = PassMCode(w);
    if (code >= 0) return MWord(code);
    SkipWord();
    return Word::kNext;
}

// Reads one motion element into the window and goes to the corner once two are held. With fewer
// than two the offset end of the older element is not known yet, so nothing moves: motion runs one
// element behind the reading.
Pass::Word Pass::Element() {
    if (ReadCompElement(st_) != 0) return EndOfRun();
    if (st_.compSlot < 2) return Word::kNext;
    // The start offset, kind and centre of the older element are kept for BackTravel. They must be
    // saved before CornerStep overwrites g_cornerPrev and shifts the window.
    if (Forward()) {
        const CompElement& a = g_compWindow[0];
        g_backFrom[0] = g_cornerPrev[0];
        g_backFrom[1] = g_cornerPrev[1];
        g_backKind = a.kind;
        g_backCentre[0] = a.centreI;
        g_backCentre[1] = a.centreJ;
    }
    if (ComputeCompCorner(st_) != 0) return EndOfRun();
    return CornerStep();
}

// Offsets are measured from the programmed points: g_cornerPrev belongs to the start of element a,
// g_cornerP1 to its end, and g_cornerP2, if not zero, is a second point at the same corner. Rows
// up to g_runStartLine make no element move.
Pass::Word Pass::CornerStep() {
    const CompElement& a = g_compWindow[0];
    const double prev[2] = {g_cornerPrev[0], g_cornerPrev[1]};
    const int line = g_currentLine.load();
    const bool after = line > g_runStartLine.load();
    const double feed = st_.feed;
    const int mode = c_.mode;
    bool full = false;
    if (st_.compCount < 3) {
        // The first element runs straight from its programmed start to the offset start of the
        // next one.
        LeadInOffset(g_cornerP1);
        g_cornerPrev[0] = g_cornerP1[0];
        g_cornerPrev[1] = g_cornerP1[1];
        if (!Forward()) return BackToPathStart();
        if (after) {
            const double head[2] = {g_posX.load() * g_mmPerPulseX.load(), g_posY.load() * g_mmPerPulseY.load()};
            // Distance already covered on the lead-in, taken off the first move only. With a 10 mm
            // lead-in along X and the head 4 mm from g_compPathStart, the move is 10 - 4 = 6 mm.
            // If back travel and a continue follow, the second turn runs the full 10 mm, since
            // from is set back to zero.
            double from[2] = {0, 0};  // mm, where the head stands on the lead-in
            if (g_compLeadInResumes) {
                from[0] = head[0] - g_compPathStart[0];
                from[1] = head[1] - g_compPathStart[1];
                g_compLeadInResumes = false;
            } else {
                g_compPathStart[0] = head[0];
                g_compPathStart[1] = head[1];
            }
            const double x = a.dx + g_cornerP1[0], y = a.dy + g_cornerP1[1];
            // At most two turns: the second runs the element again if g_resumeAfterBack is 1 after
            // the first, that is, the operator went back and then continued. The loops further
            // down work the same way.
            for (int pass = 0; pass < 2; ++pass) {
                if (Linear((x - from[0]) * Sx(), (y - from[1]) * Sy(), a.dz * Sz(), a.dc, feed, mode, 0) == 1)
                    return EndOfRun();
                from[0] = from[1] = 0;
                Account(x, y, a.dz, a.dc);
                if (g_resumeAfterBack.load() != 1) break;
                g_resumeAfterBack = 0;
            }
        }
    } else if (!Forward()) {
        return BackTravel(false);
    } else {
        // Marks that a whole corner was worked through, not just a lead-in; a nested run leaves on
        // it at the end of this method.
        full = true;
        // Offset length = programmed length + end offset - start offset. For a line of 10 mm along
        // X with start offset (0, 2) and end offset (-2, 2): x = 10 - 2 - 0 = 8 and y = 0 + 2 - 2
        // = 0.
        const double x = a.dx + g_cornerP1[0] - prev[0], y = a.dy + g_cornerP1[1] - prev[1];
        if (!after) {
            // No move runs here, so g_primitiveDone says nothing about this element and the travel
            // is added directly instead of through Account.
            if (ResumeRun()) {
                g_programTravel[0] += x;
                g_programTravel[1] += y;
                g_programTravel[2] += a.dz;
                g_programTravel[3] += a.dc;
            }
        } else {
            for (int pass = 0; pass < 2; ++pass) {
                int r;
                if (IsArc(a.kind)) {
                    // The centre is counted from the programmed start, so prev - centre is the
                    // vector from the centre to the offset start. With the centre at (10, 0) and a
                    // start offset of (-2, 0) it is (-12, 0), an arc of radius 12 instead of 10.
                    // The direction is -1 for kind 2 and 1 for kind 3.
                    r = Arc(x * Sx(), y * Sy(), (prev[0] - a.centreI) * Sx(),
                                    (prev[1] - a.centreJ) * Sy(), feed, mode, 1, 1, a.kind == 2 ? -1 : 1);
                    if (r != 1) Account(x, y, 0, 0);
                } else {
                    r = Linear(x * Sx(), y * Sy(), a.dz * Sz(), a.dc, feed, mode, 1);
                    if (r != 1) Account(x, y, a.dz, a.dc);
                }
                if (r == 1) return EndOfRun();
                if (g_resumeAfterBack.load() != 1) break;
                g_resumeAfterBack = 0;
            }
        }
        // Asked again because the moves above can turn the run round. If they did, the offsets
        // stay as they are, and so does g_cornerPrev.
        if (Forward()) {
            g_cornerPrev[0] = g_cornerP1[0];
            g_cornerPrev[1] = g_cornerP1[1];
            // A corner with two offset points gets a straight joining line from P1 to P2;
            // afterwards P2 is the start offset of the next element.
            if (!IsZero(g_cornerP2)) {
                const double cx = g_cornerP2[0] - g_cornerP1[0], cy = g_cornerP2[1] - g_cornerP1[1];
                // The bound differs from that of the element: on g_runStartLine itself the element
                // is left out, but the joining line is run.
                if (line < g_runStartLine.load()) {
                    if (ResumeRun()) {
                        g_programTravel[0] += cx;
                        g_programTravel[1] += cy;
                    }
                } else {
                    // When a resumed run starts at the end of an arc, the head is first positioned
                    // at 0.9 of rapid speed, because the joining line is a relative move and needs
                    // the head at P1.
                    if (ResumeRun() && line == g_runStartLine.load() && IsArc(a.kind) &&
                        ResumePositioning(c_, 0.9 * g_rapidSpeed.load()) != RunExit::kGoOn)
                        return EndOfRun();
                    for (int pass = 0; pass < 2; ++pass) {
                        if (Linear(cx * Sx(), cy * Sy(), 0, 0, feed, mode, 0) == 1) return EndOfRun();
                        Account(cx, cy, 0, 0);
                        if (!IsArc(a.kind) || g_resumeAfterBack.load() != 1) break;
                        g_resumeAfterBack = 0;
                    }
                }
                g_cornerPrev[0] = g_cornerP2[0];
                g_cornerPrev[1] = g_cornerP2[1];
            }
        }
    }
    // The window moves on: the element that starts at this corner now ends at the next.
    if (Forward()) {
        g_backDelta[0] = a.dx;
        g_backDelta[1] = a.dy;
        g_backDeltaZC[0] = a.dz;
        g_backDeltaZC[1] = a.dc;
    }
    const CompElement& b = g_compWindow[1];
    // A line has no arc angles of its own, so it inherits those of the element before it; an arc
    // keeps its own.
    CompElement next = b;
    if (!IsArc(b.kind)) {
        next.startAngle = a.startAngle;
        next.endAngle = a.endAngle;
    }
    g_compWindow[0] = next;
    GiveSlot0ArcValues();
    // Forwards, slot 0 is now filled and the next element goes into slot 1. Backwards the window
    // is filled afresh from slot 0.
    st_.compSlot = Forward() ? 1 : 0;
    // In back travel the shifted element is run from its end to its start, so its direction and
    // both lengths change sign.
    if (InBackSteps()) {
        g_compWindow[0].direction = -g_compWindow[0].direction;
        g_compWindow[0].dx = -g_compWindow[0].dx;
        g_compWindow[0].dy = -g_compWindow[0].dy;
    }
    BlankConsumedWords();
    // The nested run has done its work once the corner at g_runStartLine is computed: the caller,
    // BackTravel, reads the offsets and back data from the globals it leaves.
    if (full && c_.mode == kRunNested && g_currentLine.load() >= g_runStartLine.load())
        return Leave(RunExit::kReturn0);
    return Word::kNext;
}

// Ends the path: the last element in the window has no successor to make a corner with, so
// LeadOutOffset supplies its end offset. Walking backwards, the G40 is just passed on the way to
// the row before.
Pass::Word Pass::G40Exit() {
    SkipWord();
    if (!Forward()) {
        if (g_currentLine.load() - 1 < 0) return EndOfRun();
        g_currentLine = g_currentLine.load() - 1;
        return Word::kLine;
    }
    g_compRadius = g_toolRadiusComp.load();
    // With a radius this small there is no offset to undo; the pass ends without a lead-out and
    // the line loop takes the next row.
    if (g_compRadius.load() < 0.001) {
        ended_ = true;
        g_currentLine = g_currentLine.load() + 1;
        return Word::kLine;
    }
    const int modal = g_modalMotion.load();
    const int side = g_compSide.load();
    if (side == 41 || side == 42) {
        LeadOutOffset(modal, g_cornerP1);
        g_compSide = 0;
        // With compEndAhead set, the end offset is dropped: the last line runs straight to the
        // programmed end point, and the separate lead-out move below comes out as zero and is not
        // sent.
        if ((modal == 1 || modal == 100) && st_.compEndAhead == 1) {
            g_cornerP1[0] = g_cornerP1[1] = 0;
            st_.compEndAhead = 0;
        }
    }
    const CompElement& a = g_compWindow[0];
    const double prev[2] = {g_cornerPrev[0], g_cornerPrev[1]};
    const double feed = st_.feed;
    const bool after = g_currentLine.load() > g_runStartLine.load();
    const double x = a.dx + g_cornerP1[0] - prev[0], y = a.dy + g_cornerP1[1] - prev[1];
    if (modal == 1 || modal == 100) {
        if (after) {
            for (int pass = 0; pass < 2; ++pass) {
                if (Linear(x * Sx(), y * Sy(), a.dz * Sz(), a.dc * Sc(), feed, c_.mode, 0) == 1) return EndOfRun();
                Account(x, y, a.dz, a.dc);
                if (g_resumeAfterBack.load() != 1) break;
                g_resumeAfterBack = 0;
                g_currentLine = g_currentLine.load() + 1;
            }
            // If the operator turned the run round during the last line, ended_ stays false and
            // the pass goes on, because back travel still needs it.
            if (!Forward()) return Word::kNext;
            // The lead-out takes the head back onto the programmed end point.
            const double ox = -g_cornerP1[0], oy = -g_cornerP1[1];
            if (ox != 0 || oy != 0) {
                if (Linear(ox * Sx(), oy * Sy(), 0, 0, feed, c_.mode, 0) == 1) return EndOfRun();
                Account(ox, oy, 0, 0);
            }
        }
    } else if (modal == 2 || modal == 3) {
        // An arc whose end is within 0.001 of its start is a full circle. Making the start offset
        // equal to the end offset gives ax = dx + P1 - P1 = dx, about 0, so the offset circle
        // closes as well.
        if (std::fabs(a.dx) < 0.001 && std::fabs(a.dy) < 0.001) {
            g_cornerPrev[0] = g_cornerP1[0];
            g_cornerPrev[1] = g_cornerP1[1];
        }
        const double px = g_cornerPrev[0], py = g_cornerPrev[1];
        const double ax = a.dx + g_cornerP1[0] - px, ay = a.dy + g_cornerP1[1] - py;
        if (after) {
            for (int pass = 0; pass < 2; ++pass) {
                if (Arc(ax * Sx(), ay * Sy(), (px - a.centreI) * Sx(), (py - a.centreJ) * Sy(), feed,
                                c_.mode, 0, 1, modal == 2 ? -1 : 1) == 1)
                    return EndOfRun();
                Account(ax, ay, 0, 0);
                if (g_resumeAfterBack.load() != 1) break;
                g_resumeAfterBack = 0;
            }
        }
    } else {
        return Word::kNext;
    }
    // Blanks the whole row, so words after the G40 are not run, and the line loop goes on with the
    // next row.
    for (int i = 0; i < kWordSlots; ++i) g_lineWords[i].text[0] = ' ';
    ended_ = true;
    g_currentLine = g_currentLine.load() + 1;
    return Word::kLine;
}

// Dwell: one idle segment, then a 5 ms timed idle segment per round, with stop, emergency and
// pause served between rounds.
Pass::Word Pass::Dwell() {
    SkipWord();
    int t = 0;
    if (g_wordIndex.load() < g_lineWordCount.load())
        if (const RunExit e = DwellNumber(TakeWord(), t); e != RunExit::kGoOn) return Leave(e);
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    if (g_currentLine.load() < g_runStartLine.load()) return Word::kNext;
    auto stopped = [] {
        g_runAbortLatch = 1;
        SwitchOffProcessOutputs();
    };
    const int rounds = t / 5;
    for (int i = 0; i < rounds; ++i) {
        // The stop event is polled on every tenth round, so every 50 ms, while the input counters
        // and the pause are looked at in each round.
        if (i % 10 == 0 && g_stopEvent.Wait(0)) {
            stopped();
            return EndOfRun();
        }
        if (g_emergencyCount.load() >= 2 || g_stopInputCount.load() >= 9) {
            g_runAbortLatch = 1;
            StopCardForInput();
            SwitchOffProcessOutputs();
            return EndOfRun();
        }
        if (g_pauseEvent.Wait(0)) {
            // The output word is kept before the laser goes off, so a continue can restore it. It
            // is not saved while g_markerSkip is 1 or the run goes backwards, which leaves the
            // word saved earlier in place.
            if (g_markerSkip.load() != 1 && g_runDirection.load() != -1) g_savedOutputWord = OutputWordAtPause();
            M08LaserOff();
            NoOpOutputOff();
            g_laserOn = 0;
            NoOpOutputOn();
            SendSegment(MakeStillSegment(100));
            for (;;) {
                if (g_stopEvent.Wait(1)) {
                    stopped();
                    return EndOfRun();
                }
                // Going back from the pause sets the row before the dwell as the start row and
                // turns the direction; the laser stays off, as no output word is restored on this
                // way out.
                if (g_backEvent.Wait(0)) {
                    g_laserOn = 0;
                    g_runStartLine = g_currentLine.load() - 1;
                    g_markerSkip = 1;
                    g_runDirection = -1;
                    g_continuePrev = 1;
                    g_moveInterruptState = 7;
                    break;
                }
                if (g_continueEvent.Wait(0)) {
                    // Bit 0x0004 of the output word is the laser, so g_laserOn has to follow it;
                    // the still segment is sent after the word is restored.
                    g_outputWord = g_savedOutputWord.load();
                    if (g_outputWord.load() & 0x0004) g_laserOn = 1;
                    SendSegment(MakeStillSegment(100));
                    break;
                }
            }
        }
        SendTimedBlock(kBlock5msPeriodB);
    }
    return Word::kNext;
}

// G32 B sets the bevel angle, converted from degrees to radians, and the cone angle worked out
// from it; G32 C sets the amplitude to zero and leaves g_bevelConeAngle alone. The asin has a real
// result only while half the amplitude is at most 0.6109 rad; at exactly that value the ratio is 1
// and the cone angle is pi.
Pass::Word Pass::Bevel() {
    SkipWord();
    if (NextIs('B')) {
        g_oscillationAmplitude = TakeWord() * 0.017453292519943;
        g_bevelConeAngle = 2 * std::asin(std::sin(g_oscillationAmplitude / 2) / std::sin(0.610865238198005));
    } else if (NextIs('C')) {
        SkipWord();
        g_oscillationAmplitude = 0;
    }
    BlankConsumedWords();
    return Word::kNext;
}

// A Space or Return typed into the editor or a field during the hold is text, no go-on.
bool KeyPressed(int vk) { return ui::PressedOutsideText(vk); }

// Where the hold does not apply, such as a dry run, the words after the M code on the same row
// still run. After a real hold the row is left, so they do not.
Pass::Word Pass::ProgramStop() {
    if (g_currentLine.load() < g_runStartLine.load()) return NextLine();
    SkipWord();
    if (c_.mode == 0 || c_.mode == kRunDry || g_savedRunMode.load() == kRunDry ||
        (g_machineType.load() == kMachineLaser && g_gasAlwaysOn.load() == 1))
        return Word::kNext;
    if (g_markerSkip.load() != 1 && g_runDirection.load() != -1) g_savedOutputWord = g_outputWord.load();
    M08LaserOff();
    NoOpOutputOff();
    g_laserOn = 0;
    NoOpOutputOn();
    // The results are dropped: reading the keys here uses up a press made before the stop, which
    // could otherwise end the hold at once.
    ui::GetAsyncKeyState(ui::VK_SPACE);
    ui::GetAsyncKeyState(ui::VK_RETURN);
    if (!g_continueEvent.Wait(0)) {
        const RunWaitScope waiting(kRunWaitProgramStop);
        for (;;) {
            // The stop and the emergency stop end the run from here as from any wait.
            if (g_stopEvent.Wait(0) || g_emergencyCount.load() >= 2) {
                g_runAbortLatch = 1;
                SwitchOffProcessOutputs();
                return EndOfRun();
            }
            if (KeyPressed(ui::VK_SPACE) || KeyPressed(ui::VK_RETURN) || g_continueEvent.Wait(0)) break;
            // The counters are set far below their thresholds so that the press that ended the
            // hold is not taken straight away for another start or for a pause.
            if (g_startInputCount.load() >= 4) {
                g_startInputCount = -2000;
                g_pauseInputCount = -5000;
                g_startInput2Count = -5000;
                break;
            }
            SendSegment(MakeStillSegment(100));
            SleepMs(10);
            ScanCardInputs();
        }
    }
    g_outputWord = g_savedOutputWord.load();
    if (g_outputWord.load() & 0x0004) g_laserOn = 1;
    // In state 4 the run ends through kCommonEnd instead of reading on from the next row.
    if (g_moveInterruptState.load() == 4) return Leave(RunExit::kCommonEnd);
    return NextLine();
}

// Delay of timed 5 ms blocks after one flushing segment, polling the stop before every
// `every`-th block; false when a stop ended it.
bool PassDelay(double blocks, int every, bool latch) {
    SendFlushSegment();
    for (int i = 0; i < blocks; ++i) {
        if (i % every == 0 && g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            if (latch) g_runAbortLatch = 1;
            return false;
        }
        SendTimedBlock(kBlock5msPeriodB);
    }
    return true;
}

// Codes run from their row in g_ioPortRows. The numbers left out are those with a branch of their
// own in MWord, those it passes over, and 17, which Dispatch takes; a code given its own case must
// stay out of this list.
bool RowCode(int code) {
    return (code >= 11 && code <= 13) || code == 15 || code == 16 || (code >= 18 && code <= 20) ||
           (code >= 23 && code <= 29) || (code >= 31 && code <= 49) || (code >= 51 && code <= 59) ||
           (code >= 61 && code <= 64) || (code >= 66 && code <= 69) || (code >= 72 && code <= 76) || code == 78 ||
           (code >= 80 && code <= 90) || (code >= 93 && code <= 99);
}

// The output codes first note their effect in g_resumeOutputWord and only then ask fromStart. A
// row ahead of the start row therefore switches nothing, yet a run begun in mid-program still
// knows which outputs should be on.
Pass::Word Pass::MWord(int code) {
    const bool dry = c_.mode == kRunDry;
    const bool fromStart = g_currentLine.load() >= g_runStartLine.load();
    const bool noOutputs = c_.mode == 0 || c_.mode == kRunDry || g_savedRunMode.load() == kRunDry;
    const bool noProcess = noOutputs || c_.mode == kRunSingleBlockCorrect;
    // Sets first and clears afterwards, so a bit passed in both arguments ends up cleared.
    auto resumeBits = [](int set, int clear) {
        g_resumeOutputWord = (g_resumeOutputWord.load() | set) & ~clear;
    };
    if (code == 0 || code == 1) return ProgramStop();
    if (code == -2 || code == 14 || code == 22 || code == 70 || code == 71) {
        SkipWord();
        return Word::kNext;
    }
    if (code == 2 || code == 30) {
        g_programRanToEnd = 1;
        return EndOfRun();
    }
    SkipWord();
    switch (code) {
    case 3:
    case 4:
    case 5:
    case 6: {
        if ((code == 3 || code == 4) && noOutputs) return Word::kNext;
        // Codes 3 and 4 switch bit 0x0001 on and off, codes 5 and 6 do the same for bit 0x0002.
        const int bit = code <= 4 ? 0x0001 : 0x0002;
        if (code == 3 || code == 5) resumeBits(bit, 0);
        else resumeBits(0, bit);
        if (!fromStart) return Word::kNext;
        if (code == 3) M03On();
        if (code == 4) M04Off();
        if (code == 5) M05On();
        if (code == 6) M06Off();
        return Word::kNext;
    }
    case 7:
        return CutStart();
    case 8:
        return CutEnd();
    case 9:
        if (noProcess) return Word::kNext;
        resumeBits(0x0008, 0);
        if (!fromStart) return Word::kNext;
        // The head is positioned before the gas preflow starts, so a resumed run does not blow gas
        // on its way there.
        if (ResumePositioning(c_, 0.9 * g_rapidSpeed.load()) != RunExit::kGoOn) return EndOfRun();
        if (GasPreflow() == 1) return EndOfRun();
        return Word::kNext;
    case 10:
        if (dry) return Word::kNext;
        // The wait comes before the gas goes off, so the gas flows on through it. The delay is in
        // ms: 500 gives 100 blocks, with the stop polled every 50 blocks, or 250 ms. Below 2 ms
        // there is no wait.
        if (g_delayM10.load() >= 2 && !PassDelay(g_delayM10.load() / 5, 50, true)) return Leave(RunExit::kReturn1);
        M10GasOff();
        return Word::kNext;
    case 21:
        if (noOutputs) return Word::kNext;
        resumeBits(0x1000, 0);
        if (fromStart) NoOpOutputOn();
        return Word::kNext;
    case 50:
        if (!dry) M50On();
        return Word::kNext;
    case 60:
        if (!dry) M60FollowOn();
        return Word::kNext;
    case 65:
        if (!dry) M65FollowOff();
        return Word::kNext;
    case 77:
    case 79: {
        if (dry) return Word::kNext;
        if (code == 77) M77On();
        else M79Off();
        // The output has been switched by now in any run but a dry one; the wait is kept for the
        // laser machine in a whole run from the start row on. The factor 0.2 turns ms into 5 ms
        // blocks: 1000 ms gives 200.
        const double ms = code == 77 ? g_delayM77.load() : g_delayM79.load();
        if (g_machineType.load() != kMachineLaser || !fromStart || c_.mode != kRunWhole) return Word::kNext;
        if (code == 77 && ms <= 1) return Word::kNext;
        if (!PassDelay(ms * 0.2, code == 77 ? 10 : 20, code == 77)) return Leave(RunExit::kReturn1);
        return Word::kNext;
    }
    case 91:
    case 92: {
        if (dry) return Word::kNext;
        const bool closedAtStart = g_shutterInitClosed.load() == 1;
        // Bit 0x0040 marks a shutter that is away from its initial position. If it starts closed,
        // M91 sets the bit and M92 clears it; if it starts open, M92 sets it and M91 clears it.
        const bool set = (code == 91) == closedAtStart;
        if (set) resumeBits(0x0040, 0);
        else resumeBits(0, 0x0040);
        if (code == 91) M91ShutterOpen();
        else M92ShutterClose();
        return Word::kNext;
    }
    default:
        break;
    }
    if (RowCode(code) && !dry) ExecuteOutputWords(g_ioPortRows[code]);
    return Word::kNext;
}

// An F word straight after M07 is skipped before any return, so it is not left over for Dispatch
// in the modes that do not cut. Positioning comes before the cut sequence, so a resumed run is in
// place when the laser starts.
Pass::Word Pass::CutStart() {
    if (NextIs('F')) SkipWord();
    if (c_.mode == 0 || c_.mode == kRunDry || c_.mode == kRunSingleBlockCorrect || g_savedRunMode.load() == kRunDry)
        return Word::kNext;
    g_resumeOutputWord = g_resumeOutputWord.load() | 0x1004;
    if (g_currentLine.load() < g_runStartLine.load()) return Word::kNext;
    if (ResumePositioning(c_, 0.9 * g_rapidSpeed.load()) != RunExit::kGoOn) return EndOfRun();
    if (StartCutSequence() == 1) return EndOfRun();
    return Word::kNext;
}

Pass::Word Pass::CutEnd() {
    if (c_.mode == 0 || c_.mode == kRunDry || c_.mode == kRunSingleBlockCorrect || g_savedRunMode.load() == kRunDry)
        return Word::kNext;
    g_resumeOutputWord = g_resumeOutputWord.load() & ~0x0004;
    // The bound is one row earlier than for the other codes: an M08 on the row just before the
    // start row is still carried out, not merely noted.
    if (g_currentLine.load() < g_runStartLine.load() - 1) return Word::kNext;
    g_laserOn = 0;
    M08LaserOff();
    NoOpOutputOff();
    NoOpOutputOn();
    if (EndCutSequence() == 1) return EndOfRun();
    if (ResumePositioning(c_, 0.9 * g_rapidSpeed.load()) != RunExit::kGoOn) return EndOfRun();
    return Word::kNext;
}

// L: the label line is the first labelled Q and the word's next two characters; the body runs
// from the line after it.
Pass::Word Pass::Subprogram() {
    const char* w = WordHere();
    const int k = rowscan::CalledRow(w, g_lastLineIndex.load());
    SkipWord();
    if (k < 0) return NextLine();
    const int depth = g_subprogramDepth.load();
    // Nesting stays within the stack: a call past its ten frames ends the run, with the
    // message the line loop gives.
    if (depth < 0 || depth + 3 > kSubprogramInts)
        return Leave(RefuseLine("第%d行 子程序嵌套超过十层: %s", "Line %d: more than ten nested subprogram calls: %s",
                                TakenWord()));
    const char* next = g_wordIndex.load() < g_lineWordCount.load() ? WordHere() : "";
    int count = 0;
    if (!CallCount(next, count)) return Leave(RefuseValue(next));
    g_subprogramStack[depth] = g_currentLine.load() + 1;
    g_subprogramStack[depth + 1] = k + 1;
    g_subprogramStack[depth + 2] = count;
    g_subprogramDepth = depth + 3;
    g_currentLine = k + 1;
    return Word::kLine;
}

// Counts the top frame down. With 13, 41, 3 the first two M17 go back to row 41, and the third
// pops the frame and returns to row 13. An M17 with no open call ends the run; the depth check
// also keeps the frame pointer inside g_subprogramStack.
Pass::Word Pass::SubprogramEnd() {
    const int depth = g_subprogramDepth.load();
    if (depth < 3 || depth > kSubprogramInts) return EndOfRun();
    int* frame = g_subprogramStack + depth - 3;
    frame[2] -= 1;
    if (frame[2] == 0) {
        g_currentLine = frame[0];
        g_subprogramDepth = depth - 3;
    } else {
        g_currentLine = frame[1];
    }
    return Word::kLine;
}

// An axis word first on a line continues the modal motion; with no motion word to put before it,
// or no free slot, it is passed over rather than moved up again.
Pass::Word Pass::ModalContinuation() {
    const char* g = nullptr;
    switch (g_modalMotion.load()) {
    case 1: g = "G01"; break;
    case 2: g = "G02"; break;
    case 3: g = "G03"; break;
    case 100: g = "G00"; break;
    default: break;
    }
    const int count = g_lineWordCount.load();
    if (!g || count >= kWordSlots) {
        SkipWord();
        return Word::kNext;
    }
    const int at = g_wordIndex.load();
    // Moved from the end downwards, so no word is overwritten before it is copied; the check on
    // kWordSlots above keeps the last copy inside the array. With modal motion 1, "X10 Y5" becomes
    // "G01 X10 Y5", and g_wordIndex then points at the new G01, as Element needs.
    for (int i = count; i > at; --i) g_lineWords[i] = g_lineWords[i - 1];
    std::snprintf(g_lineWords[at].text, sizeof g_lineWords[at].text, "%s", g);
    g_lineWordCount = count + 1;
    return Element();
}

// Back travel at a corner: the nested run rebuilds the window up to g_runStartLine, then the
// element that ends at that corner runs backwards (and forwards again after a continue).
Pass::Word Pass::BackTravel(bool firstCorner) {
    RunPartProgram(c_.dc, kRunNested, g_runStartLine.load(), c_.programEdit, c_.card);
    for (int k = 0; k < 6; ++k) st_.point[k] = g_lastProgPos[k];
    st_.compSlot = 1;
    const double P1[2] = {g_cornerP1[0], g_cornerP1[1]};
    const double P2[2] = {g_cornerP2[0], g_cornerP2[1]};
    const bool twoPoints = !IsZero(P2);
    const double feed = st_.feed;
    const double dz = g_backDeltaZC[0], dcC = firstCorner ? g_backDeltaZC[1] * Sc() : g_backDeltaZC[1];
    const bool fromStart = g_currentLine.load() >= g_runStartLine.load();
    const bool arc = IsArc(g_backKind);
    // The way from the offset end of the element back to its offset start. With start offset (0,
    // 2), length (10, 0) and end offset (-2, 2): bx = 0 - (10 - 2) = -8 and by = 2 - (0 + 2) = 0,
    // the reverse of the forward move.
    const double bx = g_backFrom[0] - (g_backDelta[0] + P1[0]), by = g_backFrom[1] - (g_backDelta[1] + P1[1]);
    // The joining line was run last on the way out, so it is undone first, from P2 to P1; only
    // then does the head stand at the end of the element.
    if (twoPoints && (fromStart || !arc)) {
        const double cx = P1[0] - P2[0], cy = P1[1] - P2[1];
        if (fromStart) {
            if (Linear(cx * Sx(), cy * Sy(), 0, 0, feed, g_runMode.load(), 0) == 1) return EndOfRun();
        } else if (ResumeRun()) {
            g_programTravel[0] += cx;
            g_programTravel[1] += cy;
        }
    }
    if (fromStart) {
        g_moveInterruptState = 7;
        g_plotColor = kBackColour;
        g_runDirection = -1;
        g_continuePrev = 1;
        int r;
        if (arc) {
            // Run from its end, the arc needs the opposite direction and the vector from the
            // centre to the offset end point. The forward rerun below takes the original direction
            // and the vector to the start.
            const int dir = g_backKind == 2 ? 1 : -1;
            r = Arc(bx * Sx(), by * Sy(), (g_backDelta[0] - g_backCentre[0] + P1[0]) * Sx(),
                            (g_backDelta[1] - g_backCentre[1] + P1[1]) * Sy(), feed, 3, 0, 1, dir);
        } else {
            r = Linear(bx * Sx(), by * Sy(), -dz * Sz(), -dcC, feed, 7, 0);
        }
        if (r == 1) return EndOfRun();
        if (g_resumeAfterBack.load() == 1) {
            // Continued during the back move: the element runs forwards again.
            g_runDirection = 1;
            // Slot 0 is marked free, since the row is read again after this and its element must
            // enter the window as the older one.
            st_.compSlot = 0;
            g_resumeAfterBack = 0;
            g_continuePrev = 0;
            if (arc) {
                const int dir = g_backKind == 2 ? -1 : 1;
                r = Arc(-bx * Sx(), -by * Sy(), (g_backFrom[0] - g_backCentre[0]) * Sx(),
                                (g_backFrom[1] - g_backCentre[1]) * Sy(), feed, 3, 0, 1, dir);
            } else {
                r = Linear(-bx * Sx(), -by * Sy(), dz * Sz(), dcC, feed, 7, 0);
            }
            if (r == 1) return EndOfRun();
            if (twoPoints) {
                const double cx = P2[0] - P1[0], cy = P2[1] - P1[1];
                if (Linear(cx * Sx(), cy * Sy(), 0, 0, feed, g_runMode.load(), 0) == 1) return EndOfRun();
            }
        } else if (Forward()) {
            // 继续 in a pause on the way back: the element ran on to its end. The window stands as
            // the forward pass leaves it there, so the pass reads on from the row after this one
            // (this row's element is the one in the window).
            if (twoPoints) {
                const double cx = P2[0] - P1[0], cy = P2[1] - P1[1];
                if (Linear(cx * Sx(), cy * Sy(), 0, 0, feed, g_runMode.load(), 0) == 1) return EndOfRun();
            }
            g_currentLine = g_currentLine.load() + 1;
            return Word::kLine;
        }
    }
    if (g_moveInterruptState.load() == kRunNested) {
        g_runStartLine = 0;
        g_moveInterruptState = 7;
    }
    // Still going backwards, the row before is next. If the element was run forwards again,
    // g_currentLine is left alone here.
    if (g_runDirection.load() == -1) {
        if (g_currentLine.load() - 1 < 0) return EndOfRun();
        g_currentLine = g_currentLine.load() - 1;
    }
    return Word::kLine;
}

// Back travel reached the first element: the head goes back to where the lead-in started, the
// programmed point before it, and the line loop takes the walk over.
Pass::Word Pass::BackToPathStart() {
    const int line = g_currentLine.load();
    auto holds = [](int row) { return RowHolds(row, "G41") || RowHolds(row, "G42"); };
    if (holds(line - 2)) return BackTravel(true);
    const bool here = holds(line);
    if (!here && !holds(line - 1)) return NextLine();
    // Both points are machine millimetres, so unlike the program distances elsewhere this move
    // takes no axis scale factors.
    const double x = g_compPathStart[0] - g_posX.load() * g_mmPerPulseX.load();
    const double y = g_compPathStart[1] - g_posY.load() * g_mmPerPulseY.load();
    // Measured from where the head stands: no shortfall of a retrace to take off it.
    ClearRetraceShortfall();
    if (Linear(x, y, 0, 0, st_.feed, c_.mode, 0) == 1) return EndOfRun();
    // 继续 in a pause on the way: the head went forward again to where this retrace began.
    const bool continuedOnTheWay = Forward() && g_resumeAfterBack.load() != 1;
    if (continuedOnTheWay) g_compLeadInResumes = true;
    else Account(x, y, 0, 0);
    g_compSide = 0;
    ended_ = true;
    // Puts the walk on the row before the G41/G42: with G41 on row 20, coming from row 20 gives 20
    // - 1 = 19 and from row 21 gives 21 - 2 = 19. When running forwards again, one is added, so
    // row 20 is read and the compensation is set up anew.
    const int back = here ? 1 : 2;
    if (Forward()) {
        g_currentLine = line - back + 1;
        if (g_pathPointIndex > 0) g_pathPointIndex -= 1;
        // With the start row at 0, the rows after it move again instead of being counted as
        // already done.
        g_runStartLine = 0;
    } else {
        g_currentLine = line - back < 0 ? 0 : line - back;
    }
    return Word::kLine;
}

}  // namespace

// Entry from the line loop. With taken false the word is none of G40, G41 and G42 and nothing has
// been changed. Walking backwards, or with a radius under 0.001, the row is left without a pass;
// for G41/G42 this happens before the side is set, so compensation is not switched on.
RunExit CompensationWords(RunContext& c, bool& nextPass, bool& taken) {
    const char* w = WordHere();
    const bool g40 = WordIs(w, "G40"), g41 = WordIs(w, "G41"), g42 = WordIs(w, "G42");
    taken = g40 || g41 || g42;
    if (!taken) return RunExit::kGoOn;
    nextPass = false;
    g_compRadius = g_toolRadiusComp.load();
    if (g_runDirection.load() == -1) return ToPreviousLine(nextPass);
    // A G40 with no compensation on has no path to end: the word is passed over.
    const int side = g_compSide.load();
    if (g40 && side != 41 && side != 42) {
        SkipWord();
        nextPass = true;
        return RunExit::kGoOn;
    }
    if (g_compRadius.load() < 0.001) return ToNextLine(nextPass);
    // Without a motion word so far, G01 is assumed, so that rows with bare axis words can be
    // continued and G40 has a modal motion to finish.
    if (g_modalMotion.load() == 0) g_modalMotion = 1;
    if (g41 || g42) {
        // A new path starts with an empty window; the arc values go into slot 0 first, and
        // GiveSlot0ArcValues hands them back after each corner. G40 skips this block, because it
        // needs the element still waiting in the window.
        TakeArcValuesIntoSlot0();
        g_compSide = InBackSteps() ? 40 : (g41 ? 41 : 42);
        c.st.compSlot = 0;
        c.st.compCount = 0;
    }
    // Run splits the current row again and starts at its first word, so words ahead of the G41/G42
    // on that row go through Dispatch, which then skips the G41/G42 itself.
    Pass pass(c);
    return pass.Run();
}

}  // namespace runner
