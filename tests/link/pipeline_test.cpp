// The delay line, the step cancelling at reversals, the blending's bookkeeping and the stop ramp.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/link/link_fixture.h"
#include "tools/cardsim/inprocess.h"

using namespace linktest;

namespace {

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLinkState();
        g_startRateXY[0] = 0;
        g_accelStepX = 1000;
    }
    std::vector<CardSegmentFrame> Segments() {
        std::vector<CardSegmentFrame> out;
        for (const auto& f : sim_.card().Frames())
            if (f[2] == kSegmentFrameTag) out.push_back(Decode(f));
        return out;
    }
    cardsim::InProcessCard sim_;
};

TEST_F(Pipeline, WithTheLaserOffSegmentsPassUnchangedOneCallLate) {
    g_skipEmptyHeld = 1;
    EXPECT_EQ(SendSegment(Segment({{1234, 7}, {2345, 3}}, 0x0300)), 0);
    EXPECT_TRUE(Segments().empty());  // the held segment was empty: nothing sent
    EXPECT_EQ(SendSegment(Segment({{1500, 9}}, 0x0300)), 0);
    auto sent = Segments();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].group[0].count, 7);
    EXPECT_EQ(sent[0].group[1].count, 3);
    EXPECT_EQ(sent[0].word, 0x0300);
}

TEST_F(Pipeline, IdleSegmentSlowsTheHeldOneToTwoThirds) {
    SendSegment(Segment({{1000, 9}, {2000, 2}}, 0));
    SendSegment(MakeIdleSegment(0));
    auto sent = Segments();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].group[0].period, 1500);
    EXPECT_EQ(sent[1].group[1].period, 2000);  // two steps or fewer keep their period
}

TEST_F(Pipeline, TimedBlockOvertakesTheHeldSegment) {
    SendSegment(Segment({{1000, 9}}, 0));
    SendSegment(Segment({{1000, 0}, {1000, 0}, {1000, 0}, {1000, 0}, {1000, 0}, {3900, 0}}, 0, 1));
    SendSegment(MakeIdleSegment(0));
    auto sent = Segments();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].group[5].period, 3900);
    EXPECT_EQ(sent[1].group[0].count, 0);
    EXPECT_EQ(sent[2].group[0].count, 9);
}

TEST_F(Pipeline, ReversalCancelsHeldSteps) {
    struct Case {
        int held, fresh;
        int heldAfter, freshAfter, freshPeriod;
    };
    const Case cases[] = {
        {100, 30, 72, 2, -1},
        {20, 100, 1, 81, -1},
        {40, 5, 36, 1, 60000},
        {5, 40, 5, 40, -1},  // fewer than 12 held: nothing changes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.held << "/" << c.fresh);
        ResetLinkState();
        g_laserOn = 1;
        SendSegment(Segment({{400000 / c.held, c.held}}, 0x0100));
        SendSegment(Segment({{400000 / c.fresh, c.fresh}}, 0x0000));  // X turns round
        EXPECT_EQ(g_heldCount[kAxisX], c.freshAfter);
        if (c.freshPeriod > 0) {
            EXPECT_EQ(g_heldPeriod[kAxisX], c.freshPeriod);
        }
        auto sent = Segments();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().group[0].count, c.heldAfter);
        EXPECT_EQ(sent.back().word & 0x0100, 0x0100);
        // Cancelled steps come off both sides alike: the net travel is unchanged.
        EXPECT_EQ(c.heldAfter - c.freshAfter, c.held - c.fresh);
        sim_.card().SetMode(cardsim::Mode::kFast);
        g_laserOn = 0;
    }
}

