/*
 * Runs MoveRelativeXYZC against a card exchange callback that records every segment frame, then
 * checks the recorded periods and counts together with the globals the move leaves behind. Frames
 * pass through a delay line that holds one segment back, so a move's last pulses show up only once
 * its closing idle segment has pushed them out. Settings, residues and the delay line are shared
 * between moves, which is why the fixture resets them before each test and why some tests rely on
 * what an earlier move left.
 */
#include "motion/relative_move.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/options.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "platform/ui/keys.h"

namespace {

// One segment frame as the card received it.
struct Frame {
    // A smaller period means a faster axis: 50,000,000 divided by it gives pulses per second.
    int period[kCardAxes];
    // Counts carry no sign, so a test that needs the direction takes it from the programmed
    // distance.
    int count[kCardAxes];
};

class RelativeMove : public ::testing::Test {
protected:
    void SetUp() override {
        frames_.clear();
        // No frame count equals -1, so no stop is raised unless a test sets a frame number.
        stopAfterFrames_ = -1;
        g_cardPresent = 1;
        g_maxSegmentPulses = 50000;
        g_cardModeFlag = 0;
        g_laserOn = 0;
        g_motionBusy = 0;
        g_runAbortLatch = 0;
        g_machineType = kMachineLaser;
        g_operatingMode = kOperatingNormal;
        g_stepEqX = g_stepEqY = g_stepEqZ = g_stepEqC = 1.0f;
        g_mmPerPulseX = g_mmPerPulseY = g_mmPerPulseZ = g_mmPerPulseC = 0.001;
        g_accelStepX = 100;
        g_accelStepY = 100;
        g_startRateXY[0] = 2000;
        g_speedUnitMmPerSec = 0;
        g_backlashX = g_backlashY = g_backlashZ = 0.0f;
        g_pathControl = 64;
        g_currentSpeed = 0.0;
        g_cornerSeverity = 1.0;
        g_residueX = g_residueY = g_residueZ = g_residueC = 0.0;
        ui::ClearKeyState();
        // The callback captures the fixture, so it must be removed before the fixture is
        // destroyed; TearDown does that.
        SetCardExchange([this](const uint8_t* frame, uint8_t* reply) {
            for (int i = 0; i < kReplyBytes; ++i) reply[i] = 0;
            // Other kinds of frame get the same zeroed reply but are not recorded, so frame counts
            // in the tests mean segments only.
            if (frame[2] == kSegmentFrameTag) {
                const CardSegmentFrame f = CardSegmentFrame::Decode(frame);
                Frame r{};
                for (int a = 0; a < kCardAxes; ++a) {
                    r.period[a] = f.group[a].period;
                    r.count[a] = f.group[a].count;
                }
                frames_.push_back(r);
                if (static_cast<int>(frames_.size()) == stopAfterFrames_) g_stopEvent.Set();
            }
            return ExchangeResult::kOk;
        });
        // Push out whatever an earlier move left held in the delay line.
        SendSegment(MakeIdleSegment(0));
        // The pushed-out segment belongs to an earlier move and must not count. The idle segment
        // just sent now sits in the delay line and will be the first frame the next move pushes
        // out.
        frames_.clear();
    }
    void TearDown() override {
        SetCardExchange(nullptr);
        g_cardPresent = 0;
        g_runAbortLatch = 0;
        ui::ClearKeyState();
    }

    // Pulses per axis that reached the card since the last call (the pipeline holds one
    // segment back; the idle segment that ends a move pushes the last one out).
    std::vector<long> TakeCounts() {
        std::vector<long> sum(kCardAxes, 0);
        for (const Frame& f : frames_) {
            for (int a = 0; a < kCardAxes; ++a) sum[a] += f.count[a];
        }
        frames_.clear();
        return sum;
    }

