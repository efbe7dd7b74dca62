// The chord arc executors: an X-Y arc cut as a dashed chain of equal chords, each chord cut lit
// for its first part and dark for the rest, with their own ramp, hold and continue. The dashes go
// out in segments of about 10 ms at the path's rate, as every other move does: a whole dash in
// one segment would hold the card's replies back behind it and run at whatever rate its chord
// had, and a stop or a pause could not come between its pieces.
#include "motion/card_hold.h"
#include "motion/run_input_poll.h"
#include "motion/chord_arc.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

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
#include "motion/arc_frame.h"
#include "motion/linear_move.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/relative_move.h"
#include "panel/operate_panel.h"
#include "program/store.h"
#include "runner/runner.h"
#include "runner/words.h"

namespace arc {

namespace {

constexpr int kQueueDepth = 60;  // segments the card queues ahead of the pieces at most

class ChordArc {
public:
    ui::Dc* dc = nullptr;
    double dX = 0, dY = 0, cX = 0, cY = 0, feed = 0;
    int type = 3, card = 1;
    bool cw = false;

    double theta = 0, r = 0, delta = 0;
    double px = 0, py = 0;  // previous chord end, relative to the centre
    int RX = 0, RY = 0, totalX = 0, totalY = 0;
    double base = 0, start = 0;
    int chord = 0;
    double endRate = 0;  // the rate the arc ends at

    int Run();

private:
    void Rotate(double phi, double& x, double& y) const {
        const double c = std::cos(phi), s = std::sin(phi);
        if (cw) {
            x = cX * c + cY * s;
            y = cY * c - cX * s;
        } else {
            x = cX * c - cY * s;
            y = cY * c + cX * s;
        }
    }
    // What the current chord still has to cut lit and to travel dark, signed pulses.
    int lit_[2] = {}, dark_[2] = {};
    // Seen between two pieces: a poll takes the event (and Esc's key state reads once).
    bool stopSeen_ = false, pauseSeen_ = false, escSeen_ = false;
    // A limit or the e-stop stopped the card before a piece.
    bool limited_ = false;
    // Pieces asked about so far: the pause key is read every fifth, as a line reads it.
    // The arc cuts: a stop in a dash's dark part ends the cut too (gas included).
    bool cutting_ = false;
    // A pause's ramp sent a piece.
    bool rampSent_ = false;

