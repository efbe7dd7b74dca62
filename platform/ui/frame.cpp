// The main frame: menu and toolbar state, status panes, docked bars, splitter layout and
// command routing (active view, document, frame).
#include "platform/ui/frame.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/frontend.h"
#include "platform/ui/internal.h"
#include "platform/ui/keys.h"

namespace ui {

namespace {
// Atomic, so MainFrame can read it without the model lock. The first Create fills it by swapping
// from null, and a frame clears it only while it still points at that frame.
std::atomic<Frame*> g_mainFrame{nullptr};
constexpr int kSplitterBar = 4;  // pixels between the two panes

// The text's room and the pane's frame and margins.
void FitPane(StatusPane& p) { p.width = std::max(p.setWidth, internal::GuessTextWidth(p.text) + 12); }
}  // namespace

Frame* MainFrame() { return g_mainFrame.load(); }

namespace internal {
// Estimates pixels from UTF-8 lead bytes without any font: characters of one or two bytes count 8,
// longer ones 14. "Ready" gives 40; FitPane adds 12, so a pane set to 50 becomes 52 wide, while
// one set to 100 stays at 100.
int GuessTextWidth(const std::string& s) {
    int w = 0;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits 110 mean two bytes and 1110 three; anything else above 0x7F is stepped over
        // as four. A sequence cut off at the end only carries i past the size, which ends the loop
        // without reading further.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        w += n >= 3 ? 14 : 8;
        i += n;
    }
    return w;
}

// Command states are refreshed first, so the idle handler runs after the menu and toolbar have
// caught up. Without a main frame an idle pass does nothing.
void OnIdle() {
    if (Frame* f = MainFrame()) {
        f->UpdateCommandUI();
        f->RunIdleHandler();
    }
}
}  // namespace internal

Frame::Frame() = default;

Frame::~Frame() {
    Frame* self = this;
    // The exchange overwrites its first argument when it fails, hence the local copy of this. A
    // frame that is not the main one leaves the pointer alone.
    g_mainFrame.compare_exchange_strong(self, nullptr);
    Unregister();
}

bool Frame::Create(std::string_view title, int menuId, int acceleratorId) {
    {
        auto lk = LockModel();
        text_ = std::string(title);
        menuId_ = menuId;
        accelId_ = acceleratorId;
        rect_ = WinRect{0, 0, clientW_, clientH_};
    }
    Register(nullptr);
    Frame* none = nullptr;
    // Succeeds only while there is no main frame, so a second frame can be created without taking
    // over the role.
    g_mainFrame.compare_exchange_strong(none, this);
    return true;
}

void Frame::SetMenu(int menuId) {
    {
        auto lk = LockModel();
        menuId_ = menuId;
        ++version_;
    }
    // Called after the lock's scope has closed, so listeners are not run under the lock taken
    // here. The other setters follow the same order: change, raise version_, unlock, notify.
    NotifyChanged();
}

int Frame::GetMenuId() const {
    auto lk = LockModel();
    return menuId_;
}

void Frame::CheckMenuItem(int id, bool checked) {
    {
        auto lk = LockModel();
        // Indexing adds a default entry (enabled, unchecked) for an id not seen before. The value
        // lasts until UpdateCommandUI finds a handler for this id and stores that handler's answer
        // instead.
        menuStates_[id].checked = checked;
        ++version_;
    }
    NotifyChanged();
}

void Frame::EnableMenuItem(int id, bool enabled) {
    {
        auto lk = LockModel();
        menuStates_[id].enabled = enabled;
        ++version_;
    }
    NotifyChanged();
}

MenuState Frame::GetMenuState(int id) const {
    auto lk = LockModel();
    auto it = menuStates_.find(id);
    // An id nobody has set reads as enabled and unchecked, and the lookup adds no entry.
    return it == menuStates_.end() ? MenuState{} : it->second;
}

void Frame::LoadAccelerators(int tableId) {
    auto lk = LockModel();
    accelId_ = tableId;
}

bool Frame::CreateToolBar(int toolbarId) {
    const ToolbarTemplate* t = Resources().Toolbar(toolbarId);
    // Leaves before the old buttons are cleared, so an unknown toolbar id keeps the present
    // toolbar.
    if (!t) return false;
    {
        auto lk = LockModel();
        buttons_.clear();
        for (int cmd : t->buttons) buttons_.push_back(ToolButton{cmd, 0, true, false});
        ++version_;
    }
    NotifyChanged();
    return true;
}

// Gives the first match when a command appears twice. Command 0 is never found, because it marks
// separators.
int Frame::CommandToIndex(int command) const {
    auto lk = LockModel();
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i].command == command && command != 0) return static_cast<int>(i);
    return -1;
}

