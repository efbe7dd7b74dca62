// Jogs of the operation panel by button and key: continuous jogs that feed the card 10 ms
// segments while the button or key is held, single steps, the channel and extra-axis jogs,
// the jog-mode radios and step edits, and the wait on the card's queue.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/log.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/card_hold.h"
#include "motion/extra_axes_move.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "motion/relative_move.h"
#include "motion/tangential.h"
#include "panel/command_gate.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/sys/process.h"
#include "platform/ui/frame.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/view.h"
#include "program/head_marker.h"
#include "program/plot.h"
#include "program/teach_data.h"
#include "resources/ids.h"

// Read for the A and B jogs: at 1 the held jog watches the axis's function key, otherwise the left
// mouse button.
std::atomic<int> g_jogByKey{0};
// At 1 the segments of X, Y, Z and C go out with half the period, which doubles their speed.
std::atomic<uint8_t> g_jogShiftFast{0};
// Refreshed from the Caps Lock toggle in each pass of a held jog that goes on, so the speed can
// change while the axis moves.
std::atomic<uint8_t> g_capsLockOn{0};
std::atomic<int> g_jogTargetRate{0};
std::atomic<int> g_jogTargetRateZ{0};
// How many segments the last stop took back from the card's queue; 0 when the card's mode flag
// ruled a cut out.
std::atomic<int> g_jogStepCount{0};
std::atomic<int> g_lastStepJogMode{2};
std::atomic<int> g_jogPulses[4];
// Follows g_jogPulses: each count stores the new total here, so it holds a copy and not a second
// sum.
std::atomic<int> g_jogPulseAccum[4];
std::atomic<int> g_teachPulses[6];
std::atomic<int> g_teachPrevPulses[6];
std::atomic<int> g_nodeMovePulses[6];
// Pulses of X (index 0) and Y (index 1) made while the segment kind is 3 or 4. They stay out of
// the machine axes' counters.
std::atomic<int> g_galvoPulses[2];
// May stay null; the end of a jog in teach mode then stores nothing.
void (*g_storePositionInTeachRecord)() = nullptr;

namespace {

using namespace std::chrono_literals;

// A segment's period is this divided by the rate: 1000 pulses per second give 50000 ticks per
// pulse.
constexpr int kClock = 50000000;    // ticks per second of the card
// At 10 ms a segment this comes to 5000 s of motion.
constexpr int kMaxCycles = 500000;  // a jog ends by itself after this many segments
// 70 segments of 10 ms are 0.7 s of motion sent ahead. A longer queue rides out longer delays of
// this thread but leaves more to take back on a release.
constexpr int kQueueKeep = 70;      // segments the jog keeps queued in the card
// About 0.18 s of motion, which the axis still runs after the button is let go.
constexpr int kQueueAfterCut = 18;  // segments left queued after a release
// A pendant packet moves its axis this many segments (0.1 s) and no more: the pendant has no
// release to watch, so a lost packet or a hung line can never leave an axis running.
constexpr int kPendantSegments = 10;

// Axes that share their refusals, ramp and limit checks. A and B are one family, so code for
// kFamAB has to go back to the axis itself to tell them apart.
enum Family : int { kFamX, kFamY, kFamZ, kFamC, kFamAB };

// What differs between the axes, so that one routine can jog them all. The pointers lead to the
// live settings and positions, so a changed speed or scale counts from the next jog without
// touching the table. In the pairs, index 0 is minus and 1 is plus.
struct AxisInfo {
    int button[2];           // minus, plus
    int pressedFace[2];
    int releasedFace[2];
    int key[2];              // key of type 1 (A and B: F6/F5, F8/F7 when key-started)
    const char* status[2];
    std::atomic<int>* speed;
    std::atomic<float>* stepEq;
    std::atomic<double>* mmPerPulse;
    std::atomic<int>* pos;
    int coordBarId;
    const char* coordFormat;
};

// Indexed by the axis constants, so the rows must stay in the order X, Y, Z, C, A, B.
const AxisInfo kAxes[kCardAxes] = {
    {{1089, 1163}, {360, 361}, {246, 245}, {ui::VK_LEFT, ui::VK_RIGHT}, {" X-", "X+"}, &g_jogSpeedX, &g_stepEqX,
     &g_mmPerPulseX, &g_posX, 1326, "%.4f "},
    {{1091, 1165}, {362, 363}, {247, 248}, {ui::VK_DOWN, ui::VK_UP}, {"  Y-", "  Y+"}, &g_jogSpeedY, &g_stepEqY,
     &g_mmPerPulseY, &g_posY, 1327, "%.4f "},
    {{1093, 1094}, {338, 340}, {339, 341}, {ui::VK_NEXT, ui::VK_PRIOR}, {"  Z-", "  Z+"}, &g_jogSpeedZ, &g_stepEqZ,
     &g_mmPerPulseZ, &g_posZ, 1328, "%.4f "},
    {{1095, 1096}, {330, 332}, {331, 333}, {ui::VK_END, ui::VK_HOME}, {"  C-", "  C+"}, &g_jogSpeedC, &g_stepEqC,
     &g_mmPerPulseC, &g_posC, 1329, "%.4f "},
    {{1346, 1344}, {322, 325}, {323, 324}, {ui::VK_F6, ui::VK_F5}, {"A-", "A+"}, &g_jogSpeedA, &g_stepEqA,
     &g_mmPerPulseA, &g_posA, 1330, "%.4f"},
    {{1347, 1345}, {326, 328}, {327, 329}, {ui::VK_F8, ui::VK_F7}, {"B-", "B+"}, &g_jogSpeedB, &g_stepEqB,
     &g_mmPerPulseB, &g_posB, 1331, "%.4f "},
};

Family FamilyOf(int axis) {
    switch (axis) {
        case kAxisX: return kFamX;
        case kAxisY: return kFamY;
        case kAxisZ: return kFamZ;
        case kAxisC: return kFamC;
        default: return kFamAB;
    }
}

// A run holds in a loop that takes the jogs (manual operations allowed, the move stands).
bool RunHoldsForJogs(const COperatePanelDlg& dlg) {
    return dlg.RunThreadAlive() && g_manualOpsAllowed.load() == 1 && g_moveFinished.load() == 1;
}

// Each axis owns three counters, minus first and plus third: for Y these are entries 3 and 5.
std::atomic<int>& MinusLimit(int axis) { return g_limitInputCount[axis * 3]; }
std::atomic<int>& PlusLimit(int axis) { return g_limitInputCount[axis * 3 + 2]; }


// The top bit of the key state means down at this moment and makes the 16-bit value negative.
bool KeyHeld(int vk) { return ui::GetAsyncKeyState(vk) < 0; }

// Esc, 结束, the window's close, the program's end, and a card that did not answer or restarted
// (faults past `faults`) end a held jog as its release does: the queue is cut back and what stays
// ramps down. The jog holds the UI thread, so a click or a close waits in its queue.
bool JogStopAsked(COperatePanelDlg& dlg, int faults) {
    // The mask 0x8001 takes a key that is down now or was pressed since the last query, so a short
    // tap between two segments is seen too. Querying uses up that second mark.
    if ((ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x8001) != 0 || sys::ProcessEnding()) return true;
    if (g_linkFaults.load() != faults) return true;
    if (ui::MessageWaiting(dlg.GetSafeHwnd(), ui::MsgKind::Command, res::kPanelEnd)) return true;
    const ui::Frame* frame = ui::MainFrame();
    return frame && ui::MessageWaiting(frame->GetSafeHwnd(), ui::MsgKind::Close);
}

// Sends n segments without motion. A zero gap sends them back to back; otherwise the thread sleeps
// after each one.
void SendIdle(int n, std::chrono::milliseconds gap) {
    for (int i = 0; i < n; ++i) {
        SendStillSegment(1000);
        if (gap.count() > 0) std::this_thread::sleep_for(gap);
    }
}

}  // namespace

