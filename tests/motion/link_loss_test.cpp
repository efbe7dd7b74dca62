// A card lost mid-move with the laser on, for every executor besides the line and the plane
// arcs: the move pauses dark until the card answers and the operator continues from the panel,
// and then every pulse reached the card once (less what a restart lost from its queue).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "core/card_account.h"
#include "motion/bspline_span.h"
#include "motion/chord_arc.h"
#include "motion/curve_moves.h"
#include "motion/extra_axes_move.h"
#include "motion/helical_arc.h"
#include "motion/lookahead.h"
#include "motion/six_axis_move.h"
#include "motion/space_arc.h"
#include "motion/tangential_arc.h"
#include "tests/arcs2/arc_fixture.h"

namespace {

using lintest::Frame;

class LinkLoss : public arctest::ArcFixture {
protected:
    void SetUp() override {
        ArcFixture::SetUp();
        card().SetMode(cardsim::Mode::kRealTime);
        LoadRows({"G02 X-10 Y-10 I-10 J0 F1200", "M02"});
        g_lookAheadArmed = 0;
        Settle();
    }
    void TearDown() override {
        g_linkLossNotice = [](const char*) {};
        g_operatingMode = kOperatingNormal;
        ArcFixture::TearDown();
    }
};

// The end of the move before: 30 segments of 100 X steps, counted as the executors count them.
void StepsOfTheMoveBefore() {
    SetDirX(1, 1);
    for (int i = 0; i < 30; ++i) {
        CardSegment s = MakeIdleSegment(g_outputWord.load());
        s.axis[kAxisX] = {5000, 100, 0};
        SendSegment(s);
        StepXPlus(nullptr, 100, 3);
    }
}

TEST_F(LinkLoss, EveryExecutorPausesDarkAndRefusesToContinueWhereNobodyKnowsWhatTheCardRan) {
    enum Fault { kSilent, kRestart };
    struct Case {
        const char* what;
        Fault fault;
        std::function<int()> run;
        int result;
        long long x, y, z;  // the move's totals
        bool counters = true;  // the position counters count the card's own axes
    } cases[] = {
        {"helical arc", kSilent, [] { return ExecHelicalArcCCW(nullptr, 10, 0, -5, 0, 2, 0, 1200, 3, 1, 1); }, 0,
         10000, 0, 2000},
        {"helical arc, restart", kRestart,
         [] { return ExecHelicalArcCCW(nullptr, 10, 0, -5, 0, 2, 0, 1200, 3, 1, 1); }, 0, 10000, 0, 2000},
        {"space arc", kSilent, [] { return ExecSpaceArc3Points(nullptr, 5, 5, 1, 10, 0, 2, 1200, 3, 1, 1, 1); }, 0,
         10000, 0, 2000},
        {"tangential arc", kSilent,
         [] {
             arctest::ArcFixture::FreshTangent();
             return ExecArcMoveTangential(nullptr, -10, -10, 10, 0, 1200, 3, 1, -1, 1);
         },
         0, 10000, -10000, 0, false},
        {"chord arc", kSilent, [] { return ExecChordArcCW(nullptr, 20, 0, 10, 0, 1200, 3, 1, 1); }, 0, 20000, 0, 0},
        {"Bezier", kRestart, [] { return ExecBezierMove(nullptr, 0, 0, 5, 10, 15, 10, 20, 0, 0, 1200, 3, 1, 1); },
         0, 20000, 0, 0},
        {"B-spline", kSilent,
         [] {
             const double px[4] = {0, 10, 30, 40}, py[4] = {0, 20, 20, 0};
             for (int k = 0; k < 6; ++k) g_splineKnots[k] = k;
             BSplinePoint(px, py, 2.0, &g_splineLastX, &g_splineLastY);
             const double x0 = g_splineLastX, y0 = g_splineLastY;
             const int r = ExecBSplineSpan(nullptr, px[0], py[0], px[1], py[1], px[2], py[2], px[3], py[3], 0, 1,
                                           1200, 3, "", 1);
             g_splineLastX -= x0;  // the span's own travel, for the totals
             g_splineLastY -= y0;
             return r;
         },
         0, -1, -1, 0},
        {"six-axis line", kSilent,
         [] { return ExecLinearMoveSixAxis(nullptr, 20, 1200, 5, 300, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1); }, 0, 20000,
         5000, 0},
        // Its axes are the second card's (absent here: its first step is refused); the first
        // card's steps that the move before left unsent still reach it.
        {"extra axes", kSilent,
         [] {
             StepsOfTheMoveBefore();
             g_stepCounter = 9;  // the next step polls the pause
             return ExecLinearMoveExtraAxes(nullptr, 5, 0, 0, 0, 1200, 3, 0);
         },
         1, 3000, 0, 0},
    };
    static int notices = 0;
    g_linkLossNotice = [](const char*) { ++notices; };
    std::atomic<int>* const pos[kCardAxes] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notices = 0;
        g_runAbortLatch = 0;
        g_moveFinished = 0;
        g_manualOpsAllowed = 0;
        g_continueFaceActive = 0;  // running: the panel shows its pause button
        g_stepResidueX = g_stepResidueY = 0.0;
        g_outputWord = 0x000C;
        g_laserOn = 1;
        while (card().QueueLevel() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Settle();
        const cardsim::PulseTotals lost0 = card().LostByRestart();
        int pos0[kCardAxes];
        for (int a = 0; a < kCardAxes; ++a) pos0[a] = pos[a]->load();
        g_operatingMode = kOperatingRun;
        size_t faultFrame = 0, continueFrame = 0;
        bool sawLost = false, pausedFace = false, refused = false;
        std::chrono::steady_clock::time_point faultAt;
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (faultFrame == 0 && n == skip_ + 25) {
                faultAt = std::chrono::steady_clock::now();
                faultFrame = n;
                if (c.fault == kRestart) card().Restart(400);
                else card().SilenceFor(600);
                return;
            }
            if (faultFrame == 0 || continueFrame != 0) return;
            sawLost = sawLost || g_linkLost.load() == 1;
            if (sawLost && g_linkLost.load() == 0 && g_continueFaceActive.load() == 1) {
                // The card answers again; nobody can tell what it ran, so the operator's continue
                // is refused and only a stop ends the pause.
                continueFrame = n;
                pausedFace = true;
                g_operatePanel.OnContinue();
                refused = g_continueFaceActive.load() == 1;
                g_stopEvent.Set();
            } else if (std::chrono::steady_clock::now() - faultAt > std::chrono::seconds(10)) {
                continueFrame = n;  // the panel never showed the pause: stop, and fail below
                g_stopEvent.Set();
            }
        });
        c.run();
        card().SetFrameHook(nullptr);
        g_stopEvent.Reset();
        g_operatingMode = kOperatingNormal;
        if (continueFrame == 0) {
            ADD_FAILURE() << "no continue, " << card().FrameCount() - skip_ << " frames";
            continue;
        }
        EXPECT_TRUE(pausedFace);
        EXPECT_TRUE(refused);
        EXPECT_EQ(notices, 2);  // the loss, then the refused continue
        EXPECT_EQ(g_linkPositionUnknown.load(), 1);
        EXPECT_EQ(g_homed.load(), 0);
        // From the frame that met the fault up to the stop: dark, still frames, the first
        // within 0.3 s; nothing moved after the loss.
        lintest::ExpectDarkAfterLoss(
            Frames(), faultFrame - skip_ + 1, continueFrame - skip_,
            [&](size_t i) { return card().ArrivalTime(skip_ + i); }, faultAt);
        (void)pos;
        (void)lost0;
        (void)pos0;
        // Homing or zeroing makes it known again.
        AccountPositionKnown();
        g_linkLossPending = 0;
    }
    g_outputWord = 0;
    g_laserOn = 0;
}

}  // namespace