void Frame::SetButtonImage(int command, int bitmapId) {
    {
        auto lk = LockModel();
        // CommandToIndex takes the model lock again while it is held here, so LockModel must allow
        // the same thread to enter twice.
        int i = CommandToIndex(command);
        if (i < 0 || buttons_[i].image == bitmapId) return;
        buttons_[i].image = bitmapId;
        ++version_;
    }
    NotifyChanged();
}

int Frame::GetButtonImage(int command) const {
    auto lk = LockModel();
    int i = CommandToIndex(command);
    return i < 0 ? 0 : buttons_[i].image;
}

std::vector<ToolButton> Frame::ToolButtons() const {
    auto lk = LockModel();
    return buttons_;
}

void Frame::SetStatusPanes(const std::vector<int>& widths) {
    {
        auto lk = LockModel();
        // Panes that remain keep their text and are fitted to it again; panes past the new count
        // are lost with theirs.
        panes_.resize(widths.size());
        for (size_t i = 0; i < widths.size(); ++i) {
            panes_[i].setWidth = widths[i];
            FitPane(panes_[i]);
        }
        ++version_;
    }
    NotifyChanged();
}

bool Frame::SetPaneText(int pane, std::string_view text) {
    {
        auto lk = LockModel();
        if (pane < 0 || pane >= static_cast<int>(panes_.size())) return false;
        // Setting the same text again succeeds without raising the version or notifying, so
        // callers may repeat it freely.
        if (panes_[pane].text == text) return true;
        panes_[pane].text = std::string(text);
        FitPane(panes_[pane]);
        ++version_;
    }
    NotifyChanged();
    return true;
}

std::string Frame::GetPaneText(int pane) const {
    auto lk = LockModel();
    if (pane < 0 || pane >= static_cast<int>(panes_.size())) return {};
    return panes_[pane].text;
}

void Frame::SetPaneWidth(int pane, int width) {
    {
        auto lk = LockModel();
        if (pane < 0 || pane >= static_cast<int>(panes_.size())) return;
        panes_[pane].setWidth = width;
        FitPane(panes_[pane]);
        ++version_;
    }
    NotifyChanged();
}

std::vector<StatusPane> Frame::StatusPanes() const {
    auto lk = LockModel();
    return panes_;
}

bool Frame::AddDialogBar(DialogBar& bar, int templateId, DialogBar::Side side) {
    if (!bar.Create(this, templateId, side)) return false;
    {
        auto lk = LockModel();
        // The frame keeps a plain pointer and lists a bar once even if it is added again. Nothing
        // here takes a bar off the list, so it must outlive the frame's use of it. The order of
        // the list decides who gets the corners in RecalcLayout.
        if (std::find(bars_.begin(), bars_.end(), &bar) == bars_.end()) bars_.push_back(&bar);
    }
    RecalcLayout();
    return true;
}

std::vector<DialogBar*> Frame::DialogBars() const {
    auto lk = LockModel();
    std::vector<DialogBar*> out;
    for (DialogBar* b : bars_)
        if (b->IsCreated()) out.push_back(b);
    return out;
}

void Frame::SetSplitter(View* top, View* bottom, int topHeight) {
    {
        auto lk = LockModel();
        panes2_[0] = top;
        panes2_[1] = bottom;
        topHeight_ = topHeight;
        // The top view becomes the active one, so it is asked first for commands until
        // SetActiveView names another.
        activeView_ = top;
    }
    if (top && !top->IsCreated()) top->Create(this);
    if (bottom && !bottom->IsCreated()) bottom->Create(this);
    RecalcLayout();
}

View* Frame::SplitterPane(int row) const {
    auto lk = LockModel();
    return row == 0 || row == 1 ? panes2_[row] : nullptr;
}

int Frame::SplitterTopHeight() const {
    auto lk = LockModel();
    return topHeight_;
}

void Frame::SetSplitterTopHeight(int height) {
    {
        auto lk = LockModel();
        // Only negative heights are corrected here. A height too large for the window is kept and
        // limited at layout time, so it takes effect again when the window grows.
        topHeight_ = std::max(0, height);
    }
    RecalcLayout();
}

void Frame::SetActiveView(View* view) {
    auto lk = LockModel();
    activeView_ = view;
}

View* Frame::GetActiveView() const {
    auto lk = LockModel();
    return activeView_;
}

void Frame::SetDocument(CommandTarget* doc) {
    auto lk = LockModel();
    document_ = doc;
}

