// The operation panel window: its members and faces, both layouts, the override and repeat
// controls, the counters, and what it writes when it closes.
#include "panel/operate_panel.h"
#include "panel/skew.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <functional>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/log.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "motion/retrace_start.h"
#include "panel/command_gate.h"
#include "panel/homing.h"
#include "panel/panel_state.h"
#include "platform/ui/frame.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/view.h"
#include "program/checker.h"
#include "program/store.h"
#include "program/teach_data.h"
#include "resources/ids.h"
#include "runner/runner.h"

COperatePanelDlg g_operatePanel;

std::atomic<int> g_continueFaceActive{1};
std::atomic<int> g_moveRampState{0};
std::atomic<int> g_pausedByPanel{0};
std::atomic<int> g_pedalLaserActive{0};
std::atomic<int> g_laserToolbarState{8};
std::atomic<int> g_gasToolbarState{10};

const int kRepeatRowValues[kRepeatRows] = {1,   2,   3,   4,    5,    6,     7,     8,     9,     10,
                                           15,  20,  30,  40,   50,   60,    70,    80,    90,    100,
                                           150, 200, 300, 500,  1000, 5000,  10000, 20000, 65535, 999999};

namespace {

constexpr int kPauseButton = 1047;
constexpr int kContinueButton = 1049;
constexpr int kBackButton = 1119;
constexpr int kReturnButton = 1050;
constexpr int kReturnFace = 242;
constexpr int kPollTimer = 3;
constexpr int kPollPeriodMs = 90;
constexpr int kOverrideMaxPercent = 200;  // the slider's top

// Slots of m_faces.
enum FaceSlot : int {
    kSlotBack = 0, kSlotEnd = 1, kSlotReturn = 2, kSlotContinue = 3, kSlotPcOps = 4, kSlotPanelOps = 5,
    kSlotClear = 14, kSlotPause = 15, kSlotRun = 16,
};

// The panel's fields act at once (the override on a running cut, a step on the next jog) and
// leaving one must never hold the keyboard there, or the arrow keys would jog no more: a text
// that is no value of its field is refused naming the field and the field shows the value in
// force again.
void NotNegative(ui::DataExchange& dx, float v) { ui::DDV_NotNegative(dx, v); }
void NotNegativeInt(ui::DataExchange& dx, int v) { ui::DDV_NotNegative(dx, v); }
// A step of 0 or less moves nothing: X+ would do nothing at all. One longer than any table is a
// slip of the keys, and its pulse count would pass what a jog counts in.
constexpr double kLongestStepMm = 10000.0;
void Step(ui::DataExchange& dx, float v) { ui::DDV_AboveAtMost(dx, v, 0.0, kLongestStepMm); }
// A step shorter than one pulse rounds to none: the jog would move nothing. The 单步 distances
// step every axis the keys jog, a teach-in distance its own.
double PulseOf(const std::atomic<double>& mmPerPulse) { return std::max(0.0, mmPerPulse.load()); }
void StepOf(ui::DataExchange& dx, float v, double least) {
    Step(dx, v);
    if (least > 0) ui::DDV_AtLeast(dx, v, least);
}
void JogStep(ui::DataExchange& dx, float v) {
    StepOf(dx, v, std::max({PulseOf(g_mmPerPulseX), PulseOf(g_mmPerPulseY), PulseOf(g_mmPerPulseZ), PulseOf(g_mmPerPulseC)}));
}
void OverridePercent(ui::DataExchange& dx, int v) { ui::DDV_MinMaxInt(dx, v, 0, kOverrideMaxPercent); }
void WeldLayer(ui::DataExchange& dx, int v) { ui::DDV_MinMaxInt(dx, v, 1, kLaserLayers); }

// Members held in atomics go through a plain value on their way to and from the controls.
template <class T>
void Exchange(ui::DataExchange& dx, int id, std::atomic<T>& member,
              const std::function<void(ui::DataExchange&, T)>& check = {}) {
    T v = member.load();
    if (!dx.m_bSaveAndValidate) return ui::DDX_Text(dx, id, v);
    if (ui::TakeField(*dx.m_pDlgWnd, id, v, check)) member = v;
}

}  // namespace

