// The plane arc executor against the card model: geometry and step time, exact pulse totals,
// override, feed display, Esc, stop input, pause/continue, back and the single-block rewrite.
#include <gtest/gtest.h>

#include "core/card_account.h"

#include <chrono>
#include <thread>
#include <cmath>
#include <regex>

#include "core/input_scan.h"
#include "runner/runner.h"
#include "tests/arcs/arc_fixture.h"

namespace {

using arctest::ArcFixture;
constexpr double kPi = 3.1415926535897;

class PlaneArc : public ArcFixture {};

TEST_F(PlaneArc, SweepFollowsTheDirectionAndStartOnEndIsAFullCircle) {
    struct Case {
        double x, y, i, j;
        int dir;
        double sweep;
    } cases[] = {
        {10, 10, -10, 0, -1, kPi / 2},     // centre 10 mm right of the start, clockwise
        {10, 10, -10, 0, 1, 3 * kPi / 2},  // the same, counter-clockwise
        {0, 0, -5, 0, -1, 2 * kPi},        // start equal to end
        {0, 0, 0, 3, 1, 2 * kPi},
        {10, 0, -5, 0, -1, kPi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " dir " << c.dir);
        EXPECT_NEAR(arc::PlanPlaneArc(c.x, c.y, c.i, c.j, 600, c.dir).S, c.sweep, 1e-6);
    }
}

TEST_F(PlaneArc, FastSmallCirclesStepEveryMillisecondAtLessFeed) {
    struct Case {
        double feed;  // mm/min on a 5 mm radius
        double t, planned;
    } cases[] = {{4000, 0.01, 4000}, {6000, 0.001, 5400}, {12000, 0.001, 9600}, {25000, 0.001, 17500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feed);
        const arc::PlaneArcPlan p = arc::PlanPlaneArc(0, 0, -5, 0, c.feed, -1);
        EXPECT_DOUBLE_EQ(p.t, c.t);
        EXPECT_NEAR(p.feed, c.planned, 1e-9);
    }
}

TEST_F(PlaneArc, EveryAxisGetsExactlyItsTotalAndTheCarriesStayBounded) {
    struct Case {
        double x, y, i, j, feed;
        int dir;
    } cases[] = {
        {10, 0, -5, 0, 600, -1},             // half circle
        {10, 10, -10, 0, 1200, -1},          // quarter
        {0, 0, -3, 0, 3000, 1},              // full circle
        {0, 0, -0.5, 0, 600, -1},            // small circle
        {-7, -1, 3, 4, 900, 1},              // off-axis start
        {5.0006, 0, -2.5003, 0, 2400, 1},    // fractional pulses
        {0, 0, -5, 0, 12000, 1},             // 1 ms steps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " r " << std::hypot(c.i, c.j) << " F" << c.feed);
        Settle();
        g_residueX = g_residueY = 0;
        ASSERT_EQ(ExecArcMove(nullptr, c.x, c.y, c.i, c.j, c.feed, 3, 1, 1, c.dir, 1), 0);
        const auto kept = Kept();
        EXPECT_EQ(kept[kAxisX], g_moveTotalPulsesX);
        EXPECT_EQ(kept[kAxisY], g_moveTotalPulsesY);
        EXPECT_EQ(g_arcPulsesSentX, g_moveTotalPulsesX);
        EXPECT_EQ(g_arcPulsesSentY, g_moveTotalPulsesY);
        EXPECT_NEAR(g_moveTotalPulsesX, c.x * 1000, 1.0);
        EXPECT_LE(std::fabs(g_stepResidueX), 0.51);
        EXPECT_LE(std::fabs(g_stepResidueY), 0.51);
        EXPECT_LT(std::fabs(g_residueX), 0.5);
        EXPECT_EQ(g_limitMaskX.load(), 0);  // an X limit stops later moves again
    }
}

TEST_F(PlaneArc, PulseFractionsCarryOverTenArcsEachWayAsOnLines) {
    // Half circles of 10.0007 mm: 0.7 of a pulse each, 7 whole pulses over ten.
    for (double sign : {1.0, -1.0}) {
        SCOPED_TRACE(sign);
        Settle();
        for (int k = 0; k < 10; ++k)
            ASSERT_EQ(ExecArcMove(nullptr, sign * 10.0007, 0, -sign * 5.00035, 0, 3000, 3, 1, 1, -1, 1), 0);
        EXPECT_EQ(Kept()[kAxisX], sign * 100007);
        EXPECT_LT(std::fabs(g_residueX), 0.5);
    }
}

TEST_F(PlaneArc, OverrideAbove2Point1LeavesTheRateAndZeroOnlyHolds) {
    auto framesWith = [&](double ov) {
        g_feedOverride = ov;
        // At 0 the arc holds; once the override is back it runs the same steps.
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (n == skip_ + 30 && g_feedOverride.load() == 0.0) g_feedOverride = 1.0;
        });
        g_currentSpeed = 0;
        g_lastMoveSeverity = 1.0;
        g_lastDirX = g_lastDirY = g_prevDirX = g_prevDirY = 1;
        g_stepResidueX = g_stepResidueY = g_residueX = g_residueY = 0;
        Settle();
        EXPECT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 1200, 3, 1, 1, -1, 1), 0);
        card().SetFrameHook(nullptr);
        std::vector<std::vector<int>> out;
        for (const auto& f : MoveFrames())
            out.push_back({f.period[0], f.count[0], f.period[1], f.count[1]});
        return out;
    };
    const auto plain = framesWith(1.0);
    EXPECT_EQ(framesWith(0.0), plain);
    EXPECT_EQ(framesWith(2.1), plain);
    EXPECT_NE(framesWith(1.5), plain);
}

