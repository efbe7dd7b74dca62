// Starting and ending runs: the latch, the run thread's repetitions and piece counting, the abort
// ending with the gas post-flow, the end-of-run reset, and pause, continue and back.
#include <fstream>

#include "program/store.h"
#include "tests/panel/panel_fixture.h"
#include "tests/motion/linear_fixture.h"

namespace paneltest {
namespace {

class RunControl : public PanelFixture {};

TEST_F(RunControl, RepeatCountShowsWhatIsLeftAndCountsEveryRepetition) {
    g_repeatCount = 3;
    g_pieceIncrement = 2;
    g_pieceCount = 10;
    g_totalCount = 100;
    ASSERT_TRUE(Run());
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(TheRunner().comboAtCall, (std::vector<std::string>{"3", "2", "1"}));
    EXPECT_EQ(Item(res::kPanelRepeatCombo).GetWindowText(), "3");
    EXPECT_EQ(g_pieceCount.load(), 16);
    EXPECT_EQ(g_totalCount.load(), 106);
    EXPECT_EQ(Item(res::kPanelPieceCount).GetWindowText(), "16");
    EXPECT_EQ(Item(res::kPanelTotalCount).GetWindowText(), "106");
    // The end-of-run reset: machine ready, run enabled, the files written.
    EXPECT_EQ(g_machineReady.load(), 1);
    EXPECT_EQ(g_runMode.load(), kRunWhole);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_TRUE(Item(res::kPanelRun).IsWindowEnabled());
    EXPECT_EQ(Item(res::kPanelRun).GetBitmap(), res::kBmpRunF);
    EXPECT_EQ(Item(res::kPanelPause).GetBitmap(), res::kBmpPauseX);
    EXPECT_NE(ReadFile(dir_ / "times.dat").find(",16,106,"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "positions.dat"));
}

TEST_F(RunControl, RepeatCountOfOneLeavesTheComboAlone) {
    Item(res::kPanelRepeatCombo).SetWindowText("unchanged");
    ASSERT_TRUE(Run());
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(TheRunner().calls.load(), 1);
    EXPECT_EQ(Item(res::kPanelRepeatCombo).GetWindowText(), "unchanged");
    EXPECT_EQ(g_pieceCount.load(), 1);
}

// A part is counted only where the card took the run's moves: not when none answers, nor when
// the moves came out as nothing.
TEST_F(RunControl, ARunWhoseMovesReachedNoCardCountsNoPart) {
    struct Case {
        const char* what;
        bool moves;
        int cardPresent;
        int pieces;
    } cases[] = {
        {"moves taken by the card", true, 1, 1},
        {"no moving segment", false, 1, 0},
        {"no card answers", true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_pieceCount = 0;
        g_totalCount = 0;
        g_runAbortLatch = 0;
        TheRunner().moves = c.moves;
        g_cardPresent = c.cardPresent;
        ASSERT_TRUE(Run());
        ASSERT_TRUE(RunEnded());
        EXPECT_EQ(g_pieceCount.load(), c.pieces);
        EXPECT_EQ(g_totalCount.load(), c.pieces);
    }
    g_cardPresent = 1;
}

TEST_F(RunControl, WhatAnEmptyOrRefusedProgramRunsAndCounts) {
    struct Case {
        int mode;
        int lastLine;
        int refused;
        bool starts;
        int calls;
        int pieces;
        const char* box;
    } cases[] = {
        {kRunWhole, 0, 0, false, 0, 0, "没有加工程序"},  // says so and stays idle
        {kRunWhole, -1, 0, false, 0, 0, "没有加工程序"},
        {kRunDry, 0, 0, false, 0, 0, "没有加工程序"},
        {kRunWhole, 65534, 1, false, 0, 0, "CNC程序最大不超过65535行"},  // refused at load
        {kRunReturnToStart, 0, 0, true, 1, 1, nullptr},  // return to start runs on an empty program
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 100000 + c.lastLine);
        TheRunner().calls = 0;
        g_pieceCount = 0;
        g_runAbortLatch = 0;  // as F4 leaves it
        g_runMode = c.mode;
        g_lastLineIndex = c.lastLine;
        if (c.refused) {
            // A load that met too many rows.
            std::string rows;
            for (int i = 0; i < kMaxProgramLines + 2; ++i) rows += "G01X1\n";
            rows += "M02\n";
            const std::string path = (dir_ / "big.cnc").string();
            std::ofstream(path) << rows;
            ui::Invoke([&] { LoadProgramLines(path.c_str()); });
            ASSERT_EQ(g_programRefused.load(), 1);
        }
        {
            std::lock_guard lock(boxMutex_);
            boxes_.clear();
        }
        EXPECT_EQ(Run(), c.starts);
        if (c.starts) {
            ASSERT_TRUE(RunEnded());
        }
        EXPECT_EQ(TheRunner().calls.load(), c.calls);
        EXPECT_EQ(g_pieceCount.load(), c.pieces);
        EXPECT_EQ(g_runLatch.load(), 0);
        if (c.box) {
            ASSERT_EQ(Boxes().size(), 1u);
            EXPECT_EQ(Boxes()[0], c.box);
        } else {
            EXPECT_TRUE(Boxes().empty());
        }
        g_programRefused = 0;
    }
}

TEST_F(RunControl, TwoQuickPressesStartOneThread) {
    TheRunner().hold = true;
    bool first = false, second = false;
    ui::Invoke([&] {
        first = g_operatePanel.OnRun();
        second = g_operatePanel.OnRun();
    });
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    ASSERT_TRUE(Eventually([] { return TheRunner().calls.load() == 1; }));
    // From another thread too, while the first run holds the latch.
    EXPECT_FALSE(Run());
    TheRunner().hold = false;
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(TheRunner().calls.load(), 1);
}

TEST_F(RunControl, EmergencyInputRefusesEveryStartAndLeavesTheMachineFree) {
    const uint8_t emergency[4] = {0x80, 0, 0, 0};
    card().SetInputs(emergency);
    const int runFace = Item(res::kPanelRun).GetBitmap();
    EXPECT_FALSE(Run());
    EXPECT_EQ(g_runLatch.load(), 0);
    EXPECT_EQ(g_machineReady.load(), 1);
    EXPECT_EQ(Item(res::kPanelPause).GetBitmap(), res::kBmpPauseX);
    EXPECT_EQ(Item(res::kPanelRun).GetBitmap(), runFace);

    // Return to start refused the same way does not leave the machine marked busy.
    ui::Invoke([] { g_operatePanel.OnReturnToStart(); });
    EXPECT_EQ(g_motionBusy.load(), 0);
    EXPECT_EQ(g_runLatch.load(), 0);
    EXPECT_EQ(TheRunner().calls.load(), 0);
    const uint8_t quiet[4] = {0, 0, 0, 0};
    card().SetInputs(quiet);
}

TEST_F(RunControl, ReturnToStartRunsModeReturnToStart) {
    ui::Invoke([] { g_operatePanel.OnReturnToStart(); });
    ASSERT_TRUE(RunEnded());
    ASSERT_EQ(TheRunner().modes.size(), 1u);
    EXPECT_EQ(TheRunner().modes[0], kRunReturnToStart);
    EXPECT_EQ(g_motionBusy.load(), 0);
}

TEST_F(RunControl, CancelWhileTheCutStartKeepsItsOutputsOnlySignalsStop) {
    g_keepOutputsOnStop = 1;
    g_runMode = kRunDry;
    g_motionBusy = 1;
    g_outputWord = 0x000C;  // laser and gas
    g_laserOn = 1;
    ui::Invoke([] { g_operatePanel.OnCancel(); });
    EXPECT_TRUE(g_stopEvent.Wait(0));
    EXPECT_EQ(g_keepOutputsOnStop.load(), 0);
    EXPECT_EQ(g_runMode.load(), kRunDry);
    EXPECT_EQ(g_motionBusy.load(), 1);
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0x000C);
    g_motionBusy = 0;
    g_laserOn = 0;
}

TEST_F(RunControl, AbortKeepsTheGasForItsDelayThenSwitchesItOff) {
    g_delayM10 = 100;
    g_outputWord = 0x0008;  // gas on
    TheRunner().result = 1;
    ASSERT_TRUE(Run());
    ASSERT_TRUE(RunEnded());
    const auto raw = card().Frames();
    const size_t n = TheRunner().framesAtReturn.load();
    ASSERT_GE(raw.size(), n + 23);
    std::vector<lintest::Frame> f;
    for (size_t i = n; i < n + 23; ++i) f.push_back(lintest::DecodeFrame(raw[i]));
    // One idle block, 20 timed blocks with the gas on, then the gas off and two more blocks.
    EXPECT_EQ(f[0].period[kAxisX], 100);
    for (int i = 0; i < 23; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(lintest::HasSteps(f[i]));
        if (i >= 1 && i <= 20) {
            EXPECT_EQ(f[i].period[kAxisB], kBlock5msPeriodB);
            EXPECT_EQ(f[i].word & 0x0008, 0x0008);
        }
        if (i > 20) {
            EXPECT_EQ(f[i].period[kAxisX], 1000);
            EXPECT_EQ(f[i].word & 0x0008, 0);
        }
    }
    EXPECT_EQ(g_pieceCount.load(), 0);  // an aborted piece is not counted
    EXPECT_TRUE(fs::exists(dir_ / "positions.dat"));
    EXPECT_EQ(g_machineReady.load(), 1);
}

TEST_F(RunControl, StopDuringThePostFlowStillEndsTheRun) {
    g_delayM10 = 1000;
    g_outputWord = 0x000C;  // cutting: laser and gas
    g_laserOn = 1;
    TheRunner().result = 1;
    TheRunner().atCall = [] { g_stopEvent.Set(); };
    ASSERT_TRUE(Run());
    ASSERT_TRUE(RunEnded());  // the panel left its running state
    EXPECT_EQ(g_outputWord.load() & 0x0008, 0);
    EXPECT_TRUE(Item(res::kPanelRun).IsWindowEnabled());
    // Few blocks went out: the stop was seen at the first poll.
    EXPECT_LT(card().FrameCount() - TheRunner().framesAtReturn.load(), 20u);
}

TEST_F(RunControl, ClosingThePanelEndsARunningThread) {
    TheRunner().hold = true;
    ASSERT_TRUE(Run());
    ASSERT_TRUE(Eventually([] { return TheRunner().calls.load() == 1; }));
    ui::Invoke([] { g_operatePanel.OnClose(); });
    EXPECT_FALSE(g_operatePanel.IsCreated());
    EXPECT_FALSE(g_operatePanel.RunThreadAlive());
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    ui::Invoke([] { g_operatePanel.CreatePanel(nullptr); });
}

TEST_F(RunControl, EscOnThePanelStopsARunAndResetsAHeldLatch) {
    TheRunner().hold = true;  // the stand-in runs until a stop
    ASSERT_TRUE(Run());
    ASSERT_TRUE(Eventually([] { return TheRunner().calls.load() == 1; }));
    ui::PostMessage(g_operatePanel.GetSafeHwnd(), ui::WM_KEYDOWN, ui::VK_ESCAPE);
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(g_pieceCount.load(), 0);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_TRUE(Item(res::kPanelRun).IsWindowEnabled());

    // A single block held after a stop keeps the latch without a thread; Esc lets it go.
    g_holdAfterStop = 1;
    g_runMode = kRunSingleBlockCorrect;
    EXPECT_FALSE(Run());
    EXPECT_EQ(g_runLatch.load(), 1);
    EXPECT_FALSE(Run());
    g_holdAfterStop = 0;
    ui::PostMessage(g_operatePanel.GetSafeHwnd(), ui::WM_KEYDOWN, ui::VK_ESCAPE);
    EXPECT_TRUE(Eventually([] { return g_runLatch.load() == 0; }));
    EXPECT_EQ(TheRunner().calls.load(), 1);
}

TEST_F(RunControl, PauseContinueAndBackFacesAndEvents) {
    ui::Invoke([] { g_operatePanel.OnPause(); });
    ui::Invoke([] { g_operatePanel.OnPause(); });  // a second pause repeats the same steps
    EXPECT_TRUE(g_pauseEvent.Wait(0));
    EXPECT_FALSE(g_pauseEvent.Wait(0));
    EXPECT_EQ(g_machineReady.load(), 1);
    EXPECT_EQ(g_continueFaceActive.load(), 1);
    EXPECT_EQ(Item(res::kPanelRun).GetBitmap(), res::kBmpRunD);
    EXPECT_EQ(Item(res::kPanelPause).GetBitmap(), res::kBmpPauseX);
    EXPECT_EQ(Item(res::kPanelContinue).GetBitmap(), res::kBmpContinueF);
    EXPECT_EQ(Item(res::kPanelBack).GetBitmap(), res::kBmpBeforeF);

    g_moveFinished = 1;
    ui::Invoke([] { g_operatePanel.OnContinue(); });
    EXPECT_TRUE(g_continueEvent.Wait(0));
    EXPECT_EQ(g_motionBusy.load(), 1);
    EXPECT_EQ(g_machineReady.load(), 0);
    EXPECT_EQ(g_moveFinished.load(), 0);
    EXPECT_EQ(g_moveFlags[5].load(), 1);
    EXPECT_EQ(Item(res::kPanelPause).GetBitmap(), res::kBmpPauseF);
    EXPECT_EQ(Item(res::kPanelContinue).GetBitmap(), res::kBmpContinueX);

    // Continue while not held only drops a pending pause.
    g_pauseEvent.Set();
    g_moveFlags[5] = 0;
    ui::Invoke([] { g_operatePanel.OnContinue(); });
    EXPECT_FALSE(g_pauseEvent.Wait(0));
    EXPECT_FALSE(g_continueEvent.Wait(0));
    EXPECT_EQ(g_moveFlags[5].load(), 0);

    // Back with jump labels does nothing at all.
    g_programHasLabels = 1;
    ui::Invoke([] { g_operatePanel.OnPause(); });
    ui::Invoke([] { g_operatePanel.OnBefore(); });
    EXPECT_FALSE(g_backEvent.Wait(0));
    EXPECT_TRUE(g_pauseEvent.Wait(0));  // the pause still stands
    EXPECT_EQ(Item(res::kPanelContinue).GetBitmap(), res::kBmpContinueF);

    g_programHasLabels = 0;
    // Nor in a pause no run holds any more (it came as the run left its program).
    ui::Invoke([] { g_operatePanel.OnBefore(); });
    EXPECT_FALSE(g_backEvent.Wait(0));
    EXPECT_EQ(g_continueFaceActive.load(), 1);

    g_runInProgram = 1;  // a run holds the pause
    g_pauseEvent.Set();
    ui::Invoke([] { g_operatePanel.OnBefore(); });
    g_runInProgram = 0;
    EXPECT_TRUE(g_backEvent.Wait(0));
    EXPECT_FALSE(g_pauseEvent.Wait(0));
    EXPECT_EQ(g_continueFaceActive.load(), 0);
    EXPECT_EQ(g_moveFinished.load(), 0);
    EXPECT_EQ(Item(res::kPanelBack).GetBitmap(), res::kBmpBeforeD);
    g_motionBusy = 0;
}

}  // namespace
}  // namespace paneltest
