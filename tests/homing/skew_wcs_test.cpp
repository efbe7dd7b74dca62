// Skew alignment on the panel, the camera offset move, and the work coordinate systems dialog.
#include <cmath>

#include "panel/operate_panel.h"
#include "panel/skew.h"
#include "program/document.h"
#include "programming/work_coord.h"
#include "runner/runner.h"
#include "runner/words.h"
#include "tests/homing/homing_fixture.h"

namespace homingtest {
namespace {

// The angle is the skew of the measured edge against the nearer axis, in radians. Reversing the
// direction of travel flips both signs, so the ratio and the angle stay the same. For an edge
// along Y the sign turns: a lean towards plus X is a negative rotation.
TEST(SkewAngle, RulesOfTheMeasuredEdge) {
    struct Case {
        const char* name;
        int dx, dy;
        double mmX, mmY;
        bool measured;
        double angle;
    };
    const double a = std::atan(0.01);
    // Pulses are scaled to millimetres before the ratio is taken: 50000 at 0.002 is 100 mm, and
    // 1000 at 0.001 is 1 mm, again atan(0.01). A zero equivalent gives no length, so nothing is
    // measured.
    const Case cases[] = {
        {"nine pulses each way", 9, 9, 0.001, 0.001, false, 0},
        {"left to right", 100000, 1000, 0.001, 0.001, true, a},
        {"right to left", -100000, -1000, 0.001, 0.001, true, a},
        {"upwards", 1000, 100000, 0.001, 0.001, true, -a},
        {"downwards", -1000, -100000, 0.001, 0.001, true, -a},
        {"in millimetres", 50000, 1000, 0.002, 0.001, true, a},  // 100 mm by 1 mm
        {"no X equivalent", 100000, 1000, 0.0, 0.001, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double angle = 99;
        EXPECT_EQ(SkewAngleOf(c.dx, c.dy, c.mmX, c.mmY, &angle), c.measured);
        // A refused measurement promises only its false result here; the value left in the angle
        // is not checked.
        if (c.measured) {
            EXPECT_NEAR(angle, c.angle, 1e-12);
        }
    }
}

// Works on the global panel, created and destroyed on the UI thread for each test. The rotation
// and the typed mark are globals that outlive a test, so both are reset before the buttons are
// pressed.
class PanelSkew : public HomingFixture {
protected:
    void SetUp() override {
        HomingFixture::SetUp();
        ui::Invoke([] { ASSERT_TRUE(g_operatePanel.CreatePanel(nullptr)); });
        g_coordRotation = 0.0;
        g_skewAngleTyped = 0;
    }
    void TearDown() override {
        ui::Invoke([] { g_operatePanel.DestroyWindow(); });
        HomingFixture::TearDown();
    }
    // Calls a button's handler directly on the UI thread, where the panel's fields may be touched.
    static void Press(void (COperatePanelDlg::*handler)()) {
        ui::Invoke([handler] { (g_operatePanel.*handler)(); });
    }
};

TEST_F(PanelSkew, StartAngleAndReturn) {
    g_posX = 5000;
    g_posY = -300;
    Press(&COperatePanelDlg::OnSkewStartPoint);
    g_posX = g_posX + 100000;  // the jog: +100 mm in X, +1 mm in Y
    g_posY = g_posY + 1000;
    Press(&COperatePanelDlg::OnSkewAngle);
    // The rotation in force is kept in radians, while the panel's member and its field hold
    // degrees: atan(0.01) is 0.5729 degrees.
    EXPECT_NEAR(g_coordRotation.load(), std::atan(0.01), 1e-12);
    EXPECT_NEAR(g_operatePanel.m_skewAngle.load(), 0.5729, 1e-4);
    std::string shown;
    ui::Invoke([&] { shown = g_operatePanel.GetDlgItemText(1152); });
    EXPECT_NEAR(std::stod(shown), 0.5729, 1e-3);

    Settle();
    Press(&COperatePanelDlg::OnSkewReturn);
    // The jog was only written into the counters and sent no pulses, so the card's totals show the
    // return move alone: from 105000 back to 5000 in X, and from 700 back to -300 in Y.
    const auto kept = Kept();
    EXPECT_EQ(kept[kAxisX], -100000);
    EXPECT_EQ(kept[kAxisY], -1000);
    EXPECT_EQ(g_posX.load(), 5000);
    EXPECT_EQ(g_posY.load(), -300);
}

TEST_F(PanelSkew, TypedAngleSurvivesTheAngleButtonUntilStartOrReturn) {
    Press(&COperatePanelDlg::OnSkewStartPoint);
    ui::Invoke([] {
        g_operatePanel.SetDlgItemText(1152, "2.5");
        g_operatePanel.OnSkewAngleEdited();
    });
    const double typed = 2.5 * 0.017453292519943;
    EXPECT_NEAR(g_coordRotation.load(), typed, 1e-9);
    // This travel would measure atan(0.01), so an unchanged rotation proves that the typed angle
    // wins.
    g_posX = g_posX + 100000;
    g_posY = g_posY + 1000;
    Press(&COperatePanelDlg::OnSkewAngle);
    EXPECT_NEAR(g_coordRotation.load(), typed, 1e-9);
    EXPECT_NEAR(g_operatePanel.m_skewAngle.load(), 2.5, 1e-5);

    // Travel of nine pulses changes nothing either.
    Press(&COperatePanelDlg::OnSkewStartPoint);
    // A value that neither typing nor measuring would give, so any write by the angle button
    // shows.
    g_coordRotation = 0.25;
    g_posX = g_posX + 9;
    g_posY = g_posY + 9;
    Press(&COperatePanelDlg::OnSkewAngle);
    EXPECT_EQ(g_coordRotation.load(), 0.25);

    // After the start point the measured angle counts again.
    g_posX = g_posX + 100000;
    // The short attempt did not move the start point: the travel is still counted from it, 9 +
    // 100000 pulses in X and 9 in Y.
    Press(&COperatePanelDlg::OnSkewAngle);
    EXPECT_NEAR(g_coordRotation.load(), std::atan(9.0 / 100009.0), 1e-9);
}

// A typed text that is no angle is refused with the field's message: the angle in force stays,
// the field shows it again, and a whole number within a turn either way is taken.
TEST_F(PanelSkew, TypedTextThatIsNoAngleIsRefused) {
    ui::Invoke([] {
        g_operatePanel.SetDlgItemText(1152, "2.5");
        g_operatePanel.OnSkewAngleEdited();
    });
    const double kept = 2.5 * 0.017453292519943;
    ASSERT_NEAR(g_coordRotation.load(), kept, 1e-9);
    // The degrees are those expected in force after the edit; a refused text leaves the 2.5 set
    // above. The range check has two stages, so 1e40 is refused with the float's limits and 400
    // with the turn's. Blanks around a number are allowed, and 360 itself is still inside.
    struct Case {
        const char* text;
        const char* box;  // null: taken
        double degrees;
    } cases[] = {
        {"1e40", "偏转角度: 须在 -3.40282e+38 至 3.40282e+38 之间", 2.5},  // beyond a float: was shown as inf
        {"12abc", "偏转角度: 须是一个数字", 2.5},  // was taken as 12
        {"inf", "偏转角度: 须是一个有限的数字", 2.5},
        {"nan", "偏转角度: 须是一个数字", 2.5},
        {"", "偏转角度: 须是一个数字", 2.5},
        {"400", "偏转角度: 须在 -360 至 360 之间", 2.5},
        {" -1.25 ", nullptr, -1.25},
        {"360", nullptr, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        {
            // Emptied for each case under its mutex, so the comparison below sees this case's
            // message alone.
            std::lock_guard lock(mutex_);
            boxes_.clear();
        }
        std::string shown;
        ui::Invoke([&] {
            g_operatePanel.SetDlgItemText(1152, c.text);
            g_operatePanel.OnSkewAngleEdited();
            shown = g_operatePanel.GetDlgItemText(1152);
        });
        EXPECT_NEAR(g_coordRotation.load(), c.degrees * 0.017453292519943, 1e-9);
        EXPECT_NEAR(g_operatePanel.m_skewAngle.load(), c.degrees, 1e-6);
        if (c.box) {
            EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
            EXPECT_NEAR(std::stod(shown), c.degrees, 1e-6) << "the field shows " << shown;
            // The refused text never reaches the angle through the panel's other fields either.
            bool read = false;
            ui::Invoke([&] { read = g_operatePanel.UpdateData(true); });
            EXPECT_TRUE(read);
        } else {
            EXPECT_TRUE(Boxes().empty());
        }
        // Taken texts change the angle in force, so it is put back and no case depends on the one
        // before it.
        g_coordRotation = 2.5 * 0.017453292519943;
        g_operatePanel.m_skewAngle = 2.5f;
    }
}

TEST_F(HomingFixture, CameraOffsetMoveReportsAStop) {
    g_camOffsetX = 10.0f;
    g_camOffsetY = 0.0f;
    g_camHeightOffset = 0.0f;
    EXPECT_EQ(MoveByCameraOffset(nullptr), 0);
    // The head moves against the offset: plus 10 mm becomes -10000 pulses.
    EXPECT_EQ(Kept()[kAxisX], -10000);
    // Escape counts as held from here on, and the move reports the stop as 1.
    ui::SetKeyState(ui::VK_ESCAPE, true);
    EXPECT_EQ(MoveByCameraOffset(nullptr), 1);
    // The simulated key would otherwise stay down for the tests that follow.
    ui::ClearKeyState();
}

class WorkCoords : public HomingFixture {
protected:
    // Runs the command on the UI thread; `answer` acts on the open dialog and gives its result.
    void RunCommand(std::function<int(ui::Dialog&)> answer) {
        // The answer runs while the command is still inside its dialog, so tests may capture their
        // locals by reference. The number it returns closes the dialog as that button would.
        dialogAnswer_ = [answer](const ui::Request& r) { return answer(*r.dialog); };
        ui::Invoke([] {
            COrvexDoc doc;
            doc.OnWorkCoordSystems();
        });
        // Dropped at once, so that a later dialog cannot call an answer whose captured locals are
        // gone.
        dialogAnswer_ = nullptr;
    }
    void SetUp() override {
        HomingFixture::SetUp();
        for (int k = 0; k < 6; ++k)
            for (int a = 0; a < 6; ++a) WorkOffsetOf(k)[a] = 0.0f;
        for (auto& v : g_activeWcsOffset) v = 0.0f;
        // With 0.01 mm per pulse, 1000 pulses are 10 mm from the active origin at 50 mm, so X
        // stands at 60 mm. The B values serve as witnesses that must not change.
        g_mmPerPulseX = 0.01;
        g_activeWcsOffset[0] = 50.0f;
        g_posX = 1000;
        g_posB = 70;
        g_workOffsetG55[5] = 3.0f;
    }
};

// The set button acts at once, not at OK: the new G55 origin is 50 + 1000 * 0.01 = 60 and the X
// counter restarts at zero. Cancelling afterwards does not undo this, it only skips the file.
TEST_F(WorkCoords, SetButtonMakesTheCurrentPositionTheWorkZero) {
    std::string shownOrigin;
    RunCommand([&](ui::Dialog& d) {
        d.OnCommand(1325, 0);  // G55
        shownOrigin = d.GetDlgItemText(1375);
        return static_cast<int>(ui::IDCANCEL);
    });
    EXPECT_FLOAT_EQ(g_workOffsetG55[0], 60.0f);
    EXPECT_FLOAT_EQ(g_activeWcsOffset[0], 60.0f);
    EXPECT_EQ(std::stod(shownOrigin), 60.0);
    EXPECT_EQ(g_posX.load(), 0);
    EXPECT_EQ(g_posB.load(), 70);  // B's origin is not touched, nor is its counter
    EXPECT_FLOAT_EQ(g_workOffsetG55[5], 3.0f);
    EXPECT_EQ(g_currentWcs.load(), 55);
    EXPECT_EQ(BarTexts(kCoordBarFirstId).back(), "0.0000 ");
    EXPECT_FALSE(fs::exists(dir_ / "positions.dat"));  // cancel writes nothing
    EXPECT_EQ(g_uiModalState.load(), 3);
}

TEST_F(WorkCoords, SetButtonRefusedWhileAMotionRuns) {
    g_motionBusy = 1;
    RunCommand([](ui::Dialog& d) {
        d.OnCommand(1325, 0);
        return static_cast<int>(ui::IDCANCEL);
    });
    EXPECT_EQ(g_posX.load(), 1000);
    EXPECT_FLOAT_EQ(g_workOffsetG55[0], 0.0f);
}

// An origin past the reach would send the head there on its G54 to G59: refused at OK, naming the
// field, with nothing kept.
TEST_F(WorkCoords, OriginsPastTheReachAreRefusedNamingTheField) {
    // One value far above the range, one half a millimetre below it, and one that a float can hold
    // but the range cannot.
    for (const char* typed : {"3000000", "-100000.5", "1e30"}) {
        SCOPED_TRACE(typed);
        // Messages pile up over the loop, so the count taken before the command is the index of
        // the first new one.
        const size_t boxes = Boxes().size();
        RunCommand([typed](ui::Dialog& d) {
            d.SetDlgItemText(1375, typed);  // G55 X
            return static_cast<int>(ui::IDOK);
        });
        ASSERT_GT(Boxes().size(), boxes);
        EXPECT_EQ(Boxes()[boxes], "G55 X: 须在 -100000 至 100000 之间");
        EXPECT_FLOAT_EQ(g_workOffsetG55[0], 0.0f);
        EXPECT_FALSE(fs::exists(dir_ / "positions.dat"));
    }
    // The limit itself belongs to the range and is accepted.
    RunCommand([](ui::Dialog& d) {
        d.SetDlgItemText(1375, "-100000");
        return static_cast<int>(ui::IDOK);
    });
    EXPECT_FLOAT_EQ(g_workOffsetG55[0], -100000.0f);
}

TEST_F(WorkCoords, TypedOriginsOnlyOnOkAndTheFileMessage) {
    RunCommand([](ui::Dialog& d) {
        d.SetDlgItemText(1370, "12.5");
        return static_cast<int>(ui::IDCANCEL);
    });
    EXPECT_FLOAT_EQ(g_workOffsetG54[0], 0.0f);

    RunCommand([](ui::Dialog& d) {
        d.SetDlgItemText(1370, "12.5");
        // The fields run five to a system from 1370, so 1399 is 1370 + 5 * 5 + 4: the fifth axis
        // of G59.
        d.SetDlgItemText(1399, "-4");
        return static_cast<int>(ui::IDOK);
    });
    EXPECT_FLOAT_EQ(g_workOffsetG54[0], 12.5f);
    EXPECT_FLOAT_EQ(g_workOffsetG59[4], -4.0f);
    ASSERT_TRUE(fs::exists(dir_ / "positions.dat"));
    // The first row holds the G54 origins, all six axes with six decimals, so the typed 12.5 must
    // lead it.
    std::ifstream f(dir_ / "positions.dat");
    std::string first;
    std::getline(f, first);
    EXPECT_EQ(first, "12.500000,0.000000,0.000000,0.000000,0.000000,0.000000");

    // The folder does not exist, so opening the file for writing fails and the operator gets the
    // message.
    g_positionsPath = (dir_ / "missing" / "positions.dat").string();
    RunCommand([](ui::Dialog&) { return static_cast<int>(ui::IDOK); });
    const auto boxes = Boxes();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "cann't open file 'positions.dat'"), boxes.end());
}

}  // namespace
}  // namespace homingtest