std::vector<std::string> g_feedTexts;
void RecordBar(int id, const char* text) {
    if (id == 1281) g_feedTexts.push_back(text);
}

TEST_F(PlaneArc, FeedDisplayIsAWholeNumberAndOneBlank) {
    g_feedTexts.clear();
    SetCoordinateBarWriter(RecordBar);
    ASSERT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 600, 3, 1, 1, -1, 1), 0);
    SetCoordinateBarWriter(nullptr);
    ASSERT_FALSE(g_feedTexts.empty());
    for (const std::string& t : g_feedTexts) EXPECT_TRUE(std::regex_match(t, std::regex("[0-9]+ "))) << t;
    EXPECT_EQ(g_feedTexts.back(), "600 ");
}

TEST_F(PlaneArc, EscStopsAtOnceWithTheOutputsOff) {
    g_outputWord = 0x000C;
    g_laserOn = 1;
    ui::SetKeyState(ui::VK_ESCAPE, true);
    ui::SetKeyState(ui::VK_ESCAPE, false);
    EXPECT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 600, 3, 1, 1, -1, 1), 1);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_EQ(g_moveFinished.load(), 1);
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0);
    EXPECT_TRUE(MoveFrames().empty());
    EXPECT_EQ(g_limitMaskX.load() | g_limitMaskY.load(), 0);
}

TEST_F(PlaneArc, StopInputEndsTheArcWithoutTheAbortLatch) {
    const uint8_t stop[4] = {0, 0x10, 0, 0};  // bit 20
    card().SetInputs(stop);
    EXPECT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 600, 3, 1, 1, -1, 1), 1);
    EXPECT_EQ(g_runAbortLatch.load(), 0);
    const uint8_t none[4] = {0, 0, 0, 0};
    card().SetInputs(none);
}

