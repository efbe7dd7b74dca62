// The manual table-operation dialog and its jog threads.
#include "programming/table_dialog.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/log.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "motion/relative_move.h"
#include "panel/jog_state.h"
#include "panel/panel_state.h"
#include "platform/ui/app.h"
#include "platform/ui/keys.h"
#include "platform/ui/view.h"
#include "program/draw_view.h"
#include "runner/runner.h"

std::atomic<int> g_manualJogSpeed{0};
std::atomic<int> g_manualJogMaxRate{0};
std::atomic<int> g_manualJogMaxRateZC{0};
std::atomic<int> g_manualJogRate{0};
std::atomic<float> g_manualJogStepMm{0.0f};
std::atomic<int> g_manualJogContinuous{0};
// One Set satisfies one Wait. A Set that no jog consumed would end the next one, which is why
// StartManualJog resets it first.
sys::AutoResetEvent g_manualJogStopEvent;
// Segment counter and stop signal in one: the jog loop runs while its slot is below
// kManualJogSegments, so writing that value from another thread ends it.
std::atomic<int> g_manualJogLoopIndex[kManualJogSlots];
std::atomic<uint8_t> g_manualJogProcess{0};
std::atomic<uint8_t> g_manualJogFinished{1};
std::atomic<uint8_t> g_manualJogStarted{0};

