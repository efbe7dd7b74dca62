// The linear executor against the card model: pulses per axis, planning, keys, limits and the
// failures that end a move.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/motion/linear_fixture.h"

namespace {

using lintest::Frame;
using lintest::LinearFixture;
using lintest::Messages;

// Runs single moves through the linear executor and judges them by what the card model received. A
// test sets the motion globals, calls Settle() where frames from earlier moves must not count,
// executes the move, then reads MoveFrames() for its segments, Frames() for commands as well, and
// Kept() for the net pulses per axis. The executor returns 0 for a move that ran to its end and 1
// for one that was refused or broken off. Settings live in globals shared with the executor, so a
// test that runs several cases must restore whatever one case leaves for the next.
class LinearMove : public LinearFixture {};

TEST_F(LinearMove, SendsExactlyTheProgrammedPulsesSigned) {
    struct Case {
        // dX, dY, dZ and dC in the order of the call, which is also the order of the first four
        // counts in Kept().
        double d[4];
        double feed;
    } cases[] = {
        {{10, 0, 0, 0}, 600},        {{0, -3.3333, 0, 0}, 1200},    {{0, 0, 1.2345, 0}, 300},
        {{0, 0, 0, -45}, 3000},      {{12.3456, -7.891, 0, 0}, 6000}, {{-1.5, 2.25, -0.75, 30}, 2400},
        {{123.4567, 0.0333, 0, 0}, 24000}, {{0.05, 0.02, 0, 0}, 60},
    };
    for (int path : {60, 64, 0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "path " << path << " move " << c.d[0] << " " << c.d[1] << " "
                                              << c.d[2] << " " << c.d[3] << " F" << c.feed);
            g_pathControl = path;
            // Without this the fraction left by one case would shift the next: -3.3333 mm is
            // -3333.3 pulses, and the 0.3 not sent stays in the residue.
            g_residueX = g_residueY = g_residueZ = g_residueC = 0.0;
            Settle();
            ASSERT_EQ(ExecLinearMove(nullptr, c.d[0], c.d[1], c.d[2], c.d[3], c.feed, 3, nullptr, 1), 0);
            const auto kept = Kept();
            // Nearest pulse, sign included: 12.3456 mm must give 12346 and -3.3333 mm must give
            // -3333.
            for (int a = 0; a < 4; ++a) EXPECT_EQ(kept[a], std::llround(c.d[a] / 0.001)) << "axis " << a;
            // A segment frame holds the count in 16 bits, so a larger one could not be sent whole.
            for (const Frame& f : MoveFrames())
                for (int a = 0; a < kCardAxes; ++a) EXPECT_LE(f.count[a], 65535);
        }
    }
}

TEST_F(LinearMove, TinyMoveSendsNothingAndFractionsCarry) {
    // 0.05 of a pulse rounds to none, yet the move still counts as done.
    EXPECT_EQ(ExecLinearMove(nullptr, 0.00005, 0, 0, 0, 600, 3, nullptr, 1), 0);
    EXPECT_TRUE(MoveFrames().empty());

    // 0.4 pulse twice in the same direction: one pulse in all.
    g_residueX = 0.0;
    Settle();
    ASSERT_EQ(ExecLinearMove(nullptr, 0.0004, 0, 0, 0, 600, 3, nullptr, 1), 0);
    ASSERT_EQ(ExecLinearMove(nullptr, 0.0004, 0, 0, 0, 600, 3, nullptr, 1), 0);
    // The first 0.4 rounds to nothing and stays in the residue; the second makes it 0.8, which
    // rounds to one.
    EXPECT_EQ(Kept()[kAxisX], 1);
}

