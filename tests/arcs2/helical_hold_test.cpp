// Helical arcs interrupted: pause and continue with the card's queue taken back, a jog in the
// hold, the output word after continue, the stop ramp and the single-block correction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "motion/arc_frame.h"
#include "motion/helical_arc.h"
#include "tests/arcs2/arc_fixture.h"

namespace {

using arctest::ArcFixture;
using arctest::Frame;

class HelicalHold : public ArcFixture {
protected:
    void SetUp() override {
        ArcFixture::SetUp();
        card().SetMode(cardsim::Mode::kRealTime);
        g_modalMotion = 2;
        Settle();
    }
    bool SawHold() {
        for (const Frame& f : Frames())
            if (f.command && f.code == kCardHold) return true;
        return false;
    }
    // Pauses at the given frame and continues once the hold has begun; `inHold` runs then.
    void PauseThenContinue(size_t at, std::function<void()> inHold = {}) {
        paused_ = continued_ = false;
        card().SetFrameHook([this, at, inHold](size_t n, const uint8_t*) {
            if (!paused_ && n == skip_ + at) {
                g_pauseEvent.Set();
                paused_ = true;
            } else if (paused_ && !continued_ && g_manualOpsAllowed.load() == 1 && n > skip_ + at + 120) {
                if (inHold) inHold();
                g_continueEvent.Set();
                continued_ = true;
            }
        });
    }
    bool paused_ = false, continued_ = false;
};

constexpr int kDeepEnough = 12;  // segments queued: more than the card's stop margin
// The first pause lets 120 ms (12 segments) run before it is asked.
constexpr int kDeepForTheFirst = kDeepEnough + 12;

// With the laser on the sender blends, and a take-back then holds steps that are no angle's own;
// a second pause soon after a continue meets the card still running the first one's ramp.
TEST_F(HelicalHold, PauseAndContinueKeepEveryAxisTotal) {
    struct Case {
        int plane;
        int pauses;
    } cases[] = {{0, 1}, {1, 1}, {0, 2}};
    std::atomic<int>* const pos[kCardAxes] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
    for (bool laser : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "plane " << c.plane << ", " << c.pauses << " pauses"
                                            << (laser ? ", laser on" : ", laser off"));
            g_stepTrackState = c.plane;
            g_outputWord = laser ? 0x000C : 0;
            g_laserOn = laser ? 1 : 0;
            g_stepResidueX = g_stepResidueY = 0.0;
            while (card().QueueLevel() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Settle();
            int pos0[kCardAxes];
            for (int a = 0; a < kCardAxes; ++a) pos0[a] = pos[a]->load();
            int paused = 0, continued = 0;
            size_t pauseAt = skip_ + 25;
            g_manualOpsAllowed = 0;
            card().SetFrameHook([&](size_t n, const uint8_t*) {
                // Each pause waits for a queue deep enough to take back: a loaded machine may send
                // slower than the card runs for a while.
                const int deep = paused == 0 ? kDeepForTheFirst : kDeepEnough;
                if (paused == continued && paused < c.pauses && n >= pauseAt && g_manualOpsAllowed.load() == 0 &&
                    card().QueueLevel() >= deep) {
                    // The first pause once the card ran part of its queue at full feed: a good
                    // stretch to take back, and the blending moves many steps there.
                    if (paused == 0) std::this_thread::sleep_for(std::chrono::milliseconds(120));
                    g_pauseEvent.Set();
                    ++paused;
                } else if (paused > continued && g_manualOpsAllowed.load() == 1 && n > pauseAt + 60) {
                    g_continueEvent.Set();
                    ++continued;
                    pauseAt = n + 8;  // the next pause comes while the arc runs again
                }
            });
            ASSERT_EQ(ExecHelicalArcCCW(nullptr, 10, 0, -5, 0, 4, 20, 3000, 3, 1, 1), 0);
            card().SetFrameHook(nullptr);
            EXPECT_EQ(continued, c.pauses);
            EXPECT_TRUE(SawHold());  // the queue was deep enough to take segments back
            g_laserOn = 0;  // as the M08 after it: the delay line no longer blends
            const auto kept = Kept();
            const int helix = c.plane == 0 ? kAxisZ : kAxisY;
            const int second = c.plane == 0 ? kAxisY : kAxisZ;
            EXPECT_EQ(kept[kAxisX], 10000);
            EXPECT_EQ(kept[second], 0);
            EXPECT_EQ(kept[helix], 4000);
            EXPECT_EQ(kept[kAxisC], 20000);
            for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(pos[a]->load() - pos0[a], kept[a]) << "axis " << a;
        }
    }
    g_outputWord = 0;
}

