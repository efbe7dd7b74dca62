#include "panel/operate_panel.h"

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
    GotoDlgCtrl(kRunButton);
    return true;
}

void COperatePanelDlg::OnRun() {
    // The run thread comes with the program runner; no start signal is raised before a thread
    // exists to take it, so a later run never starts from a stale press.
}