bool Frame::IsIconic() const {
    auto lk = LockModel();
    return iconic_;
}

bool Frame::IsZoomed() const {
    auto lk = LockModel();
    return zoomed_;
}

void Frame::ShowWindow(int sw) {
    {
        auto lk = LockModel();
        switch (sw) {
            case SW_HIDE: visible_ = false; break;
            case SW_SHOWMAXIMIZED: visible_ = true; zoomed_ = true; iconic_ = false; break;
            case SW_SHOWMINIMIZED:
            case SW_MINIMIZE: visible_ = true; iconic_ = true; break;
            case SW_RESTORE:
                visible_ = true;
                // Minimizing leaves zoomed_ as it was, so a maximized frame that was minimized is
                // restored to maximized, and only a second restore makes it normal.
                if (iconic_) iconic_ = false; else zoomed_ = false;
                break;
            case SW_SHOWNORMAL: visible_ = true; iconic_ = false; zoomed_ = false; break;
            default: visible_ = true; break;
        }
        ++version_;
    }
    NotifyChanged();
}

void Frame::GetClientSize(int& width, int& height) const {
    auto lk = LockModel();
    width = clientW_;
    height = clientH_;
}

void Frame::MarkLaidOut(int width, int height) {
    {
        auto lk = LockModel();
        laidOutW_ = width;
        laidOutH_ = height;
        ++version_;
    }
    NotifyChanged();
}

bool Frame::LaidOutFor(int width, int height) const {
    auto lk = LockModel();
    return laidOutW_ == width && laidOutH_ == height;
}

void Frame::HoldShowing(bool hold) {
    {
        auto lk = LockModel();
        // A plain flag, not a count: one release ends the hold however many times it was set.
        if (showHeld_ == hold) return;
        showHeld_ = hold;
        ++version_;
    }
    NotifyChanged();
}

bool Frame::ShowingHeld() const {
    auto lk = LockModel();
    return showHeld_;
}

void Frame::SetClientSize(int width, int height) {
    {
        auto lk = LockModel();
        clientW_ = std::max(width, 1);
        clientH_ = std::max(height, 1);
        rect_ = WinRect{0, 0, clientW_, clientH_};
        ++version_;
    }
    RecalcLayout();
}

// Each visible bar cuts its strip from the room left by the bars before it, and the views share
// the rest. In 1280x720, a left bar 200 wide and then a top bar 30 high get (0,0,200,720) and
// (200,0,1280,30). With a top height of 300 the views span 30 to 330 and 334 to 720.
void Frame::RecalcLayout() {
    std::vector<std::pair<Window*, WinRect>> moves;
    {
        auto lk = LockModel();
        int left = 0, right = clientW_, top = 0, bottom = clientH_;
        for (DialogBar* b : bars_) {
            // A hidden bar gives its room to the views, as a docked bar does.
            if (!b->IsCreated() || !b->IsWindowVisible()) continue;
            WinRect r = b->GetWindowRect();
            int w = r.Width(), h = r.Height();
            switch (b->GetSide()) {
                case DialogBar::Side::Left: moves.push_back({b, WinRect{left, top, left + w, bottom}}); left += w; break;
                case DialogBar::Side::Right: moves.push_back({b, WinRect{right - w, top, right, bottom}}); right -= w; break;
                case DialogBar::Side::Top: moves.push_back({b, WinRect{left, top, right, top + h}}); top += h; break;
                case DialogBar::Side::Bottom: moves.push_back({b, WinRect{left, bottom - h, right, bottom}}); bottom -= h; break;
            }
        }
        // The inner max keeps the upper limit from falling below top, which std::clamp requires.
        // With top 0, bottom 720 and a height of 1000 the split is 716, leaving the lower view no
        // height.
        int split = std::clamp(top + topHeight_, top, std::max(top, bottom - kSplitterBar));
        if (panes2_[0] && panes2_[1]) {
            moves.push_back({panes2_[0], WinRect{left, top, right, split}});
            moves.push_back({panes2_[1], WinRect{left, split + kSplitterBar, right, bottom}});
        } else if (panes2_[0]) {
            moves.push_back({panes2_[0], WinRect{left, top, right, bottom}});
        }
    }
    // Moves are applied once the lock's scope has ended, and windows already in place are skipped.
    for (auto& [w, r] : moves)
        if (!(w->GetWindowRect() == r)) w->MoveWindow(r);
    NotifyChanged();
}