void MoveJogMarker(ui::Dc* dc) {
    if (!dc) return;
    if (g_operatingMode.load() == kOperatingTeach) MoveHeadMarker(dc);
    else FollowJogWithMarker(dc);
}

namespace {

// Moves the drawing's tool marker by the pulses of one segment, carrying the pixel fraction.
void MoveMarker(ui::Dc* dc, int axis, int signedPulses, double& carry) {
    if (axis != kAxisX && axis != kAxisY) return;
    carry += signedPulses * g_viewScale.load();
    int whole = static_cast<int>(carry);
    if (carry > 0 && carry > whole) ++whole;  // rounded up as soon as the carry is above 0
    carry -= whole;
    if (axis == kAxisX)
        g_viewOffsetX += whole;
    else
        g_viewOffsetY -= whole;
    MoveJogMarker(dc);
}

// The S-curve of the A, B and channel jogs: the rate's increment grows to its most, holds,
// and shrinks toward the target.
struct SCurve {
    double aMax = 0, d = 1, a = 0, s = 0;
    int b = 0, target = 0;
    void Setup(double accel, int start, int tgt) {
        target = tgt;
        // An acceleration of 1 or less becomes 1, which also keeps the division below away from
        // zero.
        aMax = accel > 1.0 ? accel : 1.0;
        const int j = g_jerkPercent.load();
        // n is the number of segments the whole climb would take at the full increment, m the part
        // of it spent growing the increment. From 1000 to 11000 with aMax 500 and jerk 50, n is
        // 20, m is 5, d is 500 / 4 = 125 and b is 3500.
        const int n = static_cast<int>((tgt - start) / aMax);
        const int m = static_cast<int>((0.5 - j * 0.005) * n);
        d = m >= 2 ? aMax / (m - 1) : aMax;
        if (d < 1.0) d = 1.0;
        b = static_cast<int>((100 - j) * (tgt - start) * 0.005 + start);
        a = 0;
        s = 0;
    }
    // With the numbers from Setup the increments are 125, 250, 375 and 500, taking the rate to
    // 2250 with s at 1250. The increment then holds at 500 until the rate is past 11000 - 1250 =
    // 9750, which happens at 10250. From there 375, 250 and 125 land exactly on 11000.
    int Next(int rate) {
        if (rate < b && a < aMax) {
            a += d;
            // s sums the growing increments, which is what the same steps will add while
            // shrinking. That tells the next branch when to start shrinking.
            s += a;
            if (a > aMax) a = aMax;
        } else if (target - s >= rate) {
            a = aMax;
        } else {
            a -= d;
            if (a > aMax) a = aMax;
        }
        // The increment does not fall below one step d; otherwise it would reach zero or less and
        // the rate could stall or turn back short of the target.
        if (a < d) a = d;
        return static_cast<int>(rate + a);
    }
};

bool JetType() { return g_machineType.load() == kMachineJet; }

// The limit code is set along with the text, so callers that refuse a jog only have to return.
void ShowZMinusBanner(ui::Dc* dc) {
    ShowBigText(dc, "Z轴负限位");
    g_limitCode = 1;
}

const char* LimitText(int axis, int sign) {
    static const char* const kZh[kCardAxes][2] = {{"X轴负极限", "X轴正极限"}, {"Y轴负极限", "Y轴正极限"},
                                                  {"Z轴负极限", "Z轴正极限"}, {"C轴负极限", "C轴正极限"},
                                                  {"A轴负极限", "A轴正极限"}, {"B轴负极限", "B轴正极限"}};
    static const char* const kEn[kCardAxes][2] = {{"X - Limit", "X + Limit"}, {"Y - Limit", "Y + Limit"},
                                                  {"Z - Limit", "Z + Limit"}, {"C - Limit", "C + Limit"},
                                                  {"A - Limit", "A + Limit"}, {"B - Limit", "B + Limit"}};
    const int side = sign > 0 ? 1 : 0;
    return g_chineseUi.load() == 1 ? kZh[axis][side] : kEn[axis][side];
}

// The single-step distance in mm of an axis in jog mode 2..6: teach-in's own for X, Y, Z and C,
// else that of the chosen slot, as the edits were last taken.
float StepDistance(const COperatePanelDlg& dlg, int axis, int mode) {
    if (g_operatingMode.load() == kOperatingTeach && axis <= kAxisC) return dlg.m_teachSteps[axis].load();
    // Modes 2 to 5 are presets 0 to 3. The caller must have checked the range, since mode 1 would
    // index before the array.
    return mode == 6 ? dlg.m_jogStep.load() : dlg.m_stepPresets[mode - 2].load();
}

// mm per pulse of an axis's jog: X and Y of a galvo segment move the galvo's channels.
double JogMmPerPulse(const COperatePanelDlg& dlg, int axis) {
    const int kind = dlg.m_segmentKind.load();
    // For these segment kinds X takes the scale of A and Y that of B, matching CountPulses, which
    // books the same pulses to g_galvoPulses.
    if ((kind == 3 || kind == 4) && (axis == kAxisX || axis == kAxisY))
        return (axis == kAxisX ? g_mmPerPulseA : g_mmPerPulseB).load();
    return kAxes[axis].mmPerPulse->load();
}

// Rounds a positive distance to the nearest pulse: 0.05 mm at 0.003 mm per pulse is 16.67 and
// gives 17. The scale must be above 0. Negative distances are cut toward zero instead, and the
// callers refuse them or clamp them to 0.
int StepPulses(float distance, double mmpp) { return static_cast<int>(distance / mmpp + 0.5); }

// A paused run's key jogs: one step of the distance a button's step moves, -1 for held jogs.
int KeyStepPulses(int axis) {
    const int mode = g_jogMode.load();
    if (mode < 2 || mode > 6 || axis < kAxisX || axis > kAxisC) return -1;
    const double mmpp = JogMmPerPulse(g_operatePanel, axis);
    // An unset scale answers 0, a step of nothing, and not -1, which would start a held jog.
    if (!(mmpp > 0.0)) return 0;
    // The clamp keeps a negative distance from coming out as -1 and being taken for a held jog.
    return std::max(0, StepPulses(StepDistance(g_operatePanel, axis, mode), mmpp));
}

// Counts a segment's pulses into the jog's counters.
void CountPulses(COperatePanelDlg& dlg, int axis, int signedPulses, int privateTotal[2]) {
    const int kind = dlg.m_segmentKind.load();
    if ((axis == kAxisX || axis == kAxisY) && (kind == 3 || kind == 4)) {
        g_galvoPulses[axis] += signedPulses;
        return;
    }
    // The jog counters have four entries, X to C; without this test A and B would write past them.
    if (axis <= kAxisC) {
        g_jogPulses[axis] += signedPulses;
        g_jogPulseAccum[axis] = g_jogPulses[axis].load();
    }
    g_teachPulses[axis] += signedPulses;
    g_nodeMovePulses[axis] += signedPulses;
    if (axis == kAxisX || axis == kAxisY) privateTotal[axis] += signedPulses;
}

}  // namespace

