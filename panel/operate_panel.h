// The operation panel: the modeless dialog at the right edge from which the operator runs,
// pauses, continues, steps back and stops programs.
#pragma once
#include "platform/ui/dialog.h"

class COperatePanelDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 131;
    static constexpr int kRunButton = 1007;

    COperatePanelDlg();
    ~COperatePanelDlg() override;

    // Builds the window as a modeless child of the frame. UI thread.
    bool CreatePanel(ui::Window* frame);
    bool OnInitDialog() override;
    void OnCancel() override {}  // Esc does not close the panel

    // Starts a run in g_runMode; returns at once.
    void OnRun();

    // Shows the controls of the run layout (1) or the teach layout (any other mode).
    void SetPanelMode(int mode);
};

extern COperatePanelDlg g_operatePanel;