int LeadingRepeatCount(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits) return 0;
    long long v = 0;
    auto [end, ec] = std::from_chars(digits, p, v);
    (void)end;
    // Too many digits for the range: held at its end, never wrapped into a small or negative count.
    if (ec == std::errc::result_out_of_range || v > INT_MAX) return negative ? INT_MIN : INT_MAX;
    return static_cast<int>(negative ? -v : v);
}

COperatePanelDlg::COperatePanelDlg() : ui::Dialog(kTemplate) {
    for (int i = 0; i < 4; ++i) m_teachSteps[i] = g_teachStep[i].load();
    m_coefficientA = g_coefficientA.load();
    // The pendant's packets are handled on the UI thread, like any other message.
    m_comm.SetOnComm([this] { ui::Post([this] { OnCommPendant(); }); });

    AddCommand(kRunButton, [this] { OnRun(); });
    AddCommand(1167, [this] { OnStop(); });
    AddCommand(kReturnButton, [this] { OnReturnToStart(); });
    AddCommand(kPauseButton, [this] { OnPause(); });
    AddCommand(kContinueButton, [this] { OnContinue(); });
    AddCommand(kBackButton, [this] { OnBefore(); });
    AddCommand(1168, [this] { OnEnd(); });
    AddCommand(1001, [this] { OnSpeedDown(); });
    AddCommand(1002, [this] { OnSpeedUp(); });
    AddCommand(1243, [this] { OnClearCounter(); });
    AddCommand(1203, [this] { OnSlowJogCheck(); });
    AddCommand(1204, [this] { OnDaHoldCheck(); });
    AddNotify(res::kPanelRepeatCombo, ui::CBN_SELCHANGE, [this] { OnRepeatSelChange(); });
    AddNotify(res::kPanelRepeatCombo, ui::EN_CHANGE, [this] { OnRepeatEditChange(); });
    AddNotify(res::kPanelCardCombo, ui::CBN_SELCHANGE, [this] { OnCardSelChange(); });
    AddNotify(1113, ui::EN_KILLFOCUS, [this] { OnOverrideKillFocus(); });
    AddNotify(1325, ui::EN_KILLFOCUS, [this] { OnDwellKillFocus(); });
    AddNotify(1114, ui::EN_KILLFOCUS, [this] { OnNodeKillFocus(); });
    AddNotify(1121, ui::EN_KILLFOCUS, [this] { OnLayerChanged(); });
    for (int id : {1114, 1121, 1115, 1116, 1117, 1118, 1120, 1180, 1181, 1182, 1183, 1184})
        AddNotify(id, ui::EN_SETFOCUS, [this] { OnEditSetFocus(); });
    AddJogHandlers();
    AddTeachHandlers();
    AddSkewHandlers();
}

COperatePanelDlg::~COperatePanelDlg() {
    // A panel that goes with the process still ends its run thread first.
    if (m_threadLive.load()) g_stopRequested = 1;
    JoinRunThread(true);
}

bool COperatePanelDlg::CreatePanel(ui::Window* frame) {
    // In the main window the frame places the panel on its bar first, then shows it.
    ShowOnCreate(frame == nullptr);
    return Create(kTemplate, frame);
}

void COperatePanelDlg::SetFace(int slot, int id, int bitmap) {
    if (slot >= 0 && slot < kFaceSlots) m_faces[slot] = bitmap;
    m_lastFace = bitmap;
    if (ui::Control* c = FindDlgItem(id)) c->SetBitmap(bitmap);
}

void COperatePanelDlg::EnableItem(int id, bool enable) {
    if (ui::Control* c = FindDlgItem(id)) c->EnableWindow(enable);
}

void COperatePanelDlg::ShowItems(std::initializer_list<int> ids, bool show) {
    for (int id : ids)
        if (ui::Control* c = FindDlgItem(id)) c->ShowWindow(show ? ui::SW_SHOW : ui::SW_HIDE);
}

