// The line loop: walks the program store line by line, forward or backward, drops comment
// lines, splits each line into its words and runs the macro statements IF IN, GOTO and WAIT
// or hands the words to the dispatch.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/axis_counters.h"
#include "core/cut_sequence.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/card_hold.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "panel/panel_state.h"
#include "platform/sys/process.h"
#include "platform/ui/app.h"
#include "platform/ui/keys.h"
#include "program/document.h"
#include "program/row_scan.h"
#include "program/store.h"
#include "runner/run_internal.h"
#include "runner/run_moves.h"
#include "runner/words.h"

namespace runner {

const char* CurrentLineText() {
    const int line = g_currentLine.load();
    if (line < 0 || line >= kMaxProgramLines) return "";
    return g_programLines[line].text;
}

namespace {
// The current line as the words read it, where that differs from its stored text (a comment,
// words put in order); the run's own thread.
thread_local char t_codeText[kProgramLineChars + 1];
thread_local char t_codeOf[kProgramLineChars + 1];  // the stored text it was read from
thread_local int t_codeLine = -1;
}  // namespace

bool LineContains(const char* s) {
    const bool own = t_codeLine >= 0 && t_codeLine == g_currentLine.load() &&
                     std::strcmp(t_codeOf, CurrentLineText()) == 0;
    return std::strstr(own ? t_codeText : CurrentLineText(), s) != nullptr;
}

bool SplitRunLine(int line, rowscan::CodeRow& row) {
    t_codeLine = -1;
    rowscan::ReadCodeRow(line, row);
    // Marker lines run nothing, and a LABL line is only a jump target (its words would reach the
    // dispatch as an L call and an A move); nor does a line that is only a comment.
    if (row.HasChar(':') || row.HasChar('%') || row.Has(rowscan::kLABL)) return false;
    // A tool length word's Z is a straight move: rapid unless the line before cut.
    const int modal = g_modalMotion.load();
    rowscan::PassOverLengthOffset(row, modal == 0 || modal == 100 ? "G00" : "G01");
    if (row.comment && row.count == 0) return false;
    if (row.comment || row.reordered) {
        row.Text(t_codeText, sizeof t_codeText);
        std::snprintf(t_codeOf, sizeof t_codeOf, "%s", line >= 0 && line < kMaxProgramLines ? g_programLines[line].text : "");
        t_codeLine = line;
        SplitTextIntoWords(t_codeText, line >= 0 && line < kMaxProgramLines ? &g_spacedLines[line] : nullptr);
    } else {
        SplitLineIntoWords(line);
    }
    return true;
}

bool GoesOnMoving(const rowscan::Row& row) {
    bool moves = false;
    for (int i = 0; i < row.count; ++i) {
        switch (row.Letter(i)) {
            case 'G': {
                // The distance mode only changes how the words read.
                const double g = row.Number(i);
                if (!(g == 0 || g == 1 || g == 2 || g == 3 || g == 90 || g == 91)) return false;
                break;
            }
            case 'X': case 'Y': case 'Z': case 'I': case 'J': case 'K': case 'R':
                moves = true;
                break;
            case 'F': case 'N':
                break;
            default:
                return false;
        }
    }
    return moves;
}

void BlankConsumedWords() {
    const int end = g_wordIndex.load();
    for (int i = 1; i < end && i < kWordSlots; ++i) g_lineWords[i].text[0] = ' ';
}

void RemovePendingInput() {
    using ui::MsgKind;
    // Only the operator's input goes: a posted call, a timer or a close must still arrive.
    for (MsgKind k : {MsgKind::KeyDown, MsgKind::KeyUp, MsgKind::Char, MsgKind::LButtonDown, MsgKind::LButtonUp,
                      MsgKind::LButtonDblClk, MsgKind::MouseMove, MsgKind::RButtonDown, MsgKind::MouseWheel})
        while (ui::PeekMessage(nullptr, k, true)) {
        }
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void SendStill(int px, int p) {
    CardSegment s = MakeStillSegment(p);
    s.axis[kAxisX].period = px;
    SendSegment(s);
}

namespace {

constexpr int kInputs = kLogicalInputs;  // IN1..IN17 and the unused slot 0

// An input number the statements may index: 1..17.
bool InRange(int n) { return n >= 1 && n < kInputs; }
int In(int n) { return InRange(n) ? g_logicalInputs[n].load() : 0; }
int Latch(int n) { return InRange(n) ? g_inputLatch[n].load() : 0; }
void SetIn(int n, int v) {
    if (InRange(n)) g_logicalInputs[n] = v;
}
void SetLatch(int n, int v) {
    if (InRange(n)) g_inputLatch[n] = v;
}
bool Pressed(int n) { return Latch(n) >= 1 || In(n) >= 1; }
bool Option() { return g_hasHandwheel.load() == 1; }

// The number of a word after its first character, truncated; inside the 20 slots. False when
// it is out of the int range.
bool WordInt(int slot, int& out) { return WholeValue(WordNumber(WordAt(slot)), out); }
bool WordStarts(int slot, char c) { return WordAt(slot)[0] == c; }

bool StopSeen(int stopLimit) {
    return g_stopEvent.Wait(1) || g_emergencyCount.load() > 1 || g_stopInputCount.load() > stopLimit;
}

void AbortOutputs(int times) {
    g_runAbortLatch = 1;
    for (int i = 0; i < times; ++i) SwitchOffProcessOutputs();
}

// IF IN<n> <M word>.
bool ConditionalMWord() {
    int n = 0;
    if (!WordInt(3, n)) return false;
    SendStill(150, 100);
    g_wordIndex = 2;
    const bool tested = InRange(n) && n != 7;
    if (!(tested && In(n) < 3)) ExecuteMCodeLine(WordAt(4));
    g_currentLine = g_currentLine.load() + 1;
    return true;
}

// Condition of input n with or without NOT; runs the action of a true condition. False when
// the condition does not hold; `endRun` when a failed send count ends the run.
bool TestCondition(int n, bool negate, bool& endRun) {
    const bool opt = Option();
    auto quietAll = [](std::initializer_list<int> ins) {
        for (int i : ins)
            if (In(i) >= 1) return false;
        return true;
    };
    auto countPiece = [&]() {
        IncrementPartCounters();
        if (g_cardFailCount.load() > 2) endRun = true;
    };
    switch (n) {
    case 1:
    case 2: {
        const bool on = negate ? In(n) < 1 : (Pressed(n) && (!opt || quietAll({5, 6, 9, 10})));
        if (!on) return false;
        countPiece();
        g_lastStartInput = n;
        g_laserStation = n - 1;
        SetLatch(n, 0);
        SetIn(n, -60000);
        return true;
    }
    case 3:
    case 4:
    case 5:
    case 6: {
        const bool others = n <= 4 ? quietAll({5, 6, 9, 10}) : quietAll({1, 2, 3, 4});
        const bool on = negate ? In(n) < 1 : (Pressed(n) && (!opt || others));
        if (!on) return false;
        countPiece();
        SetLatch(n, 0);
        SetIn(n, -600);
        return true;
    }
    case 8: {
        const bool on = negate ? In(8) < 1 : Pressed(8);
        if (!on) return false;
        SetIn(8, -600);
        SetLatch(8, 0);
        return true;
    }
    case 9:
    case 10: {
        const bool on = negate ? In(n) < 1 : (Pressed(n) && (!opt || quietAll({1, 2, 3, 4})));
        if (!on) return false;
        SetLatch(n, 0);
        SetIn(n, -600);
        return true;
    }
    case 11:
    case 14:
    case 15:
    case 16:
    case 17:
        if (negate || !Pressed(n)) return false;
        SetIn(n, -600);
        SetLatch(n, 0);
        return true;
    case 12:
    case 13:
        if (negate || In(n) < 1) return false;
        SetIn(n, -600);
        return true;
    default:
        return false;  // IN7 and numbers outside 1..17
    }
}

// The line after the LABL line whose label is the GOTO's, or the next line. False when the
// label is out of range.
bool LabelSearch() {
    static std::atomic<int> lastLabel{0};  // a GOTO without a label word takes the one before
    const bool hasAnd = LineContains("AND");
    for (int i = 0; i < kWordSlots; ++i) {
        if (!WordStarts(i, 'A')) continue;
        if (WordStarts(i + 1, 'N') && hasAnd) continue;
        int label = 0;
        if (!WordInt(i, label)) return false;
        lastLabel = label;
        break;
    }
    g_wordIndex = 0;
    const int label = lastLabel;
    const int last = g_lastLineIndex.load();
    rowscan::CodeRow code;
    for (int row = 0; row <= last && row < kMaxProgramLines; ++row) {
        if (!rowscan::MarksOf(row).Has(rowscan::kLABL)) continue;
        // The text without its comments split on blanks, commas and tabs: the label is its second
        // word.
        rowscan::ReadCodeRow(row, code);
        char copy[kProgramLineChars + 1];
        std::snprintf(copy, sizeof copy, "%s", code.text);
        char* save = nullptr;
        char* first = strtok_r(copy, " ,\t", &save);
        char* second = first ? strtok_r(nullptr, " ,\t", &save) : nullptr;
        // Compared as numbers: a label out of the int range matches nothing.
        if (second && std::trunc(WordNumber(second)) == label) {
            g_currentLine = row + 1;
            return true;
        }
    }
    g_currentLine = g_currentLine.load() + 1;
    return true;
}

// GOTO A<n> and IF IN<k> [NOT] [AND IN<m> ...] GOTO A<n>.
RunExit Jump(RunContext& c) {
    if (g_stopEvent.Wait(1)) {
        AbortOutputs(2);
        return RunExit::kEndOfRun;
    }
    if (!LineContains("IF") && !LineContains("IN")) {
        const double ox = g_alignOffsetX.load(), oy = g_alignOffsetY.load();
        if (ox > 0.001 || ox < -0.001 || oy > 0.001 || oy < -0.001) {
            g_coordRotation = 0.0;
            c.st.rotation = 0;
            ShowAllCoordinates();
            RelativeMove(c.dc, -ox, -oy, 0, 0, 1200, kRunWhole, c.card);
            g_alignOffsetX = 0.0;
            g_alignOffsetY = 0.0;
        }
        if (rowscan::RowHolds(g_currentLine.load(), "A0") && g_currentLine.load() >= 8) {
            g_posC = 0;
            g_posA = 0;
            g_posB = 0;
            ShowAllCoordinates();
            g_lastProgPos[3] = g_lastProgPos[4] = g_lastProgPos[5] = 0;
        }
        return LabelSearch() ? RunExit::kGoOn : RefuseValue();
    }

    g_runStartLine = 0;
    int i = g_wordIndex.load();
    if (std::strcmp(WordAt(i), "I") == 0 && std::strcmp(WordAt(i + 1), "F") == 0) i += 2;
    const bool negate = LineContains("NOT");
    for (;;) {
        int k = -1;
        for (int j = i; j < i + 5 && j < kWordSlots; ++j)
            if (WordStarts(j, 'I')) {
                k = j;
                break;
            }
        if (k < 0) {
            i += 4;  // no condition left: the jump is taken
        } else {
            i = k;
            int n = 0;
            if (!WordInt(k + 1, n)) return RefuseValue();
            if (StopSeen(30)) {
                g_wordIndex = i;
                AbortOutputs(1);
                return RunExit::kEndOfRun;
            }
            RemovePendingInput();
            SendStill(1000, 1000);
            SleepMs(1);
            ScanCardInputs();
            i += 2;
            bool endRun = false;
            const bool holds = TestCondition(n, negate, endRun);
            if (endRun) return RunExit::kEndOfRun;
            if (!holds) {
                g_wordIndex = i;
                g_currentLine = g_currentLine.load() + 1;
                return RunExit::kGoOn;
            }
        }
        const char* w = WordAt(i);
        if (std::strcmp(w, "&") == 0 ||
            (std::strcmp(w, "A") == 0 && WordStarts(i + 1, 'N') && WordStarts(i + 2, 'D'))) {
            i += 3;
            continue;
        }
        break;
    }
    g_wordIndex = i < kWordSlots ? i : kWordSlots - 1;
    return LabelSearch() ? RunExit::kGoOn : RefuseValue();
}

// WAIT IN<n> [NOT] [M<m>].
RunExit Wait() {
    int n = -1;
    int m = 0;
    for (int i = 0; i + 1 < kWordSlots; ++i) {
        if (WordStarts(i, 'I') && WordStarts(i + 1, 'N')) {
            if (!WordInt(i + 1, n)) return RefuseValue();
            if (LineContains("M") && LineContains("T") && !WordInt(i + 2, m)) return RefuseValue();
            break;
        }
    }
    const bool negate = LineContains("NOT");
    if (negate)
        for (int k = 1; k < kInputs; ++k)
            if (k != 7) SetIn(k, 1);  // the wait cannot end before a fresh reply
    const bool opt = Option();
    auto quietBelow = [](int limit) {
        for (int k = 1; k <= 4; ++k)
            if (In(k) >= limit) return false;
        return true;
    };
    for (;;) {
        if (StopSeen(8)) {
            AbortOutputs(1);
            return RunExit::kEndOfRun;
        }
        RemovePendingInput();
        SleepMs(10);
        SendStill(1000, 1000);
        ScanCardInputs();
        const bool known = InRange(n) && n != 7;
        if (negate) {
            if (known && In(n) < 1) break;
            continue;
        }
        bool done = false;
        if (known) {
            switch (n) {
            case 5: done = In(5) >= 4 && (!opt || quietBelow(1)); break;
            case 6:
            case 9:
            case 10: done = In(n) >= 4 && (!opt || quietBelow(3)); break;
            default: done = In(n) >= 4; break;
            }
        }
        if (done) {
            if (n >= 11) SetIn(n, -600);
            break;
        }
        switch (m) {
        case 3: M03On(); break;
        case 5: M05On(); break;
        case 9: GasPreflow(); break;
        case 50: M50On(); break;
        case 60: M60FollowOn(); break;
        case 77: M77On(); break;
        case 91: M91ShutterOpen(); break;
        default: break;
        }
    }
    g_currentLine = g_currentLine.load() + 1;
    return RunExit::kGoOn;
}

}  // namespace

bool BackwardWalk() {
    const int s = g_moveInterruptState.load();
    return s == 6 || s == 7;
}

namespace {

bool AnyOf(double v, std::initializer_list<double> set) {
    for (double s : set)
        if (v == s) return true;
    return false;
}

// The distance word in force once row `row` has run (the run starts in G91).
int DistanceModeAfter(int row) {
    rowscan::Row r;
    for (int i = row; i >= 0; --i) {
        if (!rowscan::MarksOf(i).HasAny(rowscan::kG90 | rowscan::kG91)) continue;
        rowscan::ReadRow(i, r);
        for (int w = r.count - 1; w >= 0; --w)
            if (r.Letter(w) == 'G' && (r.Number(w) == 90 || r.Number(w) == 91)) return static_cast<int>(r.Number(w));
    }
    return 91;
}

}  // namespace

bool WalkBackPassesOver(int line) {
    rowscan::CodeRow r;
    rowscan::ReadCodeRow(line, r);
    if (r.count == 0 || r.HasChar(':') || r.HasChar('%')) return true;
    if (rowscan::MacroStatement(r)) return false;
    // The X and Y of G92, G51 and G68 give a point, not a move.
    bool pointWords = false;
    for (int i = 0; i < r.count; ++i)
        if (r.Letter(i) == 'G' && AnyOf(r.Number(i), {92, 51, 68})) pointWords = true;
    for (int i = 0; i < r.count; ++i) {
        const double n = r.Number(i);
        switch (r.Letter(i)) {
            case 'N': case 'F': case 'S': case 'P':
                break;
            case 'G':
                if (!AnyOf(n, {20, 21, 22, 50, 51, 54, 55, 56, 57, 58, 59, 60, 64, 641, 68, 69, 90, 91, 92})) return false;
                break;
            case 'M':
                // A cut's start (M07, M09) is where a walk back waits; the stop and end words end it.
                if (!AnyOf(n, {3, 4, 5, 6, 8, 10, 50, 55})) return false;
                break;
            case 'X': case 'Y': case 'Z': case 'C': case 'A': case 'B': case 'R':
                if (!pointWords) return false;
                break;
            default:
                return false;
        }
    }
    return true;
}

bool StepBackFrom(int line) {
    int row = line - 1;
    while (row >= 0 && WalkBackPassesOver(row)) --row;
    // Nothing before moves: the program's start. The rows above stay as the run left them.
    if (row < 0) return false;
    // The moves before a distance word passed over run back as they were written.
    for (int i = row + 1; i <= line; ++i)
        if (rowscan::MarksOf(i).HasAny(rowscan::kG90 | rowscan::kG91)) {
            g_distanceMode = DistanceModeAfter(row);
            break;
        }
    g_currentLine = row;
    return true;
}

bool StepToNextLine() {
    const int line = g_currentLine.load();
    if (!BackwardWalk()) {
        g_currentLine = line + 1;
        return true;
    }
    return StepBackFrom(line);
}

RunExit RunLineLoop(RunContext& c) {
    for (double& v : g_stepResidue) v = 0;
    if (g_programLines[0].text[0] == '\0' && g_moveInterruptState.load() != 2) return RunExit::kReturn0;
    g_runAbortLatch = 0;
    if (g_lastLineIndex.load() < 1) return RunExit::kReturn0;
    g_currentLine = c.mode == kRunCaretLine ? c.startLine : 0;
    g_modalMotion = 0;
    g_subprogramDepth = 0;
    g_wordIndex = 0;
    for (int i = 0; i <= 8; ++i) g_lineWords[i].text[0] = ' ';
    g_operatingMode = kOperatingRun;
    g_lookAheadArmed = 1;

    while (g_currentLine.load() < g_lastLineIndex.load()) {
        // The program is ending: no further line starts, whatever the last move made of the stop.
        if (sys::ProcessEnding()) {
            // Between short lines the card still queues a second of cutting: it is held and goes
            // dark before the outputs go off.
            StopOnEsc();
            AbortOutputs(1);
            return RunExit::kEndOfRun;
        }
        // A stop asked where no move polls for it (lines that only set, skip or call, or a move
        // that ended without seeing it) ends the run before the next line, as it ends a move.
        if (g_stopEvent.Wait(0) || (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x8001) != 0) {
            StopOnEsc();
            AbortOutputs(1);
            g_stopRequested = 1;
            return RunExit::kEndOfRun;
        }
        const int line = g_currentLine.load();
        if (line < 0 || line >= kMaxProgramLines) return RunExit::kEndOfRun;
        rowscan::CodeRow marks;
        const bool split = SplitRunLine(line, marks);
        // The line before has ended, and its move with it: unless this line's move goes on from
        // it, its last frame goes to the card now, not when a move starts again (behind a box, a
        // wait or lines that move nothing).
        if (!split || !GoesOnMoving(marks)) FlushHeldSegment();
        NoteLineStart(line);
        g_segmentRow = line;
        if (c.programEdit && g_moveInterruptState.load() != 4 && c.startLine >= 0) HighlightProgramLine(line);
        if (!split) {
            if (!StepToNextLine()) {
                const RunExit e = WaitAtProgramStart(c);
                if (e != RunExit::kGoOn) return e;
            }
            continue;
        }
        int words = 0;
        while (words < kWordSlots && g_lineWords[words].text[0] != ' ' && g_lineWords[words].text[0] != '\0') ++words;
        g_lineWordCount = words;
        g_wordIndex = 0;

        RunExit e;
        const bool hasGoto = marks.Has(rowscan::kGOTO);
        if (marks.Has(rowscan::kIF) && marks.Has(rowscan::kIN) && !hasGoto) {
            e = ConditionalMWord() ? RunExit::kGoOn : RefuseValue();
        } else if (hasGoto) {
            e = Jump(c);
        } else if (LineContains("WAIT")) {
            e = Wait();
        } else {
            e = DispatchLineWords(c);
        }
        if (e == RunExit::kWalkBackAtStart) e = WaitAtProgramStart(c);
        if (e != RunExit::kGoOn) return e;
    }
    // The program ran to its end: the one way a run makes a part.
    g_programRanToEnd = 1;
    return RunExit::kEndOfRun;
}

RunExit WaitAtProgramStart(RunContext& c) {
    // Ending the run here would leave the part half cut and count it.
    const int line = g_currentLine.load();
    if (linear::WaitAtCutStart(c.dc, true) == linear::CutStartChoice::kAbort) return RunExit::kEndOfRun;
    linear::ForwardFromCutStart();
    // The rows before the first cut run dark; its M07 row lights it as the program does.
    g_outputWord.fetch_and(~0x0004);
    g_laserOn = 0;
    g_backRunState = 0;
    g_retraceWaitedAt = -1;
    // The move that turned back at its pause never stepped the point history back: the rows run
    // again from here find their points where the first pass left them.
    if (g_pathPointIndex > 0) g_pathPointIndex -= 1;
    g_currentLine = line;
    g_wordIndex = 0;
    return RunExit::kGoOn;
}

}  // namespace runner
