// The panel's 90 ms poll of an idle machine: input-to-output bindings, station requests, the
// card's keep-alive segment and input scan, and the monitor that answers the machine's inputs
// (start input, jogs by teach pendant and limit inputs, handwheel, foot pedal, return input).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "core/axis_counters.h"
#include "core/cut_sequence.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/card_hold.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "motion/relative_move.h"
#include "motion/tangential.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/view.h"
#include "program/head_marker.h"
#include "program/plot.h"
#include "program/store.h"
#include "program/teach_data.h"
#include "runner/runner.h"

// Steps 1, 2, 3, 1 and so on, but only while g_machineReady is 0. OnTimer goes on past its first
// check only at 3, so a busy machine has its bindings and station requests served on every third
// tick.
std::atomic<int> g_pollTick{0};
// Decides which station input OnTimer may latch: with 2 here input 1 is taken, with 1 here input
// 2, so a request for the station already recorded is passed over.
std::atomic<int> g_lastStation{1};

namespace {

using namespace std::chrono_literals;

constexpr int kClock = 50000000;  // ticks per second of the card
// Upper bound on the passes of one input jog or one handwheel session, so neither loop can run
// forever on an input that stays on.
constexpr int kMaxCycles = 500000;
constexpr int kInputJogQueueKept = 18;  // segments left queued when a jog by input stops

// Bindings seen active on the last tick that served them: a held input toggles once.
int g_bindingWasActive[2] = {0, 0};

void SendIdle() { SendIdleNow(); }

// A number outside 1..kLogicalInputs-1 reads as inactive, so an unassigned 0 needs no check by the
// caller. A negative count reads as inactive too, which is how MonitorExternalInputs makes a press
// it has already used, set to -8000, look released.
bool In(int n) { return n >= 1 && n < kLogicalInputs && g_logicalInputs[n].load() > 0; }
int InCount(int n) { return n >= 1 && n < kLogicalInputs ? g_logicalInputs[n].load() : 0; }

// Leaves at most one request pending: latch n becomes 5 and the others from 1 up are cleared. When
// several inputs are on in one tick the last call wins, so in OnTimer the highest of inputs 3 to
// 10 prevails.
void LatchOnly(int n) {
    for (int k = 1; k < kInputLatches; ++k) g_inputLatch[k] = k == n ? 5 : 0;
}

std::atomic<int>& LimitCount(int input) { return g_limitInputCount[input]; }

bool AnyLimitButton() {
    for (int i : {kLimitXMinus, kLimitXPlus, kLimitYMinus, kLimitYPlus, kLimitZMinus, kLimitZPlus, kLimitCMinus,
                  kLimitCPlus, kLimitAMinus, kLimitAPlus, kLimitBMinus})
        if (LimitCount(i).load() > 0) return true;
    return false;
}

// When the jog section of an input holds the card before it moves.
enum HoldRule : int { kHoldAlways, kHoldIfXMinus, kHoldIfTriggeredOrZPlus, kHoldIfYMinus, kHoldIfYPlus, kHoldNever };
// Extra condition of the limit-input trigger.
enum Extra : int { kNoExtra, kFastOff, kPedalFree };

// One row describes a jog of one axis in one direction. The button is the limit input at the end
// opposite to the travel and the refused input is the one ahead, so a limit switch used as a
// button drives the axis away from itself.
struct Section {
    int axis, sign;
    int pendA, pendB;      // teach pendant inputs
    int button;            // limit input used as a jog button
    Extra extra;
    int refused;           // limit input in the direction of travel
    HoldRule hold;
    int ownLimit;          // limit input that ends the jog, -1 for the X/Y limit check
    int ownThreshold;      // count above which it ends
    bool stopsCard;        // Z, C: the own limit stops the card and the outputs
    std::atomic<int>* stepFeed;  // feed of the single step
};

// MonitorExternalInputs tries the rows in this order, one jog after the other. On the pendant,
// inputs 2, 3 and 4 choose the axis pair and 5, 6, 9 and 10 the axis and direction within it: 2
// with 6 is X plus, 3 with 6 is Z plus, 4 with 6 is A plus.
const Section kSections[] = {
    {kAxisY, 1, 2, 10, kLimitYMinus, kFastOff, kLimitYPlus, kHoldAlways, -1, 0, false, &g_jogSpeedY},
    {kAxisY, -1, 2, 9, kLimitYPlus, kFastOff, kLimitYMinus, kHoldAlways, -1, 0, false, &g_jogSpeedY},
    {kAxisX, 1, 2, 6, kLimitXMinus, kFastOff, kLimitXPlus, kHoldAlways, -1, 0, false, &g_jogSpeedX},
    {kAxisX, -1, 2, 5, kLimitXPlus, kFastOff, kLimitXMinus, kHoldAlways, -1, 0, false, &g_jogSpeedX},
    {kAxisZ, 1, 6, 3, kLimitZMinus, kNoExtra, kLimitZPlus, kHoldIfXMinus, kLimitZPlus, 3, true, &g_jogSpeedX},
    {kAxisZ, -1, 5, 3, kLimitZPlus, kNoExtra, kLimitZMinus, kHoldIfTriggeredOrZPlus, kLimitZMinus, 3, true, &g_jogSpeedX},
    {kAxisC, 1, 10, 3, kLimitCMinus, kNoExtra, kLimitCPlus, kHoldIfYMinus, kLimitCPlus, 3, true, &g_jogSpeedX},
    {kAxisC, -1, 9, 3, kLimitCPlus, kNoExtra, kLimitCMinus, kHoldIfYPlus, kLimitCMinus, 0, true, &g_jogSpeedX},
    {kAxisA, 1, 6, 4, kLimitAMinus, kNoExtra, kLimitAPlus, kHoldNever, kLimitAPlus, 3, false, &g_jogSpeedA},
    {kAxisA, -1, 5, 4, kLimitAPlus, kNoExtra, kLimitAMinus, kHoldNever, kLimitAMinus, 3, false, &g_jogSpeedA},
    {kAxisB, 1, 10, 4, kLimitBMinus, kPedalFree, kLimitBPlus, kHoldNever, kLimitBPlus, 2, false, &g_jogSpeedB},
    {kAxisB, -1, 9, 4, kLimitBPlus, kPedalFree, kLimitBMinus, kHoldNever, kLimitBMinus, 3, false, &g_jogSpeedB},
};

struct AxisScale {
    std::atomic<int>* speed;
    std::atomic<float>* stepEq;
    std::atomic<double>* mmPerPulse;
};
// Indexed by the axis constants, so the rows must stay in the order X Y Z C A B.
const AxisScale kScales[kCardAxes] = {
    {&g_jogSpeedX, &g_stepEqX, &g_mmPerPulseX}, {&g_jogSpeedY, &g_stepEqY, &g_mmPerPulseY},
    {&g_jogSpeedZ, &g_stepEqZ, &g_mmPerPulseZ}, {&g_jogSpeedC, &g_stepEqC, &g_mmPerPulseC},
    {&g_jogSpeedA, &g_stepEqA, &g_mmPerPulseA}, {&g_jogSpeedB, &g_stepEqB, &g_mmPerPulseB},
};


// Keeps the teach counter of any axis and the jog counter of X to C in step with the pulses
// queued. InputJog calls it again with the opposite sign for pulses the card gave back.
void CountJog(int axis, int signedPulses) {
    g_teachPulses[axis] += signedPulses;
    if (axis <= kAxisC) g_jogPulses[axis] += signedPulses;
}

void ShiftView(ui::Dc* dc, int axis, int signedPulses) {
    if (axis == kAxisX) g_viewOffsetX += static_cast<int>(signedPulses * g_viewScale.load());
    if (axis == kAxisY) g_viewOffsetY -= static_cast<int>(signedPulses * g_viewScale.load());
    if (axis == kAxisX || axis == kAxisY) MoveJogMarker(dc);
}

// The pendant needs both of its inputs at once, and the extra condition does not apply to it.
// Through the limit inputs, X and Y jog only while the handwheel's fast input is off, and B only
// while pin 18 is not set up as the laser pedal.
bool Triggered(const Section& s) {
    if (g_hasTeachPendant.load() == 1 && In(s.pendA) && In(s.pendB)) return true;
    if (g_limitAsJogButtons.load() != 1 || LimitCount(s.button).load() <= 0) return false;
    switch (s.extra) {
        case kFastOff: return g_handwheelFastCount.load() < 1;
        case kPedalFree: return g_pin18PedalLaser.load() == 0;
        default: return true;
    }
}

// Unlike Triggered, this ignores the pendant and the extra condition. It tells whether the limit
// input itself is on, which decides the hold before a Z minus jog and whether a held run handles
// the jog instead.
bool TriggeredByLimit(const Section& s) {
    return g_limitAsJogButtons.load() == 1 && LimitCount(s.button).load() > 0;
}

void EmergencyEnd() {
    StopCardAtOnce();
    SwitchOffProcessOutputs();
}

// One jog by input: runs while its trigger holds, then ramps down.
void InputJog(const Section& s, ui::Dc* dc) {
    // The jog goes through fixed stages: hold the card if the row asks for it, scan, refuse or set
    // the rate, then either one fixed step or a loop of short segments. When the loop ends
    // normally, the segments still queued are taken back and the counters corrected.
    const AxisScale& sc = kScales[s.axis];
    switch (s.hold) {
        case kHoldAlways: HoldCard(); break;
        case kHoldIfXMinus: if (LimitCount(kLimitXMinus).load() > 0) HoldCard(); break;
        case kHoldIfTriggeredOrZPlus:
            if (TriggeredByLimit(s) || LimitCount(kLimitZPlus).load() > 0) HoldCard();
            break;
        case kHoldIfYMinus: if (LimitCount(kLimitYMinus).load() > 0) HoldCard(); break;
        case kHoldIfYPlus: if (LimitCount(kLimitYPlus).load() > 0) HoldCard(); break;
        case kHoldNever: break;
    }
    // Scanned after the hold, so that the refusal below rests on fresh counts and not on those
    // that triggered the jog.
    ScanCardInputs();
    if (LimitCount(s.refused).load() > 0 || g_emergencyCount.load() > 0) {
        SendIdle();
        return;
    }
    // An unset scale refuses the jog: nothing is sent, nothing divides by zero.
    const double stepEq = sc.stepEq->load();
    const double mmpp = sc.mmPerPulse->load();
    // Written as negated comparisons so that a NaN scale is refused as well as a zero or negative
    // one.
    if (!(stepEq > 0.001) || !(mmpp > 0.0)) return;

    const bool slow = g_jogSlowMode.load() != 0;
    int target = JogRateOf(sc.speed->load(), stepEq);
    if (slow) {
        target = static_cast<int>(target * 0.04);
        g_jogTargetRateZ = static_cast<int>(g_jogTargetRateZ.load() * 0.04);
    }
    // A rate that truncated to 1 or less would barely move, so it is replaced by one derived from
    // the scale: with stepEq 2.5 it becomes 5000 / 2.5 = 2000 pulses per second.
    if (target <= 1) target = static_cast<int>(5000 / stepEq);
    g_jogTargetRate = target;
    int rate = g_startRateXY[0] / 2;
    int period = rate > 1 ? kClock / rate : kClock;
    JogSetDirection(s.axis, s.sign);

    const int mode = g_jogMode.load();
    if (mode > 1) {
        // The small addition keeps a distance that is a whole number of pulses from being
        // truncated one short: 0.1 mm at 0.001 mm per pulse gives 100.002, hence 100. A distance
        // below one pulse gives 0 and nothing moves.
        const int pulses = static_cast<int>((g_jogStepDistance.load() + 0.000002) / mmpp);
        if (pulses > 0) {
            CountJog(s.axis, s.sign * pulses);
            // Recomputed from the whole pulses, not taken from the requested distance, so that the
            // move sent and the pulses just counted describe the same travel.
            const double mm = s.sign * pulses * mmpp;
            if (s.axis <= kAxisC) {
                double d[4] = {0, 0, 0, 0};
                // Relies on X, Y, Z and C being axes 0 to 3 in that order, as the call below
                // passes the four slots by position.
                d[s.axis] = mm;
                MoveRelativeXYZC(dc, d[0], d[1], d[2], d[3], s.stepFeed->load(), 1, g_panelCard.load());
            } else {
                ExecLinearMoveMultiAxis(dc, 0, 0, 0, s.axis == kAxisA ? mm : 0.0, s.axis == kAxisB ? mm : 0.0, 0, 0, 0,
                                        s.stepFeed->load(), 1, nullptr, 1);
            }
            ShiftView(dc, s.axis, s.sign * pulses);
        }
        for (int i = 0; i < 30; ++i) {
            SendIdle();
            std::this_thread::sleep_for(1ms);
        }
        SendIdle();
        return;
    }

    const bool planar = s.axis == kAxisX || s.axis == kAxisY;
    // Stays true when the trigger is released, the pause input comes or the pass limit is reached;
    // the queue is then cut short below. Limit and emergency endings clear it and skip that step.
    bool ramp = true;
    for (int n = 0; n < kMaxCycles; ++n) {
        // X and Y have no own limit in the table. On every fourth pass they go through the axis
        // limit check, which gets only the direction as +1 or -1; the other passes scan the
        // inputs.
        if (planar && n % 4 == 0) {
            MoveJogMarker(dc);
            double d[2] = {0, 0};
            d[s.axis] = s.sign;
            if (CheckAxisLimits(dc, d[0], d[1], 0, 0, 0, 0) == 1) {
                ramp = false;
                break;
            }
        } else {
            ScanCardInputs();
        }
        // Every jog by input ends at once on the emergency input.
        if (g_emergencyCount.load() > 0) {
            EmergencyEnd();
            ramp = false;
            break;
        }
        // The count must exceed the row's threshold: with 3 the jog ends at a count of 4, with 0
        // at the first. Z and C also stop the card and the process outputs, whereas A and B just
        // stop sending segments.
        if (s.ownLimit >= 0 && LimitCount(s.ownLimit).load() > s.ownThreshold) {
            if (s.stopsCard) EmergencyEnd();
            ramp = false;
            break;
        }
        if (g_pauseInputCount.load() > 0 || !Triggered(s)) break;
        // Slow mode never accelerates: the rate stays at its starting value, clipped to the 4 %
        // target. Otherwise each pass adds one acceleration step until the target is reached.
        if (slow) {
            if (n < 60) std::this_thread::sleep_for(1ms);
        } else {
            rate += g_accelStepX.load();
        }
        if (rate > target) rate = target;
        if (rate < 1) rate = 1;
        period = kClock / rate;
        // A segment holds about 10 ms of motion. At 5000 pulses per second the period is
        // 50,000,000 / 5000 = 10,000 ticks and the count 50, together 500,000 ticks. Below 100
        // pulses per second it is a single pulse and lasts longer.
        int pulses = static_cast<int>(rate * 0.01);
        if (pulses < 1) pulses = 1;
        int sent = period;
        // The second segment doubles both count and period, so it runs at half the speed for four
        // times as long: 50 pulses of 10,000 ticks become 100 of 20,000, or 40 ms.
        if (n == 1) {
            pulses *= 2;
            sent *= 2;
        }
        JogStepDisplay(s.axis, s.sign, dc, pulses);
        // Built from the current output word, so that the outputs keep their state while the axis
        // moves.
        CardSegment seg = MakeIdleSegment(g_outputWord.load());
        seg.axis[s.axis] = {sent, pulses, 0};
        if (s.axis <= kAxisC)
            SendSegmentPacket(seg);
        else
            SendSegment(seg);
        CountJog(s.axis, s.sign * pulses);
        ShiftView(dc, s.axis, s.sign * pulses);
        // Segments are produced faster than the card runs them; waiting above 90 lets the queue
        // drain instead of growing without end.
        if (g_cardQueueLevel.load() > 90) std::this_thread::sleep_for(2ms);
    }
    if (ramp) {
        // Taken back by what the card says it queues when held, not by the last reply's level.
        const int n = TakeBackQueued(kHistoryNewest, kInputJogQueueKept, 0);
        // Pulses were counted when queued, so those that came back must be subtracted, or the
        // counters and the view would run ahead of the axis. With 40 unsent pulses in plus, both
        // go back by 40.
        if (n > 0) {
            CountJog(s.axis, -g_unsentPulses[s.axis]);
            rate -= 2 * n * g_accelStepX.load();
            ShiftView(dc, s.axis, -g_unsentPulses[s.axis]);
        }
    }
    g_jogRate = rate;
    SendIdle();
}

void ShowAllPositions() {
    static std::atomic<int>* const kPos[6] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
    char text[64];
    for (int a = 0; a < 6; ++a) {
        // The counters hold pulses and the bar shows millimetres or degrees: 12,500 pulses at
        // 0.001 read 12.5000.
        std::snprintf(text, sizeof text, a == kAxisA ? "%.4f" : "%.4f ", kPos[a]->load() * kScales[a].mmPerPulse->load());
        SetCoordinateBarText(kCoordBarFirstId + a, text);
    }
}

const char* HandwheelLimitText(int axis, int dir) {
    static const char* const kZh[6][2] = {{"X轴负极限", "X轴正极限"}, {"Y轴负极限", "Y轴正极限"},
                                          {"Z轴负极限", "Z轴正极限"}, {"C轴负极限", "C轴正极限"},
                                          {"A轴负极限", "A轴正极限"}, {"B轴负极限", "B轴正极限"}};
    static const char* const kEn[6][2] = {{"X - Limit", "X + Limit"}, {"Y - Limit", "Y + Limit"},
                                          {"Z - Limit", "Z + Limit"}, {"C - Limit", "C + Limit"},
                                          {"A - Limit", "A + Limit"}, {"B - Limit", "B + Limit"}};
    const int side = dir > 0 ? 1 : 0;
    return g_chineseUi.load() == 1 ? kZh[axis][side] : kEn[axis][side];
}

void HandwheelLoop(ui::Dc* dc) {
    ReadHandwheelInputs();
    SendIdle();
    // Taken before the 20 ms wait, so that a turn of the wheel during the wait still counts in the
    // first pass.
    int baseline = g_handwheelCounterA.load();
    const int selected = g_handwheelAxis.load();
    if (!(g_handwheelPhaseA.load() == 1 || g_handwheelPhaseB.load() == 1) || selected < 1 || selected > 6) return;
    std::this_thread::sleep_for(20ms);
    SendIdle();
    const int axis = selected - 1;
    const double stepEq = axis == kAxisB ? g_stepEqB.load() : g_stepEqX.load();
    if (!(stepEq > 0.0)) return;  // no scale, no pulses: nothing is sent
    int unchanged = 0;
    for (int pass = 0; pass < kMaxCycles; ++pass) {
        ReadHandwheelInputs();
        const int counter = g_handwheelCounterA.load();
        const int delta = HandwheelDelta(counter, baseline);
        int pulses = HandwheelPulses(delta, g_handwheelMmPerRev.load(), stepEq);
        std::this_thread::sleep_for(1ms);
        // Moving the baseline on every pass uses each wheel count once, even when the limit below
        // suppresses its pulses; those counts are dropped and not made up later.
        baseline = counter;
        unchanged = delta == 0 ? unchanged + 1 : 0;
        // Seven passes in a row without a change of the counter end the session and give control
        // back to the poll.
        if (unchanged > 6) break;
        const int dir = pulses >= 0 ? 1 : -1;
        JogSetDirection(axis, dir);
        ScanCardInputs();
        if (g_emergencyCount.load() > 0) {
            EmergencyEnd();
            break;
        }
        // The limit counts lie three to an axis, minus first and plus third: for Z, axis 2, these
        // are entries 6 and 8.
        const int minus = g_limitInputCount[axis * 3].load();
        const int plus = g_limitInputCount[axis * 3 + 2].load();
        // Only motion towards the active limit is suppressed, so the wheel can still be turned
        // back to leave it.
        if ((dir < 0 && minus > 0) || (dir > 0 && plus > 0)) {
            pulses = 0;
            ShowBigText(dc, HandwheelLimitText(axis, dir));
        }
        int count = pulses < 0 ? -pulses : pulses;
        if (count == 0) {
            // A pass without pulses only keeps the link alive.
            SendIdle();
            continue;
        }
        // Spreads the pulses over 500,000 ticks, 10 ms: 50 pulses get 10,000 ticks each. The cap
        // of 90,000 takes effect at 5 pulses or fewer, which then finish sooner. A count of 0 has
        // already left the pass, so nothing divides by zero.
        int period = 500000 / count;
        if (period > 90000) period = 90000;
        const int level = g_cardQueueLevel.load();
        if (level > 32)
            std::this_thread::sleep_for(5ms);
        else if (level > 26)
            std::this_thread::sleep_for(4ms);
        else if (level > 20)
            std::this_thread::sleep_for(2ms);
        if (g_handwheelFastCount.load() > 1) {
            const int f = g_handwheelFastFactor.load() > 1 ? g_handwheelFastFactor.load() : 1;
            // Count and period change by the same factor, so the segment lasts as long but travels
            // further: 10 pulses of 50,000 ticks at factor 5 become 50 of 10,000.
            count *= f;
            period /= f;
            if (period < 1) period = 1;
        }
        JogStepDisplay(axis, dir, dc, count);
        g_teachPulses[axis] += dir * count;
        CardSegment seg = MakeIdleSegment(g_outputWord.load());
        seg.axis[axis] = {period, count, 0};
        SendSegment(seg);
    }
    ShowAllPositions();
}

}  // namespace

