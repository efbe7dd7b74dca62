// The array dialog's data exchange, its ring switch and its light background.
#include "program/array_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/reach.h"
#include "core/state.h"
#include "program/store.h"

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
    if (dx.m_bSaveAndValidate && m_copyLines > 0) CheckArray(dx);
}

void CArrayCutDlg::CheckArray(ui::DataExchange& dx) {
    const bool zh = g_chineseUi.load() == 1;
    auto refuse = [&](int id, bool lines) {
        char text[120];
        if (lines)
            std::snprintf(text, sizeof text, zh ? "阵列超过 %d 行" : "the array passes %d lines", kMaxProgramLines);
        else
            std::snprintf(text, sizeof text, zh ? "阵列超出行程范围 (±%g mm)" : "the array passes the machine's reach (±%g mm)",
                          std::min(AxisReach(0), AxisReach(1)));
        dx.m_lastControl = id;
        dx.Fail(FieldName(id) + ": " + text);
    };
    auto past = [](int axis, double lo, double hi) { return !(WithinReach(axis, lo) && WithinReach(axis, hi)); };
    const ProgramExtent& p = m_program;
    long long copies = 1;
    if (m_ring) {
        // The copies turn about the centre: each point keeps its distance from it.
        const double cx = m_ringCenterX, cy = m_ringCenterY;
        double r = 0;
        for (double x : {p.minX, p.maxX})
            for (double y : {p.minY, p.maxY}) r = std::max(r, std::hypot(x - cx, y - cy));
        if (past(0, cx - r, cx + r)) refuse(1006, false);
        if (past(1, cy - r, cy + r)) refuse(1007, false);
        copies = std::max(m_ringCount, 1);
        if (static_cast<double>(copies) * (m_copyLines + 3) + m_endLines > kMaxProgramLines) refuse(1005, true);
        return;
    }
    // A distance whose first step already passes is at fault, else the count that goes on too far.
    auto grid = [&](int axis, double lo, double hi, double typed, int count, int distanceId, int countId) {
        if (count <= 1) return;
        const double step = static_cast<float>(typed);  // kept as a float
        if (past(axis, lo + std::min(0.0, step), hi + std::max(0.0, step))) refuse(distanceId, false);
        const double span = step * (count - 1);
        if (past(axis, lo + std::min(0.0, span), hi + std::max(0.0, span))) refuse(countId, false);
    };
    grid(0, p.minX, p.maxX, m_distX, m_countX, 1001, 1003);
    grid(1, p.minY, p.maxY, m_distY, m_countY, 1002, 1004);
    copies = static_cast<long long>(std::max(m_countX, 1)) * std::max(m_countY, 1);
    // Each copy writes its lines and up to three of its own (the rapid to it between its modes).
    if (static_cast<double>(copies) * (m_copyLines + 3) + m_endLines > kMaxProgramLines)
        refuse(m_countY > 1 ? 1004 : 1003, true);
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
