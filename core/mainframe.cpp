#include "core/mainframe.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/log.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "platform/sys/files.h"
#include "platform/sys/process.h"
#include "platform/ui/msgbox.h"

CColorDialogBar g_positionBar;
CColorDialogBar g_leftBar;
CMainFrame* g_mainFrame = nullptr;

std::atomic<int> g_bigTextShown{0};
std::atomic<int> g_mainWindowIconic{0};
std::atomic<int> g_jogMoved{0};
std::atomic<int> g_closeWithoutQuestion{0};
std::atomic<long long> g_frameStartTime{0};
std::atomic<long long> g_runStartTime{0};
std::atomic<int> g_runClockOn{0};
std::atomic<int> g_runClockStopped{0};
std::atomic<int> g_runElapsedSec{0};
std::atomic<int> g_runElapsedMin{0};
std::atomic<int> g_runElapsedHours{0};

namespace {

constexpr int kTimerMirror = 1;
constexpr int kCardPane = 3;  // the status bar's pane that says when no card answers
constexpr int kTimerPanel = 2;
constexpr int kTimerPeriodMs = 995;
constexpr int kCmdAppExit = 57665;

long long NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whole working-folder path of a settings name, formed as "folder\name".
std::string WorkPath(const char* name) { return sys::JoinPath(g_workFolder, name); }

}  // namespace

void GetWorkDir() {
    auto dir = sys::CurrentDirectory();
    if (!dir || dir->size() >= sizeof g_workFolder) {
        std::fprintf(stderr, "_getcwd error");
        return;
    }
    std::snprintf(g_workFolder, sizeof g_workFolder, "%s", dir->c_str());
    std::printf("%s\n", g_workFolder);
    std::fflush(stdout);
}

CColorDialogBar::CColorDialogBar()
    : m_textColor(ui::RGB(255, 255, 0)), m_backColor(ui::RGB(0, 0, 255)) {}

bool CColorDialogBar::OnEraseBkgnd(ui::Dc& dc) {
    dc.FillRect(GetClientRect(), ui::RGB(207, 218, 231));
    return true;
}

int ReadLanguageSetting() {
    g_chineseUi = 1;
    GetWorkDir();
    auto text = sys::ReadFile(WorkPath("SCONFIG\\language.lib"));
    if (text) {
        sys::LineReader reader(*text);
        std::string line;
        if (reader.NextRaw(line, 160) &&
            (line.find('G') != std::string::npos || line.find('g') != std::string::npos))
            g_chineseUi = 0;
    }
    ui::SetChineseUi(g_chineseUi != 0);
    return g_chineseUi;
}

MachineChoice ChooseMachineType(int chineseUi, const char* name) {
    auto has = [name](const char* word) { return std::strstr(name, word) != nullptr; };
    if (chineseUi == 1) {
        if (has("PLASMA")) return {kMachinePlasma, "ChineseRes_PLASMA.dll"};
        if (has("OXY")) return {kMachineOxy, "ChineseRes_OXY.dll"};
        if (has("JET")) return {kMachineJet, "ChineseRes.dll"};
        if (has("JIAO")) return {kMachineJiao, "ChineseRes.dll"};
        return {kMachineLaser, "ChineseRes.dll"};
    }
    if (has("PLASMA")) return {kMachinePlasma, "EnglishRes.dll"};
    if (has("OXY")) return {kMachineOxy, "EnglishRes.dll"};
    if (has("JET")) return {kMachineJet, "EnglishRes.dll"};
    return {kMachineLaser, "EnglishRes.dll"};
}

namespace {

// First line of the machine-name file, at most 29 characters, line end removed. A missing file
// gives an empty name.
void ReadMachineName() {
    g_machineName[0] = '\0';
    auto text = sys::ReadFile(WorkPath("sconfig\\mcname.cam"));
    if (!text) return;
    sys::LineReader reader(*text);
    std::string line;
    if (!reader.NextRaw(line, 30)) return;
    // Only a line end is removed: a name on a last line without one keeps its last letter.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::snprintf(g_machineName, sizeof g_machineName, "%s", line.c_str());
}

}  // namespace

