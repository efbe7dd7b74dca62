// A machine with 1 um per pulse on every axis and the card model in place of the socket, for the
// linear executors and the input poll.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/linear_work.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tangential.h"
#include "panel/operate_panel.h"
#include "platform/ui/keys.h"
#include "tests/motion/program_rows.h"
#include "tools/cardsim/inprocess.h"

namespace lintest {

// One segment frame as the card received it.
struct Frame {
    int period[kCardAxes];
    int count[kCardAxes];
    int word;
    bool command;
    int code;  // command code (byte 17) of a command frame
    int holdCount;  // segments a hold frame drops (byte 19)
    int gate;       // laser gate byte of a segment frame
};

inline Frame DecodeFrame(const std::vector<uint8_t>& raw) {
    Frame f{};
    f.command = raw[2] == kCommandFrameTag;
    if (f.command) {
        f.code = raw[17];
        f.holdCount = raw[19];
        return f;
    }
    f.gate = raw[8];
    const CardSegmentFrame s = CardSegmentFrame::Decode(raw.data());
    for (int a = 0; a < kCardAxes; ++a) {
        f.period[a] = s.group[a].period;
        f.count[a] = s.group[a].count;
    }
    f.word = s.word;
    return f;
}

inline bool HasSteps(const Frame& f) {
    if (f.command) return false;
    for (int c : f.count)
        if (c != 0) return true;
    return false;
}

inline std::vector<std::string>& Messages() {
    static std::vector<std::string> m;
    return m;
}
inline void RecordMessage(const char* text) { Messages().push_back(text); }

// Steps per second of the frame's largest count.
inline double DominantRate(const Frame& f) {
    int dom = 0;
    for (int a = 1; a < kCardAxes; ++a)
        if (f.count[a] > f.count[dom]) dom = a;
    return f.count[dom] > 0 && f.period[dom] > 0 ? 50000000.0 / f.period[dom] : 0.0;
}

// How the card stops after the first hold that drops segments: the largest fall of its rate from
// one moving segment to the next, from ten segments before the hold to the end of the ramp
// after it, and the rate it stops from. The still segments the ramp passes are microseconds
// long; the card stops where a still segment follows the ramp.
struct RampFalls {
    double largestFall = 0;
    double stopRate = 0;
    bool found = false;
};
inline RampFalls MeasureRamp(const std::vector<Frame>& frames) {
    RampFalls r;
    std::vector<Frame> run;
    size_t at = 0;
    for (const Frame& f : frames) {
        if (!f.command) {
            run.push_back(f);
        } else if (f.code == kCardHold && f.holdCount > 0 && !r.found) {
            run.resize(run.size() - std::min<size_t>(run.size(), static_cast<size_t>(f.holdCount)));
            at = run.size();
            r.found = true;
        }
    }
    if (!r.found) return r;
    double prev = 0;
    bool ramped = false;
    for (size_t i = at >= 10 ? at - 10 : 0; i < run.size(); ++i) {
        if (!HasSteps(run[i])) {
            if (ramped) break;
            continue;
        }
        const double rate = DominantRate(run[i]);
        if (prev > 0) r.largestFall = std::max(r.largestFall, prev - rate);
        prev = rate;
        ramped = ramped || i >= at;
    }
    r.stopRate = prev;
    return r;
}

// After Esc: every segment frame after the first hold is dark (gate shut, laser and gas bits
// clear). Returns the index of the first frame after that hold (frames.size() without a hold).
inline size_t ExpectDarkAfterFirstHold(const std::vector<Frame>& frames) {
    size_t hold = 0;
    while (hold < frames.size() && !(frames[hold].command && frames[hold].code == kCardHold)) ++hold;
    EXPECT_LT(hold, frames.size());
    for (size_t i = hold + 1; i < frames.size(); ++i) {
        if (frames[i].command) continue;
        EXPECT_EQ(frames[i].gate, 0) << i;
        EXPECT_EQ(frames[i].word & 0x000C, 0) << i;
    }
    return std::min(hold + 1, frames.size());
}

// After a lost card: frames [from, to) are dark and still (commands aside), the first of them
// arriving within 0.3 s of the fault. `arrival(i)` is when frame i reached the card.
template <class ArrivalOf>
void ExpectDarkAfterLoss(const std::vector<Frame>& frames, size_t from, size_t to, ArrivalOf arrival,
                         std::chrono::steady_clock::time_point faultAt) {
    bool firstDark = false;
    for (size_t i = from; i < to && i < frames.size(); ++i) {
        if (frames[i].command) continue;
        EXPECT_FALSE(HasSteps(frames[i])) << i;
        EXPECT_EQ(frames[i].gate, 0) << i;
        EXPECT_EQ(frames[i].word & 0x000C, 0) << i;
        if (!firstDark) {
            EXPECT_LT(arrival(i) - faultAt, std::chrono::milliseconds(300));
            firstDark = true;
        }
    }
    EXPECT_TRUE(firstDark);
}

class LinearFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Messages().clear();
        linear::g_moveMessageBox = RecordMessage;
        g_linkMessageBox = RecordMessage;
        card_ = std::make_unique<cardsim::InProcessCard>();
        card().SetMode(cardsim::Mode::kFast);
        g_cardPresent = 1;
        g_cardModeFlag = 0;
        g_cardFailCount = 0;
        g_linkLost = 0;
        g_linkLossPending = 0;
        g_linkPositionUnknown = 0;
        AccountReset();
        g_maxSegmentPulses = 65535;
        g_outputWord = 0;
        g_laserOn = 0;
        g_motionBusy = 1;
        g_machineReady = 0;
        g_runAbortLatch = 0;
        g_machineType = kMachineLaser;
        g_operatingMode = kOperatingNormal;
        g_runMode = kRunWhole;
        g_chineseUi = 0;
        g_stepEqX = g_stepEqY = g_stepEqZ = g_stepEqC = g_stepEqA = g_stepEqB = 1.0f;
        g_stepEqU = g_stepEqV = g_stepEqW = g_stepEqD = 1.0f;
        g_mmPerPulseX = g_mmPerPulseY = g_mmPerPulseZ = g_mmPerPulseC = g_mmPerPulseA = g_mmPerPulseB = 0.001;
        g_accelStepX = g_accelStepY = g_accelStepZ = g_accelStepC = 100;
        g_startRateXY[0] = 2000;
        g_speedUnitMmPerSec = 0;
        g_backlashX = g_backlashY = g_backlashZ = 0.0f;
        g_speedRatioCWork = g_speedRatioCDry = 1.0f;
        g_speedRatioAWork = g_speedRatioADry = g_speedRatioBWork = g_speedRatioBDry = 1.0f;
        g_cornerSpeed = 600.0f;
        g_feedOverride = 1.0;
        g_pathControl = 60;
        g_modalMotion = 1;
        g_limitAsJogButtons = 0;
        g_footPauseDisabled = 0;
        g_pin18PedalLaser = 0;
        g_rapidSpeed = 6000.0f;
        g_currentSpeed = 0.0;
        g_moveInterruptState = 3;
        g_runDirection = 1;
        g_continuePrev = 0;
        g_markerSkip = 0;
        g_moveFinished = 0;
        g_waitAbortRequest = 0;
        g_continueFaceActive = 1;
        ResetFeedOverride();
        for (int a = 0; a < 6; ++a) {
            g_segEndDir[a] = g_nextSegDir[a] = 0.0;
            g_stepResidue[a] = 0.0;
        }
        g_residueX = g_residueY = g_residueZ = g_residueC = g_residueA = g_residueB = 0.0;
        for (auto* c : {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB}) *c = 0;
        for (auto& c : g_limitInputCount) c = 0;
        g_emergencyCount = 0;
        g_stopInputCount = 0;
        g_pauseInputCount = 0;
        g_startInputCount = 0;
        for (auto& c : g_logicalInputs) c = 0;
        g_axisDirX = g_axisDirY = g_axisDirZ = g_axisDirC = 1;
        g_lastDirX = g_lastDirY = g_lastDirZ = g_lastDirC = 1;
        for (auto* e : {&g_stopEvent, &g_pauseEvent, &g_continueEvent, &g_backEvent, &g_returnToStartEvent}) e->Reset();
        ui::ClearKeyState();
        LoadRows({"G01 X10 F600", "M02"});
        g_currentLine = 0;
        Settle();
    }
    void TearDown() override {
        card().SetFrameHook(nullptr);
        card_.reset();
        g_cardPresent = 0;
        g_runAbortLatch = 0;
        g_motionBusy = 0;
        ui::ClearKeyState();
        linear::g_moveMessageBox = RecordMessage;
    }

    cardsim::Card& card() { return card_->card(); }

    // Pushes out what the delay line holds and forgets what the card kept so far.
    void Settle() {
        SendSegment(MakeIdleSegment(g_outputWord.load()));
        SendSegment(MakeIdleSegment(g_outputWord.load()));
        base_ = card().Kept();
        skip_ = card().FrameCount();
    }
    // Signed pulses per axis kept since the last Settle. Two idle segments push out what the
    // delay line held, with the laser off as after an M08: while it is on, the blending keeps
    // moving steps on into the next idle.
    std::vector<long long> Kept() {
        const int laser = g_laserOn.load();
        g_laserOn = 0;
        SendSegment(MakeIdleSegment(g_outputWord.load()));
        SendSegment(MakeIdleSegment(g_outputWord.load()));
        g_laserOn = laser;
        const cardsim::PulseTotals k = card().Kept();
        std::vector<long long> r(kCardAxes);
        for (int a = 0; a < kCardAxes; ++a) r[a] = k.pulses[a] - base_.pulses[a];
        return r;
    }
    std::vector<Frame> Frames() {
        std::vector<Frame> out;
        const auto raw = card().Frames();
        for (size_t i = skip_; i < raw.size(); ++i) out.push_back(DecodeFrame(raw[i]));
        return out;
    }
    std::vector<Frame> MoveFrames() {
        std::vector<Frame> out;
        for (const Frame& f : Frames())
            if (HasSteps(f)) out.push_back(f);
        return out;
    }

    std::unique_ptr<cardsim::InProcessCard> card_;
    cardsim::PulseTotals base_;
    size_t skip_ = 0;
};

}  // namespace lintest
