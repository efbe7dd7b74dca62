// The window registry, the model lock, command maps, the window base and controls.
#include "platform/ui/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/ui/dialog.h"
#include "platform/ui/frontend.h"
#include "platform/ui/internal.h"
#include "platform/ui/msgbox.h"

namespace ui {

namespace {
// Never destroyed: windows that are globals of their own unregister at exit, in whatever order
// the exit takes them.
std::recursive_mutex& g_modelMutex = *new std::recursive_mutex;
std::vector<Window*>& g_windows = *new std::vector<Window*>;  // creation order
std::atomic<int> g_nextHwnd{100};
std::atomic<bool> g_refreshPending{false};
std::atomic<Frontend*> g_frontend{nullptr};
std::atomic<bool> g_chinese{true};
FocusRequest g_focus;  // under the model lock
}  // namespace

std::unique_lock<std::recursive_mutex> LockModel() { return std::unique_lock<std::recursive_mutex>(g_modelMutex); }

namespace {
std::atomic<int> g_frontendUsers{0};  // calls into the front end under way
}

bool internal::CallFrontend(const std::function<void(Frontend&)>& fn) {
    ++g_frontendUsers;
    Frontend* f = g_frontend.load();
    if (f) fn(*f);
    --g_frontendUsers;
    return f != nullptr;
}

void NotifyChanged() {
    if (g_refreshPending.exchange(true)) return;
    internal::CallFrontend([](Frontend& f) { f.Refresh(); });
}

void TakeRefresh() { g_refreshPending.store(false); }

namespace {
std::mutex g_pendingMutex;
std::condition_variable g_pendingCv;
bool g_frontendPending = false;
}  // namespace

void SetFrontendPending(bool pending) {
    {
        std::lock_guard<std::mutex> lk(g_pendingMutex);
        g_frontendPending = pending;
    }
    g_pendingCv.notify_all();
    WakeUiThread();
}

Frontend* internal::WaitForFrontend() {
    auto ready = [] {
        std::lock_guard<std::mutex> lk(g_pendingMutex);
        return g_frontend.load() != nullptr || !g_frontendPending || Quitting();
    };
    if (IsUiThread()) {
        RunModalLoop(ready);
    } else {
        std::unique_lock<std::mutex> lk(g_pendingMutex);
        while (!(g_frontend.load() != nullptr || !g_frontendPending || Quitting()))
            g_pendingCv.wait_for(lk, std::chrono::milliseconds(100));
    }
    return g_frontend.load();
}

void SetFrontend(Frontend* frontend) {
    {
        std::lock_guard<std::mutex> lk(g_pendingMutex);
        g_frontend.store(frontend);
        if (frontend) g_frontendPending = false;
    }
    g_pendingCv.notify_all();
    WakeUiThread();
    // The old front end may go away once no call into it is under way. A sleep, not a yield:
    // the caller may run at real-time priority over the thread whose call it waits out.
    while (!frontend && g_frontendUsers.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!frontend) internal::AnswerPendingBoxes();
    if (frontend) {
        g_refreshPending.store(true);
        frontend->Refresh();
    }
}

Frontend* GetFrontend() { return g_frontend.load(); }

void SetChineseUi(bool chinese) { g_chinese.store(chinese); }
bool ChineseUi() { return g_chinese.load(); }

FocusRequest GetFocusRequest() {
    auto lk = LockModel();
    return g_focus;
}

void RequestFocus(Hwnd hwnd, int control) {
    {
        auto lk = LockModel();
        g_focus.hwnd = hwnd;
        g_focus.control = control;
        ++g_focus.serial;
    }
    NotifyChanged();
}

int DluToPixelsX(int dlu) { return dlu * 3 / 2; }
int DluToPixelsY(int dlu) { return dlu * 13 / 8; }

// ---- command maps

void CommandTarget::AddCommand(int id, std::function<void()> fn) { commands_[{id, BN_CLICKED}] = std::move(fn); }

void CommandTarget::AddCommandRange(int first, int last, std::function<void(int)> fn) {
    ranges_.emplace_back(first, last, std::move(fn));
}

void CommandTarget::AddNotify(int id, int code, std::function<void()> fn) { commands_[{id, code}] = std::move(fn); }

void CommandTarget::AddUpdateUI(int id, std::function<void(CmdUI&)> fn) { updates_[id] = std::move(fn); }

bool CommandTarget::OnCmdMsg(int id, int code) {
    auto it = commands_.find({id, code});
    if (it != commands_.end() && it->second) {
        it->second();
        return true;
    }
    if (code == BN_CLICKED)
        for (auto& [first, last, fn] : ranges_)
            if (id >= first && id <= last && fn) {
                fn(id);
                return true;
            }
    return false;
}

bool CommandTarget::OnUpdateCmdUI(CmdUI& cmd) {
    auto it = updates_.find(cmd.id);
    if (it == updates_.end() || !it->second) return false;
    it->second(cmd);
    return true;
}

// ---- registry

Window* FromHandle(Hwnd hwnd) {
    if (hwnd == 0) return nullptr;
    auto lk = LockModel();
    for (Window* w : g_windows)
        if (w->GetSafeHwnd() == hwnd) return w;
    return nullptr;
}

std::vector<Window*> AllWindows() {
    auto lk = LockModel();
    return g_windows;
}

// ---- window

Window::Window() = default;

Window::~Window() { Unregister(); }

void Window::Register(Window* parent) {
    {
        auto lk = LockModel();
        if (hwnd_ == 0) {
            hwnd_ = g_nextHwnd.fetch_add(1);
            g_windows.push_back(this);
        }
        parent_ = parent;
        ++version_;
    }
    NotifyChanged();
}

void Window::Unregister() {
    Hwnd old = 0;
    {
        auto lk = LockModel();
        if (hwnd_ == 0) return;
        old = hwnd_;
        std::erase(g_windows, this);
        hwnd_ = 0;
        visible_ = false;
        if (g_focus.hwnd == old) g_focus.hwnd = 0;
    }
    internal::KillWindowTimers(old);
    NotifyChanged();
}

void Window::Touch() {
    {
        auto lk = LockModel();
        ++version_;
    }
    NotifyChanged();
}

uint64_t Window::Version() const {
    auto lk = LockModel();
    return version_;
}

void Window::SetWindowText(std::string_view text) {
    {
        auto lk = LockModel();
        text_ = std::string(text);
        ++version_;
    }
    NotifyChanged();
}

std::string Window::GetWindowText() const {
    auto lk = LockModel();
    return text_;
}

void Window::ShowWindow(int sw) {
    {
        auto lk = LockModel();
        visible_ = sw != SW_HIDE;
        ++version_;
    }
    NotifyChanged();
}

bool Window::IsWindowVisible() const {
    auto lk = LockModel();
    return visible_;
}

void Window::EnableWindow(bool enable) {
    {
        auto lk = LockModel();
        enabled_ = enable;
        ++version_;
    }
    NotifyChanged();
}

bool Window::IsWindowEnabled() const {
    auto lk = LockModel();
    return enabled_;
}

WinRect Window::GetWindowRect() const {
    auto lk = LockModel();
    return rect_;
}

WinRect Window::GetClientRect() const {
    auto lk = LockModel();
    return WinRect{0, 0, rect_.Width(), rect_.Height()};
}

void Window::MoveWindow(const WinRect& rc) {
    bool resized;
    {
        auto lk = LockModel();
        resized = rc.Width() != rect_.Width() || rc.Height() != rect_.Height();
        rect_ = rc;
        ++version_;
    }
    NotifyChanged();
    if (resized && IsCreated()) {
        Message m;
        m.kind = MsgKind::Size;
        m.hwnd = hwnd_;
        m.x = rc.Width();
        m.y = rc.Height();
        if (IsUiThread()) {
            Dispatch(m);
        } else {
            PostWindowMessage(std::move(m));
        }
    }
}

void Window::SetFocus() { RequestFocus(hwnd_, 0); }

void Window::Invalidate(bool erase) {
    {
        auto lk = LockModel();
        paintPending_ = true;
        erasePending_ = erasePending_ || erase;
    }
    if (hwnd_) internal::QueuePaint(hwnd_);
}

bool Window::PaintPending() const {
    auto lk = LockModel();
    return paintPending_;
}

void Window::UpdateWindow() {
    if (IsUiThread()) PaintNow();
}

void Window::PaintNow() {
    bool erase;
    {
        auto lk = LockModel();
        if (!paintPending_) return;
        paintPending_ = false;
        erase = erasePending_;
        erasePending_ = false;
    }
    Dc dc(PaintSurface());
    if (erase) OnEraseBkgnd(dc);
    OnPaint(dc);
    NotifyChanged();
}

void Window::SetTimer(int id, int ms) {
    if (hwnd_) ui::SetTimer(hwnd_, id, ms);
}

void Window::KillTimer(int id) {
    if (hwnd_) ui::KillTimer(hwnd_, id);
}

bool Window::PostMessage(int msg, intptr_t wparam, intptr_t lparam) { return ui::PostMessage(hwnd_, msg, wparam, lparam); }

void Window::DestroyWindow() {
    if (!hwnd_) return;
    OnDestroy();
    Unregister();
}

int Window::MessageBox(std::string_view text, std::string_view caption, unsigned flags) {
    return ui::MessageBox(text, caption, flags);
}

void Window::OnCommand(int id, int code) { OnCmdMsg(id, code); }

void Window::Dispatch(Message& m) {
    switch (m.kind) {
        case MsgKind::Call: if (m.fn) m.fn(); break;
        case MsgKind::Command: OnCommand(m.id, m.code); break;
        case MsgKind::Timer: OnTimer(m.id); break;
        case MsgKind::KeyDown: OnKeyDown(m.id, m.code); break;
        case MsgKind::KeyUp: OnKeyUp(m.id, m.code); break;
        case MsgKind::Char: OnChar(m.id); break;
        case MsgKind::LButtonDown: OnMouseActivate(); OnLButtonDown(m.x, m.y, m.code); break;
        case MsgKind::LButtonUp: OnLButtonUp(m.x, m.y, m.code); break;
        case MsgKind::LButtonDblClk: OnMouseActivate(); OnLButtonDblClk(m.x, m.y, m.code); break;
        case MsgKind::MouseMove: OnMouseMove(m.x, m.y, m.code); break;
        case MsgKind::RButtonDown: OnMouseActivate(); OnRButtonDown(m.x, m.y, m.code); break;
        case MsgKind::MouseWheel: OnMouseWheel(m.code, static_cast<int>(m.wparam), m.x, m.y); break;
        case MsgKind::Scroll: OnScroll(m.id, static_cast<int>(m.wparam)); break;
        case MsgKind::Size: OnSize(m.x, m.y); break;
        case MsgKind::Close: OnClose(); break;
        case MsgKind::User: OnUser(m.id, m.wparam, m.lparam); break;
    }
}

// ---- controls

Control::Control(Dialog* owner, const ControlTemplate& t)
    : owner_(owner), id_(t.id), kind_(t.kind), style_(t.style), text_(t.text.Get(ChineseUi())),
      enabled_(!(t.style & kStyleDisabled)), visible_(!(t.style & kStyleHidden)), bitmap_(t.bitmap) {}

void Control::Touch() {
    ++version_;  // caller holds the model lock
}

#define CONTROL_SET(body)   \
    {                       \
        auto lk = LockModel(); \
        body;               \
        Touch();            \
    }                       \
    NotifyChanged();

// The same text again changes nothing shown: no new version, no refresh (a run writes its
// position and feed texts many times a second).
void Control::SetWindowText(std::string_view text) { StoreText(text); }

bool Control::StoreText(std::string_view text) {
    {
        auto lk = LockModel();
        if (text_ == text) return false;
        text_ = std::string(text);
        Touch();
    }
    NotifyChanged();
    return true;
}

std::string Control::GetWindowText() const {
    auto lk = LockModel();
    return text_;
}

void Control::SetCheck(int check) { CONTROL_SET(check_ = check) }

int Control::GetCheck() const {
    auto lk = LockModel();
    return check_;
}

void Control::EnableWindow(bool enable) { CONTROL_SET(enabled_ = enable) }

bool Control::IsWindowEnabled() const {
    auto lk = LockModel();
    return enabled_;
}

void Control::ShowWindow(int sw) { CONTROL_SET(visible_ = sw != SW_HIDE) }

bool Control::IsWindowVisible() const {
    auto lk = LockModel();
    return visible_;
}

void Control::SetFocus() { RequestFocus(owner_ ? owner_->GetSafeHwnd() : 0, id_); }

int Control::AddString(std::string_view text) {
    int index;
    CONTROL_SET(items_.emplace_back(text); index = static_cast<int>(items_.size()) - 1)
    return index;
}

int Control::InsertString(int index, std::string_view text) {
    CONTROL_SET(if (index < 0 || index > static_cast<int>(items_.size())) index = static_cast<int>(items_.size());
                items_.insert(items_.begin() + index, std::string(text));
                if (curSel_ >= index) ++curSel_)
    return index;
}

int Control::DeleteString(int index) {
    int left = -1;
    CONTROL_SET(if (index >= 0 && index < static_cast<int>(items_.size())) {
        items_.erase(items_.begin() + index);
        if (curSel_ == index) curSel_ = -1;
        else if (curSel_ > index) --curSel_;
        left = static_cast<int>(items_.size());
    })
    return left;
}

void Control::ResetContent() { CONTROL_SET(items_.clear(); curSel_ = -1) }

int Control::GetCount() const {
    auto lk = LockModel();
    return static_cast<int>(items_.size());
}

std::string Control::GetLBText(int index) const {
    auto lk = LockModel();
    if (index < 0 || index >= static_cast<int>(items_.size())) return {};
    return items_[index];
}

int Control::SetCurSel(int index) {
    int r = -1;
    CONTROL_SET(if (index >= 0 && index < static_cast<int>(items_.size())) {
        curSel_ = index;
        r = index;
        if (kind_ == ControlKind::Combo) text_ = items_[index];
    } else curSel_ = -1)
    return r;
}

int Control::GetCurSel() const {
    auto lk = LockModel();
    return curSel_;
}

void Control::SetRange(int minPos, int maxPos) {
    CONTROL_SET(rangeMin_ = minPos; rangeMax_ = maxPos; pos_ = std::clamp(pos_, std::min(minPos, maxPos), std::max(minPos, maxPos)))
}

int Control::GetRangeMin() const {
    auto lk = LockModel();
    return rangeMin_;
}

int Control::GetRangeMax() const {
    auto lk = LockModel();
    return rangeMax_;
}

void Control::SetPos(int pos) {
    CONTROL_SET(pos_ = std::clamp(pos, std::min(rangeMin_, rangeMax_), std::max(rangeMin_, rangeMax_)))
}

int Control::GetPos() const {
    auto lk = LockModel();
    return pos_;
}

void Control::SetBitmap(int bitmapId) { CONTROL_SET(bitmap_ = bitmapId) }

int Control::GetBitmap() const {
    auto lk = LockModel();
    return bitmap_;
}

void Control::SetColors(COLORREF text, COLORREF back) { CONTROL_SET(textColor_ = text; backColor_ = back) }

COLORREF Control::TextColor() const {
    auto lk = LockModel();
    return textColor_;
}

COLORREF Control::BackColor() const {
    auto lk = LockModel();
    return backColor_;
}

WinRect Control::GetWindowRect() const {
    auto lk = LockModel();
    return rect_;
}

void Control::MoveWindow(const WinRect& rc) { CONTROL_SET(rect_ = rc) }

uint64_t Control::Version() const {
    auto lk = LockModel();
    return version_;
}

namespace {
void PostControlCommand(Dialog* owner, int id, int code) {
    if (!owner || !owner->IsCreated()) return;
    Message m;
    m.kind = MsgKind::Command;
    m.hwnd = owner->GetSafeHwnd();
    m.id = id;
    m.code = code;
    m.wparam = (id & 0xFFFF) | (static_cast<intptr_t>(code) << 16);
    PostWindowMessage(std::move(m));
}
}  // namespace

void Control::UserClick() {
    {
        auto lk = LockModel();
        if (!enabled_ || !visible_) return;
        if (kind_ == ControlKind::Check) {
            check_ = check_ ? 0 : 1;
            Touch();
        } else if (kind_ == ControlKind::Radio && owner_) {
            // A click checks this radio and clears the others of its group.
            std::vector<Control*> all = owner_->Controls();
            auto self = std::find(all.begin(), all.end(), this);
            if (self != all.end()) {
                auto first = self;
                while (first != all.begin() && !((*first)->style_ & kStyleGroup) &&
                       (*(first - 1))->kind_ == ControlKind::Radio)
                    --first;
                for (auto it = first; it != all.end(); ++it) {
                    if (it != first && (((*it)->style_ & kStyleGroup) || (*it)->kind_ != ControlKind::Radio)) break;
                    (*it)->check_ = (*it == this) ? 1 : 0;
                    (*it)->Touch();
                }
            }
        }
    }
    NotifyChanged();
    PostControlCommand(owner_, id_, BN_CLICKED);
}

void Control::UserPress(bool down) {
    Message m;
    {
        auto lk = LockModel();
        if (!owner_ || !owner_->IsCreated()) return;
        const bool releaseOfOwnPress = !down && pressed_;
        pressed_ = down && enabled_ && visible_;
        if ((!enabled_ || !visible_) && !releaseOfOwnPress) return;
        m.hwnd = owner_->GetSafeHwnd();
        m.x = (rect_.left + rect_.right) / 2;
        m.y = (rect_.top + rect_.bottom) / 2;
    }
    m.kind = down ? MsgKind::LButtonDown : MsgKind::LButtonUp;
    m.id = id_;
    m.code = down ? MK_LBUTTON : 0;
    m.wparam = m.code;
    PostWindowMessage(std::move(m));
}

void Control::UserSetText(std::string_view text) {
    if (StoreText(text)) PostControlCommand(owner_, id_, EN_CHANGE);
}

void Control::UserSelect(int index) {
    SetCurSel(index);
    PostControlCommand(owner_, id_, CBN_SELCHANGE);
}

void Control::UserSetPos(int pos) {
    SetPos(pos);
    if (!owner_ || !owner_->IsCreated()) return;
    Message m;
    m.kind = MsgKind::Scroll;
    m.hwnd = owner_->GetSafeHwnd();
    m.id = id_;
    m.wparam = GetPos();
    PostWindowMessage(std::move(m));
}

void Control::UserFocus(bool gained) { PostControlCommand(owner_, id_, gained ? EN_SETFOCUS : EN_KILLFOCUS); }

}  // namespace ui
