// Keys and presses on the operation panel: teach-in keys and node edits, jog speed presets and
// steps, the jog mode switch, key jogs and the press-and-hold jog buttons.
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/card_link.h"
#include "core/geometry.h"
#include "core/jog.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/input_scan.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/command_gate.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/beep.h"
#include "platform/ui/keys.h"
#include "program/teach_data.h"

namespace {

using namespace std::chrono_literals;

constexpr int kPauseButton = 1047;
constexpr int kReturnButton = 1050;
constexpr int kJogSpeedEdit = 1169;
constexpr int kSlowCheck = 1203;
constexpr int kFullCircleCheck = 1449;

// Held keys act on every message that reaches the panel, its timer's too: a key typed into a
// text field or the program editor is the field's, never a command.
bool Held(int vk) { return ui::HeldOutsideText(vk); }

// Copies the fields a node edit moves from one record to another.
void CopyNode(TeachPoint& to, const TeachPoint& from) {
    to.X = from.X;
    to.Y = from.Y;
    to.Z = from.Z;
    to.C = from.C;
    to.A = from.A;
    to.B = from.B;
    to.kind = from.kind;
    to.arcDir = from.arcDir;
    to.circleFlag = from.circleFlag;
    to.layer = from.layer;
}

bool ValidBlock(int b) { return b >= 0 && b < kTeachBlocks; }

// The run or return button whose press already ran its command: the click that follows the
// release is dropped, so one press never starts two runs. UI thread only.
int g_commandDoneOnPress = 0;
// Ctrl went down and nothing else has been pressed since: its release switches the jog mode.
// Ctrl held for a shortcut of its own (Ctrl+E, Ctrl+T) leaves the mode alone. UI thread only.
bool g_ctrlDown = false, g_ctrlAlone = false;

}  // namespace

