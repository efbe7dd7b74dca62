// Document and program editor: open, save, companion file, title, caret-line commands, the
// selection of the line being run and the head marker.
#include "program/document.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core/state.h"
#include "panel/command_gate.h"
#include "panel/teach_program.h"
#include "motion/linear_move.h"
#include "panel/operate_panel.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/frame.h"
#include "platform/ui/msgbox.h"
#include "program/array_dialog.h"
#include "program/checker.h"
#include "program/companion.h"
#include "program/convert.h"
#include "program/draw_view.h"
#include "program/merge.h"
#include "program/report.h"
#include "program/row_scan.h"
#include "program/run_trace.h"
#include "program/store.h"
#include "runner/runner.h"

std::atomic<unsigned char> g_skipNextHeadMarker{0};
std::atomic<int> g_programTextHidden{0};
std::atomic<unsigned char> g_readCompanionOnOpen{1};
COrvexDoc* g_document = nullptr;

namespace {

std::atomic<COrvexView*> g_editView{nullptr};
std::mutex g_chooserMutex;
FileChooser g_chooser;

std::optional<std::string> ChooseFile(const std::string& title, bool save) {
    FileChooser chooser;
    {
        std::lock_guard lock(g_chooserMutex);
        chooser = g_chooser;
    }
    if (!chooser) return std::nullopt;
    return chooser(title, save);
}

// Texts of the store and the checker go onto the drawing pane, where the operator looks.
class WindowReportSink : public prog::ReportSink {
public:
    void DrawText(int x, int y, std::string_view text) override {
        ui::Frame* frame = ui::MainFrame();
        if (!frame) return;
        ui::View* pane = frame->SplitterPane(1);
        if (!pane) return;
        ui::Dc dc = pane->GetDC();
        dc.TextOut(x, y, text);
    }
    void Message(std::string_view text) override { ui::MessageBox(text); }
};
WindowReportSink g_windowSink;

// The tool-head picture, rendered once from the resources.
ui::Surface g_headBitmap;
std::once_flag g_headOnce;

// The document's and the views' commands do nothing while a motion owns the machine.
bool MachineBusy() { return g_motionBusy.load() == 1; }

void FocusRunButton() {
    if (g_operatePanel.IsCreated()) g_operatePanel.GetDlgItem(COperatePanelDlg::kRunButton).SetFocus();
}

// The application's recent-file list, read here for the folders it names.
constexpr char kRecentFileKey[] = "Local AppWizard-Generated Applications\\Recent File List";
constexpr size_t kRecentFileCount = 6;

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void SetFileChooser(FileChooser chooser) {
    std::lock_guard lock(g_chooserMutex);
    g_chooser = std::move(chooser);
}

// ---------------------------------------------------------------- the edit view

COrvexView::COrvexView() = default;

COrvexView::~COrvexView() {
    COrvexView* self = this;
    g_editView.compare_exchange_strong(self, nullptr);
    Unregister();
}

bool COrvexView::Create(ui::Window* parent) {
    if (!ui::EditView::Create(parent)) return false;
    g_editView = this;
    // Runs on the front end's thread: atomics only. Teach-in and a hidden editor keep the text.
    SetKeyFilter([](int) { return g_operatingMode.load() == kOperatingTeach || g_programTextHidden.load() == 1; });
    AddCommand(32780, [this] { OnCheckProgram(); });
    AddCommand(32792, [this] { OnRunCaretLine(); });
    AddCommand(32830, [this] { OnRunFromCaret(); });
    AddCommand(32895, [this] { OnSingleBlock(); });
    return true;
}

void COrvexView::OnKeyDown(int vk, int flags) {
    (void)vk;
    (void)flags;
    // In teach-in the editor keeps its text (结束 writes the program anew) and the keyboard: a
    // key typed there is no teach key, nor are the ones after it.
    if (g_operatingMode.load() == kOperatingTeach) return;
    if (g_programTextHidden.load() == 1) return;
    g_uiModalState = 1;  // the editor owns the keyboard: the panel's shortcuts stand aside
}

void COrvexView::OnKeyUp(int vk, int flags) {
    (void)vk;
    (void)flags;
    if (g_programTextHidden.load() == 1) return;
    if (g_uiModalState.load() == 0) g_uiModalState = 1;
}

int COrvexView::CaretRow() const { return RowOfEditorLine(GetCaretLine()); }

void COrvexView::OnCheckProgram() {
    if (MachineBusy()) return;
    CheckProgramCommand();
}

void COrvexView::OnRunCaretLine() {
    if (!MayMove(MoveCommand::kRun) || MachineBusy()) return;
    int row = CaretRow();
    if (row < 0) return;  // an empty or comment line is not in the store
    if (g_document && !g_document->SaveBeforeRun()) return;
    row = CaretRow();  // the save reloads the store: the caret's line may sit on another row now
    if (row < 0) return;
    g_runStartLine = row;
    ui::Frame* frame = ui::MainFrame();
    ui::View* pane = frame ? frame->SplitterPane(1) : nullptr;
    ui::Dc dc = pane ? pane->GetDC() : ui::Dc();
    RunPartProgram(pane ? &dc : nullptr, kRunCaretLine, row, nullptr, 1);
    if (frame) {
        frame->Invalidate(true);
        frame->UpdateWindow();
    }
}

void COrvexView::OnRunFromCaret() {
    if (!MayMove(MoveCommand::kRun) || MachineBusy()) return;
    // Saved before the caret's row is taken: the save reloads the store.
    if (g_document && !g_document->SaveBeforeRun()) return;
    int line = GetCaretLine();
    if (GetCaretPos().y <= 1) ++line;  // the caret on the top edge stands for the next line
    int row = RowOfEditorLine(line);
    if (row < 0) return;
    g_runStartLine = row;
    g_runMode = kRunFromCaret;
    g_operatePanel.m_runnerFlag = 0;
    g_operatePanel.OnRun();
}

void COrvexView::OnSingleBlock() { ui::MessageBox("请将鼠标点击下面图形窗口"); }

void HighlightProgramLine(int line) {
    if (g_programTextHidden.load() == 1 || g_runMode.load() == kRunSingleBlockCorrect) return;
    COrvexView* view = g_editView.load();
    if (!view) return;
    int editorLine = EditorLineOfRow(line);
    if (editorLine < 0) return;
    int start = view->LineIndex(editorLine);
    if (start < 0) return;
    view->SetSel(start, start + 5);
    view->ScrollCaret();
}

void DrawHeadMarker(ui::Dc* dc, int kind, int x, int y) {
    // Both kinds XOR the same picture; 7 shows the one marker there, 8 takes it away.
    if (g_skipNextHeadMarker.exchange(0) == 1) return;
    if (!dc || !dc->Valid()) return;
    std::call_once(g_headOnce, [] { ui::RenderBitmap(188, ui::FaceState::Normal, g_headBitmap); });
    // Erasing where no marker shows would draw a stray one that nothing takes away again.
    if (kind == 8 && !HeadMarkerShownAt(dc, x - 8, y - 37)) return;
    if (kind == 8) ToggleHeadMarker(dc, g_headBitmap, x - 8, y - 37);
    else PlaceHeadMarker(dc, g_headBitmap, x - 8, y - 37);
}

// ---------------------------------------------------------------- the document

COrvexDoc::COrvexDoc() {
    AddCommand(57600, [this] { OnFileNew(); });
    AddCommand(57601, [this] { OnFileOpen(); });
    AddCommand(57616, [this] { OnFileOpenRecent(); });
    AddCommand(57603, [this] { OnFileSave(); });
    AddCommand(32852, [this] { OnToRelative(); });
    AddCommand(32853, [this] { OnToAbsolute(); });
    AddCommand(32896, [this] { OnGraphicArray(); });
    AddCommand(32900, [this] { OnMergeTwoStations(); });
    AddCommand(32865, [this] { OnTeachProgram(); });
    // The editor's commands also reach it while the drawing pane is the active view.
    AddCommand(32780, [this] { if (m_view) m_view->OnCheckProgram(); });
    AddCommand(32792, [this] { if (m_view) m_view->OnRunCaretLine(); });
    AddCommand(32830, [this] { if (m_view) m_view->OnRunFromCaret(); });
    AddCommand(32779, [] { SaveBreakpointFile(); });  // Ctrl+Z
}

COrvexDoc::~COrvexDoc() {
    if (g_document == this) g_document = nullptr;
}

void COrvexDoc::CreateNewDocument(ui::Frame& frame) {
    static COrvexDoc document;  // lives as long as the process, like the frame's template
    // Saves killed half-way leave temporary files; the folders this program writes lose them
    // now: the working folder, its own folder and those of the programs it last opened.
    sys::RemoveStaleTempFiles(g_workFolder[0] ? sys::MapPath(g_workFolder) : std::string("."));
    sys::RemoveStaleTempFiles(sys::ProgramFolder());
    sys::RecentFileList recent(kRecentFileKey, kRecentFileCount);
    recent.Load();
    for (const std::string& file : recent.Entries()) sys::RemoveStaleTempFiles(FolderOf(sys::MapPath(file)));
    g_document = &document;
    document.m_frame = &frame;
    document.m_view = dynamic_cast<COrvexView*>(frame.SplitterPane(0));
    frame.SetDocument(&document);
    frame.SetIdleHandler([] {
        if (g_document) g_document->ShowModifiedMark();
    });
    prog::SetReportSink(&g_windowSink);
    document.OnNewDocument();
}

void COrvexDoc::UpdateAllViews() {
    if (m_view) m_view->OnUpdate();
    if (ui::Frame* frame = ui::MainFrame())
        if (ui::View* pane = frame->SplitterPane(1)) pane->OnUpdate();
}

void COrvexDoc::SetTitle(const std::string& title) {
    if (g_leftStationName[0] && g_rightStationName[0])
        m_title = std::string(g_leftStationName) + " / " + g_rightStationName;
    else
        m_title = title;
    m_markShown = false;
    ShowModifiedMark();
    if (!m_markShown && m_frame) m_frame->SetWindowText(m_title.empty() ? "Orvex" : m_title + " - Orvex");
}

void COrvexDoc::ShowModifiedMark() {
    const bool modified = m_view && m_view->GetModify();
    if (modified == m_markShown || !m_frame) return;
    m_markShown = modified;
    if (!modified) {
        m_frame->SetWindowText(m_title.empty() ? "Orvex" : m_title + " - Orvex");
        return;
    }
    const std::string name = m_title.empty() ? std::string(prog::Lang("无标题", "Untitled")) : m_title;
    m_frame->SetWindowText(name + " * - Orvex");
}

bool COrvexDoc::OnNewDocument() {
    if (m_view) m_view->SetWindowText("");
    m_file = sys::FileText();
    if (g_lastLineIndex.load() > 0) {
        ClearProgramForNewDocument();
        UpdateAllViews();
    }
    g_lastLineIndex = 0;
    g_programPath[0] = '\0';
    m_path.clear();
    m_title.clear();
    m_markShown = false;
    if (m_frame) m_frame->SetWindowText("Orvex");
    return true;
}

bool COrvexDoc::OnOpenDocument(const char* pathArg) {
    const std::string pathCopy = pathArg;  // the caller may pass g_programPath itself
    const char* path = pathCopy.c_str();
    auto text = sys::ReadFile(sys::MapPath(path));
    if (!text) {
        prog::ShowMessage("cannot open cnc file!");
        return false;
    }
    // GBK programs show as Chinese; the save writes them back in their own encoding and line ends.
    m_file = sys::FileText(std::move(*text));
    sys::RemoveStaleTempFiles(FolderOf(sys::MapPath(path)));  // what a killed save left beside it
    if (m_view) m_view->TakeText(m_file.TakeEditorText());
    if (g_motionBusy.load() == 1) return false;
    // Every load outside teach-in starts from an idle panel. Nothing runs during a load, so the
    // stop that the idle reset signals has no one to end; left pending it would end the next
    // run that does not clear it first (the caret-line run).
    if (g_operatingMode.load() != kOperatingTeach) {
        g_operatePanel.OnEnd();
        g_stopEvent.Reset();
    }

    ResetProgramExtent();
    g_viewPanX = 0;
    g_viewPanY = 0;
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path);
    BlankFillProgramLines();
    LoadProgramLines(g_programPath);