namespace {

constexpr int kCardClockHz = 50000000;  // ticks per second of the card's clock
constexpr int kMsgCloseOk = 0x407;      // WM_USER + 7: close with OK
// Same order as the rows in TraitsOf; PreTranslateMessage turns the position in this list into a
// ManualJog.
constexpr int kJogButtons[8] = {1039, 1040, 1041, 1042, 1043, 1044, 1107, 1108};

// How a jog builds its pulses per segment and how it brakes.
enum class Ramp { kRateFirst, kPlain, kZ, kC };

struct JogTraits {
    int axis;                     // kAxisX .. kAxisC
    int sign;                     // +1 / -1
    int slot;                     // g_manualJogLoopIndex entry
    const char* status;           // status pane text
    std::atomic<int>* ownLimit;   // ends the jog; null: none
    std::atomic<int>* holdLimit;  // held while leaving it; null: none
    bool holdFirst;               // the hold limit is tested before the own one
    Ramp ramp;
};

// The row is found by the value of ManualJog, so rows and enumerators must keep the same order. Z
// and C share slots 4 and 5, which works because the busy flag admits one jog at a time.
const JogTraits& TraitsOf(ManualJog jog) {
    static const JogTraits traits[8] = {
        {kAxisX, 1, 0, "  X+", &g_limitXPlusCount, &g_limitXMinusCount, false, Ramp::kRateFirst},
        {kAxisX, -1, 1, "  X-", &g_limitXMinusCount, &g_limitXPlusCount, false, Ramp::kPlain},
        {kAxisY, 1, 2, "  Y+", &g_limitYPlusCount, &g_limitYMinusCount, true, Ramp::kPlain},
        {kAxisY, -1, 3, "  Y-", &g_limitYMinusCount, &g_limitYPlusCount, true, Ramp::kPlain},
        {kAxisZ, 1, 4, "  Z+", &g_limitZPlusCount, &g_limitZMinusCount, true, Ramp::kZ},
        {kAxisZ, -1, 5, "  Z-", &g_limitZMinusCount, nullptr, false, Ramp::kZ},
        {kAxisC, 1, 4, "  C+", nullptr, nullptr, false, Ramp::kC},
        {kAxisC, -1, 5, "  C-", nullptr, nullptr, false, Ramp::kC},
    };
    return traits[static_cast<int>(jog)];
}

double MmPerPulseOf(int axis) {
    switch (axis) {
    case kAxisX: return g_mmPerPulseX.load();
    case kAxisY: return g_mmPerPulseY.load();
    case kAxisZ: return g_mmPerPulseZ.load();
    default: return g_mmPerPulseC.load();
    }
}

int PositionOf(int axis) {
    switch (axis) {
    case kAxisX: return g_posX.load();
    case kAxisY: return g_posY.load();
    case kAxisZ: return g_posZ.load();
    default: return g_posC.load();
    }
}

// Y has no direction call here: its bit 0x0200 sits in g_outputWord and reaches the card with the
// next segment, since SendPulses builds each one from that word. Z needs its call and bit 0x0100
// of the second word.
void SetJogDirection(const JogTraits& s) {
    switch (s.axis) {
    case kAxisX: SetDirX(s.sign, 1); break;
    case kAxisY:
        if (s.sign > 0)
            g_outputWord.fetch_or(0x0200);
        else
            g_outputWord.fetch_and(~0x0200);
        break;
    case kAxisZ:
        SetDirZ(s.sign, 1);
        if (s.sign > 0)
            g_outputWord2.fetch_or(0x0100);
        else
            g_outputWord2.fetch_and(~0x0100);
        break;
    default: SetDirC(s.sign, 1); break;
    }
}

// Counters and display of k pulses of the jog.
void CountPulses(const JogTraits& s, ui::Dc* dc, int k) {
    if (k <= 0) return;
    switch (s.axis) {
    case kAxisX: s.sign > 0 ? StepXPlus(dc, k, 100) : StepXMinus(dc, k, 100); break;
    case kAxisY: s.sign > 0 ? StepYPlus(dc, k, 100) : StepYMinus(dc, k, 100); break;
    case kAxisZ: s.sign > 0 ? StepZPlus(dc, k) : StepZMinus(dc, k); break;
    default: s.sign > 0 ? StepCPlus(dc, k) : StepCMinus(dc, k); break;
    }
    // Keeps the net signed pulses of X, Y and Z since the last reset; the return moves and the
    // deflection are calculated from them. C is not recorded.
    if (s.axis <= kAxisZ) g_jogPulses[s.axis] += s.sign * k;
}

void SendPulses(const JogTraits& s, int period, int k) {
    // Starts from an idle segment, so the axes not being jogged get no pulses.
    CardSegment seg = MakeIdleSegment(g_outputWord.load());
    seg.axis[s.axis] = {period, k, 0};
    SendSegment(seg);
}

void SendIdle() { SendSegment(MakeIdleSegment(g_outputWord.load())); }

// The low bit reports a press since the previous query, so a short tap between two segments still
// counts.
bool EscapePressed() { return (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 1) != 0; }

bool Emergency() { return g_emergencyCount.load() > 0; }

// The card stops at once and the process outputs go off: no braking ramp on an emergency.
void EmergencyEnd() {
    // Motion is stopped before the outputs are switched off.
    StopCardAtOnce();
    SwitchOffProcessOutputs();
}

bool LaserOrJet() {
    const int t = g_machineType.load();
    return t == kMachineLaser || t == kMachineJet;
}
bool PlasmaOrOxy() {
    const int t = g_machineType.load();
    return t == kMachinePlasma || t == kMachineOxy;
}

// Laser and jet machines need their gas flowing before the cut sequence; plasma and oxy start the
// sequence directly, and other types do nothing. EndJogProcess must keep the same grouping.
void StartJogProcess() {
    if (LaserOrJet()) {
        GasPreflow();
        StartCutSequence();
    } else if (PlasmaOrOxy()) {
        StartCutSequence();
    }
}

void EndJogProcess() {
    if (LaserOrJet()) {
        EndCutSequence();
        M10GasOff();
    } else if (PlasmaOrOxy()) {
        EndCutSequence();
    }
}

void WritePositionField(int axis) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f ", PositionOf(axis) * MmPerPulseOf(axis));
    SetCoordinateBarText(kCoordBarFirstId + axis, text);
}

std::string Trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// The number of an edit in the C locale; `fallback` when the text holds none.
template <class T>
T ParseNumber(const std::string& text, T fallback) {
    // from_chars ignores the locale but rejects a leading plus, which is therefore skipped. Text
    // after the number is ignored, so "12abc" gives 12; a number outside the type's range gives
    // the fallback.
    const std::string t = Trimmed(text);
    T value{};
    const char* begin = t.c_str();
    if (!t.empty() && t[0] == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, t.c_str() + t.size(), value);
    (void)ptr;
    return ec == std::errc() ? value : fallback;
}

// Null when there is no pane or the pane is another kind of view, so callers have to test it.
CCncDrawView* DrawView() { return dynamic_cast<CCncDrawView*>(g_drawPane.load()); }