// The counter wraps at 4096, so a jump of more than 3000 is taken as a wrap and not as a turn.
// From 4090 to 5 the difference is -4085, plus 4096 gives 11; the other way round it gives -11.
int HandwheelDelta(int counter, int baseline) {
    int delta = counter - baseline;
    if (delta > 3000) delta -= 4096;
    if (delta < -3000) delta += 4096;
    return delta;
}

// Rounds away from zero only from a fraction of 0.6 up, alike in both directions. With delta 3, 1
// mm per revolution and stepEq 8 the exact value is 3.75, giving 4; an exact 2.5 gives 2. A stepEq
// that is zero, negative or NaN yields no pulses.
int HandwheelPulses(int delta, double mmPerRev, double stepEq) {
    if (!(stepEq > 0.0)) return 0;
    const double exact = delta * 10.0 * mmPerRev / stepEq;
    return static_cast<int>(exact >= 0 ? exact + 0.4 : exact - 0.4);
}

// Both codes of a pair flip the same bit, so 3 and 4 have the same effect here: the result depends
// on the output's present state, not on which code was bound. Codes not listed change nothing.
void ToggleOutputForCode(int code) {
    int bit = 0;
    switch (code) {
        case 3: case 4: bit = 0x0001; break;
        case 5: case 6: bit = 0x0002; break;
        case 9: case 10: bit = 0x0008; break;
        case 77: case 79: bit = 0x0010; break;
        case 60: case 65: bit = 0x0020; break;
        case 91: case 92: bit = 0x0040; break;
        case 50: case 55: bit = 0x0080; break;
        default: return;
    }
    // An atomic flip, so that a bit another thread changes at the same moment is not lost.
    g_outputWord.fetch_xor(bit);
}