    std::vector<Frame> frames_;
    int stopAfterFrames_;
};

// Runs the whole table at each feed and in both path modes. From 60 to 60000 mm/min at 0.001 mm
// per pulse, the rates span 1,000 to 1,000,000 pulses per second.
TEST_F(RelativeMove, SendsExactlyTheProgrammedPulsesAtAnyFeed) {
    struct Case {
        double d[4];  // mm, mm, mm, degrees
    } moves[] = {
        {{10.0, 0.0, 0.0, 0.0}},
        {{0.0, -3.3333, 0.0, 0.0}},
        {{0.0, 0.0, 1.2345, 0.0}},
        {{0.0, 0.0, 0.0, -45.0}},
        {{12.3456, -7.891, 0.0, 0.0}},
        {{-1.5, 2.25, -0.75, 30.0}},
        {{0.0004, 0.0, 0.0, 0.0}},
        {{123.4567, 0.0333, 0.0, 0.0}},
    };
    const double feeds[] = {60.0, 1200.0, 6000.0, 24000.0, 60000.0};
    for (int pathControl : {64, 60}) {
        for (double feed : feeds) {
            g_pathControl = pathControl;
            // Residues start at zero for each combination but not for each move, so the fractions
            // carry through the table as they would in a program.
            g_residueX = g_residueY = g_residueZ = g_residueC = 0.0;
            double exact[4] = {0, 0, 0, 0};  // pulses, signed
            long sent[4] = {0, 0, 0, 0};       // pulses, signed
            for (const Case& c : moves) {
                SCOPED_TRACE(::testing::Message() << "feed " << feed << " path " << pathControl
                                                  << " move " << c.d[0] << " " << c.d[1] << " "
                                                  << c.d[2] << " " << c.d[3]);
                ASSERT_EQ(MoveRelativeXYZC(nullptr, c.d[0], c.d[1], c.d[2], c.d[3], feed, 1, 1), 0);
                const std::vector<long> counts = TakeCounts();
                for (int a = 0; a < 4; ++a) {
                    EXPECT_EQ(counts[a], g_moveTotalPulses[a]) << "axis " << a;
                    // The exact position keeps its fraction: -3.3333 mm adds -3333.3 pulses, of
                    // which only whole ones can be sent.
                    exact[a] += c.d[a] / 0.001;
                    sent[a] += c.d[a] < 0 ? -counts[a] : counts[a];
                }
            }
            // Over the whole table no fraction is lost: where the axes stand differs from the
            // exact position by less than one pulse.
            for (int a = 0; a < 4; ++a) EXPECT_LT(std::fabs(sent[a] - exact[a]), 1.0) << a;
        }
    }
}

// Each move asks for 0.4 pulse. The first rounds to 0 and keeps 0.4; the second sees 0.8, sends 1
// and keeps -0.2.
TEST_F(RelativeMove, FractionsCarryIntoTheNextMove) {
    EXPECT_EQ(MoveRelativeXYZC(nullptr, 0.0004, 0.0, 0.0004, 0.0, 600, 1, 1), 0);
    EXPECT_EQ(g_moveTotalPulses[0], 0);
    EXPECT_EQ(g_moveTotalPulses[2], 0);
    EXPECT_EQ(MoveRelativeXYZC(nullptr, 0.0004, 0.0, 0.0004, 0.0, 600, 1, 1), 0);
    EXPECT_EQ(g_moveTotalPulses[0], 1);
    EXPECT_EQ(g_moveTotalPulses[2], 1);
    const std::vector<long> counts = TakeCounts();
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[2], 1);
    EXPECT_NEAR(g_residueX, -0.2, 1e-9);
}

TEST_F(RelativeMove, ZeroLengthMoveEndsAtOnce) {
    TakeCounts();
    EXPECT_EQ(MoveRelativeXYZC(nullptr, 0.0, 0.0, 0.0, 0.0, 1000, 1, 1), 0);
    // The direction segment, pushed out by the closing idle segment.
    ASSERT_EQ(frames_.size(), 2u);
    // Frame 0 is the idle segment SetUp left in the delay line, so the direction segment comes
    // second.
    EXPECT_EQ(frames_[1].period[kAxisX], 110);
    for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(frames_[1].count[a], 0);
}

// Each axis has its own step equivalent, so the value in g_moveStepEq shows which axis was picked.
// When all four move, it is X's.
TEST_F(RelativeMove, PacingAxisFollowsTheMovingAxes) {
    g_stepEqX = 1.0f;
    g_stepEqY = 2.0f;
    g_stepEqZ = 0.5f;
    g_stepEqC = 4.0f;
    g_mmPerPulseY = 0.002;
    g_mmPerPulseZ = 0.0005;
    g_mmPerPulseC = 0.004;
    struct Case {
        double d[4];
        float eq;
    } cases[] = {
        {{0, 0, 0, 2.0}, 4.0f},     // C alone
        {{0, 0, 0.5, 0}, 0.5f},     // Z alone
        {{0, 0.5, 0, 0}, 2.0f},     // Y alone
        {{0.5, 0, 0, 0}, 1.0f},     // X alone
        {{0.5, 0.5, 0.5, 0.5}, 1.0f},  // all four
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eq);
        EXPECT_EQ(MoveRelativeXYZC(nullptr, c.d[0], c.d[1], c.d[2], c.d[3], 600, 1, 1), 0);
        EXPECT_FLOAT_EQ(g_moveStepEq, c.eq);
    }
}

TEST_F(RelativeMove, ShortMoveNeverReachesItsFeed) {
    // 0.2 mm at 6000 mm/min: the ramp would need far more than 0.1 mm each way.
    EXPECT_EQ(MoveRelativeXYZC(nullptr, 0.2, 0.0, 0.0, 0.0, 6000, 1, 1), 0);
    // Starts at a high value so that the minimum ends up as the period of the fastest X frame with
    // more than one pulse.
    int shortest = 65535;
    for (const Frame& f : frames_) {
        if (f.count[kAxisX] > 1) shortest = std::min(shortest, f.period[kAxisX]);
    }
    const double reached = 50000000.0 / shortest;  // pulses/s
    // Reaching the feed would take a period of 500 or less.
    EXPECT_LT(reached, 100000.0);                  // 6000 mm/min at 1 um is 100,000 pulses/s
}

