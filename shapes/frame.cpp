// The shape program's frame, bars and view.
#include "shapes/frame.h"

#include <charconv>
#include <cstdio>

#include "platform/sys/files.h"
#include "platform/ui/msgbox.h"
#include "shapes/draw.h"
#include "shapes/gcode.h"
#include "shapes/library.h"
#include "shapes/shape_file.h"
#include "shapes/state.h"

namespace lintrum {

CMainFrame* g_mainFrame = nullptr;
CLintrumView* g_view = nullptr;
CLibraryEditBar g_libraryEditBar;

namespace {

constexpr ui::COLORREF kLightGrey = ui::RGB(192, 192, 192);

// The controls "编辑图形" and "3D Library" show on the library-edit bar.
const std::initializer_list<int> kEditControls = {kGroupLibraryEdit, kBtnAddPattern,  kBtnDeletePattern,
                                                  kGroupPageSelect,  kBtnEditNext,    kBtnEditPrev,
                                                  kEditPageList,     kLabelEditPage,  kEditShapeNumber,
                                                  kLabelShapeNumber};

void FillPageList(ui::Control& list) {
    list.ResetContent();
    for (int i = 1; i <= kPageCount; ++i) list.AddString(std::to_string(i));
}

std::string Format3(double v) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    return std::string(buf, r.ec == std::errc() ? r.ptr : buf);
}

// The page list's entry for a first number.
int PageIndex(int base) { return (base - 1) / 16; }

}  // namespace

// ---------------------------------------------------------------- the view

CLintrumView::CLintrumView() { g_view = this; }

CLintrumView::~CLintrumView() {
    if (g_view == this) g_view = nullptr;
    if (DrawSurface() == &GetSurface()) SetDrawSurface(nullptr);
    Unregister();
}

bool CLintrumView::Create(ui::Window* parent) {
    if (!ui::View::Create(parent)) return false;
    SetDrawSurface(&GetSurface());
    return true;
}

void CLintrumView::OnDraw(ui::Dc& dc) {
    (void)dc;  // the drawing routines draw into the view's surface themselves
    switch (g_uiMode) {
        case kModeLibraryEdit:
        case kModePick:
            DrawThumbnailGrid();
            DrawLibraryPage(g_pageBase);
            break;
        case kModeParams:
            DrawPreviewFrame();
            ShowPreview();
            break;
        default:
            break;
    }
}

bool CLintrumView::OnEraseBkgnd(ui::Dc& dc) {
    dc.SetBkMode(ui::TRANSPARENT);
    dc.FillRect(dc.GetClipBox(), kLightGrey);
    return true;
}

void CLintrumView::OnLButtonDown(int x, int y, int flags) {
    if (g_uiMode > 1) {
        const int L = g_gridLeft, T = g_gridTop, W = g_cellWidth, H = g_cellHeight;
        if (x > L && x < L + 4 * W && y > T && y < T + 4 * H) {
            // A point on a cell border belongs to the cell before it.
            int col = x > L + 3 * W ? 3 : x > L + 2 * W ? 2 : x > L + W ? 1 : 0;
            int row = y > T + 3 * H ? 3 : y > T + 2 * H ? 2 : y > T + H ? 1 : 0;
            g_selectedShape = g_pageBase + col + 4 * row;
        } else {
            g_selectedShape = 0;
        }
        if (g_uiMode == kModeLibraryEdit) g_libraryEditBar.SetDlgItemText(kEditShapeNumber, std::to_string(g_selectedShape));
        if (g_uiMode == kModePick && g_selectedShape != 0 && g_mainFrame) g_mainFrame->PickShape(g_selectedShape);
    }
    ui::View::OnLButtonDown(x, y, flags);
}

// ---------------------------------------------------------------- the bars

bool CPageBar::OnInitDialog() {
    ui::DialogBar::OnInitDialog();
    FillPageList(GetDlgItem(kPageList));
    GetDlgItem(kPageList).SetCurSel(0);
    return true;
}

CLibraryEditBar::~CLibraryEditBar() { Unregister(); }

bool CLibraryEditBar::OnInitDialog() {
    ui::DialogBar::OnInitDialog();
    FillPageList(GetDlgItem(kEditPageList));
    return true;
}

void CLibraryEditBar::ShowControls(std::initializer_list<int> ids, bool show) {
    for (int id : ids) GetDlgItem(id).ShowWindow(show ? ui::SW_SHOW : ui::SW_HIDE);
}

