/*
 * Holds the shared values through which the panel, the pendant and the run thread see each other,
 * plus two writers for panel controls. Each value is atomic by itself, but a group of them is not,
 * so code that needs several to agree must order its own loads and stores. The two writers look
 * the control up on each call and keep no pointer to it.
 */
#include "panel/panel_state.h"

#include "panel/operate_panel.h"

std::atomic<int> g_inputLatch[kInputLatches];
std::atomic<int> g_lastStartInput{1};
std::atomic<int> g_repeatCount{1};
std::atomic<int> g_pieceCounted{0};
std::atomic<double> g_alignOffsetX{0.0};
std::atomic<double> g_alignOffsetY{0.0};
std::atomic<int> g_runDirectionRequest{0};
std::atomic<int> g_selectedCard{1};
std::atomic<int> g_overridePercent{100};
// OnRun takes this with a compare-exchange from 0 to 1, so two presses start one thread; OnCancel
// puts it back to 0.
std::atomic<uint8_t> g_runLatch{0};
std::atomic<int> g_panelHwnd{0};
std::atomic<int> g_keyJogStopFlag{0};
std::atomic<int> g_panelDestroyed{0};
std::atomic<int> g_panelEditFocus{0};
std::atomic<int> g_jogSlowMode{0};
std::atomic<int> g_jogMode{1};
std::atomic<int> g_jogRateX{0};
std::atomic<int> g_jogRateZ{0};
std::atomic<int> g_weldLayer{1};
std::atomic<int> g_teachSessionFlag{0};
std::atomic<int> g_teachStartAllowed{0};
std::atomic<int> g_teachEndActive{0};
std::atomic<int> g_teachArcPointActive{0};
std::atomic<int> g_teachArcPhase{-1};
std::atomic<ui::View*> g_drawPane{nullptr};
std::atomic<uint8_t> g_homingPending{0};
std::atomic<int> g_homeAxisSelect[6];

void SetPanelText(int id, const char* text) {
    // FindDlgItem: before the panel window exists there is nothing to write.
    if (ui::Control* c = g_operatePanel.FindDlgItem(id)) c->SetWindowText(text);
}

void EnablePanelControl(int id, bool enable) {
    if (ui::Control* c = g_operatePanel.FindDlgItem(id)) c->EnableWindow(enable);
}