// The first move leaves X facing minus, which makes the second a reversal. The take-up is
// recognised by its period of 4000 and must bring exactly the 25 pulses set as backlash, on X
// alone.
TEST_F(RelativeMove, BacklashTakenUpAfterAReversalWithExactStop) {
    g_backlashX = 25.0f;
    g_pathControl = 60;
    ASSERT_EQ(MoveRelativeXYZC(nullptr, -1.0, 0.0, 0.0, 0.0, 600, 1, 1), 0);
    // Drops the first move's frames so that only the reversal is counted.
    frames_.clear();
    ASSERT_EQ(MoveRelativeXYZC(nullptr, 1.0, 0.0, 0.0, 0.0, 600, 1, 1), 0);
    int backlashFrames = 0;
    for (const Frame& f : frames_) {
        if (f.period[kAxisX] == 4000) {
            ++backlashFrames;
            EXPECT_EQ(f.count[kAxisX], 25);
            EXPECT_EQ(f.count[kAxisY], 0);
        }
    }
    EXPECT_EQ(backlashFrames, 1);

    // Same direction again: nothing to take up. Continuous path: never.
    frames_.clear();
    ASSERT_EQ(MoveRelativeXYZC(nullptr, 1.0, 0.0, 0.0, 0.0, 600, 1, 1), 0);
    g_pathControl = 64;
    ASSERT_EQ(MoveRelativeXYZC(nullptr, -1.0, 0.0, 0.0, 0.0, 600, 1, 1), 0);
    // Covers both moves at once: the repeat in plus with exact stop and the reversal to minus in
    // continuous path.
    for (const Frame& f : frames_) EXPECT_NE(f.period[kAxisX], 4000);
}

// The key is already down when the move starts, so no X pulse may go out, and the move must still
// report itself finished and latch the abort.
TEST_F(RelativeMove, EscAbortsAtTheFirstSegment) {
    ui::SetKeyState(ui::VK_ESCAPE, true);
    EXPECT_EQ(MoveRelativeXYZC(nullptr, 50.0, 0.0, 0.0, 0.0, 600, 1, 1), 1);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_EQ(g_moveFinished.load(), 1);
    EXPECT_EQ(TakeCounts()[0], 0);
}

TEST_F(RelativeMove, StopRequestBrakesWithinEightyOneShortSegments) {
    // The callback raises the stop event while the 200th frame is being exchanged, so the request
    // arrives in the middle of the move.
    stopAfterFrames_ = 200;  // well into the cruise of a 100 mm move
    EXPECT_EQ(MoveRelativeXYZC(nullptr, 100.0, 0.0, 0.0, 0.0, 6000, 1, 1), 1);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    // At most 290 frames in all, counted from the start of the move.
    EXPECT_LE(static_cast<int>(frames_.size()), 200 + 8 + 81 + 1);
    EXPECT_FALSE(g_stopEvent.Wait(0));  // the stop was consumed
    long moved = 0;
    for (const Frame& f : frames_) moved += f.count[kAxisX];
    // The full 100 mm would be 100,000 pulses, so fewer show that the move ended short of its
    // target.
    EXPECT_LT(moved, 100000);
}

// The event is set before the call rather than during it, and the full 1 mm, 1000 pulses, must
// still be sent.
TEST_F(RelativeMove, StopAskedBeforeTheMoveIsDropped) {
    g_stopEvent.Set();
    EXPECT_EQ(MoveRelativeXYZC(nullptr, 1.0, 0.0, 0.0, 0.0, 600, 1, 1), 0);
    EXPECT_EQ(TakeCounts()[0], 1000);
}

TEST_F(RelativeMove, NormalEndHandsOnSpeedAndSeverity) {
    g_cornerSeverity = 0.25;
    // Starts at -1 so that the 1 expected afterwards can only come from the move.
    g_runDirection = -1;
    g_moveFinished = 1;
    EXPECT_EQ(MoveRelativeXYZC(nullptr, 5.0, 0.0, 0.0, 0.0, 600, 1, 1), 0);
    EXPECT_DOUBLE_EQ(g_lastMoveSeverity, 0.25);
    EXPECT_DOUBLE_EQ(g_currentSpeed, g_moveRate);
    EXPECT_EQ(g_runDirection.load(), 1);
    EXPECT_EQ(g_moveFinished.load(), 1);  // back to what it was before the move
    // TearDown does not reset the severity, so the test puts it back itself.
    g_cornerSeverity = 1.0;
}

// The last argument picks the card. With 2, the first card's output word must keep its bits and
// its axes must get no pulses, although X and Y both have a distance to go.
TEST_F(RelativeMove, SecondCardLeavesTheFirstCardAlone) {
    g_outputWord = 0x0005;
    EXPECT_EQ(MoveRelativeXYZC(nullptr, 2.0, -1.0, 0.0, 0.0, 600, 1, 2), 0);
    EXPECT_EQ(g_outputWord.load(), 0x0005);  // no direction bits of the first card
    // Only the closing idle segment goes through the first card's delay line.
    EXPECT_LE(frames_.size(), 1u);
    const std::vector<long> counts = TakeCounts();
    for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(counts[a], 0);
    g_outputWord = 0;
}

}  // namespace
