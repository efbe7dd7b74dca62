// Pause, continue, back-run, return to start, single-block correction and corner blending of
// the linear executor, against the card model with its queue.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "core/cut_sequence.h"
#include "platform/ui/app.h"
#include "platform/ui/window.h"
#include "motion/card_hold.h"
#include "tests/motion/linear_fixture.h"

namespace {

using lintest::Frame;
using lintest::LinearFixture;

class LinearPause : public LinearFixture {
protected:
    void SetUp() override {
        LinearFixture::SetUp();
        card().SetMode(cardsim::Mode::kRealTime);
        Settle();
    }
    bool SawCommand(int code) {
        for (const Frame& f : Frames())
            if (f.command && f.code == code) return true;
        return false;
    }
    size_t FramesNow() const { return card_->card().FrameCount(); }
};

TEST_F(LinearPause, PauseOnTheFirstStepsSendsNoHold) {
    g_pauseEvent.Set();
    g_continueEvent.Set();
    ASSERT_EQ(ExecLinearMove(nullptr, 3, 0, 0, 0, 1200, 3, nullptr, 1), 0);
    EXPECT_FALSE(SawCommand(kCardHold));
    EXPECT_EQ(Kept()[kAxisX], 3000);
}

TEST_F(LinearPause, F9ThenF11MidMoveKeepsEveryPulse) {
    bool paused = false, continued = false;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (!paused && n == skip_ + 30) {
            ui::SetKeyState(ui::VK_F9, true);
            ui::SetKeyState(ui::VK_F9, false);
            paused = true;
        } else if (paused && !continued && g_moveFinished.load() == 1) {
            ui::SetKeyState(ui::VK_F11, true);
            ui::SetKeyState(ui::VK_F11, false);
            continued = true;
        }
    });
    ASSERT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 1200, 3, nullptr, 1), 0);
    card().SetFrameHook(nullptr);
    EXPECT_TRUE(continued);
    EXPECT_TRUE(SawCommand(kCardHold));  // the queue was deep enough to hold
    EXPECT_EQ(Kept()[kAxisX], 10000);
}

TEST_F(LinearPause, LateHoldTakesBackOnlyWhatTheCardDropped) {
    // The hold reaches the card 200 ms late (a stalled sender): its queue drained by then, and
    // the continue must not send again what the card had already run. Late on the first hold
    // frame (the question of the queue) or on the second (the hold that drops).
    for (int skip : {0, 1}) {
        SCOPED_TRACE(skip);
        Settle();
        bool paused = false, continued = false;
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (!paused && n == skip_ + 30) {
                card().DelayNextHold(200, skip);
                g_pauseEvent.Set();
                paused = true;
            } else if (paused && !continued && g_moveFinished.load() == 1) {
                g_continueEvent.Set();
                continued = true;
            }
        });
        ASSERT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 1200, 3, nullptr, 1), 0);
        card().SetFrameHook(nullptr);
        EXPECT_TRUE(continued);
        EXPECT_TRUE(SawCommand(kCardHold));
        if (skip == 0) {
            EXPECT_EQ(Kept()[kAxisX], 10000);
        } else {
            // The card ran dry before the hold: what it dropped is told by the clock, to within
            // the segment it was running (200 pulses at this feed).
            EXPECT_NEAR(Kept()[kAxisX], 10000, 200);
        }
    }
}

TEST_F(LinearPause, ACardThatStoodAtTheQuestionGetsNoStepUntilTheContinue) {
    // The question of the pause reaches the card so late that its queue ran dry: the segment the
    // sender still held back must not go out after it (lit, at speed, as the cut handed it in);
    // the continue sends it, and the line ends at its length.
    bool paused = false, continued = false;
    size_t continuedAt = 0;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (!paused && n == skip_ + 30) {
            card().DelayNextHold(600, 0);
            g_pauseEvent.Set();
            paused = true;
        } else if (paused && !continued && g_moveFinished.load() == 1) {
            g_continueEvent.Set();
            continued = true;
            continuedAt = n - skip_;
        }
    });
    ASSERT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 1200, 3, nullptr, 1), 0);
    card().SetFrameHook(nullptr);
    ASSERT_TRUE(continued);
    const std::vector<Frame> frames = Frames();
    size_t question = frames.size(), moved = 0;
    for (size_t i = 0; i < frames.size() && i < continuedAt; ++i) {
        if (frames[i].command && frames[i].code == kCardHold && question == frames.size()) question = i;
        if (i > question && lintest::HasSteps(frames[i])) ++moved;
    }
    ASSERT_LT(question, frames.size()) << "no hold reached the card";
    EXPECT_EQ(moved, 0u) << "segments with steps between the pause's question and the continue";
    EXPECT_EQ(Kept()[kAxisX], 10000);
}