TEST_F(HelicalHold, TakeBackCountsOnlyWhatTheCardDroppedOrNeverGot) {
    // A pause while the sender still holds the newest step back: that step never reached the
    // card and must not run twice. With a delay the hold reaches the card 200 ms late (a stalled
    // sender) and the card has run more of its queue than the last reply said. The plane arc
    // shares the take-back.
    for (bool helical : {true, false}) {
        for (int delay : {0, 200}) {
            SCOPED_TRACE(std::string(helical ? "helical" : "plane") + " delay " + std::to_string(delay));
            Settle();
            paused_ = continued_ = false;
            card().SetFrameHook([this, delay](size_t n, const uint8_t*) {
                if (!paused_ && n == skip_ + 20) {
                    card().DelayNextHold(delay);
                    g_pauseEvent.Set();
                    paused_ = true;
                } else if (paused_ && !continued_ && g_manualOpsAllowed.load() == 1 && n > skip_ + 140) {
                    g_continueEvent.Set();
                    continued_ = true;
                }
            });
            const int r = helical ? ExecHelicalArcCCW(nullptr, 10, 0, -5, 0, 4, 20, 1200, 3, 1, 1)
                                  : ExecArcMove(nullptr, 10, 0, -5, 0, 1200, 3, 0, 0, 1, 1);
            ASSERT_EQ(r, 0);
            card().SetFrameHook(nullptr);
            EXPECT_TRUE(continued_);
            EXPECT_TRUE(SawHold());
            const auto kept = Kept();
            EXPECT_EQ(kept[kAxisX], 10000);
            EXPECT_EQ(kept[kAxisY], 0);
            EXPECT_EQ(kept[kAxisZ], helical ? 4000 : 0);
            EXPECT_EQ(kept[kAxisC], helical ? 20000 : 0);
        }
    }
}

TEST_F(HelicalHold, BackRetracesTheFurtherAxesWithTheirOwnDirections) {
    for (bool cw : {false, true}) {
        SCOPED_TRACE(cw ? "clockwise" : "counter-clockwise");
        g_runDirection = 1;
        g_continuePrev = 0;
        g_moveInterruptState = 3;
        Settle();
        bool paused = false, back = false;
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (!paused && n == skip_ + 40) {
                g_pauseEvent.Set();
                paused = true;
            } else if (paused && !back && g_manualOpsAllowed.load() == 1 && n > skip_ + 160) {
                g_backEvent.Set();
                back = true;
            }
        });
        const int r = cw ? ExecHelicalArcCW(nullptr, 10, 0, -5, 0, 4, -20, 3000, 3, 1, 1)
                         : ExecHelicalArcCCW(nullptr, 10, 0, -5, 0, 4, -20, 3000, 3, 1, 1);
        card().SetFrameHook(nullptr);
        ASSERT_EQ(r, 0);
        EXPECT_TRUE(back);
        EXPECT_EQ(g_runDirection.load(), -1);
        for (const Frame& f : MoveFrames()) {
            EXPECT_LT(f.count[kAxisZ], 1000);  // never a negative count sent as 65,535-odd pulses
            EXPECT_LT(f.count[kAxisC], 1000);
        }
        const auto kept = Kept();
        for (int a : {kAxisX, kAxisY, kAxisZ, kAxisC}) EXPECT_EQ(kept[a], 0) << a;  // back at the start
    }
    g_runDirection = 1;
    g_continuePrev = 0;
    g_moveInterruptState = 3;
}

