// The linear executors: the step loop and the end of the move (planning in linear_plan.cpp). The
// four-axis and the six-value executor are one code; the six-value one carries A and B along.
#include "motion/run_input_poll.h"
#include "motion/linear_move.h"
#include "motion/card_hold.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/linear_work.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/move_words.h"
#include "motion/tangential.h"
#include "motion/tokenizer.h"
#include "panel/operate_panel.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/store.h"
#include "resources/ids.h"

std::atomic<int> g_breakPointA{0};
// While g_moveInterruptState is above 0, the step loop keeps a 16-bit distance along the move
// here, in 0.01 mm, or in 0.1 mm for moves of 655.35 mm and longer.
std::atomic<int> g_breakPointB{0};
std::atomic<int> g_modalMotion{0};
std::atomic<int> g_noCornerBrake{0};
std::atomic<int> g_backRunState{0};
std::atomic<int> g_retraceWaitedAt{-1};
std::atomic<int> g_runMoveCount{0};
std::atomic<int> g_movePulses[6];
std::atomic<int> g_rapidCallMode{3};
std::atomic<int> g_stopRequested{0};
std::atomic<int> g_runAborted{0};
double g_axisRateFactors[6];
// Per axis, the part of a pulse that rate x step time left over. TakePulses adds it up and sends
// one more pulse once it exceeds 0.5.
double g_stepResidue[6];
// Travel of the move before, written at the end of a move. CarryIn compares it with the new travel
// to see whether an axis turned round at the corner.
double g_prevMoveDelta[6];
int g_moveTotalPulsesA;
int g_moveTotalPulsesB;
double g_residueA;
double g_residueB;
double g_rapidCapRate;
std::atomic<int> g_pulseSumZ{0};
std::atomic<int> g_moveSign{1};
std::atomic<int> g_moveOneShot{0};
std::atomic<int> g_refDirX{1}, g_refDirY{1}, g_refDirZ{1}, g_refDirC{1}, g_refDirA{1}, g_refDirB{1};