    if (g_readCompanionOnOpen.load() && ReadCompanionFile(CompanionPath(g_programPath))) CheckProgram();
    g_readCompanionOnOpen = 1;
    m_path = path;
    SetTitle(FileNamePart(m_path));
    UpdateAllViews();
    return true;
}

bool COrvexDoc::WriteEditorText(const char* path) {
    if (!m_view) return false;
    std::string bytes = m_file.FileBytes(m_view->GetWindowText());
    if (!sys::ReplaceFile(sys::MapPath(path), bytes)) return false;
    m_file = m_file.Saved(bytes);
    m_view->SetModify(false);
    return true;
}

bool COrvexDoc::OnSaveDocument(const char* pathArg) {
    const std::string pathCopy = pathArg;  // the caller may pass g_programPath itself
    const char* path = pathCopy.c_str();
    // A save refused (a read-only file) writes nothing: neither the companion nor the rows change.
    if (!WriteEditorText(path)) return false;
    // The run thread reads the rows: they, the path and the laser tables stay until the run ends.
    if (g_motionBusy.load() == 1) {
        m_path = path;
        SetTitle(FileNamePart(m_path));
        return true;
    }
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path);
    ResetProgramExtent();
    BlankFillProgramLines();
    LoadProgramLines(g_programPath);
    UpdateAllViews();
    // Written also after an unrecognised character, so the laser parameters are not lost.
    if (g_lastLineIndex.load() > 3 && !WriteCompanionFile(CompanionPath(g_programPath)))
        prog::ShowMessage("cann't open file 'laserpower.dat'");
    m_path = path;
    SetTitle(FileNamePart(m_path));
    return true;
}