// A second pause right after a continue: the card still queues the first stop ramp, which the
// history forgot when that ramp ended. Every step handed in is kept by the card or given back.
TEST_F(LinearPause, SecondTakeBackRightAfterARampLosesNoStep) {
    g_accelStepX = 1000;  // ramp steps of 6,000 pulses/s: the ramp re-sends every dropped segment
    SetDirX(1, 1);
    int handedIn = 0;
    auto send = [&](int segments) {
        for (int i = 0; i < segments; ++i) {
            CardSegment s = MakeIdleSegment(g_outputWord.load());
            s.axis[kAxisX] = {500, 10000, 0};  // 0.1 s each: nothing drains meanwhile to speak of
            SendSegment(s);
            StepXPlus(nullptr, 10000, 3);
            handedIn += 10000;
        }
    };
    send(20);
    ASSERT_GT(TakeBackQueued(100), 0);
    const int firstBack = g_unsentPulses[kAxisX];
    ASSERT_GT(card().QueueLevel(), kCardStopMargin + 2);  // the margin and the ramp still queue
    send(3);
    const int secondBack = TakeBackQueued(100) > 0 ? g_unsentPulses[kAxisX] : 0;
    EXPECT_GT(secondBack, 0);
    EXPECT_EQ(Kept()[kAxisX] + firstBack + secondBack, handedIn);
    EXPECT_EQ(g_posX.load(), Kept()[kAxisX]);
}

// Pause and Esc in the middle of a cut: the card's rate falls over the ramp, never by more than
// one ramp step, down to the start rate; after Esc nothing cuts beyond the stop margin and the
// position counters hold what the card ran; after a pause the move still ends exact.
TEST_F(LinearPause, PauseAndEscRampTheCardDownAndKeepItsPosition) {
    constexpr double kRampStep = 1600, kFloor = 2000;  // accel step 100 x 6; the start rate
    for (bool esc : {false, true}) {
        SCOPED_TRACE(esc ? "Esc" : "pause");
        g_runAbortLatch = 0;
        g_outputWord = 0x000C;
        g_laserOn = 1;
        while (card().QueueLevel() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Settle();
        const int pos0 = g_posX.load();
        bool stopped = false, continued = false;
        size_t stopFrame = 0;
        std::chrono::steady_clock::time_point stopAt;
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (!stopped && n == skip_ + 60) {
                stopAt = std::chrono::steady_clock::now();
                stopFrame = n;
                if (esc) ui::SetKeyState(ui::VK_ESCAPE, true);
                else g_pauseEvent.Set();
                stopped = true;
            } else if (!esc && stopped && !continued && g_moveFinished.load() == 1) {
                g_continueEvent.Set();
                continued = true;
            }
        });
        const int r = ExecLinearMove(nullptr, 20, 0, 0, 0, 1200, 3, nullptr, 1);
        card().SetFrameHook(nullptr);
        ui::ClearKeyState();
        ASSERT_TRUE(stopped);
        const std::vector<Frame> frames = Frames();
        const lintest::RampFalls ramp = lintest::MeasureRamp(frames);
        ASSERT_TRUE(ramp.found);
        EXPECT_LE(ramp.largestFall, kRampStep + 50);
        EXPECT_LT(ramp.stopRate, kFloor + kRampStep);
        if (esc) {
            EXPECT_EQ(r, 1);
            // Every frame after the hold is dark, and the first came at once.
            const size_t dark = lintest::ExpectDarkAfterFirstHold(frames);
            EXPECT_LT(card().ArrivalTime(skip_ + dark) - stopAt, std::chrono::milliseconds(300));
            EXPECT_GT(stopFrame, 0u);
            const auto kept = Kept();
            EXPECT_EQ(g_posX.load() - pos0, kept[kAxisX]);
            EXPECT_GT(kept[kAxisX], 0);
            EXPECT_LT(kept[kAxisX], 20000);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(continued);
            EXPECT_EQ(Kept()[kAxisX], 20000);
            EXPECT_EQ(g_posX.load() - pos0, 20000);
        }
    }
    g_outputWord = 0;
    g_laserOn = 0;
}

