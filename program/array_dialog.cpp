// The array dialog's data exchange, its ring switch and its light background.
#include "program/array_dialog.h"

CArrayCutDlg::CArrayCutDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    AddCommand(1458, [this] { OnRingArray(); });
}

void CArrayCutDlg::DoDataExchange(ui::DataExchange& dx) {
    // The distances are kept as floats: beyond a float they would shift by infinity.
    ui::DDX_Text(dx, 1001, m_distX);
    ui::DDV_FitsFloat(dx, m_distX);
    ui::DDX_Text(dx, 1002, m_distY);
    ui::DDV_FitsFloat(dx, m_distY);
    // A count below 1 would silently become 1: the operator is told instead.
    ui::DDX_Text(dx, 1003, m_countX);
    ui::DDV_AtLeast(dx, m_countX, 1);
    ui::DDX_Text(dx, 1004, m_countY);
    ui::DDV_AtLeast(dx, m_countY, 1);
    ui::DDX_Radio(dx, 1360, m_orderX);
    ui::DDX_Radio(dx, 1362, m_orderY);
    ui::DDX_Radio(dx, 1364, m_pathMode);
    ui::DDX_Radio(dx, 1366, m_endMode);
    ui::DDX_Text(dx, 1005, m_ringCount);
    ui::DDV_AtLeast(dx, m_ringCount, 1);
    ui::DDX_Check(dx, 1458, m_ring);
    ui::DDX_Text(dx, 1006, m_ringCenterX);
    ui::DDX_Text(dx, 1007, m_ringCenterY);
}

bool CArrayCutDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    constexpr ui::COLORREF kLight = ui::RGB(240, 255, 255);
    SetBackColor(kLight);
    for (ui::Control* c : Controls()) c->SetColors(ui::CLR_INVALID, kLight);
    return true;
}

void CArrayCutDlg::OnRingArray() {
    m_ring = !m_ring;
    for (int id = 1001; id <= 1004; ++id) GetDlgItem(id).EnableWindow(!m_ring);
    for (int id = 1005; id <= 1007; ++id) GetDlgItem(id).EnableWindow(m_ring != 0);
}
