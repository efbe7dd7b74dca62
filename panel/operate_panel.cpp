#include "panel/operate_panel.h"

#include "core/options.h"
#include "core/state.h"
#include "platform/ui/keys.h"

COperatePanelDlg g_operatePanel;

COperatePanelDlg::COperatePanelDlg() : ui::Dialog(kTemplate) {
    AddCommand(kRunButton, [this] { OnRun(); });
}

COperatePanelDlg::~COperatePanelDlg() = default;

bool COperatePanelDlg::CreatePanel(ui::Window* frame) { return Create(kTemplate, frame); }

bool COperatePanelDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    SetBackColor(ui::RGB(207, 217, 231));
    if (g_wireFeedMode < 1)
        for (int id : {1225, 1226, 1166, 1092}) GetDlgItem(id).ShowWindow(ui::SW_HIDE);
    GetDlgItem(1120).ShowWindow(ui::SW_HIDE);
    SetPanelMode(g_operatingMode == kOperatingTeach ? 2 : 1);
    GotoDlgCtrl(kRunButton);
    return true;
}

void COperatePanelDlg::SetPanelMode(int mode) {
    auto show = [this](std::initializer_list<int> ids, bool visible) {
        for (int id : ids) GetDlgItem(id).ShowWindow(visible ? ui::SW_SHOW : ui::SW_HIDE);
    };
    const bool run = mode == 1;
    // Controls of one layout only; the rest stand in both.
    show({1449, 1457, 1458, 1459}, !run);
    show({1461, 1462, 1463}, false);
    show({1325, 1282, 1244, 1245, 1451, 1452, 1453, 1243, 1454}, run);
    show({1455, 1115, 1116, 1117, 1118}, !run);
    show({11465, 11467, 11468, 11469}, !run);
    show({11471}, run);
    show({1120, 1460, 1121}, !run);
    show({1466}, !run);
    show({1344, 1346, 1345, 1347}, run);
    show({1470, 1340}, false);
    show({1204, 1473, 1113, 1001, 1002, 1000}, run);
    show({1362, 1114}, false);
    show({1223}, false);
}

void COperatePanelDlg::OnRun() {
    // The run thread comes with the program runner; no start signal is raised before a thread
    // exists to take it, so a later run never starts from a stale press.
}