// Pulses per second from a speed in mm/s, or in mm/min when the unit flag is not 1. With stepEq 5,
// 20 mm/s give 20 * 1000 / 5 = 4000, and 1200 mm/min give 1200 * 50 / 15 = 4000 as well. An unset
// scale gives 0.
int JogRateOf(double speed, double stepEq) {
    if (!(stepEq > 0.0)) return 0;
    const double v = g_speedUnitMmPerSec.load() == 1 ? speed * 1000.0 / stepEq : speed * 50.0 / (3.0 * stepEq);
    // Keeps the conversion within the range of int when the scale is tiny.
    if (v > 2e9) return 2000000000;
    return static_cast<int>(v);
}

namespace {

// One continuous or single-step jog of X, Y, Z, C, A or B. A pendant jog is one burst of
// kPendantSegments that also ends on Esc and the stop input; withY (+1, -1) runs Y beside X.
void AxisJog(COperatePanelDlg& dlg, int axis, int sign, int type, bool pendant = false, int withY = 0) {
    const Family fam = FamilyOf(axis);
    const AxisInfo& info = kAxes[axis];
    const int side = sign > 0 ? 1 : 0;

    // --- refusals ---
    // Only X, Y, Z and C of a key or a jog button can be handed to a run that holds; the others
    // would drive the card from here beside it.
    const bool runTakesIt = !pendant && withY == 0 && axis <= kAxisC && (type == 1 || type == 2);
    if (!MayMove(runTakesIt ? MoveCommand::kJog : MoveCommand::kOtherJog)) return;
    if ((fam == kFamZ || fam == kFamC) && sign < 0 && g_emergencyCount.load() > 0) return;
    // Nothing may start while a stop still holds or an earlier move is unfinished.
    if (g_holdAfterStop.load() == 1 || g_moveFinished.load() == 0) return;
    LookForCard(kLookForCardMs);
    if ((fam == kFamX || fam == kFamY || fam == kFamAB) && g_emergencyCount.load() > 0) return;
    if (fam == kFamZ || fam == kFamC) {
        if (g_pauseInputCount.load() > 0) {
            if (g_chineseUi.load() == 1) ui::MessageBox("暂停");
            return;
        }
    }
    if (fam == kFamY && sign < 0 && g_pauseInputCount.load() > 0) return;
    ui::View* pane = g_drawPane.load();
    // dc points into viewDc, which therefore has to live as long as the routine. Without a drawing
    // pane dc is null and the marker is not drawn.
    ui::Dc viewDc = pane ? pane->GetDC() : ui::Dc();
    ui::Dc* dc = pane ? &viewDc : nullptr;
    // While Z stands on its minus limit the other axes stay blocked; Z itself is let through so
    // that it can leave the limit.
    if (fam != kFamZ && g_limitZMinusCount.load() > 0) {
        ShowZMinusBanner(dc);
        return;
    }
    if (fam == kFamAB && sign > 0 && PlusLimit(axis).load() > 0) return;
    // The second axis of a diagonal jog has its own limit tested here, in the direction it will
    // take.
    if (withY != 0 && (withY > 0 ? PlusLimit(kAxisY) : MinusLimit(kAxisY)).load() > 0) return;
    // An unset scale gives no rate: the jog is refused before anything is sent.
    const double stepEq = info.stepEq->load();
    const double mmpp = JogMmPerPulse(dlg, axis);
    const int kind = dlg.m_segmentKind.load();
    // Written as negated comparisons so that a value that is not a number is refused as well.
    if (!(stepEq > 0.001) || !(mmpp > 0.0)) return;

    // While a run holds, its own loop runs the jog as it runs the jog keys: one thread drives the
    // card, and the way back on 继续 counts every step the jog made.
    if (runTakesIt && RunHoldsForJogs(dlg)) {
        const int mode = g_jogMode.load();
        int pulses = 0;
        if (mode >= 2 && mode <= 6) {
            // Takes the distance typed in the edits before StepDistance reads it.
            dlg.UpdateData(true);
            const float distance = StepDistance(dlg, axis, mode);
            g_jogStepDistance = distance;
            pulses = StepPulses(distance, mmpp);
            // Zero pulses is how a held jog is requested, so a step that rounds to nothing must
            // not be passed on.
            if (pulses <= 0) return;
        }
        SetStatusText(0, info.status[side]);
        // The run gets the key or button to watch, since a held jog ends when that one is
        // released.
        RequestHeldJog(axis, sign, type == 1 ? info.key[side] : static_cast<int>(ui::VK_LBUTTON), pulses);
        return;
    }

    // --- set-up ---
    // An Esc pressed before the jog (nobody at rest takes it) is no stop of it, as a run's start
    // drops it too: a single step stopped by it at once moved nothing.
    (void)ui::GetAsyncKeyState(ui::VK_ESCAPE);
    if (fam == kFamX || fam == kFamY || fam == kFamAB) {
        // Looks at the limit the jog moves away from. If that one is active the card is held
        // instead of having its hold flag cleared; A and B go by the inputs of X. For X and Y the
        // end section clears a hold still set.
        const int opposite = axis == kAxisY ? (sign > 0 ? MinusLimit(kAxisY) : PlusLimit(kAxisY)).load()
                                            : (sign > 0 ? MinusLimit(kAxisX) : PlusLimit(kAxisX)).load();
        if (opposite > 0)
            HoldCard();
        else
            ClearHoldFlag();
    } else {
        ClearHoldFlag();
    }
    // Jogs by key or pendant leave the button faces alone. The end section uses the same flag, so
    // a face set to pressed here is set back there.
    const bool ownButton = !pendant && type >= 2;
    if (ownButton) dlg.GetDlgItem(info.button[side]).SetBitmap(info.pressedFace[side]);
    if (fam == kFamAB) SetStatusText(0, sign > 0 ? "X+" : " X-");
    SetStatusText(0, info.status[side]);
    g_jogActive = 1;
    g_manualMoveBusy = 1;
    g_machineReady = 0;
    g_moveInterruptState = 3;
    ResetFeedOverride();
    const bool slow = g_jogSlowMode.load() != 0;

    int target = JogRateOf(info.speed->load(), stepEq);
    // cap bounds the rate during the ramp; target is what gets published and, for C, limits the
    // start rate. They can differ for C alone; the other axes have cap set equal to target below.
    int cap = target;  // C: T2
    if (fam == kFamC) {
        if (JetType()) {
            const double v = info.speed->load();
            target = g_speedUnitMmPerSec.load() == 1 ? static_cast<int>(v * 1000.0) : static_cast<int>(v * 1000.0 / 60.0);
        }
        if (slow) cap = cap / 10;
    }
    // Slow mode takes 4 % of the target, so 4000 becomes 160, whereas the cap of C is a tenth.
    if (slow) target = static_cast<int>(target * 0.04);
    // A target of 0 or 1 would hardly move the axis, so it is raised to 10 pulses per second.
    if (target <= 1) target = 10;
    if (cap <= 1) cap = fam == kFamC ? 10 : target;
    if (fam != kFamC) cap = target;
    if (fam == kFamZ)
        g_jogTargetRateZ = target;
    else
        g_jogTargetRate = target;

    // The ramp starts from half the XY start rate, or a twentieth in slow mode: 2000 gives 1000 or
    // 100. C has its own start rate, further limited to a fifth of its target.
    const int startXY = g_startRateXY[0];
    int rate = 0;
    switch (fam) {
        case kFamX:
        case kFamY:
        case kFamAB: rate = slow ? startXY / 20 : startXY / 2; break;
        case kFamZ: rate = slow ? startXY / 20 : static_cast<int>(startXY * 0.5); break;
        case kFamC:
            rate = slow ? g_startRateC.load() / 20 : static_cast<int>(0.8 * g_startRateC.load());
            if (rate > target / 5) rate = target / 5;
            break;
    }
    if (rate < 10) rate = 10;
    // The cap comes after the floor of 10, so a jog set slower than that still keeps its own
    // limit.
    if (rate > cap) rate = cap;
    g_jogRate = rate;
    int period = rate > 1 ? kClock / rate : kClock;
    // The direction has to stand before the first pulses, as the segments below carry counts
    // without a sign.
    JogSetDirection(axis, sign);
    if (withY != 0) JogSetDirection(kAxisY, withY);

    bool toStop = false;  // end through the queue cut
    bool skipCut = false;  // the card was already stopped
    if (fam == kFamZ) {
        if (sign < 0) g_outputWord2 = g_outputWord2.load() & ~0x0100;
        SendIdle(3, 1ms);
    } else if (fam == kFamC) {
        SendIdle(3, 1ms);
    }
    // Direction of the jog in the order X, Y, Z, C, A, B, as CheckAxisLimits takes it. A diagonal
    // jog has both X and Y set.
    double unit[6] = {0, 0, 0, 0, 0, 0};
    unit[axis] = sign;
    unit[kAxisY] += withY;
    bool limited = false;
    // Tested before any motion for X, Y and Z. C is tested in the first pass of the loop, A and B
    // from the fifth pass on.
    if (fam == kFamX || fam == kFamY || fam == kFamZ) {
        if (CheckAxisLimits(dc, unit[0], unit[1], unit[2], 0, 0, 0) == 1) limited = true;
    }

    int privateTotal[2] = {0, 0};
    double markerCarry = 0.0;
    double markerCarryY = 0.0;
    const int mode = g_jogMode.load();

    if (limited) {
        // A limit found before Z moved leaves nothing of this jog to cut; X and Y still go through
        // the stop section.
        if (fam == kFamZ) skipCut = true;
        toStop = fam != kFamZ;
    } else if (!pendant && mode >= 2 && mode <= 6) {
        // --- single step ---
        g_jogMoved = 1;
        dlg.UpdateData(true);
        const float distance = StepDistance(dlg, axis, mode);
        g_jogStepDistance = distance;
        const int pulses = std::max(0, StepPulses(distance, mmpp));
        // The distance is rebuilt from whole pulses, so the move and the counters agree: 0.1 mm at
        // 0.003 mm per pulse is 33 pulses, and the move is 0.099 mm.
        const double mm = sign * pulses * mmpp;
        int aborted = 0;
        if (pulses > 0) {
            if (axis <= kAxisC) {
                double d[4] = {0, 0, 0, 0};
                d[axis] = mm;
                aborted = MoveRelativeXYZC(dc, d[0], d[1], d[2], d[3], info.speed->load(), 1, g_panelCard.load());
                // The result of a C move is dropped, so its step is counted whatever the move
                // returned.
                if (fam == kFamC) aborted = 0;
            } else {
                g_teachPulses[axis] += sign * pulses;
                aborted = ExecLinearMoveMultiAxis(dc, 0, 0, 0, axis == kAxisA ? mm : 0.0, axis == kAxisB ? mm : 0.0, 0,
                                                  0, 0, info.speed->load(), 1, nullptr, 1);
            }
        }
        if (aborted == 1) {
            toStop = true;
        } else {
            // The teach pulses of A and B were added before the move; CountPulses would add them a
            // second time, so the node counter alone is left to do.
            if (axis != kAxisA && axis != kAxisB) CountPulses(dlg, axis, sign * pulses, privateTotal);
            else g_nodeMovePulses[axis] += sign * pulses;
            if (axis == kAxisY) g_workPulsesY += sign * pulses;
            if (axis == kAxisZ) g_workPulsesZ += sign * pulses;
            if (axis == kAxisC) g_workPulsesC += sign * pulses;
            MoveMarker(dc, axis, sign * pulses, markerCarry);
            if (axis <= kAxisC)
                SendIdle(20, 5ms);
            else
                SendIdle(10, 1ms);
        }
    } else {
        // --- continuous ---
        const int vk = type == 1 ? info.key[side]
                       : (fam == kFamAB && g_jogByKey.load() == 1) ? info.key[side]
                                                                    : static_cast<int>(ui::VK_LBUTTON);
        // X, Y, A and B need three readings in a row of a released key, so one false reading does
        // not end the jog. Z and C stop at the first.
        const int releasesToEnd = (fam == kFamZ || fam == kFamC) ? 1 : 3;
        double accel = 0.8 * g_accelStepX.load();
        if (JetType()) accel = g_accelStepX.load() < 600 ? 600 : g_accelStepX.load();
        SCurve curve;
        if (fam == kFamAB) {
            double aMax = JetType() ? accel : 0.8 * g_accelStepX.load();
            // A and B climb no faster than the acceleration of C allows, except on the jet
            // machine, whose value has a floor of 600.
            if (!JetType() && aMax > g_accelStepC.load()) aMax = g_accelStepC.load();
            curve.Setup(aMax, rate, target);
        }
        double carry = 0.0;
        int released = 0;
        // The fault count at the start is the reference: any change during the jog ends it.
        const int faults = g_linkFaults.load();
        // A pass tests for the end first, then limits and inputs, then raises the rate and sends
        // one segment. A segment therefore goes out only after that pass's tests have let it
        // through.
        for (int n = 0; n < kMaxCycles; ++n) {
            ++g_stepCounter;
            int count = 0;
            // Pulses for 10 ms at the present rate, with the fraction carried over. A steady 1234
            // pulses per second give 12, 12 and 13, as the carry goes 0.34, 0.68 and then past 1.
            // Without it the axis would run slow.
            auto takeCount = [&] {
                const double exact = rate * 0.01 + carry;
                count = static_cast<int>(exact);
                carry = exact - count;
            };
            // A and B need their count before the hold test, because a release sends it as a last
            // segment. The other axes take theirs after the tests, so a pass that ends has used up
            // no pulses.
            if (fam == kFamAB) takeCount();
            // hold test
            if (pendant) {
                if (n >= kPendantSegments || (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x8001) != 0 ||
                    g_stopInputCount.load() > 0) {
                    toStop = true;
                    break;
                }
            } else if (JogStopAsked(dlg, faults)) {
                g_keyJogStopFlag = 1;  // a key still held starts no jog after it
                toStop = true;
                break;
            } else if (KeyHeld(vk)) {
                // The count of released readings starts over when the key is seen down again.
                released = 0;
            } else if (++released >= releasesToEnd) {
                if (fam == kFamAB && count > 0) {
                    CardSegment s = MakeStillSegment(1000);
                    s.axis[kAxisX] = {222, 0, 0};
                    // Twice the period runs the last pulses of A or B at half speed.
                    s.axis[axis] = {period * 2, count, 0};
                    s.word = g_outputWord.load();
                    SendSegmentPacket(s);
                    JogStepDisplay(axis, sign, dc, count);
                    CountPulses(dlg, axis, sign * count, privateTotal);
                }
                toStop = true;
                break;
            }
            g_capsLockOn = (ui::GetKeyState(ui::VK_CAPITAL) & 1) ? 1 : 0;
            // limit test; a cycle without the limit check still scans for the emergency input
            bool checked = false;
            bool hit = false;
            // The limit check runs at a different pace per family: every second pass for X, Y and
            // Z plus, every fourth for Z minus, A and B, and every pass for C.
            switch (fam) {
                case kFamX:
                case kFamY:
                    if (n % 2 == 0) {
                        checked = true;
                        hit = CheckAxisLimits(dc, unit[0], unit[1], 0, 0, 0, 0) == 1;
                    }
                    break;
                case kFamAB:
                    if (n > 0 && n % 4 == 0) {
                        checked = true;
                        hit = CheckAxisLimits(dc, 0, 0, 0, 0, unit[4], unit[5]) == 1;
                    }
                    break;
                case kFamZ:
                    if (n % (sign > 0 ? 2 : 4) == 0) {
                        checked = true;
                        hit = CheckAxisLimits(dc, 0, 0, unit[2], 0, 0, 0) == 1;
                        // Z plus reads its limit input directly as well, and shows the text itself
                        // because CheckAxisLimits reported no hit.
                        if (!hit && sign > 0) {
                            ScanCardInputs();
                            if (PlusLimit(kAxisZ).load() > 0) {
                                ShowBigText(dc, LimitText(kAxisZ, 1));
                                hit = true;
                            }
                        }
                    }
                    break;
                case kFamC:
                    checked = true;
                    hit = CheckAxisLimits(dc, 0, 0, 0, unit[3], 0, 0) == 1;
                    ScanCardInputs();
                    // C stops the card at once instead of running out the queue. The minus side
                    // needs a count of at least 2, the plus side 1.
                    if (!hit && (sign > 0 ? PlusLimit(kAxisC).load() > 0 : MinusLimit(kAxisC).load() > 1)) {
                        StopCardAtOnce();
                        SwitchOffProcessOutputs();
                        skipCut = true;
                        break;
                    }
                    break;
            }
            if (!checked) ScanCardInputs();
            if (g_emergencyCount.load() > 0) {
                // The emergency input ends every jog at once: card stopped, outputs off.
                StopCardAtOnce();
                SwitchOffProcessOutputs();
                skipCut = true;
                break;
            }
            // The break in the C case leaves just the switch; this one leaves the loop before
            // another segment is sent.
            if (skipCut) break;
            if (hit) {
                // For C the queue cut is skipped after a hit; the other axes have their queue cut
                // back.
                toStop = fam != kFamC;
                skipCut = fam == kFamC;
                break;
            }
            if (fam != kFamAB) takeCount();
            // ramp
            if (!slow) {
                switch (fam) {
                    case kFamX:
                    case kFamY: rate = static_cast<int>(rate + accel); break;
                    case kFamZ: rate += g_accelStepX.load(); break;
                    case kFamC: rate += g_accelStepC.load(); break;
                    case kFamAB: rate = curve.Next(rate); break;
                }
            }
            // SCurve and the plain additions both overshoot, so the rate is clipped before the
            // period is worked out from it.
            if (rate > cap) rate = cap;
            if (rate < 1) rate = 1;
            period = rate > 1 ? kClock / rate : kClock;
            g_jogRate = rate;
            // segment
            const bool halve = fam == kFamAB   ? g_capsLockOn.load() == 1
                               : (fam == kFamC && sign < 0) ? (g_jogShiftFast.load() == 1 || g_capsLockOn.load() == 1)
                                                            : g_jogShiftFast.load() == 1;
            const int sent = halve ? period / 2 : period;
            const bool galvo = (axis == kAxisX || axis == kAxisY) && (kind == 3 || kind == 4);
            // Pulses that go to the galvo do not move X or Y, so their displayed position stays.
            if (!galvo) JogStepDisplay(axis, sign, dc, count);
            CountPulses(dlg, axis, sign * count, privateTotal);
            if (withY != 0) {
                if (!galvo) JogStepDisplay(kAxisY, withY, dc, count);
                CountPulses(dlg, kAxisY, withY * count, privateTotal);
            }
            // A pass with no pulses still sends a segment, except for B.
            if (!(axis == kAxisB && count <= 0)) {
                CardSegment s = MakeStillSegment(1000);
                // The resting axes get a count of 0. The jogged axis is written after these
                // defaults; put earlier, its pulses would be overwritten.
                for (int a = kAxisX; a <= kAxisA; ++a) s.axis[a] = {1000, 0, 0};
                s.axis[kAxisB] = {2, 0, 0};
                // A diagonal jog gives Y the period and count of X, so both run at the same pulse
                // rate.
                if (fam == kFamX) s.axis[kAxisY] = {sent, withY != 0 ? count : 0, 0};
                if (fam == kFamY) s.axis[kAxisX] = {1100, 0, 0};
                if (fam == kFamAB) s.axis[kAxisX] = {222, 0, 0};
                s.axis[axis] = {sent, count, 0};
                // Read afresh for each segment, so an output switched during the jog reaches the
                // card with the next one.
                s.word = g_outputWord.load();
                SendSegmentPacket(s);
            }
            MoveMarker(dc, axis, sign * count, markerCarry);
            if (withY != 0) MoveMarker(dc, kAxisY, withY * count, markerCarryY);
            // The brake of the loop: without it segments would be sent as fast as the link takes
            // them, and a release would come far behind what is queued.
            WaitCardQueue(kQueueKeep);
        }
        // Covers the jog that used up kMaxCycles as well: unless the card was stopped at once, the
        // queue is cut.
        if (!skipCut) toStop = true;
    }

    // --- stop: cut the queue back and ramp down what stays ---
    if (toStop && !skipCut) {
        // What lies above the part left to run out: 60 queued segments give 42. With 18 or fewer
        // there is nothing to take back.
        const int n = g_cardQueueLevel.load() - kQueueAfterCut;
        g_jogStepCount = n;
        if (g_cardModeFlag.load() == 1) {
            g_jogStepCount = 0;
        } else if (n > 0) {
            // Noted before the take-back and restored after it, so the output bit and g_laserOn
            // stand as they did before the cut.
            const bool laserWasOn = axis <= kAxisC && (g_outputWord.load() & 0x0004) != 0;
            // The card's own count of what it still queues decides what is taken back: the
            // last reply's level is stale when the hold arrives late.
            const int cut = TakeBackQueued(kHistoryNewest, kQueueAfterCut, 0);
            g_jogStepCount = cut;
            if (laserWasOn) {
                g_outputWord.fetch_or(0x0004);
                g_laserOn = 1;
            }
            if (cut > 0) {
                // The pulses were counted when their segments were sent, so the dropped ones are
                // subtracted again. The value is used with its own sign and is not multiplied by
                // the jog's direction. The marker goes back by the same amount.
                const int dropped = g_unsentPulses[axis];
                CountPulses(dlg, axis, -dropped, privateTotal);
                MoveMarker(dc, axis, -dropped, markerCarry);
                if (withY != 0) {
                    const int droppedY = g_unsentPulses[kAxisY];
                    CountPulses(dlg, kAxisY, -droppedY, privateTotal);
                    MoveMarker(dc, kAxisY, -droppedY, markerCarryY);
                }
            }
        }
    }

    // --- end ---
    if ((fam == kFamX || fam == kFamY) && g_cardHold.load() == 1) ClearHoldFlag();
    if (fam == kFamX && sign < 0) SendIdle(1, 0ms);
    if (fam == kFamY) SendIdle(3, 0ms);
    if (fam == kFamZ || fam == kFamC) SendIdle(5, 1ms);
    char text[64];
    auto writeBar = [&](int a) {
        std::snprintf(text, sizeof text, kAxes[a].coordFormat, kAxes[a].pos->load() * kAxes[a].mmPerPulse->load());
        SetCoordinateBarText(kAxes[a].coordBarId, text);
    };
    if (fam == kFamX) {
        writeBar(kAxisX);
        // X writes the Y field too, since a diagonal jog moves both.
        writeBar(kAxisY);
    } else if (fam != kFamZ) {
        writeBar(axis);
    }
    // privateTotal already has the dropped pulses removed, and it stays 0 for galvo segments, so
    // this adds only what the machine axis travels.
    if (fam == kFamX) g_pitchCompPosX = static_cast<float>(g_pitchCompPosX.load() + privateTotal[0] * g_mmPerPulseX.load());
    if (fam == kFamY || withY != 0) g_pitchCompPosY = static_cast<float>(g_pitchCompPosY.load() + privateTotal[1] * g_mmPerPulseY.load());
    if (fam == kFamC) {
        if (sign > 0 ? PlusLimit(kAxisC).load() > 0 : MinusLimit(kAxisC).load() > 0)
            ShowBigText(dc, LimitText(kAxisC, sign));
    }
    if (fam != kFamAB) {
        g_motionBusy = 0;
        g_jogActive = 0;
    }
    g_manualMoveBusy = 0;
    EndJogLimitHold();
    g_jogMoved = 0;
    if (g_operatingMode.load() == kOperatingTeach && g_storePositionInTeachRecord) g_storePositionInTeachRecord();
    // The limit to C matches the four fields of a teach point below.
    if (g_teachEditMode.load() != 0 && axis <= kAxisC) {
        const int block = dlg.m_teachBlock.load();
        const int node = dlg.m_nodeNumber.load();
        if (block >= 0 && block < kTeachBlocks) {
            const int count = g_teachCounts[block].load();
            // Nodes count from 1. One past the last is allowed, so with 5 points node 6 is written
            // at index 5, as long as the block has room for it.
            if (node >= 1 && node <= count + 1 && node <= kTeachBlockRecords) {
                TeachPoint& p = g_teachTable[block][node - 1];
                const double mm = info.pos->load() * info.mmPerPulse->load();
                double* field[4] = {&p.X, &p.Y, &p.Z, &p.C};
                *field[axis] = mm;
                dlg.Invalidate();
            }
        }
    }
    if (ownButton) dlg.GetDlgItem(info.button[side]).SetBitmap(info.releasedFace[side]);
    g_machineReady = 1;
    if (fam != kFamC && fam != kFamAB && g_manualOpsAllowed.load() != 1)
        dlg.GetDlgItem(COperatePanelDlg::kRunButton).SetFocus();
}

// Free jog of the card's A (type 13) or B (type 14) channel, for the wire feed.
void ChannelJog(COperatePanelDlg& dlg, int channel, int sign) {
    (void)dlg;
    if (!MayMove(MoveCommand::kOtherJog)) return;
    if (g_holdAfterStop.load() == 1 || g_moveFinished.load() == 0) return;
    if (g_emergencyCount.load() > 0) return;
    LookForCard(kLookForCardMs);
    ui::View* pane = g_drawPane.load();
    ui::Dc viewDc = pane ? pane->GetDC() : ui::Dc();
    ui::Dc* dc = pane ? &viewDc : nullptr;
    if (g_limitZMinusCount.load() > 0) {
        ShowZMinusBanner(dc);
        return;
    }
    const double stepEq = g_stepEqA.load();
    if (!(stepEq > 0.001)) return;
    ResetFeedOverride();
    SetDirA(sign, 1);
    SetDirB(sign, 1);
    SetStatusText(0, channel == kAxisA ? (sign > 0 ? " A+" : " A-") : (sign > 0 ? " B+" : " B-"));
    g_jogActive = 1;
    g_manualMoveBusy = 1;
    g_machineReady = 0;
    const bool slow = g_jogSlowMode.load() != 0;
    const double v = g_jogSpeedX.load();
    // Both units add the same amount, 5 mm/s or 300 mm/min. With stepEq 5, 20 mm/s give 25 * 1000
    // / 5 = 5000, and 1200 mm/min give 1500 * 50 / 15 = 5000.
    int target = g_speedUnitMmPerSec.load() == 1 ? static_cast<int>((v + 5) * 1000.0 / stepEq)
                                                  : static_cast<int>((v + 300) * 50.0 / (3.0 * stepEq));
    if (slow) target = static_cast<int>(target * 0.04);
    if (target <= 1) target = 10;
    int rate = slow ? g_startRateXY[0] / 20 : g_startRateXY[0] / 2;
    if (rate < 1) rate = 10;
    if (rate > target) rate = target;
    double aMax = 0.8 * g_accelStepX.load();
    if (JetType() && sign < 0) aMax = g_accelStepX.load() < 600 ? 600 : g_accelStepX.load();
    SCurve curve;
    curve.Setup(aMax, rate, target);
    for (int n = 0; n < kMaxCycles; ++n) {
        ++g_stepCounter;
        if (!KeyHeld(ui::VK_LBUTTON)) break;
        ScanCardInputs();
        if (g_emergencyCount.load() > 0) {
            StopCardAtOnce();
            SwitchOffProcessOutputs();
            break;
        }
        // The added 1 keeps the channel turning at low rates: 50 pulses per second give 1 pulse a
        // segment instead of 0, and 1000 give 11.
        const int count = static_cast<int>(rate * 0.01 + 1);
        const int period = rate > 1 ? kClock / rate : kClock;
        if (!(channel == kAxisB && count < 1)) {
            CardSegment s = MakeStillSegment(1000);
            s.axis[kAxisX] = {222, 0, 0};
            s.axis[channel] = {period, count, 0};
            SendSegment(s);
        }
        // Paces the loop to a short queue, as the segments already queued still run after the
        // button is released.
        if (g_cardQueueLevel.load() > 15) std::this_thread::sleep_for(3ms);
        if (!slow) rate = curve.Next(rate);
        if (rate > target) rate = target;
    }
    SendIdle(1, 0ms);
    g_manualMoveBusy = 0;
    g_jogMoved = 0;
    g_machineReady = 1;
}

// The second card's channels U, V, W, D.
void ExtraAxisJog(COperatePanelDlg& dlg, int axis, int sign, int type) {
    if (!MayMove(MoveCommand::kOtherJog)) return;
    ScanCardInputs();
    if (g_holdAfterStop.load() == 1 || g_moveFinished.load() == 0 || g_operatingMode.load() == kOperatingTeach) return;
    LookForCard(kLookForCardMs);
    SendStillSegment(100);
    ScanCardInputs();
    if (g_pauseInputCount.load() > 0) return;
    static std::atomic<float>* const kEq[4] = {&g_stepEqU, &g_stepEqV, &g_stepEqW, &g_stepEqD};
    // Axes 1 to 4 are U, V, W and D. Another number uses the slot of U with a scale of 1 and has
    // no limit input tested.
    const bool known = axis >= 1 && axis <= 4;
    const double stepEq = known ? kEq[axis - 1]->load() : 1.0;
    // The scale of U is needed for each channel, because the single step below converts its
    // distance with it.
    if (!(stepEq > 0.0) || !(g_stepEqU.load() > 0.0f)) return;
    ClearHoldFlag();
    g_moveInterruptState = 3;
    static const char* const kPlus[4] = {"  U+", "  V+", "  W+", "  D+"};
    static const char* const kMinus[4] = {"  U-", "  V-", "  W-", "  D-"};
    const int idx = known ? axis - 1 : 0;
    SetStatusText(0, sign > 0 ? kPlus[idx] : kMinus[idx]);
    g_jogActive = 1;
    g_manualMoveBusy = 1;
    ui::View* pane = g_drawPane.load();
    ui::Dc viewDc = pane ? pane->GetDC() : ui::Dc();
    ui::Dc* dc = pane ? &viewDc : nullptr;
    const bool slow = g_jogSlowMode.load() != 0;
    int target = JogRateOf(g_jogSpeedX.load(), stepEq);
    if (slow) target = static_cast<int>(target * 0.04);
    if (target <= 1) target = 10;
    const int start = known ? JogRateOf(g_startSpeedExtra[idx].load(), stepEq) : JogRateOf(50, 1.0);
    int rate = slow ? static_cast<int>(start * 0.05) : start / 2;
    if (rate < 1) rate = 1;
    int period = kClock / rate;
    // The four bits switch together, set for plus and cleared for minus, whichever channel moves.
    // The segment after this takes them to the second card without motion, ahead of the first
    // pulses.
    g_outputWord2 = sign > 0 ? (g_outputWord2.load() | 0x0F00) : (g_outputWord2.load() & ~0x0F00);
    {
        CardSegment s = MakeStillSegment(1000);
        s.word = g_outputWord2.load();
        SendSegmentPacketCard2(s);
    }
    std::atomic<int>* const kPos[4] = {&g_posU, &g_posV, &g_posW, &g_posD};
    const int mode = g_jogMode.load();
    if (mode >= 2 && mode <= 6) {
        g_jogMoved = 1;
        dlg.UpdateData(true);
        const float distance = mode == 6 ? dlg.m_jogStep.load() : dlg.m_stepPresets[mode - 2].load();
        g_jogStepDistance = distance;
        // With the scale at 5, 0.1 mm is 100 / 5 = 20 pulses, turned back into 0.1 mm for the
        // move.
        int pulses = static_cast<int>(distance * 1000.0 / g_stepEqU.load() + 0.5);
        if (pulses < 0) pulses = 0;
        const double mm = sign * pulses * g_stepEqU.load() * 0.001;
        double d[4] = {0, 0, 0, 0};
        d[idx] = mm;
        if (pulses > 0) ExecLinearMoveExtraAxes(dc, d[0], d[1], d[2], d[3], g_jogSpeedX.load(), 1, 0);
        SendStillSegment(1000);
    } else {
        double carry = 0.0;
        for (int n = 0; n < kMaxCycles; ++n) {
            ++g_stepCounter;
            if (type == 2 && !KeyHeld(ui::VK_LBUTTON)) break;
            ScanCard2Inputs();
            ScanCardInputs();
            if (g_emergencyCount.load() > 0) {
                StopCardAtOnce();
                SwitchOffProcessOutputs();
                break;
            }
            // Laid out like the first card's limits, minus first and plus third of three: V plus
            // is entry 5. One count is not enough to stop; it takes two.
            const int limit = known ? g_card2InputCount[(idx * 3) + (sign > 0 ? 2 : 0)].load() : 0;
            if (limit > 1) {
                StopCardAtOnce();
                SwitchOffProcessOutputs();
                break;
            }
            const double exact = rate * 0.01 + carry;
            const int count = static_cast<int>(exact);
            carry = exact - count;
            CardSegment s = MakeStillSegment(1000);
            s.axis[known ? idx : 0] = {period, count, 0};
            s.word = g_outputWord2.load();
            SendSegmentPacketCard2(s);
            switch (idx) {
                case 0: sign > 0 ? StepUPlus(dc, count) : StepUMinus(dc, count); break;
                case 1: sign > 0 ? StepVPlus(dc, count) : StepVMinus(dc, count); break;
                case 2: sign > 0 ? StepWPlus(dc, count) : StepWMinus(dc, count); break;
                default: sign > 0 ? StepDPlus(dc, count) : StepDMinus(dc, count); break;
            }
            if (!slow) {
                rate += g_accelStepX.load();
                if (rate > target) rate = target;
                // Keeps the division below from a zero rate.
                if (rate < 1) rate = 1;
                period = kClock / rate;
            }
        }
    }
    (void)kPos;
    if ((sign > 0 ? g_card2InputCount[2] : g_card2InputCount[0]).load() > 1)
        ShowBigText(dc, g_chineseUi.load() == 1 ? (sign > 0 ? "U轴正极限" : "U轴负极限")
                                                : (sign > 0 ? "U + Limit" : "U - Limit"));
    g_jogActive = 0;
    g_motionBusy = 0;
    g_manualMoveBusy = 0;
    g_jogMoved = 0;
}

// Type 5 of the Z routines: toggles one output instead of moving.
void OutputToggleJog(int bit) {
    if (g_pauseInputCount.load() > 0) {
        if (g_chineseUi.load() == 1) ui::MessageBox("暂停");
        return;
    }
    g_outputWord.fetch_xor(bit);
    SendIdle(2, 0ms);
    std::this_thread::sleep_for(200ms);
}

}  // namespace

