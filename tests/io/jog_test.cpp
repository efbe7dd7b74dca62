// Key polling, hold jogs with their ramps (also with the UI thread blocked inside the jog), and
// the handwheel's edges and counter deltas.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/axis_counters.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/state.h"
#include "platform/ui/app.h"
#include "platform/ui/keys.h"
#include "tests/io/io_fixture.h"

using iotest::Kind;

namespace {

class JogTest : public ::testing::Test {
protected:
    void SetUp() override {
        iotest::UseScratchLog();
        ui::ClearKeyState();
        g_machineType = kMachineLaser;
        g_manualOpsAllowed = 1;
        g_cardHold = 1;
        g_startRateXY[0] = 2000;  // steps/s
        g_accelStepX = 100;       // steps/s per pass
        g_speedUnitMmPerSec = 1;
        g_jogSpeedX = 50;         // mm/s
        g_stepEqX = 10.0f;        // um per step: at most 5000 steps/s
        g_outputWord = 0;
        for (auto& t : g_jogTotal) t = 0;
        g_laserOn = 0;
        g_limitCode = 0;
        g_emergencyCount = 0;
        card.Settle();  // a fresh reply: the last test's inputs are gone
        ScanCardInputs();  // and counters that start from it
    }
    void TearDown() override { ui::ClearKeyState(); }

    // X steps and periods of the jog's frames in order.
    std::vector<std::pair<int, int>> XSegments() const {
        std::vector<std::pair<int, int>> out;
        for (const auto& f : card.Frames())
            if (f.kind == Kind::kMove) out.emplace_back(f.seg.group[0].period, f.seg.group[0].count);
        return out;
    }
    iotest::Recorder card;
};

TEST_F(JogTest, F9CountsAlwaysTheOtherKeysOnlyWhileManualOperationsAreAllowed) {
    g_manualOpsAllowed = 0;
    ui::SetKeyState(ui::VK_F10, true);
    ui::SetKeyState(ui::VK_F10, false);
    EXPECT_EQ(PollJogKeys(nullptr), 0);
    ui::SetKeyState(ui::VK_F9, true);
    EXPECT_EQ(PollJogKeys(nullptr), 9);
    EXPECT_EQ(PollJogKeys(nullptr), 0);  // counted once per press

    g_manualOpsAllowed = 1;
    EXPECT_EQ(PollJogKeys(nullptr), 10);  // the earlier press is still pending
    ui::SetKeyState(ui::VK_F11, true);
    EXPECT_EQ(PollJogKeys(nullptr), 11);
    EXPECT_EQ(card.Count(), 0u);
}

TEST_F(JogTest, KeyReleasedAfterOnePassMakesOneRampUpPassAndNoRampDown) {
    const int posBefore = g_posX.load();
    ui::SetKeyState(ui::VK_LEFT, true);
    ui::SetKeyState(ui::VK_LEFT, false);  // pressed since the last query, up now
    EXPECT_EQ(PollJogKeys(nullptr), 0);
    // One pass at (1000 + 100) steps/s for 3.5 ms, then the closing idle segment.
    EXPECT_EQ(g_jogTotal[0].load(), -3);
    EXPECT_EQ(g_posX.load(), posBefore - 3);
    EXPECT_EQ(card.Count(), 2u);  // the delay line holds one segment back
    EXPECT_EQ(g_outputWord.load() & 0x0100, 0);  // minus direction
    EXPECT_EQ(g_jogActive.load(), 0);
    EXPECT_EQ(g_manualMoveBusy.load(), 0);
}

TEST_F(JogTest, HeldKeyJogsWhileTheUiThreadIsInsideTheJogLoop) {
    ui::App app;
    app.Start();
    std::atomic<bool> done{false};
    ui::SetKeyState(ui::VK_RIGHT, true);
    ui::Post([&] {
        HoldJogXPlus(1, nullptr);
        done = true;
    });
    // The key table is written from this thread while the UI thread jogs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (card.Count() < 60 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(card.Count(), 60u);
    EXPECT_FALSE(done.load());
    ui::SetKeyState(ui::VK_RIGHT, false);
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done.load());
    app.Quit();
    app.Wait();

