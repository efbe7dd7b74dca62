// Key polling of held moves, hold jogs with their ramps, and the handwheel reads.
#include "core/jog.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "platform/ui/keys.h"

std::atomic<int> g_jogActive{0};
std::atomic<uint8_t> g_manualMoveBusy{0};
std::atomic<int> g_jogRate{0};
std::atomic<int> g_jogMaxRate{1000};
std::atomic<int> g_jogPeriodTicks{2000};
std::atomic<int> g_jogPass{0};
double g_jogFraction = 0.0;
std::atomic<int> g_jogTotal[4];
std::atomic<int> g_pulseSumX{0};
std::atomic<int> g_pulseSumY{0};
std::atomic<int> g_holdJogSumX{0};
std::atomic<int> g_holdJogSumY{0};
std::atomic<int (*)(int)> g_keyStepPulses{nullptr};
std::atomic<int> g_handwheelPrevA{0};
std::atomic<int> g_handwheelPrevB{0};
std::atomic<int> g_handwheelIdle{0};
std::atomic<int> g_handwheelBaseB{0};
std::atomic<int> g_handwheelBaseC{0};
std::atomic<int> g_handwheelBacklogPosA{0}, g_handwheelBacklogNegA{0};
std::atomic<int> g_handwheelBacklogPosB{0}, g_handwheelBacklogNegB{0};
std::atomic<int> g_handwheelBacklogPosC{0}, g_handwheelBacklogNegC{0};

