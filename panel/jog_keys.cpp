// The keyboard jog loop: the first held jog key starts its jog, which runs until the key is
// let go.
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/log.h"
#include "core/state.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/keys.h"

int COperatePanelDlg::JogByKey() {
    if (g_manualJogEnabled.load() == 0) return 0;
    g_manualOpsAllowed = 1;
    SetStatusText(0, g_chineseUi.load() == 1 ? "手动" : "By Key");
    g_keyJogStopFlag = 0;
    g_manualMoveBusy = 0;
    g_jogShiftFast = 0;
    g_jogActive = 0;

    // The table's order decides when two keys are held.
    static constexpr int kKeys[] = {ui::VK_RIGHT, ui::VK_LEFT, ui::VK_UP, ui::VK_DOWN, ui::VK_NEXT, ui::VK_PRIOR,
                                    ui::VK_HOME,  ui::VK_END,  ui::VK_F5, ui::VK_F6,   ui::VK_F7,   ui::VK_F8};
    for (int cycle = 0; cycle < 22 && g_manualJogEnabled.load() == 1 && g_panelDestroyed.load() != 1; ++cycle) {
        int held = -1;
        for (int i = 0; i < 12 && held < 0; ++i)
            if (ui::GetAsyncKeyState(kKeys[i]) < 0) held = i;
        if (held >= 0) {
            g_jogShiftFast = ui::GetAsyncKeyState(ui::VK_SHIFT) < 0 ? 1 : 0;
            if (g_manualMoveBusy.load() != 1) {
                switch (held) {
                    case 0: JogXPlus(1); break;
                    case 1: JogXMinus(1); break;
                    case 2: JogYPlus(1, 2); break;
                    case 3: JogYMinus(1, 2); break;
                    case 4: JogZMinus(1); break;
                    case 5: JogZPlus(1); break;
                    case 6: JogCPlus(1); break;
                    case 7: JogCMinus(1); break;
                    case 8: JogXPlus(3); break;
                    case 9: JogXMinus(3); break;
                    case 10: JogXPlus(4); break;
                    default: JogXMinus(4); break;
                }
            }
        }
        if (g_keyJogStopFlag.load() == 1 || g_manualJogEnabled.load() == 0) break;
    }
    return 1;
}