TEST_F(HelicalHold, AnyJogInTheHoldIsUndoneBeforeContinuing) {
    PauseThenContinue(40, [] { g_stepCount[0] = 5; });  // as if jogged 5 pulses along X
    ASSERT_EQ(ExecHelicalArcCW(nullptr, 10, 0, -5, 0, 2, 0, 3000, 3, 1, 1), 0);
    card().SetFrameHook(nullptr);
    const auto kept = Kept();
    EXPECT_EQ(kept[kAxisX], 10000 - 5);  // the jog itself sent nothing here: only its return
    EXPECT_EQ(kept[kAxisZ], 2000);
}

// A cut lit when it paused is lit again after the continue, laser and gas, whichever way it turns.
TEST_F(HelicalHold, ContinueRelightsTheCutEitherWay) {
    for (bool cw : {false, true}) {
        SCOPED_TRACE(cw ? "clockwise" : "counter-clockwise");
        g_outputWord = 0x000C;  // laser and gas on
        g_laserOn = 1;
        Settle();
        PauseThenContinue(30);
        const int r = cw ? ExecHelicalArcCW(nullptr, 10, 0, -5, 0, 2, 0, 3000, 3, 1, 1)
                         : ExecHelicalArcCCW(nullptr, 10, 0, -5, 0, 2, 0, 3000, 3, 1, 1);
        card().SetFrameHook(nullptr);
        ASSERT_EQ(r, 0);
        EXPECT_EQ(g_laserOn.load(), 1);
        EXPECT_EQ(g_outputWord.load() & 0x000C, 0x000C);
    }
}

TEST_F(HelicalHold, StopRunsTheRampToItsOwnEnd) {
    int stops = 0;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (n >= skip_ + 30 && stops < 50) {  // the event keeps coming: the ramp does not look
            g_stopEvent.Set();
            ++stops;
        }
    });
    g_outputWord = 0x0004;
    g_laserOn = 1;
    EXPECT_EQ(ExecHelicalArcCCW(nullptr, 0, 0, -20, 0, 5, 0, 3000, 3, 1, 1), 1);
    card().SetFrameHook(nullptr);
    g_stopEvent.Reset();
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_EQ(g_outputWord.load() & 0x0004, 0);
    EXPECT_LT(Kept()[kAxisZ], 5000);
}

class HelicalSingleBlock : public ArcFixture {};

TEST_F(HelicalSingleBlock, PartialArcWaitsAndIsRewrittenThroughTheCorrectedEnd) {
    LoadRows({"N10 G02 X10 Y0 I5 J0 Z2 F3000", "M02"});
    g_arcSplitPiece = 0;  // what an earlier split plane arc left: a helical arc is its own last piece
    g_arcSplitPoint1[0] = 5;
    g_arcSplitPoint1[1] = 5;
    bool waited = false;
    card().SetFrameHook([&](size_t, const uint8_t*) {
        if (g_moveFinished.load() == 1 && !waited) {
            waited = true;
            g_stepCount[0] = 250;  // the operator jogged 0.25 mm along X in the wait
            ui::SetKeyState(ui::VK_SPACE, true);
            ui::SetKeyState(ui::VK_SPACE, false);
        }
    });
    ASSERT_EQ(ExecHelicalArcCW(nullptr, 10, 0, -5, 0, 2, 0, 3000, 11, 1, 1), 0);
    card().SetFrameHook(nullptr);
    EXPECT_TRUE(waited);
    double cx = 0, cy = 0;
    CircleCenterFrom3Points(0, 0, 5, 5, 10.25, 0, &cx, &cy);
    char want[80];
    std::snprintf(want, sizeof want, "G02 X%.4f Y%.4f I%.4f J%.4f\n", 10.25, 0.0, cx, cy);
    EXPECT_STREQ(g_programLines[0].text, want);
    EXPECT_EQ(g_movePulses[0].load(), 250);
}

