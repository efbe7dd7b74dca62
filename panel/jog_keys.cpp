// The keyboard jog loop: the first held jog key starts its jog, which runs until the key is
// let go. In single-step mode each press of a jog key is one step.
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/log.h"
#include "core/state.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/keys.h"

namespace {

// The table's order decides when two keys are held.
constexpr int kKeys[] = {ui::VK_RIGHT, ui::VK_LEFT, ui::VK_UP, ui::VK_DOWN, ui::VK_NEXT, ui::VK_PRIOR,
                         ui::VK_HOME,  ui::VK_END,  ui::VK_F5, ui::VK_F6,   ui::VK_F7,   ui::VK_F8};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

// The jog of the key at `index` of the table.
void KeyJog(COperatePanelDlg& dlg, int index) {
    switch (index) {
        case 0: dlg.JogXPlus(1); break;
        case 1: dlg.JogXMinus(1); break;
        case 2: dlg.JogYPlus(1, 2); break;
        case 3: dlg.JogYMinus(1, 2); break;
        case 4: dlg.JogZMinus(1); break;
        case 5: dlg.JogZPlus(1); break;
        case 6: dlg.JogCPlus(1); break;
        case 7: dlg.JogCMinus(1); break;
        case 8: dlg.JogXPlus(3); break;
        case 9: dlg.JogXMinus(3); break;
        case 10: dlg.JogXPlus(4); break;
        default: dlg.JogXMinus(4); break;
    }
}

}  // namespace

int COperatePanelDlg::JogByKey(int vk, bool repeat) {
    if (g_manualJogEnabled.load() == 0) return 0;
    g_manualOpsAllowed = 1;
    SetStatusText(0, g_chineseUi.load() == 1 ? "手动" : "By Key");
    g_keyJogStopFlag = 0;
    g_manualMoveBusy = 0;
    g_jogShiftFast = 0;
    g_jogActive = 0;

    const int mode = g_jogMode.load();
    if (mode >= 2 && mode <= 6) {
        // A step is the key's press, not its hold: it steps once however short the press and
        // however late this thread takes it, and once however long the key stays down. The
        // keyboard's repeats step again only while the key is still held.
        int index = 0;
        while (index < kKeyCount && kKeys[index] != vk) ++index;
        const bool down = ui::GetAsyncKeyState(vk) < 0;  // also takes the press off the table
        if (index == kKeyCount || (repeat && !down)) return 1;
        g_jogShiftFast = ui::GetAsyncKeyState(ui::VK_SHIFT) < 0 ? 1 : 0;
        KeyJog(*this, index);
        return 1;
    }

    for (int cycle = 0; cycle < 22 && g_manualJogEnabled.load() == 1 && g_panelDestroyed.load() != 1; ++cycle) {
        int held = -1;
        for (int i = 0; i < kKeyCount && held < 0; ++i)
            if (ui::GetAsyncKeyState(kKeys[i]) < 0) held = i;
        if (held >= 0) {
            g_jogShiftFast = ui::GetAsyncKeyState(ui::VK_SHIFT) < 0 ? 1 : 0;
            if (g_manualMoveBusy.load() != 1) KeyJog(*this, held);
        }
        if (g_keyJogStopFlag.load() == 1 || g_manualJogEnabled.load() == 0) break;
    }
    return 1;
}