TEST_F(Pipeline, BlendingOnlyMovesStepsBetweenTheTwoSegments) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> count(0, 400), period(30, 65000), phase(-1, 3), rate(100, 90000);
    std::uniform_real_distribution<double> dir(-1.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        int np = period(rng), hp = period(rng);
        uint16_t nc = static_cast<uint16_t>(count(rng)), hc = static_cast<uint16_t>(count(rng));
        double nr = rate(rng), hr = rate(rng), pr = rate(rng);
        g_blendState = phase(rng);
        g_heldDuration = hp * std::max<int>(hc, 1);
        g_newDuration = np * std::max<int>(nc, 1);
        g_minDuration = std::min(g_heldDuration, g_newDuration);
        const int total = nc + hc;
        BlendAxisSpeedChange(&np, &nc, &hp, &hc, &nr, &hr, &pr, 1500 + i % 5000, dir(rng), dir(rng), dir(rng), 1.0);
        ASSERT_EQ(nc + hc, total) << "case " << i;
        ASSERT_LE(nc, total);
        ASSERT_LE(hc, total);
        ASSERT_GT(hr, 0.0);
        ASSERT_GT(nr, 0.0);
    }
}

// A lit diagonal line speeding up: the blending moves steps between its segments only where every
// frame still ends on the line (within 1 um), the line's own steps all sent.
TEST_F(Pipeline, LitBlendingKeepsEveryFrameOnTheLine) {
    g_stepEqX = g_stepEqY = g_stepEqZ = 1.0f;
    g_outputWord = 0x030C;  // X and Y forward, laser and gas on
    g_laserOn = 1;
    g_blendState = 3;
    long long sentX = 0, sentY = 0;
    for (int k = 1; k <= 24; ++k) {
        const int x = 20 * k, y = 8 * k;  // each axis's rate rises by its own share
        SendSegment(Segment({{500000 / x, x}, {500000 / y, y}}, 0x030C));
        sentX += x, sentY += y;
    }
    FlushHeldSegment();
    long long atX = 0, atY = 0;
    int frames = 0;
    for (const auto& f : Segments()) {
        if (f.group[kAxisX].count == 0 && f.group[kAxisY].count == 0) continue;
        atX += f.group[kAxisX].count, atY += f.group[kAxisY].count;
        // The line from the first frame's start to the last one's end.
        const double off = std::fabs(static_cast<double>(atX) * sentY - static_cast<double>(atY) * sentX) /
                           std::hypot(static_cast<double>(sentX), static_cast<double>(sentY));
        EXPECT_LE(off, 1.0) << "frame " << frames << " ends at (" << atX << ", " << atY << ")";
        ++frames;
    }
    EXPECT_EQ(atX, sentX);
    EXPECT_EQ(atY, sentY);
    g_laserOn = 0;
    g_outputWord = 0;
}

TEST(ScaleByCount, ScalesShortSegmentsOnly) {
    EXPECT_EQ(ScaleByCount(400000, 7), 7);
    EXPECT_EQ(ScaleByCount(399999, 400000), 399999);
    EXPECT_EQ(ScaleByCount(200000, 10), 5);
    EXPECT_EQ(ScaleByCount(100000, -10), -2);
}

// Fills the newest history entries as the sender records them: X at the given period.
void FillHistory(int entries, int xPeriod, int xCount, int word) {
    for (int i = 0; i < entries; ++i) {
        const int period[kCardAxes] = {xPeriod, 1000, 1000, 1000, 1000, 10};
        const int count[kCardAxes] = {xCount, 0, 0, 0, 0, 0};
        const int spare[kCardAxes] = {};
        RecordSegmentHistory(period, count, spare, static_cast<uint16_t>(word), 0.25f);
    }
}