void COperatePanelDlg::DoDataExchange(ui::DataExchange& dx) {
    // The override percent holds the slider's range, as the executors take no more (the value in
    // force, which an executor may have shown beyond it, stands as every field's does).
    Exchange<int>(dx, 1113, m_overridePercent, OverridePercent);
    Exchange(dx, 1169, m_jogSpeed);
    Exchange(dx, 1244, m_pieceCount);
    Exchange(dx, 1245, m_totalCount);
    Exchange<float>(dx, 1325, m_dwellTime, NotNegative);  // a dwell is a time
    int slow = m_slowJog;
    ui::DDX_Check(dx, 1203, slow);
    if (dx.m_bSaveAndValidate) m_slowJog = slow;
    Exchange<float>(dx, 1180, m_jogStep, JogStep);
    Exchange<float>(dx, res::kPanelSkewAngle, m_skewAngle, SkewAngleInRange);
    int radio = m_jogRadio;
    ui::DDX_Radio(dx, 1414, radio);
    if (dx.m_bSaveAndValidate) m_jogRadio = radio;
    for (int i = 0; i < 4; ++i) Exchange<float>(dx, 1181 + i, m_stepPresets[i], JogStep);
    Exchange<int>(dx, 1114, m_nodeNumber, NotNegativeInt);
    const std::atomic<double>* const teachAxes[4] = {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ, &g_mmPerPulseC};
    for (int i = 0; i < 4; ++i) {
        const double least = PulseOf(*teachAxes[i]);
        Exchange<float>(dx, 1115 + i, m_teachSteps[i], [least](ui::DataExchange& x, float v) { StepOf(x, v, least); });
    }
    Exchange(dx, 1120, m_coefficientA);
    Exchange<int>(dx, 1121, m_layer, WeldLayer);
    int full = m_fullCircle;
    ui::DDX_Check(dx, 1449, full);
    if (dx.m_bSaveAndValidate) m_fullCircle = full;
}