bool COrvexDoc::SaveModified() {
    if (!m_view || !m_view->GetModify()) return true;
    std::string name = m_title.empty() ? std::string(prog::Lang("无标题", "Untitled")) : m_title;
    char text[400];
    std::snprintf(text, sizeof text, prog::Lang("是否保存对 %s 的修改?", "Save changes to %s?"), name.c_str());
    int answer = ui::MessageBox(text, "Orvex", ui::MB_YESNOCANCEL);
    if (answer == ui::IDCANCEL) return false;
    if (answer != ui::IDYES) return true;
    OnFileSave();
    // A save that did not happen (no file chosen, the file not written) keeps the text, and the
    // command that asked does nothing.
    return !m_view->GetModify();
}

bool COrvexDoc::SaveBeforeRun() {
    if (!m_view || !m_view->GetModify()) return true;
    std::string name = m_title.empty() ? std::string(prog::Lang("无标题", "Untitled")) : m_title;
    char text[400];
    std::snprintf(text, sizeof text, prog::Lang("是否保存对 %s 的修改?", "Save changes to %s?"), name.c_str());
    // OK saves and runs what the editor shows; Cancel, the default, runs nothing.
    if (ui::MessageBox(text, "Orvex", ui::MB_OKCANCEL | ui::MB_ICONQUESTION | ui::MB_DEFBUTTON2) != ui::IDOK)
        return false;
    OnFileSave();
    return !m_view->GetModify();
}