    const auto segs = XSegments();
    ASSERT_GT(segs.size(), 40u);
    EXPECT_EQ(g_outputWord.load() & 0x0100, 0x0100);
    // Up to the top rate the periods shrink; after the release they grow again.
    size_t top = 0;
    for (size_t i = 1; i < segs.size(); ++i)
        if (segs[i].first < segs[top].first) top = i;
    for (size_t i = 1; i <= top; ++i) EXPECT_LE(segs[i].first, segs[i - 1].first) << i;
    EXPECT_EQ(segs[top].first, 50000000 / 5000);
    EXPECT_GT(segs.back().first, segs[top].first);
    int total = 0;
    for (const auto& s : segs) total += s.second;
    EXPECT_EQ(total, g_jogTotal[0].load());  // only the closing idle segment is still held
    EXPECT_EQ(card.Frames().back().kind, Kind::kMove);
}

TEST_F(JogTest, LimitInTheJogDirectionEndsTheJogAtOnce) {
    g_cardHold = 1;
    card.SetInput(9, 2, true);  // X+ limit
    SendSegmentPacket(MakeStillSegment(1000));
    ui::SetKeyState(ui::VK_RIGHT, true);
    HoldJogXPlus(1, nullptr);
    EXPECT_EQ(g_jogTotal[0].load(), 0);
    EXPECT_EQ(g_limitCode.load(), kLimitCodeXPlus);
    EXPECT_EQ(g_jogActive.load(), 0);
}

TEST_F(JogTest, EmergencyStopEndsTheCJogAtOnce) {
    g_jogSpeedC = 50;
    g_stepEqC = 10.0f;
    card.SetInput(6, 7, true);  // emergency stop
    SendSegmentPacket(MakeStillSegment(1000));
    // Only the C- limit would end this jog otherwise.
    card.onFrame = [&](const iotest::Recorded&, size_t n) {
        if (n == 40) card.SetInput(8, 1, true);
    };
    HoldJogCMinus(2, nullptr);
    EXPECT_LE(card.CountKind(Kind::kMove), 1u);
    EXPECT_EQ(g_limitCode.load(), kLimitCodeEmergency);
    EXPECT_EQ(g_jogActive.load(), 0);
}

TEST_F(JogTest, EscSwitchesTheProcessOutputsOffAndRampsDown) {
    g_laserOn = 1;
    g_outputWord = 0x000C;
    ui::SetKeyState(ui::VK_ESCAPE, true);
    ui::SetKeyState(ui::VK_UP, true);
    HoldJogYPlus(1, nullptr);
    EXPECT_EQ(g_jogTotal[1].load(), 0);
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0);
}

TEST_F(JogTest, ZRampDownRunsInStepsOfEightToTheStartPeriod) {
    g_jogSpeedZ = 50;
    g_stepEqZ = 10.0f;
    g_startRateXY[0] = 2000;  // start period 25000 ticks
    g_accelStepX = 1000;
    // A machine input keeps the jog going (source 2) until the test lets it go.
    card.SetInput(9, 6, true);  // Z- input drives the Z+ jog
    SendSegmentPacket(MakeStillSegment(1000));
    card.onFrame = [&](const iotest::Recorded&, size_t n) {
        if (n == 6) card.SetInput(9, 6, false);  // from the seventh reply on
    };
    HoldJogZPlus(2, nullptr);
    const auto frames = card.Frames();
    std::vector<int> ramp;
    for (const auto& f : frames)
        if (f.kind == Kind::kMove && f.seg.group[2].count == 8) ramp.push_back(f.seg.group[2].period);
    // The last one slows further before the closing idle segment (the delay line's rule).
    ASSERT_EQ(ramp.size(), 39u);
    EXPECT_EQ(ramp.front(), 10050);
    for (size_t i = 1; i + 1 < ramp.size(); ++i) EXPECT_EQ(ramp[i] - ramp[i - 1], 50);
    EXPECT_EQ(g_jogPass.load(), 7);  // the pass that reads the seventh reply is the last
}