CMainFrame::CMainFrame(FrameParts parts) : m_parts(std::move(parts)) {
    g_mainFrame = this;
    g_homed = 0;
    g_absCoordMode = 0;
    g_operatingMode = kOperatingNormal;
    g_shuttingDown = 0;

    GetWorkDir();
    g_optionsPath = WorkPath("Options.dat");
    ReadOptions(g_optionsPath);
    int limit = g_rapidRate / 10;
    g_maxSegmentPulses = limit < 1000 ? 1000 : (limit > 50000 ? 50000 : limit);

    g_runMode = kRunWhole;
    ResetSegmentHistory();

    ReadLanguageSetting();
    ReadMachineName();
    MachineChoice choice = ChooseMachineType(g_chineseUi, g_machineName);
    g_machineType = choice.type;
    m_resourceLibrary = choice.library;

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    InitCardSocket();
    g_cardPresent = 1;
    ProbeCard();
    HoldCard();
}

void SwitchCardOutputsOff() {
    g_outputWord = 0;
    g_shuttingDown = 1;
    // Two all-off segments, so the card drops every output before the program goes.
    CardSegment off{};
    for (int a = kAxisX; a <= kAxisA; ++a) off.axis[a] = {1000, 0, 0};
    off.axis[kAxisB] = {2, 0, 0};
    off.idle[0] = off.idle[1] = {2, 0, 0};
    off.word = 0;
    SendSegment(off);
    off.word = g_outputWord;
    SendSegment(off);
}

CMainFrame::~CMainFrame() {
    // The panel ends its run thread first, so nothing moves after the all-off segments.
    if (m_panel) m_panel->DestroyWindow();
    SwitchCardOutputsOff();
    SetStatusPaneSetter(nullptr);
    SetCoordinateBarWriter(nullptr);
    // The bars are global objects: their windows end with the frame.
    g_positionBar.DestroyWindow();
    g_leftBar.DestroyWindow();
    SetSplitter(nullptr, nullptr, 0);
    m_editView.reset();
    m_drawView.reset();
    if (g_mainFrame == this) g_mainFrame = nullptr;
}

int CMainFrame::OnCreate() {
    if (!Create("Orvex", 128, 128)) return -1;
    if (!CreateToolBar(128)) return -1;
    if (!AddDialogBar(g_positionBar, 190, ui::DialogBar::Side::Right)) return -1;
    if (!AddDialogBar(g_leftBar, 287, ui::DialogBar::Side::Left)) return -1;
    for (CColorDialogBar* bar : {&g_positionBar, &g_leftBar}) {
        bar->SetBackColor(bar->m_backColor);
        for (ui::Control* c : bar->Controls()) c->SetColors(bar->m_textColor, bar->m_backColor);
    }
    g_positionBar.GetDlgItem(1324).SetBitmap(263);
    SetCoordinateBarWriter([](int id, const char* text) { g_positionBar.SetDlgItemText(id, text); });

    // Panes 0..3 carry the status texts; pane 4 is the scroll-lock indicator.
    SetStatusPanes({50, 270, 120, 120, 40});
    SetStatusPaneSetter([this](int pane, const char* text) {
        return SetPaneText(pane, text ? text : "") ? 1 : 0;
    });

    const struct { int command, image; } shown[] = {
        {57601, 364}, {57603, 365}, {32774, 366}, {32785, 367}, {32865, 308}, {32849, 368},
        {32823, 369}, {32873, 370}, {32868, 165}, {32869, 167}, {32771, 371}, {32870, 162},
        {32841, 219}, {32837, 358}, {32835, 230}, {32826, 318}, {32828, 320}, {32885, 310},
    };
    for (auto& b : shown) SetButtonImage(b.command, b.image);

    if (!OnCreateClient()) return -1;

    AddCommand(32784, [this] { OnRunProgram(); });
    AddCommand(32771, [this] { OnDryRun(); });
    AddCommand(32897, [this] { OnBorderCheck(); });
    AddCommand(32862, [this] { OnSimulate(); });
    // 文件 > 退出 goes the way of the window's close, with its questions.
    AddCommand(kCmdAppExit, [this] { PostMessage(ui::WM_CLOSE); });

    SetTimer(kTimerMirror, kTimerPeriodMs);
    SetTimer(kTimerPanel, kTimerPeriodMs);
    // The window shows once the panel, made on that timer, stands in its place.
    if (m_parts.createPanel) HoldShowing(true);
    g_frameStartTime = NowSeconds();
    m_lastCountedMinute = 0;
    ShowCardPresence();
    return 0;
}

void CMainFrame::SetWindowText(std::string_view text) {
    m_title = std::string(text);
    ui::Frame::SetWindowText(g_cardPresent.load() == 0 ? m_title + " - " + NoCardText() : m_title);
}