void COrvexDoc::OnFileNew() {
    if (MachineBusy() || !SaveModified()) return;
    OnNewDocument();
}

void COrvexDoc::OnFileOpen() {
    // A run keeps its program: an open now would leave the editor on another text than the run.
    if (MachineBusy() || !SaveModified()) return;
    auto path = ChooseFile(prog::Lang("打开", "Open"), false);
    if (!path) return;
    OnOpenDocument(path->c_str());
}

void COrvexDoc::OnFileOpenRecent() {
    if (MachineBusy() || !SaveModified()) return;
    sys::RecentFileList recent(kRecentFileKey, kRecentFileCount);
    recent.Load();
    if (recent.Entries().empty()) return;
    OnOpenDocument(recent.Entries().front().c_str());
}

void COrvexDoc::OnFileSave() {
    std::string path = m_path;
    if (path.empty()) {
        auto chosen = ChooseFile(prog::Lang("另存为", "Save As"), true);
        if (!chosen) return;
        path = *chosen;
    }
    if (!OnSaveDocument(path.c_str())) prog::ShowMessage("cannot open cnc file!");
}

// The conversions, the array, the merge and the generators read the program file and put another
// text in the editor: edited text is offered for saving first, as an open does.
void COrvexDoc::OnToRelative() {
    if (MachineBusy() || !SaveModified()) return;
    if (ConvertProgramFile(true)) OnOpenDocument(g_programPath);
}