void CParamBar::DoDataExchange(ui::DataExchange& dx) {
    for (int i = 0; i < 10; ++i) {
        ui::DDX_Text(dx, kParamEdits[i], m_values[i]);
        // Beyond this no shape can be fitted on the screen or written as a program.
        ui::DDV_MinMaxDouble(dx, m_values[i], -kMaxShapeValue, kMaxShapeValue);
    }
    // A size that leaves a cut nothing to cut, at the program's three decimals, is refused by its
    // letter, as a size field is.
    if (dx.m_bSaveAndValidate && !g_notParametric) {
        if (const int size = SizeOfAnEmptyCut(m_values); size >= 0) {
            ui::DDX_Text(dx, kParamEdits[size], m_values[size]);
            const double v = m_values[size];
            // A negative size cuts the other way: it must reach as far below 0.
            if (v < 0)
                dx.Fail(FieldName(kParamEdits[size]) + (ui::ChineseUi() ? ": 须不大于 -" : ": must be at most -") +
                        Format3(kLeastShapeSize));
            ui::DDV_Positive(dx, v);
            ui::DDV_AtLeast(dx, v, kLeastShapeSize);
        }
        // Sizes that make the cut cross itself are refused naming them together: those of the
        // first two cuts that meet, and the ones typed since that make other cuts meet.
        unsigned all = 0, letters = CrossingLetters(m_values, &all);
        for (int i = 0; i < 10; ++i)
            if (m_values[i] != g_paramValues[i]) letters |= all & (1u << i);
        if (letters) {
            std::string named;
            int first = -1;
            for (int i = 0; i < 10; ++i) {
                if ((letters >> i & 1u) == 0) continue;
                if (first < 0) first = i;
                else named += ui::ChineseUi() ? "、" : ", ";
                named += static_cast<char>('A' + i);
            }
            ui::DDX_Text(dx, kParamEdits[first], m_values[first]);
            dx.Fail(named + (ui::ChineseUi() ? ": 切割路径自相交" : ": the cut path crosses itself"));
        }
    }
}

// ---------------------------------------------------------------- the frame

CMainFrame::CMainFrame() { g_mainFrame = this; }

CMainFrame::~CMainFrame() {
    g_libraryEditBar.DestroyWindow();
    m_paramBar.DestroyWindow();
    m_pageBar.DestroyWindow();
    m_mainBar.DestroyWindow();
    SetSplitter(nullptr, nullptr, 0);
    m_view.reset();
    if (g_mainFrame == this) g_mainFrame = nullptr;
}

int CMainFrame::OnCreate() {
    if (!Create("Tobrel", 128)) return -1;
    if (!AddDialogBar(m_mainBar, 104, ui::DialogBar::Side::Bottom)) return -1;
    if (!AddDialogBar(m_pageBar, 105, ui::DialogBar::Side::Left)) return -1;
    m_pageBar.ShowWindow(ui::SW_HIDE);
    if (!AddDialogBar(m_paramBar, 107, ui::DialogBar::Side::Left)) return -1;
    m_paramBar.ShowWindow(ui::SW_HIDE);
    if (!AddDialogBar(g_libraryEditBar, 106, ui::DialogBar::Side::Left)) return -1;
    g_libraryEditBar.ShowWindow(ui::SW_HIDE);

    // The menu and the bars' buttons; 1001, 1003 and the edit bar's 1008 do nothing.
    AddCommand(kCmdParametricDesign, [this] { OnParametricDesign(); });
    AddCommand(kCmdLibraryEdit, [this] { OnLibraryEdit(); });
    m_mainBar.AddCommand(kCmdParametricDesign, [this] { OnParametricDesign(); });
    m_mainBar.AddCommand(kCmdLibraryEdit, [this] { OnLibraryEdit(); });
    m_mainBar.AddCommand(kCmdMain3D, [] {});
    m_mainBar.AddCommand(kCmdMainPfe, [] {});

    m_pageBar.AddNotify(kPageList, ui::CBN_SELCHANGE, [this] { OnPageSelect(m_pageBar, kPageList); });
    m_pageBar.AddCommand(kBtnPageNext, [this] { OnPageNext(m_pageBar, kPageList); });
    m_pageBar.AddCommand(kBtnPagePrev, [this] { OnPagePrev(m_pageBar, kPageList); });

    ui::Dialog& edit = g_libraryEditBar;
    edit.AddCommand(kBtnStandardLibrary, [this] { OnStandardLibrary(); });
    edit.AddCommand(kBtn3DLibrary, [this] { On3DLibrary(); });
    edit.AddCommand(kBtnEditShapes, [this] { OnEditShapes(); });
    edit.AddCommand(kBtnEditExit, [] {});
    edit.AddCommand(kBtnAddPattern, [] { OnAddPattern(); });
    edit.AddCommand(kBtnDeletePattern, [] { OnDeletePattern(); });
    edit.AddCommand(kBtnEditNext, [this] { OnPageNext(g_libraryEditBar, kEditPageList); });
    edit.AddCommand(kBtnEditPrev, [this] { OnPagePrev(g_libraryEditBar, kEditPageList); });
    edit.AddNotify(kEditPageList, ui::CBN_SELCHANGE, [this] { OnPageSelect(g_libraryEditBar, kEditPageList); });

    m_paramBar.AddCommand(kBtnRestoreParams, [this] { OnRestoreParams(); });
    m_paramBar.AddCommand(kBtnApplyParams, [this] { OnApplyParams(); });
    m_paramBar.AddCommand(kBtnSave, [this] { OnSaveAndReturn(); });
    m_paramBar.AddCommand(kBtnParamExit, [this] { OnParamExit(); });

    m_view = std::make_unique<CLintrumView>();
    SetSplitter(m_view.get(), nullptr, 0);
    OnParametricDesign();
    return 0;
}