// Mark mode on the drawing view and its locate operation; 1 when it asks the caller to stop.
int LocateMark(int mark) {
    CCncDrawView* view = DrawView();
    // Without a drawing view the answer is 0 and the caller carries on.
    if (!view) return 0;
    view->markMode = 1;
    return view->LocateCameraMark(1, mark);
}

}  // namespace

// Pulses per second for a speed: 3000 mm/min at a step equivalent of 5 gives 150000 / 15 = 10000,
// the same as 50 mm/s. The negated comparisons also catch NaN, and the upper limit prevents an
// overflowing cast.
int ManualJogRateOf(double speed, double stepEq) {
    if (!(stepEq > 0.001)) return 0;
    const double rate = g_speedUnitMmPerSec.load() ? speed * 1000.0 / stepEq : speed * 50.0 / (3.0 * stepEq);
    if (!(rate < static_cast<double>(INT_MAX))) return INT_MAX;
    return rate > 0 ? static_cast<int>(rate) : 0;
}

// Runs one jog on its own thread: checks limits and emergency, sends short pulse segments with
// rising rate, then ramps down unless the move was completed or cut off. Expects StartManualJog to
// have taken the busy flag, reset the stop event and zeroed the slot. Every exit runs through the
// common end, which clears the hold, ends the process and releases the flag.
void ManualJogThread(ManualJog jog) {
    const JogTraits& s = TraitsOf(jog);
    g_manualMoveBusy = 1;
    ui::View* pane = g_drawPane.load();
    ui::Dc viewDc = pane ? pane->GetDC() : ui::Dc();
    ui::Dc* dc = pane ? &viewDc : nullptr;

    int maxRate = s.axis == kAxisX   ? ManualJogRateOf(g_manualJogSpeed.load(), g_stepEqX.load())
                  : s.axis == kAxisY ? ManualJogRateOf(g_manualJogSpeed.load(), g_stepEqY.load())
                                     : g_manualJogMaxRateZC.load();
    // A missing or useless speed still moves the axis, at 1000 pulses/s.
    if (maxRate <= 1) maxRate = 1000;
    const int startRate = g_startRateXY[0];  // S, pulses/s
    const int accel = g_accelStepX.load();   // a, pulses/s added per segment
    const double mmPerPulse = MmPerPulseOf(s.axis);
    std::atomic<int>& index = g_manualJogLoopIndex[s.slot];

    bool held = false;
    bool finishNow = false;
    SendIdle();
    ScanCardInputs();
    // When the jog starts on the limit at the other end, the card is held so that the axis can
    // leave it. The flag remembers this for ClearHoldFlag at the end.
    auto holdOpposite = [&] {
        if (s.holdLimit && s.holdLimit->load() > 0 && !held) {
            HoldCard();
            held = true;
        }
    };
    if (s.holdFirst) holdOpposite();
    // Before the start a single count on the own limit is enough to refuse the move; during the
    // jog it takes more than one.
    if (s.ownLimit && s.ownLimit->load() > 0) finishNow = true;
    if (!finishNow && !s.holdFirst) holdOpposite();
    // Without a scale the distance has no pulse count: nothing moves.
    if (!(mmPerPulse > 0.0)) finishNow = true;
    if (!finishNow && Emergency()) {
        EmergencyEnd();
        finishNow = true;
    }

    if (!finishNow) {
        SetJogDirection(s);
        double carry = 0.0;  // pulse fractions carried between segments
        const bool single = g_manualJogContinuous.load() == 0;
        // The 0.5 rounds to the nearest pulse: 1 mm at 0.004 mm per pulse is 250 pulses. Negative
        // steps become 0 and oversized ones INT_MAX.
        const double steps = g_manualJogStepMm.load() / mmPerPulse + 0.5;
        int target = steps < static_cast<double>(INT_MAX) ? std::max(0, static_cast<int>(steps)) : INT_MAX;  // T
        int brakeAt = 0;                                                                               // D
        if (single) {
            // Braking distance, taken as the average rate over the ramp's 10 ms segments plus a
            // reserve. Start 1000, maximum 5000, accel 100: n = 40, 3000 * 41 * 0.01 + 210 = 1440
            // pulses. With a target of 2000 that exceeds half the way, so braking begins with 1100
            // left.
            const int n = accel != 0 ? (maxRate - startRate) / accel : 0;
            brakeAt = static_cast<int>((accel * n * 0.5 + startRate) * (n + 1) * 0.01 + 210);
            if (brakeAt >= target / 2) brakeAt = target / 2 + (s.ramp == Ramp::kC ? 20 : 100);
        }
        int rate = 0;    // r, pulses/s
        int period = 0;  // P, ticks
        bool first = true;
        bool brake = true;
        // Another thread may raise the index to the limit at any moment. The increment can then
        // carry it past, so the test has to be "less than".
        for (; index.load() < kManualJogSegments; index.fetch_add(1)) {
            g_stepCounter.fetch_add(1);
            if (EscapePressed()) break;
            // Inputs and stop event are polled on every tenth segment, the first included. Escape,
            // the index and the own limit's count are tested on each.
            if (index.load() % 10 == 0) {
                ScanCardInputs();
                if (Emergency()) {
                    EmergencyEnd();
                    brake = false;
                    break;
                }
                if (g_manualJogStopEvent.Wait(1)) break;
            }
            // The card has been stopped at once, so a braking ramp afterwards would drive further
            // into the limit.
            if (s.ownLimit && s.ownLimit->load() > 1) {
                StopCardAtOnce();
                SendIdle();
                brake = false;
                break;
            }
            double e = 0;  // pulses of this segment before the carry
            if (first) rate = static_cast<int>(startRate * 0.5);
            // kRateFirst raises the rate before sizing the segment; kPlain and kC size it with the
            // old rate. kZ takes a fixed pulse count from the maximum rate and accelerates through
            // the shrinking period alone.
            switch (s.ramp) {
            case Ramp::kRateFirst:
                if (!first) rate += accel;
                rate = std::clamp(rate, 100, std::max(100, maxRate));
                e = rate * 0.005;
                break;
            case Ramp::kPlain:
                e = first ? maxRate * 0.002 : rate * 0.005;
                if (!first) rate += accel;
                break;
            case Ramp::kZ:
                e = first ? std::min(maxRate * 0.002, 10.0) : maxRate * 0.006;
                if (!first) rate += accel;
                break;
            case Ramp::kC:
                e = first ? std::min(maxRate * 0.005, 30.0) : rate * 0.005;
                if (!first) rate += accel;
                break;
            }
            first = false;
            // The floor of 100 keeps the division below away from 0, and the inner max keeps the
            // clamp's bounds in order when maxRate is lower. A rate of 4000 gives a period of
            // 12500 ticks.
            rate = std::clamp(rate, 100, std::max(100, maxRate));
            g_manualJogRate = rate;
            period = kCardClockHz / rate;
            int k = static_cast<int>(e);
            // Without the carry, the fractions would be lost: with e = 12.5 the segments alternate
            // between 12 and 13 pulses.
            carry += e - k;
            if (carry >= 1.0) {
                carry -= 1.0;
                ++k;
            }
            k = std::min(k, target);
            // Two steps down, because the next segment adds one back: the net effect is one step
            // less per segment. C does this before sending, the other ramps after the target has
            // been reduced.
            if (single && s.ramp == Ramp::kC && target < brakeAt) rate = std::max(rate - 2 * accel, startRate);
            SendPulses(s, period, k);
            CountPulses(s, dc, k);
            if (!single) continue;
            target -= k;
            if (target < 1) {
                brake = false;
                break;
            }
            if (s.ramp != Ramp::kC && target < brakeAt) rate = std::max(rate - 2 * accel, startRate);
            // A short remainder goes out as one last segment at the current period, so the move
            // ends on the exact pulse count.
            if (target < 50) {
                SendPulses(s, period, target);
                CountPulses(s, dc, target);
                brake = false;
                break;
            }
        }

        // Only for a jog that was interrupted. If it ended before its first segment, rate and
        // period are still 0 and there is nothing to slow down.
        if (brake && !first) {
            if (s.ramp == Ramp::kZ || s.ramp == Ramp::kC) {
                // Period steps: 4 pulses at a growing period until the start rate's period.
                const int endPeriod = startRate > 1 ? kCardClockHz / startRate : 0;
                for (int j = 1; j < 200 && period + 20 * j < endPeriod; ++j) {
                    ScanCardInputs();
                    if (Emergency()) {
                        EmergencyEnd();
                        break;
                    }
                    SendPulses(s, period + 40 * j, 4);
                    CountPulses(s, dc, 4);
                }
            } else {
                // Rate 5000, accel 100, start 1000: the step is max(50, 200) = 200, so 19 segments
                // run from 4800 down to 1200 before the start rate ends the loop.
                const int step = std::max(rate / 100, static_cast<int>(2 * accel));
                for (int j = 0; j < 99; ++j) {
                    rate -= step;
                    if (rate <= startRate) break;
                    ScanCardInputs();
                    if (Emergency()) {
                        EmergencyEnd();
                        break;
                    }
                    if (rate > 1) period = kCardClockHz / rate;
                    // At least one pulse, so low rates do not produce empty segments.
                    const int k = std::max(1, static_cast<int>(rate * 0.005));
                    CountPulses(s, dc, k);
                    SendPulses(s, period, k);
                }
            }
        }
    }

    // Also reached when nothing moved, since the hold may have been set before the jog was
    // refused.
    if (held) ClearHoldFlag();
    SendIdle();
    index = 0;
    g_manualJogRate = 0;
    WritePositionField(s.axis);
    // The process stays on through the braking ramp and ends only after the motion segments have
    // been sent.
    if (g_manualJogProcess.load()) EndJogProcess();
    // Last: a new jog may start only once this one has left the card and the outputs alone.
    g_manualJogFinished = 1;
    g_manualMoveBusy = 0;
}