bool COperatePanelDlg::OnInitDialog() {
    m_initializing = true;
    m_pendantState = PendantState{};
    g_panelCard = 1;
    g_skewAngleTyped = 0;
    ui::Frame* frame = ui::MainFrame();
    g_drawPane = frame ? frame->SplitterPane(1) : nullptr;

    m_teachFeed = g_workFeed.load();
    m_arcMode = 0;
    for (int i = 0; i < 4; ++i) m_teachSteps[i] = g_teachStep[i].load();
    // Coefficient A keeps what Options.dat gave it: every later write of the file carries it.
    m_coefficientA = g_coefficientA.load();

    g_pauseInputCount = -8000;
    g_runDirection = 1;
    g_cardQueueLevel = 0;
    g_manualOpsAllowed = 1;
    g_moveFinished = 1;
    m_runnerSwitch = 0;
    g_handwheelAxis = 0;
    g_runAborted = 0;
    for (auto& t : g_jogTotal) t = 0;
    g_pulseSumX = 0;
    g_pulseSumY = 0;
    g_jogFraction = 0.0;
    g_jogActive = 0;
    g_holdAfterStop = 0;
    g_manualJogEnabled = 1;
    g_keyJogStopFlag = 0;

    m_jogRadio = 0;
    g_jogMode = 1;
    m_stepPresets[0] = g_jogStepPreset1.load();
    m_stepPresets[1] = g_jogStepPreset2.load();
    m_stepPresets[2] = g_jogStepPreset3.load();
    m_stepPresets[3] = g_jogStepPreset4.load();
    m_jogStep = g_jogStepDistance.load();
    m_slowJog = 0;
    g_jogSlowMode = 0;
    m_jogSpeed = g_jogSpeedX.load();
    auto rate = [](int speed, float stepEq) {
        if (stepEq <= 0.0f) return 0;  // an unset scale gives no jog rate rather than a division by zero
        return g_speedUnitMmPerSec.load() == 1 ? static_cast<int>(speed * 1000.0 / stepEq)
                                               : static_cast<int>(speed * 50.0 / (stepEq * 3.0));
    };
    g_jogRateX = rate(g_jogSpeedX.load(), g_stepEqX.load());
    g_jogRateZ = rate(g_jogSpeedZ.load(), g_stepEqZ.load());

    if (g_feedOverride.load() < 0.01 || g_feedOverride.load() >= 2.1) g_feedOverride = 1.0;

    m_dwellTime = g_timesF5.load();
    m_pieceCount = g_pieceCount.load();
    m_totalCount = g_totalCount.load();
    if (g_repeatCount.load() < 1) g_repeatCount = 1;

    ui::Dialog::OnInitDialog();

    ui::Control& repeat = GetDlgItem(res::kPanelRepeatCombo);
    repeat.ResetContent();
    int row = kRepeatRows - 1;
    for (int i = 0; i < kRepeatRows; ++i) {
        repeat.AddString(std::to_string(kRepeatRowValues[i]));
        if (row == kRepeatRows - 1 && i < kRepeatRows - 1 && kRepeatRowValues[i] >= g_repeatCount.load()) row = i;
    }
    repeat.SetCurSel(row);
    ui::Control& card = GetDlgItem(res::kPanelCardCombo);
    card.ResetContent();
    for (const char* name : {"卡1", "卡2", "卡3", "卡4"}) card.AddString(name);
    card.SetCurSel(0);

    GetDlgItem(res::kCmdM03Toggle).SetBitmap(res::kBmpMUp);
    GetDlgItem(res::kCmdM05Toggle).SetBitmap(res::kBmpM5Up);

    if (g_wireFeedMode.load() < 1) ShowItems({1225, 1226, 1166, 1092}, false);
    ShowItems({1120}, false);
    SetPanelMode(g_operatingMode.load() == kOperatingTeach ? 2 : 1);

    m_segmentKind = 1;
    EnableItem(res::kPanelJogSpeed, false);

    const struct {
        int slot, id, bitmap;
    } fixed[] = {{kSlotEnd, 1168, 241},  {kSlotPcOps, 1175, 243}, {kSlotPanelOps, 1176, 244}, {6, 1163, 245},
                 {7, 1089, 246},         {8, 1165, 248},          {9, 1091, 247},              {10, 1344, 324},
                 {11, 1346, 323},        {12, 1345, 329},         {13, 1347, 327},             {kSlotClear, 1243, 261},
                 {17, 1094, 341},        {18, 1093, 339},         {19, 1096, 333},             {20, 1095, 331}};
    for (const auto& f : fixed) SetFace(f.slot, f.id, f.bitmap);
    // A program that came in before the panel (from the command line) runs at F4: the run lamp
    // is lit, as an open leaves it.
    if (g_operatingMode.load() != kOperatingTeach && g_lastLineIndex.load() > 0)
        SetFace(kSlotRun, kRunButton, res::kBmpRunF);

    SetTimer(kPollTimer, kPollPeriodMs);

    m_overridePercent = static_cast<int>(g_feedOverride.load() * 100.0 + 0.5);
    ui::Control& slider = GetDlgItem(res::kPanelOverrideSlider);
    slider.SetRange(0, 200);
    slider.SetPos(m_overridePercent);
    UpdateData(false);

    m_editPane = frame ? frame->SplitterPane(0) : nullptr;
    m_backBrush = ui::RGB(207, 217, 231);
    SetBackColor(m_backBrush);
    OnCtlColor();
    m_initializing = false;
    return true;
}

void COperatePanelDlg::OnCtlColor() {
    for (ui::Control* c : Controls()) {
        const int id = c->GetDlgCtrlID();
        const bool white = id == 1456 || id == 1464;
        c->SetColors(ui::CLR_INVALID, white ? ui::RGB(255, 255, 255) : m_backBrush);
    }
}

void COperatePanelDlg::OnKeyDown(int vk, int flags) {
    (void)flags;
    if (vk != ui::VK_ESCAPE) return;
    // A homing under way stops first; the panel's own cancel follows as ever.
    if (g_homingRunning.load() == 1) g_homingStopEvent.Set();
    // Esc on the panel is its cancel, as the dialog manager makes of it. While the run thread is
    // still in its run, the stop ends the run and its finishing message brings the reset, so the
    // two threads never reset the same state at once.
    if (m_threadInRun.load()) {
        g_stopEvent.Set();
        return;
    }
    OnCancel();
}

void COperatePanelDlg::OnScroll(int controlId, int pos) {
    (void)pos;
    if (controlId == res::kPanelOverrideSlider) OnOverrideSlider();
}

