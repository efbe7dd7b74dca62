// The work coordinate systems dialog and its command.
#include "programming/work_coord.h"

#include "core/axis_counters.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/reach.h"
#include "core/state.h"
#include "panel/homing.h"
#include "platform/ui/frame.h"
#include "program/document.h"

namespace {

constexpr int kSetButtons[6] = {1400, 1325, 1326, 1327, 1328, 1329};
constexpr int kFirstEdit = 1370;  // X of G54; five edits per system: X, Y, Z, C, A

}  // namespace

float* WorkOffsetOf(int system) {
    static float* const offsets[6] = {g_workOffsetG54, g_workOffsetG55, g_workOffsetG56,
                                      g_workOffsetG57, g_workOffsetG58, g_workOffsetG59};
    return offsets[system];
}

CWorkCoordDlg::CWorkCoordDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    for (int k = 0; k < 6; ++k) AddCommand(kSetButtons[k], [this, k] { OnSetSystem(k); });
}

void CWorkCoordDlg::DoDataExchange(ui::DataExchange& dx) {
    for (int k = 0; k < 6; ++k) {
        const int id = kFirstEdit + 5 * k;
        // A run goes to the origin: one past the reach would take the head, and the counters, there.
        float* const members[5] = {&m_x[k], &m_y[k], &m_z[k], &m_c[k], &m_a[k]};
        for (int a = 0; a < 5; ++a) {
            ui::DDX_Text(dx, id + a, *members[a]);
            const float reach = static_cast<float>(AxisReach(a));
            ui::DDV_MinMaxFloat(dx, *members[a], -reach, reach);
        }
    }
}

void CWorkCoordDlg::OnSetSystem(int k) {
    if (g_motionBusy.load() != 0) return;
    g_currentWcs = 54 + k;
    // X, Y, Z, C, A: the machine position of the axis.
    const double pos[5] = {
        g_posX.load() * g_mmPerPulseX.load(), g_posY.load() * g_mmPerPulseY.load(),
        g_posZ.load() * g_mmPerPulseZ.load(), g_posC.load() * g_mmPerPulseC.load(),
        g_posA.load() * g_mmPerPulseA.load(),
    };
    float* members[5] = {&m_x[k], &m_y[k], &m_z[k], &m_c[k], &m_a[k]};
    float* offset = WorkOffsetOf(k);
    for (int a = 0; a < 5; ++a) {
        const float origin = static_cast<float>(pos[a] + g_activeWcsOffset[a]);
        offset[a] = origin;
        *members[a] = origin;
        g_activeWcsOffset[a] = origin;
    }
    // B has no origin in these systems: its counter stays where it is.
    g_posX = g_posY = g_posZ = g_posC = g_posA = 0;
    ShowAllCoordinates();
    UpdateData(false);
}

void COrvexDoc::OnWorkCoordSystems() {
    g_uiModalState = 1;
    CWorkCoordDlg dlg(ui::MainFrame());
    for (int k = 0; k < 6; ++k) {
        const float* o = WorkOffsetOf(k);
        dlg.m_x[k] = o[0];
        dlg.m_y[k] = o[1];
        dlg.m_z[k] = o[2];
        dlg.m_c[k] = o[3];
        dlg.m_a[k] = o[4];
    }
    if (dlg.DoModal() == ui::IDOK) {
        for (int k = 0; k < 6; ++k) {
            float* o = WorkOffsetOf(k);
            o[0] = dlg.m_x[k];
            o[1] = dlg.m_y[k];
            o[2] = dlg.m_z[k];
            o[3] = dlg.m_c[k];
            o[4] = dlg.m_a[k];
        }
        WritePositionsWithMessage();
    }
    g_uiModalState = 3;
}

void AddWorkCoordCommands(ui::CommandTarget& document) {
    document.AddCommand(32790, [&document] {
        if (auto* doc = dynamic_cast<COrvexDoc*>(&document)) doc->OnWorkCoordSystems();
    });
}
