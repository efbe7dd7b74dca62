// The manual table-operation dialog: its jog threads against the card emulator at 1 µm per pulse,
// the table stop and Cancel that wait for them, and the skew measurement.
#include "programming/table_dialog.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "panel/jog_state.h"
#include "panel/panel_state.h"
#include "runner/runner.h"
#include "tests/table/table_fixture.h"

namespace tabletest {
namespace {

using namespace std::chrono_literals;

// Runs the dialog on the headless UI thread while its jog threads send segments to the in-process
// card. A case presses a button by its control id, waits for the jog to end, then judges by the
// frames the card kept and by the shared jog state. At 0.001 mm per pulse the 1 mm step set here
// is 1,000 pulses.
class TableDialog : public CardFixture {
protected:
    // The base SetUp comes first: it starts the UI thread that ui::Invoke needs to create the
    // dialog.
    void SetUp() override {
        CardFixture::SetUp();
        g_manualJogStepMm = 1.0f;
        g_manualMoveBusy = 0;
        g_machineReady = 1;
        ui::Invoke([this] {
            dlg_ = std::make_unique<CManualMoveDlg>();
            dlg_->Create();
        });
    }
    // Reverse order of SetUp: the dialog is destroyed on the UI thread while that thread still
    // runs, before the base drops the card and quits the app.
    void TearDown() override {
        ui::Invoke([this] { dlg_.reset(); });
        CardFixture::TearDown();
    }

    // A fresh card, so a case reads only its own frames.
    void NewCard() {
        // The old card must go before the new one is built, because one card at a time owns the
        // link. The dialog and g_jogPulses are untouched, so jog totals carry over between cases
        // while Kept() starts again.
        sim_.reset();
        sim_ = std::make_unique<cardsim::InProcessCard>();
        Card().SetMode(cardsim::Mode::kFast);
        SetInputs(0);
    }
    // Presses a jog button; true once its thread has started.
    bool Press(int id) {
        // Cleared first, so that a start flag left by an earlier jog cannot pass for this one. The
        // flag is read once without waiting, which lets a refused press return false at once.
        g_manualJogStarted = 0;
        dlg_->GetDlgItem(id).UserPress(true);
        ui::Invoke([] {});  // the press has been handled
        return g_manualJogStarted.load() == 1;
    }
    // Waits for both signs of the end: the thread is gone and the busy flag that would refuse the
    // next press is released.
    bool JogEnded() {
        return Eventually([this] { return !dlg_->JogRunning() && g_manualMoveBusy.load() == 0; });
    }
    void Continuous() { ui::Invoke([this] { dlg_->GetDlgItem(1049).UserClick(); }); ui::Invoke([] {}); }