intptr_t COperatePanelDlg::OnUser(int msg, intptr_t wparam, intptr_t lparam) {
    (void)wparam;
    (void)lparam;
    if (msg == WM_RUN_FINISHED) OnRunFinished();
    return 0;
}

void COperatePanelDlg::SetPanelMode(int mode) {
    SetFace(kSlotBack, kBackButton, res::kBmpBeforeF);
    const bool teachEdit = g_teachEditMode.load() != 0;
    if (mode == 1) {
        ShowItems({1449, 1457, 1458, 1459, 1461, 1462, 1463}, false);
        SetFace(kSlotPause, kPauseButton, res::kBmpPauseX);
        SetFace(kSlotContinue, kContinueButton, res::kBmpContinueX);
        SetFace(kSlotReturn, kReturnButton, kReturnFace);
        g_continueFaceActive = 0;
        ShowItems({1362, 1114}, false);
        ShowItems({1325, 1282, 1244, 1245, 1451, 1452, 1453, 1243, 1454}, true);
        ShowItems({1455, 1115, 1116, 1117, 1118, 11465, 11467, 11468, 11469}, false);
        ShowItems({11471}, true);
        ShowItems({1120, 1460, 1121, 1466}, false);
        ShowItems({1344, 1346, 1345, 1347}, true);
        ShowItems({1470, 1340}, false);
        ShowItems({1204, 1473, 1113, 1001, 1002, 1000}, true);
        for (int id : {kPauseButton, kContinueButton, kBackButton}) EnableItem(id, true);
        SetFace(kSlotRun, 1470, 398);
        SetFace(kSlotRun, 1340, 401);
        SetFace(kSlotRun, 1225, 400);
        SetFace(kSlotRun, 1226, 399);
        SetFace(kSlotRun, 1166, 403);
        SetFace(kSlotRun, 1092, 402);
    } else {
        SetFace(kSlotRun, kRunButton, 300);
        ShowItems({1449, 1457, 1458, 1459}, true);
        ShowItems({1461}, false);
        SetFace(kSlotPause, kPauseButton, 302);
        SetFace(kSlotReturn, kReturnButton, m_arcMode.load() == 1 ? 305 : 306);
        ShowItems({11465, 11467, 11468, 11469}, true);
        ShowItems({11471}, false);
        if (teachEdit) {
            SetFace(kSlotRun, res::kPanelMoveToNode, 393);
            ShowItems({1114}, false);
            ShowItems({1450}, true);
        }
        if (m_arcMode.load() != 0 || m_fullCircle.load() != 0) {
            SetFace(kSlotContinue, kContinueButton, 304);
            g_teachArcPointActive = 1;
            EnableItem(kContinueButton, true);
        } else {
            SetFace(kSlotContinue, kContinueButton, 303);
            g_teachArcPointActive = 0;
        }
        g_teachStartAllowed = 1;
        ShowItems({1325, 1282, 1244, 1245, 1451, 1452, 1453, 1243, 1454}, false);
        ShowItems({1455, 1115, 1116, 1117, 1118, 1120, 1460, 1121}, true);
        const int radios[] = {1457, 1458, 1459, 1461, 1462, 1463};
        int checked = 0;
        switch (m_segmentKind.load()) {
            case 1: checked = 1457; break;
            case -1: checked = 1458; break;
            case 0: checked = 1459; break;
            default: break;
        }
        if (checked != 0)
            for (int id : radios)
                if (ui::Control* c = FindDlgItem(id)) c->SetCheck(id == checked ? 1 : 0);
        if (teachEdit) {
            EnableItem(res::kPanelMoveToNode, true);
            for (int id : {1457, 1458, 1459, 1461, 1462, 1463, 1449, kRunButton, kPauseButton, kContinueButton,
                           kBackButton, kReturnButton})
                EnableItem(id, false);
            ShowItems({1362, 1114}, true);
        } else {
            EnableItem(res::kPanelMoveToNode, false);
            ShowItems({1362, 1114}, false);
            for (int id : {1449, 1457, 1458, 1459, 1460, 1461, 1462, 1463, kRunButton, kPauseButton, kReturnButton})
                EnableItem(id, true);
        }
        ShowItems({1466}, true);
        ShowItems({1470, 1340, 1204, 1473, 1113, 1001, 1002, 1000}, false);
    }
    ShowItems({res::kPanelCardCombo}, false);
    // A motion that began before the panel existed (a caret-line run from the editor) keeps the
    // machine: the panel's first reset would otherwise end it halfway.
    if (m_initializing && g_motionBusy.load() == 1) return;
    StopAndHold();
    StopAndReset();
}

