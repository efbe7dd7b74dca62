// The homing procedure: leave switches already made, search the zero switches (one axis first,
// then all together), leave them in small steps, approach them again one pulse at a time, zero
// the counters and park at the offset point when asked.
#include "panel/homing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "core/card_link.h"
#include "core/feed_priority.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/card_hold.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "motion/tangential.h"
#include "panel/panel_state.h"
#include "platform/sys/process.h"
#include "platform/ui/dc.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/view.h"
#include "program/checker.h"
#include "program/draw_view.h"
#include "runner/runner.h"

std::atomic<int> g_homeParkChoice{0};
std::atomic<float> g_homingG10Offsets[6];
std::atomic<int> g_homingSpeedInt{0};
std::atomic<uint8_t> g_homingRunning{0};
std::atomic<int> g_homingCancelled{0};
std::atomic<uint8_t> g_homingDone{1};
std::atomic<uint8_t> g_runnerHomingFlag{0};

namespace {

using std::chrono::milliseconds;

constexpr int kAxes = 6;  // X Y Z C A B
constexpr int kX = 0, kY = 1, kZ = 2, kC = 3, kA = 4, kB = 5;
constexpr int kMaxPeriod = 65000;  // ticks; the card's period field is 16 bits

void SleepMs(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

std::atomic<int>& ZeroCount(int axis) { return g_limitInputCount[3 * axis + 1]; }
std::atomic<int>& MinusCount(int axis) { return g_limitInputCount[3 * axis]; }
std::atomic<int>& PlusCount(int axis) { return g_limitInputCount[3 * axis + 2]; }
std::atomic<int>& HomeSideCount(int axis, int dir) { return dir > 0 ? PlusCount(axis) : MinusCount(axis); }
void ClearLimitCounts(int axis) {
    MinusCount(axis) = 0;
    PlusCount(axis) = 0;
}

// µm (1/1000 degree for C and A) per pulse.
double StepEq(int axis) {
    switch (axis) {
    case kX: return g_stepEqX.load();
    case kY: return g_stepEqY.load();
    case kZ: return g_stepEqZ.load();
    case kC: return g_stepEqC.load();
    case kA: return g_stepEqA.load();
    default: return g_stepEqB.load();
    }
}

double MmPerPulse(int axis) {
    switch (axis) {
    case kX: return g_mmPerPulseX.load();
    case kY: return g_mmPerPulseY.load();
    case kZ: return g_mmPerPulseZ.load();
    case kC: return g_mmPerPulseC.load();
    case kA: return g_mmPerPulseA.load();
    default: return g_mmPerPulseB.load();
    }
}

std::atomic<int>& Pos(int axis) {
    switch (axis) {
    case kX: return g_posX;
    case kY: return g_posY;
    case kZ: return g_posZ;
    case kC: return g_posC;
    case kA: return g_posA;
    default: return g_posB;
    }
}

// The axis moved by d pulses: its counter, and for X and Y the absolute count, which a homing
// that does not end homed keeps as the card's.
void Moved(int axis, int d) {
    Pos(axis) += d;
    if (axis == kX) g_absPulsesX += d;
    if (axis == kY) g_absPulsesY += d;
}

void SetDir(int axis, int dir, int card) {
    switch (axis) {
    case kX: SetDirX(dir, card); break;
    case kY: SetDirY(dir, card); break;
    case kZ: SetDirZ(dir, card); break;
    case kC: SetDirC(dir, card); break;
    case kA: SetDirA(dir, card); break;
    default: SetDirB(dir, card); break;
    }
}

// The axis takes part: it homes, it is chosen and it has a step equivalent (an equivalent of 0
// would make every rate and distance a division by zero).
bool Homes(int axis) {
    return g_homingDir[axis].load() != 0 && g_homeAxisSelect[axis].load() != 0 && StepEq(axis) > 0 &&
           MmPerPulse(axis) > 0;
}

// Only the axes chosen in the dialog went to their switches; an axis left out keeps its count, or
// it would read 0 where the card still holds it. A and B without a homing direction are zeroed as
// ever; one the operator unticked is not.
bool ZeroedByHoming(int axis) {
    const bool chosen = g_homeAxisSelect[axis].load() != 0;
    const bool hasDir = g_homingDir[axis].load() != 0;
    return axis == kA || axis == kB ? !hasDir || chosen : hasDir && chosen;
}

void ShowAxis(int axis) {
    char text[64];
    std::snprintf(text, sizeof text, axis == kA ? "%.4f" : "%.4f ", Pos(axis).load() * MmPerPulse(axis));
    SetCoordinateBarText(kCoordBarFirstId + axis, text);
}

// Speed units to pulses per second with an equivalent in µm per pulse.
int ToRate(int speed, double eq) {
    const double v = g_speedUnitMmPerSec.load() == 1 ? speed * 1000.0 / eq : speed * 50.0 / (3.0 * eq);
    return static_cast<int>(std::clamp(v, 500.0, 280000.0));
}

int PeriodFor(double ticksPerSecond, int rate) {
    if (rate < 1) rate = 1;
    return std::min(static_cast<int>(ticksPerSecond / rate), kMaxPeriod);
}

// Homing segments go straight to the card, as the jogs' do: exact counts, no segment held back
// in the delay line after a stop, and the switches read from the reply of the segment just sent.
void SendAxes(const int period[kAxes], const int count[kAxes]) {
    CardSegment s = MakeIdleSegment(g_outputWord.load());
    for (int a = 0; a < kAxes; ++a) {
        s.axis[a].period = period[a] > 1 ? period[a] : 1000;
        s.axis[a].count = count[a];
    }
    SendSegmentPacket(s);
}

void SendIdle() {
    CardSegment s = MakeIdleSegment(g_outputWord.load());
    SendSegmentPacket(s);
}

// Idle segments through the pipeline: they push out the last segment of an executor's move,
// which its delay line still holds.
void FlushPipeline() {
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    SendSegment(MakeIdleSegment(g_outputWord.load()));
}

// Held as well as pressed since the last look: another poller may have taken the press.
bool EscPressed() { return (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x800F) != 0; }

// Why a phase ended early.
// kEnd: 结束 or the program's end, which a run that homes must see as well.
// kLink: the card did not answer or restarted, and what it queued is lost or unknown.
enum class Abort { kNone, kEsc, kCancel, kStopEvent, kEnd, kLink, kEmergency, kMoveStopped };

// The homing runs on the dialog's thread, not in a run.
thread_local bool t_fromDialog = false;
// The link's faults when the homing began.
thread_local int t_faults = 0;

// The common tests of a phase's cycle. The stop event is polled every `eventEvery` cycles; the
// program's end (a signal, the window's close, the display gone) and 结束 every cycle, as a
// run's are.
Abort Poll(long cycle, int eventEvery) {
    if (EscPressed()) return Abort::kEsc;
    if (g_homingCancelled.load() != 0) return Abort::kCancel;
    if (sys::ProcessEnding() || g_stopEvent.Wait(0)) return Abort::kEnd;
    if (g_linkFaults.load() != t_faults) return Abort::kLink;
    if (eventEvery > 0 && cycle % eventEvery == 0 && g_homingStopEvent.Wait(1)) return Abort::kStopEvent;
    return Abort::kNone;
}

// The emergency input, read after a scan.
bool Emergency() { return g_emergencyCount.load() > 0; }

void EndAbort(Abort why) {
    // A stopped move: the executor stopped the card.
    if (why == Abort::kMoveStopped) return;
    // 取消, Esc, 结束 and the stop event ramp down over what the card still queues, as a jog's
    // stop does, on past what it dropped down to the floor, also from a queue too shallow to
    // take anything back (a homing thread that came late); the emergency input stops at once.
    if (why != Abort::kEmergency && why != Abort::kLink) {
        TakeBackQueued(kHistoryNewest, kCardStopMargin, 0, RunOut::kAlways);
        // The ramp runs out before the stop command, which would drop it with the queue.
        WaitCardQueue(0);
    }
    if (why == Abort::kEmergency) {
        StopCardAtOnce();
        SwitchOffProcessOutputs();
    } else {
        StopCard();
    }
}

// Why an axis ended its search without its zero switch.
enum class Missed { kNone, kLimit, kCycles };

void ShowMiss(int axis, Missed why) {
    static const char* const kNames[kAxes] = {"X", "Y", "Z", "C", "A", "B"};
    char text[128];
    if (g_chineseUi.load() == 1)
        std::snprintf(text, sizeof text, "%s轴回零失败：%s", kNames[axis],
                      why == Missed::kLimit ? "碰到限位开关，未找到零位开关" : "寻找零位开关超出次数");
    else
        std::snprintf(text, sizeof text, "%s axis not homed: %s", kNames[axis],
                      why == Missed::kLimit ? "limit switch reached before the zero switch"
                                            : "zero switch not found within the search");
    ui::MessageBox(text);
}

class HomingRun {
public:
    HomingRun(int card, ui::Dc* dc) : card_(card), dc_(dc) {}
    // Runs phases 2 to 14; true when the axes count as homed (completed or shortcut).
    bool Run();

private:
    bool LeaveTouchedSwitches();
    bool FirstAxis(int axis, int pulses);
    bool SearchAll();
    bool LeaveSwitches();
    bool SlowApproach();
    void Complete();
    void DrawHomingText();

    int card_;
    ui::Dc* dc_;
    int dir_[kAxes] = {};
    double eq_[kAxes] = {};
    bool out_[kAxes] = {};  // left the later phases (the first axis once found)
    int rate_[kAxes] = {};
    int target_[kAxes] = {};
    int start_[kAxes] = {};
    int lastPeriod_[kAxes] = {1000, 1000, 1000, 1000, 1000, 1000};
    double pacingEq_ = 1.0;
    int pacingRate_ = 500;
    Abort abort_ = Abort::kNone;
    Missed missed_[kAxes] = {};
    void Miss(int axis, Missed why) {
        if (missed_[axis] == Missed::kNone) missed_[axis] = why;
    }

public:
    Abort Aborted() const { return abort_; }
    // The first axis that did not find its zero switch, and why; kNone when every axis did.
    std::pair<int, Missed> FirstMiss() const {
        for (int a = 0; a < kAxes; ++a)
            if (missed_[a] != Missed::kNone) return {a, missed_[a]};
        return {-1, Missed::kNone};
    }
};

bool HomingRun::LeaveTouchedSwitches() {
    const float speed = g_homingSpeed.load();
    const double feed = speed > 0.5f && speed < 500.0f ? speed : 500.0;
    for (int axis : {kZ, kX, kY}) {
        if (!Homes(axis)) continue;
        const int dir = g_homingDir[axis].load();
        if (HomeSideCount(axis, dir).load() <= 0 && ZeroCount(axis).load() <= 0) continue;
        double d[3] = {};
        d[axis] = -dir * 4.1;
        const int r = ExecLinearMove(dc_, d[0], d[1], d[2], 0.0, feed, kRunWhole, nullptr, card_);
        FlushPipeline();
        HomeSideCount(axis, dir) = 0;
        ZeroCount(axis) = 0;
        if (r == 1) {
            abort_ = Abort::kMoveStopped;
            return false;
        }
    }
    return true;
}

void HomingRun::DrawHomingText() {
    if (!dc_) return;
    TextFont font;
    CreateTextFont(50, &font, "");
    font.Select(*dc_);
    dc_->SetTextColor(ui::RGB(255, 255, 0));
    dc_->SetBkColor(ui::RGB(192, 192, 192));
    dc_->SetBkMode(ui::OPAQUE);
    dc_->TextOut(40, 100, g_chineseUi.load() == 1 ? "回零中." : "Home...");
}

bool HomingRun::FirstAxis(int axis, int b) {
    const int dir = dir_[axis];
    const int rateCap = pacingRate_ < 1 ? 1000 : pacingRate_;
    for (long cycle = 1; cycle <= 9900001; ++cycle) {
        abort_ = Poll(cycle, 50);
        if (abort_ != Abort::kNone) return false;
        // In double: a large ramp step times the cycle count is past the int range.
        const double ramp = g_accelStepX.load() * static_cast<double>(cycle) * 0.12 + g_startRateXY[0];
        const int rate = ramp < rateCap ? static_cast<int>(ramp) : rateCap;
        ScanCardInputs();
        if (Emergency()) {
            abort_ = Abort::kEmergency;
            return false;
        }
        if (ZeroCount(axis).load() > 0) ClearLimitCounts(axis);
        const bool found = ZeroCount(axis).load() > (axis == kC ? 1 : 2);
        bool limit;
        if (axis == kC) limit = dir > 0 ? PlusCount(axis).load() > 1 : MinusCount(axis).load() > 0;
        else limit = HomeSideCount(axis, dir).load() > (axis == kZ ? 1 : 2);
        if (found || limit) {
            // A limit stops at once; the zero switch leaves the card its short run-out.
            if (found) StopCard();
            else StopCardAtOnce();
            out_[axis] = true;
            if (!found) Miss(axis, Missed::kLimit);
            return true;
        }
        int period[kAxes] = {}, count[kAxes] = {};
        period[axis] = PeriodFor(50000000.0, rate);
        count[axis] = b;
        SendAxes(period, count);
        Moved(axis, dir * b);
        ShowAxis(axis);
    }
    out_[axis] = true;
    Miss(axis, Missed::kCycles);
    return true;
}

bool HomingRun::SearchAll() {
    bool moving[kAxes] = {};
    for (int a = 0; a < kAxes; ++a) {
        moving[a] = Homes(a) && !out_[a];
        rate_[a] = std::min(start_[a], target_[a]);
    }
    for (long cycle = 1; cycle <= 9900001; ++cycle) {
        WaitCardQueue(9);
        abort_ = Poll(cycle, 5);
        if (abort_ != Abort::kNone) return false;
        int period[kAxes] = {}, count[kAxes] = {};
        for (int a = 0; a < kAxes; ++a) {
            if (!moving[a]) continue;
            rate_[a] = static_cast<int>(std::min<long long>(static_cast<long long>(rate_[a]) + g_accelStepX.load(), target_[a]));
            period[a] = PeriodFor(50000000.0, rate_[a]);
            count[a] = std::max(1, 300000 / period[a]);  // 6 ms of motion
        }
        ScanCardInputs();
        if (Emergency()) {
            abort_ = Abort::kEmergency;
            return false;
        }
        bool any = false;
        for (int a = 0; a < kAxes; ++a) {
            if (!moving[a]) continue;
            if (ZeroCount(a).load() > 0) ClearLimitCounts(a);
            const bool zero = ZeroCount(a).load() > 1;
            bool stop = zero;
            if (a <= kZ) stop = stop || HomeSideCount(a, dir_[a]).load() > 2;
            else stop = stop || MinusCount(a).load() > 1 || PlusCount(a).load() > 1;
            if (stop) {
                if (zero) StopCard();
                else StopCardAtOnce();
                moving[a] = false;
                if (!zero) Miss(a, Missed::kLimit);
                count[a] = 0;
                // The others start again from their start rates.
                for (int o = 0; o < kAxes; ++o) rate_[o] = std::min(start_[o], target_[o]);
            }
            any = any || moving[a];
        }
        if (!any) return true;
        SendAxes(period, count);
        for (int a = 0; a < kAxes; ++a) {
            if (!moving[a]) continue;
            lastPeriod_[a] = period[a];
            Moved(a, dir_[a] * count[a]);
            if (cycle % 5 == 0) ShowAxis(a);
        }
    }
    for (int a = 0; a < kAxes; ++a)
        if (moving[a]) Miss(a, Missed::kCycles);
    return true;
}

bool HomingRun::LeaveSwitches() {
    g_homingPending = 1;
    for (int a : {kX, kY, kZ}) ClearLimitCounts(a);
    bool moving[kAxes] = {};
    for (int a = 0; a < kAxes; ++a) {
        if (g_homingDir[a].load() != 0) SetDir(a, -g_homingDir[a].load(), card_);
        moving[a] = Homes(a) && !out_[a];
    }
    int none[kAxes] = {};
    SendAxes(lastPeriod_, none);
    const int rate = std::clamp(std::min(static_cast<int>(4800.0 / (3.0 * pacingEq_)), pacingRate_), 200, 8000);
    int period[kAxes] = {}, count[kAxes] = {};
    for (int a = 0; a < kAxes; ++a) {
        const bool linear = a <= kZ;
        const double n = linear ? 20.0 : 10.0;
        period[a] = PeriodFor(linear ? 50000000.0 : 100000000.0, rate);
        count[a] = std::max(1, static_cast<int>(eq_[a] > 1.0 ? n / eq_[a] : n));
    }
    HoldCard();
    int freeChecks[kAxes] = {};
    bool yPlusSeen = false;
    for (int seg = 1; seg <= 20000; ++seg) {
        abort_ = Poll(seg, 5);
        if (abort_ != Abort::kNone) return false;
        int c[kAxes] = {};
        bool any = false;
        for (int a = 0; a < kAxes; ++a) {
            if (moving[a]) c[a] = count[a];
            any = any || moving[a];
        }
        if (!any) return true;
        SendAxes(period, c);
        for (int a = 0; a < kAxes; ++a)
            if (moving[a]) Moved(a, -dir_[a] * c[a]);
        const int level = g_cardQueueLevel.load();
        if (level > 12) SleepMs(1);
        if (level > 14) SleepMs(2);
        if (level > 16) SleepMs(4);
        if (seg <= 30) continue;
        ScanCardInputs();
        if (Emergency()) {
            abort_ = Abort::kEmergency;
            return false;
        }
        for (int a = 0; a < kAxes; ++a) {
            if (!moving[a]) continue;
            const bool zero = ZeroCount(a).load() > 0;
            const bool side = HomeSideCount(a, dir_[a]).load() > 0;
            if (zero) freeChecks[a] = 0;
            else if (a > kZ || !side) ++freeChecks[a];
            else freeChecks[a] = 0;
            if (freeChecks[a] > (a <= kY ? 10 : 8)) moving[a] = false;
        }
        // Homing at the minus side, the plus limit ends the leave early.
        if (moving[kX] && dir_[kX] < 0 && PlusCount(kX).load() > 0 && ZeroCount(kX).load() <= 0) moving[kX] = false;
        if (moving[kY] && dir_[kY] < 0) {
            const bool still = PlusCount(kY).load() > 0 && ZeroCount(kY).load() <= 0;
            if (still && yPlusSeen) moving[kY] = false;
            yPlusSeen = still;
        }
    }
    for (int a = 0; a < kAxes; ++a)
        if (moving[a]) Miss(a, Missed::kCycles);
    return true;
}

bool HomingRun::SlowApproach() {
    bool moving[kAxes] = {};
    for (int a = 0; a < kAxes; ++a) {
        if (g_homingDir[a].load() != 0) SetDir(a, g_homingDir[a].load(), card_);
        moving[a] = Homes(a) && !out_[a];
    }
    const int rate1 = std::clamp(static_cast<int>(3000.0 / (3.0 * pacingEq_)), 200, 1000);
    const int rate2 = eq_[kC] > 0 ? std::clamp(static_cast<int>(3600.0 / (3.0 * eq_[kC])), 200, 2000) : 200;
    int period[kAxes] = {};
    for (int a = 0; a < kAxes; ++a) period[a] = PeriodFor(50000000.0, a == kC ? rate2 : rate1);
    for (int a = 0; a < kAxes; ++a) ZeroCount(a) = -2;
    SendIdle();
    ScanCardInputs();
    for (long cycle = 1; cycle <= 864001; ++cycle) {
        int count[kAxes] = {};
        bool any = false;
        for (int a = 0; a < kAxes; ++a) {
            if (moving[a]) count[a] = 1;
            any = any || moving[a];
        }
        if (!any) return true;
        abort_ = Poll(cycle, 5);
        if (abort_ != Abort::kNone) return false;
        SendAxes(period, count);
        for (int a = 0; a < kAxes; ++a)
            if (moving[a]) Moved(a, dir_[a]);
        ScanCardInputs();
        if (Emergency()) {
            abort_ = Abort::kEmergency;
            return false;
        }
        const int level = g_cardQueueLevel.load();
        if (level > 5) SleepMs(1);
        if (level > 6) SleepMs(1);
        bool onSwitch = false;
        for (int a = 0; a < kAxes; ++a) {
            if (!moving[a]) continue;
            if (ZeroCount(a).load() > 0) {
                ClearLimitCounts(a);
                onSwitch = true;
            }
            const bool zero = ZeroCount(a).load() > 4;
            bool stop = zero;
            if (a == kZ) stop = stop || MinusCount(a).load() > 2 || PlusCount(a).load() > 2;
            else if (a <= kY) stop = stop || HomeSideCount(a, dir_[a]).load() > 2;
            else stop = stop || MinusCount(a).load() > 1 || PlusCount(a).load() > 1;
            if (stop) {
                if (zero) StopCard();
                else StopCardAtOnce();
                moving[a] = false;
                if (!zero) Miss(a, Missed::kLimit);
                ShowAxis(a);
            }
        }
        if (onSwitch) SleepMs(1);
    }
    for (int a = 0; a < kAxes; ++a)
        if (moving[a]) Miss(a, Missed::kCycles);
    return true;
}

void HomingRun::Complete() {
    for (int a = 0; a < kAxes; ++a)
        if (ZeroedByHoming(a)) Pos(a) = 0;
    ShowAllCoordinates();
    g_homed = 1;
    AccountPositionKnown();
    g_homingActive = 0;
    g_homingRunning = 0;
    // The runner's reset zeroes every counter; the axes not homed get theirs back.
    int kept[kAxes];
    for (int a = 0; a < kAxes; ++a) kept[a] = Pos(a).load();
    RunPartProgram(dc_, g_runMode.load(), -10, nullptr, 1);
    for (int a = 0; a < kAxes; ++a)
        if (!ZeroedByHoming(a)) Pos(a) = kept[a];
    g_machineReady = 0;
    if (g_homeParkChoice.load() != 1 && g_machineType.load() != kMachineJet) return;

    double target[kAxes];
    bool useG14 = false;
    for (int a = 0; a < kAxes; ++a) useG14 = useG14 || std::fabs(g_g14Park[a]) > (a <= kZ ? 0.1f : 0.01f);
    for (int a = 0; a < kAxes; ++a) {
        target[a] = useG14 ? g_g14Park[a] : g_homeOffset[a].load();
        if (!Homes(a)) target[a] = 0;  // not chosen, or no step equivalent to move it by
    }
    for (int a : {kZ, kC, kA, kB}) SetDir(a, g_homeOffset[a].load() < 0 ? -1 : 1, card_);
    g_stopEvent.Reset();
    g_runDirection = 0;
    FlushPipeline();
    ResetFeedOverride();
    ExecLinearMoveMultiAxis(dc_, target[kX], target[kY], target[kZ], target[kA], target[kB], target[kC], 0, 0,
                            0.7 * g_rapidSpeed.load(), g_runMode.load(), nullptr, card_);
    FlushPipeline();
    g_pitchCompPosX = static_cast<float>(target[kX]);
    g_pitchCompPosY = static_cast<float>(target[kY]);
    g_runDirection = 1;
    WritePositionsWithMessage();
}

bool HomingRun::Run() {
    g_motionBusy = 1;
    ResetFeedOverride();
    g_machineReady = 0;
    g_homingDone = 0;
    g_homingPending = 1;
    g_homingActive = 1;
    g_homingRunning = 1;
    g_runnerHomingFlag = 1;
    g_homingStopEvent.Reset();
    t_faults = g_linkFaults.load();
    for (int i = 0; i < 4; ++i) {
        SendIdle();
        ScanCardInputs();
    }
    g_operatingMode = kOperatingNormal;
    g_lookAheadArmed = 0;

    for (int a = 0; a < kAxes; ++a) {
        dir_[a] = g_homingDir[a].load() > 0 ? 1 : -1;
        eq_[a] = StepEq(a);
    }
    if (!LeaveTouchedSwitches()) {
        EndAbort(abort_);
        return false;
    }

    // The pacing equivalent: X if it homes, else Y, Z, C; one with no equivalent is passed over.
    pacingEq_ = 0;
    for (int a : {kX, kY, kZ, kC})
        if (g_homingDir[a].load() != 0 && eq_[a] > 0) {
            pacingEq_ = eq_[a];
            break;
        }
    if (pacingEq_ <= 0) pacingEq_ = eq_[kX] > 0 ? eq_[kX] : 1.0;
    g_moveStepEq = static_cast<float>(pacingEq_);
    g_homingSpeedInt = std::clamp(static_cast<int>(g_homingSpeed.load()), 2, 12000);
    pacingRate_ = ToRate(g_homingSpeedInt.load(), pacingEq_);

    for (int a = 0; a < kAxes; ++a)
        if (g_homingDir[a].load() != 0) SetDir(a, dir_[a], card_);
    ZeroCount(kA) = 0;
    ZeroCount(kB) = 0;
    DrawHomingText();

    for (int a = 0; a < kAxes; ++a) {
        if (eq_[a] <= 0) continue;
        target_[a] = ToRate(g_homingSpeedInt.load(), eq_[a]);
        start_[a] = std::max(1, static_cast<int>(5000.0 / eq_[a]));
    }

    // Pulses per segment of the first-axis phase.
    const bool jet = g_machineType.load() == kMachineJet;
    const double e = pacingEq_;
    int b = e < 0.55 ? (jet ? 150 : 100) : e < 1.1 ? (jet ? 90 : 75) : e < 2.1 ? (jet ? 60 : 40) : (jet ? 40 : 30);
    b = std::max(b, static_cast<int>(pacingRate_ * (jet ? 0.006 : 0.005)));
    int first[kAxes];
    first[kX] = first[kY] = b;
    first[kZ] = eq_[kZ] > 10 ? 10 : b;
    first[kC] = eq_[kC] > 10 ? 10 : eq_[kC] > 1.3 ? b / 2 : b;
    first[kC] = std::max(first[kC], 1);
    for (int a : {kA, kB}) first[a] = eq_[a] > 10 ? 10 : eq_[a] > 3.2 ? b / 2 : eq_[a] < 1.6 ? 2 * b : b;

    ScanCardInputs();
    ScanCard2Inputs();
    bool small = true;
    for (int a : {kX, kY, kZ, kC}) small = small && std::fabs(g_homingG10Offsets[a].load()) < 0.01f;
    if (small) {
        auto made = [](std::initializer_list<int> axes) {
            for (int a : axes)
                if (ZeroCount(a).load() <= 0) return false;
            return true;
        };
        const bool others = g_homingDir[kZ] != 0 || g_homingDir[kC] != 0 || g_homingDir[kA] != 0 || g_homingDir[kB] != 0;
        bool shortcut;
        if (!others) shortcut = made({kX, kY});
        else if (g_homingDir[kC] != 0) shortcut = made({kX, kY, kZ, kC, kA, kB});
        else shortcut = made({kX, kY, kZ, kA, kB});
        if (shortcut) return true;
    }

    // One axis first.
    static const int kFirstOf[5] = {-1, kZ, kX, kY, kC};
    const int order = g_homingOrder.load();
    if (order >= 1 && order <= 4) {
        const int axis = kFirstOf[order];
        if (Homes(axis) && first[axis] > 0) {
            if (!FirstAxis(axis, first[axis])) {
                EndAbort(abort_);
                return false;
            }
        }
    }
    const bool ok = SearchAll() && LeaveSwitches() && SlowApproach();
    if (!ok) {
        EndAbort(abort_);
        return false;
    }
    // An axis stopped by a limit, or never at its switch, has no machine zero: nothing is zeroed.
    if (const auto [axis, why] = FirstMiss(); why != Missed::kNone) {
        StopCard();
        ShowMiss(axis, why);
        return false;
    }
    Complete();
    return true;
}

// Step 15: what every homing ends with, completed or not.
void EndHoming(bool homed, ui::Dc* dc) {
    g_startInput2Count = -2000;  // the Z zero switch is also a start input: no start from homing
    g_motionBusy = 0;
    FlushPipeline();
    auto chosen = [](int a) { return g_homeAxisSelect[a].load() != 0; };
    if (homed && g_absCoordMode.load() != 1)
        for (int a = 0; a < kAxes; ++a)
            if (ZeroedByHoming(a)) Pos(a) = 0;
    g_relPulsesX = g_relPulsesY = g_relPulsesZ = 0;
    g_polarAngleY = 0.0f;
    g_polarAngleC = 0.0f;
    g_polarPosX = 0.0f;
    g_polarPosY = 0.0f;
    // Only a homing that homed knows a machine point; one that did not keeps the absolute count,
    // which followed the card.
    const int dirX = homed && chosen(kX) ? g_homingDir[kX].load() : 0;
    const int dirY = homed && chosen(kY) ? g_homingDir[kY].load() : 0;
    if (dirX > 0) g_savedAbsPosX = g_softLimitMaxX.load() - g_pitchCompPosX.load();
    else if (dirX < 0) g_savedAbsPosX = g_pitchCompPosX.load();
    if (dirY > 0) g_savedAbsPosY = g_softLimitMaxY.load() - g_pitchCompPosY.load();
    else if (dirY < 0) g_savedAbsPosY = g_pitchCompPosY.load();
    if (dirX != 0 && g_mmPerPulseX.load() > 0) g_absPulsesX = static_cast<int>(g_savedAbsPosX.load() / g_mmPerPulseX.load());
    if (dirY != 0 && g_mmPerPulseY.load() > 0) g_absPulsesY = static_cast<int>(g_savedAbsPosY.load() / g_mmPerPulseY.load());
    // An axis that did not home keeps its absolute count; the saved position follows from it.
    if (dirX == 0) g_savedAbsPosX = static_cast<float>(g_absPulsesX.load() * g_mmPerPulseX.load());
    if (dirY == 0) g_savedAbsPosY = static_cast<float>(g_absPulsesY.load() * g_mmPerPulseY.load());
    ShowAllCoordinates();
    if (ui::View* pane = g_drawPane.load()) pane->Invalidate(true);  // the homing text goes
    (void)dc;
    g_runnerHomingFlag = 0;
    g_homingPending = 0;
    g_homingActive = 0;
    g_homingRunning = 0;
    g_moveFinished = 1;
    g_motionBusy = 0;
    g_homingDone = 1;
    g_residueX = g_residueY = g_residueZ = g_residueC = g_residueA = g_residueB = 0.0;
    g_currentWcs = 0;
    for (auto& v : g_activeWcsOffset) v = 0.0f;
    if (g_absCoordMode.load() == 1)
        for (int a = 0; a < kAxes; ++a) g_storedMachinePos[a] = static_cast<float>(Pos(a).load() * MmPerPulse(a));
    ClearHoldFlag();
    g_machineReady = 1;
    g_homed = homed ? 1 : 0;
}

}  // namespace

int RunHoming(int allAxes, int card) {
    if (allAxes == 1)
        for (auto& s : g_homeAxisSelect) s = 1;
    g_homingCancelled = 0;
    HoldCard();
    g_startInput2Count = 0;
    ScanCardInputs();
    if (g_emergencyCount.load() > 0) return 0;

    ui::View* pane = g_drawPane.load();
    ui::Dc viewDc = pane ? pane->GetDC() : ui::Dc();
    ui::Dc* dc = pane ? &viewDc : nullptr;
    // A 结束 left over from before the dialog opened stops nothing.
    if (t_fromDialog && !sys::ProcessEnding()) g_stopEvent.Reset();
    HomingRun run(card, dc);
    const bool homed = run.Run();
    EndHoming(homed, dc);
    // The run that called the homing stops as well.
    if (run.Aborted() == Abort::kEnd && !t_fromDialog) g_stopEvent.Set();
    return 0;
}

int HomingThreadProc(ui::Hwnd dialog) {
    EnterFeedPriority("orvex-home");
    t_fromDialog = true;
    RunHoming(0, 1);
    ui::PostMessage(dialog, ui::WM_CLOSE);
    return 0;
}

bool WritePositionsWithMessage() {
    if (WritePositions(g_positionsPath)) return true;
    ui::MessageBox("cann't open file 'positions.dat'");
    return false;
}