CManualMoveDlg::CManualMoveDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    AddCommand(1046, [this] { OnTableStop(); });
    AddCommand(1109, [this] { OnKeyboardMove(); });
    AddCommand(1110, [this] { OnReturnToCutStart(); });
    AddCommand(1270, [this] { OnStartPoint(); });
    AddCommand(1271, [this] { OnReturnToStartPoint(); });
    AddCommand(1153, [this] { OnComputeDeflection(); });
    AddCommand(1154, [this] { OnMoveToSecondMark(); });
    AddCommand(1133, [this] { OnModeSingle(); });
    AddCommand(1049, [this] { OnModeContinuous(); });
    AddCommand(1369, [this] { OnProcessBox(); });
    AddNotify(1160, ui::EN_KILLFOCUS, [this] { OnSpeedKillFocus(); });
    AddNotify(1179, ui::EN_KILLFOCUS, [this] { OnStepDistanceChange(); });
    // Registered for change as well as loss of focus, so a new distance is valid for a jog started
    // while the edit still has the focus.
    AddNotify(1179, ui::EN_CHANGE, [this] { OnStepDistanceChange(); });
    AddNotify(1150, ui::EN_KILLFOCUS, [this] { UpdateData(false); });
    AddNotify(1151, ui::EN_KILLFOCUS, [this] { UpdateData(false); });
}