namespace {

// The X routines' codes: the pendant's 15 and 21 jog A, 16 and 31 jog B, 5 and 6 run X with
// Y plus or minus, 11 is its X key.
void XRoutine(COperatePanelDlg& dlg, int sign, int type) {
    switch (type) {
        case 13:
        case 14: return ChannelJog(dlg, type == 13 ? kAxisA : kAxisB, sign);
        case 15:
        case 21: return AxisJog(dlg, kAxisA, sign, 3, true);
        case 16:
        case 31: return AxisJog(dlg, kAxisB, sign, 4, true);
        case 5:
        case 6: return AxisJog(dlg, kAxisX, sign, type, true, type == 5 ? 1 : -1);
        case 11: return AxisJog(dlg, kAxisX, sign, type, true);
        // Types 3 and 4 come from the A and B buttons and are held jogs here, while the pendant's
        // codes above pass the same numbers with the pendant flag set.
        default: return AxisJog(dlg, type == 3 ? kAxisA : type == 4 ? kAxisB : kAxisX, sign, type);
    }
}

// Codes only the pendant passes to the Y, Z and C routines.
bool PendantType(int axis, int type) { return type == 11 || (type == 3 && (axis == kAxisZ || axis == kAxisC)); }

}  // namespace

void COperatePanelDlg::JogXPlus(int type) { XRoutine(*this, 1, type); }
void COperatePanelDlg::JogXMinus(int type) { XRoutine(*this, -1, type); }

