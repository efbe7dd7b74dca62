// The one rule of which commands that move the head, switch an output or start a run each state of
// the machine offers; every such command asks it before it acts, and a refused one says why.
#pragma once

// The states the operator can give a command in, as the machine is in them now. A held jog holds
// the window's thread: a command given meanwhile waits for its end, at rest.
enum class MachineState : int {
    kAtRest,           // nothing runs, homes or jogs; no dialog stands
    kRunning,          // a run moves (also the return to start, a run still ending)
    kWalkingBack,      // a retrace (回退) moves back along the path
    kPaused,           // a run holds in a pause
    kRetraceWait,      // a retrace waits at the start of a cut
    kProgramStop,      // a run waits at M00
    kSingleBlockWait,  // a single-block run waits for the next block
    kTeachIn,          // teach-in owns the panel
    kHoming,           // the homing thread drives the card
    kDialogOpen,       // a modal dialog stands
};

// The commands the rule knows; each stands for every way the operator reaches it.
enum class MoveCommand : int {
    kRun,            // 运行, F4, the run menu's items, Ctrl+D, Ctrl+T, the start input
    kContinue,       // 继续, F11
    kBack,           // 回退, F10
    kReturnToStart,  // 回起点, F12, the return input
    kJog,            // the jog keys and the panel's X, Y, Z and C jog buttons
    kOtherJog,       // the jogs of A, B and the extra axes, which only the window drives
    kSkewReturn,     // 偏转 返回
    kSkewSet,        // 偏转 起点 and 转角, and a typed 偏转 angle: they turn the program
    kHoming,         // Ctrl+E, 回零
    kOutput,         // the output menu's items and the toolbar's output buttons
    kTeachIn,        // 视教编程
    kIoDiagnosis,    // I/O端口诊断, whose buttons switch outputs and send pulses
};

// The state of the machine now. Any thread.
MachineState CurrentMachineState();

// Null where `state` offers `command`; else the words that say why not.
const char* MoveRefusal(MoveCommand command, MachineState state);

// True when the state now offers `command`; otherwise the status bar says why and the caller does
// nothing. Any thread.
bool MayMove(MoveCommand command);