TEST_F(HelicalSingleBlock, KeysTypedIntoTextDoNotAcceptTheArc) {
    LoadRows({"G02 X10 Y0 I5 J0 Z2 F3000", "M02"});
    g_arcSplitPiece = 0;
    g_arcSplitPoint1[0] = 5;
    g_arcSplitPoint1[1] = 5;
    int waited = 0;
    card().SetFrameHook([&](size_t, const uint8_t*) {
        if (g_moveFinished.load() != 1) return;
        if (++waited == 1) {
            ui::SetKeyState(ui::VK_SPACE, true, true);  // into the editor, held
            ui::SetKeyState(ui::VK_RETURN, true, true);  // into the editor, and let go
            ui::SetKeyState(ui::VK_RETURN, false);
        } else if (waited == 20) {
            ui::SetKeyState(ui::VK_SPACE, false);
            ui::SetKeyState(ui::VK_RETURN, true);  // on the panel
            ui::SetKeyState(ui::VK_RETURN, false);
        }
    });
    ASSERT_EQ(ExecHelicalArcCW(nullptr, 10, 0, -5, 0, 2, 0, 3000, 11, 1, 1), 0);
    card().SetFrameHook(nullptr);
    EXPECT_GE(waited, 20);
    EXPECT_LT(waited, 25);
}

TEST_F(HelicalSingleBlock, FullCircleIsRewrittenThroughTheSplitPointsWithoutWaiting) {
    LoadRows({"G03 X0 Y0 I5 J0 Z3", "M02"});
    g_arcSplitPoint1[0] = 7.5;
    g_arcSplitPoint1[1] = -4.330127;
    g_arcSplitPoint2[0] = 7.5;
    g_arcSplitPoint2[1] = 4.330127;
    ASSERT_EQ(ExecHelicalArcCCW(nullptr, 0, 0, -5, 0, 3, 0, 3000, 11, 1, 1), 0);
    EXPECT_STREQ(g_programLines[0].text, "G03 X0.0000 Y0.0000 I5.0000 J0.0000\n");
    EXPECT_EQ(Kept()[kAxisZ], 3000);
}

TEST_F(HelicalSingleBlock, StopInTheWaitReturnsOne) {
    card().SetFrameHook([&](size_t, const uint8_t*) {
        if (g_moveFinished.load() == 1) g_stopEvent.Set();
    });
    EXPECT_EQ(ExecHelicalArcCCW(nullptr, 10, 0, -5, 0, 2, 0, 3000, 11, 1, 1), 1);
    card().SetFrameHook(nullptr);
    g_stopEvent.Reset();
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_STREQ(g_programLines[0].text, "G02 X10 Y0 I5 J0 Z10 F3000");
}

TEST_F(HelicalSingleBlock, ATextTooLongForTheRowLeavesItAndSaysSo) {
    LoadRows({"G02 X9999999999 Y-9999999999 Z2", "M02"});
    g_arcSplitPoint1[0] = 5;
    g_arcSplitPoint1[1] = 5;
    ui::SetKeyState(ui::VK_RETURN, true);
    ASSERT_EQ(ExecHelicalArcCW(nullptr, 10, 0, -5, 0, 2, 0, 3000, 11, 1, 1), 0);
    ui::SetKeyState(ui::VK_RETURN, false);
    EXPECT_STREQ(g_programLines[0].text, "G02 X9999999999 Y-9999999999 Z2");
    ASSERT_EQ(lintest::Messages().size(), 1u);
    EXPECT_NE(lintest::Messages()[0].find("Line 1"), std::string::npos);
}

}  // namespace