void COperatePanelDlg::JogYPlus(int type, int axis) {
    (void)axis;
    AxisJog(*this, kAxisY, 1, type, PendantType(kAxisY, type));
}

void COperatePanelDlg::JogYMinus(int type, int axis) {
    (void)axis;
    AxisJog(*this, kAxisY, -1, type, PendantType(kAxisY, type));
}

// Type 5 flips output bit 0x0002 and moves nothing, but is still refused while a stop holds or a
// move is unfinished.
void COperatePanelDlg::JogZPlus(int type) {
    if (type == 5) {
        if (g_holdAfterStop.load() == 1 || g_moveFinished.load() == 0) return;
        return OutputToggleJog(0x0002);
    }
    AxisJog(*this, kAxisZ, 1, type, PendantType(kAxisZ, type));
}

// Type 5 flips bit 0x0001 here and is refused on the emergency input as well.
void COperatePanelDlg::JogZMinus(int type) {
    if (type == 5) {
        if (g_emergencyCount.load() > 0 || g_holdAfterStop.load() == 1 || g_moveFinished.load() == 0) return;
        return OutputToggleJog(0x0001);
    }
    AxisJog(*this, kAxisZ, -1, type, PendantType(kAxisZ, type));
}

void COperatePanelDlg::JogCPlus(int type) { AxisJog(*this, kAxisC, 1, type, PendantType(kAxisC, type)); }
void COperatePanelDlg::JogCMinus(int type) { AxisJog(*this, kAxisC, -1, type, PendantType(kAxisC, type)); }
void COperatePanelDlg::JogUPlus(int type, int axis) { ExtraAxisJog(*this, axis, 1, type); }
void COperatePanelDlg::JogUMinus(int type, int axis) { ExtraAxisJog(*this, axis, -1, type); }

