// Windows of the model: command targets, the window base, controls addressed by id, and the
// model lock that the front end holds while it reads.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/ui/app.h"
#include "platform/ui/dc.h"
#include "platform/ui/resource.h"

namespace ui {

// ShowWindow commands.
enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3, SW_SHOW = 5,
             SW_MINIMIZE = 6, SW_RESTORE = 9 };

// Every window and control state lives under this one lock (recursive); setters take it
// briefly, the front end holds it while it reads a consistent picture. Never hold it while
// waiting for anything else.
std::unique_lock<std::recursive_mutex> LockModel();

// The model changed: tell the front end (one pending refresh at a time). Any thread.
void NotifyChanged();

// Language of the template texts; Chinese by default.
void SetChineseUi(bool chinese);
bool ChineseUi();

// State of one command for menus and toolbar buttons, filled by update-UI handlers.
struct CmdUI {
    int id = 0;
    bool enabled = true;
    bool checked = false;
    bool handled = false;
    void Enable(bool on = true) { enabled = on; handled = true; }
    void SetCheck(int check = 1) { checked = check != 0; handled = true; }
};

// Handlers registered by command id (the framework's message map).
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    void AddCommand(int id, std::function<void()> fn);
    void AddCommandRange(int first, int last, std::function<void(int id)> fn);
    // A control notification other than a click (EN_KILLFOCUS, CBN_SELCHANGE ...).
    void AddNotify(int id, int code, std::function<void()> fn);
    void AddUpdateUI(int id, std::function<void(CmdUI&)> fn);
    // Runs the handler of (id, code); false when this target has none.
    virtual bool OnCmdMsg(int id, int code);
    // Asks the update-UI handler of cmd.id; false when there is none.
    virtual bool OnUpdateCmdUI(CmdUI& cmd);

private:
    std::map<std::pair<int, int>, std::function<void()>> commands_;
    std::vector<std::tuple<int, int, std::function<void(int)>>> ranges_;
    std::map<int, std::function<void(CmdUI&)>> updates_;
};

class Dialog;

// A control of a dialog, addressed by its resource id. Every setter is thread-safe and asks
// the front end for a refresh; the user's input arrives through the User* calls.
class Control {
public:
    Control(Dialog* owner, const ControlTemplate& t);

    int GetDlgCtrlID() const { return id_; }
    ControlKind Kind() const { return kind_; }
    uint32_t Style() const { return style_; }
    Dialog* GetParent() const { return owner_; }
    // The name the template gives a field for messages; empty where its label names it.
    const std::string& Name() const { return name_; }

    void SetWindowText(std::string_view text);
    std::string GetWindowText() const;
    void SetCheck(int check);  // 0 clear, 1 checked
    int GetCheck() const;
    void EnableWindow(bool enable = true);
    bool IsWindowEnabled() const;
    void ShowWindow(int sw);
    bool IsWindowVisible() const;
    void SetFocus();  // the front end moves the keyboard focus here

    // Combo and list items.
    int AddString(std::string_view text);  // index of the new item
    int InsertString(int index, std::string_view text);
    int DeleteString(int index);           // items left, or -1
    void ResetContent();
    int GetCount() const;
    std::string GetLBText(int index) const;
    int SetCurSel(int index);  // -1 clears; returns the index or -1 when out of range
    int GetCurSel() const;

    // Slider.
    void SetRange(int minPos, int maxPos);
    int GetRangeMin() const;
    int GetRangeMax() const;
    void SetPos(int pos);  // clamped into the range
    int GetPos() const;

    // Face of a bitmap button or picture: a bitmap id of the resources (0 none).
    void SetBitmap(int bitmapId);
    int GetBitmap() const;

    // Colours the front end uses for this control; CLR_INVALID leaves the default.
    void SetColors(COLORREF text, COLORREF back);
    COLORREF TextColor() const;
    COLORREF BackColor() const;

    // Rectangle in the dialog's client pixels.
    WinRect GetWindowRect() const;
    void MoveWindow(const WinRect& rc);

    // Input from the user (front end or tests). A click of a button, check or radio
    // updates the state and posts the command to the dialog's OnCommand.
    void UserClick();
    void UserSetText(std::string_view text);  // posts EN_CHANGE
    void UserSelect(int index);               // combo or list; posts CBN_SELCHANGE
    void UserSetPos(int pos);                 // slider; posts a scroll message
    void UserFocus(bool gained);              // posts EN_SETFOCUS / EN_KILLFOCUS
    // The left button goes down (or up) on the control: a LButtonDown (LButtonUp) message for
    // the dialog with the control's id and the middle of its rectangle, which the dialog's
    // PreTranslateMessage sees before a click follows. The release of a press the control took
    // reaches the dialog even when the control was hidden or disabled meanwhile, as the mouse
    // capture of a pressed button does.
    void UserPress(bool down);

    uint64_t Version() const;

private:
    // Takes a new text; false (and nothing changed or shown) when it is the same.
    bool StoreText(std::string_view text);
    friend class Dialog;
    void Touch();

