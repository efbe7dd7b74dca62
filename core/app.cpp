#include "core/app.h"

#include <cstdio>
#include <cstring>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/feed_priority.h"
#include "core/input_scan.h"
#include "core/log.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/stage_power.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "panel/home_dialog.h"
#include "panel/command_gate.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "program/document.h"
#include "programming/frame_commands.h"
#include "programming/generators.h"
#include "programming/launch.h"
#include "programming/work_coord.h"
#include "program/checker.h"
#include "program/draw_view.h"
#include "program/preview.h"
#include "program/run_trace.h"
#include "runner/runner.h"
#include "program/row_scan.h"
#include "program/store.h"
#include "platform/net/udp.h"
#include "platform/sys/files.h"
#include "platform/ui/msgbox.h"

namespace {
constexpr int kAboutCommand = 57664;
}

CAboutDlg::CAboutDlg() : ui::Dialog(100) {}

bool CAboutDlg::OnInitDialog() {
    SetBackColor(ui::RGB(240, 255, 255));
    for (ui::Control* c : Controls()) c->SetColors(ui::CLR_INVALID, ui::RGB(240, 255, 255));
    return ui::Dialog::OnInitDialog();
}

DocTemplate OrvexDocTemplate() {
    DocTemplate t;
    t.resourceId = 128;
    t.parts.createEditView = [](ui::Window* parent) -> std::unique_ptr<ui::View> {
        auto view = std::make_unique<COrvexView>();
        view->Create(parent);
        return view;
    };
    t.parts.createDrawView = [](ui::Window* parent) -> std::unique_ptr<ui::View> {
        auto view = std::make_unique<CCncDrawView>();
        view->Create(parent);
        return view;
    };
    t.parts.createPanel = [](ui::Window* parent) -> ui::Dialog* {
        return g_operatePanel.CreatePanel(parent) ? &g_operatePanel : nullptr;
    };
    t.parts.queryClose = [] { return !g_document || g_document->SaveModified(); };
    t.parts.startPanelRun = [](bool clearRunnerFlag) {
        g_runStartLine = 0;
        if (clearRunnerFlag) g_operatePanel.m_runnerFlag = 0;
        g_operatePanel.OnRun();
    };
    t.parts.runInProgress = [] { return g_runLatch.load() != 0; };
    // In teach-in the run button's command is the start point's: the panel takes it there.
    t.parts.mayStartRun = [] { return CurrentMachineState() == MachineState::kTeachIn || MayMove(MoveCommand::kRun); };
    t.newDocument = [](CMainFrame& frame) {
        COrvexDoc::CreateNewDocument(frame);
        AddLaunchCommands(*g_document);
        AddHomingCommands(*g_document);
        AddWorkCoordCommands(*g_document);
        AddDocumentSettingsCommands(*g_document);
        AddFrameCommands(frame);
        AddGeneratorCommands(*g_document, frame);
    };
    t.openDocument = [](const std::string& path) {
        return g_document && g_document->OnOpenDocument(path.c_str());
    };
    return t;
}

CCncApp::CCncApp() : CCncApp(OrvexDocTemplate()) {}

CCncApp::CCncApp(DocTemplate docTemplate)
    : m_template(std::move(docTemplate)), m_recentFiles("Local AppWizard-Generated Applications\\Recent File List", 6) {}

CCncApp::~CCncApp() = default;

void CCncApp::OnAppAbout() {
    g_uiModalState = 1;
    CAboutDlg about;
    about.DoModal();
    g_uiModalState = 3;
}

void ResetRunTimeState() {
    g_runMode = kRunWhole;
    g_savedRunMode = kRunWhole;
    g_moveInterruptState = 3;
    g_runDirection = 1;
    g_operatingMode = kOperatingNormal;
    g_lookAheadArmed = 0;
    g_outputWord = g_rollerBlocksY == 1 ? 1 : 0;
    g_laserOn = 0;
    g_simZoom = 1.0;
    g_coordRotation = 0.0;
    for (float& v : g_g14Park) v = 0.0f;
    g_headParkSlot = -1;
    g_handwheelAxis = 0;
    g_homingActive = 0;
    for (int a = 0; a < kCardAxes; ++a) {
        g_heldCount[a] = 0;
        g_heldPeriod[a] = 1000;
    }
    g_residueX = g_residueY = g_residueZ = g_residueC = 0.0;
    g_workPulsesX = g_workPulsesY = g_workPulsesZ = g_workPulsesC = 0;
    g_relPulsesX = g_relPulsesY = g_relPulsesZ = 0;
    g_emergencyCount = 0;
    g_pauseInputCount = 0;
    for (auto& c : g_limitInputCount) c = 0;
    g_inputToggleIn[0] = -1;
    g_inputToggleIn[1] = -1;
}