// --- jog mode radios and step edits ---

namespace {
// Choosing a radio may report the machine ready only if nothing moves and no homing runs.
void RadioEnd() {
    if (g_motionBusy.load() == 0 && g_homingActive.load() == 0) g_machineReady = 1;
}
}  // namespace

void COperatePanelDlg::OnJogContinuous() {
    g_uiModalState = 3;
    m_jogRadio = 0;
    // Mode 1 lies outside the step range 2 to 6, which is what makes AxisJog run for as long as
    // the button is held.
    g_jogMode = 1;
    RadioEnd();
}

void COperatePanelDlg::OnJogStep1() {
    g_uiModalState = 3;
    // Has to come first, so that the preset copied below is the one now in the edit.
    UpdateData(true);
    m_jogRadio = 1;
    // The mode is the preset's index plus 2, the relation StepDistance reverses. The handlers for
    // steps 2 to 4 follow the same rule.
    g_jogMode = 2;
    const float v = m_stepPresets[0].load();
    g_jogStepPreset1 = v;
    g_optL1F50 = v;
    g_jogStepDistance = v;
    RadioEnd();
}

void COperatePanelDlg::OnJogStep2() {
    g_uiModalState = 3;
    UpdateData(true);
    m_jogRadio = 1;
    g_jogMode = 3;
    g_jogStepPreset2 = m_stepPresets[1].load();
    g_jogStepDistance = m_stepPresets[1].load();
    RadioEnd();
}