CManualMoveDlg::~CManualMoveDlg() {
    Unregister();
    g_manualJogStopEvent.Set();
    // The event is polled only every tenth segment, while the index is tested on each; setting
    // both stops the jog sooner.
    for (auto& i : g_manualJogLoopIndex) i = kManualJogSegments;
    // Destroying a joinable std::thread terminates the program, and the thread also writes
    // m_jogRunning of this object.
    if (m_jogThread.joinable()) m_jogThread.join();
}

bool CManualMoveDlg::OnInitDialog() {
    g_machineReady = 0;
    ui::Control& spin = GetDlgItem(1120);
    spin.SetRange(0, 10000);
    g_moveInterruptState = 3;
    // The position at opening becomes the origin for the return moves until a start point is set.
    for (int axis = kAxisX; axis <= kAxisZ; ++axis) g_jogPulses[axis] = 0;
    g_manualJogProcess = 0;
    m_process = 0;
    g_homingPending = 1;
    m_mode = 0;
    g_manualJogContinuous = 0;
    m_speed = g_jogSpeedX.load();
    spin.SetPos(m_speed);
    m_stepMm = g_manualJogStepMm.load();
    // A distance that was never set would make a single step of no pulses, so it starts at 1 mm.
    if (m_stepMm <= 0) m_stepMm = 1.0f;
    g_manualJogStepMm = m_stepMm;
    g_manualJogSpeed = m_speed;
    UpdateData(false);
    g_manualJogMaxRate = ManualJogRateOf(m_speed, g_moveStepEq.load());
    g_manualJogMaxRateZC = g_manualJogMaxRate.load();
    g_manualMoveBusy = 0;
    g_coordRotation = 0.0;
    return true;
}