namespace {

void SetJogSpeed(COperatePanelDlg& dlg, int value, const char* text) {
    dlg.m_jogSpeed = value;
    char buf[32];
    if (!text) {
        std::snprintf(buf, sizeof buf, "%4d", value);
        text = buf;
    }
    if (ui::Control* c = dlg.FindDlgItem(kJogSpeedEdit)) c->SetWindowText(text);
    for (auto* s : {&g_jogSpeedX, &g_jogSpeedY, &g_jogSpeedZ, &g_jogSpeedC, &g_jogSpeedA, &g_jogSpeedB}) *s = value;
}

void RaiseJogSpeed(COperatePanelDlg& dlg) {
    int v = dlg.m_jogSpeed.load();
    if (g_speedUnitMmPerSec.load() == 1)
        v += 2;
    else
        v += v > 1000 ? 20 : 10;
    const int rapid = static_cast<int>(g_rapidSpeed.load());
    if (v > rapid) v = rapid;
    SetJogSpeed(dlg, v, nullptr);
}

void LowerJogSpeed(COperatePanelDlg& dlg) {
    int v = dlg.m_jogSpeed.load();
    if (g_speedUnitMmPerSec.load() == 1) {
        v -= 2;
        if (v < 1) v = 1;  // the slowest preset in mm/s
    } else if (v > 1000) {
        v -= 20;
    } else if (v > 20) {
        v -= 10;
    }
    SetJogSpeed(dlg, v, nullptr);
}

void DigitPreset(COperatePanelDlg& dlg, int digit) {
    struct Preset {
        int mmPerSec;
        const char* mmPerSecText;
        int mmPerMin;
        const char* mmPerMinText;  // null: "%4d" of the value held at the rapid speed
    };
    static const Preset kPresets[10] = {
        {1, "1", 20, nullptr},      {1, "1", 50, "50"},         {3, "3", 150, "150"},     {5, "5", 300, "300"},
        {10, "10", 500, "500"},     {20, "20", 1000, nullptr},  {30, "30", 2000, nullptr}, {60, "60", 4000, nullptr},
        {100, "100", 6000, nullptr}, {120, "120", 8000, nullptr},
    };
    const Preset& p = kPresets[digit];
    if (g_speedUnitMmPerSec.load() == 1) {
        SetJogSpeed(dlg, p.mmPerSec, p.mmPerSecText);
    } else if (p.mmPerMinText) {
        SetJogSpeed(dlg, p.mmPerMin, p.mmPerMinText);
    } else {
        int v = p.mmPerMin;
        const int rapid = static_cast<int>(g_rapidSpeed.load());
        if (v > rapid) v = rapid;
        SetJogSpeed(dlg, v, nullptr);
    }
    const int slow = digit == 0 ? 1 : 0;
    dlg.m_slowJog = slow;
    g_jogSlowMode = slow;
    if (ui::Control* c = dlg.FindDlgItem(kSlowCheck)) c->SetCheck(slow);
}

void CheckItem(COperatePanelDlg& dlg, int id, int check) {
    if (ui::Control* c = dlg.FindDlgItem(id)) c->SetCheck(check);
}

bool InsideItem(COperatePanelDlg& dlg, int id, const ui::Message& msg) {
    if (msg.id == id) return true;
    ui::Control* c = dlg.FindDlgItem(id);
    // A press on the panel itself lies on a control's place only where that control is hidden,
    // and a hidden control takes no press.
    if (!c || !c->IsWindowVisible()) return false;
    const ui::WinRect r = c->GetWindowRect();
    return msg.id == 0 && msg.x >= r.left && msg.x < r.right && msg.y >= r.top && msg.y < r.bottom;
}

// The panel's jog buttons that a press starts. The X, Y, Z and C arrows react to a press on
// themselves, the others to the cursor inside them.
struct PressJog {
    int id;
    bool byCursor;
    void (*jog)(COperatePanelDlg&);
};
using D = COperatePanelDlg;
constexpr PressJog kPressJogs[] = {
    {1163, false, [](D& d) { d.JogXPlus(2); }},     {1089, false, [](D& d) { d.JogXMinus(2); }},
    {1345, true, [](D& d) { d.JogXPlus(4); }},      {1347, true, [](D& d) { d.JogXMinus(4); }},
    {1344, true, [](D& d) { d.JogXPlus(3); }},      {1346, true, [](D& d) { d.JogXMinus(3); }},
    {1165, false, [](D& d) { d.JogYPlus(2, 2); }},  {1091, false, [](D& d) { d.JogYMinus(2, 2); }},
    {1093, false, [](D& d) { d.JogZMinus(2); }},    {1094, false, [](D& d) { d.JogZPlus(2); }},
    {1095, false, [](D& d) { d.JogCMinus(2); }},    {1096, false, [](D& d) { d.JogCPlus(2); }},
    {1088, true, [](D& d) { d.JogUMinus(2, 1); }},  {1162, true, [](D& d) { d.JogUPlus(2, 1); }},
    {1090, true, [](D& d) { d.JogUMinus(2, 2); }},  {1164, true, [](D& d) { d.JogUPlus(2, 2); }},
    {1226, true, [](D& d) { d.JogXMinus(13); }},    {1225, true, [](D& d) { d.JogXPlus(13); }},
    {1092, true, [](D& d) { d.JogXMinus(14); }},    {1166, true, [](D& d) { d.JogXPlus(14); }},
};

bool Pressed(COperatePanelDlg& dlg, const PressJog& j, const ui::Message& msg) {
    return j.byCursor ? InsideItem(dlg, j.id, msg) : msg.id == j.id;
}

// A press on one of the panel's jog buttons.
bool OnJogButton(COperatePanelDlg& dlg, const ui::Message& msg) {
    for (const PressJog& j : kPressJogs)
        if (Pressed(dlg, j, msg)) return true;
    return false;
}

}  // namespace