// The half circle from 0 to X10 moves +X all the way. A switch on from the start may be left;
// one the arc moves toward stops it as it stops a line, whenever it comes on.
TEST_F(PlaneArc, OnlyASwitchOnAtTheStartMayBeLeftUnderTheMask) {
    constexpr uint8_t kXMinus[4] = {0, 0, 0, 0x01}, kXPlus[4] = {0, 0, 0, 0x04}, kNone[4] = {};
    struct Case {
        const char* what;
        const uint8_t* atStart;
        const uint8_t* fromFrame40;  // null: unchanged
        int result;
    } cases[] = {
        {"X- on at the start, left behind", kXMinus, nullptr, 0},
        {"X+ on at the start, ahead", kXPlus, nullptr, 1},
        {"X+ comes on during the arc", kNone, kXPlus, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle();
        g_limitStopped = 0;
        card().SetInputs(c.atStart);
        SendSegment(MakeIdleSegment(0));  // the arc starts with this reply's inputs
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (c.fromFrame40 && n == skip_ + 40) card().SetInputs(c.fromFrame40);
        });
        EXPECT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 600, 3, 1, 1, -1, 1), c.result);
        card().SetFrameHook(nullptr);
        EXPECT_EQ(g_limitStopped.load(), c.result);
        if (c.result == 1) {
            EXPECT_TRUE(SawCommand(kCardStop));
            EXPECT_LT(Kept()[kAxisX], 10000);
        }
        EXPECT_EQ(g_limitMaskX.load() | g_limitMaskY.load(), 0);
        card().SetInputs(kNone);
        SendSegment(MakeIdleSegment(0));
    }
}

// The seam option sets the X inputs up as an arc's seam sensors: one that comes on pushes the
// path off by the fine-tune pulses and stops nothing. Without it they are limits: one left behind
// pushes nothing, and the arc sends exactly its totals.
TEST_F(PlaneArc, XInputsFollowTheSeamOnlyWithTheSeamOption) {
    constexpr uint8_t kXMinus[4] = {0, 0, 0, 0x01}, kXPlus[4] = {0, 0, 0, 0x04}, kNone[4] = {};
    g_seamFineTuneSteps = 5;
    struct Case {
        int seam;
        const uint8_t* atStart;
        const uint8_t* fromFrame40;
    } cases[] = {{0, kXMinus, nullptr}, {1, kNone, kXPlus}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seam ? "seam option on, X+ from frame 40" : "seam option off, X- left behind");
        g_seamFineTuneOn = c.seam;
        Settle();
        card().SetInputs(c.atStart);
        SendSegment(MakeIdleSegment(0));
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (c.fromFrame40 && n == skip_ + 40) card().SetInputs(c.fromFrame40);
        });
        EXPECT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 600, 3, 1, 1, -1, 1), 0);
        card().SetFrameHook(nullptr);
        SendSegment(MakeIdleSegment(0));
        if (c.seam) EXPECT_LT(Kept()[kAxisX], 10000 - 5 * 10) << "the seam sensor did not push the path";
        else EXPECT_EQ(Kept()[kAxisX], 10000);
        card().SetInputs(kNone);
        SendSegment(MakeIdleSegment(0));
    }
    g_seamFineTuneOn = 0;
}

TEST_F(PlaneArc, AfterTheArcASwitchItLeftStopsMovesAgainAndTheMaskNeverPassesTheEmergencyStop) {
    const uint8_t xMinus[4] = {0, 0, 0, 0x01};
    card().SetInputs(xMinus);
    SendSegment(MakeIdleSegment(0));
    EXPECT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 600, 3, 1, 1, -1, 1), 0);
    EXPECT_EQ(CheckAxisLimits(nullptr, -1, 0, 0, 0, 0, 0), 1);
    // Under the mask a move toward the switch stops all the same.
    ArmLimitMasks();
    EXPECT_EQ(CheckAxisLimits(nullptr, -1, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(CheckAxisLimits(nullptr, 1, 0, 0, 0, 0, 0), 0);
    const uint8_t xMinusAndEmergency[4] = {0x80, 0, 0, 0x01};
    card().SetInputs(xMinusAndEmergency);
    SendSegment(MakeIdleSegment(0));
    ScanCardInputs();  // the emergency stop counts from its second reply
    EXPECT_EQ(CheckAxisLimits(nullptr, 1, 0, 0, 0, 0, 0), 1);
    arc::ClearLimitMasks();
    const uint8_t none[4] = {0, 0, 0, 0};
    card().SetInputs(none);
}

TEST_F(PlaneArc, StopEventRampsDownAndEndsWithTheOutputsOff) {
    g_outputWord = 0x000C;
    g_laserOn = 1;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (n == skip_ + 40) g_stopEvent.Set();
    });
    EXPECT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 1200, 3, 1, 1, -1, 1), 1);
    card().SetFrameHook(nullptr);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_EQ(g_outputWord.load() & 0x0004, 0);
    const auto kept = Kept();
    EXPECT_GT(kept[kAxisX], 0);
    EXPECT_LT(kept[kAxisX], 10000);
    EXPECT_EQ(g_limitMaskX.load() | g_limitMaskY.load(), 0);
}