namespace {

constexpr int kClock = 50000000;  // ticks per second of the card

enum JogAxisIndex : int { kJogX = 0, kJogY = 1, kJogZ = 2, kJogC = 3 };

struct JogAxis {
    int axis;         // JogAxisIndex
    int sign;         // +1 / -1
    int key;          // virtual key of source 1, 0 for none
    int holdInput;    // limit input that keeps source 2 going, -1 for none
    int endInput;     // limit input whose count ends the jog (C), -1 for none
    double passTime;  // s of travel per pass
    int passLimit;    // passes at most
};

constexpr JogAxis kXMinus{kJogX, -1, ui::VK_LEFT, kLimitXPlus, -1, 0.0035, 6000000};
constexpr JogAxis kXPlus{kJogX, 1, ui::VK_RIGHT, kLimitXMinus, -1, 0.0035, 6000000};
constexpr JogAxis kYPlus{kJogY, 1, ui::VK_UP, kLimitYMinus, -1, 0.0035, 6000000};
constexpr JogAxis kYMinus{kJogY, -1, ui::VK_DOWN, kLimitYPlus, -1, 0.0035, 6000000};
constexpr JogAxis kZPlus{kJogZ, 1, ui::VK_PRIOR, kLimitZMinus, -1, 0.0075, 20000};
constexpr JogAxis kZMinus{kJogZ, -1, ui::VK_NEXT, kLimitZPlus, -1, 0.0075, 20000};
constexpr JogAxis kCMinus{kJogC, -1, ui::VK_HOME, -1, kLimitCMinus, 0.0075, 20000};
constexpr JogAxis kCPlus{kJogC, 1, 0, -1, kLimitCPlus, 0.0075, 20000};

bool PressedSince(int vk) { return (ui::GetAsyncKeyState(vk) & 1) != 0; }
bool DownNow(int vk) { return ui::GetAsyncKeyState(vk) < 0; }

void SetJogDirection(const JogAxis& a) {
    switch (a.axis) {
        case kJogX: SetDirX(a.sign, 1); break;
        case kJogY: SetDirY(a.sign, 1); break;
        case kJogZ: SetDirZ(a.sign, 1); break;
        default: SetDirC(a.sign, 1); break;
    }
}

int MaxRate(const JogAxis& a) {
    static const std::atomic<int>* const kSpeeds[4] = {&g_jogSpeedX, &g_jogSpeedY, &g_jogSpeedZ, &g_jogSpeedC};
    static const std::atomic<float>* const kStepEqs[4] = {&g_stepEqX, &g_stepEqY, &g_stepEqZ, &g_stepEqC};
    const double speed = kSpeeds[a.axis]->load();
    const double stepEq = kStepEqs[a.axis]->load();
    if (stepEq <= 0.0) return 1000;
    const double v = g_speedUnitMmPerSec.load() == 1 ? speed * 1000.0 / stepEq : speed * 50.0 / (stepEq * 3.0);
    const int rate = static_cast<int>(std::clamp(v, -2e9, 2e9));
    return rate <= 1 ? 1000 : rate;
}

void StepAxis(const JogAxis& a, ui::Dc* dc, int steps) {
    switch (a.axis) {
        case kJogX: a.sign > 0 ? StepXPlus(dc, steps, 3) : StepXMinus(dc, steps, 3); break;
        case kJogY: a.sign > 0 ? StepYPlus(dc, steps, 3) : StepYMinus(dc, steps, 3); break;
        case kJogZ: a.sign > 0 ? StepZPlus(dc, steps) : StepZMinus(dc, steps); break;
        default: a.sign > 0 ? StepCPlus(dc, steps) : StepCMinus(dc, steps); break;
    }
    g_jogTotal[a.axis] += a.sign * steps;
    FollowJogWithMarker(dc);  // in a pause the marker goes with the head, not only the display
}

void SendAxisSegment(const JogAxis& a, int period, int steps) {
    CardSegment s = MakeStillSegment(1000);
    s.axis[a.axis] = {period, steps, 0};
    SendSegment(s);
}

// One pass's steps at this rate, with the dropped fraction carried.
int PassSteps(int rate, double passTime) {
    const double exact = rate * passTime;
    int steps = static_cast<int>(exact);
    g_jogFraction += exact - steps;
    if (g_jogFraction >= 1.0) {
        g_jogFraction -= 1.0;
        ++steps;
    }
    return steps;
}

// The panel's jog handed to the held move's loop, 0 for none: pulses << 16 | key << 4 | axis << 2 |
// (sign > 0) << 1 | 1.
std::atomic<long long> g_heldJogRequest{0};

// The jog key whose held jog ended on reading it up. The keyboard's repeat may come as a release
// and a later press at one time, which the key table takes as no new press: the key down again
// without a press is that repeat, and the jog goes on.
std::atomic<int> g_keyJogEndedUp{0};

bool KeepGoing(const JogAxis& a, int source, int key) {
    // The C jogs end at their limit input (scanned in this pass).
    if (a.endInput >= 0 && g_limitInputCount[a.endInput].load() > 0) return false;
    if (source == 1) return key != 0 && DownNow(key);
    if (source == 2) return a.holdInput < 0 || g_limitInputCount[a.holdInput].load() != 0;
    return true;
}

// Steps the X and Y ramp-down sends from this rate (see the ramp-down below).
int PlanarRampDownSteps(int rate, int accel, int startRate) {
    int sum = 0;
    for (int i = 0; i < 549; ++i) {
        rate -= accel;
        if (rate <= startRate / 2) break;
        const int steps = static_cast<int>(rate * 0.002);
        if (steps < 1) break;
        sum += steps;
    }
    return sum;
}

// Steps the Z and C ramp-down sends from this period.
int AxialRampDownSteps(int period) {
    int sum = 0;
    for (int k = 1; k <= 39 && period + 50 * k < g_jogPeriodTicks.load(); ++k) sum += 8;
    return sum;
}

// `key` is the key of source 1. With `budget` above 0 the jog moves exactly that many steps: it
// ramps down once the rest fits the ramp-down, and sends what the ramp-down leaves at its end rate.
void HoldJog(const JogAxis& a, int source, ui::Dc* dc, int key, int budget = 0) {
    const RowlessSegments rowless;  // a jog in a pause is no part of the paused row
    g_jogActive = 1;
    g_manualMoveBusy = 1;
    const int maxRate = MaxRate(a);
    g_jogMaxRate = maxRate;
    SetJogDirection(a);

    const int startRate = g_startRateXY[0];
    int rate = startRate / 2;
    g_jogPeriodTicks = startRate > 1 ? kClock / startRate : 2000;
    int period = rate > 1 ? kClock / rate : g_jogPeriodTicks.load();
    g_jogFraction = 0.0;
    g_jogPass = 0;
    const int accel = g_accelStepX.load();
    const bool planar = a.axis == kJogX || a.axis == kJogY;

    int made = 0;  // steps sent
    bool blocked = false, escaped = false;
    for (;;) {
        ++g_stepCounter;
        if (PressedSince(ui::VK_ESCAPE)) {
            SwitchOffProcessOutputs();
            escaped = true;  // a step ends with the ramp-down, short of its length
            break;
        }
        if (a.axis == kJogC) {
            ScanCardInputs();
            // C has no limit check here, but an emergency stop ends every jog.
            if (g_emergencyCount.load() > 1) {
                StopCardAtOnce();
                SwitchOffProcessOutputs();
                g_limitCode = kLimitCodeEmergency;
                blocked = true;
                break;
            }
        } else {
            double d[3] = {0.0, 0.0, 0.0};
            d[a.axis] = a.sign;
            if (CheckAxisLimits(dc, d[0], d[1], d[2], 0.0, 0.0, 0.0) == 1) {
                blocked = true;
                break;
            }
        }
        rate += accel;
        int steps = PassSteps(rate, a.passTime);
        if (budget > 0) steps = std::min(steps, budget - made);
        // Let the card's queue drain rather than run ahead of the key.
        if (planar && g_cardQueueLevel.load() > 20) std::this_thread::sleep_for(std::chrono::milliseconds(8));
        StepAxis(a, dc, steps);
        SendAxisSegment(a, period, steps);
        made += steps;
        rate = std::min(rate, maxRate);
        if (rate > 0) period = kClock / rate;
        g_jogRate = rate;
        const int pass = ++g_jogPass;
        if (budget > 0) {
            const int rampDown = planar ? PlanarRampDownSteps(rate, accel, startRate) : AxialRampDownSteps(period);
            if (budget - made <= rampDown) break;
        } else if (!KeepGoing(a, source, key) || pass >= a.passLimit) {
            break;
        }
    }

    if (!blocked) {
        if (planar) {
            for (int i = 0; i < 549; ++i) {
                ++g_stepCounter;
                rate -= accel;
                if (rate <= startRate / 2) break;
                period = kClock / rate;
                int steps = static_cast<int>(rate * 0.002);
                if (steps < 1) break;
                if (budget > 0) steps = std::min(steps, budget - made);
                if (steps < 1) break;
                StepAxis(a, dc, steps);
                SendAxisSegment(a, period, steps);
                made += steps;
            }
        } else {
            // Z and C slow down in fixed steps of 8 until they reach the start period.
            int k = 1;
            for (; k <= 39 && period + 50 * k < g_jogPeriodTicks.load(); ++k) {
                const int steps = budget > 0 ? std::min(8, budget - made) : 8;
                if (steps < 1) break;
                StepAxis(a, dc, steps);
                SendAxisSegment(a, period + 50 * k, steps);
                made += steps;
            }
            period += 50 * (k - 1);
        }
        // A step's rest, at the rate the ramp-down ended with, in pieces of a pass.
        const int pieceSteps = std::max(1, static_cast<int>(std::max(rate, 1) * a.passTime));
        while (!escaped && budget > 0 && made < budget) {
            const int steps = std::min(pieceSteps, budget - made);
            StepAxis(a, dc, steps);
            SendAxisSegment(a, period, steps);
            made += steps;
        }
        g_jogRate = rate;
    }
    // A held key's jog that its key ended (a button's press has no repeat).
    if (source == 1 && budget == 0 && !blocked && !escaped && key != 0 && key != ui::VK_LBUTTON)
        g_keyJogEndedUp = key;
    if (planar) {
        // Every step the jog sent, its ramp-down too: the run's end and a continue undo them all.
        (a.axis == kJogX ? g_pulseSumX : g_pulseSumY) += a.sign * made;
        (a.axis == kJogX ? g_holdJogSumX : g_holdJogSumY) += a.sign * made;
    }
    SendStillSegment(1000);
    // The steps write the bar only now and then: the ramp-down's last ones must show too.
    ShowAllCoordinates();
    g_manualMoveBusy = 0;
    EndJogLimitHold();
    g_jogActive = 0;
}

// Delta of one counter with its wrap and its two backlogs.
int CounterDelta(int current, int base, int wrapAt, int span, std::atomic<int>& posBacklog,
                 std::atomic<int>& negBacklog) {
    int d = current - base;
    if (d > wrapAt) d -= span;
    if (d < -wrapAt) d += span;
    if (d > 0 || posBacklog.load() > 0) {
        d += posBacklog.load();
        ResetHandwheelBase();
        if (d > 20) {
            posBacklog = std::min(d - 20, 40);
            d = 20;
        }
    }
    if (d < 0 || negBacklog.load() < 0) {
        d += negBacklog.load();
        ResetHandwheelBase();
        if (d < -20) {
            negBacklog = std::max(d + 20, -40);
            d = -20;
        }
    }
    return d;
}

}  // namespace

