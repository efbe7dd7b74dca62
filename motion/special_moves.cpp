// The X oscillation, the polar helix and the X-Y spiral: fixed-time blocks. The helix and the
// spiral hand theirs to the delay line as they are; the oscillation's timed waits go straight to
// the card, and so do its moves, in order. All three stop, pause and meet the limits as a line
// does, checking before every block.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "motion/card_hold.h"
#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/curve_path.h"
#include "core/cut_sequence.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/arc_frame.h"
#include "motion/curve_moves.h"
#include "motion/linear_move.h"
#include "motion/linear_work.h"
#include "motion/motion_state.h"
#include "motion/relative_move.h"
#include "motion/run_input_poll.h"
#include "panel/operate_panel.h"
#include "platform/ui/dc.h"
#include "program/store.h"
#include "runner/words.h"

namespace {

using arc::Trunc;

constexpr int kBlockTicks = 700000;  // 14 ms of the 50 MHz clock: one helix or spiral block

// One more step of the move loops: the step routines write the coordinate display every 15th,
// so it follows the head through the whole move, not only at its end.
void CountStep() { g_stepCounter = g_stepCounter.load() >= 10000 ? 1 : g_stepCounter.load() + 1; }
using curvepath::kMinPitch;  // mm per turn; below it the radius never grows

// The block layout of the direct senders: (1000, 0, 0) on X..A, (2, 0, 0) on the sixth axis
// and the spare slots, the current output word, flag 0.
CardSegment DirectBlock() {
    CardSegment s{};
    for (int a = 0; a <= kAxisA; ++a) s.axis[a] = {1000, 0, 0};
    s.axis[kAxisB] = {2, 0, 0};
    s.idle[0] = s.idle[1] = {2, 0, 0};
    s.word = g_outputWord.load();
    s.timed = 0;
    return s;
}

// The oscillation's blocks go straight to the card: its timed waits pass the delay line, and
// its moves must stay in order with them.
void SendDirect(const CardSegment& s) { SendSegmentPacket(s); }

// The oscillation's blocks: (100, 0, 0) on X..C, (2, 0, 0) on A and the spares.
CardSegment OscillationBlock() {
    CardSegment s = DirectBlock();
    for (int a = 0; a <= kAxisC; ++a) s.axis[a] = {100, 0, 0};
    s.axis[kAxisA] = {2, 0, 0};
    return s;
}

constexpr int kGoOn = -1;     // the checks before a block let it go
constexpr int kResumed = -2;  // so do they, after a pause that Continue ended

// The card's queue is kept near this many blocks: deep enough for a loaded machine, short of
// the full queue, where the sender waits on status frames between blocks.
constexpr int kQueueDepth = 60;
void PaceOnQueue(int blockMs) {
    if (g_cardQueueLevel.load() > kQueueDepth) std::this_thread::sleep_for(std::chrono::milliseconds(blockMs));
}

// Sends one block's steps (per axis, directions from `dirs`) dark, in pieces of about 14 ms,
// each at the ramp's step below the one before and never below the start rate. The path and its
// blocks stay as they are: a continue after a pause ends exactly where the cut does. The rate
// it came down to.
double SendInPieces(const int count[kCardAxes], uint16_t dirs, double rate) {
    const double floorRate = RampFloorRate(), step = RampStepRate();
    int dom = 0;
    for (int a = 1; a < kCardAxes; ++a)
        if (count[a] > count[dom]) dom = a;
    const int total = count[dom];
    for (int done = 0; done < total;) {
        const bool atFloor = rate - step <= floorRate;
        const int period = static_cast<int>(50000000.0 / std::max(rate - step, floorRate));
        rate = 50000000.0 / period;  // the next falls from the rate sent
        // At the start rate the rest of the block goes in one piece.
        const int n = atFloor ? total - done : std::clamp(static_cast<int>(rate * 0.014), 1, total - done);
        const int next = done + n;
        const long long T = static_cast<long long>(period) * n;
        CardSegment s = DirectBlock();
        for (int a = 0; a < kCardAxes; ++a) {
            // Each axis's share so far, so the block's steps add up exactly.
            const int share = a == dom ? n
                                       : static_cast<int>(static_cast<long long>(count[a]) * next / total -
                                                          static_cast<long long>(count[a]) * done / total);
            if (share > 0) s.axis[a] = {static_cast<int>(std::min<long long>(T / share, 65500)), share, 0};
        }
        s.word = static_cast<uint16_t>((dirs & 0x3F00) | (g_outputWord.load() & ~0x3F00 & 0xFFFF));
        SendSegmentAsIs(s);
        done = next;
    }
    return rate;
}

// Sends the blocks a take-back left unsent, in falling pieces, while the rate lies above the
// start rate; the counters take their steps again. Those it did not send stay in
// g_unsentSegments. The rate it came down to.
double SendUnsentFalling(double rate) {
    const double floorRate = RampFloorRate(), step = RampStepRate();
    UnsentSegments& u = g_unsentSegments;
    int sent = 0;
    for (; sent < u.n && rate - step >= floorRate; ++sent) {
        int count[kCardAxes], steps[kCardAxes];
        for (int a = 0; a < kCardAxes; ++a) {
            count[a] = u.count[a][sent];
            steps[a] = (u.word[sent] & (0x0100 << a)) ? count[a] : -count[a];
        }
        CountStepsSentAgain(steps);
        rate = SendInPieces(count, u.word[sent], rate);
    }
    UnsentSegments rest;
    for (int i = sent; i < u.n; ++i) {
        int p[kCardAxes], c[kCardAxes];
        for (int a = 0; a < kCardAxes; ++a) {
            p[a] = u.period[a][i];
            c[a] = u.count[a][i];
        }
        rest.Add(p, c, u.word[i]);
    }
    u = rest;
    return rate;
}

// The take-back of a stop or a pause: the laser goes off at once (and `offBits` with it), the
// card drops what it queues beyond its margin and ramps down dark along the path. Where that
// ramp ran out of dropped blocks above the start rate, or nothing was taken back, `rampOn`
// (when given) runs on along the path from the speed the card runs, dark, down to the start
// rate. What is left unsent stays in g_unsentSegments. With `pause` that ramp joins the pause's
// record (see PauseRampRecord), for the continue to cut. Returns the segments taken back.
int TakeBackAlongPath(int offBits, const std::function<void(double)>& rampOn, bool pause) {
    const bool lit = (g_outputWord.load() & 0x0004) != 0;
    OutputsOffNow(offBits | 0x0004);
    g_laserOn = 0;
    // Whatever the card still queues may go, this move's or the moves' before it.
    const int taken = TakeBackQueued(kHistoryNewest);
    if (taken == 0) g_unsentSegments.n = 0;  // an earlier take-back's, not this one's
    // A pause's own ramp along the path is cut after the continue, as the card's is.
    std::optional<PauseRampRecord> record;
    if (pause) record.emplace(lit);
    if (rampOn) {
        if (taken == 0) rampOn(0.0);
        else if (g_rampEndRate > RampFloorRate() + RampStepRate()) rampOn(g_rampEndRate);
    }
    return taken;
}

// The stop of a curve as it runs (see TakeBackAlongPath); nothing of it runs again. True when
// the laser was on.
bool StopAlongPath(int offBits, const std::function<void(double)>& rampOn) {
    const bool lit = g_laserOn.load() != 0;
    TakeBackAlongPath(offBits, rampOn, false);
    g_unsentSegments.n = 0;
    return lit;
}

// 结束, the stop input and the program's end: the run ends dark, ramped down along the path.
int StopEnd(const std::function<void(double)>& rampOn) {
    SwitchOffProcessOutputs(StopAlongPath(0x0004, rampOn));
    g_runAbortLatch = 1;
    g_moveFinished = 1;
    return 1;
}

// Esc aborts the run, as in every other move; the next move starts from this one's rate.
int EscEnd(int period, const std::function<void(double)>& rampOn) {
    StopAlongPath(0x000C, rampOn);
    M08LaserOff();
    M10GasOff();
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    SwitchOffProcessOutputs();
    g_currentSpeed = period > 0 ? static_cast<double>(50000000 / period) : 0.0;
    g_continuePrev = 0;
    g_runDirection = 1;
    g_runAbortLatch = 1;
    g_moveFinished = 1;
    return 1;
}

// A limit the check reported without stopping the card (an axis on a switch it does not move
// toward now; the spiral turns toward it within a turn): the card stops all the same.
int LimitEnd() {
    if (g_limitStopped.load() != 1) {
        StopCardAtOnce();
        SwitchOffProcessOutputs();
    }
    g_moveFinished = 1;
    return 1;
}

// The pause: the card drops the blocks it queues and ramps down dark; Continue sends them again
// as they were, and the move goes on from its next block. kGoOn, else the move's result.
int Hold(ui::Dc* dc, const std::function<void(double)>& rampOn) {
    g_manualOpsAllowed = 1;
    g_savedOutputWord = OutputWordAtPause();
    // Every stop ramps down dark: only the blocks the card keeps still cut. Continue goes back
    // over what it ramped down over and cuts it.
    UnsentSegments replay;
    if (TakeBackAlongPath(0, rampOn, true) > 0 || rampOn) {
        replay = g_unsentSegments;
        g_unsentSegments.n = 0;
    } else {
        // Nothing taken back: the block the delay line holds is not sent, and goes again later.
        int period[kCardAxes], count[kCardAxes], held[kCardAxes];
        const uint16_t word = g_heldWord;
        for (int a = 0; a < kCardAxes; ++a) period[a] = g_heldPeriod[a];
        DropHeldSegment(held);
        for (int a = 0; a < kCardAxes; ++a) count[a] = std::abs(held[a]);
        if (std::any_of(count, count + kCardAxes, [](int c) { return c != 0; })) replay.Add(period, count, word);
    }
    MoveHeadMarkerToCounters(dc);  // the marker stands where the head stopped
    M08LaserOff();
    const int mt = g_machineType.load();
    if (mt != kMachineOxy && g_delayM10.load() < 2) M10GasOff();
    if (mt == kMachineJet) g_outputWord.fetch_and(~0x2000);
    NoOpOutputOn();
    SendSegment(MakeStillSegment(100));
    ShowAllCoordinates();
    for (auto& c : g_stepCount) c = 0;
    g_startInputCount = arc::kConsumed;
    g_startInput2Count = arc::kConsumed;
    g_moveFinished = 1;  // the head stands: the panel's jogs may move it

    auto abort = [] {
        SwitchOffProcessOutputs();
        g_runAbortLatch = 1;
        g_moveFinished = 1;
        return 1;
    };
    bool linkLossSeen = false;
    const PauseWithoutBack noBack;
    for (int pass = 0;;) {
        ++pass;
        ScanCardInputs();
        // A lost card holds the move here until it answers: nothing may move before.
        const bool cardLost = LinkLostHoldsPause(linkLossSeen);
        if (g_stopInputCount.load() > 9 || g_emergencyCount.load() > 1) return abort();
        if (SafetyEndsPause(dc, 0, 0, 0, 0)) return abort();
        if (mt == kMachineLaser && !cardLost && g_startInputCount.load() > 5) {
            g_pauseInputCount = arc::kConsumed;
            g_startInputCount = 0;
            break;
        }
        // These moves have no way back: F10 and Back leave the pause as it is, and say so.
        const int key = PollJogKeys(dc);
        if (key == 10) g_operatePanel.OnBefore();
        if (key == 11) g_operatePanel.OnContinue();
        if (pass >= 40) {
            pass = 1;
            if (g_stopEvent.Wait(0)) return abort();
            g_backEvent.Wait(0);  // taken, so that no later pause goes back on it
            if (!cardLost && g_continueEvent.Wait(0)) break;
            // A reply now and then keeps the inputs fresh (and asks a lost card).
            if (g_jogActive.load() != 1 || cardLost) SendSegment(MakeStillSegment(100));
        }
        if (g_waitAbortRequest.load() == 1) {
            g_waitAbortRequest = 0;
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // nothing else paces this wait
    }

    int unsent[kCardAxes];
    const bool lossSteps = TakeLinkLossSteps(linkLossSeen, unsent);
    g_runStartLine = g_currentLine.load();
    g_manualOpsAllowed = 0;
    // Back where the laser went off, first.
    ReturnToPausePoint(dc, 1);
    ResendFirstWhereDark(replay, dc);
    const int saved = g_savedOutputWord.load();
    if (saved & 0x0004) ResumePausedOutputs(saved);
    else if (mt != kMachineOxy && (saved & 0x0008)) M09GasOn();
    if (g_outputWord.load() & 0x0004) g_laserOn = 1;
    {
        // The still frame the delay line holds goes out next, its gate with the laser as it is
        // now: its laser bit with it.
        CardLinkLock lock;
        if (std::all_of(std::begin(g_heldCount), std::end(g_heldCount), [](uint16_t c) { return c == 0; }))
            g_heldWord = static_cast<uint16_t>((g_heldWord & ~0x000C) | (g_outputWord.load() & 0x000C));
    }
    g_moveFinished = 0;
    g_machineReady = 0;
    g_motionBusy = 1;
    SendSegment(MakeStillSegment(100));
    // The stretch the ramp ran dark, then the blocks the card dropped, as they were, then what a
    // lost link kept back.
    RecutPauseRamp(dc);
    ResendUnsent(replay, dc);
    if (lossSteps) SendStepsStraight(unsent);
    g_moveInterruptState = 3;
    g_continuePrev = 0;
    g_startInputCount = arc::kConsumed;
    g_startInput2Count = arc::kConsumed;
    return kGoOn;
}

// The checks before every block: each block sent after a stop would cut, and each one sent
// after a pause would only be taken back again. `scan` reads the card's inputs from the last
// reply (the moves that check the limits read them there, once a reply). kGoOn or kResumed,
// else the move's result.
int BlockChecks(ui::Dc* dc, bool scan, int escPeriod, const std::function<void(double)>& rampOn) {
    if (scan) ScanCardInputs();
    if (g_emergencyCount.load() > 1) {
        arc::EmergencyStop();
        g_runAbortLatch = 1;
        g_moveFinished = 1;
        return 1;
    }
    if (arc::EscPressed()) return EscEnd(escPeriod, rampOn);
    if (g_stopEvent.Wait(0) || g_stopInputCount.load() > 8) return StopEnd(rampOn);
    PauseOnInput(arc::kConsumed, true);
    if (PollJogKeys(dc) == 9 && g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
    if (g_pauseEvent.Wait(0)) {
        const int r = Hold(dc, rampOn);
        return r == kGoOn ? kResumed : r;
    }
    return kGoOn;
}

// A line that cannot end or cannot be sent is refused before anything moves; the message
// names the line.
int Refuse(const char* zh, const char* en) {
    const int row = g_currentLine.load();
    char text[200];
    std::snprintf(text, sizeof text, arc::Text(zh, en), row >= 0 && row < kMaxProgramLines ? g_programLines[row].text : "");
    linear::g_moveMessageBox(text);
    return 1;
}

int RefuseFeed() { return Refuse("速度为0, 不能运行: %s", "The feed is 0, the line cannot run: %s"); }
int RefusePitch() { return Refuse("螺距为0, 不能运行: %s", "The pitch is 0, the line cannot run: %s"); }

// The live trace follows the head through the block just sent, and the marker with it.
void ShowOnTrace(ui::Dc* dc) {
    arc::DrawTrace(dc);
    arc::FeedAndMarker(dc, 0, false, false);
}

// Both axes of a block end together: the axis with more pulses keeps its period.
void EqualTime(int& pA, int nA, int& pB, int nB) {
    const long long tA = static_cast<long long>(pA) * nA, tB = static_cast<long long>(pB) * nB;
    if (tA <= 0 || tB <= 0 || std::llabs(tA - tB) <= 10) return;
    if (nA > nB + 1) pB = static_cast<int>(tA / nB);
    else pA = static_cast<int>(tB / nA);
}

}  // namespace

namespace curve {

void FlushBeforeDirectBlocks() {
    SendSegment(MakeStillSegment(1000));
    g_skipEmptyHeld = 1;
}

}  // namespace curve

namespace {

// A curve of 14 ms blocks that can run on along its path, dark, for a stop's ramp.
class Curve {
public:
    virtual ~Curve() = default;
    // The stop's own ramp: from `rate` (0: the speed of the last block) down to the start rate,
    // the blocks the take-back left unsent first, then on along the path, each block in pieces.
    void RampOn(double rate) {
        const double floorRate = RampFloorRate(), step = RampStepRate();
        if (rate <= 0) rate = lastRate_;
        if (rate <= floorRate + step) return;
        rate = SendUnsentFalling(rate);
        while (rate - step >= floorRate && Next()) {
            Commit();
            int count[kCardAxes];
            const uint16_t dirs = BlockSteps(count);
            rate = SendInPieces(count, dirs, rate);
        }
        // The ramp's last piece leaves the delay line as it is, not slowed before an idle.
        SendSegmentAsIs(MakeIdleSegment(g_outputWord.load()));
    }
    std::function<void(double)> Ramp() {
        return [this](double rate) { RampOn(rate); };
    }

protected:
    // The next block: its pulses and direction bits. False at the end.
    virtual bool Next() = 0;
    // The position counters and the display take the block.
    virtual void Commit() = 0;
    // The block's steps per axis; its direction bits.
    virtual uint16_t BlockSteps(int count[kCardAxes]) const = 0;
    double lastRate_ = 0;  // steps/s of the leading axis in the last full block
};

class Helix : public Curve {
public:
    Helix(ui::Dc* dc, double r0, double r1, double pitch, double feed, int type)
        : dc_(dc), type_(type), path_(r0, r1, pitch, feed), eqC_(g_stepEqC.load()), eqX_(g_stepEqX.load()) {}

    int Run() {
        RampAlongCurve along;
        for (;;) {
            const int c = BlockChecks(dc_, false, pC_, Ramp());
            if (c >= 0) return c;
            if (c == kResumed) g_outputWord.fetch_or(0x0100 | 0x0800);  // a jog may have turned them
            if (!Next()) return 0;
            if (CheckAxisLimits(dc_, 1.0, 0, 0, 1.0, 0, 0) == 1) return LimitEnd();
            if (nC_ >= 1) pC_ = kBlockTicks / nC_;
            if (nX_ >= 1) pX_ = kBlockTicks / nX_;
            EqualTime(pC_, nC_, pX_, nX_);
            Commit();
            CardSegment s = DirectBlock();
            s.axis[kAxisX] = {pX_, nX_, 0};
            s.axis[kAxisC] = {pC_, nC_, 0};
            PaceOnQueue(14);
            SendSegmentAsIs(s);
            ShowOnTrace(dc_);
            lastRate_ = std::max(nC_, nX_) / 0.014;
        }
    }

private:
    bool Next() override {
        double delta = 0, dr = 0;
        if (!path_.Step(delta, dr)) return false;
        const double cC = delta * 1000.0 / eqC_, cX = dr * 1000.0 / eqX_;
        nC_ = Trunc(cC);
        nX_ = Trunc(cX);
        eC_ += cC - nC_;
        eX_ += cX - nX_;
        if (eC_ > 0.51) {
            nC_ += 1;
            eC_ -= 1.0;
        }
        if (eX_ > 0.51) {
            nX_ += 1;
            eX_ -= 1.0;
        }
        nC_ = tallyC_.Take(cC, nC_, path_.Ended());
        nX_ = tallyX_.Take(cX, nX_, path_.Ended());
        if (path_.Ended()) eC_ = eX_ = 0;
        return true;
    }
    void Commit() override {
        CountStep();
        StepCPlus(dc_, nC_);
        StepXPlus(dc_, nX_, type_);
    }
    uint16_t BlockSteps(int count[kCardAxes]) const override {
        std::fill(count, count + kCardAxes, 0);
        count[kAxisC] = nC_;
        count[kAxisX] = nX_;
        return static_cast<uint16_t>(g_outputWord.load() | 0x0100 | 0x0800);
    }

    ui::Dc* dc_;
    int type_;
    curvepath::Helix path_;
    double eqC_, eqX_;
    double eC_ = 0, eX_ = 0;
    curvepath::PulseTally tallyC_, tallyX_;
    int nC_ = 0, nX_ = 0, pC_ = 0, pX_ = 0;
};

class Spiral : public Curve {
public:
    Spiral(ui::Dc* dc, double r0, double r1, double pitch, double feed, int type)
        : dc_(dc), type_(type), path_(r0, r1, pitch, feed), xp_(static_cast<float>(r0)), mmX_(g_mmPerPulseX.load()),
          mmY_(g_mmPerPulseY.load()) {}

    int Run() {
        RampAlongCurve along;
        for (;;) {
            const int c = BlockChecks(dc_, false, pX_, Ramp());
            if (c >= 0) return c;
            if (!Next()) return 0;
            if (CheckAxisLimits(dc_, nx_, ny_, 0, 0, 0, 0) == 1) return LimitEnd();
            const int ax = std::abs(nx_), ay = std::abs(ny_);
            g_stepPulsesFirst = static_cast<uint16_t>(ax);
            g_stepPulsesSecond = static_cast<uint16_t>(ay);
            if (ax >= 1) pX_ = kBlockTicks / ax;
            if (ay >= 1) pY_ = kBlockTicks / ay;
            EqualTime(pX_, ax, pY_, ay);
            Commit();
            CardSegment s = DirectBlock();
            s.axis[kAxisX] = {pX_, ax, 0};
            s.axis[kAxisY] = {pY_, ay, 0};
            PaceOnQueue(14);
            SendSegmentAsIs(s);
            ShowOnTrace(dc_);
            lastRate_ = std::max(ax, ay) / 0.014;
        }
    }

private:
    bool Next() override {
        float x = 0, y = 0;
        if (!path_.Step(x, y)) return false;
        const double ux = (x - xp_) / mmX_, uy = (y - yp_) / mmY_;
        nx_ = Trunc(ux);
        ny_ = Trunc(uy);
        eX_ += ux - nx_;
        eY_ += uy - ny_;
        if (eX_ > 0.51) {
            nx_ += 1;
            eX_ -= 1.0;
        }
        if (eY_ > 0.51) {
            ny_ += 1;
            eY_ -= 1.0;
        }
        if (eX_ < -0.5) {
            nx_ -= 1;
            eX_ += 1.0;
        }
        if (eY_ < -0.5) {
            ny_ -= 1;
            eY_ += 1.0;
        }
        nx_ = tallyX_.Take(ux, nx_, path_.Ended());
        ny_ = tallyY_.Take(uy, ny_, path_.Ended());
        if (path_.Ended()) eX_ = eY_ = 0;
        if (nx_ > 0) SetDirX(1, 1);
        if (nx_ < 0) SetDirX(-1, 1);
        if (ny_ > 0) SetDirY(1, 1);
        if (ny_ < 0) SetDirY(-1, 1);
        xp_ = x;
        yp_ = y;
        return true;
    }
    void Commit() override {
        CountStep();
        const int ax = std::abs(nx_), ay = std::abs(ny_);
        if (nx_ >= 0) StepXPlus(dc_, ax, type_);
        else StepXMinus(dc_, ax, type_);
        if (ny_ > 0) StepYPlus(dc_, ay, type_);
        else StepYMinus(dc_, ay, type_);
    }
    uint16_t BlockSteps(int count[kCardAxes]) const override {
        std::fill(count, count + kCardAxes, 0);
        count[kAxisX] = std::abs(nx_);
        count[kAxisY] = std::abs(ny_);
        return static_cast<uint16_t>(g_outputWord.load());
    }

    ui::Dc* dc_;
    int type_;
    curvepath::Spiral path_;
    float xp_, yp_ = 0.0f;
    double mmX_, mmY_;
    double eX_ = 0, eY_ = 0;
    curvepath::PulseTally tallyX_, tallyY_;
    int nx_ = 0, ny_ = 0, pX_ = 0, pY_ = 0;
};

}  // namespace

int ExecOscillateX(int spare, double amplitude, double period) {
    (void)spare;
    if (period < 0.1) period = 0.1;
    const double eqX = g_stepEqX.load();
    const double scale = amplitude * 1000.0 / eqX;
    // The largest 10 ms step of the swing must fit one segment: the link drops a count over
    // its limit, and X would end displaced.
    const double widest = std::fabs(scale) * 2.0 * std::sin(std::min(3.1415926535897 * 0.01 / period, 1.5707963267949));
    if (!std::isfinite(scale) || widest + 1.0 > g_maxSegmentPulses.load())
        return Refuse("摆动幅度太大, 不能运行: %s", "The oscillation amplitude is too large, the line cannot run: %s");
    RampAlongCurve along;
    double prev = scale;
    double phase = 0.01;
    double residue = 0;
    int dir = 1;
    curve::FlushBeforeDirectBlocks();
    for (int step = 0; phase <= period - 0.001; ++step) {
        const int c = BlockChecks(nullptr, true, 0, nullptr);
        if (c >= 0) return c;
        // The pause's replay went through the delay line: its last block goes out first.
        if (c == kResumed) curve::FlushBeforeDirectBlocks();
        PaceOnQueue(10);
        const double x = std::cos(phase * 6.2831853071794 / period) * scale;
        const double d = x - prev;
        if (d != 0) {
            dir = d > 0 ? 1 : -1;
            SetDirX(dir, 1);
        }
        int n = Trunc(d);
        residue += d - n;
        if (residue > 0.5) {
            n += 1;
            residue -= 1.0;
        } else if (residue < -0.5) {
            n -= 1;
            residue += 1.0;
        }
        n = std::abs(n);
        // The position counters follow the swing the card runs.
        CountStep();
        if (n > 0) (dir > 0 ? StepXPlus : StepXMinus)(nullptr, n, 100);
        if (n < 8) {
            // A short step: a timed block fills the 10 ms that the pulses leave, 1.3 ms each.
            CardSegment wait = OscillationBlock();
            wait.axis[kAxisB] = {Trunc((10.0 - 1.3 * n) * 780.0), 0, 0};
            wait.timed = 1;
            SendDirect(wait);
            if (n >= 1) {
                CardSegment move = OscillationBlock();
                move.axis[kAxisX] = {65000, n, 0};
                move.axis[kAxisB] = {10, 0, 0};
                SendDirect(move);
            }
        } else {
            CardSegment move = OscillationBlock();
            move.axis[kAxisX] = {500000 / n, n, 0};
            move.axis[kAxisB] = {10, 0, 0};
            SendDirect(move);
        }
        phase += 0.01;
        prev = x;
    }
    return 0;
}

int ExecHelixMove(ui::Dc* dc, double r0, double r1, double pitch, double feed, int type) {
    // No radius to reach, or a radius that shrinks as C turns: nothing to move.
    if (pitch < 0 || !(r1 > 0) || !std::isfinite(pitch) || !std::isfinite(r0) || !std::isfinite(r1)) return 0;
    // Without a pitch the radius never grows and C turns for ever; without a feed the same.
    if (pitch < kMinPitch) return RefusePitch();
    if (!(feed > 0.0) || !std::isfinite(feed)) return RefuseFeed();
    g_outputWord.fetch_or(0x0100 | 0x0800);
    g_moveStepEq = g_stepEqX.load();
    for (auto* c : {&g_limitXPlusCount, &g_limitXMinusCount, &g_limitYPlusCount, &g_limitYMinusCount,
                    &g_limitZPlusCount, &g_limitZMinusCount})
        *c = 0;
    g_primitiveDone = 1;
    StartStagePower();
    Helix helix(dc, r0, r1, pitch, feed, type);
    return helix.Run();
}

int ExecSpiralMove(ui::Dc* dc, double r0, double r1, double pitch, double feed, int type) {
    // The first angle divides by the start radius; a shrinking spiral has no end.
    if (!(r0 > 0) || pitch < 0 || !std::isfinite(pitch) || !std::isfinite(r0) || !std::isfinite(r1)) return 0;
    if (pitch < kMinPitch) return RefusePitch();
    if (!(feed > 0.0) || !std::isfinite(feed)) return RefuseFeed();
    for (auto* c : {&g_limitXPlusCount, &g_limitXMinusCount, &g_limitYPlusCount, &g_limitYMinusCount,
                    &g_limitZPlusCount, &g_limitZMinusCount})
        *c = 0;
    g_primitiveDone = 1;
    StartStagePower();
    Spiral spiral(dc, r0, r1, pitch, feed, type);
    return spiral.Run();
}
