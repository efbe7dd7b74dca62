// The operation panel: the modeless dialog at the right edge from which the operator runs,
// pauses, continues, steps back and stops programs.
#pragma once
#include <atomic>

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

    // Run steering: they only signal the run events and set the hand-over flags; the executor
    // that holds the move acts on them at its next poll. Any thread.
    void OnPause();
    void OnContinue();
    int OnBefore();
};

// Laser and gas by the foot pedal (pin-18 option), while no program motion proceeds.
void FootPedalLaser();

// --- state of the run buttons ---
extern std::atomic<int> g_continueFaceActive;  // 1 while continue shows its active face
extern std::atomic<int> g_moveRampState;       // ramp state of the held move (0 after a pause)
extern std::atomic<int> g_pausedByPanel;       // the run was held by OnPause
extern std::atomic<int> g_pedalLaserActive;    // the foot pedal switched the laser on
extern std::atomic<int> g_laserToolbarState;   // 7 laser on, 8 off (toolbar face)
extern std::atomic<int> g_gasToolbarState;     // 9 gas on, 10 off (toolbar face)

extern COperatePanelDlg g_operatePanel;
