/*
 * Checks galvo calibration from the marking moves to the stored coefficients. The marking tests
 * add up the pulses that reach the card model, the button test starts the same marking from the
 * dialog, and the remaining tests type measured sizes into the dialog and look at the resulting
 * globals. Dialog steps run in a callback while the modal dialog is open, so results are copied to
 * locals there and compared after it closes. Coefficients, options and speeds are global, so tests
 * preset the ones they rely on.
 */
#include "programming/galvo_weld.h"

#include <cstdlib>

#include "core/settings.h"
#include "tests/dialogs/fixture.h"
#include "tests/motion/linear_fixture.h"
#include "platform/ui/app.h"
#include "resources/resources.h"

namespace {

class GalvoMarking : public lintest::LinearFixture {
protected:
    // Path lengths in pulses, not displacements: a closed square adds up to 120000 here although
    // its net move is 0. The laser sums are the part of x and y sent with the laser bit set.
    struct Totals {
        long long x = 0, y = 0, laserX = 0, laserY = 0;
    };
    // Pulses sent per axis, in all and with the laser bit on.
    Totals Sent() {
        Kept();  // pushes out what the delay line holds
        Totals t;
        for (const lintest::Frame& f : MoveFrames()) {
            t.x += f.count[0];
            t.y += f.count[1];
            if (f.word & 0x0004) {
                t.laserX += f.count[0];
                t.laserY += f.count[1];
            }
        }
        return t;
    }
};

TEST_F(GalvoMarking, ErrorSquareIsMarkedWithTheLaserAndEndsAtItsStart) {
    g_jogSpeedA = 3000;
    ASSERT_EQ(MarkGalvoErrorSquare(nullptr), 0);
    const Totals t = Sent();
    // At 1000 pulses per mm, two 40 mm sides give 80000 pulses along each axis; the other 40000
    // are travel with the laser off.
    EXPECT_EQ(t.x, 120000);
    EXPECT_EQ(t.y, 120000);
    EXPECT_EQ(t.laserX, 80000);  // the four sides of 40 mm, nothing of the travel
    EXPECT_EQ(t.laserY, 80000);
    const auto net = Kept();
    EXPECT_EQ(net[0], 0);
    EXPECT_EQ(net[1], 0);
    // The mask joins the laser bit 0x0004 and the gas bit 0x0008.
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0);  // laser and gas off at the end
}

TEST_F(GalvoMarking, GainSquaresHalfThenFullSizeAroundTheStart) {
    g_jogSpeedA = 3000;
    ASSERT_EQ(MarkGalvoGainSquares(nullptr, 20, 10), 0);
    const Totals t = Sent();
    EXPECT_EQ(t.x, 80000);  // 5 + 2 x 10 + 5 + 2 x 20 + 10 mm
    // Half the x path, as the height is 10 against a width of 20: 2.5 + 2 x 5 + 2.5 + 2 x 10 + 5 =
    // 40 mm.
    EXPECT_EQ(t.y, 40000);
    // Only the sides count: 2 x 10 for the half square and 2 x 20 for the full one, 60 mm in all.
    EXPECT_EQ(t.laserX, 60000);
    EXPECT_EQ(t.laserY, 30000);
    const auto net = Kept();
    EXPECT_EQ(net[0], 0);
    EXPECT_EQ(net[1], 0);
}

TEST_F(GalvoMarking, EscDuringTheSquareStopsWithLaserAndGasOff) {
    g_jogSpeedA = 3000;
    // Esc is pressed at frame 400, when the square is under way, so the stop is tested in mid-move
    // and not before the start. The result is then 1 instead of 0.
    card().SetFrameHook([](size_t count, const uint8_t*) {
        if (count == 400) ui::SetKeyState(ui::VK_ESCAPE, true);
    });
    EXPECT_EQ(MarkGalvoErrorSquare(nullptr), 1);
    card().SetFrameHook(nullptr);
    // Key state outlives the test, and an Esc left down would reach whatever runs next.
    ui::ClearKeyState();
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0);
    const Totals t = Sent();
    // A path shorter than the full 120000 shows that the move was really cut off.
    EXPECT_LT(t.x, 120000);
}

// The dialog's own buttons against the card model.
class GalvoButtons : public GalvoMarking {
protected:
    void SetUp() override {
        GalvoMarking::SetUp();
        ui::SetResources(&OrvexResources());
        app_.Start();
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the app is ended and waited for before its responder and the
        // base fixture go away.
        app_.Quit();
        app_.Wait();
        ui::SetResponder(nullptr);
        GalvoMarking::TearDown();
    }
    ui::App app_;
};