TEST_F(LinearMove, ZOnlyMovePacesOnZWithTheZRampStep) {
    g_stepEqZ = 2.0f;
    // At this scale 5 mm is 5 / 0.002 = 2500 pulses, not the 5000 that 0.001 would give.
    g_mmPerPulseZ = 0.002;
    g_accelStepZ = 10;
    ASSERT_EQ(ExecLinearMove(nullptr, 0, 0, 5, 0, 3000, 3, nullptr, 1), 0);
    EXPECT_FLOAT_EQ(g_moveStepEq.load(), 2.0f);
    const size_t slowRamp = MoveFrames().size();
    EXPECT_EQ(Kept()[kAxisZ], 2500);

    g_accelStepZ = 1000;
    Settle();
    ASSERT_EQ(ExecLinearMove(nullptr, 0, 0, 5, 0, 3000, 3, nullptr, 1), 0);
    // Both moves have the same length and feed, so fewer frames can only come from a shorter ramp.
    EXPECT_LT(MoveFrames().size(), slowRamp);  // the steeper Z ramp reaches the feed sooner
}

TEST_F(LinearMove, BacklashOnlyOnReversalAndNeverUnderContinuousPath) {
    g_backlashX = 30.0f;  // um: 30 pulses
    struct Case {
        int path;
        double first, second;
        bool backlash;
    } cases[] = {{60, 1, -1, true}, {60, 1, 1, false}, {64, 1, -1, false}, {0, -1, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "path " << c.path << " " << c.first << " then " << c.second);
        g_pathControl = c.path;
        ASSERT_EQ(ExecLinearMove(nullptr, c.first, 0, 0, 0, 600, 3, nullptr, 1), 0);
        g_pathControl = c.path;
        // Falls between the two moves on purpose: the first one may itself reverse against the
        // previous case, and its take-up must not be counted here.
        Settle();
        ASSERT_EQ(ExecLinearMove(nullptr, c.second, 0, 0, 0, 600, 3, nullptr, 1), 0);
        const auto frames = MoveFrames();
        ASSERT_FALSE(frames.empty());
        // The take-up goes out alone in the first frame, before any pulse of the move; comparing
        // with the flag also checks that it is absent in the other cases.
        EXPECT_EQ(frames.front().count[kAxisX] == 30, c.backlash);
        // 1 mm is 1000 pulses, and the 30 of backlash add to them in the new direction.
        EXPECT_EQ(std::llabs(Kept()[kAxisX]), c.backlash ? 1030 : 1000);
    }
}

TEST_F(LinearMove, RapidLineWithTheLaserOnSwitchesLaserAndGasOffFirst) {
    LoadRows({"M07", "G00 X5", "M02"});
    // Points at the G00 row, since the row being run is what makes this move a rapid.
    g_currentLine = 1;
    g_operatingMode = kOperatingRun;
    g_outputWord = 0x000C;  // laser and gas on
    g_laserOn = 1;
    Settle();
    ASSERT_EQ(ExecLinearMove(nullptr, 5, 0, 0, 0, 6000, 3, nullptr, 1), 0);
    const auto frames = MoveFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().word & 0x000C, 0);
}

TEST_F(LinearMove, OverrideScalesEveryStepAndAWildOneReturnsToFull) {
    ASSERT_EQ(ExecLinearMove(nullptr, 20, 0, 0, 0, 600, 3, nullptr, 1), 0);
    const auto full = MoveFrames();
    g_feedOverride = 1.5;
    Settle();
    ASSERT_EQ(ExecLinearMove(nullptr, 20, 0, 0, 0, 600, 3, nullptr, 1), 0);
    // The middle frame of each run is compared, because the first and last ones belong to the
    // ramps.
    const auto fast = MoveFrames();
    // At the feed: 10,000 pulses/s for 14 ms, and half as much again.
    EXPECT_EQ(full[full.size() / 2].count[kAxisX], 140);
    EXPECT_EQ(fast[fast.size() / 2].count[kAxisX], 210);

    // Zero and 1.98 are accepted elsewhere in these tests, so the bounds are tried from just
    // outside: below zero and a little above two.
    for (double wild : {-0.5, 2.1, 7.0}) {
        g_feedOverride = wild;
        Settle();
        ASSERT_EQ(ExecLinearMove(nullptr, 1, 0, 0, 0, 600, 3, nullptr, 1), 0);
        EXPECT_DOUBLE_EQ(g_feedOverride.load(), 1.0) << wild;
    }
}