// Bindings, station requests and the return during a walk back are served even while the machine
// is busy. What follows the second check of g_machineReady talks to the card and runs only on an
// idle machine.
void COperatePanelDlg::OnTimer(int id) {
    if (id != 3) return;
    ShowRunningOverride();
    if (g_machineReady.load() == 0) {
        const int tick = g_pollTick.load() % 3 + 1;
        g_pollTick = tick;
        if (tick != 3) return;
    }
    if (g_operatingMode.load() != kOperatingTeach) {
        for (int b = 0; b < 2; ++b) {
            const int in = g_inputToggleIn[b].load();
            const int active = in >= 1 && in <= 17 && In(in) ? 1 : 0;
            // A held input toggles its output once, when it becomes active.
            if (active && !g_bindingWasActive[b]) ToggleOutputForCode(g_inputToggleCode[b].load());
            g_bindingWasActive[b] = active;
        }
        // A latch holding a negative value is left alone, so setting one below zero blocks new
        // requests from that station input.
        if (g_lastStation.load() == 2 && In(1) && g_inputLatch[1].load() > -1) LatchOnly(1);
        if (g_lastStation.load() == 1 && In(2) && g_inputLatch[2].load() > -1) LatchOnly(2);
        for (int k = 3; k <= 10; ++k)
            if (In(k)) LatchOnly(k);
    }
    // The return input while a walk back moves: that run ends and the return follows, as in a pause.
    if (g_returnInputCount.load() > 2 && g_operatingMode.load() != kOperatingTeach && RetraceMoves()) OnReturnToStart();
    if (g_machineReady.load() == 0) return;

    LookForCard(0);
    SendIdle();
    ScanCardInputs();

    const bool pedal = g_footPedalCount.load() > 0 && g_pin18PedalLaser.load() == 1;
    bool monitor = false;
    // With a handwheel fitted, a limit button alone does not open the monitor; a selected wheel
    // with a phase on, the start input or the laser pedal does. Without one, the limit buttons
    // open it too if they are enabled for jogging.
    if (g_hasHandwheel.load() == 1) {
        monitor = ((g_handwheelPhaseA.load() == 1 || g_handwheelPhaseB.load() == 1) && g_handwheelAxis.load() > 0) ||
                  g_startInputCount.load() > 0 || pedal;
    } else {
        monitor = g_startInputCount.load() > 0 || pedal ||
                  (g_limitAsJogButtons.load() == 1 && (AnyLimitButton() || g_footPedalCount.load() > 0));
    }
    if (monitor) MonitorExternalInputs();

    // Runs once after the pedal is released, as the flag is cleared here. It waits while
    // g_motionBusy is set, so the outputs of a running motion are not touched.
    if (g_footPedalCount.load() < 1 && g_pedalLaserActive.load() != 0 && g_motionBusy.load() == 0) {
        M08LaserOff();
        g_laserToolbarState = 8;
        g_laserPowerPercent = 0.2f;
        M10GasOff();
        g_gasToolbarState = 10;
        g_pedalLaserActive = 0;
        SendIdle();
    }

    if (g_operatingMode.load() != kOperatingTeach) {
        const bool noMotion = g_motionBusy.load() == 0 || g_manualOpsAllowed.load() == 1;
        if (noMotion && g_waitAbortRequest.load() == 0 && g_homingPending.load() == 0 &&
            g_teachSessionFlag.load() == 0 && g_handwheelAxis.load() == 0 && g_returnInputCount.load() > 2) {
            // In a pause the held run ends first and the return follows, as for the button.
            if (g_runLatch.load() != 0) {
                if (g_manualOpsAllowed.load() == 1) OnReturnToStart();
                return;
            }
            // With all six counters at zero there is nowhere to return to, and no run is started.
            const bool atZero = g_posX.load() == 0 && g_posY.load() == 0 && g_posZ.load() == 0 && g_posC.load() == 0 &&
                                g_posA.load() == 0 && g_posB.load() == 0;
            if (!atZero) {
                g_runMode = kRunReturnToStart;
                g_runStartLine = 0;
                OnRun();
            }
        }
    }
}