void CManualMoveDlg::DoDataExchange(ui::DataExchange& dx) {
    ui::DDX_Text(dx, 1152, m_skewDeg);
    ui::DDX_Radio(dx, 1133, m_mode);
    ui::DDX_Text(dx, 1160, m_speed);
    ui::DDX_Text(dx, 1179, m_stepMm);
    ui::DDX_Check(dx, 1369, m_process);
}

// Test and set are one atomic step: of two callers, only one sees the change from 0 to 1. Whoever
// gets true must make sure that the flag is cleared again.
bool CManualMoveDlg::TakeBusy() {
    uint8_t expected = 0;
    return g_manualMoveBusy.compare_exchange_strong(expected, 1);
}

void CManualMoveDlg::EnableJogButtons(bool enable) {
    for (int id : kJogButtons) GetDlgItem(id).EnableWindow(enable);
}

bool CManualMoveDlg::StartManualJog(ManualJog jog) {
    const JogTraits& s = TraitsOf(jog);
    // Only the winner of the flag drives the card; a press while anything moves is ignored.
    if (!TakeBusy()) return false;
    // Without a scale no thread is started, so the flag taken just above has to be given back
    // here.
    if (!(MmPerPulseOf(s.axis) > 0.0)) {
        g_manualMoveBusy = 0;
        return false;
    }
    // The previous jog cleared the flag as its very last step: it has ended.
    if (m_jogThread.joinable()) m_jogThread.join();
    // Drops a stop left over from OnTableStop; otherwise this jog would end at its first poll.
    g_manualJogStopEvent.Reset();
    SetStatusText(0, s.status);
    g_manualJogStarted = 1;
    g_manualJogFinished = 0;
    if (g_manualJogContinuous.load() == 1) EnableJogButtons(false);
    // A previous stop has left every slot at the limit, and the loop would not run at all.
    g_manualJogLoopIndex[s.slot] = 0;
    if (g_manualJogProcess.load()) StartJogProcess();
    // Set before the thread exists, so WaitForJog cannot mistake a jog that is just starting for a
    // finished one.
    m_jogRunning = true;
    m_jogThread = std::thread([this, jog] {
        ManualJogThread(jog);
        m_jogRunning = false;
        // Makes the UI thread test its condition again; a modal loop with no messages might
        // otherwise go on waiting after the jog has ended.
        ui::WakeUiThread();
    });
    return true;
}

void CManualMoveDlg::WaitForJog() {
    if (!m_jogThread.joinable()) return;
    // The UI thread keeps serving messages meanwhile: the link may need a message box.
    if (ui::IsUiThread()) ui::RunModalLoop([this] { return !m_jogRunning.load(); });
    // Tested a second time, because a handler served by the loop above may have joined the thread
    // already.
    if (m_jogThread.joinable()) m_jogThread.join();
}

void CManualMoveDlg::OnTableStop() {
    g_manualJogStopEvent.Set();
    for (auto& i : g_manualJogLoopIndex) i = kManualJogSegments;
    // The jog's thread has ended when this returns, so the flag and buttons below are not released
    // under a running jog.
    WaitForJog();
    SetStatusText(0, "Stop");
    g_manualMoveBusy = 0;
    EnableJogButtons(true);
    g_manualJogStarted = 0;
    // Also ends the loop of OnKeyboardMove, if that is active.
    g_keyJogStopFlag = 1;
}

void CManualMoveDlg::OnKeyboardMove() {
    // The loop serves messages, so the command can arrive again while it runs; a second nested
    // loop is refused.
    if (m_keyboardLoop) return;
    // Cleared before the loop begins, since a flag left by an earlier stop would end it
    // immediately.
    g_keyJogStopFlag = 0;
    if (!m_jogRunning.load()) g_manualMoveBusy = 0;
    m_keyboardLoop = true;
    ui::RunModalLoop([] { return g_keyJogStopFlag.load() != 0; });
    m_keyboardLoop = false;
}

