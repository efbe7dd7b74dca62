// Cutter compensation: the two-element window of the offset path, the offset points of the
// corner between its elements, and the compensated pass that runs the offset path between a
// G41/G42 word and the G40 word.
#pragma once
#include <atomic>
#include <cstdint>

#include "motion/arc_shared.h"  // g_bevelConeAngle, which the G32 word of the pass writes
#include "motion/linear_move.h"
#include "programming/offset_corner.h"  // g_compRadius, the working radius of the pass
#include "runner/run_internal.h"
#include "runner/words_arc.h"  // g_pathAngle and the arc values slot 0 shares

constexpr double kCompPi = 3.1415926535897;
constexpr double kCompTwoPi = 6.2831853071794;

// One element of the window. Angles in rad, counter-clockwise from +X.
struct CompElement {
    int kind = 0;           // 1 G01, 100 G00, 2 G02 (clockwise), 3 G03
    double dx = 0, dy = 0;  // mm, programmed travel start to end (after the rotation)
    double centreI = 0;     // mm, arcs: centre minus start
    double centreJ = 0;     // mm
    double direction = 0;   // line: direction of travel; arc: tangent at its start (0..2pi)
    double startAngle = 0;  // arcs: start point seen from the centre (0..2pi)
    double endAngle = 0;    // arcs: start angle minus (G02) or plus (G03) the sweep
    double dz = 0;          // mm, Z travel that rides with the element's own move
    double dc = 0;          // degrees, C travel
};

// --- compensation state, kept for the whole path and between runs ---
extern std::atomic<int> g_compSide;   // 41 left, 42 right, 40 a G41/G42 met walking back, 0 off
extern CompElement g_compWindow[2];   // slot 0 ends at the corner, slot 1 starts there
extern double g_cornerP1[2];          // mm, first offset point, from the programmed corner
extern double g_cornerP2[2];          // mm, second offset point; (0, 0): a one-point corner
extern double g_cornerPrev[2];        // mm, offset at the start of slot 0, from its start
// 继续 came from a pause in the retrace of a lead-in: the head stands on it, and the path starts
// again from where the lead-in started, not from the head. The run thread's.
extern bool g_compLeadInResumes;
extern double g_turnAngle;            // rad, the angle that chose the corner case
extern std::atomic<uint8_t> g_noIntersection;  // 1 while two offset circles have no common point

// --- back travel along the offset path ---
extern int g_backKind;                // kind of slot 0 at the last corner computed forward
extern double g_backCentre[2];        // mm, its centreI, centreJ
extern double g_backDelta[2];         // mm, dx, dy of slot 0 at the last window shift
extern double g_backFrom[2];          // mm, g_cornerPrev before the last corner was computed
extern double g_backDeltaZC[2];       // mm, degrees: Z and C travel of that slot-0 element
extern double g_oscillationAmplitude; // rad, bevel angle of the last G32 B word (0 after G32 C)

// The executors' continue-during-back flag under the name the pass reads it by: 1 after a
// continue while a move ran backwards, -1 while back travel goes on.
inline std::atomic<int>& g_resumeAfterBack = g_backRunState;

namespace runner {

// Reads the G00/G01/G02/G03 word at g_wordIndex and its axis words into slot st.compSlot and
// moves the slot on (unless the element is dropped or carried into the next one). 0, or 1
// after a geometry message was shown: the run ends.
int ReadCompElement(RunState& st);

// The corner of the two slots for g_compSide 41 or 42: g_cornerP1 and g_cornerP2 (other sides
// leave them). 0, or 1 after "刀具半径太大" was shown: the run ends.
int ComputeCompCorner(RunState& st);

// Slot 0 and the arc words keep one set of arc values: these copy them into slot 0 (at a
// G41/G42, after arc words ran outside the pass) and back (after slot 0 was read).
void TakeArcValuesIntoSlot0();
void GiveSlot0ArcValues();

// The offset at the start of the slot-1 element on g_compSide (the first corner's point).
void LeadInOffset(double p[2]);
// The offset at the end of the slot-0 element for the modal motion `modal` (1, 100, 2, 3).
void LeadOutOffset(int modal, double p[2]);

// The compensation words G40, G41, G42 of the word chain: the line and the lines that follow
// run in the compensated pass until G40 or the end of the program. `taken` false for any other
// word.
RunExit CompensationWords(RunContext& c, bool& nextPass, bool& taken);

// The arc executor as the pass calls it: ExecArcMove's arguments (travel x, y; start point
// minus centre i, j; two unread ints; dir -1 clockwise, +1 counter-clockwise).
int CompArcMove(ui::Dc* dc, double x, double y, double i, double j, double feed, int type, int a, int b, int dir,
                int card);

}  // namespace runner