// --- speed override: g_feedOverride = percent x 0.01 ---

void COperatePanelDlg::OnSpeedDown() {
    int p = m_overridePercent.load();
    if (p > 200) p = 200;
    p -= 5;
    GetDlgItem(res::kPanelOverrideSlider).SetPos(p);
    if (p < 1) p = 1;
    m_overridePercent = p;
    g_feedOverride = p * 0.01;
    UpdateData(false);
}

void COperatePanelDlg::OnSpeedUp() {
    int p = m_overridePercent.load();
    if (p < 1) p = 1;
    p += 5;
    GetDlgItem(res::kPanelOverrideSlider).SetPos(p);
    if (p > 200) p = 200;
    m_overridePercent = p;
    g_feedOverride = p * 0.01;
    UpdateData(false);
}

void COperatePanelDlg::OnOverrideSlider() {
    // 0 stays 0: the run then stands still until the operator moves the slider again.
    const int p = GetDlgItem(res::kPanelOverrideSlider).GetPos();
    m_overridePercent = p;
    g_feedOverride = p * 0.01;
    UpdateData(false);
}

void COperatePanelDlg::OnOverrideKillFocus() {
    UpdateData(true);
    // An executor's shown percent beyond the slider comes back within it.
    m_overridePercent = std::clamp(m_overridePercent.load(), 0, kOverrideMaxPercent);
    GetDlgItem(res::kPanelOverrideSlider).SetPos(m_overridePercent);
    g_feedOverride = m_overridePercent.load() * 0.01;
    UpdateData(false);
    g_panelEditFocus = 0;
}

void COperatePanelDlg::ShowRunningOverride() {
    const double over = g_feedOverride.load();
    if (!std::isfinite(over)) return;
    const int p = static_cast<int>(std::lround(std::clamp(over, 0.0, 10.0) * 100.0));
    if (p == m_overridePercent.load()) return;
    m_overridePercent = p;
    GetDlgItem(res::kPanelOverrideSlider).SetPos(std::min(p, 200));
    GetDlgItem(res::kPanelOverrideEdit).SetWindowText(std::to_string(p));
}

// --- repeat count ---

void COperatePanelDlg::OnRepeatSelChange() {
    const int sel = GetDlgItem(res::kPanelRepeatCombo).GetCurSel();
    if (sel >= 0 && sel < kRepeatRows) g_repeatCount = kRepeatRowValues[sel];
}

void COperatePanelDlg::OnRepeatEditChange() {
    UpdateData(true);
    g_repeatCount = LeadingRepeatCount(GetDlgItem(res::kPanelRepeatCombo).GetWindowText().c_str());
}

// --- small handlers ---

void COperatePanelDlg::OnClearCounter() {
    g_pieceCount = 0;
    m_pieceCount = 0;
    UpdateData(false);
    if (g_operatingHours.load() >= 10000) g_operatingHours = 0;
    if (g_pieceIncrement.load() != 1 && g_pieceIncrement.load() != 2) g_pieceIncrement = 1;
    WriteTimes(g_timesPath);
}

void COperatePanelDlg::OnDwellKillFocus() {
    // A refused dwell leaves the one in force.
    float dwell = m_dwellTime.load();
    if (!ui::TakeField(*this, 1325, dwell, NotNegative)) return;
    UpdateData(true);
    g_timesF5 = m_dwellTime.load();
}

void COperatePanelDlg::OnSlowJogCheck() {
    const int v = m_slowJog.load() == 1 ? 0 : 1;
    m_slowJog = v;
    g_jogSlowMode = v;
}

void COperatePanelDlg::OnDaHoldCheck() { g_daHold = g_daHold.load() == 1 ? 0 : 1; }