// The panel's jog handed to a held move runs at its next poll, on the key jogs' path: a single step
// moves exactly its pulses (a short one inside the ramp-down, a long one past the top rate; X
// counted in the held-jog sums as a key jog is, Z not), a held button jogs until it is released,
// and a poll without manual operations drops the jog instead of running it later.
TEST_F(JogTest, HandedOverJogRunsOnTheKeyJogsPath) {
    g_jogSpeedZ = 50;
    g_stepEqZ = 10.0f;
    struct Step {
        int axis, sign, pulses;
    };
    for (const Step& c : {Step{0, 1, 1}, Step{0, 1, 37}, Step{0, -1, 2500}, Step{2, 1, 5}, Step{2, -1, 1500}}) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << ", " << c.sign * c.pulses << " pulses");
        for (auto& t : g_jogTotal) t = 0;
        g_holdJogSumX = 0;
        g_pulseSumX = 0;
        RequestHeldJog(c.axis, c.sign, ui::VK_LBUTTON, c.pulses);
        EXPECT_EQ(PollJogKeys(nullptr), 0);
        EXPECT_EQ(g_jogTotal[c.axis].load(), c.sign * c.pulses);
        // Only the ramp-up passes count in the sums, as with a key.
        if (c.axis == 0) {
            EXPECT_EQ(g_holdJogSumX.load(), g_pulseSumX.load());
            EXPECT_NE(g_holdJogSumX.load(), 0);
        }
        EXPECT_EQ(g_jogActive.load(), 0);
        EXPECT_EQ(PollJogKeys(nullptr), 0);  // taken once
        EXPECT_EQ(g_jogTotal[c.axis].load(), c.sign * c.pulses);
    }

    // Held: runs while the button is down.
    for (auto& t : g_jogTotal) t = 0;
    ui::SetKeyState(ui::VK_LBUTTON, true);
    card.Clear();
    card.onFrame = [&](const iotest::Recorded&, size_t n) {
        if (n == 30) ui::SetKeyState(ui::VK_LBUTTON, false);
    };
    RequestHeldJog(1, 1, ui::VK_LBUTTON, 0);
    PollJogKeys(nullptr);
    card.onFrame = nullptr;
    EXPECT_GT(g_jogTotal[1].load(), 50);
    EXPECT_LT(card.Count(), 100u) << card.Count();  // released after 30 frames: the ramp-down, and no more
    EXPECT_EQ(g_jogActive.load(), 0);

    // The move went on before its loop polled: the jog is void.
    for (auto& t : g_jogTotal) t = 0;
    RequestHeldJog(0, 1, ui::VK_LBUTTON, 500);
    g_manualOpsAllowed = 0;
    PollJogKeys(nullptr);
    g_manualOpsAllowed = 1;
    PollJogKeys(nullptr);
    EXPECT_EQ(g_jogTotal[0].load(), 0);
}

TEST_F(JogTest, HandwheelEdgesCountAndRestAfterIdleReads) {
    // Phase A rises with B low: +2 a time.
    card.SetInput(6, 6, true);
    SendSegmentPacket(MakeStillSegment(1000));
    g_handwheelCount = -10;
    ReadHandwheelInputs();
    EXPECT_EQ(g_handwheelCount.load(), 2);
    for (int i = 0; i < 200; ++i) ReadHandwheelInputs();
    EXPECT_EQ(g_handwheelCount.load(), 2);
    ReadHandwheelInputs();
    EXPECT_EQ(g_handwheelCount.load(), 0);
    EXPECT_EQ(g_handwheelIdle.load(), 100);

    // Phase B rises with A low: -2.
    card.ClearInputs();
    card.SetInput(6, 5, true);
    SendSegmentPacket(MakeStillSegment(1000));
    g_handwheelCount = 6;
    ReadHandwheelInputs();
    EXPECT_EQ(g_handwheelCount.load(), -2);
}

TEST_F(JogTest, HandwheelDeltasWrapAndCarryTheExcess) {
    struct Case {
        int base, counter;
        int first, second;
    };
    const Case cases[] = {
        {4090, 10, 16, 0},    // wrapped across 4096
        {100, 135, 20, 15},   // 35: 20 now, 15 carried
        {100, 40, -20, -20},  // -60: -20 now, -40 at most carried
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counter);
        g_handwheelCounterA = c.base;
        g_handwheelCounterB = 0;
        g_handwheelCounterC = 0;
        ResetHandwheelBase();
        g_handwheelCounterA = c.counter;
        int a = 0, b = 0, cc = 0;
        ReadHandwheelDeltas(&a, &b, &cc);
        EXPECT_EQ(a, c.first);
        ReadHandwheelDeltas(&a, &b, &cc);
        EXPECT_EQ(a, c.second);
        EXPECT_EQ(b, 0);
        EXPECT_EQ(cc, 0);
    }

    // Counter C wraps at 16 bits.
    g_handwheelCounterC = 32760;
    ResetHandwheelBase();
    g_handwheelCounterC = -32766;
    int a, b, c;
    ReadHandwheelDeltas(&a, &b, &c);
    EXPECT_EQ(c, 10);
}

}  // namespace