TEST_F(PlaneArc, LaserGoesOffAheadOfTheNextLinesM08) {
    LoadRows({"G02 X10 Y0 I5 J0", "M08", "M02"});
    g_currentLine = 0;
    g_outputWord = 0x000C;
    g_laserOn = 1;
    g_laserOffLeadMs = 50;   // 1 mm ahead
    g_m08LeadAngle = 0.2;    // 1 mm on a 5 mm radius, as the arc words leave it
    ASSERT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 600, 3, 1, 1, -1, 1), 0);
    const auto frames = MoveFrames();
    ASSERT_GT(frames.size(), 10u);
    EXPECT_EQ(frames.front().word & 0x0004, 0x0004);
    EXPECT_EQ(frames.back().word & 0x0004, 0);
    // Off for about the last millimetre only: there the path runs nearly along Y.
    long long offY = 0;
    for (const auto& f : frames)
        if ((f.word & 0x0004) == 0) offY += f.count[kAxisY];
    EXPECT_GT(offY, 800);
    EXPECT_LT(offY, 1100);
    g_laserOffLeadMs = 0;
}

class PlaneArcHeld : public ArcFixture {
protected:
    void SetUp() override {
        ArcFixture::SetUp();
        card().SetMode(cardsim::Mode::kRealTime);
        g_accelStepX = 1000;  // the ramp after a hold restarts from the start rate
        Settle();
    }
};

// Pause, continue and back in a row, with the laser on (the sender blends) or off: every
// pulse of the arc reaches the card once, and the position counters follow the card.
TEST_F(PlaneArcHeld, PausesContinuesAndBacksKeepTheCardsTotalsExact) {
    enum Act { kPause, kContinue, kBack };
    struct Case {
        const char* name;
        std::vector<Act> acts;
    } cases[] = {
        {"pause once", {kPause, kContinue}},
        {"pause twice", {kPause, kContinue, kPause, kContinue}},
        {"back then continue", {kPause, kBack, kPause, kContinue}},
    };
    for (bool laser : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (laser ? ", laser on" : ", laser off"));
            g_outputWord = laser ? 0x000C : 0;
            g_laserOn = laser ? 1 : 0;
            g_runDirection = 1;
            g_continuePrev = 0;
            g_moveInterruptState = 3;
            g_lastDirX = g_lastDirY = g_prevDirX = g_prevDirY = 1;
            g_stepResidueX = g_stepResidueY = g_residueX = g_residueY = 0;
            while (card().QueueLevel() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Settle();
            const int pos0[2] = {g_posX.load(), g_posY.load()};
            size_t next = 0, pauseAt = skip_ + 25;
            card().SetFrameHook([&](size_t n, const uint8_t*) {
                if (next >= c.acts.size()) return;
                if (c.acts[next] == kPause) {
                    if (n < pauseAt) return;
                    // The first pause comes once the card ran part of its queue, at full feed:
                    // a good stretch to run back, and the blending moves many steps there.
                    if (next == 0) std::this_thread::sleep_for(std::chrono::milliseconds(120));
                    g_pauseEvent.Set();
                    ++next;
                } else if (g_moveFinished.load() == 1) {
                    (c.acts[next] == kBack ? g_backEvent : g_continueEvent).Set();
                    ++next;
                    pauseAt = n + 5;  // the next pause comes while the arc runs again
                }
            });
            const int r = ExecArcMove(nullptr, 10, 0, -5, 0, 3000, 3, 1, 1, -1, 1);
            card().SetFrameHook(nullptr);
            EXPECT_EQ(r, 0);
            EXPECT_EQ(next, c.acts.size());
            EXPECT_TRUE(SawCommand(kCardHold));  // the card's queue was taken back
            EXPECT_EQ(g_moveInterruptState.load(), 3);
            const auto kept = Kept();
            EXPECT_EQ(kept[kAxisX], 10000);
            EXPECT_EQ(kept[kAxisY], 0);
            EXPECT_EQ(g_posX.load() - pos0[0], kept[kAxisX]);
            EXPECT_EQ(g_posY.load() - pos0[1], kept[kAxisY]);
        }
    }
    g_outputWord = 0;
    g_laserOn = 0;
}