void CMainFrame::ShowBar(ui::DialogBar& bar, bool show) {
    bar.ShowWindow(show ? ui::SW_SHOW : ui::SW_HIDE);
    RecalcLayout();
    if (m_view) m_view->Invalidate(true);
}

void CMainFrame::DrawPage() {
    DrawThumbnailGrid();
    DrawLibraryPage(g_pageBase);
}

void CMainFrame::OnParametricDesign() {
    ShowBar(g_libraryEditBar, false);
    ShowBar(m_paramBar, false);
    ShowBar(m_pageBar, true);
    if (g_libraryLoaded) FreeLibraryList();
    if (LoadLibraryIndex()) {
        g_uiMode = kModePick;
        g_libraryLoaded = true;
        g_pageBase = 1;
        m_pageBar.GetDlgItem(kPageList).SetCurSel(0);
        SelectLibrary(2);
    }
    if (m_view) m_view->Invalidate(true);
}

void CMainFrame::OnLibraryEdit() {
    ShowBar(m_pageBar, false);
    ShowBar(m_paramBar, false);
    ShowBar(g_libraryEditBar, true);
    g_uiMode = kModeLibraryEdit;
}

void CMainFrame::OnEditShapes() {
    g_libraryEditBar.ShowControls(kEditControls, true);
    DrawThumbnailGrid();
    if (g_libraryLoaded) FreeLibraryList();
    if (LoadLibraryIndex()) {
        g_libraryLoaded = true;
        g_pageBase = 1;
        SelectLibrary(2);
    }
    g_libraryEditBar.GetDlgItem(kEditPageList).SetCurSel(0);
    g_uiMode = kModeLibraryEdit;
}

void CMainFrame::On3DLibrary() {
    g_libraryEditBar.ShowControls(kEditControls, true);
    g_uiMode = kModeOtherLibrary;
}

void CMainFrame::OnStandardLibrary() {
    g_libraryEditBar.ShowControls({kGroupLibraryEdit, kBtnAddPattern, kBtnDeletePattern, kEditShapeNumber,
                                   kLabelShapeNumber},
                                  true);
    g_libraryEditBar.ShowControls({kGroupPageSelect, kBtnEditNext, kBtnEditPrev, kEditPageList, kLabelEditPage},
                                  false);
    g_uiMode = kModeOtherLibrary;
}

void CMainFrame::OnPageSelect(ui::Dialog& bar, int list) {
    int index = bar.GetDlgItem(list).GetCurSel();
    if (index < 0) return;
    g_pageBase = 16 * index + 1;
    DrawPage();
}

// Both directions wrap at the last page the lists offer, so the list and the grid agree.
void CMainFrame::OnPageNext(ui::Dialog& bar, int list) {
    g_pageBase = g_pageBase >= kLastPageBase ? 1 : g_pageBase + 16;
    bar.GetDlgItem(list).SetCurSel(PageIndex(g_pageBase));
    DrawPage();
}

void CMainFrame::OnPagePrev(ui::Dialog& bar, int list) {
    g_pageBase = g_pageBase < 17 ? kLastPageBase : g_pageBase - 16;
    bar.GetDlgItem(list).SetCurSel(PageIndex(g_pageBase));
    DrawPage();
}

void CMainFrame::ShowDefaultsInParamBar() {
    m_paramBar.SetDlgItemText(kParamShapeNumber, std::to_string(g_selectedShape));
    for (int i = 0; i < 10; ++i) {
        m_paramBar.m_values[i] = g_paramTable[i].value;
        m_paramBar.SetDlgItemText(kParamEdits[i], Format3(g_paramTable[i].value));
    }
}