    int Abort() { return Abort(g_laserOn.load() != 0 || cutting_); }
    int Abort(bool lit) {
        SwitchOffProcessOutputs(lit);
        g_runAbortLatch = 1;
        return 1;
    }
    // 结束 or the program's end: the card's queue goes, dark; too few segments queued to ramp
    // down in, the ramp goes on along the dashes as a pause's does. (Run backwards the queue
    // runs out.)
    int StopAbort() {
        const bool forward = g_continuePrev.load() != 1 && g_runDirection.load() != -1;
        const bool lit = forward ? arc::HoldForStop([this] { RampOnForStop(); }) : arc::HoldForStop(nullptr);
        return Abort(lit || cutting_);
    }
    void RampOnForStop() {
        UnsentSegments replay;
        if (TakeBackForPause(kHistoryNewest) > 0) replay = g_unsentSegments;
        const double rampOn = RampOnRate();
        if (rampOn > 0) RampOnAlongPath(rampOn, replay);
    }
    int EscAbort() {
        StopOnEsc();
        SwitchOffProcessOutputs();
        g_runAbortLatch = 1;
        g_moveFinished = 1;
        return 1;
    }
    void HoldSegment() { SendSegment(MakeStillSegment(100)); }
    void BacklashSegment(int bx, int by) {
        CardSegment s = MakeStillSegment(1000);
        s.axis[kAxisX] = {4000, bx, 0};
        s.axis[kAxisY] = {4000, by, 0};
        SendSegment(s);
    }
    // The chord of nx, ny pulses (signed) as a dash: its lit part, then its dark part.
    void Dash(int nx, int ny);
    // Sends what is left of the current dash in pieces, the rate ramping from piece to piece.
    // False when a stop, a pause or Esc came first: the rest waits in lit_ and dark_.
    bool SendDash();
    // The events seen before a piece of dx, dy pulses goes out.
    bool Interrupted(int dx, int dy);
    // The rate of the next piece: up toward the base rate, down to endRate in time for the end.
    void NextPieceRate(double leftMm);
    // The next chord's pulses into nx, ny (signed), taken off the totals. kChordEnd when the arc
    // ends instead, kChordLimit when a limit stopped the card.
    enum { kChordGoOn, kChordEnd, kChordLimit };
    int NextChord(int& nx, int& ny);
    // A pause's ramp past what the card dropped (see TakeBackForPause): from `rate`, along the
    // path, dark: the dashes the take-back left in `replay` first, then the rest of the current
    // dash, then further chords. What it sends leaves `replay` and the dash; the pause's record
    // keeps each piece lit as its dash was, for the continue to cut again.
    void RampOnAlongPath(double rate, UnsentSegments& replay);
    // Sends `part` (signed pulses) in pieces of 10 ms, each one ramp step slower, while the rate
    // stays above the start rate; what was sent leaves `part`. The rate of the last piece, or 0
    // once the ramp reached the start rate.
    double RampPart(int part[2], double rate);
    // -1 go on, else the result.
    int Hold();
    void AfterHold() {
        if (g_moveFlags[5].load() != 1) return;
        g_stepRate = cw ? start + g_accelStepX.load() : start;
        g_machineReady = 0;
        g_motionBusy = 1;
        g_moveFlags[5] = 0;
    }
};

void ChordArc::Dash(int nx, int ny) {
    // The laser-on part never exceeds the chord, so the laser-off part is never negative.
    const double frac = std::clamp(g_chordOnFraction, 0.0, 1.0);
    const int uX = std::min(Trunc((std::abs(nx) + 1) * frac), std::abs(nx));
    const int uY = std::min(Trunc((std::abs(ny) + 1) * frac), std::abs(ny));
    lit_[0] = nx < 0 ? -uX : uX;
    lit_[1] = ny < 0 ? -uY : uY;
    dark_[0] = nx - lit_[0];
    dark_[1] = ny - lit_[1];
}

// The stop input, held over several replies as the other moves count it, ends the arc as 结束 does.
bool StopInputOn() { return g_stopInputCount.load() > 8; }

bool ChordArc::Interrupted(int dx, int dy) {
    // Every piece has its reply: both directions count the inputs there, for the limits, the
    // e-stop and the stop input (the limit check reads them); only one pauses on the pause input.
    if (!limited_ && CheckAxisLimits(dc, dx, dy, 0, 0, 0, 0) == 1) limited_ = true;
    if (limited_) return true;
    if (!stopSeen_ && (g_stopEvent.Wait(0) || StopInputOn())) stopSeen_ = true;
    if (PollJogKeys(dc) == 9 && g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
    if (!pauseSeen_ && g_pauseEvent.Wait(0)) pauseSeen_ = true;
    if (!escSeen_ && EscPressed()) escSeen_ = true;
    return stopSeen_ || pauseSeen_ || escSeen_;
}

void ChordArc::NextPieceRate(double leftMm) {
    const double accel = g_accelStepX.load();
    const double mmPerStep = g_moveStepEq.load() * 0.001;
    double rate = g_stepRate;
    // Steps of 10 ms from the next rate down to the end rate.
    const double up = std::min(rate + accel, base);
    const double brake = up > endRate ? (up * up - endRate * endRate) / (2.0 * accel) * 0.01 * mmPerStep : 0.0;
    if (leftMm > brake + up * 0.01 * mmPerStep) rate = up;
    else rate = std::max(rate - accel, endRate);
    g_stepRate = std::clamp(rate, 200.0, std::max(base, 200.0));
}

bool ChordArc::SendDash() {
    const double mmX = g_mmPerPulseX.load(), mmY = g_mmPerPulseY.load();
    const double mmPerStep = g_moveStepEq.load() * 0.001;
    auto lengthOf = [&](const int p[2]) { return std::hypot(p[0] * mmX, p[1] * mmY); };
    for (;;) {
        const bool lit = lit_[0] != 0 || lit_[1] != 0;
        int* part = lit ? lit_ : dark_;
        if (part[0] == 0 && part[1] == 0) return true;
        if (Interrupted(part[0], part[1])) return false;
        // The laser as the part has it, switched once per part (and again after a hold); not
        // again once the e-stop input has switched it off, while it is still being counted.
        if (lit && g_emergencyCount.load() == 0 &&
            (g_laserOn.load() == 0 || (g_outputWord.load() & 0x0004) == 0)) {
            M07LaserOn();
            NoOpOutputOn();
            g_laserOn = 1;
            cutting_ = true;
        } else if (!lit && (g_laserOn.load() != 0 || (g_outputWord.load() & 0x0004) != 0)) {
            M08LaserOff();
        }
        const double partMm = lengthOf(part);
        NextPieceRate(partMm + (lit ? lengthOf(dark_) : 0.0) + g_arcSweepLeft * r);
        const double pieceMm = g_stepRate * 0.01 * mmPerStep;
        int piece[2] = {part[0], part[1]};
        if (partMm > 1.5 * pieceMm) {
            const double f = pieceMm / partMm;
            piece[0] = static_cast<int>(std::lround(part[0] * f));
            piece[1] = static_cast<int>(std::lround(part[1] * f));
            if (piece[0] == 0 && piece[1] == 0) {
                if (std::abs(part[0]) * mmX >= std::abs(part[1]) * mmY) piece[0] = part[0] < 0 ? -1 : 1;
                else piece[1] = part[1] < 0 ? -1 : 1;
            }
        }
        // Equal time on both axes: the piece's length at the rate.
        const double seconds = lengthOf(piece) / (g_stepRate * mmPerStep);
        const int cx = std::abs(piece[0]), cy = std::abs(piece[1]);
        const int tx = cx > 0 ? std::clamp(Trunc(seconds * kTicksPerSecond / cx + 0.5), 30, 65500) : 1000;
        const int ty = cy > 0 ? std::clamp(Trunc(seconds * kTicksPerSecond / cy + 0.5), 30, 65500) : 1000;
        if (tx > 11) g_lastStepPeriods[1] = static_cast<uint16_t>(tx);
        if (ty > 11) g_lastStepPeriods[0] = static_cast<uint16_t>(ty);
        g_stepTicksX = tx * cx;
        g_stepTicksY = ty * cy;
        if (piece[0]) SetDirX(piece[0] > 0 ? 1 : -1, card);
        if (piece[1]) SetDirY(piece[1] > 0 ? 1 : -1, card);
        if (cx > 0) (piece[0] < 0 ? StepXMinus : StepXPlus)(dc, cx, type);
        if (cy > 0) (piece[1] < 0 ? StepYMinus : StepYPlus)(dc, cy, type);
        CardSegment s = MakeStillSegment(1000);
        s.axis[kAxisX] = {tx, cx, 0};
        s.axis[kAxisY] = {ty, cy, 0};
        s.word = g_outputWord.load() & 0xFFFF;
        // The card's queue stays well short of full, as for the curves: with a full queue the
        // sender waits on status questions, and a card silent meanwhile would go unnoticed.
        if (g_cardQueueLevel.load() > kQueueDepth) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The pieces ramp by themselves: the blending would move steps between them.
        SendSegmentAsIs(s);
        part[0] -= piece[0];
        part[1] -= piece[1];
    }
}

int ChordArc::Hold() {
    if (g_markerSkip.load() != 1 && g_runDirection.load() != -1) {
        g_savedOutputWord = OutputWordAtPause();
        g_pausedOutputWord = OutputWordAtPause();  // a retrace's continue relights from it
    }
    // The card drops the dashes it still queues and ramps down dark; they go again, dashed as
    // they were, when the arc goes on. (Run backwards the laser is off: the queue runs out.)
    UnsentSegments replay;
    if (g_continuePrev.load() != 1 && g_runDirection.load() != -1) {
        if (TakeBackForPause(kHistoryNewest) > 0) replay = g_unsentSegments;
        // Too few segments queued to ramp down in: the ramp goes on along the dashes.
        const double rampOn = RampOnRate();
        if (rampOn > 0) RampOnAlongPath(rampOn, replay);
        if (replay.n > 0 || rampOn > 0) MoveHeadMarkerToCounters(dc);  // where the head stopped
    }
    // The head stands once the ramp is sent: from here the operator may act.
    g_manualOpsAllowed = 1;
    M08LaserOff();
    const int mt = g_machineType.load();
    if (mt == kMachinePlasma) {
        g_outputWord.fetch_and(~0x0040);
        M10GasOff();
    } else if (mt != kMachineOxy) {
        M10GasOff();
    }
    NoOpOutputOn();
    if (mt == kMachineJet) g_outputWord.fetch_and(~0x2000);
    HoldSegment();
    ShowAllCoordinates();
    for (auto& c : g_stepCount) c = 0;
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;
    g_moveFinished = 1;  // the head stands: the panel's jogs may move it

    bool linkLossSeen = false;
    int unsent[kCardAxes];
    const PauseWithoutBack noBack;
    for (int pass = 0;;) {
        ++pass;
        ScanCardInputs();
        // A lost card holds the arc here until it answers: nothing may move before.
        const bool cardLost = LinkLostHoldsPause(linkLossSeen);
        if (SafetyEndsPause(dc, 0, 0, 0, 0)) return Abort();
        // Both twins resume in place on the start input of the laser type.
        if (mt == kMachineLaser && !cardLost && g_startInputCount.load() > 5) {
            g_pauseInputCount = kConsumed;
            g_startInputCount = 0;
            const bool lossSteps = TakeLinkLossSteps(linkLossSeen, unsent);
            ReturnToPausePoint(dc, card);
            ResendFirstWhereDark(replay, dc);
            g_outputWord = g_savedOutputWord.load();
            if (g_outputWord.load() & 0x0004) g_laserOn = 1;
            g_manualOpsAllowed = 0;  // moving again: the keys no longer jog
            g_moveFinished = 0;
            RecutPauseRamp(dc);
            ResendUnsent(replay, dc);
            // The chords go on by angle: the steps the card never ran go first, straight.
            if (lossSteps) SendStepsStraight(unsent);
            return -1;
        }
        // The dashes have no way back: F10 and Back leave the pause as it is, and say so.
        g_holdKey = PollJogKeys(dc);
        if (g_holdKey == 10) g_operatePanel.OnBefore();
        if (g_holdKey == 11) g_operatePanel.OnContinue();
        if (pass >= 40) {
            pass = 1;
            if (g_stopEvent.Wait(0)) return Abort();
            if (!cardLost && g_continueEvent.Wait(0)) break;
            // A reply now and then keeps the start input and the jog inputs fresh (and asks a
            // lost card).
            if (g_jogActive.load() != 1 || cardLost) HoldSegment();
        }
        if (g_waitAbortRequest.load() == 1) {
            g_waitAbortRequest = 0;
            return 1;
        }
        // Nothing else paces this wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const bool lossSteps = TakeLinkLossSteps(linkLossSeen, unsent);
    g_runStartLine = g_currentLine.load();
    g_manualOpsAllowed = 0;
    g_moveFlags[5] = 1;
    g_markerSkip = 0;
    // The laser comes back with the next lit piece, laser bit and gate together: the frames before
    // it (the still one below, the dark dashes sent again) go out with the gate shut.
    // The hold switched the gas off; the chords switch only the laser. The gas blows from the
    // way back to where the laser went off on, as between the dashes.
    if (mt != kMachineOxy && (g_savedOutputWord.load() & 0x0008)) M09GasOn();
    ReturnToPausePoint(dc, card);
    ResendFirstWhereDark(replay, dc);
    HoldSegment();
    // Where the laser went off: the dashes the ramp ran over, then those the card dropped.
    RecutPauseRamp(dc);
    ResendUnsent(replay, dc);
    if (g_runDirection.load() == 1) {
        if (g_continuePrev.load() == 1) {
            g_arcSweepLeft = static_cast<float>(theta - g_arcSweepLeft);
            RX += totalX;
            RY += totalY;
        }
        const int w = g_outputWord.load();
        SetDirX(w & 0x0100 ? 1 : -1, card);
        SetDirY(w & 0x0200 ? 1 : -1, card);
        SetDirZ(w & 0x0400 ? 1 : -1, card);
        SetDirC(w & 0x0800 ? 1 : -1, card);
    }
    g_moveInterruptState = 3;
    g_continuePrev = 0;
    g_plotColor = kPenForward;
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;
    if (lossSteps) SendStepsStraight(unsent);
    return -1;
}

double ChordArc::RampPart(int part[2], double rate) {
    const double step = RampStepRate(), floorRate = RampFloorRate();
    const int ax = std::abs(part[0]), ay = std::abs(part[1]);
    const int sx = part[0] < 0 ? -1 : 1, sy = part[1] < 0 ? -1 : 1;
    const int total = std::max(ax, ay);
    for (int done = 0; done < total;) {
        if (rate - step < floorRate) return 0.0;
        const int domPeriod = Trunc(kTicksPerSecond / (rate - step));
        rate = kTicksPerSecond / domPeriod;  // the next falls from the rate sent
        const int n = std::clamp(Trunc(rate * 0.01), 1, total - done);
        const int next = done + n;
        // Each axis's share so far, so the part's pulses add up exactly.
        const int cx = static_cast<int>(static_cast<long long>(ax) * next / total - static_cast<long long>(ax) * done / total);
        const int cy = static_cast<int>(static_cast<long long>(ay) * next / total - static_cast<long long>(ay) * done / total);
        const long long T = static_cast<long long>(domPeriod) * n;
        if (cx > 0) SetDirX(sx, card);
        if (cy > 0) SetDirY(sy, card);
        if (cx > 0) (sx < 0 ? StepXMinus : StepXPlus)(dc, cx, type);
        if (cy > 0) (sy < 0 ? StepYMinus : StepYPlus)(dc, cy, type);
        CardSegment s = MakeStillSegment(1000);
        s.axis[kAxisX] = {cx > 0 ? static_cast<int>(std::min<long long>(T / cx, 65500)) : 1000, cx, 0};
        s.axis[kAxisY] = {cy > 0 ? static_cast<int>(std::min<long long>(T / cy, 65500)) : 1000, cy, 0};
        s.word = g_outputWord.load() & 0xFFFF;
        SendSegmentAsIs(s);
        rampSent_ = true;
        part[0] -= sx * cx;
        part[1] -= sy * cy;
        done = next;
    }
    return rate;
}

void ChordArc::RampOnAlongPath(double rate, UnsentSegments& replay) {
    PauseRampRecord record(false);
    rampSent_ = false;
    // Each piece is recorded lit as its dash was cut.
    auto rampPart = [&](int part[2], bool lit) {
        record.SetLit(lit);
        rate = RampPart(part, rate);
    };
    // The dashes the take-back left, in order; the rest of one the ramp ended in goes again on
    // the continue, ahead of those after it.
    int i = 0;
    for (; i < replay.n && rate > 0; ++i) {
        int part[2] = {(replay.word[i] & 0x0100) ? replay.count[kAxisX][i] : -replay.count[kAxisX][i],
                       (replay.word[i] & 0x0200) ? replay.count[kAxisY][i] : -replay.count[kAxisY][i]};
        rampPart(part, (replay.word[i] & 0x0004) != 0);
        replay.count[kAxisX][i] = static_cast<uint16_t>(std::abs(part[0]));
        replay.count[kAxisY][i] = static_cast<uint16_t>(std::abs(part[1]));
        if (rate <= 0) break;
    }
    UnsentSegments rest;
    for (int k = i; k < replay.n; ++k) {
        int p[kCardAxes], c[kCardAxes];
        for (int a = 0; a < kCardAxes; ++a) {
            p[a] = replay.period[a][k];
            c[a] = replay.count[a][k];
        }
        if (std::any_of(c, c + kCardAxes, [](int n) { return n != 0; })) rest.Add(p, c, replay.word[k]);
    }
    replay = rest;
    // Then the current dash and the chords after it, while the arc is well short of its end (its
    // last chords fold its rest into its totals).
    while (rate > 0 && replay.n == 0) {
        if (lit_[0] != 0 || lit_[1] != 0) {
            rampPart(lit_, true);
            continue;
        }
        if (dark_[0] != 0 || dark_[1] != 0) {
            rampPart(dark_, false);
            continue;
        }
        if (g_arcSweepLeft < 0.6 || g_arcSweepLeft * r < 4 * std::max(g_chordLength, 0.02)) break;
        int nx = 0, ny = 0;
        const int next = NextChord(nx, ny);
        if (next == kChordLimit) limited_ = true;
        if (next != kChordGoOn) break;
        Dash(nx, ny);
        ++chord;
    }
    DrawTrace(dc);
    // The ramp's last piece leaves the delay line as it is, not slowed before an idle.
    if (rampSent_) SendSegmentAsIs(MakeIdleSegment(g_outputWord.load()));
}

int ChordArc::NextChord(int& nx, int& ny) {
    auto dirOf = [](double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
    g_arcSweepLeft -= static_cast<float>(delta);
    if (g_arcSweepLeft * r < 0.005) {
        delta += g_arcSweepLeft;
        g_arcStepAngle = static_cast<float>(delta);
        g_arcSweepLeft = 0;
    }
    g_arcAngle += static_cast<float>(delta);
    double x, y;
    Rotate(g_arcAngle, x, y);
    double ddx = (x - px) / g_mmPerPulseX.load(), ddy = (y - py) / g_mmPerPulseY.load();
    px = x;
    py = y;
    if (ddx) SetDirX(dirOf(ddx), card);
    if (ddy) SetDirY(dirOf(ddy), card);
    g_prevDirX = g_lastDirX.load();
    g_prevDirY = g_lastDirY.load();
    if (!cw) g_prevDirZ = g_lastDirZ.load();
    nx = StepPulses(ddx, g_stepResidueX);
    ny = StepPulses(ddy, g_stepResidueY);
    if (CheckAxisLimits(dc, ddx, ddy, 0, 0, 0, 0) == 1) return kChordLimit;
    g_stepPulsesFirst = static_cast<uint16_t>(std::min(std::abs(nx), 65535));
    g_stepPulsesSecond = static_cast<uint16_t>(std::min(std::abs(ny), 65535));
    const double left = g_arcSweepLeft;
    // An axis whose total is used up sends nothing more (its count too: a count sent but not
    // taken off the total would move the head past the arc's end).
    if (RX == 0 && left < 0.1 && left * r < 1) nx = 0, g_stepPulsesFirst = 0;
    if (RY == 0 && left < 0.1 && left * r < 1) ny = 0, g_stepPulsesSecond = 0;
    if (r < 1) {
        if (RX == 0 && left <= 0.17) nx = 0, g_stepPulsesFirst = 0;
        if (RY == 0 && left <= 0.17) ny = 0, g_stepPulsesSecond = 0;
    }
    if (RX == 0 && RY == 0 && left < 0.5) return kChordEnd;
    RX -= nx;
    RY -= ny;
    if (left < g_arcPulseAngle10) {
        const bool all = left < g_arcPulseAngle;
        if (all || std::abs(RX) <= 1) {
            nx += RX;
            RX = 0;
            g_stepPulsesFirst = static_cast<uint16_t>(std::min(std::abs(nx), 65535));
        }
        if (all || std::abs(RY) <= 1) {
            ny += RY;
            RY = 0;
            g_stepPulsesSecond = static_cast<uint16_t>(std::min(std::abs(ny), 65535));
        }
    }
    g_arcPulsesSentX += nx;
    g_arcPulsesSentY += ny;
    if (nx) SetDirX(nx > 0 ? 1 : -1, card);
    if (ny) SetDirY(ny > 0 ? 1 : -1, card);
    g_prevDirX = g_lastDirX.load();
    g_prevDirY = g_lastDirY.load();
    g_prevDirZ = g_lastDirZ.load();
    return kChordGoOn;
}

int ChordArc::Run() {
    const bool back = g_runDirection.load() == -1 || g_moveInterruptState.load() == 7 || g_continuePrev.load() == 1;
    g_moveEntryDirection = back ? -1 : 1;
    g_manualOpsAllowed = 0;
    g_moveFlags[5] = 0;
    g_markerSkip = 0;
    g_arcPulseAngle = 0;
    g_arcAngle = 0;
    g_tracePixelX = Trunc((g_tracePulseX.load() * g_stepRatioXY.load() - g_viewMinX.load()) * g_viewScale.load());
    g_tracePixelY = Trunc((g_tracePulseY.load() - g_viewMinY.load()) * g_viewScale.load());
    g_markerAnchorY = g_tracePixelY.load();
    g_markerAnchorX = g_tracePixelX.load() + 30;
    for (auto* c : {&g_limitXPlusCount, &g_limitXMinusCount, &g_limitYPlusCount, &g_limitYMinusCount,
                    &g_limitZPlusCount, &g_limitZMinusCount})
        *c = 0;
    g_arcPulsesSentX = 0;
    g_arcPulsesSentY = 0;
    g_primitiveDone = 1;
    if (cw) {
        g_m08LeadDistance = g_laserOffLeadMs.load() * 0.02;
        g_m92LeadDistance = g_shutterCloseDelayAbs.load() * 0.01;
    }

    totalX = TotalPulses(dX, g_mmPerPulseX.load(), &g_residueX);
    totalY = TotalPulses(dY, g_mmPerPulseY.load(), &g_residueY);
    g_moveTotalPulsesX = totalX;
    g_moveTotalPulsesY = totalY;
    RX = totalX;
    RY = totalY;

    r = std::sqrt(cX * cX + cY * cY);
    if (r <= 0.0001) return 0;
    const double ex = dX + cX, ey = dY + cY;
    const double re = std::sqrt(ex * ex + ey * ey);
    if (re <= 0.0001) {
        // An end on the centre has no sweep: refused rather than run without end.
        g_arcMessageBox("圆弧半径太小");
        return 1;
    }
    // A chord shorter than the G09 word allows would never reach the end.
    delta = std::max(g_chordLength, 0.02) / r;
    g_arcStepAngle = static_cast<float>(delta);
    double s = cw ? (cY * ex - cX * ey) / (r * re) : (cX * ey - cY * ex) / (r * re);
    s = std::clamp(s, -1.0, 1.0);
    const double c = (cX * ex + cY * ey) / (r * re);
    const double a = std::asin(s);
    theta = c < 0 ? kPi - a : (a > 0 ? a : a + kTwoPi);
    if (theta <= 0.01 && std::fabs(dX) < 0.001 && std::fabs(dY) < 0.001) theta = 6.283185307179586;

    const float eq = g_stepEqX.load() >= g_stepEqY.load() ? g_stepEqX.load() : g_stepEqY.load();
    g_moveStepEq = eq;
    g_arcPulseAngle = eq * 0.001 / r;
    g_arcPulseAngle10 = 10 * g_arcPulseAngle;

    // The dashes run at the programmed rate: the ramps step once per piece of about 10 ms.
    base = RateOf(feed, eq);
    start = g_startRateXY[0];
    if (g_accelStepX.load() == 0) g_accelStepX = 1;
    g_stepRate = base <= start ? base : start;
    if (!(g_stepRate > 0)) return 0;  // a feed of 0 moves nothing
    g_currentSpeed = std::max(g_currentSpeed, g_stepRate);
    endRate = g_stepRate;
    const int pc0 = g_pathControl;
    if (pc0 == 64 || pc0 == 60) {
        // Under the planner the arc goes on from the speed the move before ended at; with 64 it
        // also ends at the corner's speed.
        g_currentSpeed = std::min(g_currentSpeed, base);
        g_stepRate = g_currentSpeed;
        if (pc0 == 64) endRate = std::clamp(g_cornerSpeedFactor * base, endRate, std::max(base, endRate));
    }

    // First chord, sent before any polling.
    const double d1 = std::min(delta, theta);
    g_arcAngle = static_cast<float>(d1);
    g_arcSweepLeft = static_cast<float>(theta - d1);
    double x1, y1;
    Rotate(d1, x1, y1);
    const double dx = (x1 - cX) / g_mmPerPulseX.load(), dy = (y1 - cY) / g_mmPerPulseY.load();
    int nx = Trunc(dx), ny = Trunc(dy);
    g_stepResidueX = dx - nx;
    g_stepResidueY = dy - ny;
    g_stepPulsesFirst = static_cast<uint16_t>(std::min(std::abs(nx), 65535));
    g_stepPulsesSecond = static_cast<uint16_t>(std::min(std::abs(ny), 65535));
    px = x1;
    py = y1;
    const int track = g_stepTrackState.load();
    auto dirOf = [](double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
    if (!cw && track == 1) {
        if (dx) SetDirX(dirOf(dx), card);
        if (dy) SetDirZ(dirOf(dy), card);
    } else if (!cw && track == 2) {
        if (dx) SetDirY(dirOf(dx), card);
        if (dy) SetDirZ(dirOf(dy), card);
    } else {
        if (dx) SetDirX(dirOf(dx), card);
        if (dy) SetDirY(dirOf(dy), card);
    }
    int prevX = g_prevDirX.load(), prevY = g_prevDirY.load();
    if (g_moveOneShot.load() == 1) {
        prevX = g_lastDirX.load();
        prevY = g_lastDirY.load();
        g_moveOneShot = 0;
    }
    const int bx0 = g_lastDirX.load() * prevX < 0 && g_stepEqX.load() > 0 ? Trunc(g_backlashX.load() / g_stepEqX.load()) : 0;
    const int by0 = g_lastDirY.load() * prevY < 0 && g_stepEqY.load() > 0 ? Trunc(g_backlashY.load() / g_stepEqY.load()) : 0;
    if (!cw) g_moveStartReversal = 0;
    g_prevDirX = g_lastDirX.load();
    g_prevDirY = g_lastDirY.load();
    if (g_pathControl != 64 && (bx0 >= 1 || by0 >= 1)) {
        auto count = [&] {
            if (type == 3) return;
            if (bx0 >= 1 && dx != 0) (dx < 0 ? StepXMinus : StepXPlus)(dc, bx0, type);
            if (by0 >= 1 && dy != 0) (dy > 0 ? StepYPlus : StepYMinus)(dc, by0, type);
        };
        if (cw) count();
        BacklashSegment(bx0, by0);
        if (!cw) count();
    }
    if (nx != 0) {
        RX -= nx;
        g_arcPulsesSentX += nx;
    }
    if (ny != 0) {
        RY -= ny;
        g_arcPulsesSentY += ny;
    }
    if (g_stepPulsesFirst >= 1 || g_stepPulsesSecond >= 1) {
        Dash(nx, ny);
        SendDash();  // cut short by an event: the loop's first pass sees it
    }
    DrawTrace(dc);

    if (g_pathControl == 60) g_pathControl = 0;
    g_stepCounter = g_stepCounter.load() + 1;
    chord = 0;

    for (;;) {
        if (limited_) {
            g_moveFinished = 1;
            return 1;
        }
        if (escSeen_ || EscPressed()) return EscAbort();
        if (!cw) PauseOnInput(kConsumed, false);
        // Between every two pieces of a dash: a piece sent after the stop would cut.
        if (stopSeen_ || g_stopEvent.Wait(0) || StopInputOn()) return StopAbort();
        if (PollJogKeys(dc) == 9 && g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
        // Every piece sent after the pause would only be taken back again.
        if (pauseSeen_ || g_pauseEvent.Wait(0)) {
            pauseSeen_ = false;
            const int res = Hold();
            if (res >= 0) return res;
        }
        AfterHold();
        // The rest of a dash that an event cut short goes first.
        if (!SendDash()) continue;
        if (RX == 0 && RY == 0 && g_arcSweepLeft < 0.01) break;

        // Next chord.
        const int next = NextChord(nx, ny);
        if (next == kChordLimit) {
            g_moveFinished = 1;
            return 1;
        }
        if (next == kChordEnd) break;

        // The chord's own pulses; its backlash pulses stretched only its time, which the pieces
        // now set by their length.
        bool sent = true;
        if (nx != 0 || ny != 0) {
            Dash(nx, ny);
            sent = SendDash();
        }

        if (chord % 6 == 0) FeedAndMarker(dc, g_stepRate, false, false);
        DrawTrace(dc);

        if (sent && RX == 0 && RY == 0 && g_arcSweepLeft < 0.01) break;
        if (cw && g_machineType.load() == kMachineLaser && g_laserOn.load() == 1) {
            const int row = g_currentLine.load();
            if ((RowHolds(row + 1, "M08") || RowHolds(row + 1, "M8")) && g_m08LeadDistance > 0.01 &&
                g_arcSweepLeft <= g_m08LeadAngle)
                M08LaserOff();
        }
        ++chord;
        g_stepCounter = g_stepCounter.load() + 1;
    }

    // The rate the arc ended at goes on to the next move.
    if (g_stepRate > 20) g_currentSpeed = g_stepRate;
    g_continuePrev = 0;
    g_runDirection = 1;
    return 0;
}

int RunChord(ui::Dc* dc, double dX, double dY, double cX, double cY, double feed, int type, int card, bool cw) {
    StartStagePower();
    ChordArc m;
    m.dc = dc;
    m.dX = dX;
    m.dY = dY;
    m.cX = cX;
    m.cY = cY;
    m.feed = feed;
    m.type = type;
    m.card = card;
    m.cw = cw;
    return m.Run();
}

}  // namespace

}  // namespace arc

int ExecChordArcCCW(ui::Dc* dc, double dX, double dY, double cX, double cY, double feed, int type, int spare,
                    int card) {
    (void)spare;
    return arc::RunChord(dc, dX, dY, cX, cY, feed, type, card, false);
}

int ExecChordArcCW(ui::Dc* dc, double dX, double dY, double cX, double cY, double feed, int type, int spare,
                   int card) {
    (void)spare;
    return arc::RunChord(dc, dX, dY, cX, cY, feed, type, card, true);
}
