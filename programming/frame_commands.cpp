/*
 * Turns toolbar, menu and coordinate-bar commands into changes of the machine's output word and of
 * the view. An output handler checks the run, hold or emergency state where it matters, changes
 * g_outputWord directly or through an M-code helper, shows a status text and sends idle segments
 * that bring the new word to the card. During a moving run those segments are held back. Toggle
 * buttons take their direction from a counter in the frame or from the output bit itself.
 * AddFrameCommands binds the handlers to ids and puts MayMove before the output ones; a direct
 * call skips that gate.
 */
#include "programming/frame_commands.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/log.h"
#include "core/machine_files.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "panel/command_gate.h"
#include "panel/operate_panel.h"
#include "program/document.h"
#include "program/head_marker.h"
#include "program/preview.h"
#include "program/row_scan.h"
#include "program/store.h"
#include "programming/settings_dialogs.h"

namespace {

constexpr int kRunButton = 1007;
// Toolbar buttons whose faces the commands change.
namespace res_cmd {
constexpr int kM50Button = 32841;
constexpr int kFollowerToggle = 32835;
constexpr int kLaserToggle = 32868;
constexpr int kGasToggle = 32869;
constexpr int kShutterToggle = 32870;
constexpr int kM03Toggle = 32826;
constexpr int kM05Toggle = 32828;
constexpr int kShowHideProgram = 32885;
}  // namespace res_cmd
std::atomic<int> g_costUnitWord{21};

CMainFrame* Frame() { return g_mainFrame; }

// The first text is also the fallback: a message without an English version is shown in either
// language.
void Status(const char* zh, const char* en = nullptr) {
    SetStatusText(0, g_chineseUi == 0 && en ? en : zh);
}

void Image(int command, int image) {
    if (CMainFrame* f = Frame()) f->SetButtonImage(command, image);
}

// Advances a toggle counter: a result above 1 becomes 0.
int Advance(int& counter) {
    // 0 becomes 1 and 1 becomes 0. Callers branch on the returned value, which is the state after
    // the press.
    counter = counter + 1 > 1 ? 0 : counter + 1;
    return counter;
}

// With manual operation allowed this is false even while g_motionBusy is still 1, which is what
// lets outputs be switched during a pause.
bool Busy() { return g_motionBusy == 1 && g_manualOpsAllowed == 0; }
bool Held() { return g_holdAfterStop == 1; }

bool EmergencyActive() {
    // The inputs are scanned first so that the count is judged after a fresh scan and not only on
    // an earlier one.
    ScanCardInputs();
    return g_emergencyCount > 0;
}

// Two idle segments carrying the current word, so the card switches the output at once.
void SendIdlePair() {
    SendSegment(MakeIdleSegment(g_outputWord));
    SendSegment(MakeIdleSegment(g_outputWord));
}
// Stricter than IdlePairUnlessMoving: while g_motionBusy is 1 nothing is sent, even if
// g_manualOpsAllowed is set.
void IdlePairUnlessBusy() {
    if (g_motionBusy != 1) SendIdlePair();
}
// A moving run carries the new word in its own segments: idle segments sent from here would
// land between its moves. Idle, or held in pause, the card needs them to switch at once.
void IdlePairUnlessMoving() {
    if (!Busy()) SendIdlePair();
}

// An atomic read-modify-write: a bit changed by another thread at the same moment is not lost, as
// it could be with a separate load and store.
void SetBit(int bit) { g_outputWord.fetch_or(bit); }
void ClearBit(int bit) { g_outputWord.fetch_and(~bit); }

// The laser tables hold five layers and two sides; a wire layer left in g_laserLayer by the
// special-process dialog must not index them.
int LaserSide() {
    int s = g_laserStation;
    return s < 0 || s >= kLaserSides ? 0 : s;
}
int LaserLayer() {
    int l = g_laserLayer;
    return l < 0 || l >= kLaserLayers ? 0 : l;
}

void RedrawMain() {
    if (CMainFrame* f = Frame()) {
        if (ui::View* v = f->SplitterPane(1)) v->Invalidate(true);
        f->Invalidate(true);
    }
}

}  // namespace

int CostEstimateUnitWord() { return g_costUnitWord; }

