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
    // The front end's window waits off the screen until the layout is made for the size it will
    // show at: the client size handed in and taken (MarkLaidOut, UI thread, after its OnSize),
    // and no hold. A frame that makes a part of its layout later (a bar on a timer) holds the
    // showing until then.
    void GetClientSize(int& width, int& height) const;
    void MarkLaidOut(int width, int height);
    bool LaidOutFor(int width, int height) const;
    void HoldShowing(bool hold);
    bool ShowingHeld() const;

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
    // The command of the accelerator for this key and kAccel* modifiers, 0 when none (any thread).
    int AcceleratorCommand(int vk, uint32_t modifiers) const;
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
    int laidOutW_ = 0, laidOutH_ = 0;  // pixels, the client size the layout was last made for
    bool showHeld_ = false;
};

// The main window (the first frame created), or null.
Frame* MainFrame();

}  // namespace ui