TEST_F(LinearMove, PageUpHeldStopsAtNinetyEightPercentMore) {
    ui::SetKeyState(ui::VK_PRIOR, true);
    ASSERT_EQ(ExecLinearMove(nullptr, 30, 0, 0, 0, 600, 3, nullptr, 1), 0);
    ui::SetKeyState(ui::VK_PRIOR, false);
    EXPECT_GT(MoveFrames().size(), 100u);
    EXPECT_NEAR(g_feedOverride.load(), 1.98, 1e-9);

    // Back to full, or the Page Down run would start from the 1.98 just reached.
    g_feedOverride = 1.0;
    ui::SetKeyState(ui::VK_NEXT, true);
    ASSERT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 600, 3, nullptr, 1), 0);
    ui::SetKeyState(ui::VK_NEXT, false);
    // The key must never bring the override to zero: at zero the move stands still, and this call
    // would not come back by itself.
    EXPECT_GT(g_feedOverride.load(), 0.0);
    EXPECT_LE(g_feedOverride.load(), 0.03 + 1e-9);
}

TEST_F(LinearMove, AxesBelowAHundredPulsesASecondGetTheSlowPeriod) {
    // The start rate has to lie under the 50 pulses/s of the feed for the move to run that slowly.
    g_startRateXY[0] = 40;
    g_cornerSpeed = 1.0f;
    ASSERT_EQ(ExecLinearMove(nullptr, 0.02, 0.01, 0, 0, 3, 3, nullptr, 1), 0);  // 50 pulses/s
    const auto frames = MoveFrames();
    ASSERT_FALSE(frames.empty());
    // The slow period is not cut to the step's 65,000; the link then holds it to its 65,500.
    for (const Frame& f : frames) {
        EXPECT_EQ(f.period[kAxisX], 65500);
        EXPECT_EQ(f.period[kAxisY], 65500);
    }
    EXPECT_EQ(Kept()[kAxisX], 20);
}

TEST_F(LinearMove, CLimitsAndEmergencyStopEndTheMove) {
    // Input bit i of the reply: byte 9 holds bits 0-7, byte 8 bits 8-15, byte 7 bits 16-23.
    auto setInput = [&](int bit) {
        uint8_t inputs[4] = {0, 0, 0, 0};
        // Bit 20 sets 0x10 in inputs[1] and bit 31 sets 0x80 in inputs[0]; -1 leaves all inputs
        // off.
        if (bit >= 0) inputs[3 - bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
        card().SetInputs(inputs);
        // The inputs come back only in the reply to a frame, so one idle exchange must precede the
        // scan.
        SendSegment(MakeIdleSegment(0));
        ScanCardInputs();
    };
    struct Case {
        int input;
        double dC;
    } cases[] = {{kLimitCPlus, 10}, {kLimitCMinus, -10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        setInput(c.input);
        Settle();
        EXPECT_EQ(ExecLinearMove(nullptr, 0, 0, 0, c.dC, 600, 3, nullptr, 1), 1);
        EXPECT_TRUE(MoveFrames().empty());
        // The input does not stop a move the other way.
        EXPECT_EQ(ExecLinearMove(nullptr, 0, 0, 0, -c.dC / 10, 600, 3, nullptr, 1), 0);
    }
    // The move's own C-limit test (the limit check stands aside while homing) names the limit.
    struct Banner {
        int input;
        double dC;
        int chinese;
        const char* text;
    } banners[] = {{kLimitCPlus, 10, 0, "C+ limit"}, {kLimitCMinus, -10, 0, "C- limit"},
                   {kLimitCPlus, 10, 1, "C轴正极限"}, {kLimitCMinus, -10, 1, "C轴负极限"}};
    g_homingActive = 1;
    for (const Banner& b : banners) {
        SCOPED_TRACE(b.text);
        g_chineseUi = b.chinese;
        setInput(b.input);
        EXPECT_EQ(ExecLinearMove(nullptr, 0, 0, 0, b.dC, 600, 3, nullptr, 1), 1);
        // The language flag picks the text, so each limit is tried under both settings.
        EXPECT_STREQ(g_textBuf, b.text);
    }
    g_homingActive = 0;
    setInput(-1);

    // Emergency input, bit 31.
    g_chineseUi = 0;
    setInput(31);
    Settle();
    EXPECT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 600, 3, nullptr, 1), 1);
    EXPECT_TRUE(MoveFrames().empty());
    bool stopped = false;
    // The stop is a command frame, which MoveFrames() does not show; hence the search through
    // Frames().
    for (const Frame& f : Frames()) stopped = stopped || (f.command && f.code == kCardStop);
    EXPECT_TRUE(stopped);
    setInput(-1);
}

