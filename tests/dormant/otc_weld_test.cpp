/*
 * Runs the weld dialog from inside its modal loop: the answer callback types into the controls,
 * waits in nested loops until a computed field changes, then presses OK. What it reads goes into
 * locals that are checked only after Run has returned, as the dialog is gone by then. The steps
 * build on each other, so the order of the typing matters: the H that one step leaves is used by
 * the next.
 */
#include "programming/otc_weld.h"

#include <cstdlib>

#include "tests/dialogs/fixture.h"

namespace {

using OtcWeld = DialogFixture;

double Number(ui::Dialog& d, int id) { return std::atof(d.GetDlgItemText(id).c_str()); }

TEST_F(OtcWeld, SlopesBeadCountAndSpeedRange) {
    bool rowsOffAtStart = false, rowsOnForMultiRow = false;
    double slopeAD = 0, slopeAdShortH = 0, shownH = 0, slopeBC = 0;
    int beads = 0;
    bool endedOnBadSpeed[2] = {true, true};
    bool ended = false;
    Answer([&](ui::Dialog& d) {
        rowsOffAtStart = !d.GetDlgItem(1285).IsWindowEnabled();
        static_cast<COtcWeldDlg&>(d).OnMultiRow();  // the row radios are hidden
        rowsOnForMultiRow = d.GetDlgItem(1285).IsWindowEnabled();

        d.SetDlgItemText(1282, "20");
        d.SetDlgItemText(1287, "1");
        d.GetDlgItem(1290).UserSetText("5");
        // The nested loop gives the dialog time to compute (5 - 1) / 20 = 0.2.
        ui::RunModalLoop([&] { return Number(d, 1293) != 0; });
        slopeAD = Number(d, 1293);

        d.SetDlgItemText(1282, "0.05");  // H below 0.1 counts as 10
        d.GetDlgItem(1290).UserSetText("6");
        ui::RunModalLoop([&] { return Number(d, 1293) != slopeAD; });
        // (6 - 1) / 10 = 0.5; the 10 is also written back into the H field.
        slopeAdShortH = Number(d, 1293);
        shownH = Number(d, 1282);

        // H is still 10 here, so this gives (2 - 4) / 10 = -0.2.
        d.SetDlgItemText(1288, "4");
        d.GetDlgItem(1289).UserSetText("2");
        ui::RunModalLoop([&] { return Number(d, 1294) != 0; });
        slopeBC = Number(d, 1294);

        d.SetDlgItemText(1286, "3");
        d.GetDlgItem(1282).UserSetText("13");  // 13 / 3 truncated
        ui::RunModalLoop([&] { return Number(d, 1292) != 0; });
        beads = int(Number(d, 1292));

        const char* bad[2] = {"30001", "-1"};
        for (int i = 0; i < 2; ++i) {
            // 30000 is the last speed taken; each refusal keeps the dialog open and raises one
            // box, two in all.
            d.SetDlgItemText(1296, bad[i]);
            d.OnOK();
            endedOnBadSpeed[i] = d.Ended();
        }
        d.SetDlgItemText(1296, "30000");
        d.SetDlgItemText(1298, "0");
        d.OnOK();
        ended = d.Ended();
        return ui::IDOK;
    });
    int result = 0, dragSpeed = 0;
    Run([&] {
        COtcWeldDlg dlg;
        result = dlg.DoModal();
        dragSpeed = dlg.m_dragSpeed;
    });
    EXPECT_TRUE(rowsOffAtStart);
    EXPECT_TRUE(rowsOnForMultiRow);
    EXPECT_NEAR(slopeAD, 0.2, 1e-5);
    EXPECT_NEAR(slopeAdShortH, 0.5, 1e-5);
    EXPECT_NEAR(shownH, 10, 1e-5);
    EXPECT_NEAR(slopeBC, -0.2, 1e-5);
    EXPECT_EQ(beads, 4);
    EXPECT_FALSE(endedOnBadSpeed[0]);
    EXPECT_FALSE(endedOnBadSpeed[1]);
    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_TRUE(ended);
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_EQ(dragSpeed, 30000);
}

}  // namespace