int PollJogKeys(ui::Dc* dc) {
    const bool f9 = PressedSince(ui::VK_F9);
    if (g_inputPauseOwed.exchange(0) == 1 || f9) return 9;
    if (g_manualOpsAllowed.load() != 1) {
        DropHeldJog();  // the move goes on: a jog handed over for its hold is void
        g_keyJogEndedUp = 0;
        return 0;
    }
    if (PressedSince(ui::VK_F10)) return 10;
    if (PressedSince(ui::VK_F11)) return 11;
    if (const long long r = g_heldJogRequest.exchange(0); r != 0) {
        static constexpr const JogAxis* kMinus[4] = {&kXMinus, &kYMinus, &kZMinus, &kCMinus};
        static constexpr const JogAxis* kPlus[4] = {&kXPlus, &kYPlus, &kZPlus, &kCPlus};
        const int axis = static_cast<int>((r >> 2) & 3);
        const JogAxis& a = (r & 2) != 0 ? *kPlus[axis] : *kMinus[axis];
        HoldJog(a, 1, dc, static_cast<int>((r >> 4) & 0xFFF), static_cast<int>(r >> 16));
        return 0;
    }
    static constexpr const JogAxis* kKeys[] = {&kXMinus, &kXPlus, &kYPlus, &kYMinus, &kZPlus, &kZMinus};
    for (const JogAxis* k : kKeys) {
        if (PressedSince(k->key)) {
            // A press is one step in single-step mode, however long the key is held.
            int (*const stepPulses)(int) = g_keyStepPulses.load();
            const int pulses = stepPulses ? stepPulses(k->axis) : -1;
            g_keyJogEndedUp = 0;
            if (pulses < 0) HoldJog(*k, 1, dc, k->key);
            else if (pulses > 0) HoldJog(*k, 1, dc, k->key, pulses);
            return 0;
        }
    }
    if (const int vk = g_keyJogEndedUp.load(); vk != 0) {
        int (*const stepPulses)(int) = g_keyStepPulses.load();
        for (const JogAxis* k : kKeys) {
            if (k->key != vk) continue;
            if ((stepPulses ? stepPulses(k->axis) : -1) >= 0) {
                g_keyJogEndedUp = 0;  // 单步: a repeat is no step in a pause
            } else if (DownNow(vk)) {
                g_keyJogEndedUp = 0;
                HoldJog(*k, 1, dc, vk);
            }
        }
    }
    return 0;
}