void CMainFrame::ShowCardPresence() {
    const int present = g_cardPresent.load() != 0 ? 1 : 0;
    if (present == m_cardShown) return;
    m_cardShown = present;
    SetPaneText(kCardPane, present ? "" : NoCardText());
    SetWindowText(m_title);
}

bool CMainFrame::OnCreateClient() {
    if (m_parts.createEditView) m_editView = m_parts.createEditView(this);
    if (m_parts.createDrawView) m_drawView = m_parts.createDrawView(this);
    if (!m_editView || !m_drawView) return false;
    SetSplitter(m_editView.get(), m_drawView.get(), 80);
    SetActiveView(m_editView.get());
    return true;
}

void CMainFrame::OnClose() {
    // A changed program is offered for saving first; Cancel keeps the window and its timers.
    if (!g_closeWithoutQuestion.load() && m_parts.queryClose && !m_parts.queryClose()) return;
    // Closing the window ends the program as a signal does: a run stops at once, before the
    // window and the rest of the end go.
    // So does a homing: its thread goes on beside the dialog's loop.
    if (RunInProgress() || g_homingActive.load() != 0) {
        sys::MarkProcessEnding();
        g_stopEvent.Set();
    }
    KillTimer(kTimerMirror);
    KillTimer(kTimerPanel);
    ui::Frame::OnClose();
}

bool CMainFrame::RunInProgress() const { return m_parts.runInProgress && m_parts.runInProgress(); }

// The run commands below refuse a second start before they touch the mode: the running run's
// outputs and its resume read the mode live.
bool CMainFrame::MayStartRun() const { return !m_parts.mayStartRun || m_parts.mayStartRun(); }

void CMainFrame::OnRunProgram() {
    if (!MayStartRun() || RunInProgress()) return;
    g_runAbortLatch = 0;
    g_runMode = kRunWhole;
    if (m_parts.startPanelRun) m_parts.startPanelRun(true);
}

void CMainFrame::OnDryRun() {
    if (!MayStartRun()) return;
    // A run held in pause allows it; a program that moves does not.
    if (g_motionBusy == 1 && g_manualOpsAllowed == 0) return;
    if (RunInProgress()) return;
    g_savedRunMode = g_runMode.load();
    g_runMode = kRunDry;
    if (m_parts.startPanelRun) m_parts.startPanelRun(true);
}

void CMainFrame::OnBorderCheck() {
    if (!MayStartRun()) return;
    if (g_holdAfterStop == 1 || g_motionBusy == 1) return;
    if (RunInProgress()) return;
    g_runMode = kRunFrameCheck;
    if (m_parts.startPanelRun) m_parts.startPanelRun(true);
}

void CMainFrame::OnSimulate() {
    if (!MayStartRun() || RunInProgress()) return;
    g_savedRunMode = g_runMode.load();
    g_runMode = kRunSimulation;
    if (m_parts.startPanelRun) m_parts.startPanelRun(false);
}

void CMainFrame::ShowNetConnectedBox() { ui::MessageBox("网线连接成功!"); }

void CMainFrame::OnTimer(int id) {
    ShowCardPresence();
    if (IsIconic()) {
        g_mainWindowIconic = 1;
        return;
    }
    g_mainWindowIconic = 0;

    if (g_operatingMode == kOperatingTeach) {
        if (m_teachImageShown != 307) {
            SetButtonImage(32865, 307);
            m_teachImageShown = 307;
        }
        return;
    }
    if (m_teachImageShown == 307) {
        SetButtonImage(32865, 308);
        m_teachImageShown = 308;
    }

    if (g_jogMoved == 1) return;

    if (id == kTimerPanel) {
        KillTimer(kTimerPanel);
        if (!m_panel && m_parts.createPanel) {
            m_panel = m_parts.createPanel(this);
            if (m_panel) {
                PlacePanel();
                m_panel->ShowWindow(ui::SW_SHOW);
            }
        }
        HoldShowing(false);
    }

    if (++m_passCounter >= 3) {
        m_passCounter = 0;
        MirrorOutputWord();
        ClearLimitBanner();
    }
    CountOperatingTime();
    ShowRunClock();
}

void CMainFrame::OnSize(int width, int height) {
    ui::Frame::OnSize(width, height);
    PlacePanel();
}