void COperatePanelDlg::OnJogStep3() {
    g_uiModalState = 3;
    UpdateData(true);
    m_jogRadio = 1;
    g_jogMode = 4;
    g_jogStepPreset3 = m_stepPresets[2].load();
    g_jogStepDistance = m_stepPresets[2].load();
    RadioEnd();
}

void COperatePanelDlg::OnJogStep4() {
    g_uiModalState = 3;
    UpdateData(true);
    m_jogRadio = 1;
    g_jogMode = 5;
    g_jogStepPreset4 = m_stepPresets[3].load();
    g_jogStepDistance = m_stepPresets[3].load();
    RadioEnd();
}

void COperatePanelDlg::OnJogStep5() {
    g_uiModalState = 3;
    UpdateData(true);
    m_jogRadio = 1;
    g_jogMode = 6;
    // The fifth distance lives in m_jogStep, outside the presets, so there is no preset setting to
    // update.
    g_jogStepDistance = m_jogStep.load();
    RadioEnd();
}

// Leaving an edit selects its step, so a typed distance takes effect without a click on the radio.
// Slots count from 1.
void COperatePanelDlg::OnJogStepEdit(int slot) {
    // The mode becomes the edit's slot; the radios' marks stay as they are.
    switch (slot) {
        case 1: OnJogStep1(); break;
        case 2: OnJogStep2(); break;
        case 3: OnJogStep3(); break;
        case 4: OnJogStep4(); break;
        default: OnJogStep5(); break;
    }
    g_panelEditFocus = 0;
}