TEST_F(GalvoButtons, ErrorSquareButtonShowsTheMarkedSizesAndOpensTheComputation) {
    g_jogSpeedA = 3000;
    std::string shownX, shownY;
    bool computeOff = false, computeOn = false;
    // Requests other than the modal dialog are answered with OK at once, so nothing waits for a
    // user.
    ui::SetResponder([&](const ui::Request& r) {
        if (r.kind != ui::Request::Kind::ModalDialog) return int(ui::IDOK);
        auto& d = static_cast<CGalvoWeldDlg&>(*r.dialog);
        // Switched off by hand and checked, so that finding it on later can only be the work of
        // OnMarkError.
        d.GetDlgItem(1472).EnableWindow(false);
        computeOff = !d.GetDlgItem(1472).IsWindowEnabled();
        d.OnMarkError();
        shownX = d.GetDlgItemText(1356);
        shownY = d.GetDlgItemText(1357);
        computeOn = d.GetDlgItem(1472).IsWindowEnabled();
        return int(ui::IDCANCEL);
    });
    ui::Invoke([] {
        CGalvoWeldDlg dlg;
        dlg.DoModal();
    });
    EXPECT_EQ(shownX, "40");
    EXPECT_EQ(shownY, "40");
    EXPECT_TRUE(computeOff);
    EXPECT_TRUE(computeOn);
    const Totals t = Sent();
    EXPECT_EQ(t.x, 120000);
    EXPECT_EQ(t.laserY, 80000);
}

using GalvoDialog = DialogFixture;

// atof gives 0 for empty or non-numeric text, so a missing value shows up as 0.
double Number(ui::Dialog& d, int id) { return std::atof(d.GetDlgItemText(id).c_str()); }

TEST_F(GalvoDialog, ErrorCoefficientsFirstAndRepeatedCalibration) {
    // With no earlier measurement stored, the first accepted computation takes the
    // first-calibration formula and not the correction of an existing coefficient.
    g_galvoPrevMeasuredX = g_galvoPrevMeasuredY = 0;
    g_galvoLine3[6] = g_galvoLine3[7] = 0;
    double first = 0, firstY = 0, repeated = 0, shownMeasured = 0;
    size_t boxesAfterTiny = 0, boxesAfterSame = 0;
    Answer([&](ui::Dialog& dlg) {
        auto& d = static_cast<CGalvoWeldDlg&>(dlg);
        d.SetDlgItemText(1356, "40");
        d.SetDlgItemText(1357, "40");
        d.SetDlgItemText(1359, "0.05");  // not measured yet
        d.SetDlgItemText(1360, "39.5");
        d.OnComputeError();
        boxesAfterTiny = Boxes().size();
        d.SetDlgItemText(1359, "39.5");
        d.OnComputeError();
        first = g_galvoLine3[6];
        firstY = g_galvoLine3[7];
        shownMeasured = Number(d, 1359);
        // A repeated calibration divides by the change since the last measurement. Typing 39.5
        // again would make that change 0, so it is refused with a message.
        d.SetDlgItemText(1359, "39.5");  // the same as last time: not measured again
        d.OnComputeError();
        boxesAfterSame = Boxes().size();
        // Against the previous 39.5 the factor is |0.5 / -0.25| = 2, so the coefficient doubles.
        d.SetDlgItemText(1359, "39.75");
        d.SetDlgItemText(1360, "39.75");
        d.OnComputeError();
        repeated = g_galvoLine3[6];
        return ui::IDOK;
    });
    Run([&] {
        CGalvoWeldDlg dlg;
        dlg.DoModal();
    });
    // Must be an ASSERT, since the lines below index the first two boxes.
    ASSERT_GE(Boxes().size(), 2u);
    EXPECT_EQ(boxesAfterTiny, 1u);
    EXPECT_EQ(Boxes()[0], kGalvoMeasureAgain);
    EXPECT_EQ(boxesAfterSame, 2u);
    EXPECT_EQ(Boxes()[1], kGalvoMeasureAgainGain);
    // The numbers come from the sizes: e = (40 - 39.5) / 2 = 0.25 and s = 40 / 2 + 0.25 = 20.25.
    const double k = 0.25 / (20.25 * 20.25 * 20.25);  // e / (sx sy^2), e = 0.25, s = 20.25
    EXPECT_FLOAT_EQ(float(first), float(k));
    EXPECT_FLOAT_EQ(float(firstY), float(k));
    // A successful computation puts the nominal size back into the measured edit, so the next
    // calibration needs a newly typed value.
    EXPECT_NEAR(shownMeasured, 40, 1e-6);
    // x |(40 - 39.5) / (39.5 - 39.75)|, from the coefficient as the edit shows it (6 digits)
    EXPECT_NEAR(repeated, 2 * k, 2 * k * 1e-5);
}