// Loads the pulse settings of the current side and layer before M07LaserOn, with the power at 0,
// so that the output does not start on the values of an earlier layer. The emergency check comes
// first, and a refused call changes no laser setting.
void OnLaserOn() {
    if (EmergencyActive()) return;
    const int s = LaserSide(), l = LaserLayer();
    g_pwmPeriodTicks = g_pwmPeriodSaved.load();
    float f = g_layerPwmFreq[s][l];
    if (f < 0.01f) f = 0.01f;
    g_pwmFrequency = f;
    // The saved period set above stays in force for a frequency of 0.1 or less. Above that the
    // period follows the table: 5000 gives 50000000 / 5000 = 10000 ticks. The limit also keeps the
    // quotient at about 500000000 or below, which fits an int.
    if (f > 0.1f) g_pwmPeriodTicks = static_cast<int>(50000000.0f / f);
    g_laserOn = 1;
    g_laserPowerPercent = 0.0f;
    if (!Busy())
        for (int i = 0; i < 3; ++i) SendTimedBlock(kBlock5msPeriodB);
    M07LaserOn();
    g_laserOn = 1;
    // Full power and the layer's duty are set here only when no motion is on, and the idle pair
    // then carries them out at once.
    if (g_motionBusy == 0) {
        g_laserPowerPercent = 100.0f;
        g_pwmDutyPercent = g_layerPwmDuty[s][l];
        Status("M07", "On");
        SendIdlePair();
    }
    // In teach mode the laser does not stay on: the stage power is computed from stage 0, the
    // laser is switched off again and the button counter returns to 0 to match.
    if (g_operatingMode == kOperatingTeach) {
        g_powerStage = 0;
        ComputeStagePower();
        OnLaserOff();
        if (CMainFrame* fr = Frame()) fr->m_toggleLaser = 0;
    }
}

// Has no emergency, busy or hold check, so switching off is not refused in any state. A moving run
// gets the changed word through its own segments.
void OnLaserOff() {
    M08LaserOff();
    if (g_machineType == kMachineJet) {
        // On a jet machine bit 13 outlasts M08 by 20 idle segments; only then is it cleared, and
        // one more segment carries the cleared bit. The order matters, since clearing it first
        // would remove that delay. In a moving run the bit is cleared without the wait.
        if (!Busy())
            for (int i = 0; i < 20; ++i) SendSegment(MakeIdleSegment(g_outputWord));
        ClearBit(1 << 13);
        if (!Busy()) SendSegment(MakeIdleSegment(g_outputWord));
    }
    g_laserOn = 0;
    IdlePairUnlessMoving();
    Status("M08");
}

void OnGasOn() {
    if (EmergencyActive()) return;
    M09GasOn();
    Status("M09", "Gas On");
    IdlePairUnlessMoving();
}

// Unlike OnGasOn this makes no emergency check, so the gas can be closed during an emergency.
void OnGasOff() {
    M10GasOff();
    IdlePairUnlessMoving();
    Status("M10", "Gas Off");
}

namespace {
void ShutterStatus(const char* code) {
    if (g_chineseUi == 0)
        Status("ShutOff");
    else if (g_machineType == kMachineLaser)
        Status(code);
}
}  // namespace

void OnShutterOpen() {
    // g_shutterInitClosed gives the polarity of bit 0x0040. At 1, opening sets the bit and closing
    // clears it; at 0, opening clears it and closing sets it. The emergency check guards only the
    // branch that raises the output.
    if (g_shutterInitClosed == 1) {
        if (EmergencyActive()) return;
        SetBit(0x0040);
    } else {
        ClearBit(0x0040);
    }
    ShutterStatus("M91");
    IdlePairUnlessMoving();
}

void OnShutterClose() {
    // The mirror image of OnShutterOpen: here the bit is raised when the flag is 0. A change of
    // polarity must be made in both methods.
    if (g_shutterInitClosed == 0) {
        if (EmergencyActive()) return;
        SetBit(0x0040);
    } else {
        ClearBit(0x0040);
    }
    ShutterStatus("M92");
    IdlePairUnlessMoving();
}

// Also the off half of OnM50, so the button face is reset here and not in the caller.
void OnM55() {
    if (Busy() || g_machineType == kMachinePlasma) return;
    Status(" M55");
    Image(res_cmd::kM50Button, 219);
    M55Off();
    SendIdlePair();
}