// The card goes silent or restarts in the middle of a cut: laser and gas go off at once, nothing
// moves until the card answers and the operator continues, one message tells it, and after the
// continue every pulse reached the card once (less what a restart itself lost).
TEST_F(LinearPause, LostCardPausesTheCutDarkUntilItAnswersAndTheContinue) {
    struct Case {
        const char* what;
        int silentMs;
        bool restart;
        size_t atFrame;  // early, the card queues only a few segments
    } cases[] = {{"silent 2 s", 2000, false, 60},
                 {"restart, silent 1.5 s", 1500, true, 60},
                 {"restart at once", 0, true, 60},
                 {"restart, silent 0.05 s", 50, true, 60},
                 {"restart early, silent 0.05 s", 50, true, 25}};
    std::vector<std::string> notices;
    static std::vector<std::string>* sink = nullptr;
    sink = &notices;
    g_linkLossNotice = [](const char* text) { sink->push_back(text); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notices.clear();
        lintest::Messages().clear();
        g_outputWord = 0x000C;
        g_laserOn = 1;
        while (card().QueueLevel() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Settle();
        const cardsim::PulseTotals lost0 = card().LostByRestart();
        g_operatingMode = kOperatingRun;
        const int pos0 = g_posX.load();
        size_t faultFrame = 0, continueFrame = 0;
        bool pausedFace = false, refused = false;
        std::chrono::steady_clock::time_point faultAt;
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (faultFrame == 0 && n == skip_ + c.atFrame) {
                faultAt = std::chrono::steady_clock::now();
                faultFrame = n;
                if (c.restart) card().Restart(c.silentMs);
                else card().SilenceFor(c.silentMs);
            } else if (faultFrame != 0 && continueFrame == 0 && g_linkLost.load() == 0 &&
                       g_moveFinished.load() == 1 && n > faultFrame + 3 && g_linkLossPending.load() == 1 &&
                       g_continueFaceActive.load() == 1) {
                // The operator continues from the panel: the loss must have left it paused, and
                // with no reply telling what the card ran, the continue is refused; a stop ends it.
                continueFrame = n;
                pausedFace = g_continueFaceActive.load() == 1;
                g_operatePanel.OnContinue();
                refused = g_continueFaceActive.load() == 1;
                g_stopEvent.Set();
            }
        });
        ExecLinearMove(nullptr, 20, 0, 0, 0, 1200, 3, nullptr, 1);
        card().SetFrameHook(nullptr);
        g_stopEvent.Reset();
        g_operatingMode = kOperatingNormal;
        ASSERT_GT(continueFrame, 0u);
        EXPECT_TRUE(pausedFace);
        EXPECT_TRUE(refused);
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(notices[0].rfind("板卡网络通讯故障!!!", 0), 0u) << notices[0];
        EXPECT_NE(notices[0].find("position is unknown"), std::string::npos);  // no reply told what ran
        EXPECT_NE(notices[1].find("position is unknown"), std::string::npos);  // the refused continue
        EXPECT_TRUE(lintest::Messages().empty());
        const std::vector<Frame> frames = Frames();
        // After the frame that met the fault, up to the continue: dark, still frames only, the
        // first within 0.3 s.
        lintest::ExpectDarkAfterLoss(
            frames, faultFrame - skip_ + 1, continueFrame - skip_,
            [&](size_t i) { return card().ArrivalTime(skip_ + i); }, faultAt);
        const long long lost = card().LostByRestart().pulses[kAxisX] - lost0.pulses[kAxisX];
        EXPECT_EQ(c.restart, lost > 0);
        (void)pos0;
        EXPECT_EQ(g_linkPositionUnknown.load(), 1);
        AccountPositionKnown();  // as homing or zeroing does
        g_linkLossPending = 0;
    }
    g_linkLossNotice = [](const char*) {};
    g_outputWord = 0;
    g_laserOn = 0;
}