bool CManualMoveDlg::PreTranslateMessage(ui::Message& msg) {
    if (msg.kind == ui::MsgKind::LButtonDown) {
        for (int i = 0; i < 8; ++i)
            if (msg.id == kJogButtons[i]) StartManualJog(static_cast<ManualJog>(i));
        // The press is passed on, so the button still handles its own click.
        return false;
    }
    if (m_keyboardLoop && msg.kind == ui::MsgKind::KeyDown) {
        if (msg.id == ui::VK_ESCAPE) {
            StopCard();
            OnCancel();
            return true;
        }
        static const struct {
            int vk;
            ManualJog jog;
        } keys[] = {
            {ui::VK_RIGHT, ManualJog::kXPlus}, {ui::VK_LEFT, ManualJog::kXMinus}, {ui::VK_UP, ManualJog::kYPlus},
            {ui::VK_DOWN, ManualJog::kYMinus}, {ui::VK_PRIOR, ManualJog::kZPlus}, {ui::VK_NEXT, ManualJog::kZMinus},
            {ui::VK_HOME, ManualJog::kCPlus},  {ui::VK_END, ManualJog::kCMinus},
        };
        // The high bit, read as a negative value, means that the key is down now. A queued repeat
        // handled after release therefore starts nothing.
        for (const auto& k : keys)
            if (msg.id == k.vk && ui::GetAsyncKeyState(k.vk) < 0 && g_manualMoveBusy.load() == 0)
                StartManualJog(k.jog);
    }
    return false;
}

void CManualMoveDlg::OnCancel() {
    g_keyJogStopFlag = 1;
    // Waits for the jog before the dialog's state is read and the dialog ends.
    OnTableStop();
    g_homingPending = 0;
    g_moveFinished = 1;
    UpdateData(true);
    g_manualJogContinuous = 1;
    if (ui::View* pane = g_drawPane.load()) pane->Invalidate(true);
    // The machine goes back to the panel's idle poll.
    g_machineReady = 1;
    EndDialog(ui::IDCANCEL);
}

intptr_t CManualMoveDlg::OnUser(int msg, intptr_t wparam, intptr_t lparam) {
    if (msg != kMsgCloseOk) return ui::Dialog::OnUser(msg, wparam, lparam);
    g_manualJogStopEvent.Set();
    for (auto& i : g_manualJogLoopIndex) i = kManualJogSegments;
    // The thread still uses this dialog, so it has to end before EndDialog.
    WaitForJog();
    g_machineReady = 1;
    EndDialog(ui::IDOK);
    return 0;
}

void CManualMoveDlg::OnScroll(int controlId, int pos) {
    if (controlId != 1120) return;
    char text[16];
    std::snprintf(text, sizeof text, "%3d", pos);
    SetDlgItemText(1160, text);
    const double eq = g_moveStepEq.load();
    if (eq > 0) g_manualJogMaxRate = static_cast<int>(pos * 50 / (3 * eq));
}

void CManualMoveDlg::OnSpeedKillFocus() {
    // Unreadable text keeps the previous speed.
    m_speed = ParseNumber<int>(GetDlgItemText(1160), m_speed);
    g_manualJogSpeed = m_speed;
    g_manualJogMaxRate = ManualJogRateOf(m_speed, g_moveStepEq.load());
    g_manualJogMaxRateZC = g_manualJogMaxRate.load();
}

void CManualMoveDlg::OnStepDistanceChange() {
    const std::string text = Trimmed(GetDlgItemText(1179));
    // An emptied edit counts as 0, whereas text without a number keeps the last distance.
    m_stepMm = text.empty() ? 0.0f : ParseNumber<float>(text, m_stepMm);
    g_manualJogStepMm = m_stepMm;
}

void CManualMoveDlg::OnModeSingle() {
    m_mode = 0;
    g_manualJogContinuous = 0;
}

void CManualMoveDlg::OnModeContinuous() {
    m_mode = 1;
    g_manualJogContinuous = 1;
}

void CManualMoveDlg::OnProcessBox() {
    g_manualJogProcess = g_manualJogProcess.load() ? 0 : 1;
    m_process = g_manualJogProcess.load();
}

void CManualMoveDlg::OnStartPoint() {
    // The origin stays unchanged when locating the mark asks to stop.
    if (LocateMark(1) == 1) return;
    for (int axis = kAxisX; axis <= kAxisZ; ++axis) g_jogPulses[axis] = 0;
    for (int axis = kAxisX; axis <= kAxisC; ++axis) WritePositionField(axis);
    char text[64];
    std::snprintf(text, sizeof text, "%.3f ", PositionOf(kAxisC) * MmPerPulseOf(kAxisC));
    SetCoordinateBarText(kCoordBarFirstId + 4, text);
}

