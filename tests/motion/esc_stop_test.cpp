// Esc in the middle of a short move, for every executor besides the line and the plane arcs:
// against the card's real-time queue, the card goes dark at once, its speed falls over the stop
// ramp, and the position counters keep only what the card ran.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "motion/bspline_span.h"
#include "motion/chord_arc.h"
#include "motion/curve_moves.h"
#include "motion/relative_move.h"
#include "motion/six_axis_move.h"
#include "motion/tangential_line.h"
#include "runner/runner.h"
#include "tests/motion/linear_fixture.h"
#include "tests/waysout/ways_out.h"

namespace {

using lintest::Frame;

constexpr int kDeepEnough = 12;  // segments queued in the card: more than its stop margin

class EscStop : public lintest::LinearFixture {
protected:
    void SetUp() override {
        LinearFixture::SetUp();
        card().SetMode(cardsim::Mode::kRealTime);
        Settle();
    }
};

TEST_F(EscStop, EveryExecutorGoesDarkAtOnceAndKeepsTheCardsPosition) {
    struct Case {
        const char* what;
        std::function<int()> run;
        bool ramps = true;        // the card's speed falls over the stop ramp
        unsigned escAfter = 40;   // frames sent before Esc
        int accel = 100;          // steps/s gained per step of a ramp
        unsigned moving = 40;     // moving frames at most after Esc: the margin and the ramp
    } cases[] = {
        {"six-axis line", [] { return ExecLinearMoveSixAxis(nullptr, 80, 1200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1); }},
        // Short chords and a steep ramp, so the dashes are up to speed when Esc comes: every
        // chord switches the laser, and the stop ramp runs on across those switches, dark.
        {"chord arc",
         [] {
             g_chordLength = 0.2;
             g_chordOnFraction = 0.5;
             return ExecChordArcCW(nullptr, 100, 0, -50, 0, 1200, 3, 1, 1);
         },
         true, 200, 300},
        {"Bezier", [] { return ExecBezierMove(nullptr, 0, 0, 5, 10, 15, 10, 20, 0, 0, 1200, 3, 1, 1); }},
        {"B-spline",
         [] {
             const double px[4] = {0, 10, 30, 40}, py[4] = {0, 20, 20, 0};
             for (int k = 0; k < 6; ++k) g_splineKnots[k] = k;
             BSplinePoint(px, py, 2.0, &g_splineLastX, &g_splineLastY);
             return ExecBSplineSpan(nullptr, px[0], py[0], px[1], py[1], px[2], py[2], px[3], py[3], 0, 1, 1200, 3,
                                    "", 1);
         }},
        {"relative move", [] { return MoveRelativeXYZC(nullptr, 20, 0, 0, 0, 1200, 3, 1); }},
        {"tangential line", [] { return ExecLinearMoveTangential(nullptr, 20, 0, 1200, 3, 1); }},
        // Faster than the dropped blocks can bring down: the ramp runs on along the path, dark.
        // C runs 150,000 steps/s here: a ramp of some ninety pieces, and the rest of its last
        // block at the start rate.
        {"helix", [] { return ExecHelixMove(nullptr, 1.0, 10.0, 1.0, 1200.0, 3); }, true, 40, 100, 160},
        // X and Y reverse every quarter turn at full speed: the ramp runs on across.
        {"spiral", [] { return ExecSpiralMove(nullptr, 1.0, 10.0, 1.0, 1200.0, 3); }},
        {"oscillation", [] { return ExecOscillateX(1, 2.0, 2.0); }},
    };
    int unknown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int pos0[kCardAxes];
        std::atomic<int>* const pos[kCardAxes] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
        std::atomic<size_t> escFrame{0};
        std::chrono::steady_clock::time_point escAt;
        // A loaded machine may run the whole move before the card queues deeply (the chord arc's
        // dashes cost it most): that tests no Esc, so the move runs again.
        for (int attempt = 0; attempt < 5 && escFrame == 0; ++attempt) {
            g_runAbortLatch = 0;
            g_moveFinished = 0;
            g_outputWord = 0x000C;
            g_laserOn = 1;
            while (card().QueueLevel() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Settle();
            for (int a = 0; a < kCardAxes; ++a) pos0[a] = pos[a]->load();
            g_linkPositionUnknown = 0;  // as after homing
            g_accelStepX = c.accel;
            // Esc once the move is well under way and the card queues something to take back.
            card().SetFrameHook([&](size_t n, const uint8_t*) {
                if (escFrame == 0 && n >= skip_ + c.escAfter && card().QueueLevel() >= kDeepEnough) {
                    escAt = std::chrono::steady_clock::now();
                    escFrame = n;
                    ui::SetKeyState(ui::VK_ESCAPE, true);
                }
            });
            const int result = c.run();
            card().SetFrameHook(nullptr);
            ui::ClearKeyState();
            if (escFrame != 0) {
                EXPECT_EQ(result, 1);
            }
        }
        if (escFrame == 0) {
            ADD_FAILURE() << "the move ended before Esc every time, " << Frames().size() << " frames";
            continue;
        }
        const std::vector<Frame> frames = Frames();
        // From the first dark frame after Esc on, nothing cuts.
        size_t dark = escFrame - skip_;
        while (dark < frames.size() &&
               (frames[dark].command || frames[dark].gate != 0 || (frames[dark].word & 0x000C) != 0))
            ++dark;
        if (dark >= frames.size()) {
            ADD_FAILURE() << "no dark frame";
            continue;
        }
        EXPECT_LT(card().ArrivalTime(skip_ + dark) - escAt, std::chrono::milliseconds(300));
        for (size_t i = dark; i < frames.size(); ++i) {
            if (frames[i].command) continue;
            EXPECT_EQ(frames[i].gate, 0) << i;
            EXPECT_EQ(frames[i].word & 0x000C, 0) << i;
        }
        // The card's queue beyond the stop margin and the ramp never ran.
        size_t moving = 0;
        for (size_t i = dark; i < frames.size(); ++i) moving += lintest::HasSteps(frames[i]) ? 1 : 0;
        EXPECT_LE(moving, c.moving);
        // A hold that reaches the card late, after it ran its queue down, leaves nobody knowing
        // what ran (a stalled machine does that): the program says the position is unknown.
        if (g_linkPositionUnknown.load() != 0) {
            std::printf("%s: a late hold left the position unknown\n", c.what);
            ++unknown;
            continue;
        }
        const auto kept = Kept();
        for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(pos[a]->load() - pos0[a], kept[a]) << "axis " << a;
        if (c.ramps) {
            SCOPED_TRACE("the ramp");
            waysout::ExpectRamp(card().Runs(), {escAt}, std::clamp(c.accel * 6.0, 1600.0, 9000.0),
                                std::max(static_cast<double>(g_startRateXY[0]), 1001.0));
        }
    }
    // Only a stall of the machine makes a hold late: not most of the table.
    EXPECT_LE(unknown, 2);
    g_outputWord = 0;
    g_laserOn = 0;
}

}  // namespace