namespace linear {

namespace {

constexpr int kFeedField = 1281;  // feed text of the position bar
constexpr int kSliderSetPos = 1029;

void DefaultMessageBox(const char* text) { ui::MessageBox(text); }

// The top bit tells that the key is down at this moment, so a held key counts again at each poll.
bool KeyDown(int vk) { return (ui::GetAsyncKeyState(vk) & 0x8000) != 0; }
// The low bits are accepted too, so a short tap between two polls can still stop the move.
bool EscPressed() { return (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x000F) != 0 || KeyDown(ui::VK_ESCAPE); }

// Looks at what has not yet been put into a segment. It can be false while the step just built
// still has to be sent.
bool AnyLeft(const Move& m) {
    for (int a = 0; a < m.axes; ++a)
        if (m.remaining[a] >= 1) return true;
    return false;
}

// The Y difference is taken the other way round from X. The simulated position then catches up
// with the trace, so the next call draws from where this one ended.
void DrawTrace(ui::Dc* dc) {
    PlotTraceLine(dc, g_tracePixelX.load() - g_simPixelX.load(), g_simPixelY.load() - g_tracePixelY.load());
    g_simPixelX = g_tracePixelX.load();
    g_simPixelY = g_tracePixelY.load();
}

}  // namespace

// Drops the next key or mouse input of the UI thread's queue; posted calls, timers and a close
// stay, so the program keeps its own work while a caret-line move blocks the thread.
void DropOneInputMessage() {
    // The message queue belongs to the UI thread; a move run from another thread leaves it alone.
    if (!ui::IsUiThread()) return;
    using ui::MsgKind;
    // The order of the kinds decides which input goes first, and the return after the first hit
    // keeps it to one message per call.
    for (MsgKind k : {MsgKind::KeyDown, MsgKind::KeyUp, MsgKind::Char, MsgKind::LButtonDown, MsgKind::LButtonUp,
                      MsgKind::LButtonDblClk, MsgKind::MouseMove, MsgKind::RButtonDown, MsgKind::MouseWheel})
        if (ui::PeekMessage(nullptr, k, true)) return;
}

namespace {

void ShowOverride() {
    if (!g_operatePanel.IsCreated()) return;
    // The slider works in percent: an override of 1.02 gives 102.5 with the rounding term and is
    // cut to 102.
    g_operatePanel.GetDlgItem(res::kPanelOverrideSlider).SetPos(Trunc(g_feedOverride.load() * 100.0 + 0.5));
    (void)kSliderSetPos;
    g_operatePanel.UpdateData(false);
}

void Feedback(Move& m) {
    char text[32];
    // m.eq is micrometres per pulse and stepRate pulses per second, so the factor 0.06 gives
    // mm/min: 1 x 10000 x 0.06 = 600. The override is already in stepRate.
    std::snprintf(text, sizeof text, "%d ", Trunc(m.eq * m.stepRate * 0.06));
    SetCoordinateBarText(kFeedField, text);
    MoveHeadMarkerToPlotPos(m.dc);
}

bool MainWindowMinimised() {
    ui::Frame* f = ui::MainFrame();
    return f && f->IsIconic();
}

// A feed that cannot move the head: refused with a message naming the line.
int RefuseFeed(const Move& m) {
    // The row is checked before it indexes the program store; outside it the message shows an
    // empty line text.
    const int row = g_currentLine.load();
    const char* line = (row >= 0 && row < kMaxProgramLines) ? g_programLines[row].text : "";
    char text[160];
    std::snprintf(text, sizeof text, Text("速度为0, 不能运行: %s", "The feed is 0, the line cannot run: %s"), line);
    g_moveMessageBox(text);
    (void)m;
    // The move counts as finished although it sent nothing, and the result 1 tells the caller that
    // it did not run.
    g_moveFinished = 1;
    return 1;
}

// ---------------------------------------------------------------- one step

// The counters step the way the frame's direction bits send the head.
void StepAccounting(Move& m) {
    // Uses wireDir, not dirNow: Trim, CarryIn and PreStart may turn an axis for one step. It has
    // to run after them and before the send, so that the counters get the counts and directions
    // that go out.
    const int* p = m.s;
    const int* dir = m.wireDir;
    if (p[0] > 0) (dir[0] > 0 ? StepXPlus : StepXMinus)(m.dc, p[0], m.type);
    if (p[1] > 0) (dir[1] > 0 ? StepYPlus : StepYMinus)(m.dc, p[1], m.type);
    if (p[2] > 0) (dir[2] > 0 ? StepZPlus : StepZMinus)(m.dc, p[2]);
    if (p[3] > 0) (dir[3] > 0 ? StepCPlus : StepCMinus)(m.dc, p[3]);
    if (m.axes == 6) {
        if (p[4] > 0 && dir[4] != 0) (dir[4] > 0 ? StepAPlus : StepAMinus)(m.dc, p[4]);
        if (p[5] > 0 && dir[5] != 0) (dir[5] > 0 ? StepBPlus : StepBMinus)(m.dc, p[5]);
    }
}

// Most pulses axis k may carry in one segment: 16 bits, and no more than the link passes on
// (it drops a larger count whole).
int SegmentCap(int k) {
    // The lower bound of 1 matters: with a cap of 0 TakePulses would take nothing, the remaining
    // count would stay and the step loop would not end.
    const int link = k <= kAxisZ ? g_maxSegmentPulses.load() : (k == kAxisB ? 30000 : 50000);
    return std::max(1, std::min(kMaxSegmentCount, link));
}

// Pulses of this step: rate x step time with the fraction carried; never more than the axis
// has left, never more than a segment holds.
void TakePulses(Move& m) {
    // Example: 12345 pulses/s over 0.01 s is 123.45. The first step sends 123 and keeps 0.45; the
    // second reaches 0.90, sends 124 and keeps -0.10. Over many steps the count follows the rate
    // without drift.
    for (int k = 0; k < m.axes; ++k) {
        const int cap = SegmentCap(k);
        const double exact = m.rate[k] * m.stepTime;
        const int whole = Trunc(exact);
        int c = std::min(whole, cap);
        // Only the fraction carries; pulses over the cap stay in the remaining count.
        g_stepResidue[k] += exact - whole;
        if (g_stepResidue[k] > 0.5 && c < cap) {
            ++c;
            g_stepResidue[k] -= 1.0;
        }
        c = std::clamp(c, 0, m.remaining[k]);
        // No segment leaves a single pulse behind.
        if (m.remaining[k] - c < 2) c = std::min(m.remaining[k], cap);
        m.s[k] = c;
        m.remaining[k] -= c;
    }
    m.R = RemainingMm(m);
    // Below 2 ms of travel at the present rate the rest goes into this step, as far as the cap
    // allows, instead of a tiny segment of its own. With 10000 pulses/s at 1 micrometre that is
    // 0.02 mm. Blend state 1 asks for the same: PreStart has already mixed pulses of the next move
    // into the step before.
    if (m.R < g_moveRate * m.eq * 0.000002 || g_blendState.load() == 1) {
        for (int k = 0; k < m.axes; ++k) {
            const int add = std::min(m.remaining[k], SegmentCap(k) - m.s[k]);
            m.s[k] += add;
            m.remaining[k] -= add;
        }
        m.R = RemainingMm(m);
    }
}

// First guess from each axis's own rate. Axes at 100 pulses/s or less get the fixed slow period;
// Synchronise later fits the others, and these too, to the dominant axis when that one has pulses.
void BasePeriods(Move& m) {
    for (int k = 0; k < m.axes; ++k)
        m.period[k] = m.rate[k] > 100 ? Trunc(kTicksPerSecond / m.rate[k] + 0.5) : kSlowPeriod;
}

// Page Up / Page Down trim the override; it applies from the next step.
void OverrideKeys(const Move& m) {
    // The keys are read whatever window has the focus, so the four-axis move ignores them while
    // the main window is minimised.
    if (m.axes == 4 && MainWindowMinimised()) return;
    if (KeyDown(ui::VK_PRIOR)) {
        // The two bounds keep the trimmed value above 0.01 and below 1.99, inside the range that
        // the step loop accepts without resetting it to 1.0.
        if (g_feedOverride.load() < 1.97) g_feedOverride = g_feedOverride.load() + 0.02;
        ShowOverride();
    } else if (KeyDown(ui::VK_NEXT)) {
        if (g_feedOverride.load() > 0.03) g_feedOverride = g_feedOverride.load() - 0.02;
        ShowOverride();
    }
}

// Longest count x period among the other axes of the segment.
double OtherDuration(const Move& m, int self) {
    double longest = 0;
    for (int k = 0; k < m.axes; ++k)
        if (k != self && m.s[k] > 0) longest = std::max(longest, static_cast<double>(m.s[k]) * m.period[k]);
    return longest;
}

// Seam trimming: the arrows and the trim inputs push X, Y (and the Z inputs Z) by a few pulses.
void Trim(Move& m) {
    // Trim pulses change the step's count but not m.remaining, so they shift the path sideways
    // instead of using up the move. The arrow keys come first, and Left or Right hides Up and
    // Down.
    const int s = g_seamFineTuneSteps.load();
    int push[3] = {0, 0, 0};
    bool active[3] = {false, false, false};
    const bool right = KeyDown(ui::VK_RIGHT), left = KeyDown(ui::VK_LEFT);
    if (right || left) {
        push[0] = right ? s : -s;
        active[0] = true;
        g_pulseSumX += push[0];
    } else if (KeyDown(ui::VK_UP) || KeyDown(ui::VK_DOWN)) {
        push[1] = KeyDown(ui::VK_UP) ? s : -s;
        active[1] = true;
        g_pulseSumY += push[1];
    }
    const bool in2 = g_logicalInputs[2].load() > 0;
    if (!active[0]) {
        // A minus limit pushes towards plus and a plus limit towards minus, so the axis backs off
        // the switch.
        if ((in2 && g_logicalInputs[6].load() > 0) || g_limitXMinusCount.load() > 0) push[0] = s, active[0] = true;
        else if ((in2 && g_logicalInputs[5].load() > 0) || g_limitXPlusCount.load() > 0) push[0] = -s, active[0] = true;
    }
    if (!active[1]) {
        const bool plus = (in2 && g_logicalInputs[10].load() > 0) || g_limitYMinusCount.load() > 0;
        const bool minus = (in2 && g_logicalInputs[9].load() > 0) || g_limitYPlusCount.load() > 0;
        if (plus && !(m.d[1] >= 0 && g_limitYPlusCount.load() > 0)) push[1] = 2 * s, active[1] = true;
        else if (minus && !(m.d[1] >= 0 && g_limitYMinusCount.load() > 0)) push[1] = -2 * s, active[1] = true;
    }
    if (g_limitZMinusCount.load() > 0) push[2] = 5, active[2] = true;
    else if (g_limitZPlusCount.load() > 0) push[2] = -5, active[2] = true;
    if (push[2] != 0) g_pulseSumZ += push[2];

    for (int k = 0; k < 3; ++k) {
        if (!active[k] || push[k] == 0) continue;
        const int dir = m.dirNow[k] != 0 ? m.dirNow[k] : 1;
        // The push is added to the signed count. Example: 10 pulses in plus with a push of -15
        // gives -5, so the axis turns to minus and sends 5. An axis at rest counts as plus.
        const int signedCount = dir * m.s[k] + push[k];
        const int newDir = signedCount >= 0 ? 1 : -1;
        SetAxisDir(m, k, newDir);
        m.s[k] = std::min(std::abs(signedCount), kMaxSegmentCount);
        if (m.s[k] == 0) continue;  // a trimmed count of 0 keeps its period
        const double duration = OtherDuration(m, k);
        if (k == 2) {
            // Z is stretched over the longest other axis only if that lasts more than 6000 ticks;
            // in a shorter step it keeps its base period.
            if (duration > 6000) m.period[k] = Trunc(duration / m.s[k]);
        } else if (m.f[k] < 0.8) {
            m.period[k] = 10000;
            // Ends the trimmed axis 3000 ticks before the longest other one. Synchronise, which
            // runs next, replaces this period unless the axis is the dominant one or the dominant
            // one has no pulses.
            if (duration > 6000) m.period[k] = Trunc((duration - 3000) / m.s[k]);
        }
    }
}

// All axes finish the segment together.
void Synchronise(Move& m) {
    // The dominant axis sets the length of the step and the others spread their pulses over it.
    // Example: 100 pulses x 400 ticks is 40000, so an axis with 60 pulses gets 666, or 667 where
    // the 0.5 rounds. Without dominant pulses the periods stay as they are.
    const int dom = m.dominant;
    if (m.s[dom] <= 0) return;
    const double duration = static_cast<double>(m.s[dom]) * m.period[dom];
    for (int k = 0; k < m.axes; ++k) {
        if (k == dom || m.s[k] <= 0) continue;
        double add = 0.0;
        if (k == kAxisC) add = (dom == kAxisX || dom == kAxisY || dom >= kAxisA) ? 0.5 : 0.0;
        if (k >= kAxisA) add = 0.5;
        m.period[k] = Trunc(duration / m.s[k] + add);
    }
}

// An axis below 100 pulses/s keeps its slow period.
void CapPeriods(Move& m, int cap) {
    for (int k = 0; k < m.axes; ++k)
        if (m.s[k] > 0 && m.period[k] != kSlowPeriod) m.period[k] = std::min(m.period[k], std::min(cap, kMaxPeriod));
}

void SendStep(Move& m) {
    bool any = false;
    for (int k = 0; k < m.axes; ++k) any = any || m.s[k] > 0;
    CardSegment seg = MakeStillSegment(1000);
    for (int k = 0; k < 4; ++k) seg.axis[k] = {m.period[k], m.s[k], 0};
    if (m.axes == 6) {
        seg.axis[kAxisA] = {m.period[kAxisA], m.s[kAxisA], 0};
        seg.axis[kAxisB] = {m.s[kAxisB] > 0 ? m.period[kAxisB] : 10, m.s[kAxisB], 0};
    } else {
        seg.axis[kAxisA] = {1000, 0, 0};
        seg.axis[kAxisB] = {60000, 0, 0};
    }
    seg.idle[0] = seg.idle[1] = {2, 0, 0};
    // The output word is read at this point. Bits that SpeedUpdate sets or clears after the send
    // therefore leave with a later segment at the earliest.
    seg.word = g_outputWord.load() & 0xFFFF;
    // A step without pulses still goes out, so inputs, the emergency stop and the stop checks
    // keep their pace with the card.
    if (!any) seg = MakeStillSegment(1000);
    SendSegment(seg);
}

// Looks one and two program rows ahead and switches outputs before the end of the move. The leads
// are distances compared with the remaining path, so they do not scale with the speed.
void OutputsAhead(Move& m, int row) {
    if (!m.running || g_machineType.load() != kMachineLaser || g_laserOn.load() != 1) return;
    const bool offNext = RowHolds(row + 1, "M08") || RowHolds(row + 1, "M8");
    // A setting of 50 gives a lead of 1 mm: the laser goes off once 1 mm or less remains before an
    // M08 row.
    const double lead = 0.02 * g_laserOffLeadMs.load();
    if (offNext && lead > 0.01 && m.R <= lead) M08LaserOff();
    if (g_wireFeedMode.load() > 0 && g_stageDone.load() == 0) {
        const double early = g_wireEarlyOffDist[std::clamp(g_currentLayer.load(), 0, kWireRows - 1)];
        const bool offAfter = RowHolds(row + 2, "M08") || RowHolds(row + 2, "M8");
        // With M08 two rows ahead, the length of the last cut segment is added to what is left
        // here. Example: 3 mm early with a 2 mm last segment triggers at 1 mm remaining.
        // g_stageDone keeps it from firing again on the next step.
        if ((offAfter && early > 0.01 && early >= g_lastCutSegLength + m.R) || (offNext && early >= m.R)) {
            g_stageDone = 1;
            if (g_wireRetractMs.load() > 1) g_wireRetractDone = 0;
        }
    }
    const double shutterLead = 0.01 * g_shutterCloseDelayAbs.load();
    // Which level of the bit closes the shutter depends on g_shutterInitClosed, hence the clear in
    // one case and the set in the other.
    if (RowHolds(row + 1, "M92") && shutterLead > 0.01 && m.R <= shutterLead) {
        if (g_shutterInitClosed.load() == 1) g_outputWord.fetch_and(~0x0040);
        else g_outputWord.fetch_or(0x0040);
    }
}

void StageLengths(Move& m, int row, double distance) {
    if (g_laserOn.load() == 1) {
        const float startStage = g_startStageLength[std::clamp(g_laserStation.load(), 0, 1)][std::clamp(g_laserLayer.load(), 0, 5)];
        // The cut length is counted only until it passes the start stage. It uses g_pathSpeed
        // before that is refreshed below, so it adds the speed stored by the step before.
        if (g_cutTravelLength.load() <= startStage)
            g_cutTravelLength = g_cutTravelLength.load() + static_cast<float>(g_pathSpeed.load() * m.stepTime / 60.0);
    }
    g_stageRemaining = g_stageRemaining.load() - static_cast<float>(distance);
    g_pathSpeed = static_cast<float>(m.eq * g_moveRate * 0.06);
    if (m.running && g_earlyWireOffOn.load() != 0 && g_earlyWireOffDist.load() > 0.05 &&
        g_earlyWireOffDist.load() > m.R && g_laserOn.load() == 1 &&
        (RowHolds(row + 1, "M08") || RowHolds(row + 1, "M10")))
        M04Off();
}

}  // namespace

double BrakingPointAt(const Move& m, double v) {
    // Its 10 ms ramp down to Ve, the step still to come at this speed, and the planned 0.2 mm.
    const double k = std::max((v - m.Ve) / m.A, 0.0);
    // Mean speed of the ramp x its k + 1 steps of 10 ms. Example: v 5000, Ve 1000, A 1000, eq 1
    // gives k = 4 and 3000 x 5 x 0.00001 = 0.15 mm; with 0.07 mm for the coming step and the 0.2
    // mm the result is 0.42 mm.
    const double Dk = (k * m.A * 0.5 + m.Ve) * (k + 1) * m.eq * 0.01 * 0.001;
    return Dk + v * m.eq * 0.014 * 0.001 + 0.2;
}

namespace {

// Sets the rate for the next step from the distance left: before the braking point m.Db it climbs
// to V or falls to it, after that it steps down to Ve. The step just sent is not affected.
void SpeedUpdate(Move& m) {
    double v = g_moveRate;
    const double V = m.V, A = m.A;
    if (m.R > m.Db) {
        if (g_machineType.load() == kMachinePlasma && m.running && g_laserOn.load() == 1 && v > 0.95 * V)
            g_outputWord.fetch_or(0x0040);
        // The move came in faster than its own V. It loses one A per step and then lands exactly
        // on V.
        if (m.tooFast) {
            if (v > V + A) v -= A;
            else {
                v = V;
                m.tooFast = false;
            }
        } else if (!m.reachedV) {
            // The gain shrinks near V and in the first three steps, which rounds both ends of the
            // ramp. Example with V 10000 and A 1000, later than step 2: 8600 gains 650, 9250 gains
            // 550, 9800 would pass V with 250 and is set to 10000.
            double inc = A;
            if (v > 0.95 * V || m.i == 0) inc = 0.25 * A;
            else if (v > 0.91 * V || m.i == 1) inc = 0.55 * A;
            else if (v > 0.85 * V || m.i == 2) inc = 0.65 * A;
            else if (v > 0.8 * V) inc = 0.75 * A;
            else if (v > 0.75 * V) inc = 0.9 * A;
            if (v + A >= V) {
                if (v + inc < V && m.R > 0.015) v += inc;
                else {
                    v = V;
                    m.reachedV = true;
                }
            } else if (m.R > 0.015) {
                v += inc;
            }
        }
        // At a sharp corner the braking point may only move outwards, so a speed higher than
        // planned still leaves room to come down to Ve.
        if (g_cornerSeverity > 0.8) {
            const double k = std::max((v - m.Ve) / A, 0.0);
            const double Dk = (k * A * 0.5 + m.Ve) * (k + 1) * m.eq * m.t * 0.001;
            m.Db = std::max(m.Db, Dk);
        }
        // Half the move is no braking point: the speed rose in 14 ms steps and falls in 10 ms
        // ones, so from half way it would reach Ve a fifth of the move early and crawl the rest.
        if (m.symmetric) m.Db = BrakingPointAt(m, v);
    } else {
        if (!m.braking) {
            m.braking = true;
            if (g_machineType.load() == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
            // On the first braking step only: the path left rarely matches a whole number of ramp
            // steps, so the difference is taken up here, before the regular steps down.
            const int k = Trunc((v - m.Ve) / A);
            if (k < -1) {
                v += A;
            } else {
                const double Dk = (k * A * 0.5 + m.Ve) * (k + 1) * m.eq * m.t * 0.001;
                const double rateK = m.Ve + A * (k + 1);
                const double time = rateK > 0 ? (m.R - Dk) * 1000.0 / (m.eq * rateK) : 0.0;
                // Too much path: one longer step at rateK uses it up. Example: Ve 1000, A 1000, v
                // 4500, eq 1, t 0.01 gives k 3, Dk 0.1 mm and rateK 5000. With 0.15 mm left the
                // time is 0.01 s; v becomes 6000, and the A taken off below makes it 5000. That
                // step covers 0.05 mm and leaves just Dk.
                if (time > 0.0018) {
                    m.stretch = std::min(time, 0.12);
                    v = std::min((k + 2) * A + m.Ve, v + 2 * A);
                } else if (m.R < Dk && m.R > 0.01) {
                    // Too little path: the shortfall is turned into a rate, spread over the k
                    // steps and taken off the speed, by no more than one A either way.
                    double d = (Dk - m.R) * 1000.0 / (m.eq * m.t);
                    if (k > 0) d /= k;
                    d = std::clamp(d, -A, A);
                    v = std::clamp(A * (k + 1) + m.Ve - d, v - A, v + A);
                }
            }
        }
        // On a very short move into an almost straight corner this cancels the A taken off next,
        // so the head does not slow down there.
        if (g_cornerSeverityLocal < 0.3 && m.i < 3 && m.R < 0.03) v += A;
        if (v > m.Ve) v -= A;
        else if (g_pathControl == 64) v += A;
        v = std::min(std::max(v, m.Ve0), V + A);
    }
    g_moveRate = v;
}

// Direction bits ahead of the next move for the axes that are done.
void DirectionsAhead(Move& m) {
    if (!(m.i > 1 || m.R < m.Db)) return;
    for (int k = 0; k < m.axes; ++k) {
        // Only for an axis with nothing left and nothing in this step; turning the bit earlier
        // would send its own pulses the wrong way. dirNow stays, so the limit checks still see
        // this move's direction.
        if (m.remaining[k] > 0 || m.s[k] > 0) continue;
        const int w = Sign(g_nextSegDir[k]);
        if (w != 0) SetAxisDir(m, k, w);
    }
}

int EmergencyAbort() {
    // The card stops before the message appears, because a message box waits for the operator.
    StopCardAtOnce();
    SwitchOffProcessOutputs();
    g_moveMessageBox(Text("急停", "Emergency"));
    g_moveFinished = 1;
    return 1;
}

// The step loop. -1 when the loop ran out, else the move's result.
int StepLoop(Move& m) {
    const int row = g_currentLine.load();
    m.i = 0;
    m.R = RemainingMm(m);
    while (AnyLeft(m)) {
        g_stepCounter = g_stepCounter.load() + 1;
        // Laser switched on during the move (a negative laser-on delay).
        if (m.running && g_delayM07.load() < -1) {
            const char* prev = row > 0 ? g_programLines[row - 1].text : "";
            const char* prev2 = row > 1 ? g_programLines[row - 2].text : "";
            if (TextHolds(prev, "M07") || (TextHolds(prev2, "M07") && TextHolds(prev, "M"))) {
                g_laserOnDelayCount += 10;
                // Each step adds 10. With a delay of -50 and a count starting at 0, the laser
                // comes on in the sixth step, at 60.
                if (g_laserOnDelayCount.load() > -g_delayM07.load() && g_laserOn.load() == 0) {
                    NoOpOutputOn();
                    M07LaserOn();
                    g_laserOn = 1;
                }
            }
        }
        if (g_waitAbortRequest.load() == 1)
            for (int k = 0; k < m.axes; ++k) SetAxisDir(m, k, m.dirNow[k]);

        if (EscPressed()) {
            StopOnEsc();
            SwitchOffProcessOutputs();
            g_runAbortLatch = 1;
            g_moveFinished = 1;
            return 1;
        }

        double ov = g_feedOverride.load();
        if (ov < 0 || ov >= 2.1) {
            ov = 1.0;
            g_feedOverride = 1.0;
        }
        // With g_modalMotion at 100 the feed override has no effect.
        m.stepRate = g_modalMotion.load() == 100 ? g_moveRate : ov * g_moveRate;
        for (int k = 0; k < m.axes; ++k) {
            m.rate[k] = m.stepRate * m.f[k];
            g_segmentHistoryRates[k] = m.rate[k];
        }

        // Near the start and from 1.2 mm before the braking point the steps are 10 ms, so the
        // speed can change more often; between them they are 14 ms. Example: L 50, D 2, Db 3 gives
        // long steps while R is between 4.2 and 48.
        const bool nearEnds = m.R >= m.L - m.D || m.R <= m.Db + 1.2;
        if (nearEnds) {
            // A stretch from SpeedUpdate replaces the step time. It is cleared below, so it lasts
            // for one step.
            m.stepTime = m.stretch >= 0.00025 ? m.stretch : 0.01;
            m.periodCap = Trunc(m.stepTime * kTicksPerSecond);
        } else {
            m.stepTime = 0.014;
            m.periodCap = kMaxPeriod;
        }
        m.stretch = 0.0;

        const double dA = m.axes == 6 ? m.dirNow[kAxisA] : 0.0, dB = m.axes == 6 ? m.dirNow[kAxisB] : 0.0;
        if (CheckAxisLimits(m.dc, m.dirNow[0], m.dirNow[1], m.dirNow[2], m.dirNow[3], dA, dB) == 1) {
            g_moveFinished = 1;
            return 1;
        }
        const struct {
            std::atomic<int>& count;
            int dir;
            const char* zh;
            const char* en;
        } cLimits[] = {{g_limitCountCPlus, 1, "C轴正极限", "C+ limit"}, {g_limitCountCMinus, -1, "C轴负极限", "C- limit"}};
        for (const auto& c : cLimits) {
            // A C limit aborts only a move towards it, so C can still be driven off the switch.
            if (c.count.load() > 0 && m.dirNow[kAxisC] == c.dir) {
                StopCardAtOnce();
                SwitchOffProcessOutputs();
                ShowBigText(m.dc, Text(c.zh, c.en));
                g_moveFinished = 1;
                return 1;
            }
        }

        if (m.i % 3 == 0 && g_homingActive.load() != 1) {
            DropOneInputMessage();
            // The input counts must pass a threshold, more than 8 for the stop and more than 1 for
            // the emergency stop, so a single reading does not end the run.
            if (g_stopInputCount.load() > 8) return StopFromEvent(m);
            if (g_emergencyCount.load() > 1) return EmergencyAbort();
            if (m.i > 100) PauseOnInput(-50000, true);
        }
        {  // every step: a step sent after the pause key runs lit when the card's queue is shallow
            if (PollJogKeys(m.dc) == 9 && g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
            // Zero waits only poll the events. Stop is looked at before pause, so it wins when
            // both are set.
            if (g_stopEvent.Wait(0)) return StopFromEvent(m);
            if (g_pauseEvent.Wait(0)) {
                int result = 0;
                if (Pause(m, &result) == Resume::kAbort) return result;
                continue;  // the step goes again with the resumed rate and counts
            }
        }

        const double before = m.R;
        // The order matters: counts and periods first, then trimming and fitting to the dominant
        // axis. CarryIn takes off what the last move sent ahead, and PreStart adds pulses of the
        // next one. An override key pressed now acts on the next step, as the rates are already
        // fixed.
        TakePulses(m);
        BasePeriods(m);
        OverrideKeys(m);
        Trim(m);
        Synchronise(m);
        CapPeriods(m, kMaxPeriod);
        CarryIn(m);
        PreStart(m);
        CapPeriods(m, m.periodCap);

        StepAccounting(m);
        DrawTrace(m.dc);
        SendStep(m);
        if (m.i % 6 == 0) Feedback(m);

        if (g_moveInterruptState.load() > 0) {
            const double done = g_continuePrev.load() == 1 ? m.L - m.R : m.R;
            // The value must fit 16 bits: 700 mm in 0.01 mm would be 70000, in 0.1 mm it is 7000.
            const double unit = m.L >= 655.35 ? 10.0 : 100.0;
            g_breakPointB = Trunc(done * unit) & 0xFFFF;
        }
        OutputsAhead(m, row);
        StageLengths(m, row, std::max(before - m.R, 0.0));
        DirectionsAhead(m);

        // The four-axis move ends with the speed of its last step. The six-axis move updates the
        // speed once more, and EndOfMove starts from that value.
        if (m.axes == 4 && !AnyLeft(m)) break;
        SpeedUpdate(m);
        if (!AnyLeft(m)) break;
        if (m.rapid && m.L < 20 && g_cornerSeverity < 0.1 && g_movesSinceCutStart <= 2)
            g_moveRate = std::min(g_moveRate, g_rapidCapRate);
        ++m.i;
    }
    return -1;
}

// The end of the move: hand-over, end rate, a reversed or corrected move, the program position.
int EndOfMove(Move& m, bool moved) {
    // HandOver passes on the pulses sent ahead and clears the blend state of the axes. A move
    // without steps sent none, so it only records its travel for the next comparison.
    if (moved) HandOver(m);
    else {
        for (int k = 0; k < m.axes; ++k) g_prevMoveDelta[k] = m.d[k];
    }
    if ((g_machineType.load() == kMachineJet && g_cornerSeverityLocal > 0.45) || m.rapid) SendIdle();
    ShowAllCoordinates();

    double v = g_moveRate;
    if (moved) {
        // Into a sharp corner the speed handed on is lowered further. Example: Ve 1000, A 500, v
        // 4000 gives 3500, then 3000, and 2000 when the severity is above 0.95.
        if (v > m.Ve + m.A && g_cornerSeverity > 0.6) {
            v -= m.A;
            if (v > m.Ve + 4 * m.A) {
                v -= m.A;
                if (g_cornerSeverity > 0.95) v -= 2 * m.A;
            }
        }
        g_currentSpeed = v;
        if (m.rapid) g_currentSpeed = std::min(g_currentSpeed, static_cast<double>(g_startRateXY[0]));
    }
    g_lastMoveSeverity = g_cornerSeverity;
    if (g_machineType.load() == kMachinePlasma) g_outputWord.fetch_and(~0x0040);

    if (g_operatingMode.load() == kOperatingRun && g_moveInterruptState.load() == 7) {
        const int r = EndOfReversedMove(m);
        // A negative result means that the normal end of the move follows; otherwise the result
        // goes straight to the caller and the steps below are skipped.
        if (r >= 0) return r;
    }
    if (m.type == kRunSingleBlockCorrect) {
        const int r = SingleBlockCorrection(m);
        if (r >= 0) return r;
    }

    g_continuePrev = 0;
    g_runDirection = 1;
    if (g_stepCounter.load() > 10000) g_stepCounter = 0;
    if (g_pathControl == 0) g_moveFlags[0] = 0;
    // Where the head ends, and remembered there: a marker drawn where the next erase does not
    // look stays on the view.
    MoveHeadMarkerToPlotPos(m.dc);
    // The program position advances by the programmed travel, not by counted pulses, so trimming
    // does not enter it. It holds X, Y, Z and C; A and B are not added.
    if (g_runDirection.load() * g_moveSign.load() == 1)
        for (int k = 0; k < 4; ++k) g_programPos[k] += m.d[k];
    return 0;
}

// Directions and scales must be in place before Plan and the step loop use them. An aborted loop
// returns before EndOfMove, so no pulses are handed over and the program position stays.
int Run(Move& m) {
    for (int k = 0; k < m.axes; ++k) {
        m.sign[k] = Sign(m.d[k]);
        m.dirNow[k] = m.sign[k];
    }
    // An axis the move does not drive keeps the bit it has on the wire.
    std::atomic<int>* const wire[kAxes] = {&g_axisDirX, &g_axisDirY, &g_axisDirZ,
                                           &g_axisDirC, &g_axisDirA, &g_axisDirB};
    for (int k = 0; k < m.axes; ++k) m.wireDir[k] = m.sign[k] != 0 ? m.sign[k] : wire[k]->load();
    const float eqs[kAxes] = {g_stepEqX.load(), g_stepEqY.load(), g_stepEqZ.load(),
                              g_stepEqC.load(), g_stepEqA.load(), g_stepEqB.load()};
    const double mms[kAxes] = {g_mmPerPulseX.load(), g_mmPerPulseY.load(), g_mmPerPulseZ.load(),
                               g_mmPerPulseC.load(), g_mmPerPulseA.load(), g_mmPerPulseB.load()};
    for (int k = 0; k < kAxes; ++k) {
        m.stepEq[k] = eqs[k];
        m.mmPerPulse[k] = mms[k];
    }
    // A feed that gives no rate would never end the move.
    if (!(m.feed > 0.0) || !std::isfinite(m.feed)) {
        // The negated comparison also catches a NaN feed. A move shorter than 0.0001 needs no feed
        // and goes on instead of being refused.
        double sum = 0;
        for (int k = 0; k < m.axes; ++k) sum += m.d[k] * m.d[k];
        if (std::sqrt(sum) >= 0.0001) return RefuseFeed(m);
    }
    const bool moved = Plan(m);
    if (moved) {
        const int r = StepLoop(m);
        if (r >= 0) return r;
    }
    return EndOfMove(m, moved);
}

}  // namespace

// The messages of the move go through this pointer, so another handler can be put in place of the
// message box.
void (*g_moveMessageBox)(const char* text) = DefaultMessageBox;

const char* Text(const char* chinese, const char* english) { return g_chineseUi.load() == 1 ? chinese : english; }

void SendIdle() { SendSegment(MakeStillSegment(1000)); }

// Direction 0 leaves the bit as it is. Only wireDir follows the new direction; dirNow keeps what
// the move itself wants.
void SetAxisDir(Move& m, int a, int dir) {
    if (dir == 0) return;
    m.wireDir[a] = dir;
    // The order must match the axis indices X, Y, Z, C, A, B.
    void (*const setDir[kAxes])(int, int) = {SetDirX, SetDirY, SetDirZ, SetDirC, SetDirA, SetDirB};
    setDir[a](dir, m.card);
}

int HoldForStop(const Move&) {
    // The run ends: the card's whole queue may go, moves already done included.
    return TakeBackQueued(kHistoryNewest, kCardStopMargin, 1, RunOut::kAlways);
}

}  // namespace linear

int ExecLinearMove(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type,
                   const char* text, int card) {
    (void)text;
    linear::Move m;
    m.dc = dc;
    m.feed = feed;
    m.type = type;
    m.card = card;
    // With four axes the loops over m.axes leave A and B out, and SendStep fills their places with
    // zero counts.
    m.axes = 4;
    m.d[0] = dX;
    m.d[1] = dY;
    m.d[2] = dZ;
    m.d[3] = dC;
    return linear::Run(m);
}

int ExecLinearMoveMultiAxis(ui::Dc* dc, double dX, double dY, double dZ, double dA, double dB,
                            double dC, double extra1, double extra2, double feed, int type,
                            const char* text, int card) {
    (void)extra1;
    (void)extra2;
    (void)text;
    linear::Move m;
    m.dc = dc;
    m.feed = feed;
    m.type = type;
    m.card = card;
    m.axes = 6;
    m.d[0] = dX;
    m.d[1] = dY;
    m.d[2] = dZ;
    // C comes after A and B in the parameters but is index 3 in the move, ahead of them.
    m.d[3] = dC;
    m.d[4] = dA;
    m.d[5] = dB;
    return linear::Run(m);
}
