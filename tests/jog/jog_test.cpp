// Jogs by button and key, the idle poll and its input monitor, and the panel's shortcuts.
#include <cstring>

#include "core/axis_counters.h"
#include "core/log.h"
#include "core/mainframe.h"
#include "motion/motion_state.h"
#include "tests/jog/jog_fixture.h"

namespace jogtest {
namespace {

using paneltest::TheRunner;

// Codes that switch the same bit are listed separately, and a bit of 0 marks a code that must
// leave the word alone, including a negative code and one far above the others. Sending a code
// twice shows that it toggles: 91 takes the word from 0x0004 to 0x0044 and back.
TEST(ToggleOutput, EachCodePairSwitchesItsBitAndOtherCodesNothing) {
    struct Case {
        int code;
        int bit;
    } cases[] = {{3, 0x0001}, {4, 0x0001}, {6, 0x0002}, {9, 0x0008}, {79, 0x0010}, {60, 0x0020},
                 {91, 0x0040}, {92, 0x0040}, {55, 0x0080}, {7, 0}, {8, 0}, {12, 0}, {-1, 0}, {1000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Bit 0x0004 belongs to none of the codes tested. It starts set so that the comparisons of
        // the whole word also catch a toggle that clears or overwrites a neighbouring output.
        g_outputWord = 0x0004;
        ToggleOutputForCode(c.code);
        EXPECT_EQ(g_outputWord.load(), 0x0004 | c.bit);
        ToggleOutputForCode(c.code);
        EXPECT_EQ(g_outputWord.load(), 0x0004);
    }
    g_outputWord = 0;
}

// The counter runs modulo 4096 and the shorter way round is taken. From 0 to 4000 is therefore
// 4000 - 4096 = -96, a turn backwards, and from 4000 to 0 is 96 forwards. The new reading is the
// first argument, the previous one the second.
TEST(Handwheel, CounterWrapsAndPulsesRoundAwayFromZero) {
    EXPECT_EQ(HandwheelDelta(4000, 0), -96);
    EXPECT_EQ(HandwheelDelta(0, 4000), 96);
    EXPECT_EQ(HandwheelDelta(120, 100), 20);
    // 1 count x 10 x 1 mm / 1 µm = 10 pulses; 0.07 rounds up to 1 only past 0.6.
    EXPECT_EQ(HandwheelPulses(1, 1.0, 1.0), 10);
    EXPECT_EQ(HandwheelPulses(-1, 1.0, 1.0), -10);
    // The rounding is not the usual one at one half: 1 x 10 x 0.07 gives 0.7 and becomes one
    // pulse, while 0.05 gives 0.5 and is dropped.
    EXPECT_EQ(HandwheelPulses(1, 0.07, 1.0), 1);
    EXPECT_EQ(HandwheelPulses(1, 0.05, 1.0), 0);
    EXPECT_EQ(HandwheelPulses(0, 1.0, 1.0), 0);
    EXPECT_EQ(HandwheelPulses(5, 1.0, 0.0), 0);  // no scale, no pulses
}

using JogFn = void (*)(COperatePanelDlg&);

// The release takes two steps: the jog first learns how many segments the card still queues, then
// drops the excess. The script supplies a deep queue before the button goes up, so that there is
// something to cut.
TEST_F(JogFixture, ReleasedContinuousJogCutsTheQueueToEighteenAndResetsTheOverride) {
    // A value other than 1.0, so that the reset at the end of the jog can be seen.
    g_feedOverride = 0.5;
    ui::SetKeyState(ui::VK_LBUTTON, true);
    script_ = [this](int n) {
        // The exchange runs the script before it builds the reply, so the answer to this same
        // segment already reports 70 queued.
        if (n == 5) queue_ = 70;
        if (n == 8) ui::SetKeyState(ui::VK_LBUTTON, false);
    };
    OnUi([] { g_operatePanel.JogXPlus(2); });
    std::vector<Frame> frames = Frames();
    // A hold of 0 asks what the card queues, the second cuts it.
    std::vector<int> holds;
    for (const Frame& f : frames)
        if (f.command && f.code == kCardHold) holds.push_back(f.holdN);
    // 70 queued less the 18 that stay gives a hold of 52. The jog's step count must report the
    // same number of dropped segments.
    EXPECT_EQ(holds, (std::vector<int>{0, 52}));
    EXPECT_EQ(g_jogStepCount.load(), 52);
    EXPECT_DOUBLE_EQ(g_feedOverride.load(), 1.0);
    EXPECT_EQ(g_machineReady.load(), 1);
    EXPECT_EQ(g_manualMoveBusy.load(), 0);
    // X segments carry the X direction bit and at most 10 ms of pulses at 500 mm/min (84).
    int xFrames = 0;
    // 500 mm/min is 8.33 mm/s, which at 1 µm per pulse makes 8333 pulses a second, or 83.3 in 10
    // ms. Rounded up, that gives the limit of 84.
    for (const Frame& f : frames) {
        if (f.command || f.seg.group[kAxisX].count == 0) continue;
        ++xFrames;
        EXPECT_TRUE(f.seg.word & 0x0100);
        EXPECT_LE(f.seg.group[kAxisX].count, 84);
    }
    // Without this count the checks in the loop would also pass if no X segment had gone out.
    EXPECT_GE(xFrames, 8);
    EXPECT_EQ(Item(1163).GetBitmap(), 245);  // released face back
}

// Contact bounce must not break off an X, Y, A or B jog: two released polls are bridged and a
// third ends it. Z and C stop at the first released poll. The argument of JogXPlus and JogXMinus
// picks the axis, 2 for X, 3 for A and 4 for B.
TEST_F(JogFixture, ShortReleasesDoNotStopXYABJogsButStopZAndC) {
    struct Case {
        const char* name;
        JogFn jog;
        int releasedPolls;
        bool stopsEarly;
    } cases[] = {
        {"X+ two", [](COperatePanelDlg& d) { d.JogXPlus(2); }, 2, false},
        {"X+ three", [](COperatePanelDlg& d) { d.JogXPlus(2); }, 3, true},
        {"Y- two", [](COperatePanelDlg& d) { d.JogYMinus(2, 2); }, 2, false},
        {"A+ two", [](COperatePanelDlg& d) { d.JogXPlus(3); }, 2, false},
        {"B- two", [](COperatePanelDlg& d) { d.JogXMinus(4); }, 2, false},
        {"Z+ one", [](COperatePanelDlg& d) { d.JogZPlus(2); }, 1, true},
        {"C- one", [](COperatePanelDlg& d) { d.JogCMinus(2); }, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This also sets the moving segment count back to 0, which the script's indexes and the
        // bounds below rely on in each case.
        ClearFrames();
        ui::SetKeyState(ui::VK_LBUTTON, true);
        // Released for a few polls from the 10th segment, held again, let go at the 30th.
        const int released = c.releasedPolls;
        // Segment indexes start at 0. With two released polls the button is up at 9 and 10 and
        // down again at 11, so a jog that bridges the gap runs on to the release at 30.
        script_ = [released](int n) {
            if (n == 9) ui::SetKeyState(ui::VK_LBUTTON, false);
            if (n == 9 + released) ui::SetKeyState(ui::VK_LBUTTON, true);
            if (n == 30) ui::SetKeyState(ui::VK_LBUTTON, false);
        };
        JogFn jog = c.jog;
        OnUi([jog] { jog(g_operatePanel); });
        // The margin of two leaves room for segments already on their way: three released polls
        // allow fewer than 14 moving segments, one allows fewer than 12. A jog that survives must
        // reach the final release.
        if (c.stopsEarly)
            EXPECT_LT(moving_.load(), 9 + released + 2);
        else
            EXPECT_GE(moving_.load(), 30);
        script_ = nullptr;
    }
}

TEST_F(JogFixture, EmergencyInputEndsAContinuousJogAtOnce) {
    struct Case {
        const char* name;
        JogFn jog;
    } cases[] = {
        {"X+", [](COperatePanelDlg& d) { d.JogXPlus(2); }},
        {"Z+", [](COperatePanelDlg& d) { d.JogZPlus(2); }},
        {"C+", [](COperatePanelDlg& d) { d.JogCPlus(2); }},
        {"A-", [](COperatePanelDlg& d) { d.JogXMinus(3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFrames();
        // The previous case ended with the emergency input on. Clearing the bit is not enough,
        // because the jog goes by the scanned counters, so a scan has to follow before the next
        // jog can start.
        SetInput(kBitEmergency, false);
        Scan();
        // Two outputs and the laser flag are on beforehand, so that switching off 0x0004 can be
        // observed.
        g_outputWord = 0x0004 | 0x0008;
        g_laserOn = 1;
        ui::SetKeyState(ui::VK_LBUTTON, true);
        script_ = [this](int n) {
            if (n == 5) SetInput(kBitEmergency, true);
        };
        JogFn jog = c.jog;
        OnUi([jog] { jog(g_operatePanel); });
        ui::SetKeyState(ui::VK_LBUTTON, false);
        // The input comes on with index 5, the sixth moving segment, so at most two more may
        // follow.
        EXPECT_LE(moving_.load(), 8);
        bool stopped = false;
        // The card must receive a stop command. Merely sending no further segments would leave it
        // running what it has queued.
        for (const Frame& f : Frames()) stopped = stopped || (f.command && f.code == kCardStop);
        EXPECT_TRUE(stopped);
        EXPECT_EQ(g_outputWord.load() & 0x0004, 0);
        // After an emergency stop the jog must still hand the machine back, or later jogs would
        // find it busy.
        EXPECT_EQ(g_machineReady.load(), 1);
        script_ = nullptr;
    }
    // The input counters are shared state that outlives this test, so they are brought back to the
    // released state here.
    SetInput(kBitEmergency, false);
    Scan();
}

// The jog is on X while the active limit is on Z: a limit on one axis refuses jogs on another as
// well. The refusal leaves its code and banner text behind and no moving segment goes out.
TEST_F(JogFixture, ZMinusLimitRefusesJogsWithItsBanner) {
    SetInput(kBitLimitZMinus, true);
    Scan();
    ClearFrames();
    ui::SetKeyState(ui::VK_LBUTTON, true);
    OnUi([] { g_operatePanel.JogXPlus(2); });
    EXPECT_EQ(g_limitCode.load(), 1);
    EXPECT_STREQ(g_textBuf, "Z轴负限位");
    EXPECT_EQ(moving_.load(), 0);
}

// A scale of 0 would leave no way to turn millimetres into pulses. The refusal has to come before
// the first exchange, in continuous mode (1) and in the first step mode (2), and must not leave
// the move marked busy.
TEST_F(JogFixture, UnsetScaleRefusesTheJogWithoutSendingAnything) {
    g_stepEqX = 0.0f;
    ClearFrames();
    ui::SetKeyState(ui::VK_LBUTTON, true);
    OnUi([] { g_operatePanel.JogXPlus(2); });
    g_jogMode = 2;
    OnUi([] { g_operatePanel.JogXMinus(2); });
    EXPECT_TRUE(Frames().empty());
    EXPECT_EQ(g_manualMoveBusy.load(), 0);
}

// Preset slot 1 belongs to jog mode 3. At 0.001 mm per pulse its 2.5 mm are exactly 2500 pulses,
// so the ramp may neither lose nor add one.
TEST_F(JogFixture, SingleStepMovesTheSlotDistanceAndANegativeOneNothing) {
    g_operatePanel.m_stepPresets[1] = 2.5f;
    ui::Invoke([] {
        g_operatePanel.UpdateData(false);
        g_operatePanel.OnJogStep2();
    });
    ASSERT_EQ(g_jogMode.load(), 3);
    ClearFrames();
    OnUi([] { g_operatePanel.JogXPlus(2); });
    EXPECT_EQ(Steps(kAxisX), 2500);
    EXPECT_EQ(g_jogMoved.load(), 0);
    EXPECT_EQ(g_machineReady.load(), 1);

    // A negative distance must not become a move the other way. The jog ends without a step and
    // leaves the machine ready.
    g_operatePanel.m_stepPresets[1] = -1.0f;
    ui::Invoke([] { g_operatePanel.UpdateData(false); });
    ClearFrames();
    OnUi([] { g_operatePanel.JogXPlus(2); });
    EXPECT_EQ(Steps(kAxisX), 0);
    EXPECT_EQ(g_jogMoved.load(), 0);
    EXPECT_EQ(g_machineReady.load(), 1);
}

TEST_F(JogFixture, WaitCardQueueGivesUpAfterTwentyThousandPolls) {
    queue_ = 80;
    // This scan brings a reply with the level of 80, so the wait starts from a queue known to be
    // too full.
    Scan();
    ClearFrames();
    keepFrames_ = true;
    WaitCardQueue(70);
    int status = 0;
    for (const Frame& f : Frames()) status += f.command && f.code == kCardStatus;
    // The scripted level stays at 80 and never falls to the 70 asked for, so only the poll limit
    // can end the wait. One status command goes out per poll, which makes the count exact.
    EXPECT_EQ(status, 20000);
    queue_ = 0;
}

TEST_F(JogFixture, HeldJogEndsByItselfAfterHalfAMillionSegments) {
    // Half a million recorded frames would fill memory for nothing. The moving segment count goes
    // on without them.
    keepFrames_ = false;
    ui::SetKeyState(ui::VK_LBUTTON, true);
    OnUi([] { g_operatePanel.JogXPlus(2); });
    // The button is never released here, so the cap on segments is what ends the jog, and the
    // machine must be ready again afterwards.
    EXPECT_EQ(moving_.load(), 500000);
    EXPECT_EQ(g_machineReady.load(), 1);
}

// --- the keyboard loop ---

TEST_F(JogFixture, KeyLoopRefusesWhenOffAndTakesTheFirstHeldKey) {
    g_manualJogEnabled = 0;
    // Starts at a value that differs from both results, so a 0 must come from the call.
    int r = -1;
    OnUi([&] { r = g_operatePanel.JogByKey(ui::VK_LEFT, false); });
    EXPECT_EQ(r, 0);

    g_manualJogEnabled = 1;
    ClearFrames();
    // Both arrows are down and the call names the left one, yet the jog goes X+. The loop reads
    // the key states in its own order, and the right arrow comes before the left.
    ui::SetKeyState(ui::VK_LEFT, true);
    ui::SetKeyState(ui::VK_RIGHT, true);
    script_ = [](int n) {
        if (n == 6) ui::ClearKeyState();
    };
    OnUi([&] { r = g_operatePanel.JogByKey(ui::VK_LEFT, false); });
    EXPECT_EQ(r, 1);
    EXPECT_GT(Steps(kAxisX), 0);
    for (const Frame& f : Frames())
        if (!f.command && f.seg.group[kAxisX].count > 0) {
            EXPECT_TRUE(f.seg.word & 0x0100);  // X+
        }
    EXPECT_GT(g_posX.load(), 0);
}

TEST_F(JogFixture, ShiftHalvesTheKeyJogPeriod) {
    g_startRateXY[0] = 4000;  // periods well inside the frame's 16 bits
    // Returns the period of the first Y segment that has steps, or 0 if there was none. Taking the
    // first one compares the two runs at the same point of their ramps.
    auto firstPeriods = [this](bool shift) {
        ClearFrames();
        // Shift is set anew for each run, because the script's clearing of the keys releases it
        // too.
        ui::SetKeyState(ui::VK_SHIFT, shift);
        ui::SetKeyState(ui::VK_UP, true);
        script_ = [](int n) {
            if (n == 4) ui::ClearKeyState();
        };
        OnUi([] { g_operatePanel.JogByKey(ui::VK_UP, false); });
        for (const Frame& f : Frames())
            if (!f.command && f.seg.group[kAxisY].count > 0) return static_cast<int>(f.seg.group[kAxisY].period);
        return 0;
    };
    const int normal = firstPeriods(false);
    const int fast = firstPeriods(true);
    ASSERT_GT(normal, 0);
    // The tolerance is a hundredth of the normal period: for 1000 the fast one may lie between 490
    // and 510.
    EXPECT_NEAR(fast, normal / 2, normal / 100);
}

// --- shortcuts ---

bool Key(int vk, ui::MsgKind kind = ui::MsgKind::KeyDown, int code = 0) {
    bool consumed = false;
    // The message goes straight to the panel's handler on the UI thread, and the call returns once
    // it is handled, any jog included. It does not touch the key state, so a test whose handler
    // reads held keys must set that first. The result tells whether the panel consumed the
    // message.
    ui::Invoke([&] {
        ui::Message m;
        m.kind = kind;
        m.hwnd = g_operatePanel.GetSafeHwnd();
        m.id = vk;
        m.wparam = vk;
        m.code = code;
        consumed = g_operatePanel.PreTranslateMessage(m);
    });
    return consumed;
}

// In 单步 a key's press is one step, held or let go by the time the window's thread takes it; the
// keyboard's repeats step only while the key is still down, so none queued behind a step runs on
// after the release.
TEST_F(JogFixture, SingleStepKeyStepsOncePerPressAndRepeatsOnlyWhileHeld) {
    // Preset slot 0 belongs to jog mode 2. Its 0.5 mm are 500 pulses, the count expected for one
    // step.
    g_operatePanel.m_stepPresets[0] = 0.5f;
    ui::Invoke([] {
        g_operatePanel.UpdateData(false);
        g_operatePanel.OnJogStep1();
    });
    ASSERT_EQ(g_jogMode.load(), 2);
    const struct {
        const char* what;
        bool held, repeat;
        long long steps;
    } cases[] = {
        {"a press let go before it was taken", false, false, 500},
        {"a press still held", true, false, 500},
        {"a repeat while held", true, true, 500},
        {"a repeat after the release", false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui::ClearKeyState();
        // The key goes down in every case, and where it is not held it goes up again before the
        // message is delivered, as with a quick tap on a busy panel.
        ui::SetKeyState(ui::VK_RIGHT, true);
        if (!c.held) ui::SetKeyState(ui::VK_RIGHT, false);
        ClearFrames();
        Key(ui::VK_RIGHT, ui::MsgKind::KeyDown, c.repeat ? ui::MK_REPEAT : 0);
        EXPECT_EQ(Steps(kAxisX), c.steps);
        EXPECT_EQ(Steps(kAxisY), 0);
    }
}

// The same digit means a different speed in each unit: 0 gives 20 in mm/min and 1 in mm/s, and in
// both it turns slow mode on. Key 5 stands for 1000 mm/min but is cut to the rapid speed of 800
// set here. The leading spaces are part of the expected text.
TEST_F(JogFixture, DigitKeysChooseJogSpeedsInEitherUnit) {
    g_rapidSpeed = 800.0f;
    struct Case {
        int unitMmPerSec;
        int key;
        int speed;
        const char* text;
        int slow;
    } cases[] = {
        {0, '4', 500, "500", 0},  {0, '5', 800, " 800", 0}, {0, '0', 20, "  20", 1},
        {0, '1', 50, "50", 0},    {1, '9', 120, "120", 0},  {1, '0', 1, "1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        g_speedUnitMmPerSec = c.unitMmPerSec;
        Key(c.key);
        EXPECT_EQ(g_operatePanel.m_jogSpeed.load(), c.speed);
        EXPECT_EQ(Item(1169).GetWindowText(), c.text);
        // The B axis stands for the axis speeds here: the chosen value must reach them as well as
        // the panel's field.
        EXPECT_EQ(g_jogSpeedB.load(), c.speed);
        EXPECT_EQ(g_jogSlowMode.load(), c.slow);
        EXPECT_EQ(Item(1203).GetCheck(), c.slow);
    }
}

TEST_F(JogFixture, PlusAndMinusStepTheSpeedWithinItsBounds) {
    g_speedUnitMmPerSec = 1;
    Key('1');  // 1 mm/s
    Key(ui::VK_OEM_MINUS);
    EXPECT_EQ(g_operatePanel.m_jogSpeed.load(), 1);  // never below 1 mm/s
    Key(ui::VK_OEM_PLUS);
    // The step in mm/s is 2, so 1 becomes 3.
    EXPECT_EQ(g_operatePanel.m_jogSpeed.load(), 3);
    g_speedUnitMmPerSec = 0;
    g_rapidSpeed = 1015.0f;
    Key('5');  // 1000
    Key(ui::VK_ADD);
    EXPECT_EQ(g_operatePanel.m_jogSpeed.load(), 1010);
    Key(ui::VK_ADD);
    // The step in mm/min is 10. From 1010 it would reach 1020, so the result is clipped to 1015
    // and not refused.
    EXPECT_EQ(g_operatePanel.m_jogSpeed.load(), 1015);  // held at the rapid speed
    Key('0');  // 20
    Key(ui::VK_SUBTRACT);
    // The lower bound in mm/min is 20, where a further minus changes nothing.
    EXPECT_EQ(g_operatePanel.m_jogSpeed.load(), 20);
}

TEST_F(JogFixture, CtrlAloneSwitchesTheJogModeAndCtrlShortcutsLeaveIt) {
    // Sets the key state and then sends the matching message, since the panel may look at either.
    auto ctrl = [](bool down) {
        ui::SetKeyState(ui::VK_CONTROL, down);
        Key(ui::VK_CONTROL, down ? ui::MsgKind::KeyDown : ui::MsgKind::KeyUp);
    };
    OnUi([] { g_operatePanel.OnJogContinuous(); });
    // Ctrl+E: Ctrl held (with its repeats) around another key.
    ctrl(true);
    // A second press without a release stands for the keyboard's repeat. It must not count as
    // another key, or holding Ctrl a little longer would spoil the switch.
    ctrl(true);
    Key(ui::VK_E);
    Key(ui::VK_E, ui::MsgKind::KeyUp);
    // The mode can change only on the release of Ctrl, when it is known whether another key came
    // in between. Here E did, so continuous mode stays.
    ctrl(false);
    EXPECT_EQ(g_jogMode.load(), 1);
    // Ctrl pressed and released alone: to the single step and back.
    ctrl(true);
    ctrl(true);
    ctrl(false);
    EXPECT_EQ(g_jogMode.load(), 2);
    EXPECT_EQ(Item(1415).GetCheck(), 1);
    ctrl(true);
    ctrl(false);
    EXPECT_EQ(g_jogMode.load(), 1);
    EXPECT_EQ(Item(1414).GetCheck(), 1);
}

TEST_F(JogFixture, EnterAndSpaceNeverPressTheFocusedButtonOutsideTeachIn) {
    // The panel must consume both keys even though they do nothing here. Passed on, they would
    // press whichever button has the focus, which could start a run.
    EXPECT_TRUE(Key(ui::VK_RETURN));
    EXPECT_TRUE(Key(ui::VK_SPACE));
    EXPECT_EQ(TheRunner().calls.load(), 0);
}

TEST_F(JogFixture, ButtonPressReachesThePanelAndJogsUntilReleased) {
    ClearFrames();
    script_ = [](int n) {
        if (n == 5) ui::SetKeyState(ui::VK_LBUTTON, false);
    };
    // The button state must be down before the press is sent, because the jog polls it and would
    // otherwise see a release at once.
    ui::SetKeyState(ui::VK_LBUTTON, true);
    ui::Invoke([] { g_operatePanel.GetDlgItem(1165).UserPress(true); });  // Y+
    ui::Invoke([] {});  // the press has been handled, jog included
    EXPECT_GT(Steps(kAxisY), 0);
    // The jog has to leave the modal state as the fixture set it and must not be marked as a key
    // jog.
    EXPECT_EQ(g_uiModalState.load(), 3);
    EXPECT_EQ(g_jogByKey.load(), 0);
}

// Run starts on the press, and the click that ends the same press must not start a second run. A
// click without a press before it still has to work.
TEST_F(JogFixture, APressAndClickOnRunStartsOneRun) {
    ui::Invoke([] {
        ui::Control& run = g_operatePanel.GetDlgItem(1007);
        run.UserPress(true);
        run.UserPress(false);
        run.UserClick();
    });
    EXPECT_TRUE(Eventually([] { return TheRunner().calls.load() == 1; }));
    EXPECT_TRUE(RunEnded());
    // A run that must not happen cannot be waited for, so a second one is given time to show up
    // before the count is checked again.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(TheRunner().calls.load(), 1);
    // A click alone (the keyboard's or a test's) still runs.
    ui::Invoke([] { g_operatePanel.GetDlgItem(1007).UserClick(); });
    EXPECT_TRUE(Eventually([] { return TheRunner().calls.load() == 2; }));
    EXPECT_TRUE(RunEnded());
}

TEST_F(JogFixture, NodeEditsStayInsideTheBlock) {
    g_operatingMode = kOperatingTeach;
    g_teachEditMode = 1;
    g_operatePanel.m_teachBlock = 0;
    g_teachSelBlock = 0;
    // Each confirmation is answered with yes, so an unchanged count comes from the bounds and not
    // from a declined question.
    ui::SetResponder([](const ui::Request&) { return ui::IDYES; });
    struct Case {
        int vk;
        int count;
        int node;
        int countAfter;
    } cases[] = {
        {ui::VK_DELETE, 0, 1, 0},        // an empty block never goes below 0
        {ui::VK_DELETE, 3, 5, 3},        // past count + 1: refused
        {ui::VK_DELETE, 3, 2, 2},
        {ui::VK_BACK, 1499, 3, 1499},    // never past 1,500 records
        {ui::VK_BACK, 3, 0, 3},
        {ui::VK_BACK, 3, 2, 4},
    };
    // With Shift held, Delete removes a record and Backspace inserts one. In the empty block node
    // 1 is not past count + 1, so the position check alone would let the delete through and the
    // count needs its own guard.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vk * 10000 + c.count);
        g_teachCounts[0] = c.count;
        g_operatePanel.m_nodeNumber = c.node;
        ui::SetKeyState(ui::VK_SHIFT, true);
        ui::SetKeyState(c.vk, true);
        Key(c.vk);
        ui::ClearKeyState();
        EXPECT_EQ(g_teachCounts[0].load(), c.countAfter);
    }
    // These globals outlive the test. Left as they are, they would put the next one into teach
    // mode.
    g_teachCounts[0] = 0;
    g_teachEditMode = 0;
    g_operatingMode = kOperatingNormal;
}

// --- idle poll and input monitor ---

TEST_F(JogFixture, BoundInputTogglesItsOutputOnceWhileHeld) {
    g_inputToggleIn[0] = 1;  // IN1
    // Code 91 switches output bit 0x0040.
    g_inputToggleCode[0] = 91;
    g_outputWord = 0;
    SetInput(kBitSelectB, true);  // IN1
    // The input stays on through six polls but may toggle only once. The release below arms it
    // again, and the second press switches the output back off.
    for (int i = 0; i < 6; ++i) OnUi([] { g_operatePanel.OnTimer(3); });
    EXPECT_EQ(g_outputWord.load() & 0x0040, 0x0040);
    SetInput(kBitSelectB, false);
    for (int i = 0; i < 3; ++i) OnUi([] { g_operatePanel.OnTimer(3); });
    SetInput(kBitSelectB, true);
    for (int i = 0; i < 3; ++i) OnUi([] { g_operatePanel.OnTimer(3); });
    EXPECT_EQ(g_outputWord.load() & 0x0040, 0);
    // -1 unbinds the slot, so the input no longer switches an output in later tests.
    g_inputToggleIn[0] = -1;
    SetInput(kBitSelectB, false);
}

TEST_F(JogFixture, PendantStartNeedsAProgramOfTwoLines) {
    g_hasTeachPendant = 1;
    SetInput(kBitSelectB, true);  // IN1
    SetInput(kBitSelectY, true);  // IN5
    // The index counts from 0: a last line of 0 is a program of one line, too short to start, and
    // 1 makes it two.
    g_lastLineIndex = 0;
    // The monitor goes by the scanned counters, so the inputs are scanned several times before it
    // looks.
    Scan(3);
    OnUi([] { g_operatePanel.MonitorExternalInputs(); });
    EXPECT_EQ(g_startInputCount.load(), -5000);
    EXPECT_EQ(g_runLatch.load(), 0);
    EXPECT_EQ(g_machineReady.load(), 1);

    g_lastLineIndex = 1;
    Scan(3);
    TheRunner().hold = true;  // the run stays while the machine is looked at
    OnUi([] { g_operatePanel.MonitorExternalInputs(); });
    EXPECT_TRUE(Eventually([] { return TheRunner().calls.load() == 1; }));
    EXPECT_EQ(g_machineReady.load(), 0);  // the run owns the machine
    // The run has to be let go before RunEnded() waits for it.
    TheRunner().hold = false;
    SetInput(kBitSelectB, false);
    SetInput(kBitSelectY, false);
    EXPECT_TRUE(RunEnded());
}

TEST_F(JogFixture, ReturnInputStartsNothingAtTheOrigin) {
    g_posX = g_posY = g_posZ = g_posC = g_posA = g_posB = 0;
    SetInput(kBitReturn, true);
    // The input is held over several polls, so it is the position at the origin that prevents the
    // run and not an input seen too briefly. Once X is 100 pulses away, a single poll is enough.
    for (int i = 0; i < 5; ++i) OnUi([] { g_operatePanel.OnTimer(3); });
    EXPECT_EQ(g_runLatch.load(), 0);
    g_posX = 100;
    OnUi([] { g_operatePanel.OnTimer(3); });
    EXPECT_TRUE(Eventually([] { return TheRunner().calls.load() == 1; }));
    {
        // The runner's list of modes is shared with the thread of the run, so it is read under its
        // lock.
        std::lock_guard lock(TheRunner().mutex);
        EXPECT_EQ(TheRunner().modes.at(0), kRunReturnToStart);
    }
    SetInput(kBitReturn, false);
    EXPECT_TRUE(RunEnded());
    g_posX = 0;
}

TEST_F(JogFixture, LimitInputsJogOnlyWithoutTheFastInput) {
    g_limitAsJogButtons = 1;
    SetInput(kBitLimitXMinus, true);  // the X- limit input is the X+ button
    SetInput(kBitFast, true);
    Scan(2);
    ClearFrames();
    OnUi([] { g_operatePanel.MonitorExternalInputs(); });
    EXPECT_EQ(moving_.load(), 0);

    // The limit input stays on. Only the fast input changes, which shows that it alone held the
    // jog back.
    SetInput(kBitFast, false);
    Scan(2);
    ClearFrames();
    script_ = [this](int n) {
        if (n == 10) SetInput(kBitLimitXMinus, false);
    };
    OnUi([] { g_operatePanel.MonitorExternalInputs(); });
    EXPECT_GE(moving_.load(), 10);
    // Steps() adds up pulse counts without a sign, so this shows that X moved, not in which
    // direction.
    EXPECT_GT(Steps(kAxisX), 0);
    EXPECT_EQ(g_machineReady.load(), 1);
}

TEST_F(JogFixture, EmergencyEndsAJogByInput) {
    g_limitAsJogButtons = 1;
    SetInput(kBitLimitZMinus, true);  // the Z- limit input is the Z+ button
    Scan(2);
    ClearFrames();
    g_outputWord = 0x0004;
    script_ = [this](int n) {
        if (n == 5) SetInput(kBitEmergency, true);
    };
    OnUi([] { g_operatePanel.MonitorExternalInputs(); });
    // Index 5 is the sixth moving segment, so at most one more may go out after the emergency
    // input comes on.
    EXPECT_LE(moving_.load(), 7);
    bool stopped = false;
    for (const Frame& f : Frames()) stopped = stopped || (f.command && f.code == kCardStop);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(g_outputWord.load() & 0x0004, 0);
    SetInput(kBitEmergency, false);
    SetInput(kBitLimitZMinus, false);
}

}  // namespace
}  // namespace jogtest