bool COperatePanelDlg::PreTranslateMessage(ui::Message& msg) {
    if (g_mainWindowIconic.load() == 1) return false;
    if (msg.kind == ui::MsgKind::Command && msg.code == ui::BN_CLICKED && msg.id != 0 &&
        msg.id == g_commandDoneOnPress) {
        g_commandDoneOnPress = 0;
        return true;
    }
    const bool keyMsg = msg.kind == ui::MsgKind::KeyDown || msg.kind == ui::MsgKind::KeyUp || msg.kind == ui::MsgKind::Char;
    const int key = msg.kind == ui::MsgKind::Char ? msg.id : keyMsg ? static_cast<int>(msg.wparam) : -1;
    // Actions happen once per key press: on its key-down (or its character).
    const bool press = msg.kind == ui::MsgKind::KeyDown || msg.kind == ui::MsgKind::Char;
    const bool teach = g_operatingMode.load() == kOperatingTeach;
    bool ctrlReleasedAlone = false;
    // Ctrl pressed or let go in a text field of the panel is the field's: no jog mode switch.
    const bool keyInField = keyMsg && (msg.code & ui::MK_TEXTFIELD) != 0;
    if (msg.kind == ui::MsgKind::KeyDown && key == ui::VK_CONTROL) {
        if (!g_ctrlDown) g_ctrlAlone = !keyInField;  // its repeats while held change nothing
        g_ctrlDown = true;
    } else if (msg.kind == ui::MsgKind::KeyUp && key == ui::VK_CONTROL) {
        ctrlReleasedAlone = g_ctrlDown && g_ctrlAlone && !keyInField;
        g_ctrlDown = false;
        g_ctrlAlone = false;
    } else if (press || msg.kind == ui::MsgKind::LButtonDown || msg.kind == ui::MsgKind::RButtonDown) {
        g_ctrlAlone = false;
    }

    // 回起点 of a run that holds (a pause, the retrace's wait) or walks back: whatever the move
    // says of its finish. Home asks it only while the walk back moves; in a hold the run reads it.
    if (!teach && press && g_runLatch.load() != 0 &&
        ((key == ui::VK_F12 && (g_manualOpsAllowed.load() == 1 || RetraceMoves())) ||
         (key == ui::VK_HOME && RetraceMoves()))) {
        OnReturnToStart();
        return true;
    }

    // Once the run has sent all of its program no move reads F9, though the card may still run the
    // last cut: the key then pauses here, as the panel's button does, so that 回退 says why it
    // cannot go back.
    if (!teach && press && key == ui::VK_F9 && g_runInProgram.load() == 0 && g_continueFaceActive.load() == 0 &&
        (g_runLatch.load() != 0 || g_cardQueueLevel.load() > 0)) {
        OnPause();
        return true;
    }

    // Enter and Space never press the focused button outside teach-in: at rest, and while a run
    // moves or holds (M00, a single block, a pause), which reads them from the key table itself.
    if (!teach && (key == ui::VK_RETURN || key == ui::VK_SPACE)) return true;
    if (!teach && g_moveFinished.load() == 1) {
        if (press && key == ui::VK_F12) {
            OnReturnToStart();
            return true;
        }
        // A run's pause reads F10 itself; one no run holds any more (it came as the run left its
        // program) answers here, with why it cannot go back.
        if (press && key == ui::VK_F10 && g_continueFaceActive.load() == 1 && g_runInProgram.load() == 0) {
            OnBefore();
            return true;
        }
    }

    if (teach) {
        if (g_teachEditMode.load() != 0 && Held(ui::VK_SHIFT)) {
            const int block = m_teachBlock.load();
            const int sel = g_teachSelBlock.load();
            if (Held(ui::VK_DELETE)) {
                if (ConfirmBox("是: 删除节点 / 否: 不删除") && ValidBlock(block) && ValidBlock(sel)) {
                    const int count = g_teachCounts[block].load();
                    const int node = m_nodeNumber.load();
                    // Only a node of the block, and never below an empty block.
                    if (node >= 1 && node <= count + 1 && count >= 1) {
                        const int newCount = count - 1;
                        g_teachCounts[block] = newCount;
                        m_nodeNumber = node - 1;
                        for (int i = node - 1; i <= newCount && i + 1 < kTeachBlockRecords; ++i)
                            CopyNode(g_teachTable[sel][i], g_teachTable[sel][i + 1]);
                        if (ui::View* pane = g_drawPane.load()) pane->Invalidate();
                    }
                }
                return false;
            }
            if (Held(ui::VK_BACK)) {
                if (ConfirmBox("是: 插入节点 / 否: 不插入") && ValidBlock(block) && ValidBlock(sel)) {
                    const int count = g_teachCounts[block].load();
                    const int node = m_nodeNumber.load();
                    // Never past the block's 1,500 records.
                    if (node >= 1 && node <= count + 1 && count + 1 < kTeachBlockRecords) {
                        const int newCount = count + 1;
                        g_teachCounts[block] = newCount;
                        for (int i = newCount; i >= node && i >= 1; --i)
                            CopyNode(g_teachTable[sel][i], g_teachTable[sel][i - 1]);
                        if (ui::View* pane = g_drawPane.load()) pane->Invalidate();
                    }
                }
                return false;
            }
        }
        if (Held(ui::VK_RETURN)) {
            if (m_segmentKind.load() == -1) OnSegDefault();
            if (m_arcMode.load() == 1) {
                const bool moved = g_teachPulses[0].load() != g_teachPrevPulses[0].load() ||
                                   g_teachPulses[1].load() != g_teachPrevPulses[1].load();
                if (moved) {
                    if (g_teachArcPhase.load() < 1)
                        OnContinue();
                    else
                        OnPause();
                }
            } else if (m_segmentKind.load() == 1 || m_segmentKind.load() == 3) {
                OnPause();
            } else {
                ui::Beep(1000, 200);
            }
            GotoDlgCtrl(kRunButton);
            return true;
        }
        if (Held(ui::VK_SPACE)) {
            if (m_segmentKind.load() == 1 || m_segmentKind.load() == 3) OnSegDryRun();
            std::this_thread::sleep_for(60ms);
            if (m_segmentKind.load() <= 0) {
                OnRun();
            } else if (m_teachPoint.load() < 1) {
                OnRun();
                m_segmentKind = 1;
            } else {
                ui::Beep(1000, 200);
            }
            GotoDlgCtrl(kRunButton);
            return true;
        }
        if (Held(ui::VK_L)) {
            OnReturnToStart();
            m_fullCircle = 0;
            CheckItem(*this, kFullCircleCheck, 0);
            std::this_thread::sleep_for(200ms);
            GotoDlgCtrl(kRunButton);
            return true;
        }
        if (Held(ui::VK_N)) {
            OnMoveToNode();
            std::this_thread::sleep_for(600ms);
            return true;
        }
        if (Held(ui::VK_A)) {
            OnFullCircle();
            CheckItem(*this, kFullCircleCheck, m_fullCircle.load() == 1 ? 1 : 0);
            std::this_thread::sleep_for(200ms);
            return true;
        }
        if (Held(ui::VK_I)) return OnSegDefault(), true;
        if (Held(ui::VK_O)) return OnSegDryRun(), true;
        if (Held(ui::VK_P)) return OnSegSpotWeld(), true;
        if (Held(ui::VK_C)) return OnSegWeldCircle(), true;
        if (g_panelEditFocus.load() != 1) {
            if (Held(0x2B)) RaiseJogSpeed(*this);
            if (Held(0x2D)) LowerJogSpeed(*this);
            if (g_digitKeysLocked.load() == 0)
                for (int d = 0; d <= 9; ++d)
                    if (Held(ui::VK_0 + d)) DigitPreset(*this, d);
        }
    }

    if (msg.kind == ui::MsgKind::LButtonDown) {
        g_commandDoneOnPress = 0;
        g_jogByKey = 0;
        g_uiModalState = 3;
        if (g_moveFinished.load() == 1) {
            if (!teach) {
                if (InsideItem(*this, kReturnButton, msg)) {
                    OnReturnToStart();
                    g_commandDoneOnPress = kReturnButton;
                }
                if (InsideItem(*this, kRunButton, msg)) {
                    OnRun();
                    g_commandDoneOnPress = kRunButton;
                }
            }
            for (const PressJog& j : kPressJogs)
                if (Pressed(*this, j, msg)) j.jog(*this);
            if (InsideItem(*this, 32826, msg)) JogZMinus(5);
            if (InsideItem(*this, 32828, msg)) JogZPlus(5);
            if (InsideItem(*this, 1181, msg)) GotoDlgCtrl(1181);
        }
        if (teach) {
            // Hidden until the release, so the button's own click does not follow. The front end
            // may have sent the click before the hide was seen: that click is dropped here.
            if (InsideItem(*this, kRunButton, msg)) {
                OnRun();
                if (ui::Control* c = FindDlgItem(kRunButton)) c->ShowWindow(ui::SW_HIDE);
                g_commandDoneOnPress = kRunButton;
            }
            if (InsideItem(*this, kPauseButton, msg)) {
                if (m_segmentKind.load() < 1) m_segmentKind = 1;
                if (ui::Control* c = FindDlgItem(kPauseButton)) c->ShowWindow(ui::SW_HIDE);
                g_commandDoneOnPress = kPauseButton;
                // The hidden button gives no click: the press takes the arc's end point too.
                OnPause();
                if (m_jogRadio.load() != 0 && m_segmentKind.load() == 2) OnPause();
            }
        }
    }
    if (msg.kind == ui::MsgKind::LButtonUp) {
        if (teach)
            for (int id : {kRunButton, kPauseButton})
                if (ui::Control* c = FindDlgItem(id)) c->ShowWindow(ui::SW_SHOW);
        g_manualMoveBusy = 0;
    }

    // A jog key or a press on a jog button that the state does not offer says why here; where
    // a run holds, its own loop takes them.
    if (!teach && ((press && ui::IsJogKey(key) && !keyInField && g_uiModalState.load() > 1) ||
                   (msg.kind == ui::MsgKind::LButtonDown && OnJogButton(*this, msg)))) {
        const MachineState state = CurrentMachineState();
        if (state != MachineState::kAtRest) MayMove(MoveCommand::kJog);
    }

    if (g_motionBusy.load() == 1) return false;

    // A key typed into a text field of the panel edits there: the field keeps it and the focus.
    if (g_uiModalState.load() > 1 && press && !keyInField) {
        switch (key) {
            case ui::VK_HOME:
            case ui::VK_END:
            case ui::VK_PRIOR:
            case ui::VK_NEXT:
            case ui::VK_F5:
            case ui::VK_F6:
            case ui::VK_F7:
            case ui::VK_F8:
                g_jogByKey = 1;
                JogByKey(key, (msg.code & ui::MK_REPEAT) != 0);
                return false;
            case ui::VK_LEFT:
            case ui::VK_RIGHT:
            case ui::VK_UP:
            case ui::VK_DOWN:
                JogByKey(key, (msg.code & ui::MK_REPEAT) != 0);
                return false;
            default: break;
        }
    }

    if (ctrlReleasedAlone) {
        const int mode = g_jogMode.load();
        if (mode >= 2 && mode <= 6) {
            g_lastStepJogMode = mode;
            OnJogContinuous();
            CheckItem(*this, 1414, 1);
            CheckItem(*this, 1415 + (mode - 2), 0);
        } else {
            switch (g_lastStepJogMode.load()) {
                case 3: OnJogStep2(); CheckItem(*this, 1416, 1); break;
                case 4: OnJogStep3(); CheckItem(*this, 1417, 1); break;
                case 5: OnJogStep4(); CheckItem(*this, 1418, 1); break;
                case 6: OnJogStep5(); CheckItem(*this, 1419, 1); break;
                default: OnJogStep1(); CheckItem(*this, 1415, 1); break;
            }
            CheckItem(*this, 1414, 0);
        }
    }

    // Digits, + and - and M typed into any text field of the panel are the field's too.
    if (g_panelEditFocus.load() == 1 || keyInField) return false;

    if (Held(ui::VK_M) && g_uiModalState.load() != 1) {
        if (m_jogRadio.load() > 0) {
            OnJogContinuous();
            CheckItem(*this, 1414, 1);
            CheckItem(*this, 1415, 0);
        } else {
            OnJogStep1();
            CheckItem(*this, 1414, 0);
            CheckItem(*this, 1415, 1);
        }
        std::this_thread::sleep_for(200ms);
        GotoDlgCtrl(kRunButton);
        return true;
    }

    if (press) {
        // Our key messages carry key codes: the + and - keys stand for their characters.
        if (key == '+' || key == '=' || key == ui::VK_ADD || key == ui::VK_OEM_PLUS) RaiseJogSpeed(*this);
        if (key == '-' || key == '_' || key == ui::VK_SUBTRACT || key == ui::VK_OEM_MINUS) LowerJogSpeed(*this);
        if (g_digitKeysLocked.load() == 0 && key >= '0' && key <= '9') DigitPreset(*this, key - '0');
    }
    return false;
}