void COrvexDoc::OnToAbsolute() {
    if (MachineBusy() || !SaveModified()) return;
    if (ConvertProgramFile(false)) OnOpenDocument(g_programPath);
}

void COrvexDoc::OpenAndSaveTemp(const std::string& tempPath) {
    OnNewDocument();
    std::snprintf(g_programPath, sizeof g_programPath, "%s", tempPath.c_str());
    OnOpenDocument(tempPath.c_str());
    OnSaveDocument(tempPath.c_str());
    if (m_frame) m_frame->SetWindowText("temp");
    UpdateAllViews();
    FocusRunButton();
}

void COrvexDoc::OnTeachProgram() {
    // 结束 puts the taught program in the editor: edited text is offered for saving at the start.
    if (!MayMove(MoveCommand::kTeachIn)) return;
    if (g_operatingMode.load() != kOperatingTeach && (MachineBusy() || !SaveModified())) return;
    RunTeachProgramCommand();
}

void COrvexDoc::OnMergeTwoStations() {
    if (MachineBusy() || !SaveModified()) return;
    // Both programs are chosen first, so a cancel leaves every file and the store as they were.
    auto first = ChooseFile("单工位1 CNC FILES(*.nc)", false);
    if (!first) return;
    auto second = ChooseFile(" 单工位2  CNC FILES(*.nc)", false);
    if (!second) return;

    std::string merged;
    std::snprintf(g_programPath, sizeof g_programPath, "%s", first->c_str());
    BlankFillProgramLines();
    LoadProgramLines(first->c_str());
    ReadCompanionFile(CompanionPath(*first));
    // Each program's own file gives its lines as the operator wrote them.
    const auto firstFile = sys::ReadFile(sys::MapPath(*first));
    AppendFirstStation(merged, firstFile ? &*firstFile : nullptr);

    g_lastLineIndex = 0;
    std::snprintf(g_programPath, sizeof g_programPath, "%s", second->c_str());
    LoadProgramLines(second->c_str());
    const auto secondFile = sys::ReadFile(sys::MapPath(*second));
    AppendSecondStation(merged, secondFile ? &*secondFile : nullptr);
    ReadCompanionAsRightStation(CompanionPath(*second));
    int secondLast = g_lastLineIndex.load();

    std::string temp = WorkFolderFile("temp");
    if (!sys::ReplaceFile(temp, merged)) {
        prog::ShowMessage(prog::Lang("temp为只读文件，请删除", "File temp is read only, Please cancel it"));
        return;
    }
    std::snprintf(g_programPath, sizeof g_programPath, "%s", temp.c_str());
    if (secondLast > 3 && !WriteCompanionFile(CompanionPath(temp)))
        prog::ShowMessage("cann't open file 'laserpower.dat'");
    OpenAndSaveTemp(temp);
}