bool ReadStartupSettings() {
    const std::string folder = g_workFolder;
    FormSettingsPaths(folder);
    FormMachineStatePaths(folder);

    ReadYagM(g_yagMPath);
    ReadOutM(g_outMPath);
    ReadTurnM(g_turnMPath);
    ReadOnline(g_onlinePath);
    ReadAddBase(g_addBasePath);
    ReadScrewKerf(g_screwKerfPath);
    ReadScanModle(g_scanModlePath);
    ReadHeight(g_heightPath);
    g_feedOverride = 1.0;
    if (g_handwheelFastFactor < 2) g_handwheelFastFactor = 2;
    if (g_handwheelMmPerRev < 0.1f) g_handwheelMmPerRev = 0.1f;
    g_handwheelCount = 0;
    ReadDelayTime(g_delayTimePath);
    ReadScrew(g_screwPath);
    g_readCompanionOnOpen = 1;
    g_readCompanionOnOpen = 1;
    ReadLaserPower(g_laserPowerPath);
    ReadScanData(g_scanDataPath);
    g_perpendicularityError = 0.0f;

    if (!ReadIoPort(g_ioPortPath)) {
        // The later files stay unread: without a path their writers cannot replace them with
        // the load values.
        g_positionsPath.clear();
        g_timesPath.clear();
        return false;
    }

    ReadPositions(g_positionsPath);
    for (int i = 0; i < 6; ++i) g_activeWcsOffset[i] = g_storedMachinePos[i] = 0.0f;
    g_runClockOn = 0;

    ReadTimes(g_timesPath);
    if (g_pieceIncrement != 1 && g_pieceIncrement != 2) g_pieceIncrement = 1;
    g_outputWord.fetch_and(0xF0FF);
    FormLateMachineStatePaths(folder);
    for (int i : {kLimitXMinus, kLimitXPlus, kLimitYMinus, kLimitYPlus, kLimitZMinus, kLimitZPlus,
                  kLimitCMinus, kLimitCPlus, kZeroZ})
        g_limitInputCount[i] = 0;
    g_lastDirZ = -1;
    g_lastDirC = -1;
    g_lastDirA = -1;
    g_lastDirB = -1;

    RewriteAddBase();
    ReadIoPortState(g_ioPortStatePath);
    ReadSoftLimit(g_softLimitPath);
    return true;
}

namespace {

// What the cut sequences read of the program and the executors.
void InstallCutSequenceContext() {
    CutSequenceContext c;
    c.rowText = [](int row) -> const char* {
        return row >= 0 && row <= g_lastLineIndex && row < kMaxProgramLines ? g_programLines[row].text : "";
    };
    c.textHolds = rowscan::TextHolds;
    c.currentRow = [] { return g_currentLine.load(); };
    c.lineNumber = EditorLineNumber;
    c.runDirection = [] { return g_runDirection.load(); };
    c.cornerSeverity = [] { return g_cornerSeverity; };
    c.setCurrentSpeed = [](double rate) { g_currentSpeed = rate; };
    c.clearMovesSinceCutStart = [] { g_movesSinceCutStart = 0; };
    SetCutSequenceContext(c);
}

}  // namespace

bool CCncApp::InitInstance() {
    core::ShowMessage = [](const char* text) { ui::MessageBox(text); };
    InstallCutSequenceContext();
    // The core's step routines draw the tool marker and the link computes the stage power
    // through these hooks; the program's own routines serve them.
    g_headMarkerDrawer = DrawHeadMarker;
    g_tracePixelDrawer = KeepTracePixel;
    g_computeStagePower = ComputeStagePower;
    m_recentFiles.Load();

    // A second program on the same folder would drive the same card over the first one's cut:
    // it is refused before the card link opens, so it sends nothing.
    GetWorkDir();
    if (m_folderLock.Take(g_workFolder) == sys::FolderLock::Result::kBusy) {
        ReadLanguageSetting();
        const std::string text = std::string(g_workFolder) +
                                 (g_chineseUi.load() == 1 ? " 已被另一个 Orvex 使用" : " is in use by another Orvex");
        ui::MessageBox(text);
        return false;
    }
    // Nor may two programs in different folders share a card. Without the socket (an exchange
    // stands in for it) no card is reached at all.
    if (!CardExchangeInstalled() && m_cardLock.Take(CardLockName()) == sys::PrivateLock::Result::kBusy) {
        ReadLanguageSetting();
        const std::string text = g_chineseUi.load() == 1 ? "板卡 " + CardLockTarget() + " 已被另一个 Orvex 使用"
                                                         : "The card " + CardLockTarget() + " is in use by another Orvex";
        ui::MessageBox(text);
        return false;
    }

    m_frame = std::make_unique<CMainFrame>(m_template.parts);
    if (m_frame->OnCreate() != 0) {
        m_frame.reset();
        return false;
    }
    m_frame->AddCommand(kAboutCommand, [this] { OnAppAbout(); });
    if (m_template.newDocument) m_template.newDocument(*m_frame);

    m_frame->ShowWindow(ui::SW_SHOWMAXIMIZED);
    m_frame->UpdateWindow();
    // With the status bar up: a refusal of real-time priority is told there.
    ProbeFeedPriority();

    ResetRunTimeState();
    GetWorkDir();
    const bool settingsRead = ReadStartupSettings();
    // The program named on the command line is loaded, and checked, with the machine's settings
    // and work offsets read: an origin past the reach is refused at the load.
    if (!m_commandLineFile.empty() && m_template.openDocument) {
        m_openedFromCommandLine = m_template.openDocument(m_commandLineFile);
        if (m_openedFromCommandLine) m_recentFiles.Add(m_commandLineFile);
    }
    if (!settingsRead) return true;

    ShowAllCoordinates();

    g_manualJogEnabled = 1;
    g_motionBusy = 0;
    g_firstRunPending = 1;
    // A program opened from the command line stays in the store, as the editor shows it.
    if (!m_openedFromCommandLine) g_lastLineIndex = 0;
    g_bigTextShown = 0;
    g_machineReady = 1;
    return true;
}

void CCncApp::ExitInstance() {
    m_frame.reset();
    m_recentFiles.Save();
    m_cardLock.Release();
    m_folderLock.Release();
}

std::string CardLockTarget() {
    const CardEndpoint card = CardEndpointFromEnvironment();
    return net::FormatIPv4(card.address) + ":" + std::to_string(card.port);
}

std::string CardLockName() {
    const CardEndpoint card = CardEndpointFromEnvironment();
    return "card-" + net::FormatIPv4(card.address) + "-" + std::to_string(card.port);
}