void HoldJogXMinus(int source, ui::Dc* dc) { HoldJog(kXMinus, source, dc, kXMinus.key); }
void HoldJogXPlus(int source, ui::Dc* dc) { HoldJog(kXPlus, source, dc, kXPlus.key); }
void HoldJogYPlus(int source, ui::Dc* dc) { HoldJog(kYPlus, source, dc, kYPlus.key); }
void HoldJogYMinus(int source, ui::Dc* dc) { HoldJog(kYMinus, source, dc, kYMinus.key); }
void HoldJogZPlus(int source, ui::Dc* dc) { HoldJog(kZPlus, source, dc, kZPlus.key); }
void HoldJogZMinus(int source, ui::Dc* dc) { HoldJog(kZMinus, source, dc, kZMinus.key); }
void HoldJogCMinus(int source, ui::Dc* dc) { HoldJog(kCMinus, source, dc, kCMinus.key); }
void HoldJogCPlus(int source, ui::Dc* dc) { HoldJog(kCPlus, source, dc, kCPlus.key); }

void RequestHeldJog(int axis, int sign, int key, int pulses) {
    if (axis < 0 || axis > 3 || pulses < 0) return;
    g_heldJogRequest = static_cast<long long>(pulses) << 16 | static_cast<long long>(key & 0xFFF) << 4 | axis << 2 |
                       (sign > 0 ? 2 : 0) | 1;
}

