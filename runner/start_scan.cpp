// The start-line pre-scan: the program read up to the start line without moving, for the
// travel, outputs and modal state that a resumed run starts from.
#include "runner/start_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/axis_counters.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/arc_frame.h"
#include "motion/arc_shared.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "platform/sys/screen.h"
#include "program/preview.h"
#include "runner/comp.h"
#include "platform/ui/keys.h"
#include "program/preview.h"
#include "program/row_scan.h"
#include "program/store.h"
#include "runner/run_internal.h"
#include "runner/words.h"

namespace {

using runner::WordIs;

constexpr double kDegToRad = 0.017453292519943;
constexpr int kMaxNesting = 10;  // subprogram frames the stack holds

// What a handler tells the loop in ScanToStartLine: kWord goes on with the word now at
// g_wordIndex, or with the next line when none is left; kLine means the handler has already set
// g_currentLine and the rest of this line is dropped; kEnd stops the scan.
enum class Next { kWord, kLine, kEnd };

// Carried from word to word for one scan. The rotation starts from g_coordRotation, is replaced by
// G68 P and zeroed by G69. lastTravel is kept before rotation, for a G51 that lacks its X or Y.
struct Scan {
    double rotation = 0;     // rad
    double lastTravel[2] = {};  // mm, X and Y travel of the last move or arc word
};

// Does not check the index itself: callers compare it with g_lineWordCount first, as Follows does.
const char* Here() { return WordAt(g_wordIndex.load()); }
bool Follows(char letter) {
    return g_wordIndex.load() < g_lineWordCount.load() && Here()[0] == letter;
}
double Take() { return runner::TakeWord(); }
void Consume() { runner::SkipWord(); }

// Reads the mode that ScanToStartLine stores in g_moveInterruptState. In modes 6 to 10 the point
// index steps backwards and AxisTravel leaves the point history unwritten.
bool Walking() {
    const int s = g_moveInterruptState.load();
    return s >= 6 && s <= 10;
}

// The clamp keeps the index inside the tables: a step on from 9999 stays at 9999, so further
// points overwrite the last slot.
void StepPathPoint() {
    const int i = g_pathPointIndex + (Walking() ? -1 : 1);
    g_pathPointIndex = std::clamp(i, 0, kPathPoints - 1);
}

// At or past, not equal: calls and returns make the scan jump, so it can arrive beyond the start
// line without having stood on it.
bool AtStart() { return g_currentLine.load() >= g_runStartLine.load(); }

void AngleReset() {
    const int s = g_moveInterruptState.load();
    if ((s == 4 || s == 5) && g_currentLine.load() == g_runStartLine.load()) {
        g_cornerSeverity = 1.0;
        g_cornerSpeedFactor = 0.0;
    }
}

// Every end of the scan gives the screen back and starts the run clock.
int EndScan() {
    sys::SetScreenBlankInhibit(false);
    g_runClockOn = 1;
    return 0;
}

// For words that matter only as a place to stop. On an earlier line the word is just passed over
// and the rest of the line is read.
Next StartTest() {
    Consume();
    return AtStart() ? Next::kEnd : Next::kWord;
}

Next Message(const char* text) {
    arc::g_arcMessageBox(text);
    return Next::kEnd;
}

// One axis word of a move: its travel by the distance mode; absent gives no travel.
double AxisTravel(char letter, int axis) {
    if (!Follows(letter)) return 0.0;
    const double v = Take();
    // Incremental words are the travel already; they touch neither g_lastProgPos nor the point
    // history.
    if (g_distanceMode.load() != 90) return v;
    if (!Walking()) {
        if (axis == 0) g_pathPointX[g_pathPointIndex] = static_cast<float>(v);
        if (axis == 1) g_pathPointY[g_pathPointIndex] = static_cast<float>(v);
    }
    // The difference has to be taken before the stored position is overwritten: with 30 stored,
    // X50 gives a travel of 20 and leaves 50.
    const double travel = v - g_lastProgPos[axis];
    g_lastProgPos[axis] = v;
    if (axis == 0) g_parsedDeltaX = travel;
    if (axis == 1) g_parsedDeltaY = travel;
    if (axis == 2) g_parsedDeltaZ = travel;
    return travel;
}

// Subtracting absolute positions can leave a rounding residue; below 0.0001 it must not pass for a
// move in the zero test of MoveWord.
double Tiny(double v) { return std::fabs(v) < 0.0001 ? 0.0 : v; }

// Words are taken in the fixed order X, Y, Z, C, A, B, F. One out of order stays for Word(): in G1
// Y5 X3 the Y is taken here, then ModalRepeat puts a new G1 before the X and the two travels add
// up.
Next MoveWord(Scan& s, bool rapid) {
    g_scanModalMotion = rapid ? 100 : 1;
    Consume();
    StepPathPoint();
    double t[4];
    const char letters[4] = {'X', 'Y', 'Z', 'C'};
    for (int a = 0; a < 4; ++a) t[a] = AxisTravel(letters[a], a);
    // A and B only keep their absolute position up to date; they add nothing to g_programTravel
    // and do not count in the zero test below.
    for (int a = 4; a < 6; ++a)
        if (Follows(a == 4 ? 'A' : 'B')) {
            const double v = Take();
            if (g_distanceMode.load() == 90) g_lastProgPos[a] = v;
        }
    if (!rapid && Follows('F')) Consume();
    for (double& v : t) v = Tiny(v);
    // Leaves ahead of the start test, so a G1 that carries only an F does not end the scan even on
    // the start line; reading goes on to the next word that can end it.
    if (t[0] == 0 && t[1] == 0 && t[2] == 0 && t[3] == 0) return Next::kWord;
    // Looks one row ahead, and before the start test, so that the move on the start line also gets
    // 60 when a G60 follows it. The G60 word itself sets 0.
    if (!rapid && runner::RowHolds(g_currentLine.load() + 1, "G60")) g_pathControl = 60;
    // The start line's own travel is left out of g_programTravel: the sum covers only what comes
    // before it.
    if (AtStart()) {
        AngleReset();
        return Next::kEnd;
    }
    const double r = s.rotation;
    // Turned by the rotation: X10 at 90 degrees adds 0 to X and 10 to Y. The last term is the skew
    // in hundredths of the unrotated Y travel: an error of 0.5 over Y100 shifts X by 0.5.
    g_programTravel[0] += t[0] * std::cos(r) - t[1] * std::sin(r) + g_perpendicularityError.load() * t[1] * 0.01;
    g_programTravel[1] += t[0] * std::sin(r) + t[1] * std::cos(r);
    g_programTravel[2] += t[2];
    g_programTravel[3] += t[3];
    s.lastTravel[0] = t[0];
    s.lastTravel[1] = t[1];
    return Next::kWord;
}

Next ArcWord(Scan& s, bool ccw) {
    g_scanModalMotion = ccw ? 3 : 2;
    Consume();
    StepPathPoint();
    // The rounding is read from the word's text, so it must come before AxisTravel, which takes
    // the word and moves the index on.
    double written = Follows('X') ? rowscan::WrittenRounding(Here()) : 0.0;  // the end words' rounding
    const double x = AxisTravel('X', 0);
    written += Follows('Y') ? rowscan::WrittenRounding(Here()) : 0.0;
    const double y = AxisTravel('Y', 1);
    const bool turning = g_turningLayout.load() == 3;
    // The turning layout's R form needs the arc's Z: the Z word of the arc line itself.
    const double z = turning ? AxisTravel('Z', 2) : 0.0;
    double i = 0, j = 0;
    if (Follows('R')) {
        // How far the written decimals may put the chord off the diameter. R counts twice because
        // the diameter is 2R; the end words count twice in absolute mode because their travel is
        // the difference of two written numbers.
        const double slack = 2 * rowscan::WrittenRounding(Here()) + (g_distanceMode.load() == 90 ? 2 : 1) * written;
        const double R = Take();
        g_arcRadius = R;
        if (!turning) {
            if (rowscan::TakesAsHalfCircle(std::hypot(x, y), R, slack)) {
                i = x / 2.0;  // a half circle to the words' last decimal
                j = y / 2.0;
            } else if (std::fabs(x) >= 0.001) {
                // w works out as (a * a + 1) * (R * R - chord * chord / 4), so it is negative just
                // when the radius is shorter than half the chord. X6 Y8 has a chord of 10: R4
                // gives about -25 and is refused, R5 gives about 0.
                const double a = y / x;
                const double h = (x + y * y / x) / 2.0;
                const double w = R * R * (a * a + 1.0) - h * h;
                if (w < 0) return Message("圆弧半径太小");
                // A point at |R| from both ends of the chord: only the distance counts here.
                const double chord = std::hypot(x, y);
                // The max catches a tiny negative left by rounding when R is almost half the
                // chord, which would make the root NaN. With X6 Y8 R13, d is 12 and (i, j) is
                // (-6.6, 11.2), at distance 13 from the start.
                const double d = std::sqrt(std::max(R * R - chord * chord / 4.0, 0.0));
                i = x / 2.0 - d * y / chord;
                j = y / 2.0 + d * x / chord;
            } else if (std::fabs(y) < 0.001) {
                return Message(ccw ? "圆弧长度为零G3" : "圆弧长度为零");
            } else {
                // With x near zero the slope y / x cannot be formed, so the chord is taken as y
                // alone: Y8 R5 gives i = 3 and j = 4.
                const double w = R * R - (y / 2.0) * (y / 2.0);
                if (w < 0) return Message(ccw ? "圆弧半径太小G3" : "圆弧半径太小");
                i = std::sqrt(w);
                j = y / 2.0;
            }
        } else {
            // The same test in the X-Z plane, where z is the divisor and so must not be near zero.
            // Only the radius is used afterwards, hence i = |R| and j = 0 rather than a real
            // centre.
            if (std::fabs(z) < 0.001) return Message("圆弧长度为零");
            const double a = x / z;
            const double h = (x * x / z + z) / 2.0;
            const double w = R * R * (a * a + 1.0) - h * h;
            if (w < 0) return Message("圆弧半径太小");
            i = std::fabs(R);
            j = 0;
        }
    }
    for (char letter : {'K', 'I', 'J', 'K', 'F'}) {
        if (!Follows(letter)) continue;
        const double v = Take();
        if (letter == 'I') i = v;
        if (letter == 'J') j = v;
    }
    // The radius is taken again from i and j, whichever form gave them: I3 J4 gives 5. The floor
    // of 0.01 keeps the two divisions below finite when both are zero. Distance over radius is an
    // angle in radians, so a lead of 2 at radius 5 gives 0.4.
    g_arcRadius = std::max(std::sqrt(i * i + j * j), 0.01);
    g_m08LeadAngle = g_m08LeadDistance / g_arcRadius;
    g_m92LeadAngle = g_m92LeadDistance / g_arcRadius;
    // Unlike MoveWord there is no zero-travel exit before this: a full circle ends where it began
    // and still has to stop the scan.
    if (AtStart()) {
        AngleReset();
        return Next::kEnd;
    }
    const double r = s.rotation;
    g_programTravel[0] += x * std::cos(r) - y * std::sin(r);
    g_programTravel[1] += x * std::sin(r) + y * std::cos(r);
    s.lastTravel[0] = x;
    s.lastTravel[1] = y;
    return Next::kWord;
}

Next Scaling(Scan& s) {
    Consume();
    if (Follows('P')) {
        const double p = Take();
        // Kept beside the axis scales so that G50 can divide it out again: G51 P2 doubles the
        // three scales and G50 halves them.
        g_g51Scale = static_cast<float>(p);
        g_axisScaleZ = g_axisScaleZ.load() * p;
        g_axisScaleX = g_axisScaleX.load() * p;
        g_axisScaleY = g_axisScaleY.load() * p;
    }
    bool hasX = false, hasY = false;
    double x = 0, y = 0;
    if (Follows('X')) {
        x = Take();
        hasX = true;
        g_programTravel[0] += x;
        if (Follows('Y')) {
            y = Take();
            hasY = true;
            g_programTravel[1] += y;
        }
    }
    if (g_distanceMode.load() == 90) {
        // Without a word the travel of the last move stands in (0 before any move).
        if (!hasX) x = s.lastTravel[0];
        if (!hasY) y = s.lastTravel[1];
        // In this array X sits at index 2 and Y at index 1. Each difference is taken before its
        // slot is overwritten: 10 stored and x = 25 give 15.
        g_parsedDeltaX = x - g_moveLengthAccum[2];
        g_moveLengthAccum[2] = x;
        g_parsedDeltaY = y - g_moveLengthAccum[1];
        g_moveLengthAccum[1] = y;
    }
    return Next::kWord;
}

// Serves G24 and G25 alike, since each flips the sign: G24 X0 turns a Y scale of 1 into -1 and G25
// X0 turns it back. X0 acts on the Y scale and Y0 on the X scale.
Next Mirror() {
    Consume();
    // Only the first two characters are compared, so X0.000 matches as well.
    if (g_wordIndex.load() < g_lineWordCount.load() && std::strncmp(Here(), "X0", 2) == 0) {
        g_axisScaleY = -g_axisScaleY.load();
        Consume();
    }
    if (g_wordIndex.load() < g_lineWordCount.load() && std::strncmp(Here(), "Y0", 2) == 0) {
        g_axisScaleX = -g_axisScaleX.load();
        Consume();
    }
    return Next::kWord;
}

Next EndSubprogram() {
    const int depth = g_subprogramDepth.load();
    if (depth < 3) return Next::kEnd;  // M17 without a call
    // The top frame holds the return line, the first body line and the passes left. With a count
    // of 2 the first M17 leaves 1 and goes back to the body; the second leaves 0, returns and
    // drops the frame.
    int* frame = g_subprogramStack + depth - 3;
    frame[2] -= 1;
    // A count that started at 0 or below would repeat for ever: it returns as well.
    if (frame[2] <= 0) {
        g_currentLine = frame[0];
        g_subprogramDepth = depth - 3;
    } else {
        g_currentLine = frame[1];
    }
    return Next::kLine;
}

Next CallSubprogram() {
    const char* w = Here();
    const int k = rowscan::CalledRow(w, g_lastLineIndex.load());
    Consume();
    // No such subprogram: the call's whole line is passed over and the scan goes on below it.
    if (k < 0) {
        g_currentLine = g_currentLine.load() + 1;
        return Next::kLine;
    }
    const int depth = g_subprogramDepth.load();
    // Tested before the frame is written: at depth 30 the ten frames fill the stack and an
    // eleventh would run past its end.
    if (depth / 3 >= kMaxNesting) return Next::kEnd;
    const char* next = g_wordIndex.load() < g_lineWordCount.load() ? Here() : "";
    int count = 0;
    // On text that is not a number from_chars leaves count at 0, and EndSubprogram then returns
    // after one pass. The count word need not be consumed, because kLine drops the rest of the
    // line.
    std::from_chars(next, next + std::strlen(next), count);
    g_subprogramStack[depth] = g_currentLine.load() + 1;
    g_subprogramStack[depth + 1] = k + 1;
    g_subprogramStack[depth + 2] = count;
    g_subprogramDepth = depth + 3;
    g_currentLine = k + 1;
    return Next::kLine;
}

// A bare axis word repeats the modal motion: the motion word goes in front of it.
Next ModalRepeat() {
    const int i = g_wordIndex.load();
    const int m = g_scanModalMotion.load();
    const char* code = nullptr;
    if (m == 0 || m == 1 || m == 7 || m == 100) code = "G1";
    else if (m == 2) code = "G2";
    else if (m == 3) code = "G3";
    // After G06 (or anything else) nothing repeats: the word is passed over.
    if (!code) {
        Consume();
        return Next::kWord;
    }
    const int count = g_lineWordCount.load();
    // The shift runs from the back so that no word is overwritten before it is copied. When every
    // slot is in use the last word falls out.
    const int last = std::min(count, kWordSlots - 1);
    for (int k = last; k > i; --k) g_lineWords[k] = g_lineWords[k - 1];
    g_lineWordCount = std::min(count + 1, kWordSlots);
    // Cleared first, so that the two copied characters end in a zero. The index stays where it is:
    // Word() meets the new motion word next, and its handler takes the axis words behind it.
    std::memset(g_lineWords[i].text, 0, sizeof g_lineWords[i].text);
    std::memcpy(g_lineWords[i].text, code, 2);
    return Next::kWord;
}

// The M words that only count at the start line (M1, M10 .. M99 not taken by another row).
bool StartTestedM(const char* w) {
    if (w[0] != 'M') return false;
    if (w[1] == '1' && w[2] == '\0') return true;
    if (w[1] < '1' || w[1] > '9' || w[2] < '0' || w[2] > '9') return false;
    // The first two digits make the code: M17 gives 17, which is left out because Word() handles
    // it itself.
    const int code = (w[1] - '0') * 10 + (w[2] - '0');
    return code != 14 && code != 17 && code != 30 && code != 50 && code != 55 && code != 70 && code != 71;
}

// Every branch must consume a word, choose a line or end the scan, or the loop in ScanToStartLine
// would never finish. ModalRepeat alone leaves the index standing, but the motion word it inserts
// is consumed on the next pass.
Next Word(Scan& s) {
    const char* w = Here();
    if (w[0] == 'N') return Consume(), Next::kWord;
    if (WordIs(w, "M50") || WordIs(w, "M55")) return Consume(), Next::kWord;
    if (WordIs(w, "G90") || WordIs(w, "G91")) {
        g_distanceMode = w[2] == '0' ? 90 : 91;
        return Consume(), Next::kWord;
    }
    if (WordIs(w, "G92")) return Consume(), Next::kWord;
    if (WordIs(w, "G20") || WordIs(w, "G21") || WordIs(w, "G22")) {
        runner::UnitWord(w, nullptr);
        return Consume(), Next::kWord;
    }
    if (WordIs(w, "G24") || WordIs(w, "G25")) return Mirror();
    if (WordIs(w, "G51")) return Scaling(s);
    if (WordIs(w, "G50")) {
        // A factor of practically zero becomes 1, so that the divisions below stay finite.
        if (std::fabs(g_g51Scale.load()) < 0.00001f) g_g51Scale = 1.0f;
        const double f = g_g51Scale.load();
        g_axisScaleZ = g_axisScaleZ.load() / f;
        g_axisScaleX = g_axisScaleX.load() / f;
        g_axisScaleY = g_axisScaleY.load() / f;
        return Consume(), Next::kWord;
    }
    if (WordIs(w, "G64")) {
        g_pathControl = 64;
        Consume();
        // P is read without being consumed; the last line of Word() passes over it. A missing or
        // negative P gives a tolerance of 0.
        g_blendTolerance = Follows('P') ? std::max(WordNumber(Here()), 0.0) : 0.0;
        return Next::kWord;
    }
    if (WordIs(w, "G60")) {
        g_pathControl = 0;
        return Consume(), Next::kWord;
    }
    if (WordIs(w, "G68")) {
        Consume();
        if (Follows('P')) s.rotation = Take() * kDegToRad;
        return Next::kWord;
    }
    if (WordIs(w, "G69")) {
        s.rotation = 0;
        return Consume(), Next::kWord;
    }
    if (WordIs(w, "G00") || WordIs(w, "G0")) return MoveWord(s, true);
    if (WordIs(w, "G01") || WordIs(w, "G1")) return MoveWord(s, false);
    if (w[0] == 'F') return Consume(), Next::kWord;
    if (WordIs(w, "G02") || WordIs(w, "G2")) return ArcWord(s, false);
    if (WordIs(w, "G03") || WordIs(w, "G3")) return ArcWord(s, true);
    if (WordIs(w, "G06")) {
        // 6 matches no code in ModalRepeat, so bare axis words after a G06 are skipped. The
        // curve's own X and Y add no travel.
        g_scanModalMotion = 6;
        StepPathPoint();
        Consume();
        for (char letter : {'X', 'Y', 'F'})
            if (Follows(letter)) Consume();
        if (AtStart()) {
            AngleReset();
            return Next::kEnd;
        }
        return Next::kWord;
    }
    if (WordIs(w, "G29") || WordIs(w, "G30")) {
        // Travel is summed afresh from here, so what went before no longer counts for the resumed
        // run.
        for (int a = 0; a < 4; ++a) g_programTravel[a] = 0;
        return Consume(), Next::kWord;
    }
    if (WordIs(w, "G32")) {
        Consume();
        for (char letter : {'B', 'C'})
            if (Follows(letter)) Consume();
        return Next::kWord;
    }
    if (WordIs(w, "G04") || WordIs(w, "G4")) {
        // The time word, and after a P the ramp's four numbers, whatever their letters: the run
        // reads them so, and none of them is an axis word.
        Consume();
        int words = 0;
        if (g_wordIndex.load() < g_lineWordCount.load()) words = Here()[0] == 'P' ? 5 : 1;
        for (; words > 0 && g_wordIndex.load() < g_lineWordCount.load(); --words) Consume();
        return Next::kWord;
    }
    if (WordIs(w, "M14")) return Consume(), Next::kWord;
    if (WordIs(w, "M02") || WordIs(w, "M2") || WordIs(w, "M30")) return Next::kEnd;
    if (WordIs(w, "M17")) return EndSubprogram();
    if (w[0] == 'L') return CallSubprogram();
    if (w[0] == 'X' || w[0] == 'Y' || w[0] == 'Z' || w[0] == 'C') return ModalRepeat();
    if (WordIs(w, "G40") || WordIs(w, "G41") || WordIs(w, "G42")) return StartTest();
    if (WordIs(w, "M00")) {
        Consume();
        if (AtStart()) return Next::kEnd;
        // Before the start line the stop is not made; whatever follows it on its line is dropped.
        g_currentLine = g_currentLine.load() + 1;
        return Next::kLine;
    }
    for (const char* m : {"M03", "M3", "M04", "M4", "M05", "M5", "M06", "M6"})
        if (WordIs(w, m)) return StartTest();
    if (WordIs(w, "M07") || WordIs(w, "M7")) {
        // The output words act before the start test, so one on the start line itself counts too.
        // M07 sets 0x1004; a later M08 clears 0x0004 and leaves 0x1000.
        g_resumeOutputWord.fetch_or(0x1004);
        return StartTest();
    }
    if (WordIs(w, "M08") || WordIs(w, "M8")) {
        g_resumeOutputWord.fetch_and(~0x0004);
        return StartTest();
    }
    if (WordIs(w, "M09") || WordIs(w, "M9")) {
        g_resumeOutputWord.fetch_or(0x0008);
        return StartTest();
    }
    if (StartTestedM(w)) return StartTest();
    return Consume(), Next::kWord;
}


}  // namespace