// The panel sits on the position bar. The bar follows every size the window takes; the panel
// must too, or a panel made while a start-up box held the window at its first size stays there,
// over the preview.
void CMainFrame::PlacePanel() {
    if (!m_panel || !m_panel->IsCreated()) return;
    const ui::WinRect bar = g_positionBar.GetWindowRect();
    const ui::WinRect want{bar.left - 4, bar.top + 116, bar.left - 4 + bar.Width(), bar.top + 116 + bar.Height() - 2};
    if (!(m_panel->GetWindowRect() == want)) m_panel->MoveWindow(want);
}

void CMainFrame::MirrorOutputWord() {
    const int word = g_outputWord;
    auto mirror = [this](ToggleButton& b, int state) {
        if (b.state == state) return;
        b.state = state;
        SetButtonImage(b.command, state ? b.imageOn : b.imageOff);
    };
    mirror(m_laserButton, (word & 0x0004) ? 1 : 0);
    mirror(m_gasButton, (word & 0x0008) ? 1 : 0);
    mirror(m_shutterButton, (word & 0x0040) ? 1 : 0);
    mirror(m_m50Button, (word & 0x0080) ? 1 : 0);
    if (g_machineType == kMachineLaser) mirror(m_followerButton, (word & 0x0020) ? 1 : 0);
}

void CMainFrame::ClearLimitBanner() {
    if (g_bigTextShown != 1) return;
    auto clear = [this] {
        g_bigTextShown = 0;
        if (ui::View* draw = SplitterPane(1)) {
            draw->Invalidate(true);
            draw->UpdateWindow();
        }
    };
    const int code = g_limitCode;
    // The banner goes when the input is no longer active or the axis moves away from it.
    auto axisClear = [](int minusIndex, int plusIndex, int dir, int sign) {
        int index = sign < 0 ? minusIndex : plusIndex;
        return g_limitInputCount[index] < 1 || dir == -sign;
    };
    bool cleared = false;
    switch (code) {
        case -1: case 1: cleared = axisClear(kLimitXMinus, kLimitXPlus, g_stepDirX, code); break;
        case -2: case 2: cleared = axisClear(kLimitYMinus, kLimitYPlus, g_stepDirY, code / 2); break;
        case -3: case 3: cleared = axisClear(kLimitZMinus, kLimitZPlus, g_stepDirZ, code / 3); break;
        case 4: cleared = g_emergencyCount < 1; break;
        case 5: cleared = g_limitInputCount[kLimitAPlus] < 1; break;
        case -5: cleared = g_limitInputCount[kLimitAMinus] < 1; break;
        case 6: cleared = g_limitInputCount[kLimitBPlus] < 1; break;
        case -6: cleared = g_limitInputCount[kLimitBMinus] < 1; break;
        case kLimitCodeCMinus: cleared = g_limitInputCount[kLimitCMinus] < 1; break;
        case kLimitCodeCPlus: cleared = g_limitInputCount[kLimitCPlus] < 1; break;
        default: break;
    }
    if (cleared) {
        clear();
        return;
    }
    ScanCardInputs();
    bool anyActive = false;
    for (int i : {kLimitXMinus, kLimitXPlus, kLimitYMinus, kLimitYPlus, kLimitZMinus, kLimitZPlus})
        anyActive = anyActive || g_limitInputCount[i] >= 1;
    anyActive = anyActive || g_startInput2Count >= 1;
    if (!anyActive) clear();
}

void CMainFrame::CountOperatingTime() {
    long long s = NowSeconds() - g_frameStartTime;
    if (s <= 0 || s % 60 != 0) return;
    long long minute = s / 60;
    if (minute == m_lastCountedMinute) return;
    m_lastCountedMinute = minute;
    int minutes = g_operatingMinutes + 1;
    if (minutes >= 60) {
        minutes = 0;
        g_operatingHours = g_operatingHours + 1;
    }
    g_operatingMinutes = minutes;
}

void CMainFrame::ShowRunClock() {
    if (g_runClockOn != 1 || g_runClockStopped != 0) return;
    long long e = NowSeconds() - g_runStartTime;
    if (e < 0) e = 0;
    int seconds = static_cast<int>(e % 60);
    int minutes = static_cast<int>((e / 60) % 60);
    int hours = static_cast<int>((e / 3600) % 24);
    const bool longForm = hours != 0;
    if (hours > 9) hours = 0;
    g_runElapsedSec = seconds;
    g_runElapsedMin = minutes;
    g_runElapsedHours = hours;
    char text[32];
    // Zero-padded: "0: 4" reads as two numbers.
    if (!longForm)
        std::snprintf(text, sizeof text, "%d:%02d", minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%1d:%02d:%02d", hours, minutes, seconds);
    SetStatusText(2, text);
}
