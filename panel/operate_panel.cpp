#include "panel/operate_panel.h"

#include <chrono>
#include <thread>

#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "platform/ui/keys.h"
#include "program/checker.h"
#include "resources/ids.h"

COperatePanelDlg g_operatePanel;

std::atomic<int> g_continueFaceActive{1};
std::atomic<int> g_moveRampState{0};
std::atomic<int> g_pausedByPanel{0};
std::atomic<int> g_pedalLaserActive{0};
std::atomic<int> g_laserToolbarState{8};
std::atomic<int> g_gasToolbarState{10};

namespace {

constexpr int kPauseButton = 1047;
constexpr int kContinueButton = 1049;
constexpr int kBackButton = 1119;
constexpr int kReturnButton = 1050;
constexpr int kReturnFace = 242;

// Faces and enables change only once the window exists; the flags and events do not wait for it.
void SetFace(COperatePanelDlg& panel, int id, int bitmap) {
    if (panel.IsCreated()) panel.GetDlgItem(id).SetBitmap(bitmap);
}
void Enable(COperatePanelDlg& panel, int id) {
    if (panel.IsCreated()) panel.GetDlgItem(id).EnableWindow(true);
}

}  // namespace

COperatePanelDlg::COperatePanelDlg() : ui::Dialog(kTemplate) {
    AddCommand(kRunButton, [this] { OnRun(); });
}

COperatePanelDlg::~COperatePanelDlg() = default;

bool COperatePanelDlg::CreatePanel(ui::Window* frame) { return Create(kTemplate, frame); }

bool COperatePanelDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    SetBackColor(ui::RGB(207, 217, 231));
    if (g_wireFeedMode < 1)
        for (int id : {1225, 1226, 1166, 1092}) GetDlgItem(id).ShowWindow(ui::SW_HIDE);
    GetDlgItem(1120).ShowWindow(ui::SW_HIDE);
    SetPanelMode(g_operatingMode == kOperatingTeach ? 2 : 1);
    GotoDlgCtrl(kRunButton);
    return true;
}

void COperatePanelDlg::SetPanelMode(int mode) {
    auto show = [this](std::initializer_list<int> ids, bool visible) {
        for (int id : ids) GetDlgItem(id).ShowWindow(visible ? ui::SW_SHOW : ui::SW_HIDE);
    };
    const bool run = mode == 1;
    // Controls of one layout only; the rest stand in both.
    show({1449, 1457, 1458, 1459}, !run);
    show({1461, 1462, 1463}, false);
    show({1325, 1282, 1244, 1245, 1451, 1452, 1453, 1243, 1454}, run);
    show({1455, 1115, 1116, 1117, 1118}, !run);
    show({11465, 11467, 11468, 11469}, !run);
    show({11471}, run);
    show({1120, 1460, 1121}, !run);
    show({1466}, !run);
    show({1344, 1346, 1345, 1347}, run);
    show({1470, 1340}, false);
    show({1204, 1473, 1113, 1001, 1002, 1000}, run);
    show({1362, 1114}, false);
    show({1223}, false);
}

void COperatePanelDlg::OnRun() {
    // The run thread comes with the program runner; no start signal is raised before a thread
    // exists to take it, so a later run never starts from a stale press.
}

void COperatePanelDlg::OnPause() {
    if (g_operatingMode.load() == kOperatingTeach) return;  // teach recording comes with teach-in
    g_moveRampState = 0;
    g_manualOpsAllowed = 1;
    g_machineReady = 1;
    g_pausedByPanel = 1;
    g_pauseEvent.Set();
    for (int id : {kBackButton, kContinueButton, kReturnButton}) Enable(*this, id);
    SetFace(*this, kRunButton, res::kBmpRunD);
    SetFace(*this, kPauseButton, res::kBmpPauseX);
    SetFace(*this, kBackButton, res::kBmpBeforeF);
    SetFace(*this, kContinueButton, res::kBmpContinueF);
    g_continueFaceActive = 1;
    SetFace(*this, kReturnButton, kReturnFace);
}

void COperatePanelDlg::OnContinue() {
    if (g_operatingMode.load() == kOperatingTeach) return;
    g_pauseEvent.Reset();  // a pause the executor has not taken yet is dropped
    if (g_continueFaceActive.load() == 0) return;
    g_pausedByPanel = 0;
    g_manualOpsAllowed = 0;
    g_motionBusy = 1;
    g_machineReady = 0;
    g_moveFlags[5] = 1;
    g_continueEvent.Set();
    Enable(*this, kPauseButton);
    SetFace(*this, kPauseButton, res::kBmpPauseF);
    SetFace(*this, kBackButton, res::kBmpBeforeD);
    SetFace(*this, kContinueButton, res::kBmpContinueX);
    g_continueFaceActive = 0;
    g_moveFinished = 0;
    g_pauseEvent.Reset();
}

int COperatePanelDlg::OnBefore() {
    if (g_operatingMode.load() == kOperatingTeach) return 0;
    // A program with jumps cannot be run backwards.
    if (g_programCallsSubprogram.load() == 1) return 0;
    g_pausedByPanel = 0;
    g_pauseEvent.Reset();
    g_manualOpsAllowed = 0;
    g_moveFlags[5] = 1;
    g_backEvent.Set();
    Enable(*this, kPauseButton);
    SetFace(*this, kPauseButton, res::kBmpPauseF);
    SetFace(*this, kBackButton, res::kBmpBeforeD);
    SetFace(*this, kContinueButton, res::kBmpContinueX);
    g_continueFaceActive = 0;
    SetFace(*this, kReturnButton, kReturnFace);
    g_moveFinished = 0;
    g_pauseEvent.Reset();
    return 0;
}

void FootPedalLaser() {
    if (g_pin18PedalLaser.load() != 1) return;
    if (g_motionBusy.load() == 1 && g_manualOpsAllowed.load() != 1) return;
    if (g_footPedalCount.load() <= 0) {
        M08LaserOff();
        return;
    }
    g_gasToolbarState = 9;
    M09GasOn();
    for (int i = 0; i < 2; ++i) {
        ScanCardInputs();
        SendSegment(MakeStillSegment(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_pedalLaserActive = 1;
    g_pwmDutyPercent = g_layerPwmDuty[0][0];
    g_laserPowerPercent = g_footPedalPower.load();
    g_laserToolbarState = 7;
    if (g_footPedalCount.load() > 0) StartCutSequence();
    SendSegment(MakeStillSegment(100));
}