// g_machineReady stays 0 throughout, so timer ticks meanwhile do not enter the card part of
// OnTimer. It is set back to 1 only at the very end, and not if a run has started or is latched,
// so a return added in between would leave the poll off.
void COperatePanelDlg::MonitorExternalInputs() {
    g_machineReady = 0;
    ui::View* pane = g_drawPane.load();
    ui::Dc viewDc = pane ? pane->GetDC() : ui::Dc();
    ui::Dc* dc = pane ? &viewDc : nullptr;
    ResetFeedOverride();
    FootPedalLaser();
    bool started = false;

    const bool pendant = g_hasTeachPendant.load() == 1;
    if (g_operatingMode.load() != kOperatingTeach) {
        if (((pendant && In(1) && In(5)) || g_startInputCount.load() > 0) && g_pauseInputCount.load() < 1) {
            // Two more scans 1 ms apart must bring the count above 1 before the start is accepted,
            // which filters out a single short pulse.
            for (int i = 0; i < 2; ++i) {
                SendIdle();
                ScanCardInputs();
                std::this_thread::sleep_for(1ms);
            }
            if (g_lastLineIndex.load() < 1) {
                g_startInputCount = -5000;
                g_startInput2Count = 0;
            } else if (((pendant && InCount(1) > 1 && InCount(5) > 1) || g_startInputCount.load() > 1) &&
                       g_pauseInputCount.load() < 1) {
                g_inputEventCode = 0;
                // Driven far below zero before the run starts, so that the press that starts it,
                // or a pause input arriving with it, does not act on the new run at once.
                g_pauseInputCount = -8000;
                g_startInput2Count = -8000;
                g_logicalInputs[1] = -8000;
                g_logicalInputs[5] = -8000;
                // The run starts from the first line, as the Run button's does.
                g_runStartLine = 0;
                if (g_runLatch.load() != 0) {
                    // A held run reads the start input itself (its 继续): the press is only taken here.
                    g_uiModalState = 3;
                    g_returnToStartEvent.Reset();
                    g_startInputCount = -8000;
                } else {
                    started = OnRun();
                }
                g_runMode = kRunWhole;
                g_runStartLine = 0;
            }
        }
    } else if (g_startInputCount.load() > 1 && g_pauseInputCount.load() < 1) {
        // The count is made negative before the call, so that a held input triggers OnPause once
        // and not on each poll.
        g_startInputCount = -8000;
        OnPause();
        if (m_fullCircle.load() != 1) m_arcMode = 0;
    }

    // While a run holds, its loop jogs X, Y, Z and C from the limit inputs itself (its input poll,
    // the key jogs' path), so the panel leaves them to it rather than drive the card beside it.
    const bool holdPolls = RunThreadAlive() && g_manualOpsAllowed.load() == 1 && g_moveFinished.load() == 1 &&
                           g_machineType.load() != kMachineJet;
    // A run started just above owns the card, so no jog or handwheel segment may be sent beside
    // it. While a run holds, only limit-button jogs of X to C are left out; A, B and pendant jogs
    // without a limit button are still served here.
    if (!started) {
        for (const Section& s : kSections)
            if (Triggered(s) && !(holdPolls && s.axis <= kAxisC && TriggeredByLimit(s))) InputJog(s, dc);
        if (g_hasHandwheel.load() == 1) HandwheelLoop(dc);
    }

    if (g_operatingMode.load() == kOperatingTeach) {
        static std::atomic<double>* const kMm[6] = {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ,
                                                    &g_mmPerPulseC, &g_mmPerPulseA, &g_mmPerPulseB};
        double mirror[6];
        // Read after the jogs, so the taught position includes their travel: 2500 pulses at 0.002
        // mm are 5 mm.
        for (int a = 0; a < 6; ++a) mirror[a] = g_teachPulses[a].load() * kMm[a]->load();
        if (g_teachEditMode.load() != 0) {
            const int b = g_teachSelBlock.load(), i = g_teachSelPoint.load();
            // The selection can lie outside the table; the position is then not written to any
            // record but is still kept as the last teach position below.
            if (b >= 0 && b < kTeachBlocks && i >= 0 && i < kTeachBlockRecords) {
                TeachPoint& p = g_teachTable[b][i];
                p.X = mirror[0];
                p.Y = mirror[1];
                p.Z = mirror[2];
                p.C = mirror[3];
                p.A = mirror[4];
                p.B = mirror[5];
            }
        }
        for (int a = 0; a < 6; ++a) g_lastTeachPosMm[a] = mirror[a];
    }
    // A run started here owns the machine now: the poll stays off until its end.
    if (!started && g_runLatch.load() == 0) g_machineReady = 1;
}