void COperatePanelDlg::OnCardSelChange() {
    g_panelCard = GetDlgItem(res::kPanelCardCombo).GetCurSel() == 0 ? 1 : 2;
}

void COperatePanelDlg::OnLayerChanged() {
    auto clamp = [this] {
        int v = m_layer.load();
        m_layer = v < 1 ? 1 : (v > 5 ? 5 : v);
    };
    clamp();
    UpdateData(true);
    clamp();
    g_weldLayer = m_layer.load();
    char text[16];
    std::snprintf(text, sizeof text, "%1d", m_layer.load());
    if (ui::Control* c = FindDlgItem(res::kPanelLayerEdit)) c->SetWindowText(text);
    if (g_teachEditMode.load() != 0) {
        const int b = g_teachSelBlock.load(), i = g_teachSelPoint.load();
        if (b >= 0 && b < kTeachBlocks && i >= 0 && i < kTeachBlockRecords) g_teachTable[b][i].layer = m_layer.load();
    }
    g_panelEditFocus = 0;
}

void COperatePanelDlg::OnNodeKillFocus() {
    UpdateData(true);
    UpdateData(false);
    g_panelEditFocus = 0;
}

void COperatePanelDlg::OnEditSetFocus() { g_panelEditFocus = 1; }

// --- close and destruction ---

void COperatePanelDlg::OnClose() {
    g_manualJogEnabled = 0;
    g_repeatCount = 1;
    g_stopRequested = 1;
    if (!m_threadInRun.load()) {  // a move still running keeps its carries until it stops
        g_residueX = 0.0;
        g_residueY = 0.0;
    }
    for (auto& t : g_jogTotal) t = 0;
    g_holdAfterStop = 0;
    StopAndReset();
    g_jogFraction = 0.0;
    if (!m_threadFinishing.load()) {
        g_panelHwnd = GetSafeHwnd();
        EnableItem(kRunButton, false);
        g_runStartEvent.Set();  // a run thread still waiting at its start wakes and ends
    }
    g_stopEvent.Set();
    OnStop();
    g_runAbortLatch = 1;
    if (OperatingSecondsInMinute() > 50) g_operatingMinutes = g_operatingMinutes.load() + 1;
    if (g_operatingHours.load() >= 10000) g_operatingHours = 0;
    WriteTimes(g_timesPath);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_runStartEvent.Reset();
    DestroyWindow();
}

void COperatePanelDlg::DestroyWindow() {
    if (!IsCreated()) return;
    g_stopRequested = 1;  // as the close asks: a run still going ends and does not repeat
    // The run thread ends first: it still sends segments, and the position written is its last.
    JoinRunThread(true);
    OnCancel();
    ui::Dialog::DestroyWindow();
}

void COperatePanelDlg::OnDestroy() {
    g_keyJogStopFlag = 1;
    KillTimer(kPollTimer);
    g_panelDestroyed = 1;

    g_savedAbsPosX = static_cast<float>(g_absPulsesX.load() * g_mmPerPulseX.load());
    g_savedAbsPosY = static_cast<float>(g_absPulsesY.load() * g_mmPerPulseY.load());
    const int pos[6] = {g_posX, g_posY, g_posZ, g_posC, g_posA, g_posB};
    const double mm[6] = {g_mmPerPulseX, g_mmPerPulseY, g_mmPerPulseZ, g_mmPerPulseC, g_mmPerPulseA, g_mmPerPulseB};
    for (int i = 0; i < 6; ++i) g_savedAxisPos[i] = static_cast<float>(pos[i] * mm[i]);
    if (!WriteSoftLimit(g_softLimitPath)) ui::MessageBox("cann't open file softlimit.dat");
}

void COperatePanelDlg::OnPause() {
    if (g_operatingMode.load() == kOperatingTeach) return TeachEndPoint();
    PauseRun();
}

void COperatePanelDlg::PauseRun() {
    g_moveRampState = 0;
    g_manualOpsAllowed = 1;
    g_machineReady = 1;
    g_pausedByPanel = 1;
    g_pauseEvent.Set();
    ShowHeldFaces();
}