bool Frame::OnCmdMsg(int id, int code) {
    View* view;
    CommandTarget* doc;
    {
        auto lk = LockModel();
        view = activeView_;
        doc = document_;
    }
    // The first target to return true ends the routing. The pointers were copied under the lock,
    // so handlers run outside it and may call the frame's setters.
    if (view && view->OnCmdMsg(id, code)) return true;
    if (doc && doc->OnCmdMsg(id, code)) return true;
    return CommandTarget::OnCmdMsg(id, code);
}

void Frame::OnCommand(int id, int code) { OnCmdMsg(id, code); }

void Frame::CollectMenuIds(const std::vector<MenuItem>& items, std::vector<int>& out) const {
    for (const MenuItem& m : items) {
        // An item without an id adds nothing itself, but its children are still walked.
        if (m.id) out.push_back(m.id);
        CollectMenuIds(m.children, out);
    }
}

void Frame::UpdateCommandUI() {
    std::vector<int> ids;
    View* view;
    CommandTarget* doc;
    {
        auto lk = LockModel();
        if (const MenuTemplate* m = Resources().Menu(menuId_)) CollectMenuIds(m->items, ids);
        for (const ToolButton& b : buttons_)
            if (b.command) ids.push_back(b.command);
        view = activeView_;
        doc = document_;
    }
    bool changed = false;
    for (int id : ids) {
        CmdUI cmd;
        cmd.id = id;
        // When view, document and frame all decline, the stored state stays, including one set by
        // CheckMenuItem or EnableMenuItem.
        if (!(view && view->OnUpdateCmdUI(cmd)) && !(doc && doc->OnUpdateCmdUI(cmd)) && !OnUpdateCmdUI(cmd)) continue;
        // Taken afresh for each id, after its handlers have returned, so they do not run under it.
        auto lk = LockModel();
        MenuState& s = menuStates_[id];
        if (s.enabled != cmd.enabled || s.checked != cmd.checked) {
            s.enabled = cmd.enabled;
            s.checked = cmd.checked;
            changed = true;
        }
        for (ToolButton& b : buttons_)
            if (b.command == id && (b.enabled != cmd.enabled || b.checked != cmd.checked)) {
                b.enabled = cmd.enabled;
                b.checked = cmd.checked;
                changed = true;
            }
    }
    // One report for the whole pass, and none when nothing changed, since this runs at every idle.
    if (changed) Touch();
}

void Frame::SetIdleHandler(std::function<void()> fn) {
    auto lk = LockModel();
    idleHandler_ = std::move(fn);
}

void Frame::RunIdleHandler() {
    std::function<void()> fn;
    {
        auto lk = LockModel();
        // Works on a copy, so the handler runs unlocked and may replace itself through
        // SetIdleHandler.
        fn = idleHandler_;
    }
    if (fn) fn();
}

// Modifiers must match exactly: with only a Ctrl+S entry, Ctrl+Shift+S finds nothing and returns
// 0.
int Frame::AcceleratorCommand(int vk, uint32_t modifiers) const {
    const std::vector<Accelerator>* table;
    {
        auto lk = LockModel();
        table = accelId_ ? Resources().Accelerators(accelId_) : nullptr;
    }
    if (!table) return 0;
    for (const Accelerator& a : *table)
        if (a.key == vk && a.modifiers == modifiers) return a.command;
    return 0;
}

bool Frame::PreTranslateMessage(Message& msg) {
    // Accelerators rest while a modal dialog is up; FileDialog::RunHere raises this depth while it
    // waits for its answer.
    if (msg.kind != MsgKind::KeyDown || internal::g_modalDepth.load() > 0) return false;
    uint32_t mods = 0;
    // Held when the key went down (carried by the message), or held now.
    if ((msg.code & MK_CONTROL) || GetKeyState(VK_CONTROL) < 0) mods |= kAccelCtrl;
    if ((msg.code & MK_SHIFT) || GetKeyState(VK_SHIFT) < 0) mods |= kAccelShift;
    if ((msg.code & MK_ALT) || GetKeyState(VK_MENU) < 0) mods |= kAccelAlt;
    const int command = AcceleratorCommand(msg.id, mods);
    if (command == 0) return false;
    OnCommand(command, 0);
    // The key counts as used once an accelerator matches, even if no target handled the command.
    return true;
}

void Frame::OnSize(int width, int height) { SetClientSize(width, height); }

void Frame::OnClose() {
    DestroyWindow();
    PostQuitMessage(0);
}

void Frame::DestroyWindow() {
    Window::DestroyWindow();
    Frame* self = this;
    // Runs after the base class has destroyed the window, so MainFrame still returns this frame
    // during that step. The destructor repeats the exchange, which then changes nothing.
    g_mainFrame.compare_exchange_strong(self, nullptr);
}

}  // namespace ui
