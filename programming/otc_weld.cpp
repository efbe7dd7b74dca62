/*
 * Keeps the derived fields of the weld dialog in step with what is typed. A change in one of six
 * edits reads the controls into the members with UpdateData(true), works out a slope or the bead
 * count, and shows the members again with UpdateData(false). DoDataExchange is the single table of
 * control numbers and members that both directions use. The row mode radios also open and close
 * the row count edit.
 */
#include "programming/otc_weld.h"

COtcWeldDlg::COtcWeldDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    AddCommand(1339, [this] { OnSingleRow(); });
    AddCommand(1340, [this] { OnMultiRow(); });
    AddCommand(1337, [this] { m_direction = 0; });
    AddCommand(1338, [this] { m_direction = 1; });
    AddCommand(1430, [this] { OnCancelDrag(); });
    for (int id : {1287, 1290}) AddNotify(id, ui::EN_CHANGE, [this] { OnChangeADistance(); });
    for (int id : {1288, 1289}) AddNotify(id, ui::EN_CHANGE, [this] { OnChangeBDistance(); });
    for (int id : {1282, 1286}) AddNotify(id, ui::EN_CHANGE, [this] { OnChangeWeldLength(); });
}

void COtcWeldDlg::DoDataExchange(ui::DataExchange& dx) {
    ui::DDX_Text(dx, 1279, m_lengthA);
    ui::DDX_Text(dx, 1280, m_widthB);
    ui::DDX_Text(dx, 1281, m_kerf);
    ui::DDX_Text(dx, 1284, m_piecesPerRow);
    ui::DDX_Radio(dx, 1339, m_rowMode);
    ui::DDX_Radio(dx, 1337, m_direction);
    ui::DDX_Text(dx, 1285, m_rows);
    ui::DDX_Text(dx, 1282, m_weldLength);
    ui::DDX_Text(dx, 1230, m_weldWidth);
    ui::DDX_Text(dx, 1286, m_beadSpacing);
    ui::DDX_Text(dx, 1292, m_beadCount);
    ui::DDX_Text(dx, 1290, m_distD);
    ui::DDX_Text(dx, 1291, m_arcStart);
    ui::DDX_Text(dx, 1288, m_distB);
    ui::DDX_Text(dx, 1289, m_distC);
    ui::DDX_Text(dx, 1287, m_distA);
    ui::DDX_Text(dx, 1293, m_slopeAD);
    ui::DDX_Text(dx, 1294, m_slopeBC);
    ui::DDX_Text(dx, 1297, m_zPullBack);
    ui::DDX_Text(dx, 1295, m_dragDistance);
    ui::DDX_Text(dx, 1296, m_dragSpeed);
    ui::DDV_MinMaxInt(dx, m_dragSpeed, 0, 30000);
    ui::DDX_Text(dx, 1298, m_weldSpeed);
    ui::DDV_MinMaxInt(dx, m_weldSpeed, 0, 30000);
    ui::DDX_Check(dx, 1430, m_noDrag);
}

bool COtcWeldDlg::OnInitDialog() {
    const bool r = ui::Dialog::OnInitDialog();
    // The row count starts closed; OnMultiRow opens it.
    GetDlgItem(1285).EnableWindow(false);
    return r;
}

void COtcWeldDlg::OnSingleRow() { GetDlgItem(1285).EnableWindow(false); }
void COtcWeldDlg::OnMultiRow() { GetDlgItem(1285).EnableWindow(true); }

void COtcWeldDlg::Slope(float first, float second, float& slope) {
    // A length under 0.1, zero and negative ones included, becomes 10 before the division, and the
    // caller's UpdateData(false) then shows it. Distances 2 and 3 with length 0 give (3 - 2) / 10
    // = 0.1.
    if (m_weldLength < 0.1f) m_weldLength = 10;
    slope = (second - first) / m_weldLength;
}

void COtcWeldDlg::OnChangeADistance() {
    if (!UpdateData(true)) return;
    Slope(m_distA, m_distD, m_slopeAD);
    UpdateData(false);
}

void COtcWeldDlg::OnChangeBDistance() {
    if (!UpdateData(true)) return;
    Slope(m_distB, m_distC, m_slopeBC);
    UpdateData(false);
}

void COtcWeldDlg::OnChangeWeldLength() {
    if (!UpdateData(true)) return;
    // A spacing under 0.01 becomes 1, so the division never meets zero. The count is cut to whole
    // beads: 100 over 3 gives 33.
    if (m_beadSpacing < 0.01f) m_beadSpacing = 1;
    m_beadCount = static_cast<int>(m_weldLength / m_beadSpacing);
    UpdateData(false);
}

void COtcWeldDlg::OnCancelDrag() { m_noDrag = 1; }
