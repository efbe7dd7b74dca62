// The one rule of which commands that move the head, switch an output or start a run each state of
// the machine offers, and the words of a refusal.
#include "panel/command_gate.h"

#include <string>

#include "core/input_scan.h"
#include "core/log.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/homing.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/dialog.h"

namespace {

constexpr int kStates = static_cast<int>(MachineState::kDialogOpen) + 1;
constexpr int kCommands = static_cast<int>(MoveCommand::kIoDiagnosis) + 1;

constexpr unsigned Bit(MachineState s) { return 1u << static_cast<unsigned>(s); }

using S = MachineState;
constexpr unsigned kHeld = Bit(S::kPaused) | Bit(S::kRetraceWait);

// The states each command is offered in, in the order of MoveCommand. A run holds the card in
// every one of its states: what moves then is the run's to move (its pause drives the jogs and
// takes 回退 and 继续), never a second move from the window beside it.
constexpr unsigned kOffered[kCommands] = {
    Bit(S::kAtRest),                                                        // kRun
    kHeld | Bit(S::kProgramStop) | Bit(S::kSingleBlockWait),                // kContinue
    kHeld,                                                                  // kBack
    Bit(S::kAtRest) | kHeld | Bit(S::kWalkingBack),                         // kReturnToStart
    Bit(S::kAtRest) | kHeld | Bit(S::kTeachIn),                             // kJog
    Bit(S::kAtRest) | Bit(S::kTeachIn),                                     // kOtherJog
    Bit(S::kAtRest),                                                        // kSkewReturn
    Bit(S::kAtRest) | Bit(S::kTeachIn),                                     // kSkewSet
    Bit(S::kAtRest),                                                        // kHoming
    Bit(S::kAtRest) | kHeld | Bit(S::kTeachIn),                             // kOutput
    Bit(S::kAtRest),                                                        // kTeachIn
    Bit(S::kAtRest) | Bit(S::kTeachIn),                                     // kIoDiagnosis
};

struct Words {
    const char* zh;
    const char* en;
};

constexpr Words kStateWords[kStates] = {
    {"未运行时", "with no run"},          {"运行中", "while running"},
    {"回退中", "while going back"},       {"暂停中", "in a pause"},
    {"回退等待中", "while the retrace waits"}, {"M00等待中", "at an M00 stop"},
    {"单段等待中", "at a single-block wait"}, {"视教中", "in teach-in"},
    {"回零中", "while homing"},
    {"对话框打开时", "while a dialog is open"},
};

constexpr Words kCommandWords[kCommands] = {
    {"运行", "Run"},           {"继续", "Continue"},         {"回退", "Back"},
    {"回起点", "Return to start"}, {"点动", "Jog"},          {"A、B及附加轴点动", "Jogging A, B or an extra axis"},
    {"偏转返回", "Skew return"},
    {"设定偏转", "Skew setting"}, {"回零", "Homing"},        {"开关输出", "Switching outputs"},
    {"视教编程", "Teach-in"},   {"I/O端口诊断", "I/O diagnosis"},
};

// Every refusal's text, made once: "运行中不能偏转返回", "Skew return: not while running".
struct Texts {
    Texts() {
        for (int c = 0; c < kCommands; ++c)
            for (int s = 0; s < kStates; ++s) {
                zh[c][s] = std::string(kStateWords[s].zh) + "不能" + kCommandWords[c].zh;
                en[c][s] = std::string(kCommandWords[c].en) + ": not " + kStateWords[s].en;
            }
    }
    std::string zh[kCommands][kStates];
    std::string en[kCommands][kStates];
};

const Texts& AllTexts() {
    static const Texts texts;
    return texts;
}

}  // namespace

MachineState CurrentMachineState() {
    if (g_homingRunning.load() == 1) return S::kHoming;
    switch (g_runWait.load()) {
        case kRunWaitProgramStop: return S::kProgramStop;
        case kRunWaitSingleBlock: return S::kSingleBlockWait;
        case kRunWaitCutStart: return S::kRetraceWait;
        default: break;
    }
    if (g_operatingMode.load() == kOperatingTeach) return S::kTeachIn;
    // A paused run holds also once it has left the latch's hands, while it is in its program.
    if (g_runLatch.load() != 0 || g_runInProgram.load() == 1) {
        if (g_continueFaceActive.load() == 1 && g_manualOpsAllowed.load() == 1) return S::kPaused;
        if (COperatePanelDlg::RetraceMoves()) return S::kWalkingBack;
        return S::kRunning;
    }
    if (ui::ModalDialogOpen()) return S::kDialogOpen;
    return S::kAtRest;
}

const char* MoveRefusal(MoveCommand command, MachineState state) {
    const int c = static_cast<int>(command), s = static_cast<int>(state);
    if (c < 0 || c >= kCommands || s < 0 || s >= kStates) return nullptr;
    if ((kOffered[c] & Bit(state)) != 0) return nullptr;
    const Texts& t = AllTexts();
    return (g_chineseUi.load() == 1 ? t.zh[c][s] : t.en[c][s]).c_str();
}

bool MayMove(MoveCommand command) {
    const char* why = MoveRefusal(command, CurrentMachineState());
    if (!why) return true;
    SetStatusText(0, why);
    return false;
}