// This side stalls for longer than the card's queue lasts (a loaded PC): the queue runs empty
// as the card runs it, which is no restart. The cut goes on with nothing lost and no message.
TEST_F(LinearPause, StalledSenderIsNoCardRestart) {
    std::vector<std::string> notices;
    static std::vector<std::string>* sink = nullptr;
    sink = &notices;
    g_linkLossNotice = [](const char* text) { sink->push_back(text); };
    g_outputWord = 0x000C;
    g_laserOn = 1;
    while (card().QueueLevel() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Settle();
    g_operatingMode = kOperatingRun;
    g_homed = 1;
    const int pos0 = g_posX.load();
    int deepest = 0;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        deepest = std::max(deepest, card().QueueLevel());
        if (n == skip_ + 80) std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (!sink->empty() && g_linkLost.load() == 0) g_stopEvent.Set();  // fail, not hang, if taken for a loss
    });
    ASSERT_EQ(ExecLinearMove(nullptr, 20, 0, 0, 0, 1200, 3, nullptr, 1), 0);
    card().SetFrameHook(nullptr);
    g_operatingMode = kOperatingNormal;
    EXPECT_GT(deepest, 20);  // the queue was deep before the stall
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(g_linkLost.load(), 0);
    EXPECT_EQ(g_homed.load(), 1);
    EXPECT_EQ(Kept()[kAxisX], 20000);
    EXPECT_EQ(g_posX.load() - pos0, 20000);
    g_linkLossNotice = [](const char*) {};
    g_outputWord = 0;
    g_laserOn = 0;
}

// However short the jog, the back-run returns from it first: the retrace and every later cut run
// on the program's path.
TEST_F(LinearPause, BackRunReturnsFirstFromEveryJog) {
    struct Case {
        int jogged;
        bool returnsFirst;
    } cases[] = {{20, true}, {1500, true}, {2500, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jogged);
        g_moveInterruptState = 3;
        g_continuePrev = 0;
        Settle();
        bool paused = false, backed = false;
        size_t backFrame = 0;
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (!paused && n == skip_ + 30) {
                g_pauseEvent.Set();
                paused = true;
            } else if (paused && !backed && g_moveFinished.load() == 1) {
                g_stepCount[0] = c.jogged;  // the operator jogged X during the pause
                g_backEvent.Set();
                backed = true;
                backFrame = n;
            }
        });
        ASSERT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 1200, 3, nullptr, 1), 0);
        card().SetFrameHook(nullptr);
        ASSERT_TRUE(backed);
        // The relative move's first segment (X period 110, no steps) marks the return.
        bool returned = false;
        const auto frames = Frames();
        for (size_t i = backFrame - skip_; i < frames.size(); ++i)
            returned = returned || (!frames[i].command && frames[i].period[kAxisX] == 110 && !lintest::HasSteps(frames[i]));
        EXPECT_EQ(returned, c.returnsFirst);
        // The back-run retraces what was done: the head is at the line's start (less the return).
        EXPECT_EQ(Kept()[kAxisX], c.returnsFirst ? -c.jogged : 0);
        EXPECT_EQ(g_moveInterruptState.load(), 7);
    }
}

// 回起点 in a pause ends the move, nothing moving; the panel runs the return once the run is over.
TEST_F(LinearPause, ReturnToStartEndsTheMoveAndLeavesTheReturnToThePanel) {
    g_returnAfterRun = 0;
    bool paused = false;
    size_t asked = 0;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (!paused && n == skip_ + 30) {
            g_pauseEvent.Set();
            paused = true;
        } else if (paused && asked == 0 && g_moveFinished.load() == 1) {
            g_returnToStartEvent.Set();
            asked = n;
        }
    });
    EXPECT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 1200, 3, nullptr, 1), 1);
    card().SetFrameHook(nullptr);
    ASSERT_GT(asked, 0u);
    for (size_t i = asked - skip_; i < Frames().size(); ++i) EXPECT_FALSE(lintest::HasSteps(Frames()[i]));
    EXPECT_EQ(g_returnAfterRun.exchange(0), 1);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
}

TEST_F(LinearPause, StopEventEndsTheMoveWithOutputsOff) {
    g_outputWord = 0x000C;
    g_laserOn = 1;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (n == skip_ + 30) g_stopEvent.Set();
    });
    EXPECT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 1200, 3, nullptr, 1), 1);
    card().SetFrameHook(nullptr);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_EQ(g_outputWord.load() & 0x0004, 0);
}