TEST_F(PlaneArcHeld, PauseAndEscRampTheCardDownAndKeepItsPosition) {
    constexpr double kRampStep = 6000, kFloor = 2000;  // accel step 1000 x 6; the start rate
    for (bool esc : {false, true}) {
        SCOPED_TRACE(esc ? "Esc" : "pause");
        g_runAbortLatch = 0;
        g_outputWord = 0x000C;
        g_laserOn = 1;
        while (card().QueueLevel() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Settle();
        const int pos0[2] = {g_posX.load(), g_posY.load()};
        bool stopped = false, continued = false;
        std::chrono::steady_clock::time_point stopAt;
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (!stopped && n == skip_ + 25) {
                stopAt = std::chrono::steady_clock::now();
                if (esc) ui::SetKeyState(ui::VK_ESCAPE, true);
                else g_pauseEvent.Set();
                stopped = true;
            } else if (!esc && stopped && !continued && g_moveFinished.load() == 1) {
                g_continueEvent.Set();
                continued = true;
            }
        });
        const int r = ExecArcMove(nullptr, 10, 0, -5, 0, 3000, 3, 1, 1, -1, 1);
        card().SetFrameHook(nullptr);
        ui::ClearKeyState();
        ASSERT_TRUE(stopped);
        const std::vector<lintest::Frame> frames = Frames();
        const lintest::RampFalls ramp = lintest::MeasureRamp(frames);
        ASSERT_TRUE(ramp.found);
        EXPECT_LE(ramp.largestFall, kRampStep + 100);
        EXPECT_LT(ramp.stopRate, kFloor + kRampStep);
        const auto kept = Kept();
        EXPECT_EQ(g_posX.load() - pos0[0], kept[kAxisX]);
        EXPECT_EQ(g_posY.load() - pos0[1], kept[kAxisY]);
        if (esc) {
            EXPECT_EQ(r, 1);
            const size_t dark = lintest::ExpectDarkAfterFirstHold(frames);
            EXPECT_LT(card().ArrivalTime(skip_ + dark) - stopAt, std::chrono::milliseconds(300));
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(continued);
            EXPECT_EQ(kept[kAxisX], 10000);
            EXPECT_EQ(kept[kAxisY], 0);
        }
    }
    g_outputWord = 0;
    g_laserOn = 0;
}

