// The shape program's window: the application, the main frame with its four dialog bars, the
// view with its clicks and paint, the modes and the paging.
#pragma once
#include <memory>

#include "platform/ui/dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/view.h"

namespace lintrum {

// Control and command ids of the bars.
enum : int {
    kCmdLibraryEdit = 1000,
    kCmdMain3D = 1001,
    kCmdParametricDesign = 1002,
    kCmdMainPfe = 1003,
    kPageList = 1003,
    kBtnStandardLibrary = 1005,
    kBtn3DLibrary = 1006,
    kBtnEditShapes = 1007,
    kBtnEditExit = 1008,
    kBtnAddPattern = 1011,
    kBtnDeletePattern = 1012,
    kBtnEditNext = 1013,
    kBtnEditPrev = 1014,
    kEditPageList = 1016,
    kGroupLibraryEdit = 1017,
    kGroupPageSelect = 1018,
    kLabelEditPage = 1019,
    kEditShapeNumber = 1020,
    kLabelShapeNumber = 1021,
    kBtnPagePrev = 1022,
    kBtnPageNext = 1023,
    kParamShapeNumber = 1045,
    kBtnRestoreParams = 1046,
    kBtnApplyParams = 1047,
    kBtnSave = 1048,
    kBtnParamExit = 1049,
    kCmdAbout = 57664,
};

// Edits of A to J on the parameter bar.
constexpr int kParamEdits[10] = {1026, 1027, 1035, 1036, 1037, 1038, 1039, 1040, 1043, 1044};

class CLintrumView : public ui::View {
public:
    CLintrumView();
    ~CLintrumView() override;
    bool Create(ui::Window* parent) override;
    void OnDraw(ui::Dc& dc) override;                      // ViewOnDraw
    bool OnEraseBkgnd(ui::Dc& dc) override;                // ViewOnEraseBkgnd
    void OnLButtonDown(int x, int y, int flags) override;  // ViewOnLButtonDown
};

class CMainButtonBar : public ui::DialogBar {
public:
    CMainButtonBar() : ui::DialogBar(104) {}
};

class CPageBar : public ui::DialogBar {
public:
    CPageBar() : ui::DialogBar(105) {}
    bool OnInitDialog() override;  // PageBarInitDialog
};

class CLibraryEditBar : public ui::DialogBar {
public:
    CLibraryEditBar() : ui::DialogBar(106) {}
    ~CLibraryEditBar() override;
    bool OnInitDialog() override;  // LibraryEditBarInit
    void ShowControls(std::initializer_list<int> ids, bool show);
};

class CParamBar : public ui::DialogBar {
public:
    CParamBar() : ui::DialogBar(107) {}
    void DoDataExchange(ui::DataExchange& dx) override;
    double m_values[10] = {};  // A to J
};

class CMainFrame : public ui::Frame {
public:
    CMainFrame();
    ~CMainFrame() override;

    int OnCreate();  // MainFrameOnCreate: 0, or -1 when a bar cannot be made

    void OnParametricDesign();  // 1002
    void OnLibraryEdit();       // 1000
    void OnEditShapes();        // 1007
    void On3DLibrary();         // 1006
    void OnStandardLibrary();   // 1005
    // Paging over a page list: the page bar's 1003 or the library-edit bar's 1016.
    void OnPageSelect(ui::Dialog& bar, int list);
    void OnPageNext(ui::Dialog& bar, int list);
    void OnPagePrev(ui::Dialog& bar, int list);
    void OnParamExit();      // 1049
    bool OnApplyParams();    // 1047; false when the values typed can't be used
    void OnRestoreParams();  // 1046
    void OnSaveAndReturn();  // 1048
    // A click on a shape in pick mode: the parameter bar with its defaults.
    void PickShape(int number);

    CParamBar m_paramBar;
    CPageBar m_pageBar;
    CMainButtonBar m_mainBar;
    CLintrumView* View() const { return m_view.get(); }

private:
    void ShowBar(ui::DialogBar& bar, bool show);
    void ShowDefaultsInParamBar();
    void DrawPage();
    std::unique_ptr<CLintrumView> m_view;
};

extern CMainFrame* g_mainFrame;
extern CLintrumView* g_view;
extern CLibraryEditBar g_libraryEditBar;

// The application object: start-up paths, the frame shown maximised, the About box.
class CLintrumApp {
public:
    bool InitInstance();  // on the UI thread
    void OnAppAbout();
    void ExitInstance();
    CMainFrame* Frame() const { return m_frame.get(); }

private:
    std::unique_ptr<CMainFrame> m_frame;
};

}  // namespace lintrum