TEST_F(LinearMove, FeedOfZeroIsRefusedNamingTheLine) {
    LoadRows({"G01 X10 F0", "M02"});
    EXPECT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 0, 3, nullptr, 1), 1);
    ASSERT_EQ(Messages().size(), 1u);
    // The message must quote the program row itself, so that the operator can find it.
    EXPECT_NE(Messages()[0].find("G01 X10 F0"), std::string::npos);
    EXPECT_TRUE(MoveFrames().empty());
}

TEST_F(LinearMove, NoCountAboveWhatASegmentCarriesEntersOne) {
    // 100,000 pulses/s: 1,400 pulses in a 14 ms step, more than the link passes on.
    g_maxSegmentPulses = 1000;
    // A steep ramp, so that the 50 mm are long enough to reach the full feed.
    g_accelStepX = 2000;
    ASSERT_EQ(ExecLinearMove(nullptr, 50, 0, 0, 0, 6000, 3, nullptr, 1), 0);
    int largest = 0;
    for (const Frame& f : MoveFrames()) largest = std::max(largest, f.count[kAxisX]);
    // Equality shows that the cap was reached as well as respected; the total below shows that the
    // 400 pulses cut from a step were sent later and not lost.
    EXPECT_EQ(largest, 1000);
    EXPECT_EQ(Kept()[kAxisX], 50000);
}

TEST_F(LinearMove, EscEndsTheMoveAndNothingMovesAfterIt) {
    size_t escFrame = 0;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        // The hook's frame number also counts frames sent before Settle(), so skip_ is added here
        // and taken off again to index Frames().
        if (n == skip_ + 20) {
            ui::SetKeyState(ui::VK_ESCAPE, true);
            escFrame = n;
        }
    });
    EXPECT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 600, 3, nullptr, 1), 1);
    // The hook refers to a local of this test and must be gone before that local is; Kept() below
    // may still send frames.
    card().SetFrameHook(nullptr);
    ui::SetKeyState(ui::VK_ESCAPE, false);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    Kept();  // whatever the delay line held goes out now
    const auto frames = Frames();
    // With no frame after the key the loop below would pass without checking anything.
    ASSERT_GT(frames.size(), escFrame - skip_);
    for (size_t i = escFrame - skip_; i < frames.size(); ++i) EXPECT_FALSE(lintest::HasSteps(frames[i])) << i;
}

TEST_F(LinearMove, OverrideZeroKeepsTheCardExchangeGoing) {
    g_feedOverride = 0.0;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        // At zero override the move never ends by itself, so Esc after 200 frames is the way out,
        // and the reason for the result of 1.
        if (n == skip_ + 200) ui::SetKeyState(ui::VK_ESCAPE, true);
    });
    EXPECT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 600, 3, nullptr, 1), 1);
    card().SetFrameHook(nullptr);
    EXPECT_TRUE(MoveFrames().empty());
    EXPECT_GE(Frames().size(), 200u);
}

TEST_F(LinearMove, SixValueMoveOfAAlone) {
    ASSERT_EQ(ExecLinearMoveMultiAxis(nullptr, 0, 0, 0, 9, 0, 0, 0, 0, 600, 3, nullptr, 1), 0);
    const auto frames = MoveFrames();
    ASSERT_FALSE(frames.empty());
    for (const Frame& f : frames) {
        EXPECT_EQ(f.count[kAxisB], 0);
        // An axis that stands still is sent with a period of 10 and no steps, not with a period of
        // zero.
        EXPECT_EQ(f.period[kAxisB], 10);
        EXPECT_GT(f.count[kAxisA], 0);
    }
    // 9 units at 0.001 each; A is the fourth value of this call, where the four-axis call has C.
    EXPECT_EQ(Kept()[kAxisA], 9000);
}

}  // namespace