TEST_F(GalvoDialog, GainCoefficientsFromTheMeasuredSquares) {
    for (int i = 6; i < 10; ++i) g_galvoLine2[i] = 0;
    bool computeOffAfter = false;
    double g1x = 0, g1y = 0, g2x = 0, g2y = 0, halfX = 0, fullY = 0;
    Answer([&](ui::Dialog& dlg) {
        auto& d = static_cast<CGalvoWeldDlg&>(dlg);
        d.SetDlgItemText(1355, "20");
        d.SetDlgItemText(1348, "10");
        for (int id : {1367, 1368, 1369, 1370}) d.SetDlgItemText(id, "1");
        // Edits 1350 and 1352 hold the measured half square, nominally 10 x 5; 1363 and 1364 hold
        // the full one, nominally 20 x 10.
        d.SetDlgItemText(1350, "1.5");
        d.SetDlgItemText(1352, "5");
        d.SetDlgItemText(1363, "16");
        // One zero size is enough for a message; the second call, with all sizes present, must add
        // no further box.
        d.SetDlgItemText(1364, "0");  // one size missing
        d.OnComputeGain();
        d.SetDlgItemText(1364, "10");
        // Enabled by hand first, so that finding it off afterwards proves OnComputeGain disabled
        // it.
        d.GetDlgItem(1474).EnableWindow(true);
        d.OnComputeGain();
        computeOffAfter = !d.GetDlgItem(1474).IsWindowEnabled();
        g1x = g_galvoLine2[6];
        g1y = g_galvoLine2[7];
        g2x = g_galvoLine2[8];
        g2y = g_galvoLine2[9];
        halfX = Number(d, 1350);
        fullY = Number(d, 1364);
        return ui::IDOK;
    });
    Run([&] {
        CGalvoWeldDlg dlg;
        dlg.DoModal();
    });
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], kGalvoMeasureAgainGain);
    EXPECT_TRUE(computeOffAfter);
    // Rounding would give 6.666667, which is a different float, so the exact comparison tells the
    // two apart.
    EXPECT_EQ(float(g1x), 6.666666f);  // 20 / (2 x 1.5), cut (not rounded) to millionths
    EXPECT_EQ(float(g1y), 1.0f);
    EXPECT_EQ(float(g2x), 1.25f);  // 20 / 16
    EXPECT_EQ(float(g2y), 1.0f);
    EXPECT_NEAR(halfX, 10, 1e-6);
    EXPECT_NEAR(fullY, 10, 1e-6);
}

TEST_F(GalvoDialog, HeadOptionsChooseTheDisabledButton) {
    struct Case {
        uint8_t first, second;
        bool nearestOn, retractOn;
    };
    // Button 1349 follows the first option. Button 1351 is off only when the first option is set
    // and the second is clear.
    const Case cases[] = {{0, 0, false, true}, {1, 0, true, false}, {1, 1, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.first) * 10 + c.second);
        g_galvoOption[0] = c.first;
        g_galvoOption[1] = c.second;
        // These two start as true because false is expected, so a callback that never ran would
        // fail the test.
        bool nearest = false, retract = false, calibrate = true, upAfterRetract = true;
        Answer([&](ui::Dialog& dlg) {
            nearest = dlg.GetDlgItem(1349).IsWindowEnabled();
            retract = dlg.GetDlgItem(1351).IsWindowEnabled();
            calibrate = dlg.GetDlgItem(1358).IsWindowEnabled();
            static_cast<CGalvoWeldDlg&>(dlg).OnRetract();
            upAfterRetract = dlg.GetDlgItem(1191).IsWindowEnabled();
            return ui::IDCANCEL;
        });
        Run([] {
            CGalvoWeldDlg dlg;
            dlg.DoModal();
        });
        EXPECT_EQ(nearest, c.nearestOn);
        EXPECT_EQ(retract, c.retractOn);
        EXPECT_FALSE(calibrate);
        EXPECT_FALSE(upAfterRetract);
    }
}

TEST_F(GalvoDialog, AmplitudeAndEdit1352ReachTheControllerAsTyped) {
    g_galvoSwingAmplitude = 0;
    g_galvoHalfSizeY = 0;
    bool outOfRangeKept = false;
    Answer([&](ui::Dialog& d) {
        d.GetDlgItem(1354).UserSetText("3.7");
        // The typed value arrives while messages are being handled, so the test pumps the loop
        // until it shows up. 3.7 arrives as 3: the fraction is dropped, not rounded.
        ui::RunModalLoop([] { return g_galvoSwingAmplitude.load() == 3; });
        d.GetDlgItem(1352).UserSetText("12.5");
        // 12.5 has an exact float form, so waiting with == is sound.
        ui::RunModalLoop([] { return g_galvoHalfSizeY.load() == 12.5f; });
        d.GetDlgItem(1354).UserSetText("6");  // above 5: refused with the range message
        ui::RunModalLoop([&] { return !Boxes().empty(); });
        // Read once the message box has appeared, when the refusal has been handled; the earlier 3
        // must still stand.
        outOfRangeKept = g_galvoSwingAmplitude.load() == 3;
        return ui::IDCANCEL;
    });
    Run([] {
        CGalvoWeldDlg dlg;
        dlg.DoModal();
    });
    // The dialog was closed with Cancel, yet the values stay: they took effect while typing.
    EXPECT_EQ(g_galvoSwingAmplitude.load(), 3);
    EXPECT_FLOAT_EQ(g_galvoHalfSizeY.load(), 12.5f);
    EXPECT_TRUE(outOfRangeKept);
}

}  // namespace