// The card goes silent for 2 s in the middle of an arc: it pauses dark, a continue given at
// once waits for the card, and once it answers nobody can tell what it ran: the position is
// unknown, the continue stays refused and only a stop ends the arc.
TEST_F(PlaneArcHeld, LostCardHoldsTheArcDarkAndAnUnknownPositionRefusesTheContinue) {
    static int notices = 0;
    notices = 0;
    g_linkLossNotice = [](const char*) { ++notices; };
    g_operatingMode = kOperatingRun;
    g_outputWord = 0x000C;
    g_laserOn = 1;
    const int pos0[2] = {g_posX.load(), g_posY.load()};
    size_t faultFrame = 0, stopAt = 0;
    bool continued = false, stopped = false;
    std::chrono::steady_clock::time_point faultAt;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (faultFrame == 0 && n == skip_ + 25) {
            faultAt = std::chrono::steady_clock::now();
            faultFrame = n;
            card().SilenceFor(2000);
            g_continueEvent.Set();  // too early: it must wait for the card
            continued = true;
        } else if (faultFrame != 0 && !stopped && g_linkLossPending.load() == 1 && g_linkLost.load() == 0) {
            g_continueEvent.Set();  // the card answers: still no continue while the position is unknown
            stopAt = n + 20;
            stopped = true;
        } else if (stopped && n == stopAt) {
            g_stopEvent.Set();
        }
    });
    ExecArcMove(nullptr, 10, 0, -5, 0, 3000, 3, 1, 1, -1, 1);
    card().SetFrameHook(nullptr);
    g_stopEvent.Reset();
    g_operatingMode = kOperatingNormal;
    g_linkLossNotice = [](const char*) {};
    ASSERT_TRUE(continued);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(g_linkPositionUnknown.load(), 1);
    const std::vector<lintest::Frame> frames = Frames();
    // Nothing moves and nothing cuts until the card answers again.
    bool firstDark = false;
    for (size_t i = faultFrame - skip_ + 1; i < frames.size(); ++i) {
        if (frames[i].command) continue;
        const auto at = card().ArrivalTime(skip_ + i);
        if (at - faultAt > std::chrono::milliseconds(1900)) break;
        if (!firstDark && (frames[i].word & 0x000C) == 0 && frames[i].gate == 0) {
            EXPECT_LT(at - faultAt, std::chrono::milliseconds(300));
            firstDark = true;
        }
        if (firstDark) {
            EXPECT_FALSE(lintest::HasSteps(frames[i])) << i;
            EXPECT_EQ(frames[i].word & 0x000C, 0) << i;
        }
    }
    EXPECT_TRUE(firstDark);
    (void)pos0;
    AccountPositionKnown();  // as homing or zeroing does
    g_linkLossPending = 0;
    g_outputWord = 0;
    g_laserOn = 0;
}

TEST_F(PlaneArcHeld, BackRunsTheSweptPartBackAndHandsTheRunThePreviousLine) {
    LoadRows({"G91", "G01 X1", "G02 X10 Y0 I5 J0", "M02"});
    g_currentLine = 2;
    bool paused = false, backed = false;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (!paused && n == skip_ + 25) {
            g_pauseEvent.Set();
            paused = true;
        } else if (paused && !backed && g_moveFinished.load() == 1) {
            g_backEvent.Set();
            backed = true;
        }
    });
    ASSERT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 3000, 3, 1, 1, -1, 1), 0);
    card().SetFrameHook(nullptr);
    EXPECT_TRUE(backed);
    EXPECT_EQ(g_runDirection.load(), -1);
    EXPECT_EQ(g_runStartLine.load(), 1);
    EXPECT_EQ(g_moveInterruptState.load(), 7);
    const auto kept = Kept();
    EXPECT_EQ(kept[kAxisX], 0);
    EXPECT_EQ(kept[kAxisY], 0);
}

class SingleBlockArc : public ArcFixture {
protected:
    void SetUp() override {
        ArcFixture::SetUp();
        g_distanceMode = 90;
        g_arcStartAbs[0] = g_arcStartAbs[1] = 0;
        g_arcSplitPoint1[0] = 5;
        g_arcSplitPoint1[1] = 5;
        g_arcSplitPoint2[0] = g_arcSplitPoint2[1] = 0;
        g_arcSplitPiece = 1;
    }
};

