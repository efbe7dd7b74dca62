// The main frame: menu, accelerators, toolbar, status bar, docked dialog bars, the splitter
// of two views and the routing of commands.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/view.h"

namespace ui {

struct ToolButton {
    int command = 0;  // 0 a separator
    int image = 0;    // bitmap id shown now
    bool enabled = true;
    bool checked = false;
};

struct StatusPane {
    std::string text;
    int width = 100;  // pixels: the set width, or what the text needs when that is more
    int setWidth = 100;  // pixels, as set
};

struct MenuState {
    bool enabled = true;
    bool checked = false;
};

class Frame : public Window {
public:
    Frame();
    ~Frame() override;

    // Creates the main window: title, menu and accelerator table ids (0 none). UI thread.
    virtual bool Create(std::string_view title, int menuId = 0, int acceleratorId = 0);

    // Menu.
    void SetMenu(int menuId);
    int GetMenuId() const;
    void CheckMenuItem(int id, bool checked);
    void EnableMenuItem(int id, bool enabled);
    MenuState GetMenuState(int id) const;
    void LoadAccelerators(int tableId);

    // Toolbar: buttons of a toolbar template; each shows its command's bitmap until changed.
    bool CreateToolBar(int toolbarId);
    int CommandToIndex(int command) const;  // -1 when absent
    void SetButtonImage(int command, int bitmapId);
    int GetButtonImage(int command) const;
    std::vector<ToolButton> ToolButtons() const;

    // Status bar.
    void SetStatusPanes(const std::vector<int>& widths);
    // A pane grows to hold its whole text and goes back to its set width for a shorter one.
    bool SetPaneText(int pane, std::string_view text);  // false when no such pane
    std::string GetPaneText(int pane) const;
    void SetPaneWidth(int pane, int width);
    std::vector<StatusPane> StatusPanes() const;

    // Docking: the bar is created from its template at that side.
    bool AddDialogBar(DialogBar& bar, int templateId, DialogBar::Side side);
    std::vector<DialogBar*> DialogBars() const;

    // Splitter of two rows: top and bottom views, created as children of the frame.
    void SetSplitter(View* top, View* bottom, int topHeight);
    View* SplitterPane(int row) const;
    int SplitterTopHeight() const;
    void SetSplitterTopHeight(int height);
    void SetActiveView(View* view);
    View* GetActiveView() const;
    void SetDocument(CommandTarget* doc);

    bool IsIconic() const;
    bool IsZoomed() const;
    void ShowWindow(int sw) override;

    // Client area of the frame (below the toolbar, above the status bar) and its layout:
    // bars at their sides, the splitter between them.
    void SetClientSize(int width, int height);
    void RecalcLayout();

    // Routing: active view, document, then the frame's own map.
    bool OnCmdMsg(int id, int code) override;
    void OnCommand(int id, int code) override;
    // Asks the update-UI handlers for every menu item and toolbar button (UI thread; also
    // run when the UI thread goes idle).
    void UpdateCommandUI();
    // Runs on the UI thread at each idle pass, after the update-UI handlers (the document keeps
    // its title's mark of edited text there).
    void SetIdleHandler(std::function<void()> fn);
    void RunIdleHandler();
    // Accelerators turn key-downs into commands.
    bool PreTranslateMessage(Message& msg) override;
    void OnSize(int width, int height) override;
    // Default close: destroy the frame and end the UI thread.
    void OnClose() override;
    void DestroyWindow() override;

private:
    void CollectMenuIds(const std::vector<MenuItem>& items, std::vector<int>& out) const;
    int menuId_ = 0;
    int accelId_ = 0;
    std::map<int, MenuState> menuStates_;
    std::vector<ToolButton> buttons_;
    std::vector<StatusPane> panes_;
    std::vector<DialogBar*> bars_;
    View* panes2_[2] = {nullptr, nullptr};
    int topHeight_ = 300;
    View* activeView_ = nullptr;
    CommandTarget* document_ = nullptr;
    std::function<void()> idleHandler_;
    bool iconic_ = false;
    bool zoomed_ = false;
    int clientW_ = 1280, clientH_ = 720;
};

// The main window (the first frame created), or null.
Frame* MainFrame();

}  // namespace ui