void DropHeldJog() { g_heldJogRequest = 0; }

void ReadHandwheelInputs() {
    ScanCardInputs();  // also selects the handwheel axis, X first
    if (g_handwheelFastCount.load() > 5000) g_handwheelFastCount = 5000;

    const int a = g_handwheelPhaseA.load();
    const int b = g_handwheelPhaseB.load();
    const int prevA = g_handwheelPrevA.load();
    const int prevB = g_handwheelPrevB.load();
    if (a == prevA && b == prevB) {
        if (++g_handwheelIdle > 200) {
            g_handwheelIdle = 100;
            g_handwheelCount = 0;
        }
    }
    if (a == 1 && prevA == 0 && b == 0) {
        g_handwheelIdle = 0;
        int count = std::max(g_handwheelCount.load(), 0);
        g_handwheelCount = std::min(count + 2, 120);
    } else if (b == 1 && prevB == 0 && a == 0) {
        g_handwheelIdle = 0;
        int count = std::min(g_handwheelCount.load(), 0);
        g_handwheelCount = std::max(count - 2, -120);
    }
    g_handwheelPrevA = a;
    g_handwheelPrevB = b;
}

void ResetHandwheelBase() {
    g_handwheelBaseA = g_handwheelCounterA.load();
    g_handwheelBaseB = g_handwheelCounterB.load();
    g_handwheelBaseC = g_handwheelCounterC.load();
    g_handwheelBacklogPosA = g_handwheelBacklogNegA = 0;
    g_handwheelBacklogPosB = g_handwheelBacklogNegB = 0;
    g_handwheelBacklogPosC = g_handwheelBacklogNegC = 0;
}

void ReadHandwheelDeltas(int* dA, int* dB, int* dC) {
    ReadHandwheelInputs();
    const int a = CounterDelta(g_handwheelCounterA.load(), g_handwheelBaseA.load(), 2050, 4096,
                               g_handwheelBacklogPosA, g_handwheelBacklogNegA);
    const int b = CounterDelta(g_handwheelCounterB.load(), g_handwheelBaseB.load(), 2050, 4096,
                               g_handwheelBacklogPosB, g_handwheelBacklogNegB);
    const int c = CounterDelta(g_handwheelCounterC.load(), g_handwheelBaseC.load(), 40000, 65536,
                               g_handwheelBacklogPosC, g_handwheelBacklogNegC);
    if (dA != nullptr) *dA = a;
    if (dB != nullptr) *dB = b;
    if (dC != nullptr) *dC = c;
    g_handwheelBaseA = g_handwheelCounterA.load();
    g_handwheelBaseB = g_handwheelCounterB.load();
    g_handwheelBaseC = g_handwheelCounterC.load();
}

void WaitCardQueue(int level) {
    for (int i = 0; i < 20000 && g_cardQueueLevel.load() > level; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SendCardCommand(kCardStatus);
    }
}