// Every way a cut stops reaches a card that ran its queue dry meanwhile (a loaded PC): the stop's
// question finds it standing, and the segment the sender still holds back must not follow it,
// lit and at speed. The move has taken the stop event by then, so the link no longer sees it.
TEST_F(LinearPause, ACardThatStoodAtTheStopGetsNothingMoreOfTheCut) {
    struct Case {
        const char* what;
        void (*stop)(cardsim::Card&);
    } cases[] = {
        {"stop event", [](cardsim::Card&) { g_stopEvent.Set(); }},
        {"stop input", [](cardsim::Card& card) {
             const uint8_t stop[4] = {0, 0x10, 0, 0};  // input 20
             card.SetInputs(stop);
         }},
        {"Esc", [](cardsim::Card&) { ui::SetKeyState(ui::VK_ESCAPE, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        while (card().QueueLevel() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        g_outputWord = 0x000C;
        g_laserOn = 1;
        g_stopInputCount = 0;
        g_runAbortLatch = 0;
        Settle();
        const int pos0 = g_posX.load();
        bool stopped = false;
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (!stopped && n == skip_ + 30) {
                card().DelayNextHold(600, 0);
                c.stop(card());
                stopped = true;
            }
        });
        EXPECT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 1200, 3, nullptr, 1), 1);
        card().SetFrameHook(nullptr);
        ui::SetKeyState(ui::VK_ESCAPE, false);
        const uint8_t none[4] = {};
        card().SetInputs(none);
        g_stopInputCount = 0;
        ASSERT_TRUE(stopped);
        // From the question on nothing is lit and nothing moves (the stop input may leave the gas).
        const std::vector<Frame> frames = Frames();
        size_t question = 0;
        while (question < frames.size() && !(frames[question].command && frames[question].code == kCardHold)) ++question;
        ASSERT_LT(question, frames.size()) << "no hold reached the card";
        size_t lit = 0, moved = 0;
        for (size_t i = question; i < frames.size(); ++i) {
            if (frames[i].command) continue;
            lit += frames[i].gate != 0 || (frames[i].word & 0x0004) != 0 ? 1 : 0;
            moved += lintest::HasSteps(frames[i]) ? 1 : 0;
        }
        EXPECT_EQ(lit, 0u) << "lit segment frames after the stop's question";
        EXPECT_EQ(moved, 0u) << "segments with steps after the stop's question found the card standing";
        // What the card never got is off the counters too.
        const long long kept = Kept()[kAxisX];
        EXPECT_EQ(g_posX.load() - pos0, kept);
        EXPECT_LT(kept, 10000);
        EXPECT_EQ(g_outputWord.load() & 0x0004, 0);
    }
    g_outputWord = 0;
    g_laserOn = 0;
}

class CaretLineOnTheUiThread : public LinearFixture {};

TEST_F(CaretLineOnTheUiThread, OnlyKeyAndMouseInputIsDropped) {
    struct Sink : ui::Window {
        std::vector<int> users;
        int keys = 0;
        intptr_t OnUser(int msg, intptr_t, intptr_t) override {
            users.push_back(msg);
            return 0;
        }
        void OnKeyDown(int, int) override { ++keys; }
        void Make() { Register(nullptr); }
    } sink;
    ui::App app;
    app.Start();
    bool called = false;
    int result = -1;
    ui::Invoke([&] {
        sink.Make();
        ui::Post([&] { called = true; });
        ui::PostMessage(sink.GetSafeHwnd(), ui::WM_KEYDOWN, ui::VK_SPACE);
        ui::PostMessage(sink.GetSafeHwnd(), ui::WM_USER + 6);
        ui::PostMessage(sink.GetSafeHwnd(), ui::WM_KEYDOWN, ui::VK_SPACE);
        result = ExecLinearMove(nullptr, 10, 0, 0, 0, 600, kRunCaretLine, nullptr, 1);
    });
    ui::Invoke([] {});
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(called);
    EXPECT_EQ(sink.users, (std::vector<int>{ui::WM_USER + 6}));
    EXPECT_EQ(sink.keys, 0);
    ui::Invoke([&] { sink.DestroyWindow(); });
    app.Quit();
    app.Wait();
}

class SingleBlock : public LinearFixture {};