void CMainFrame::PickShape(int number) {
    const LibraryEntry* entry = FindLibraryEntry(number);
    if (!entry) return;
    g_notParametric = entry->parametric == 0;
    // An entry that is not parametric has no shape to size: its preview shows its program.
    if (entry->parametric) LoadShapeFile(entry->name);
    else LoadPatternFile(entry->name);
    g_uiMode = kModeParams;
    ShowBar(m_pageBar, false);
    ShowBar(m_paramBar, true);
    LoadDefaultParams();
    ShowDefaultsInParamBar();
    // Its parameters may still make it drawable; until then the preview stays empty.
    if (size_t bad = FirstUndrawableElement())
        ui::MessageBox(UndrawableMessage(entry->name, bad), kMessageCaption, ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

void CMainFrame::OnParamExit() {
    g_uiMode = kModePick;
    ShowBar(m_paramBar, false);
    ShowBar(m_pageBar, true);
}

bool CMainFrame::OnApplyParams() {
    // A value that is not a number, or too large, has had the dialog's message: nothing changes.
    if (!m_paramBar.UpdateData(true)) return false;
    if (!g_notParametric) {
        for (int i = 0; i < 10; ++i) {
            g_paramTable[i] = {static_cast<char>('A' + i), m_paramBar.m_values[i]};
            g_paramValues[i] = m_paramBar.m_values[i];
        }
        PropagateParams(g_paramTable);
    }
    DrawPreviewFrame();
    RedrawPreview();
    if (size_t bad = FirstUndrawableElement()) {
        const LibraryEntry* entry = FindLibraryEntry(g_selectedShape);
        ui::MessageBox(UndrawableMessage(entry ? entry->name : std::to_string(g_selectedShape), bad), kMessageCaption,
                       ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

void CMainFrame::OnRestoreParams() {
    const LibraryEntry* entry = FindLibraryEntry(g_selectedShape);
    if (!entry) return;
    g_notParametric = entry->parametric == 0;
    if (entry->parametric) LoadShapeFile(entry->name);
    else LoadPatternFile(entry->name);
    LoadDefaultParams();
    ShowDefaultsInParamBar();
    DrawPreviewFrame();
    RedrawPreview();
}

void CMainFrame::OnSaveAndReturn() {
    if (!OnApplyParams()) return;  // no program from values that can't be drawn
    // A pattern is a program of its own: it comes back as written, not as the empty shape
    // its sizes would draw.
    bool written = false;
    if (g_notParametric) {
        const LibraryEntry* entry = FindLibraryEntry(g_selectedShape);
        const auto pattern = entry ? sys::ReadFile(sys::MapPath(g_etcFolder + entry->name)) : std::nullopt;
        if (!pattern) {
            ui::MessageBox("Can not read the pattern " + (entry ? entry->name : std::to_string(g_selectedShape)),
                           kMessageCaption, ui::MB_OK | ui::MB_ICONHAND);
            return;
        }
        written = sys::ReplaceFile("temp.n", *pattern);
    } else {
        written = WriteGCodeFile("temp.n");
    }
    if (!written) {
        // Handing back a name whose file was not written would open an old program.
        ui::MessageBox("Can not write the file temp.n", kMessageCaption, ui::MB_OK | ui::MB_ICONHAND);
        return;
    }
    std::string refusal;
    switch (HandBackName("temp.n", &refusal)) {
        case HandBack::NoMemory:
            return;  // started on its own: the file is written and the program stays open
        case HandBack::Refused:
            // Another user's memory would hand the name to them: the program stays open.
            ui::MessageBox("temp.n is not handed back: " + refusal, kMessageCaption, ui::MB_OK | ui::MB_ICONHAND);
            return;
        case HandBack::Failed:
            ui::MessageBox("could not map view of file", kMessageCaption, ui::MB_OK | ui::MB_ICONHAND);
            return;
        case HandBack::UnmapFailed:
            ui::MessageBox("could not unmap view of file", kMessageCaption);
            break;
        case HandBack::Written:
            break;
    }
    PostMessage(ui::WM_CLOSE);
}

// ---------------------------------------------------------------- the application

bool CLintrumApp::InitInstance() {
    InitPaths();
    m_frame = std::make_unique<CMainFrame>();
    if (m_frame->OnCreate() != 0) {
        m_frame.reset();
        return false;
    }
    m_frame->AddCommand(kCmdAbout, [this] { OnAppAbout(); });
    m_frame->ShowWindow(ui::SW_SHOWMAXIMIZED);
    m_frame->UpdateWindow();
    return true;
}

void CLintrumApp::OnAppAbout() {
    ui::Dialog about(100);
    about.DoModal();
}

void CLintrumApp::ExitInstance() { m_frame.reset(); }

}  // namespace lintrum