TEST_F(Pipeline, StopRampReplaysHeldBackSegmentsDownToTheFloor) {
    struct Case {
        int startRate;
        std::vector<int> rates;
    };
    const Case cases[] = {{0, {14000, 8000, 2000}}, {5000, {14000, 8000}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startRate);
        ResetLinkState();
        sim_.card().SetMode(cardsim::Mode::kFast);
        const size_t before = Segments().size();
        g_startRateXY[0] = c.startRate;
        g_accelStepX = 1000;  // ramp step 6,000 steps/s per segment
        FillHistory(10, 2500, 25, 0x0104);  // 20,000 steps/s, laser on, X forward
        g_posX = 250;
        g_workPulsesX = 250;
        g_outputWord = 0x0104;
        g_laserOn = 1;
        DecelerateToStop(127 - 10, 127, 0);
        auto sent = Segments();
        sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
        ASSERT_GE(sent.size(), c.rates.size());
        for (size_t i = 0; i < c.rates.size(); ++i) {
            EXPECT_EQ(sent[i].group[0].period, 50000000 / c.rates[i]);
            EXPECT_EQ(sent[i].group[0].count, 25);
        }
        const int replayed = static_cast<int>(c.rates.size());
        EXPECT_EQ(g_unsentPulses[kAxisX], 25 * (10 - replayed));
        EXPECT_FLOAT_EQ(g_unsentArcAngle, 0.25f * static_cast<float>(10 - replayed));
        // What the card dropped leaves the counters at the hold's reply, in the link; the ramp
        // counts what it sends again.
        EXPECT_EQ(g_posX.load(), 250 + 25 * replayed);
        EXPECT_EQ(g_workPulsesX.load(), 250 + 25 * replayed);
        EXPECT_EQ(g_outputWord.load() & 0x0004, 0);
        EXPECT_EQ(g_laserOn.load(), 0);
        EXPECT_EQ(g_segmentHistory.count[kAxisX][kHistoryNewest], 0);  // history reset
    }
}

// Segments sent once a pause is asked go out dark, yet the cut handed them in lit (or dark, as a
// dash): the pause's ramp and what it leaves unsent keep the cut's laser bit, so that the
// continue cuts them as they were.
TEST_F(Pipeline, PauseTakeBackKeepsTheLaserBitTheCutHandedIn) {
    sim_.card().SetMode(cardsim::Mode::kFast);
    g_startRateXY[0] = 5000;
    g_outputWord = 0x0104;
    g_laserOn = 1;
    g_motionBusy = 1;
    g_pauseEvent.Set();
    const size_t before = Segments().size();
    const bool lit[] = {true, true, false, true, true, false, true, true, true, true};
    for (bool l : lit) SendSegmentPacket(Segment({{2500, 25}}, l ? 0x0104 : 0x0100));
    g_pauseEvent.Reset();
    g_motionBusy = 0;
    auto sent = Segments();
    ASSERT_EQ(sent.size(), before + 10);
    for (size_t i = before; i < sent.size(); ++i) EXPECT_EQ(sent[i].word & 0x0004, 0) << "frame " << i;

    DecelerateToStop(127 - 10, 127, 1);
    ASSERT_EQ(g_pauseRamp.n + g_unsentSegments.n, 10);
    ASSERT_GT(g_pauseRamp.n, 0);
    ASSERT_GT(g_unsentSegments.n, 0);
    for (int i = 0; i < 10; ++i) {
        const bool inRamp = i < g_pauseRamp.n;
        const uint16_t word = inRamp ? g_pauseRamp.word[i] : g_unsentSegments.word[i - g_pauseRamp.n];
        EXPECT_EQ((word & 0x0004) != 0, lit[i]) << (inRamp ? "ramp " : "unsent ") << i;
    }
}