TEST_F(SingleBlock, CorrectedRowKeepsItsOtherWords) {
    struct Case {
        const char* row;
        double dX, dY, dA;
        const char* expected;
    } cases[] = {
        {"G01 X10 Y5", 10, 5, 0, "G01 X10.5000 Y5.0000  \n"},
        {"G00 X0 Y0", 0, 0, 0, "G00 X0 Y0  \n"},
        {"G01 X10 Y5 F600 M08", 10, 5, 0, "G01 X10.5000 Y5.0000 F600 M08  \n"},
        {"G01 X10 Y5 A90 F600", 10, 5, 90, "G01 X10.5000 Y5.0000 A90 F600  \n"},  // six-value move
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        LoadRows({c.row, "M02"});
        g_currentLine = 0;
        for (auto& p : g_movePulses) p = 0;
        g_moveFinished = 0;
        bool jogged = false;
        card().SetFrameHook([&](size_t, const uint8_t*) {
            if (!jogged && g_moveFinished.load() == 1) {
                g_stepCount[0] = 500;  // +0.5 mm of X jogged at the end of the block
                ui::SetKeyState(ui::VK_SPACE, true);
                ui::SetKeyState(ui::VK_SPACE, false);
                jogged = true;
            }
        });
        const int r = c.dA != 0
                          ? ExecLinearMoveMultiAxis(nullptr, c.dX, c.dY, 0, c.dA, 0, 0, 0, 0, 600, kRunSingleBlockCorrect,
                                                    nullptr, 1)
                          : ExecLinearMove(nullptr, c.dX, c.dY, 0, 0, 600, kRunSingleBlockCorrect, nullptr, 1);
        EXPECT_EQ(r, 0);
        card().SetFrameHook(nullptr);
        EXPECT_STREQ(g_programLines[0].text, c.expected);
    }
}

TEST_F(SingleBlock, ARowThatWouldNotFitStaysAsItWas) {
    const char* row = "G01 X10 Y5 F600 M08 A12345.678 B12345.678 N1234567 Q99999999";
    LoadRows({row, "M02"});
    g_currentLine = 0;
    ui::SetKeyState(ui::VK_SPACE, true);
    EXPECT_EQ(ExecLinearMove(nullptr, 10, 5, 0, 0, 600, kRunSingleBlockCorrect, nullptr, 1), 1);
    ui::SetKeyState(ui::VK_SPACE, false);
    EXPECT_STREQ(g_programLines[0].text, row);
    EXPECT_EQ(lintest::Messages().size(), 1u);
}

TEST_F(SingleBlock, KeysTypedIntoTextDoNotAcceptTheBlock) {
    LoadRows({"G01 X10 Y5", "M02"});
    g_currentLine = 0;
    g_moveFinished = 0;
    int waited = 0;
    card().SetFrameHook([&](size_t, const uint8_t*) {
        if (g_moveFinished.load() != 1) return;
        if (++waited == 1) {
            for (int vk : {ui::VK_SPACE, ui::VK_RETURN}) {
                ui::SetKeyState(vk, true, true);  // into the editor
                ui::SetKeyState(vk, false);
            }
        } else if (waited == 20) {
            ui::SetKeyState(ui::VK_RETURN, true);  // on the panel
            ui::SetKeyState(ui::VK_RETURN, false);
        }
    });
    EXPECT_EQ(ExecLinearMove(nullptr, 10, 5, 0, 0, 600, kRunSingleBlockCorrect, nullptr, 1), 0);
    card().SetFrameHook(nullptr);
    EXPECT_GE(waited, 20);
    EXPECT_LT(waited, 25);
}

TEST(CornerBlend, CarryInTakesThePreviousMovesPulses) {
    struct Case {
        int s, r, q, i;
        double prev, delta;
        int sOut, qOut, action;
    } cases[] = {
        {10, 100, -30, 0, -1, 1, 32, -8, 0},  // three quarters now, the rest on the next step
        {10, 100, -8, 0, -1, 1, 18, 0, 0},
        {15, 100, 20, 0, -1, 1, 0, 5, 0},     // against the new direction: held back
        {5, 100, 20, 0, -1, 1, 11, 4, 1},     // more than twice the step: the bit turns for it
        {30, 100, 20, 0, 1, 1, 10, 0, 0},
        {30, 40, 20, 1, 1, 1, 10, 0, 0},
        {10, 100, 20, 0, 1, 1, 0, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.s << " " << c.r << " " << c.q);
        int s = c.s, q = c.q;
        EXPECT_EQ(linear::CarryInAxis(s, c.r, q, c.i, c.prev, c.delta), c.action);
        EXPECT_EQ(s, c.sOut);
        EXPECT_EQ(q, c.qOut);
    }
}

class Blending : public LinearFixture {};