void OnM50() {
    if (Busy() || g_machineType == kMachinePlasma) return;
    if (EmergencyActive()) return;
    CMainFrame* f = Frame();
    // The counter picks the direction: an advance to 0 switches on, an advance to 1 hands over to
    // OnM55. Without a frame there is no counter and the call always asks for on.
    int counter = f ? Advance(f->m_toggleM50) : 0;
    if (counter == 0) {
        if (Held()) return;
        SetBit(0x0080);
        Status(" M50");
        Image(res_cmd::kM50Button, 218);
        M50On();
        SendIdlePair();
    } else {
        OnM55();
    }
}

// Clears the bit whether or not it was set, so a repeated call does no harm. It ignores a hold,
// which OnFollowerToggle respects.
void OnFollowerOff() {
    if (Busy() || g_machineType == kMachinePlasma) return;
    ClearBit(0x0020);
    Status(" M65");
    SendIdlePair();
}

void OnSlagOff() {
    if (Busy()) return;
    M79Off();
    Status(" M79");
    SendIdlePair();
}

void OnSlagToggle() {
    if (Busy() || Held()) return;
    // The direction comes from the output bit and not from a counter, so the toggle stays right
    // after a program or another command has changed the output.
    if (g_outputWord & 0x0010) {
        M79Off();
        Status(" M79");
    } else {
        M77On();
        Status(" M77");
    }
    SendIdlePair();
}

void OnFollowerToggle() {
    if (Held() || Busy() || g_machineType == kMachinePlasma) return;
    if (g_outputWord & 0x0020) {
        ClearBit(0x0020);
        Status(" M65");
        Image(res_cmd::kFollowerToggle, 230);
    } else {
        SetBit(0x0020);
        Status(" M60");
        Image(res_cmd::kFollowerToggle, 231);
    }
    SendIdlePair();
}

// The counter alone is not enough to choose the direction. With bit 0x0004 clear it is forced to
// 0, which means on: a counter of 0 advances to 1, is put back to 0, and the press switches the
// laser on. With the bit set, the same advance to 1 switches it off.
void OnLaserToggle() {
    if (Held() || Busy()) return;
    CMainFrame* f = Frame();
    if (!f) return;
    Advance(f->m_toggleLaser);
    // A program may have switched the laser off behind the button's back.
    if ((g_outputWord & 0x0004) == 0) f->m_toggleLaser = 0;
    if (f->m_toggleLaser == 0) {
        Image(res_cmd::kLaserToggle, 164);
        OnLaserOn();
    } else {
        Image(res_cmd::kLaserToggle, 165);
        g_laserPowerPercent = 0.01f;
        OnLaserOff();
    }
}

// Here a counter of 1 means on and 0 means off, the reverse of the laser toggle.
void OnGasToggle() {
    if (Held() || Busy()) return;
    CMainFrame* f = Frame();
    if (!f) return;
    if (Advance(f->m_toggleGas) == 1) {
        Image(res_cmd::kGasToggle, 167);
        OnGasOn();
    } else {
        Image(res_cmd::kGasToggle, 168);
        OnGasOff();
    }
}

void OnShutterToggle() {
    if (Held() || Busy()) return;
    CMainFrame* f = Frame();
    if (!f) return;
    // A counter of 1 opens the shutter and 0 closes it. On the oxy-fuel machine the same counter
    // serves the follower, where 0 toggles by the output bit and 1 forces it off.
    const int counter = Advance(f->m_toggleShutter);
    if (g_machineType == kMachineOxy) {
        // The oxy-fuel machine has no shutter: the button drives the follower.
        if (counter == 0)
            OnFollowerToggle();
        else
            OnFollowerOff();
    } else if (counter == 0) {
        Image(res_cmd::kShutterToggle, 163);
        OnShutterClose();
    } else {
        Image(res_cmd::kShutterToggle, 162);
        OnShutterOpen();
    }
    SendIdlePair();
}

void OnM50Button() {
    // The hold is tested before OnM50 is called, so a press refused here does not advance the
    // counter.
    if (Busy() || Held()) return;
    OnM50();
    SendIdlePair();
}