// A stop that ends the run ramps down from the speed the card runs however few segments the card
// dropped: dark segments in the direction of the last one follow down to the floor, and the
// counters take their steps. A pause replays only what was dropped.
TEST_F(Pipeline, RunOutRampGoesOnPastTooFewDroppedSegments) {
    struct Case {
        const char* what;
        int dropped;
        bool runOut;
        int word;  // of the history: X forward or backward, laser on
        std::vector<int> rates, counts;
    };
    const Case cases[] = {
        {"two dropped, run out", 2, true, 0x0104, {14000, 8000, 2000}, {25, 25, 20}},
        {"none dropped, run out backward", 0, true, 0x0004, {14000, 8000, 2000}, {140, 80, 20}},
        {"two dropped, a pause", 2, false, 0x0104, {14000, 8000}, {25, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetLinkState();
        sim_.card().SetMode(cardsim::Mode::kFast);
        const size_t before = Segments().size();
        g_startRateXY[0] = 0;   // floor 1,001 steps/s
        g_accelStepX = 1000;    // ramp step 6,000 steps/s per segment
        FillHistory(10, 2500, 25, c.word);  // 20,000 steps/s
        g_posX = 0;
        g_outputWord = 0;  // the stop switched the laser off first
        DecelerateToStop(127 - c.dropped, 127, 0, c.runOut);
        auto sent = Segments();
        sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
        std::vector<int> periods, counts, expected;
        for (int r : c.rates) expected.push_back(50000000 / r);
        long long moved = 0;
        for (const auto& f : sent) {
            if (f.group[0].count == 0) continue;
            EXPECT_EQ(f.word & 0x000C, 0) << "a ramp segment with laser or gas on";
            periods.push_back(f.group[0].period);
            counts.push_back(f.group[0].count);
            moved += (f.word & 0x0100) ? f.group[0].count : -f.group[0].count;
        }
        EXPECT_EQ(periods, expected);
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(g_posX.load(), moved);
        EXPECT_EQ(g_unsentPulses[kAxisX], c.runOut ? 0 : 25 * (c.dropped - 2));
    }
}

// A pause between short moves: what the card never ran of a corner goes again segment by
// segment, each with its own steps, directions and laser (a lit stretch lit, a dark one dark, the
// laser of now notwithstanding), from the floor up and back down, never faster than it first ran;
// the counters take the steps again.
TEST_F(Pipeline, UnsentSegmentsGoAgainAsTheyWereWithinTheRamp) {
    sim_.card().SetMode(cardsim::Mode::kFast);
    g_startRateXY[0] = 1000000;  // above every rate: the stop ramp re-sends nothing
    FillHistory(6, 2500, 25, 0x0104);  // X forward at 20,000 steps/s, lit
    for (int i = 0; i < 6; ++i) {
        const int period[kCardAxes] = {1000, 2000, 1000, 1000, 1000, 10};
        const int count[kCardAxes] = {0, 30, 0, 0, 0, 0};
        const int spare[kCardAxes] = {};
        RecordSegmentHistory(period, count, spare, 0x0000, 0.0f);  // then Y backward at 25,000, dark
    }
    DecelerateToStop(127 - 12, 127, 0);
    ASSERT_EQ(g_unsentSegments.n, 12);
    ASSERT_EQ(g_unsentPulses[kAxisX], 150);
    ASSERT_EQ(g_unsentPulses[kAxisY], -180);

    g_startRateXY[0] = 2000;
    g_accelStepX = 1000;  // 6,000 steps/s per segment
    g_outputWord = 0x0004;  // the laser is back on after the continue
    g_posX = 0;
    g_posY = 0;
    const size_t before = Segments().size();
    ResendUnsent(g_unsentSegments);
    SendSegment(MakeIdleSegment(g_outputWord.load()));  // the delay line lets the last one go
    EXPECT_EQ(g_unsentSegments.n, 0);
    auto sent = Segments();
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
    std::vector<CardSegmentFrame> moving;
    for (const auto& f : sent)
        if (f.group[kAxisX].count != 0 || f.group[kAxisY].count != 0) moving.push_back(f);
    ASSERT_EQ(moving.size(), 12u);
    double last = 0;
    for (size_t i = 0; i < moving.size(); ++i) {
        SCOPED_TRACE(i);
        const CardSegmentFrame& f = moving[i];
        const bool x = i < 6;
        EXPECT_EQ(f.group[kAxisX].count, x ? 25 : 0);
        EXPECT_EQ(f.group[kAxisY].count, x ? 0 : 30);
        EXPECT_EQ(f.word & 0x3F00, x ? 0x0100 : 0x0000);
        EXPECT_EQ(f.word & 0x000C, x ? 0x0004 : 0x0000);
        const int dom = x ? kAxisX : kAxisY;
        const double rate = 50000000.0 / f.group[dom].period;
        EXPECT_LE(rate, (x ? 20000.0 : 25000.0) * 1.01);
        if (i == 0) {
            EXPECT_NEAR(rate, 2000, 20);  // period rounding
        } else if (i + 1 < moving.size()) {
            EXPECT_LE(std::abs(rate - last), 6000 * 1.01);
        }
        last = rate;
    }
    EXPECT_LE(50000000.0 / moving.back().group[kAxisY].period, (2000 + 6000) * 1.01);
    EXPECT_EQ(g_posX.load(), 150);
    EXPECT_EQ(g_posY.load(), -180);
}

// An arc speeding up with the laser on: the blending moves steps between its segments. A
// take-back gives the arc back the angle of its own steps and tells apart the steps moved in
// from the last segment the card keeps; an idle that got steps carries no angle.
TEST_F(Pipeline, TakeBackTellsTheBlendedStepsFromTheArcsOwn) {
    sim_.card().SetMode(cardsim::Mode::kFast);
    g_startRateXY[0] = 1000000;  // above every rate: the ramp re-sends nothing
    g_outputWord = 0x010C;       // X forward, laser and gas on
    g_laserOn = 1;
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    bool moved = false;
    for (int k = 1; k <= 20; ++k) {
        SendSegment(Segment({{500000 / (20 * k), 20 * k}}, 0x010C));
        g_arcAngleStep = 0.01f * static_cast<float>(k);  // the arcs name the angle of what they hand in
        if (k > 1) moved = moved || g_segmentHistory.count[kAxisX][kHistoryNewest] != 20 * (k - 1);
    }
    ASSERT_TRUE(moved);
    // Entries 15..19 and the held step 20 are taken back.
    int heldOwn[kCardAxes], held[kCardAxes];
    HeldOwnSteps(heldOwn);
    EXPECT_EQ(heldOwn[kAxisX], 400);
    DropHeldSegment(held);
    DecelerateToStop(127 - 5, 127, 0);
    EXPECT_EQ(g_unsentPulses[kAxisX] - g_unsentOffPath[kAxisX], 20 * (15 + 16 + 17 + 18 + 19));
    EXPECT_NE(g_unsentOffPath[kAxisX], 0);  // the card stands short of where step 15 begins
    EXPECT_NEAR(g_unsentArcAngle, 0.01 * (15 + 16 + 17 + 18 + 19), 1e-5);

    // An idle after a step takes steps from it, but no angle.
    ResetLinkState();
    g_outputWord = 0x010C;
    g_laserOn = 1;
    SendSegment(Segment({{500000 / 300, 300}}, 0x010C));
    g_arcAngleStep = 0.5f;
    SendSegment(Segment({{500000 / 100, 100}}, 0x010C));
    g_arcAngleStep = 0.25f;
    SendSegment(MakeIdleSegment(0x010C));
    HeldOwnSteps(heldOwn);
    EXPECT_EQ(heldOwn[kAxisX], 0);
    SendSegment(MakeIdleSegment(0x010C));
    EXPECT_FLOAT_EQ(g_historyAngle[kHistoryNewest - 1], 0.25f);
    ASSERT_GT(g_segmentHistory.count[kAxisX][kHistoryNewest], 0);
    EXPECT_FLOAT_EQ(g_historyAngle[kHistoryNewest], 0.0f);
    g_laserOn = 0;
    g_outputWord = 0;
}

TEST_F(Pipeline, StopRightAfterALimitHitSendsNoRamp) {
    FillHistory(10, 2500, 25, 0x0104);
    const size_t before = sim_.card().FrameCount();
    g_limitStopped = 1;
    DecelerateToStop(117, 127, 0);
    EXPECT_EQ(sim_.card().FrameCount(), before);
    g_limitStopped = 0;
    g_limitInputCount[kLimitXPlus] = 2;
    DecelerateToStop(117, 127, 0);
    EXPECT_EQ(sim_.card().FrameCount(), before);
}

TEST_F(Pipeline, HistoryKeepsTheLatestSegmentsSent) {
    for (int i = 1; i <= 130; ++i) SendSegmentPacket(Segment({{1000, i}}, 0));
    EXPECT_EQ(g_segmentHistory.count[kAxisX][kHistoryNewest], 130);
    EXPECT_EQ(g_segmentHistory.count[kAxisX][0], 4);
    EXPECT_EQ(g_segmentHistory.count[kAxisX][127], 0);
    ResetSegmentHistory();
    EXPECT_EQ(g_segmentHistory.period[kAxisX][50], 1000);
    EXPECT_EQ(g_segmentHistory.period[kAxisB][50], 2);
    EXPECT_EQ(g_segmentHistory.count[kAxisX][kHistoryNewest], 0);
}

}  // namespace