TEST_F(Blending, SmallBlendPulsesLeaveNoCarryAndLargeOnesKeepTheSum) {
    g_runMode = kRunDry;  // blending runs in a dry run as with the laser on
    g_operatingMode = kOperatingRun;
    LoadRows({"G01 X10", "G01 X10", "G01 X10", "G01 X10"});
    const int small[4] = {12, -12, 5, 0};
    for (int a = 0; a < 4; ++a) g_cornerBlendPulses[a] = small[a];
    g_segEndDir[0] = 1.0;
    g_nextSegDir[0] = 1.0;
    ASSERT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 600, 3, nullptr, 1), 0);
    for (int a = 0; a < 6; ++a) EXPECT_EQ(g_blendCarryPulses[a], 0.0) << a;
    EXPECT_EQ(Kept()[kAxisX], 10000);

    // 40 pulses of the next move go with this one; the next takes them off its first steps.
    Settle();
    g_cornerBlendPulses[0] = 40;
    g_blendCarryRow = g_currentLine.load();  // the look-ahead found a straight line next
    ASSERT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 600, 3, nullptr, 1), 0);
    EXPECT_GT(g_blendCarryPulses[0], 0.0);
    EXPECT_EQ(Kept()[kAxisX], 10000 + static_cast<long long>(g_blendCarryPulses[0]));
    g_nextSegDir[0] = 0.0;
    ASSERT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 600, 3, nullptr, 1), 0);
    EXPECT_EQ(Kept()[kAxisX], 20000);
    EXPECT_EQ(g_blendCarryPulses[0], 0.0);

    // Before an arc nothing goes ahead: no arc takes a carry off, so the line ends on its point.
    Settle();
    g_cornerBlendPulses[0] = 40;
    g_nextSegDir[0] = 1.0;
    g_blendCarryRow = -1;
    ASSERT_EQ(ExecLinearMove(nullptr, 10, 0, 0, 0, 600, 3, nullptr, 1), 0);
    EXPECT_EQ(Kept()[kAxisX], 10000);
    EXPECT_EQ(g_blendCarryPulses[0], 0.0);
}

TEST(CardKeptPulses, HoldAndStopDropWhatTheyTookFromTheQueue) {
    cardsim::Card card;
    card.SetMode(cardsim::Mode::kRealTime);
    uint8_t reply[14];
    auto segment = [&](int x, bool plus) {
        CardSegmentFrame f;
        f.group[0] = {65000, static_cast<uint16_t>(x)};  // 1.3 ms a step: stays queued
        f.word = plus ? 0x0100 : 0;
        uint8_t raw[kFrameBytes];
        f.Encode(raw);
        card.Answer(raw, kFrameBytes, reply);
    };
    auto command = [&](int code, int n) {
        uint8_t raw[kFrameBytes] = {};
        if (code == kCardHold) EncodeHoldFrame(raw, n, 0);
        else {
            CardCommandFrame c;
            c.code = static_cast<uint8_t>(code);
            c.Encode(raw);
        }
        card.Answer(raw, kFrameBytes, reply);
    };
    segment(100, true);
    segment(50, false);
    segment(30, true);
    EXPECT_EQ(card.Kept().pulses[0], 80);
    command(kCardHold, 1);  // the last one (+30) is dropped
    EXPECT_EQ(card.Kept().pulses[0], 50);
    command(kCardStop, 0);  // all still queued are dropped
    EXPECT_EQ(card.Kept().pulses[0], 0);
    EXPECT_EQ(card.Kept().moveFrames, 3u);
    EXPECT_EQ(card.KeptLine(), "kept 0 0 0 0 0 0");
}

TEST(Breakpoint, CtrlZWritesBothValuesAndRefusesAReadOnlyFile) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("orvex-breakpoint-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::snprintf(g_workFolder, sizeof g_workFolder, "%s", dir.c_str());
    lintest::Messages().clear();
    linear::g_moveMessageBox = lintest::RecordMessage;
    g_breakPointA = 12;
    g_breakPointB = 3456;
    ASSERT_TRUE(SaveBreakpointFile());
    std::ifstream in(dir / "breaksave.dat", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "12,3456\n");

    fs::permissions(dir / "breaksave.dat", fs::perms::owner_write, fs::perm_options::remove);
    g_breakPointA = 1;
    EXPECT_FALSE(SaveBreakpointFile());
    ASSERT_EQ(lintest::Messages().size(), 1u);
    EXPECT_EQ(lintest::Messages()[0], "没有保存断点文件");
    fs::permissions(dir / "breaksave.dat", fs::perms::owner_write, fs::perm_options::add);
    fs::remove_all(dir);
}

}  // namespace