    std::unique_ptr<CManualMoveDlg> dlg_;
};

TEST_F(TableDialog, OneMillimetreStepSendsExactlyItsPulsesEndingWithUnderFifty) {
    struct Case {
        const char* name;
        int button;
        int axis;
        long long kept;
    } cases[] = {
        {"X+", 1039, kAxisX, 1000}, {"X-", 1040, kAxisX, -1000}, {"Y+", 1041, kAxisY, 1000},
        {"Z-", 1044, kAxisZ, -1000}, {"C+", 1107, kAxisC, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewCard();
        ASSERT_TRUE(Press(c.button));
        ASSERT_TRUE(JogEnded());
        EXPECT_EQ(Card().Kept().pulses[c.axis], c.kept);
        const auto moves = Moves(c.axis);
        ASSERT_GE(moves.size(), 3u);
        // The last two segments show where the remainder was cut. With 60 pulses left, a segment
        // of 20 leaves 40, which goes out whole: last is 40 and the pair is 60. A pair under 50
        // would mean a remainder was split needlessly.
        const int last = moves.back().group[c.axis].count;
        const int before = moves[moves.size() - 2].group[c.axis].count;
        EXPECT_LT(last, 50);
        EXPECT_GE(before + last, 50);  // the remainder went out whole once under 50
        for (int other = kAxisX; other <= kAxisB; ++other) {
            if (other != c.axis) {
                EXPECT_EQ(Card().Kept().pulses[other], 0) << other;
            }
        }
        EXPECT_EQ(g_manualJogFinished.load(), 1);
        EXPECT_EQ(Commands(kCardHold), 0);
    }
    // These totals span the whole loop, as NewCard does not clear them: +1000 and -1000 cancel on
    // X, while Y was jogged once.
    EXPECT_EQ(g_jogPulses[kAxisX].load(), 0);  // X+ then X-
    EXPECT_EQ(g_jogPulses[kAxisY].load(), 1000);
}

TEST_F(TableDialog, ActiveLimitBlocksTheJogTowardItAndHoldsTheCardForTheJogAway) {
    struct Case {
        const char* name;
        uint32_t limit;
        int button;
        bool moves;
    } cases[] = {
        {"X+ into X+", kXPlusLimit, 1039, false},
        {"X- into X-", kXMinusLimit, 1040, false},
        {"X- away from X+", kXPlusLimit, 1040, true},
        {"X+ away from X-", kXMinusLimit, 1039, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewCard();
        // Set after NewCard, which clears the inputs, and scanned before the press, so the jog
        // starts with the limit already known.
        SetInputs(c.limit);
        g_cardHold = 0;
        // The thread starts even when the limit blocks the jog; the block shows only in the
        // absence of moving segments.
        ASSERT_TRUE(Press(c.button));
        ASSERT_TRUE(JogEnded());
        if (c.moves) {
            EXPECT_EQ(std::llabs(Card().Kept().pulses[kAxisX]), 1000);
            EXPECT_EQ(Commands(kCardHold), 1);
            // The hold went out before the first pulse.
            bool holdSeen = false, pulseBeforeHold = false;
            for (const auto& f : Card().Frames()) {
                if (f[2] == kCommandFrameTag && f[17] == kCardHold) holdSeen = true;
                if (f[2] == kSegmentFrameTag && CardSegmentFrame::Decode(f.data()).group[kAxisX].count > 0 && !holdSeen)
                    pulseBeforeHold = true;
            }
            EXPECT_FALSE(pulseBeforeHold);
        } else {
            EXPECT_TRUE(Moves(kAxisX).empty());
            EXPECT_EQ(Commands(kCardHold), 0);
        }
        EXPECT_EQ(g_cardHold.load(), 0);  // released at the end
    }
}

TEST_F(TableDialog, RefusedWithoutAScaleOrWhileSomethingMoves) {
    const size_t before = Card().FrameCount();
    g_mmPerPulseX = 0.0;
    EXPECT_FALSE(Press(1039));
    EXPECT_EQ(g_manualMoveBusy.load(), 0);
    g_mmPerPulseX = 0.001;
    g_manualMoveBusy = 1;  // another jog or move holds the machine
    EXPECT_FALSE(Press(1040));
    EXPECT_EQ(g_manualMoveBusy.load(), 1);
    EXPECT_EQ(Card().FrameCount(), before);
    // No jog took the flag here, so none will release it.
    g_manualMoveBusy = 0;
}

TEST_F(TableDialog, TableStopAndCancelWaitForTheContinuousJog) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "Cancel" : "table stop");
        NewCard();
        Continuous();
        ASSERT_TRUE(Press(1041));
        // Thirty moving segments prove the jog is well under way before it is stopped.
        ASSERT_TRUE(Eventually([this] { return Moves(kAxisY).size() >= 30; }));
        EXPECT_FALSE(dlg_->GetDlgItem(1039).IsWindowEnabled());
        // Lowered by hand so that the 1 expected after Cancel can only come from the handler.
        g_machineReady = 0;
        ui::Invoke([this, cancel] {
            if (cancel)
                dlg_->OnCancel();
            else
                dlg_->OnTableStop();
        });
        // The jog has ended before the handler returned: nothing more reaches the card.
        EXPECT_FALSE(dlg_->JogRunning());
        EXPECT_EQ(g_manualMoveBusy.load(), 0);
        EXPECT_EQ(g_manualJogFinished.load(), 1);
        const size_t frames = Card().FrameCount();
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(Card().FrameCount(), frames);
        EXPECT_TRUE(dlg_->GetDlgItem(1039).IsWindowEnabled());
        EXPECT_EQ(g_keyJogStopFlag.load(), 1);
        if (cancel) {
            EXPECT_EQ(g_machineReady.load(), 1);
            EXPECT_TRUE(dlg_->Ended());
        }
    }
}

TEST_F(TableDialog, EmergencyStopEndsEveryContinuousJogWithoutBraking) {
    for (const int button : {1039, 1044, 1108}) {
        SCOPED_TRACE(button);
        NewCard();
        Continuous();
        std::atomic<int> moving{0};
        std::atomic<int> atTrigger{-1};
        Card().SetFrameHook([&](size_t, const uint8_t* f) {
            if (f[2] != kSegmentFrameTag) return;
            const CardSegmentFrame s = CardSegmentFrame::Decode(f);
            bool moves = false;
            for (const auto& g : s.group) moves = moves || g.count > 0;
            // Idle segments are not counted, and the equality raises the emergency input just
            // once, at the 25th moving segment.
            if (moves && ++moving == 25) {
                atTrigger = 25;
                Inputs{kEmergency}.Apply(Card());
            }
        });
        ASSERT_TRUE(Press(button));
        ASSERT_TRUE(JogEnded());
        Card().SetFrameHook(nullptr);
        EXPECT_EQ(atTrigger.load(), 25);
        // Ten segments may pass before the next scan and one more is allowed, so the limit is 36.
        EXPECT_LE(moving.load(), 25 + 11);  // seen at the next scan, every tenth segment
        EXPECT_GE(Commands(kCardStop), 1);
        Inputs{0}.Apply(Card());
        Scan(2);
        ui::Invoke([this] { dlg_->OnTableStop(); });
    }
}

TEST_F(TableDialog, KeyboardLoopJogsByArrowAndEscClosesTheDialog) {
    dlg_->GetDlgItem(1109).UserClick();  // the loop runs on the UI thread from now on
    ASSERT_TRUE(Eventually([] { return g_keyJogStopFlag.load() == 0; }));
    // Both the key state and the message are supplied, as a real key press would give them.
    ui::SetKeyState(ui::VK_RIGHT, true);
    ui::PostMessage(dlg_->GetSafeHwnd(), ui::WM_KEYDOWN, ui::VK_RIGHT);
    ASSERT_TRUE(Eventually([this] { return Card().Kept().pulses[kAxisX] == 1000 && !dlg_->JogRunning(); }));
    ui::SetKeyState(ui::VK_RIGHT, false);
    g_machineReady = 0;
    ui::PostMessage(dlg_->GetSafeHwnd(), ui::WM_KEYDOWN, ui::VK_ESCAPE);
    ASSERT_TRUE(Eventually([this] { return dlg_->Ended(); }));
    EXPECT_EQ(g_machineReady.load(), 1);
    EXPECT_EQ(g_keyJogStopFlag.load(), 1);
    EXPECT_GE(Commands(kCardStop), 1);
}

TEST_F(TableDialog, ReturnsToTheStartPointAndToTheCutStartFromTheMark) {
    ASSERT_TRUE(Press(1039));  // X+ 1 mm
    ASSERT_TRUE(JogEnded());
    ui::Invoke([this] { dlg_->OnStartPoint(); });  // the start point is here
    // Setting the start point zeroes the jog totals without moving the table, so the card still
    // stands at 1,000 on X.
    EXPECT_EQ(g_jogPulses[kAxisX].load(), 0);
    ASSERT_TRUE(Press(1039));
    ASSERT_TRUE(JogEnded());
    ASSERT_TRUE(Press(1042));  // Y- 1 mm
    ASSERT_TRUE(JogEnded());
    ui::Invoke([this] { dlg_->OnReturnToStartPoint(); });
    // The last segment stays in the delay line until another follows; without this scan Kept()
    // would fall short.
    Scan();  // flushes the delay line
    EXPECT_EQ(Card().Kept().pulses[kAxisX], 1000);
    EXPECT_EQ(Card().Kept().pulses[kAxisY], 0);
    EXPECT_EQ(g_jogPulses[kAxisX].load(), 0);
    EXPECT_EQ(g_manualMoveBusy.load(), 0);

    g_camMarkX = 2.0f;
    g_camMarkY = 1.0f;
    ui::Invoke([this] { dlg_->OnMoveToSecondMark(); });
    Scan();
    // The mark is a relative move: 1000 + 2000 on X, and 0 + 1000 on Y.
    EXPECT_EQ(Card().Kept().pulses[kAxisX], 3000);
    EXPECT_EQ(Card().Kept().pulses[kAxisY], 1000);
    EXPECT_EQ(g_jogPulses[kAxisX].load(), 2000);
    EXPECT_EQ(g_jogPulses[kAxisY].load(), 1000);
    g_camMark2OffX = 0.5f;
    g_camOffsetX = 0.5f;
    g_camMark2OffY = 0.0f;
    g_camOffsetY = -1.0f;
    // X sums 2.0 + 0.5 + 0.5 = 3 mm, and Y sums 1.0 + 0.0 - 1.0 = 0.
    ui::Invoke([this] { dlg_->OnReturnToCutStart(); });  // X back by 3 mm, Y by 0
    Scan();
    EXPECT_EQ(Card().Kept().pulses[kAxisX], 0);
    EXPECT_EQ(Card().Kept().pulses[kAxisY], 1000);
}

// The larger jog picks the edge. Along X the angle is atan(y/x), so 100/1000 gives 5.7106 degrees;
// along Y it is -atan(x/y), so the same ratio gives -5.7106.
TEST_F(TableDialog, SkewAngleFromTheJoggedEdge) {
    struct Case {
        int x, y;
        double degrees;
    } cases[] = {
        {1000, 100, 5.7106}, {-1000, -100, 5.7106}, {-1000, 100, -5.7106},
        // Along the Y edge either way: the same line gives the same angle.
        {100, 1000, -5.7106}, {-100, -1000, -5.7106}, {100, -1000, 5.7106},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        g_jogPulses[kAxisX] = c.x;
        g_jogPulses[kAxisY] = c.y;
        ui::Invoke([this] { dlg_->OnComputeDeflection(); });
        EXPECT_NEAR(dlg_->m_skewDeg, c.degrees, 1e-3);
        // The shared rotation is in radians, the dialog's own field in degrees: 5.7106 degrees is
        // about 0.09967.
        EXPECT_NEAR(g_coordRotation.load(), c.degrees / 57.295779513, 1e-5);
    }
    // Nine pulses each way are too short to measure. The previous case left a rotation of about
    // 0.0997, so the zero below shows that it is cleared, not kept.
    g_jogPulses[kAxisX] = 9;
    g_jogPulses[kAxisY] = -9;
    ui::Invoke([this] { dlg_->OnComputeDeflection(); });
    EXPECT_EQ(g_coordRotation.load(), 0.0);
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(), "移动距离太短");
}

}  // namespace
}  // namespace tabletest