// Changes the word even during a run: the run's segments then carry the bit, and the idle pair is
// sent only when g_motionBusy is not 1.
void OnM03Toggle() {
    if (g_outputWord & 0x0001) {
        ClearBit(0x0001);
        Status(" M04");
        Image(res_cmd::kM03Toggle, 319);
    } else {
        SetBit(0x0001);
        Status(" M03");
        Image(res_cmd::kM03Toggle, 318);
    }
    IdlePairUnlessBusy();
}

void OnM05Toggle() {
    // The set bit is shown as M05 and the cleared one as M06, with the button face changed in the
    // same branch so that the two agree.
    if (g_outputWord & 0x0002) {
        ClearBit(0x0002);
        Status(" M06");
        Image(res_cmd::kM05Toggle, 321);
    } else {
        SetBit(0x0002);
        Status(" M05");
        Image(res_cmd::kM05Toggle, 320);
    }
    IdlePairUnlessBusy();
}

void OnCameraOn() {
    g_cameraViewOn = 1;
    RedrawMain();
}

void OnCameraOff() { g_cameraViewOn = 0; }

void OnCameraToggle() {
    if (Held() || Busy()) return;
    CMainFrame* f = Frame();
    if (!f) return;
    const int counter = Advance(f->m_toggleCamera);
    // Plasma and oxy-fuel machines use this button for the slag output: a counter of 0 toggles it,
    // a counter of 1 forces it off. Elsewhere 0 turns the camera view on and 1 turns it off.
    if (g_machineType == kMachinePlasma || g_machineType == kMachineOxy) {
        if (counter == 0)
            OnSlagToggle();
        else
            OnSlagOff();
    } else if (counter == 0) {
        OnCameraOn();
    } else {
        OnCameraOff();
    }
}

void OnZoom(double zoom) {
    g_simZoom = zoom;
    RedrawMain();
}

void OnZeroCoordinates() {
    // Zeroing during an unfinished move would shift the origin under it, so the call returns
    // silently, as it does in teach mode. Absolute coordinates refuse it with a message.
    if (g_moveFinished == 0 || g_operatingMode == kOperatingTeach) return;
    if (g_absCoordMode == 1) {
        ui::MessageBox("运行绝对坐标系统，不允许清零");
        return;
    }
    // The programmed position, the axis positions and both pulse counts are cleared together; one
    // left behind would disagree with the zero that the coordinate bar shows.
    for (double& p : g_lastProgPos) p = 0.0;
    AccountPositionKnown();  // the head is where the operator zeroed it
    for (auto* c : {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB, &g_posU, &g_posV, &g_posW, &g_posD})
        *c = 0;
    g_relPulsesX = 0;
    g_relPulsesY = 0;
    g_absPulsesX = 0;
    g_absPulsesY = 0;
    for (int id = 1326; id <= 1331; ++id) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f ", 0.0);
        SetCoordinateBarText(id, text);
    }
    RedrawMain();
    g_tracePulseX = 0;
    g_tracePulseY = 0.0;
    g_tracePulseZ = 0;
    g_viewScale = 0.1;
    g_teachViewScale = 2.0f;
    // The screen position of coordinate 0 at the new scale of 0.1: with g_viewMinX at -2000 it is
    // pixel 200. The tool mark is put on the same point, so trace and mark start together.
    g_tracePixelX = static_cast<int>(-0.1 * g_viewMinX);
    g_tracePixelY = static_cast<int>(-0.1 * g_viewMinY);
    g_toolMarkX = g_tracePixelX.load();
    g_toolMarkY = g_tracePixelY.load();
    g_machineReady = 1;
    if (g_operatePanel.IsCreated()) g_operatePanel.GotoDlgCtrl(kRunButton);
}

// Scans the rows up to g_lastLineIndex, that row excluded, and the last unit word wins: G21
// followed by G22 leaves 22. A program with neither keeps the word of the previous estimate. The
// result is stored once after the scan, so a reader does not see a value from halfway.
void OnCostEstimate() {
    // Only the estimate's own unit word follows the program: the distance mode belongs to the
    // run, which reads it line by line.
    int unitWord = g_costUnitWord;
    const int last = g_lastLineIndex;
    rowscan::CodeRow code;
    for (int row = 0; row < last && row < kMaxProgramLines; ++row) {
        rowscan::ReadCodeRow(row, code);  // a unit word in a comment is none
        for (int i = 0; i < code.count; ++i)
            if (code.Is(i, "G21") || code.Is(i, "G22")) unitWord = code.Is(i, "G21") ? 21 : 22;
    }
    g_costUnitWord = unitWord;
}