// The scan stops at g_runStartLine, which the caller must set beforehand; the startLine argument
// is only compared with -10.
int ScanToStartLine(ui::Dc* /*dc*/, int mode, int startLine) {
    g_cornerSeverity = 1.0;
    g_cornerSpeedFactor = 0.0;
    g_pwmDutyPercent = 0.0f;
    for (double& p : g_lastProgPos) p = 0;
    runner::ResetFeedUnit();
    (void)ui::GetAsyncKeyState(ui::VK_ESCAPE);
    // Polled once, before the run's state is reset; the loop below does not look at the event
    // again.
    if (g_stopEvent.Wait(0)) {
        g_runAbortLatch = 1;
        SwitchOffProcessOutputs();
        return EndScan();
    }
    const int runMode = g_runMode.load();
    if (runMode == kRunDry || runMode == kRunWhole) {
        g_posX = 0;
        g_posY = 0;
        g_posZ = 0;
        g_posC = 0;
    }
    if (g_currentSpeed > g_startRateXY[0]) g_currentSpeed = g_startRateXY[0];
    g_runDirection = 1;
    g_continuePrev = 0;
    sys::SetScreenBlankInhibit(true);
    if (mode < 200)
        for (int a = 0; a < 4; ++a) g_programTravel[a] = 0;
    g_rapidCallMode = mode;
    // Must be set before the loop: Walking and AngleReset choose by it.
    g_moveInterruptState = mode;
    g_plotColor = g_plotColor.load() == 0xFF0000 ? 0x0000FF : 0xFF0000;
    g_axisScaleZ = 1.0;
    g_g51Scale = 1.0f;
    const double sx = g_axisScaleX.load(), sy = g_axisScaleY.load();
    // Scales from 0.7 to 1.5 are kept, anything else becomes 1. That also clears a mirror left
    // from before (-1 becomes 1), and the negated form catches NaN, for which both comparisons are
    // false.
    if (!(sx >= 0.7 && sx <= 1.5)) g_axisScaleX = 1.0;
    if (!(sy >= 0.7 && sy <= 1.5)) g_axisScaleY = 1.0;
    Scan s;
    s.rotation = g_coordRotation.load();
    g_compSide = 0;
    g_compLeadInResumes = false;
    for (int i = 0; i < 2; ++i) g_cornerP1[i] = g_cornerP2[i] = g_cornerPrev[i] = 0;
    // Slot 0 is the origin. StepPathPoint runs before a point is stored, so the first move writes
    // slot 1.
    g_pathPointIndex = 0;
    g_pathPointX[0] = 0;
    g_pathPointY[0] = 0;
    g_distanceMode = 91;
    // The turning layout starts its trace right of the drawn part, as a run does.
    if (mode <= 3 && g_turningLayout.load() == 3)
        g_tracePulseX = static_cast<int>(1.4 * g_viewMaxX.load() + 0.6 * g_viewMinX.load() + 100);
    g_stepResidueX = 0;
    g_stepResidueY = 0;
    g_pulseRemainder[0] = 0;
    g_pulseRemainder[3] = 0;

    // Nothing to scan: the screen goes back as at every other end.
    if (g_programLines[0].text[0] == '\0' && mode != 2) return EndScan();
    // Cleared only after the stop check above, which sets it.
    g_runAbortLatch = 0;
    if (startLine == -10) return EndScan();
    if (g_lastLineIndex.load() < 1) return EndScan();

    g_currentLine = 0;
    g_scanModalMotion = 0;
    g_subprogramDepth = 0;
    g_wordIndex = 0;
    int lastWordIndex = 0;
    for (;;) {
        const int line = g_currentLine.load();
        // Without a closing M02 the scan ends after the last line.
        if (line < 0 || line > g_lastLineIndex.load() || line >= kMaxProgramLines) return EndScan();
        // Blanks the words of the line before, so that the count below ends behind the new line's
        // last word and does not run on into leftovers of a longer line.
        for (int i = 0; i < lastWordIndex && i < kWordSlots; ++i) g_lineWords[i].text[0] = ' ';
        rowscan::CodeRow row;
        if (!runner::SplitRunLine(line, row)) {
            g_currentLine = line + 1;
            continue;
        }
        int words = 0;
        while (words < kWordSlots && g_lineWords[words].text[0] != ' ' && g_lineWords[words].text[0] != '\0') ++words;
        g_lineWordCount = words;
        g_wordIndex = 0;
        Next next = Next::kWord;
        while (next == Next::kWord && g_wordIndex.load() < g_lineWordCount.load()) next = Word(s);
        lastWordIndex = g_wordIndex.load();
        if (next == Next::kEnd) return EndScan();
        // Not after kLine: there the handler chose the line, and adding 1 would skip the first
        // line of a subprogram's body.
        if (next == Next::kWord) g_currentLine = line + 1;  // the line is done (an empty one too)
    }
}