void CManualMoveDlg::ReturnBy(double dX, double dY, double dZ) {
    // The dialog's own moves take the flag as a jog does: never two drivers of the card.
    if (!TakeBusy()) return;
    ui::View* pane = g_drawPane.load();
    ui::Dc viewDc = pane ? pane->GetDC() : ui::Dc();
    ui::Dc* dc = pane ? &viewDc : nullptr;
    RunPartProgram(dc, g_runMode.load(), -10, nullptr, 1);
    ExecLinearMove(dc, dX, dY, dZ, 0.0, 0.8 * g_rapidSpeed.load(), 3, nullptr, 1);
    SendIdle();
    // The head is back at the origin, so the counts restart; a second return would otherwise
    // repeat the distance.
    for (int axis = kAxisX; axis <= kAxisZ; ++axis) g_jogPulses[axis] = 0;
    g_manualMoveBusy = 0;
}

void CManualMoveDlg::OnReturnToStartPoint() {
    // The negated net travel leads back: 2500 pulses at 0.004 mm give a move of -10 mm.
    ReturnBy(-g_jogPulses[kAxisX].load() * g_mmPerPulseX.load(), -g_jogPulses[kAxisY].load() * g_mmPerPulseY.load(),
             -g_jogPulses[kAxisZ].load() * g_mmPerPulseZ.load());
}

void CManualMoveDlg::OnReturnToCutStart() {
    // Adds the second mark's offset and the camera offset to the jogged travel; Z keeps its
    // height.
    ReturnBy(-(g_jogPulses[kAxisX].load() * g_mmPerPulseX.load() + g_camMark2OffX.load() + g_camOffsetX.load()),
             -(g_jogPulses[kAxisY].load() * g_mmPerPulseY.load() + g_camMark2OffY.load() + g_camOffsetY.load()), 0.0);
}

void CManualMoveDlg::OnMoveToSecondMark() {
    if (!TakeBusy()) return;
    ui::View* pane = g_drawPane.load();
    ui::Dc viewDc = pane ? pane->GetDC() : ui::Dc();
    ui::Dc* dc = pane ? &viewDc : nullptr;
    const double markX = g_camMarkX.load(), markY = g_camMarkY.load();
    MoveRelativeXYZC(dc, markX, markY, 0.0, 0.0, 0.6 * g_rapidSpeed.load(), 1, 1);
    const double mmX = g_mmPerPulseX.load(), mmY = g_mmPerPulseY.load();
    // Replaces the counts instead of adding to them: the second mark is then described relative to
    // the first, as OnComputeDeflection needs it.
    g_jogPulses[kAxisX] = mmX > 0 ? static_cast<int>(markX / mmX) : 0;
    g_jogPulses[kAxisY] = mmY > 0 ? static_cast<int>(markY / mmY) : 0;
    SendIdle();
    // Released before the mark is located, because the card's move is over by then.
    g_manualMoveBusy = 0;
    LocateMark(2);
}

void CManualMoveDlg::OnComputeDeflection() {
    UpdateData(true);
    g_coordRotation = 0.0;
    const double x = g_jogPulses[kAxisX].load();
    const double y = g_jogPulses[kAxisY].load();
    // Fewer than 10 pulses on both axes say too little about a direction; the rotation stays at
    // the 0 set above. Past this test the larger of the two is at least 10, so neither quotient
    // divides by 0.
    if (std::fabs(x) < 10 && std::fabs(y) < 10) {
        MessageBox(g_chineseUi.load() ? "移动距离太短" : "Distance too short");
        return;
    }
    double angle;  // radians
    // An edge jogged either way along Y is the same line: the angle keeps its sign.
    if (std::fabs(x) >= std::fabs(y))
        angle = x > 1 ? std::atan(y / x) : -std::atan(y / std::fabs(x));
    else
        angle = -std::atan(x / y);
    // x = 1000, y = 10 gives atan(0.01), about 0.57 degrees, and x = -1000 with y = -10 gives the
    // same. For x = 10, y = 1000 the result is -0.57, the deviation from the Y axis.
    g_coordRotation = angle;
    m_skewDeg = angle * 57.295779513;
    UpdateData(false);
}