void OnShowHideProgram() {
    if (g_moveFinished == 0) return;
    WriteOptions();
    CMainFrame* f = Frame();
    if (!f) return;
    static int shownHeight = 80;
    // The pane height is saved before the pane is folded to 0 and restored on the next press: 120
    // comes back as 120. The static 80 is used only when the program is shown before it was ever
    // hidden here.
    if (g_programTextHidden == 0) {
        g_programTextHidden = 1;
        shownHeight = f->SplitterTopHeight();
        f->SetSplitterTopHeight(0);
        f->SetButtonImage(res_cmd::kShowHideProgram, 311);
        f->UpdateWindow();
        g_uiModalState = 2;
    } else {
        g_programTextHidden = 0;
        f->SetSplitterTopHeight(shownHeight);
        f->SetButtonImage(res_cmd::kShowHideProgram, 310);
    }
    if (ui::View* v = f->SplitterPane(1)) v->Invalidate(true);
}

void OnSoftLimitSettings() { g_softLimitOn = 0; }

void AddFrameCommands(CMainFrame& frame) {
    struct Command {
        int id;
        void (*fn)();
    };
    // The outputs switch only where the state offers it: a run's own segments carry the word.
    const Command outputs[] = {
        {32813, OnLaserOn},       {32825, OnLaserOff},       {32814, OnGasOn},        {32815, OnGasOff},
        {32816, OnShutterOpen},   {32817, OnShutterClose},   {32833, OnM50},          {32834, OnM55},
        {32836, OnFollowerOff},   {32838, OnSlagOff},        {32837, OnSlagToggle},   {32835, OnFollowerToggle},
        {32868, OnLaserToggle},   {32869, OnGasToggle},      {32870, OnShutterToggle}, {32841, OnM50Button},
        {32826, OnM03Toggle},     {32828, OnM05Toggle},
    };
    const Command others[] = {
        {32846, OnCameraOn},      {32856, OnCameraOff},      {32875, OnCameraToggle}, {32824, OnCostEstimate},
        {32885, OnShowHideProgram}, {32803, OnSoftLimitSettings},
        {32849, OnIoPortState},   {32851, OnDelaySettings},  {32876, OnCameraParams}, {32774, OnParameterSettings},
        {32884, OnHeadParkPosition},
    };
    // MayMove is asked at each press, not at registration. The function pointer is copied into the
    // lambda because the table is local and gone once this method returns.
    for (const Command& c : outputs)
        frame.AddCommand(c.id, [fn = c.fn] {
            if (MayMove(MoveCommand::kOutput)) fn();
        });
    for (const Command& c : others) frame.AddCommand(c.id, c.fn);
    // These ids get an empty handler, so choosing them is accepted and does nothing.
    for (int id : {32857, 32898, 32776}) frame.AddCommand(id, [] {});
    const struct {
        int id;
        double zoom;
    } zooms[] = {{32860, 1.0}, {32861, 2.0}, {32863, 10.0}};
    // The zoom is captured by value, as the table is local. The tolerance of 0.1 avoids an exact
    // comparison of doubles, and the offered zooms lie far enough apart that at most one is
    // checked.
    for (const auto& z : zooms) {
        frame.AddCommand(z.id, [zoom = z.zoom] { OnZoom(zoom); });
        frame.AddUpdateUI(z.id, [zoom = z.zoom](ui::CmdUI& cmd) { cmd.SetCheck(std::fabs(g_simZoom - zoom) < 0.1); });
    }
    // The simulation item (its command is the frame's own) is checked at a zoom of 4.
    frame.AddUpdateUI(32862, [](ui::CmdUI& cmd) { cmd.SetCheck(std::fabs(g_simZoom - 4.0) < 0.1); });
    // The coordinate bar's zero button.
    g_positionBar.AddCommand(1324, OnZeroCoordinates);
}

// These two belong to the document's command map, so they are not wrapped in the MayMove test.
void AddDocumentSettingsCommands(ui::CommandTarget& document) {
    document.AddCommand(32873, OnLaserPowerParams);
    document.AddCommand(32899, OnSpecialProcessParams);
}