void COperatePanelDlg::AddJogHandlers() {
    AddCommand(1414, [this] { OnJogContinuous(); });
    AddCommand(1415, [this] { OnJogStep1(); });
    AddCommand(1416, [this] { OnJogStep2(); });
    AddCommand(1417, [this] { OnJogStep3(); });
    AddCommand(1418, [this] { OnJogStep4(); });
    AddCommand(1419, [this] { OnJogStep5(); });
    // In slot order, which is why 1180 stands last: the position plus 1 is passed on as the slot.
    const int edits[5] = {1181, 1182, 1183, 1184, 1180};
    for (int i = 0; i < 5; ++i) AddNotify(edits[i], ui::EN_KILLFOCUS, [this, i] { OnJogStepEdit(i + 1); });
    // Lets a paused run work out the step for a jog key through this pointer, as the function
    // itself is local to this unit.
    g_keyStepPulses = KeyStepPulses;
}

// Call before sending pulses, whose counts have no sign. An axis not listed is treated as B.
void JogSetDirection(int axis, int sign) {
    const int card = g_panelCard.load();
    switch (axis) {
        case kAxisX: SetDirX(sign, card); break;
        case kAxisY: SetDirY(sign, card); break;
        case kAxisZ: SetDirZ(sign, card); break;
        case kAxisC: SetDirC(sign, card); break;
        case kAxisA: SetDirA(sign, card); break;
        default: SetDirB(sign, card); break;
    }
}

// n is a plain count and the sign picks the routine, so zero and negative counts do nothing.
// Pulses taken back after a stop are not passed through here.
void JogStepDisplay(int axis, int sign, ui::Dc* dc, int n) {
    if (n <= 0) return;
    switch (axis) {
        case kAxisX: sign > 0 ? StepXPlus(dc, n, 3) : StepXMinus(dc, n, 3); break;
        case kAxisY: sign > 0 ? StepYPlus(dc, n, 3) : StepYMinus(dc, n, 3); break;
        case kAxisZ: sign > 0 ? StepZPlus(dc, n) : StepZMinus(dc, n); break;
        case kAxisC: sign > 0 ? StepCPlus(dc, n) : StepCMinus(dc, n); break;
        case kAxisA: sign > 0 ? StepAPlus(dc, n) : StepAMinus(dc, n); break;
        default: sign > 0 ? StepBPlus(dc, n) : StepBMinus(dc, n); break;
    }
}