TEST_F(SingleBlockArc, TheLastPieceRewritesTheLineWithTheJoggedEnd) {
    struct Case {
        int dir;
        const char* row;
        const char* rewritten;
    } cases[] = {
        {-1, "G02 X10 Y0 I5 J0", "G02 X10.5000 Y0.0000 I5.2500 J-0.2500\n"},
        {1, "N7 G03 X10 Y0 I5 J0", "G03 X10.5000 Y0.0000 I5.2500 J-0.2500\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        LoadRows({c.row, "M02"});
        g_currentLine = 0;
        for (auto& p : g_movePulses) p = 0;
        bool jogged = false;
        card().SetFrameHook([&](size_t, const uint8_t*) {
            if (!jogged && g_moveFinished.load() == 1) {
                g_stepCount[0] = 500;  // the operator jogged X by 0.5 mm in the wait
                ui::SetKeyState(ui::VK_SPACE, true);
                ui::SetKeyState(ui::VK_SPACE, false);
                jogged = true;
            }
        });
        // The arc itself: a half circle of the program's direction.
        ASSERT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 1200, kRunSingleBlockCorrect, 1, 1, c.dir, 1), 0);
        card().SetFrameHook(nullptr);
        EXPECT_TRUE(jogged);
        EXPECT_STREQ(g_programLines[0].text, c.rewritten);
    }
}

TEST_F(SingleBlockArc, ARewriteThatWouldNotFitLeavesTheRowAndSaysWhichLine) {
    LoadRows({"G02 X-9999999999 Y-8888888888 I5 J0", "M02"});
    g_currentLine = 0;
    bool accepted = false;
    card().SetFrameHook([&](size_t, const uint8_t*) {
        if (!accepted && g_moveFinished.load() == 1) {
            ui::SetKeyState(ui::VK_RETURN, true);
            accepted = true;
        }
    });
    ASSERT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 1200, kRunSingleBlockCorrect, 1, 1, -1, 1), 0);
    card().SetFrameHook(nullptr);
    ui::SetKeyState(ui::VK_RETURN, false);
    EXPECT_STREQ(g_programLines[0].text, "G02 X-9999999999 Y-8888888888 I5 J0");
    ASSERT_FALSE(lintest::Messages().empty());
    EXPECT_NE(lintest::Messages().back().find("Line 1"), std::string::npos) << lintest::Messages().back();
}

TEST_F(SingleBlockArc, KeysTypedIntoTextDoNotAcceptTheArc) {
    LoadRows({"G02 X10 Y0 I5 J0", "M02"});
    g_currentLine = 0;
    int waited = 0;
    card().SetFrameHook([&](size_t, const uint8_t*) {
        if (g_moveFinished.load() != 1) return;
        if (++waited == 1) {
            ui::SetKeyState(ui::VK_SPACE, true, true);  // into the editor, and let go
            ui::SetKeyState(ui::VK_SPACE, false);
            ui::SetKeyState(ui::VK_RETURN, true, true);  // into the editor, held
        } else if (waited == 20) {
            ui::SetKeyState(ui::VK_RETURN, false);
            ui::SetKeyState(ui::VK_SPACE, true);  // on the panel
            ui::SetKeyState(ui::VK_SPACE, false);
        }
    });
    ASSERT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 1200, kRunSingleBlockCorrect, 1, 1, -1, 1), 0);
    card().SetFrameHook(nullptr);
    EXPECT_GE(waited, 20);
    EXPECT_LT(waited, 25);
}

TEST_F(SingleBlockArc, StopInTheWaitEndsTheRun) {
    bool stopped = false;
    card().SetFrameHook([&](size_t, const uint8_t*) {
        if (!stopped && g_moveFinished.load() == 1) {
            g_stopEvent.Set();
            stopped = true;
        }
    });
    EXPECT_EQ(ExecArcMove(nullptr, 10, 0, -5, 0, 1200, kRunSingleBlockCorrect, 1, 1, -1, 1), 1);
    card().SetFrameHook(nullptr);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_STREQ(g_programLines[0].text, "G02 X10 Y0 I5 J0");
}

}  // namespace