void COperatePanelDlg::ShowHeldFaces() {
    for (int id : {kBackButton, kContinueButton, kReturnButton}) EnableItem(id, true);
    SetFace(kSlotRun, kRunButton, res::kBmpRunD);
    SetFace(kSlotPause, kPauseButton, res::kBmpPauseX);
    SetFace(kSlotBack, kBackButton, res::kBmpBeforeF);
    SetFace(kSlotContinue, kContinueButton, res::kBmpContinueF);
    g_continueFaceActive = 1;
    SetFace(kSlotReturn, kReturnButton, kReturnFace);
}

namespace {

// A paused run whose position nobody knows any more goes on only after homing or zeroing: it
// would cut the rest of the part where the head is not.
bool PositionUnknownRefuses() { return RefusedWhilePositionUnknown(); }

}  // namespace

void COperatePanelDlg::OnContinue() {
    if (g_operatingMode.load() == kOperatingTeach) return TeachPassPoint();
    g_pauseEvent.Reset();  // a pause the executor has not taken yet is dropped
    const MachineState state = CurrentMachineState();
    if (state == MachineState::kProgramStop || state == MachineState::kSingleBlockWait) {
        // The run's wait goes on at its next pass, as on Space or the start input.
        g_continueEvent.Set();
        return;
    }
    // A pause the run has left already (it came as the card ran out the last cut) shows 继续 lit
    // with no run to hold: the press only puts the faces back, as ever.
    if (g_continueFaceActive.load() == 0 || g_runLatch.load() != 0) {
        if (!MayMove(MoveCommand::kContinue)) return;
    }
    if (g_continueFaceActive.load() == 0) return;
    if (PositionUnknownRefuses()) return;
    g_pausedByPanel = 0;
    g_manualOpsAllowed = 0;
    g_motionBusy = 1;
    g_machineReady = 0;
    g_moveFlags[5] = 1;
    g_continueEvent.Set();
    EnableItem(kPauseButton, true);
    SetFace(kSlotPause, kPauseButton, res::kBmpPauseF);
    SetFace(kSlotBack, kBackButton, res::kBmpBeforeD);
    SetFace(kSlotContinue, kContinueButton, res::kBmpContinueX);
    g_continueFaceActive = 0;
    g_moveFinished = 0;
    g_pauseEvent.Reset();
}

int COperatePanelDlg::OnBefore() {
    if (g_operatingMode.load() == kOperatingTeach) {
        TeachBack();
        return 0;
    }
    // In a pause, and at the retrace's wait, which shows a pause's faces: a 回退 that moves nothing
    // says why.
    const bool held = g_continueFaceActive.load() == 1;
    auto refuse = [held](NoBack why) {
        if (held) SayWhyNoBack(why);
        return 0;
    };
    // A program with jumps cannot be run backwards, nor can a move that has no way back.
    if (g_programHasLabels.load() == 1) return refuse(NoBack::kJumps);
    if (g_pauseWithoutBack.load() == 1) return refuse(NoBack::kMoveHasNone);
    if ((held || g_runLatch.load() != 0) && PositionUnknownRefuses()) return 0;
    // A pause that came once the run had left its program (the card still running the last cut)
    // holds no run to go back in.
    if (held && g_runInProgram.load() == 0) return refuse(NoBack::kRunEnded);
    if (!MayMove(MoveCommand::kBack)) return 0;
    NoteBackAsked();
    g_pausedByPanel = 0;
    g_pauseEvent.Reset();
    g_manualOpsAllowed = 0;
    g_moveFlags[5] = 1;
    g_backEvent.Set();
    EnableItem(kPauseButton, true);
    SetFace(kSlotPause, kPauseButton, res::kBmpPauseF);
    SetFace(kSlotBack, kBackButton, res::kBmpBeforeD);
    SetFace(kSlotContinue, kContinueButton, res::kBmpContinueX);
    g_continueFaceActive = 0;
    SetFace(kSlotReturn, kReturnButton, kReturnFace);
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
        SendStillSegment(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_pedalLaserActive = 1;
    g_pwmDutyPercent = g_layerPwmDuty[0][0];
    g_laserPowerPercent = g_footPedalPower.load();
    g_laserToolbarState = 7;
    if (g_footPedalCount.load() > 0) StartCutSequence();
    SendStillSegment(100);
}