void COrvexDoc::OnGraphicArray() {
    if (MachineBusy() || !SaveModified()) return;
    std::string word;
    if (const int row = ArrayRefusedRow(word); row >= 0) {
        char msg[200];
        std::snprintf(msg, sizeof msg, prog::Lang("第%d行的%s无法阵列，程序未改变", "Line %d: %s cannot be arrayed, program unchanged"),
                      EditorLineNumber(row), word.c_str());
        prog::ShowMessage(msg);
        return;
    }
    // The program's own file gives the copies its comments as written (the rows have none).
    const auto programFile = g_programPath[0] ? sys::ReadFile(sys::MapPath(g_programPath)) : std::nullopt;
    CArrayCutDlg dlg(m_frame);
    // OK refuses an array past the reach or the lines a program holds.
    dlg.m_program = CheckedExtent();
    const ArrayLines lines = CountArrayLines(programFile ? &*programFile : nullptr);
    dlg.m_copyLines = std::max(lines.copy, 1LL);
    dlg.m_endLines = lines.once;
    ArraySettings& a = g_arraySettings;
    dlg.m_distX = ui::FloatAsTyped(a.distX);
    dlg.m_distY = ui::FloatAsTyped(a.distY);
    dlg.m_countX = a.countX;
    dlg.m_countY = a.countY;
    dlg.m_orderX = a.orderX;
    dlg.m_orderY = a.orderY;
    dlg.m_pathMode = a.pathMode;
    dlg.m_endMode = a.endMode;
    dlg.m_ring = a.ring;
    dlg.m_ringCount = a.ringCount;
    dlg.m_ringCenterX = a.ringCenterX;
    dlg.m_ringCenterY = a.ringCenterY;
    if (dlg.DoModal() != ui::IDOK) return;
    a.distX = static_cast<float>(dlg.m_distX);
    a.distY = static_cast<float>(dlg.m_distY);
    a.countX = dlg.m_countX < 1 ? 1 : dlg.m_countX;
    a.countY = dlg.m_countY < 1 ? 1 : dlg.m_countY;
    a.orderX = dlg.m_orderX == 1 ? 1 : 0;
    a.orderY = dlg.m_orderY == 1 ? 1 : 0;
    a.pathMode = dlg.m_pathMode == 1 ? 1 : 0;
    a.endMode = dlg.m_endMode == 1 ? 1 : 0;
    a.ring = dlg.m_ring ? 1 : 0;
    a.ringCount = dlg.m_ringCount < 1 ? 1 : dlg.m_ringCount;
    a.ringCenterX = dlg.m_ringCenterX;
    a.ringCenterY = dlg.m_ringCenterY;

    std::string temp = WorkFolderFile("temp");
    std::snprintf(g_programPath, sizeof g_programPath, "%s", temp.c_str());
    // Building the array rewrites rows of the store; they must stay the document's own when
    // "temp" cannot be written.
    int last = g_lastLineIndex.load();
    std::vector<ProgramLine> kept(g_programLines, g_programLines + std::clamp(last + 1, 0, kMaxProgramLines));
    // The copies are built and written on a thread of normal priority (threads started here leave
    // the window's real-time priority behind); the UI thread waits asleep.
    bool written = false;
    std::thread([&] { written = sys::ReplaceFile(temp, BuildArrayProgram(programFile ? &*programFile : nullptr)); }).join();
    if (!written) {
        std::copy(kept.begin(), kept.end(), g_programLines);
        rowscan::ScanRows(0, static_cast<int>(kept.size()) - 1);
        prog::ShowMessage(prog::Lang("temp为只读文件，请删除", "File temp is read only, Please cancel it"));
        return;
    }
    OpenAndSaveTemp(temp);
}