    Dialog* owner_;
    int id_;
    ControlKind kind_;
    uint32_t style_;
    std::string name_;
    std::string text_;
    int check_ = 0;
    bool enabled_ = true;
    bool visible_ = true;
    bool pressed_ = false;  // the left button went down on it and is not up yet
    std::vector<std::string> items_;
    int curSel_ = -1;
    int rangeMin_ = 0, rangeMax_ = 100, pos_ = 0;
    int bitmap_ = 0;
    COLORREF textColor_ = CLR_INVALID, backColor_ = CLR_INVALID;
    WinRect rect_;
    uint64_t version_ = 0;
};

// Base of every window: a handle, a parent, a rectangle, visibility, timers and the
// message handlers that the UI thread calls.
class Window : public CommandTarget {
public:
    Window();
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Hwnd GetSafeHwnd() const { return hwnd_; }
    bool IsCreated() const { return hwnd_ != 0; }
    Window* GetParent() const { return parent_; }

    virtual void SetWindowText(std::string_view text);
    virtual std::string GetWindowText() const;
    // SW_HIDE hides; anything else shows (a frame also takes its maximised/minimised state).
    virtual void ShowWindow(int sw);
    bool IsWindowVisible() const;
    void EnableWindow(bool enable = true);
    bool IsWindowEnabled() const;
    // Rectangle in the frame's client pixels (the model's screen).
    WinRect GetWindowRect() const;
    WinRect GetClientRect() const;
    void MoveWindow(const WinRect& rc);
    void MoveWindow(int x, int y, int w, int h) { MoveWindow(WinRect{x, y, x + w, y + h}); }
    void SetFocus();

    // Asks for a paint on the UI thread (coalesced; erase first when asked).
    void Invalidate(bool erase = true);
    // Paints now when a paint is pending (UI thread); elsewhere it only asks for one.
    void UpdateWindow();

    void SetTimer(int id, int ms);
    void KillTimer(int id);
    bool PostMessage(int msg, intptr_t wparam = 0, intptr_t lparam = 0);
    // Closes the window: timers stop, OnDestroy runs, the handle dies. UI thread.
    virtual void DestroyWindow();
    int MessageBox(std::string_view text, std::string_view caption = "", unsigned flags = 0);

    // Handlers, called on the UI thread.
    virtual void OnCommand(int id, int code);  // default: the command map
    virtual void OnTimer(int id) { (void)id; }
    virtual void OnKeyDown(int vk, int flags) { (void)vk; (void)flags; }
    virtual void OnKeyUp(int vk, int flags) { (void)vk; (void)flags; }
    virtual void OnChar(int ch) { (void)ch; }
    // A mouse button goes down in the window, before its handler: a view becomes its frame's
    // active view here.
    virtual void OnMouseActivate() {}
    virtual void OnLButtonDown(int x, int y, int flags) { (void)x; (void)y; (void)flags; }
    virtual void OnLButtonUp(int x, int y, int flags) { (void)x; (void)y; (void)flags; }
    virtual void OnLButtonDblClk(int x, int y, int flags) { (void)x; (void)y; (void)flags; }
    virtual void OnMouseMove(int x, int y, int flags) { (void)x; (void)y; (void)flags; }
    virtual void OnRButtonDown(int x, int y, int flags) { (void)x; (void)y; (void)flags; }
    virtual void OnMouseWheel(int flags, int delta, int x, int y) { (void)flags; (void)delta; (void)x; (void)y; }
    virtual void OnScroll(int controlId, int pos) { (void)controlId; (void)pos; }
    virtual bool OnEraseBkgnd(Dc& dc) { (void)dc; return false; }
    virtual void OnPaint(Dc& dc) { (void)dc; }
    virtual void OnSize(int width, int height) { (void)width; (void)height; }
    virtual void OnClose() { DestroyWindow(); }
    virtual void OnDestroy() {}
    virtual intptr_t OnUser(int msg, intptr_t wparam, intptr_t lparam) { (void)msg; (void)wparam; (void)lparam; return 0; }
    // Sees each message for this window or a descendant before it is dispatched; true eats it.
    virtual bool PreTranslateMessage(Message& msg) { (void)msg; return false; }

    // The loop's entry: routes one message to the handlers above.
    void Dispatch(Message& msg);
    // Surface painted by OnPaint; null for windows without one.
    virtual Surface* PaintSurface() { return nullptr; }
    void PaintNow();
    bool PaintPending() const;

    uint64_t Version() const;

protected:
    // Gives the window its handle and parent; the window appears in the model.
    void Register(Window* parent);
    // Removes it from the model (each derived destructor calls it first).
    void Unregister();
    void Touch();

    std::string text_;
    bool visible_ = false;
    bool enabled_ = true;
    WinRect rect_;
    uint64_t version_ = 0;

private:
    std::atomic<Hwnd> hwnd_{0};  // set and cleared under the model lock, read from any thread
    Window* parent_ = nullptr;
    bool paintPending_ = false;
    bool erasePending_ = false;
};

// The window of a handle, or null (UI thread, or with the model locked).
Window* FromHandle(Hwnd hwnd);
// Every live window in creation order (hold the model lock while using the pointers).
std::vector<Window*> AllWindows();

// Dialog units of a template to pixels.
int DluToPixelsX(int dlu);
int DluToPixelsY(int dlu);

}  // namespace ui
