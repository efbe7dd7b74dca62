// The Qt front end: mirrors the window model into widgets on the main thread, turns Qt input
// into messages for the UI thread, and never waits on that thread.
#include "platform/qt/frontend.h"
#include "platform/ui/beep.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QWheelEvent>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <set>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <chrono>
#include <thread>
#include <unistd.h>
#if QT_CONFIG(xcb) && defined(ORVEX_HAVE_XCB)
#include <xcb/xcb.h>
#endif

#include "platform/qt/controls.h"
#include "platform/qt/editpane.h"
#include "platform/qt/faces.h"
#include "platform/qt/keymap.h"
#include "platform/qt/queued.h"
#include "platform/sys/process.h"
#include "platform/sys/text.h"
#include "platform/sys/threads.h"
#include "platform/ui/internal.h"
#include "platform/ui/ui.h"

namespace qtfront {

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.c_str(), static_cast<int>(s.size())); }

int MouseFlags(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
    int f = 0;
    if (b & Qt::LeftButton) f |= ui::MK_LBUTTON;
    if (b & Qt::RightButton) f |= ui::MK_RBUTTON;
    if (b & Qt::MiddleButton) f |= ui::MK_MBUTTON;
    if (m & Qt::ShiftModifier) f |= ui::MK_SHIFT;
    if (m & Qt::ControlModifier) f |= ui::MK_CONTROL;
    return f;
}

void PostMouse(ui::Hwnd h, ui::MsgKind kind, int x, int y, int flags, int delta = 0) {
    ui::Message m;
    m.kind = kind;
    m.hwnd = h;
    m.x = x;
    m.y = y;
    m.code = flags;
    m.wparam = delta;
    ui::PostWindowMessage(std::move(m));
}

// Shows a view's surface and turns the mouse into messages for the view.
class SurfaceWidget : public QWidget {
public:
    SurfaceWidget(ui::Hwnd h, QWidget* parent) : QWidget(parent), hwnd_(h) {
        setMouseTracking(true);
        setFocusPolicy(Qt::ClickFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setProperty("orvexHwnd", h);
    }
    // Takes what changed since the last sync into the kept image: only the changed rectangles
    // are copied and repainted (a run's trace changes a few pixels at a time).
    void Sync(ui::Surface& s) {
        bool runsChanged = false;
        std::vector<ui::WinRect> dirty;
        {
            std::lock_guard<std::mutex> lk(s.Mutex());
            dirty = s.TakeDirtyLocked(&runsChanged);
            syncedVersion_ = s.VersionLocked();
            const int w = s.WidthLocked(), h = s.HeightLocked();
            const bool resized = image_.isNull() || shownW_ != w || shownH_ != h;
            if (dirty.empty() && !runsChanged && !resized) return;
            if (resized) {
                image_ = QImage(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
                image_.fill(Qt::white);
                shownW_ = w;
                shownH_ = h;
                dirty.assign(1, ui::WinRect{0, 0, w, h});
            }
            // The surface keeps 0x00RRGGBB; the display's format wants the top byte set.
            const uint32_t* bits = s.BitsLocked();
            for (const ui::WinRect& r : dirty) {
                for (int y = std::max(r.top, 0); y < std::min(r.bottom, h); ++y) {
                    auto* line = reinterpret_cast<uint32_t*>(image_.scanLine(y));
                    const uint32_t* src = bits + static_cast<size_t>(y) * w;
                    for (int x = std::max(r.left, 0); x < std::min(r.right, w); ++x) line[x] = 0xFF000000u | src[x];
                }
            }
            if (runsChanged) runs_ = s.RunsLocked();
            if (resized) dirty.assign(1, ui::WinRect{0, 0, std::max(width(), w), std::max(height(), h)});
        }
        if (runsChanged) {
            update();
            return;
        }
        for (const ui::WinRect& r : dirty) update(r.left, r.top, r.Width(), r.Height());
    }
    uint64_t PaintedVersion() const { return paintedVersion_; }
    uint32_t Pixel(int x, int y) const {
        if (!image_.valid(x, y)) return 0;
        return image_.pixel(x, y) & 0xFFFFFF;
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        paintedVersion_ = syncedVersion_;
        QPainter p(this);
        for (const QRect& r : e->region()) {
            const QRect inImage = r & image_.rect();
            if (inImage != r) p.fillRect(r, Qt::white);
            if (!inImage.isEmpty()) p.drawImage(inImage.topLeft(), image_, inImage);
        }
        // Text the model keeps as runs (Chinese) is drawn here with a real font.
        for (const ui::TextRun& r : runs_) {
            if (!e->rect().intersects(QRect(r.x, r.y, r.width, r.height))) continue;
            QFont f = font();
            f.setPixelSize(std::max(6, r.height));
            p.setFont(f);
            p.setPen(QColor(QRgb(0xFF000000u | ui::ToPixel(r.color))));
            p.drawText(QPoint(r.x, r.y + QFontMetrics(f).ascent()), Q(r.text));
        }
    }
    void focusInEvent(QFocusEvent* e) override {
        QWidget::focusInEvent(e);
        ui::ViewFocused(hwnd_);
    }
    void mousePressEvent(QMouseEvent* e) override {
        auto kind = e->button() == Qt::RightButton ? ui::MsgKind::RButtonDown : ui::MsgKind::LButtonDown;
        if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton)
            PostMouse(hwnd_, kind, e->position().x(), e->position().y(), MouseFlags(e->buttons(), e->modifiers()));
        else
            PostMouse(hwnd_, ui::MsgKind::MouseMove, e->position().x(), e->position().y(),
                      MouseFlags(e->buttons(), e->modifiers()));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            PostMouse(hwnd_, ui::MsgKind::LButtonUp, e->position().x(), e->position().y(),
                      MouseFlags(e->buttons(), e->modifiers()));
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            PostMouse(hwnd_, ui::MsgKind::LButtonDblClk, e->position().x(), e->position().y(),
                      MouseFlags(e->buttons(), e->modifiers()));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        PostMouse(hwnd_, ui::MsgKind::MouseMove, e->position().x(), e->position().y(),
                  MouseFlags(e->buttons(), e->modifiers()));
    }
    void wheelEvent(QWheelEvent* e) override {
        PostMouse(hwnd_, ui::MsgKind::MouseWheel, e->position().x(), e->position().y(),
                  MouseFlags(e->buttons(), e->modifiers()), e->angleDelta().y());
    }

private:
    ui::Hwnd hwnd_;
    QImage image_;
    int shownW_ = -1, shownH_ = -1;
    uint64_t syncedVersion_ = 0, paintedVersion_ = 0;
    std::vector<ui::TextRun> runs_;
};

// The frame's client area: bars, views and child dialogs placed by the model's rectangles.
class ClientWidget : public QWidget {
public:
    explicit ClientWidget(QWidget* parent) : QWidget(parent) {}
    ui::Hwnd frame = 0;

protected:
    void resizeEvent(QResizeEvent*) override {
        if (!frame) return;
        ui::Message m;
        m.kind = ui::MsgKind::Size;
        m.hwnd = frame;
        m.x = width();
        m.y = height();
        ui::PostWindowMessage(std::move(m));
    }
};

std::atomic<void (*)()> g_closeAsked{nullptr};

void CloseAsked() {
    if (void (*asked)() = g_closeAsked.load()) asked();
}

class MainWindow : public QMainWindow {
public:
    ui::Hwnd frame = 0;
    bool applying = false;

protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();  // the frame decides; its OnClose ends the UI thread
        CloseAsked();
        if (!ui::PostMessage(frame, ui::WM_CLOSE)) ui::PostQuitMessage(0);
    }
    void changeEvent(QEvent* e) override {
        QMainWindow::changeEvent(e);
        if (e->type() != QEvent::WindowStateChange || applying) return;
        auto lk = ui::LockModel();
        auto* f = dynamic_cast<ui::Frame*>(ui::FromHandle(frame));
        if (!f) return;
        if (isMinimized())
            f->ShowWindow(ui::SW_MINIMIZE);
        else if (isMaximized())
            f->ShowWindow(ui::SW_SHOWMAXIMIZED);
        else
            f->ShowWindow(ui::SW_SHOWNORMAL);
    }
};

// Moves a top-level window, frame included, wholly onto the screen it is shown on (its top-left
// corner first when it is larger than the screen).
void KeepOnScreen(QWidget* w) {
    QScreen* screen = w->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = w->frameGeometry();
    QPoint at = frame.topLeft();
    if (frame.right() > area.right()) at.setX(area.right() - frame.width() + 1);
    if (frame.bottom() > area.bottom()) at.setY(area.bottom() - frame.height() + 1);
    at.setX(std::max(at.x(), area.left()));
    at.setY(std::max(at.y(), area.top()));
    if (at != frame.topLeft()) w->move(at);
}

// A modal dialog of the model: closing it is Cancel.
class ModalWindow : public QDialog {
public:
    ModalWindow(ui::Hwnd h, QWidget* parent) : QDialog(parent), hwnd(h) {}
    ui::Hwnd hwnd;
    DialogWidget* body = nullptr;

protected:
    void reject() override { ui::PostMessage(hwnd, ui::WM_COMMAND, ui::IDCANCEL); }
    void accept() override {}
    // Enter confirms as on the system the dialogs come from: with no default button shown (a
    // prompt whose OK is hidden), Enter outside a button or a text area is OK.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            QWidget* focus = focusWidget();
            bool defaultShown = false;
            for (QPushButton* b : findChildren<QPushButton*>())
                defaultShown = defaultShown || (b->isDefault() && b->isVisible());
            if (!defaultShown && !qobject_cast<QAbstractButton*>(focus) && !qobject_cast<QPlainTextEdit*>(focus) &&
                !dynamic_cast<EditPane*>(focus)) {
                ui::PostMessage(hwnd, ui::WM_COMMAND, ui::IDOK);
                return;
            }
        }
        QDialog::keyPressEvent(e);
    }
};

constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
int g_sigPipe[2] = {-1, -1};
void OnSignal(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = write(g_sigPipe[1], &c, 1);
}

class Front : public QObject, public ui::Frontend {
public:
    Front() {
        refreshTimer_.setSingleShot(true);
        QObject::connect(&refreshTimer_, &QTimer::timeout, this, [this] { DoRefresh(); });
        sinceRefresh_.start();
    }

    ~Front() override {
        for (auto& b : boxes) delete b.data();
        for (auto& [h, w] : widgets_)
            if (w && !w->parent()) delete w.data();
        delete main_;
    }

    void Refresh() override {
        QueueCall(this, [this] { ScheduleRefresh(); });
    }
    void ShowMessageBox(std::shared_ptr<ui::BoxRequest> req) override {
        QueueCall(this, [this, req] { OpenBox(req); });
    }
    void UiThreadEnded() override {
        // exit, not quit: quit asks the windows to close, and ours leave that to the frame.
        QueueCall(this, [] { QCoreApplication::exit(0); });
    }

    // Keys of our own windows only: state at once, then a message for the owning window.
    bool eventFilter(QObject* obj, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(obj);
        // The top-level window sees each key first and hands the same event to its focus
        // widget: only the widgets' sightings count.
        if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && w) {
            auto* ke = static_cast<QKeyEvent*>(e);
            // An event that a child ignores is offered to its parents: count it once.
            if (ke == lastKey_ && ke->timestamp() == lastStamp_ && e->type() == lastType_ &&
                ke->key() == lastQtKey_)
                return QObject::eventFilter(obj, e);
            lastKey_ = ke;
            lastStamp_ = ke->timestamp();
            lastType_ = e->type();
            lastQtKey_ = ke->key();
            int vk = VirtualKey(ke);
            bool down = e->type() == QEvent::KeyPress;
            // A key the keyboard repeats comes as a release and a press at one time. The toolkit
            // marks both when it finds the press behind the release; on a busy machine the press
            // may come in later, and both come unmarked. The server's time tells them apart from
            // a press of their own, which never comes in the millisecond of its release.
            bool repeat = ke->isAutoRepeat();
            if (vk > 0 && vk < ui::kKeyCount) {
                if (down) {
                    repeat = repeat || (ke->timestamp() != 0 && releasedAt_[vk] == ke->timestamp());
                    releasedAt_[vk] = 0;
                } else {
                    releasedAt_[vk] = ke->timestamp();
                }
            }
            // A modifier let go while a modal dialog blocked the window that had the keyboard
            // never reached us; the next key says how the modifiers really stand.
            if (down && vk && vk != ui::VK_CONTROL && vk != ui::VK_SHIFT && vk != ui::VK_MENU) {
                if (!(ke->modifiers() & Qt::ControlModifier)) ui::SetKeyState(ui::VK_CONTROL, false);
                if (!(ke->modifiers() & Qt::ShiftModifier)) ui::SetKeyState(ui::VK_SHIFT, false);
                if (!(ke->modifiers() & Qt::AltModifier)) ui::SetKeyState(ui::VK_MENU, false);
            }
            // A key let go while a message box has the keyboard is up all the same.
            if (vk && !down && !ke->isAutoRepeat() && qobject_cast<QMessageBox*>(w->window()))
                ui::SetKeyState(vk, false);
            if (vk && !qobject_cast<QMessageBox*>(w->window())) {
                if (ke->isAutoRepeat() && !down) return QObject::eventFilter(obj, e);
                ui::Hwnd h = OwnerOf(w);
                if (!h && main_ && w->window() == main_) h = main_->frame;
                // Keys typed into an open menu (Esc, arrows, letters) are the menu's, not the
                // machine's: they never go down in the key table. The release of the press that
                // closes a popup may never reach us (the server sends it to the popup's grab),
                // and an Esc left down stops every run at its first move. The function keys run
                // and hold the machine: they go to the frame, and the menu closes.
                const bool inMenu = !h && IsMainMenuPopup(w);
                const bool menuKey = inMenu && vk >= ui::VK_F1 && vk <= ui::VK_F12;
                // A jog key typed into a text field edits there: it never goes down in the table,
                // so no jog loop, paused run or panel shortcut takes it for a jog. Its release
                // still counts, for a key that went down before the field had the focus. Any other
                // key goes down marked as the field's, so no teach key or panel command reads it
                // held. The program editor has the keyboard also where it keeps its text.
                // A key typed into an open dialog, on its buttons as in its fields, goes down
                // marked as the dialog's in the same way: no teach key or held-key command of the
                // panel's and no go-on of a run's wait reads it. Its jog keys still go down, for a
                // dialog that jogs with them. The panel and the bars are panes of the main window.
                const bool inField = TakesTypedKeys(w, h, vk);
                const bool inDialog = !inMenu && main_ && w->window() != main_;
                const bool inText = inField || inDialog || dynamic_cast<EditPane*>(w) != nullptr;
                const bool fieldKey = down && (inField || dynamic_cast<EditPane*>(w) != nullptr) && ui::IsJogKey(vk);
                if ((!inMenu || menuKey || !down) && !fieldKey) {
                    if (down && repeat)
                        ui::SetKeyRepeat(vk, inText);
                    else
                        ui::SetKeyState(vk, down, inText);
                }
                if (menuKey) {
                    h = main_->frame;
                    if (down) {
                        heldFromMenu_.insert(vk);
                        QTimer::singleShot(0, this, [] { ClosePopups(); });
                    }
                }
                if (h) {
                    ui::Message m;
                    m.kind = down ? ui::MsgKind::KeyDown : ui::MsgKind::KeyUp;
                    m.hwnd = h;
                    m.id = vk;
                    m.wparam = vk;
                    // The modifiers as they are now, so an accelerator is still seen when
                    // Ctrl is released before the UI thread takes the key.
                    if (ui::GetKeyState(ui::VK_CONTROL) < 0) m.code |= ui::MK_CONTROL;
                    if (ui::GetKeyState(ui::VK_SHIFT) < 0) m.code |= ui::MK_SHIFT;
                    if (ui::GetKeyState(ui::VK_MENU) < 0) m.code |= ui::MK_ALT;
                    if (inField) m.code |= ui::MK_TEXTFIELD;
                    if (down && repeat) m.code |= ui::MK_REPEAT;
                    ui::PostWindowMessage(std::move(m));
                    if (menuKey) return true;  // the menu would hand it to the bar: once is enough
                    // A key of the frame's accelerators is its command wherever the focus is:
                    // no editor or field of the window edits with it (Ctrl+D would delete).
                    if (down && FrameAccelerator(w, h, vk, ke->modifiers())) return true;
                    // On the panel a jog key is the machine's wherever no text field has the
                    // keyboard: a button, a check box or the slider would take it to move the
                    // focus or its own value on, and the next arrow would land in a field.
                    if (ui::IsJogKey(vk) && !inField && InModelessDialog(w)) return true;
                    // Space and Return there are the machine's too (a hold's go-on, teach-in's
                    // keys), never a press of the button or box that has the keyboard.
                    if ((vk == ui::VK_SPACE || vk == ui::VK_RETURN) && !inField && qobject_cast<QAbstractButton*>(w) &&
                        InModelessDialog(w))
                        return true;
                    if (auto* ed = dynamic_cast<EditPane*>(w)) {
                        auto lk = ui::LockModel();
                        auto* ev = dynamic_cast<ui::EditView*>(ui::FromHandle(h));
                        if (ev && ev->FilterKey(vk)) return true;
                        (void)ed;
                    }
                }
            }
        } else if ((e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease ||
                    e->type() == QEvent::MouseButtonDblClick) &&
                   obj->isWindowType() && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            // The left button in our own windows, for loops that watch it while the UI thread is
            // blocked. Each press reaches its window once, before the widget under it.
            ui::SetKeyState(ui::VK_LBUTTON, e->type() != QEvent::MouseButtonRelease);
        } else if (e->type() == QEvent::ApplicationDeactivate) {
            ui::ClearKeyState();  // keys held while we lose the focus must not stay down
        } else if (e->type() == QEvent::Hide && !heldFromMenu_.empty() && w && IsMainMenuPopup(w)) {
            // A function key pressed in a popup may lose its release with the popup.
            for (int vk : heldFromMenu_) ui::SetKeyState(vk, false);
            heldFromMenu_.clear();
        }
        return QObject::eventFilter(obj, e);
    }

    void DoRefresh();
    void OpenBox(std::shared_ptr<ui::BoxRequest> req);
    QLabel* PaneLabel(size_t i) const { return i < paneLabels_.size() ? paneLabels_[i] : nullptr; }
    QWidget* FindShown(ui::Hwnd h) {
        auto it = widgets_.find(h);
        return it == widgets_.end() ? nullptr : it->second.data();
    }
    DialogWidget* FindDialog(ui::Hwnd h) {
        QWidget* w = FindShown(h);
        if (auto* m = dynamic_cast<ModalWindow*>(w)) return m->body;
        return dynamic_cast<DialogWidget*>(w);
    }
    std::vector<QPointer<QMessageBox>> boxes;

private:
    void ScheduleRefresh() {
        if (refreshTimer_.isActive()) return;
        qint64 since = sinceRefresh_.elapsed();
        // At most 40 per second; a change after a quiet spell is shown in this same pass.
        if (since >= 25)
            DoRefresh();
        else
            refreshTimer_.start(static_cast<int>(25 - since));
    }
    // A popup menu of the main window holds w: a menu of its bar, a submenu, the tool bar's.
    bool IsMainMenuPopup(QWidget* w) const {
        if (!main_ || !qobject_cast<QMenu*>(w->window())) return false;
        for (QWidget* p = w; p; p = p->parentWidget())
            if (p == main_) return true;
        return false;
    }
    static void ClosePopups() {
        // Each close takes one popup off the stack; a popup that will not close ends the loop.
        for (QWidget* p = QApplication::activePopupWidget(); p;) {
            p->close();
            QWidget* next = QApplication::activePopupWidget();
            if (next == p) break;
            p = next;
        }
    }
    // Whether the widget with the keyboard focus edits text with this key: a one-line or
    // multi-line edit, or the program editor unless its filter keeps the key from the text.
    static bool TakesTypedKeys(QWidget* w, ui::Hwnd h, int vk) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)) return true;
        if (!dynamic_cast<EditPane*>(w)) return false;
        auto lk = ui::LockModel();
        auto* ev = dynamic_cast<ui::EditView*>(ui::FromHandle(h));
        return ev && !ev->FilterKey(vk);
    }
    // A control of a dialog that is no modal window's: the panel, the position bar.
    static bool InModelessDialog(QWidget* w) {
        if (qobject_cast<QDialog*>(w->window())) return false;
        for (QWidget* p = w; p; p = p->parentWidget())
            if (dynamic_cast<DialogWidget*>(p)) return true;
        return false;
    }
    // Whether the frame takes this key-down for one of its accelerators: the window under it
    // is the frame's own (no modal dialog or box is up) and the key names a command.
    static bool FrameAccelerator(QWidget* w, ui::Hwnd h, int vk, Qt::KeyboardModifiers mods) {
        if (qobject_cast<QDialog*>(w->window()) || ui::internal::g_modalDepth.load() > 0) return false;
        uint32_t accel = 0;
        if (mods & Qt::ControlModifier) accel |= ui::kAccelCtrl;
        if (mods & Qt::ShiftModifier) accel |= ui::kAccelShift;
        if (mods & Qt::AltModifier) accel |= ui::kAccelAlt;
        auto lk = ui::LockModel();
        ui::Frame* frame = ui::MainFrame();
        if (!frame || frame->AcceleratorCommand(vk, accel) == 0) return false;
        for (ui::Window* p = ui::FromHandle(h); p; p = p->GetParent())
            if (p == frame) return true;
        return false;
    }
    static ui::Hwnd OwnerOf(QWidget* w) {
        for (; w; w = w->parentWidget()) {
            QVariant v = w->property("orvexHwnd");
            if (v.isValid()) return v.toInt();
        }
        return 0;
    }
    void SyncFrame(ui::Frame& f);
    // Whether the hidden main window may show: laid out by the model for the size it shows at
    // and no longer held; else the size is handed to the model and the window waits.
    bool LaidOutToShow(ui::Frame& f);
    QSize askedLayout_;
    void RecordFirstShown(ui::Frame* frame);

public:
    qtfront::FirstShown firstShown;

private:
    QWidget* ClientArea() { return main_ ? main_->centralWidget() : nullptr; }

    QTimer refreshTimer_;
    QElapsedTimer sinceRefresh_;
    const QKeyEvent* lastKey_ = nullptr;
    quint64 lastStamp_ = 0;
    QEvent::Type lastType_ = QEvent::None;
    int lastQtKey_ = 0;
    quint64 releasedAt_[ui::kKeyCount] = {};  // the server's time of each key's last release
    std::set<int> heldFromMenu_;  // function keys that went down in a menu's popup
    MainWindow* main_ = nullptr;
    uint64_t frameVersion_ = ~0ull;
    int menuBuilt_ = -1;
    std::map<int, QAction*> menuActions_;

public:
    QMenuBar* MenuBar() { return main_ ? main_->menuBar() : nullptr; }
    // The toolbar's button of a command, or null.
    QWidget* ToolButtonWidget(int command) {
        for (auto& [b, a] : tools_)
            if (a && b.command == command) return toolbar_->widgetForAction(a);
        return nullptr;
    }
    bool TriggerMenu(int command) {
        auto it = menuActions_.find(command);
        if (it == menuActions_.end() || !it->second) return false;
        it->second->trigger();
        return true;
    }

private:
    QToolBar* toolbar_ = nullptr;
    std::vector<std::pair<ui::ToolButton, QAction*>> tools_;
    std::vector<QLabel*> paneLabels_;
    std::map<ui::Hwnd, QPointer<QWidget>> widgets_;
    uint64_t focusSerial_ = 0;
};

// The running front end. Other threads reach it only through a FrontLease; Run's end takes it
// away and waits until no call into it is under way, so none reaches a Front that is going.
std::mutex g_frontMutex;
Front* g_front = nullptr;               // under g_frontMutex
int g_frontLeases = 0;                  // under g_frontMutex
std::atomic<bool> g_frontClosing{false};  // Run is ending: queued calls answer at once

class FrontLease {
public:
    // Nothing on the Qt thread itself: its callers would wait on their own thread.
    FrontLease() {
        std::lock_guard lock(g_frontMutex);
        if (g_front && QThread::currentThread() != g_front->thread()) {
            front_ = g_front;
            ++g_frontLeases;
        }
    }
    ~FrontLease() {
        if (!front_) return;
        std::lock_guard lock(g_frontMutex);
        --g_frontLeases;
    }
    FrontLease(const FrontLease&) = delete;
    FrontLease& operator=(const FrontLease&) = delete;
    Front* get() const { return front_; }

private:
    Front* front_ = nullptr;
};

// Runs fn with the front end on the Qt thread and waits; false when it is not running.
bool RunOnFront(const std::function<void(Front&)>& fn) {
    FrontLease lease;
    Front* f = lease.get();
    if (!f) return false;
    // A handshake of our own rather than a blocking queued call: the toolkit's semaphore is
    // invisible to the ThreadSanitizer build, ours is not. The lease keeps f until it ran.
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    QueueCall(f, [&fn, f, done] {
        fn(*f);
        // Notified under the lock: the waiter cannot return, and drop Done, before it is told.
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock lock(done->mutex);
    done->cv.wait(lock, [&] { return done->done; });
    return true;
}

void BuildMenu(QMenu* into, QMenuBar* bar, const std::vector<ui::MenuItem>& items, std::map<int, QAction*>& actions) {
    for (const ui::MenuItem& m : items) {
        QString text = Q(m.text.Get(ui::ChineseUi()));
        if (!m.children.empty()) {
            QMenu* sub = into ? into->addMenu(text) : bar->addMenu(text);
            BuildMenu(sub, bar, m.children, actions);
        } else if (m.id == 0) {
            if (into) into->addSeparator();
        } else {
            QAction* a = into ? into->addAction(text) : bar->addAction(text);
            int id = m.id;
            QObject::connect(a, &QAction::triggered, a, [id] { ui::PostCommand(id); });
            actions[id] = a;
        }
    }
}

QString CommandText(int id) {
    std::function<QString(const std::vector<ui::MenuItem>&)> find = [&](const std::vector<ui::MenuItem>& items) {
        for (const ui::MenuItem& m : items) {
            if (m.id == id) {
                QString t = Q(m.text.Get(ui::ChineseUi()));
                t = t.section('\t', 0, 0);
                t.remove('&');
                return t;
            }
            QString s = find(m.children);
            if (!s.isEmpty()) return s;
        }
        return QString();
    };
    for (const ui::MenuTemplate& mt : ui::Resources().menus) {
        QString s = find(mt.items);
        if (!s.isEmpty()) return s;
    }
    return QString::number(id);
}

void Front::SyncFrame(ui::Frame& f) {
    if (!main_) {
        main_ = new MainWindow;
        main_->setAttribute(Qt::WA_QuitOnClose, false);
        auto* client = new ClientWidget(main_);
        main_->setCentralWidget(client);
        main_->resize(1280, 800);
        toolbar_ = main_->addToolBar("toolbar");
        toolbar_->setMovable(false);
        toolbar_->setIconSize(QSize(24, 24));
    }
    main_->frame = f.GetSafeHwnd();
    static_cast<ClientWidget*>(main_->centralWidget())->frame = f.GetSafeHwnd();
    if (f.Version() == frameVersion_) return;
    frameVersion_ = f.Version();
    main_->setWindowTitle(Q(f.GetWindowText()));
    if (f.GetMenuId() != menuBuilt_) {
        menuBuilt_ = f.GetMenuId();
        main_->menuBar()->clear();
        menuActions_.clear();
        if (const ui::MenuTemplate* m = ui::Resources().Menu(menuBuilt_))
            BuildMenu(nullptr, main_->menuBar(), m->items, menuActions_);
    }
    for (auto& [id, a] : menuActions_) {
        ui::MenuState s = f.GetMenuState(id);
        a->setEnabled(s.enabled);
        if (s.checked) a->setCheckable(true);
        a->setChecked(s.checked);
    }
    std::vector<ui::ToolButton> buttons = f.ToolButtons();
    bool rebuild = buttons.size() != tools_.size();
    for (size_t i = 0; !rebuild && i < buttons.size(); ++i) rebuild = buttons[i].command != tools_[i].first.command;
    if (rebuild) {
        toolbar_->clear();
        tools_.clear();
        for (const ui::ToolButton& b : buttons) {
            QAction* a = nullptr;
            if (b.command == 0) {
                toolbar_->addSeparator();
            } else {
                a = toolbar_->addAction(CommandText(b.command));
                int id = b.command;
                QObject::connect(a, &QAction::triggered, a, [id] { ui::PostCommand(id); });
            }
            ui::ToolButton never = b;
            never.image = -1;
            tools_.push_back({never, a});
        }
    }
    for (size_t i = 0; i < buttons.size(); ++i) {
        auto& [shown, a] = tools_[i];
        if (!a) continue;
        const ui::ToolButton& b = buttons[i];
        if (b.image != shown.image) {
            QPixmap face = FacePixmap(b.image);
            a->setIcon(face.isNull() ? QIcon() : QIcon(face));
        }
        a->setEnabled(b.enabled);
        if (b.checked) a->setCheckable(true);
        a->setChecked(b.checked);
        shown = b;
    }
    std::vector<ui::StatusPane> panes = f.StatusPanes();
    while (paneLabels_.size() < panes.size()) {
        auto* l = new QLabel(main_->statusBar());
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        main_->statusBar()->addWidget(l);
        paneLabels_.push_back(l);
    }
    for (size_t i = 0; i < paneLabels_.size(); ++i) {
        if (i >= panes.size()) {
            paneLabels_[i]->hide();
            continue;
        }
        paneLabels_[i]->show();
        QLabel* l = paneLabels_[i];
        const QString text = Q(panes[i].text);
        // The model's room is a guess: the whole text shows in the font in use.
        const int need = l->fontMetrics().horizontalAdvance(text) + 2 * l->frameWidth() + 2 * l->margin() + 6;
        const int width = std::max(panes[i].width, need);
        if (l->maximumWidth() != width) l->setFixedWidth(width);
        if (l->text() != text) l->setText(text);
    }
    if (f.IsWindowVisible() && !main_->isVisible() && !f.IsIconic() && !LaidOutToShow(f)) return;
    if (f.IsWindowVisible()) {
        main_->applying = true;
        if (f.IsIconic()) {
            if (!main_->isMinimized()) main_->showMinimized();
        } else if (f.IsZoomed()) {
            if (!main_->isMaximized() || !main_->isVisible()) {
                main_->showMaximized();
                // Without a window manager (Xvfb) nobody grows the window: fill the screen.
                if (QScreen* screen = main_->screen()) main_->setGeometry(screen->availableGeometry());
            }
        } else if (!main_->isVisible() || main_->isMinimized() || main_->isMaximized()) {
            main_->showNormal();
        }
        main_->applying = false;
    } else {
        main_->hide();
    }
}

void Front::RecordFirstShown(ui::Frame* frame) {
    firstShown.shown = true;
    firstShown.clientW = ClientArea()->width();
    firstShown.clientH = ClientArea()->height();
    if (frame) frame->GetClientSize(firstShown.modelW, firstShown.modelH);
    for (auto& [h, w] : widgets_) {
        auto* d = dynamic_cast<DialogWidget*>(w.data());
        ui::Window* model = ui::FromHandle(h);
        if (!d || !model || d->parentWidget() != ClientArea() || !d->isVisible()) continue;
        firstShown.dialogs.push_back(h);
        const ui::WinRect r = model->GetWindowRect();
        if (d->geometry() != QRect(r.left, r.top, r.Width(), r.Height())) firstShown.misplaced.push_back(h);
    }
}

bool Front::LaidOutToShow(ui::Frame& f) {
    // The size the client area will have on the screen, laid out while the window is hidden.
    if (f.IsZoomed())
        if (QScreen* screen = main_->screen()) main_->setGeometry(screen->availableGeometry());
    main_->layout()->invalidate();
    main_->layout()->activate();
    const QSize client = main_->centralWidget()->size();
    if (f.LaidOutFor(client.width(), client.height())) return !f.ShowingHeld();
    if (askedLayout_ != client) {
        askedLayout_ = client;
        ui::Message m;
        m.kind = ui::MsgKind::Size;
        m.hwnd = f.GetSafeHwnd();
        m.x = client.width();
        m.y = client.height();
        ui::PostWindowMessage(std::move(m));
        // After the frame's own handling of the size: what it places there is placed.
        const ui::Hwnd h = f.GetSafeHwnd();
        ui::Post([h, client] {
            auto* frame = dynamic_cast<ui::Frame*>(ui::FromHandle(h));
            if (frame) frame->MarkLaidOut(client.width(), client.height());
        });
    }
    return false;
}

void Front::DoRefresh() {
    sinceRefresh_.restart();
    ui::TakeRefresh();
    auto lk = ui::LockModel();
    std::set<ui::Hwnd> live;
    ui::Frame* frame = ui::MainFrame();
    if (frame && frame->IsCreated()) SyncFrame(*frame);
    for (ui::Window* w : ui::AllWindows()) {
        ui::Hwnd h = w->GetSafeHwnd();
        live.insert(h);
        if (w == frame) continue;
        QPointer<QWidget>& slot = widgets_[h];
        bool inClient = main_ && (w->GetParent() == frame || w->GetParent() == nullptr);
        QWidget* parent = inClient ? ClientArea() : nullptr;
        // Pages of a property sheet and owner-drawn controls live inside their dialog.
        if (!inClient && w->GetParent()) {
            auto owner = widgets_.find(w->GetParent()->GetSafeHwnd());
            if (owner != widgets_.end() && owner->second) {
                auto* mw = dynamic_cast<ModalWindow*>(owner->second.data());
                parent = mw ? static_cast<QWidget*>(mw->body) : owner->second.data();
            }
        }
        ui::WinRect r = w->GetWindowRect();
        if (auto* ev = dynamic_cast<ui::EditView*>(w)) {
            if (!slot) slot = new EditPane(h, parent);
            static_cast<EditPane*>(slot.data())->Sync(*ev);
        } else if (auto* v = dynamic_cast<ui::View*>(w)) {
            if (!slot) slot = new SurfaceWidget(h, parent);
            static_cast<SurfaceWidget*>(slot.data())->Sync(v->GetSurface());
        } else if (auto* d = dynamic_cast<ui::Dialog*>(w)) {
            if (d->IsModal()) {
                auto* mw = dynamic_cast<ModalWindow*>(slot.data());
                if (!mw) {
                    delete slot.data();
                    mw = new ModalWindow(h, main_);
                    mw->body = new DialogWidget(h, mw);
                    mw->setWindowModality(Qt::ApplicationModal);
                    slot = mw;
                }
                mw->setWindowTitle(Q(d->GetWindowText()));
                mw->body->Sync(*d);
                mw->body->setGeometry(0, 0, r.Width(), r.Height());
                bool placed = false;
                if (mw->maximumSize() != QSize(r.Width(), r.Height())) {
                    mw->setFixedSize(r.Width(), r.Height());
                    placed = mw->isVisible();
                }
                if (d->IsWindowVisible() && !mw->isVisible()) {
                    mw->open();
                    placed = true;
                }
                // Centred on its first size, a dialog that grows (a property sheet gaining its
                // pages) reached past the screen's bottom, buttons and all.
                if (placed) KeepOnScreen(mw);
                continue;
            }
            if (!slot || dynamic_cast<ModalWindow*>(slot.data())) {
                delete slot.data();
                slot = new DialogWidget(h, parent);
                // A click on the panel outside its fields takes the keyboard from a field, so
                // that the arrow keys jog again.
                slot->setFocusPolicy(Qt::ClickFocus);
                if (!parent) slot->setWindowTitle(Q(d->GetWindowText()));
            }
            static_cast<DialogWidget*>(slot.data())->Sync(*d);
        } else {
            continue;  // a window without a face
        }
        QRect want(r.left, r.top, r.Width(), r.Height());
        if (slot->geometry() != want && want.isValid()) slot->setGeometry(want);
        if (slot->isVisible() != w->IsWindowVisible()) slot->setVisible(w->IsWindowVisible());
    }
    for (auto it = widgets_.begin(); it != widgets_.end();) {
        if (!live.count(it->first)) {
            delete it->second.data();
            it = widgets_.erase(it);
        } else {
            ++it;
        }
    }
    if (main_ && main_->isVisible() && !firstShown.shown) RecordFirstShown(frame);
    ui::FocusRequest fr = ui::GetFocusRequest();
    if (fr.serial != focusSerial_) {
        focusSerial_ = fr.serial;
        QWidget* target = nullptr;
        if (DialogWidget* dw = FindDialog(fr.hwnd); dw && fr.control)
            target = dw->ControlWidget(fr.control);
        else
            target = FindShown(fr.hwnd);
        if (target) target->setFocus();
    }
}

void Front::OpenBox(std::shared_ptr<ui::BoxRequest> req) {
    if (req->Answered()) return;
    unsigned flags = req->Flags();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (flags & 0xF0) {
        case ui::MB_ICONHAND: icon = QMessageBox::Critical; break;
        case ui::MB_ICONQUESTION: icon = QMessageBox::Question; break;
        case ui::MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
        case ui::MB_ICONINFORMATION: icon = QMessageBox::Information; break;
        default: break;
    }
    QString caption = req->Caption().empty() ? QString("Orvex") : Q(req->Caption());
    auto* box = new QMessageBox(icon, caption, Q(req->Text()), QMessageBox::NoButton, main_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    struct B {
        int id;
        QMessageBox::StandardButton sb;
    };
    std::vector<B> order;
    switch (flags & ui::MB_TYPEMASK) {
        case ui::MB_OKCANCEL: order = {{ui::IDOK, QMessageBox::Ok}, {ui::IDCANCEL, QMessageBox::Cancel}}; break;
        case ui::MB_ABORTRETRYIGNORE:
            order = {{ui::IDABORT, QMessageBox::Abort}, {ui::IDRETRY, QMessageBox::Retry}, {ui::IDIGNORE, QMessageBox::Ignore}};
            break;
        case ui::MB_YESNOCANCEL:
            order = {{ui::IDYES, QMessageBox::Yes}, {ui::IDNO, QMessageBox::No}, {ui::IDCANCEL, QMessageBox::Cancel}};
            break;
        case ui::MB_YESNO: order = {{ui::IDYES, QMessageBox::Yes}, {ui::IDNO, QMessageBox::No}}; break;
        case ui::MB_RETRYCANCEL: order = {{ui::IDRETRY, QMessageBox::Retry}, {ui::IDCANCEL, QMessageBox::Cancel}}; break;
        default: order = {{ui::IDOK, QMessageBox::Ok}}; break;
    }
    std::map<QAbstractButton*, int> ids;
    for (const B& b : order) ids[box->addButton(b.sb)] = b.id;
    int def = ui::DefaultAnswer(flags);
    for (auto& [btn, id] : ids)
        if (id == def) box->setDefaultButton(static_cast<QPushButton*>(btn));
    QObject::connect(box, &QMessageBox::finished, box, [box, req, ids] {
        auto it = ids.find(box->clickedButton());
        int cancel = 0;
        for (auto& [b, id] : ids)
            if (id == ui::IDCANCEL) cancel = id;
        req->Answer(it != ids.end() ? it->second : (cancel ? cancel : ui::DefaultAnswer(req->Flags())));
    });
    // A box answered from the keyboard hands the keyboard on as it goes: to the next box still
    // open, else, when no modal dialog stands either, to the main window. The platform gives it to
    // nobody (the keys then went to whatever window the pointer was over, or nowhere), so Return,
    // Esc and F11 did nothing until a click. A modal dialog under the box takes it back where the
    // operator clicks, as ever.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [this, box] {
        if (!box->isActiveWindow()) return;
        QTimer::singleShot(0, this, [this] {
            QWidget* to = QApplication::activeModalWidget();
            if (!to) to = main_;
            else if (!qobject_cast<QMessageBox*>(to)) return;
            if (to && to->isVisible() && !to->isMinimized()) to->activateWindow();
        });
    });
    boxes.push_back(box);
    box->open();
}

}  // namespace

void PrepareProcess() {
    // Without a session bus the toolkit's accessibility bridge has the bus library launch one:
    // a fork of this threaded process that can hang before its exec, with the window's loop
    // waiting on it for good. Such a session has no screen reader to reach anyway.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st {};
        if (::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

namespace {

std::atomic<void (*)()> g_displayLost{nullptr};

// Watches the X connection's socket without reading it: the server's end closing shows there at
// once, while the Qt thread may still be painting. Blocks in poll; ends with Run.
class DisplayWatch {
public:
    explicit DisplayWatch(QApplication& app) {
        void (*handler)() = g_displayLost.load();
        if (!handler) return;
        int fd = -1;
#if QT_CONFIG(xcb) && defined(ORVEX_HAVE_XCB)
        if (auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>())
            if (xcb_connection_t* c = x11->connection()) fd = xcb_get_file_descriptor(c);
#else
        (void)app;
#endif
        if (fd < 0) return;
        thread_ = std::thread([this, fd, handler] {
            sys::EnterRealTime("orvex-display");
            while (!stop_.load()) {
                pollfd p{fd, POLLRDHUP, 0};
                const int r = ::poll(&p, 1, 100);
                if (r < 0 && errno != EINTR) return;
                if (r <= 0 || stop_.load()) continue;
                if ((p.revents & POLLNVAL) != 0) return;
                if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                    handler();
                    return;
                }
            }
        });
    }
    // Before the toolkit closes the connection, so that its close is never taken for a loss.
    ~DisplayWatch() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::atomic<bool (*)()> g_blockedCloseEnds{nullptr};

#if QT_CONFIG(xcb) && defined(ORVEX_HAVE_XCB)
// WM_DELETE_WINDOW for the main window: the close-asked handler hears it as soon as it arrives,
// and while a modal dialog blocks the window it still reaches the frame when the handler of
// blocked closes says so.
class BlockedCloseFilter : public QAbstractNativeEventFilter {
public:
    explicit BlockedCloseFilter(xcb_connection_t* c)
        : protocols_(Atom(c, "WM_PROTOCOLS")), delete_(Atom(c, "WM_DELETE_WINDOW")) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* ev = static_cast<const xcb_generic_event_t*>(message);
        if ((ev->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
        const auto* cm = reinterpret_cast<const xcb_client_message_event_t*>(ev);
        if (cm->format != 32 || cm->type != protocols_ || cm->data.data32[0] != delete_) return false;
        MainWindow* mw = MainWindowOf(cm->window);
        if (!mw) return false;
        if (!QApplication::activeModalWidget()) {
            // As it comes off the connection, before the toolkit makes a close event of it.
            CloseAsked();
            return false;
        }
        bool (*ends)() = g_blockedCloseEnds.load();
        if (!ends || !ends()) return false;
        CloseAsked();
        if (!ui::PostMessage(mw->frame, ui::WM_CLOSE)) ui::PostQuitMessage(0);
        return true;
    }

private:
    static MainWindow* MainWindowOf(xcb_window_t window) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* mw = dynamic_cast<MainWindow*>(w); mw && static_cast<xcb_window_t>(mw->winId()) == window)
                return mw;
        return nullptr;
    }
    static xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return atom;
    }
    xcb_atom_t protocols_;
    xcb_atom_t delete_;
};
#endif

}  // namespace

void SetDisplayLostHandler(void (*handler)()) { g_displayLost = handler; }
void SetBlockedCloseHandler(bool (*ends)()) { g_blockedCloseEnds = ends; }
void SetCloseAskedHandler(void (*asked)()) { g_closeAsked = asked; }

int Run(int& argc, char** argv, void (*atExit)()) {
    QApplication qapp(argc, argv);
    sys::UseCNumericLocale();
    QFont font("WenQuanYi Micro Hei");
    font.setPointSize(10);
    QApplication::setFont(font);
    QApplication::setQuitOnLastWindowClosed(false);

    Front front;
    {
        std::lock_guard lock(g_frontMutex);
        g_front = &front;
        g_frontClosing = false;
    }
    qapp.installEventFilter(&front);
    if (atExit) std::atexit(atExit);  // after the toolkit's own, so it runs before they go
    DisplayWatch displayWatch(qapp);
#if QT_CONFIG(xcb) && defined(ORVEX_HAVE_XCB)
    std::unique_ptr<BlockedCloseFilter> closeFilter;
    if (auto* x11 = qapp.nativeInterface<QNativeInterface::QX11Application>())
        if (xcb_connection_t* c = x11->connection()) {
            closeFilter = std::make_unique<BlockedCloseFilter>(c);
            qapp.installNativeEventFilter(closeFilter.get());
        }
#endif

    // SIGTERM, SIGINT, SIGHUP and SIGQUIT close the window, through a pipe the Qt loop watches.
    std::unique_ptr<QSocketNotifier> notifier;
    if (pipe(g_sigPipe) == 0) {
        fcntl(g_sigPipe[0], F_SETFL, O_NONBLOCK);
        fcntl(g_sigPipe[1], F_SETFL, O_NONBLOCK);
        notifier = std::make_unique<QSocketNotifier>(g_sigPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &front, [] {
            char buf[16];
            while (read(g_sigPipe[0], buf, sizeof buf) > 0) {
            }
            sys::MarkProcessEnding();
            ui::Hwnd h = 0;
            {
                auto lk = ui::LockModel();
                if (ui::Frame* f = ui::MainFrame()) h = f->GetSafeHwnd();
            }
            if (!ui::PostMessage(h, ui::WM_CLOSE)) ui::PostQuitMessage(0);
        });
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : kCloseSignals) sigaction(sig, &sa, nullptr);
    }

    ui::SetFrontend(&front);
    // The bell stands for the speaker's tone; the caller still waits the tone's time.
    ui::SetBeepListener([](int, int) {
        QueueCall(qApp, [] { QApplication::beep(); });
        return true;
    });
    int rc = 0;
    // The UI thread may already be gone (start-up failed): then there is nothing to show.
    if (!ui::Quitting()) rc = qapp.exec();
    ui::SetBeepListener(nullptr);
    ui::SetFrontend(nullptr);
    for (int sig : kCloseSignals) signal(sig, SIG_DFL);
    notifier.reset();
    if (g_sigPipe[0] >= 0) {
        close(g_sigPipe[0]);
        close(g_sigPipe[1]);
        g_sigPipe[0] = g_sigPipe[1] = -1;
    }
    // No new call reaches the front end; the calls under way post to it and run here.
    g_frontClosing = true;
    {
        std::lock_guard lock(g_frontMutex);
        g_front = nullptr;
    }
    for (;;) {
        {
            std::lock_guard lock(g_frontMutex);
            if (g_frontLeases == 0) break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return rc;
}

std::optional<std::string> ChooseFile(const std::string& title, bool save) {
    FrontLease lease;  // held until the answer: Run's end lets the question through first
    Front* f = lease.get();
    if (!f) return std::nullopt;
    struct Answer {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::optional<std::string> path;
    };
    auto answer = std::make_shared<Answer>();
    QueueCall(f, [answer, title, save] {
        QWidget* parent = QApplication::activeWindow();
        QString name;  // none once the front end is ending
        if (!g_frontClosing)
            name = save ? QFileDialog::getSaveFileName(parent, Q(title), QDir::currentPath())
                        : QFileDialog::getOpenFileName(parent, Q(title), QDir::currentPath());
        {
            std::lock_guard lock(answer->mutex);
            if (!name.isEmpty()) answer->path = name.toUtf8().toStdString();
            answer->done = true;
            answer->cv.notify_all();
        }
        ui::WakeUiThread();
    });
    auto done = [answer] {
        std::lock_guard lock(answer->mutex);
        return answer->done;
    };
    if (ui::IsUiThread()) {
        if (!ui::RunModalLoop(done)) return std::nullopt;
    } else {
        std::unique_lock lock(answer->mutex);
        answer->cv.wait(lock, [&] { return answer->done; });
    }
    std::lock_guard lock(answer->mutex);
    return answer->path;
}

bool RunOnQtThread(const std::function<void()>& fn) {
    return RunOnFront([&fn](Front&) { fn(); });
}

std::string ShownText(ui::Hwnd dialog, int controlId) {
    std::string out;
    RunOnFront([&](Front& front) {
        if (DialogWidget* d = front.FindDialog(dialog)) {
            if (QWidget* w = d->ControlWidget(controlId)) out = WidgetText(w);
        } else if (auto* e = dynamic_cast<EditPane*>(front.FindShown(dialog)); e && controlId == 0) {
            out = e->Text();
        }
    });
    return out;
}

std::vector<LaidControl> ShownLayout(ui::Hwnd dialog) {
    std::vector<LaidControl> out;
    RunOnFront([&](Front& front) {
        if (DialogWidget* d = front.FindDialog(dialog)) out = d->Measure();
    });
    return out;
}

uint32_t ShownPixel(ui::Hwnd view, int x, int y) {
    uint32_t out = 0;
    RunOnFront([&](Front& front) {
        if (auto* s = dynamic_cast<SurfaceWidget*>(front.FindShown(view))) out = s->Pixel(x, y);
    });
    return out;
}

std::string ShownSelection(ui::Hwnd editView) {
    std::string out;
    RunOnFront([&](Front& front) {
        if (auto* e = dynamic_cast<EditPane*>(front.FindShown(editView))) out = e->SelectedText();
    });
    return out;
}

std::vector<std::string> EditorMenuTexts() {
    std::vector<std::string> out;
    RunOnFront([&](Front&) { out = EditPane::ContextMenuTexts(); });
    return out;
}

FirstShown MainWindowFirstShown() {
    FirstShown out;
    RunOnFront([&](Front& front) { out = front.firstShown; });
    return out;
}

ShownPlace ShownWindowPlace(ui::Hwnd window) {
    ShownPlace out;
    RunOnFront([&](Front& front) {
        QWidget* w = front.FindShown(window);
        if (!w || !w->isVisible()) return;
        QWidget* top = w->window();
        const QRect f = top->frameGeometry();
        out.shown = true;
        out.x = f.x();
        out.y = f.y();
        out.w = f.width();
        out.h = f.height();
        if (QScreen* s = top->screen()) {
            const QRect a = s->availableGeometry();
            out.screenX = a.x();
            out.screenY = a.y();
            out.screenW = a.width();
            out.screenH = a.height();
        }
    });
    return out;
}

ShownState Shown(ui::Hwnd window) {
    ShownState out;
    RunOnFront([&](Front& front) {
        QWidget* w = front.FindShown(window);
        if (!w) return;
        out.visible = w->isVisible();
        if (auto* e = dynamic_cast<EditPane*>(w)) out.lines = e->PaintedLines();
        if (auto* v = dynamic_cast<SurfaceWidget*>(w)) out.version = v->PaintedVersion();
    });
    return out;
}

namespace {
// Each made key event its own time, so it is never taken for the one before it. Qt thread.
quint64 NextKeyStamp() {
    static quint64 stamp = 0;
    return ++stamp;
}

// The modifiers the made keys hold down, as the keyboard would report them with every key,
// whichever window took their presses and releases. Qt thread.
Qt::KeyboardModifiers HeldModifiers(int vk, bool down) {
    static Qt::KeyboardModifiers held;
    const Qt::KeyboardModifier m = vk == ui::VK_CONTROL ? Qt::ControlModifier
                                   : vk == ui::VK_SHIFT ? Qt::ShiftModifier
                                   : vk == ui::VK_MENU  ? Qt::AltModifier
                                                        : Qt::NoModifier;
    if (m != Qt::NoModifier) held.setFlag(m, down);
    return held;
}

// A made key goes in where the platform's keys do: at the top-level window, which hands the
// same event on to its focus widget. Qt thread.
bool SendKey(QWidget* w, int vk, bool down, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    int qtKey = QtKey(vk);  // key events are made on the Qt thread only
    if (!w || !qtKey) return false;
    w->window()->winId();  // a window not shown yet gets its platform window now
    QWindow* top = w->window()->windowHandle();
    if (!top) return false;
    if (w->window()->focusWidget() != w) w->setFocus(Qt::OtherFocusReason);
    QKeyEvent ev(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, mods | HeldModifiers(vk, down), text);
    ev.setTimestamp(NextKeyStamp());
    QCoreApplication::sendEvent(top, &ev);
    return true;
}
}  // namespace

// The user types and clicks only into what the screen shows: a window the front end has made
// but not shown yet (the panel while the frame lays itself out) gets the input once it shows,
// or after a while as it is.
static void WaitUntilShown(ui::Hwnd window) {
    for (int i = 0; i < 500; ++i) {
        bool shown = true;
        RunOnFront([&](Front& front) {
            QWidget* w = front.FindShown(window);
            shown = !w || w->isVisible();
        });
        if (shown) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool PressKey(ui::Hwnd window, int vk, bool down, const std::string& text) {
    WaitUntilShown(window);
    bool sent = false;
    RunOnFront([&](Front& front) { sent = SendKey(front.FindShown(window), vk, down, Qt::NoModifier, Q(text)); });
    return sent;
}

bool TypeKey(ui::Hwnd window, int vk, int modifiers, const std::string& text) {
    WaitUntilShown(window);
    bool sent = false;
    RunOnFront([&](Front& front) {
        Qt::KeyboardModifiers mods;
        if (modifiers & ui::MK_CONTROL) mods |= Qt::ControlModifier;
        if (modifiers & ui::MK_SHIFT) mods |= Qt::ShiftModifier;
        if (modifiers & ui::MK_ALT) mods |= Qt::AltModifier;
        QWidget* w = front.FindShown(window);
        sent = SendKey(w, vk, true, mods, Q(text)) && SendKey(w, vk, false, mods, Q(text));
    });
    return sent;
}

bool PressKeyInBox(int vk, bool down) {
    bool sent = false;
    RunOnFront([&](Front& front) {
        for (auto it = front.boxes.rbegin(); it != front.boxes.rend(); ++it) {
            QMessageBox* b = *it;
            if (!b || !b->isVisible()) continue;
            QWidget* target = b->focusWidget() ? b->focusWidget() : b;
            sent = SendKey(target, vk, down);
            break;
        }
    });
    return sent;
}

namespace {
// A made key goes to a window as the platform's does; false without the window or the key. Qt thread.
bool SendKeyToWindow(QWindow* w, int vk, bool down) {
    const int qtKey = QtKey(vk);
    if (!w || !qtKey) return false;
    QKeyEvent ev(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, HeldModifiers(vk, down));
    ev.setTimestamp(NextKeyStamp());
    QCoreApplication::sendEvent(w, &ev);
    return true;
}
}  // namespace

bool PressKeyAtFocus(int vk, bool down) {
    bool sent = false;
    RunOnFront([&](Front&) { sent = SendKeyToWindow(QGuiApplication::focusWindow(), vk, down); });
    return sent;
}

bool ClickMenuBarMenu(const std::string& title) {
    bool clicked = false;
    RunOnFront([&](Front& front) {
        QMenuBar* bar = front.MenuBar();
        if (!bar) return;
        for (QAction* a : bar->actions()) {
            QString shown = a->text();
            shown.remove(QRegularExpression("\\(&.\\)")).remove('&');
            if (!a->menu() || shown != Q(title)) continue;
            const QRect r = bar->actionGeometry(a);
            if (r.isEmpty()) return;
            // Where the platform's clicks go in: the bar's top-level window.
            QWindow* top = bar->window()->windowHandle();
            if (!top) return;
            const QPointF at = bar->mapTo(bar->window(), r.center());
            // Press and release at the title, as a quick click: the window hands the release
            // to the popup the press opened, which stays open.
            for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent ev(t, at, top->mapToGlobal(at), Qt::LeftButton,
                               t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(top, &ev);
            }
            clicked = QApplication::activePopupWidget() != nullptr;
            return;
        }
    });
    return clicked;
}

bool MenuPopupOpen() {
    bool open = false;
    RunOnFront([&](Front&) { open = qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; });
    return open;
}

bool RepeatKeyAsTyped(int vk, bool marked, int gapMs) {
    const int qtKey = QtKey(vk);
    quint64 stamp = 0;
    bool sent = true;
    // Both at one time, as the server stamps the pair it makes of each repeat.
    for (QEvent::Type t : {QEvent::KeyRelease, QEvent::KeyPress}) {
        if (t == QEvent::KeyPress && gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        RunOnFront([&](Front& front) {
            // Where the keyboard is: a dialog open over the main window has it.
            QMenuBar* bar = front.MenuBar();
            QWindow* w = QGuiApplication::focusWindow();
            if (!w) w = bar ? bar->window()->windowHandle() : nullptr;
            if (!w || !qtKey) {
                sent = false;
                return;
            }
            if (stamp == 0) stamp = NextKeyStamp();
            QKeyEvent ev(t, qtKey, HeldModifiers(vk, true), QString(), marked);
            ev.setTimestamp(stamp);
            QCoreApplication::sendEvent(w, &ev);
        });
        if (!sent) return false;
    }
    return true;
}

bool PressKeyAsTyped(int vk, bool down) {
    bool sent = false;
    RunOnFront([&](Front& front) {
        QMenuBar* bar = front.MenuBar();
        sent = SendKeyToWindow(bar ? bar->window()->windowHandle() : nullptr, vk, down);
    });
    return sent;
}

bool PressKeyInMenu(int vk) {
    bool sent = false;
    RunOnFront([&](Front&) {
        QWidget* popup = QApplication::activePopupWidget();
        sent = SendKeyToWindow(popup ? popup->windowHandle() : nullptr, vk, true);
    });
    return sent;
}

bool TriggerMenuCommand(int command) {
    bool triggered = false;
    RunOnFront([&](Front& front) { triggered = front.TriggerMenu(command); });
    return triggered;
}

bool ClickControl(ui::Hwnd dialog, int controlId) {
    WaitUntilShown(dialog);
    bool clicked = false;
    RunOnFront([&](Front& front) {
        DialogWidget* d = front.FindDialog(dialog);
        if (auto* b = d ? dynamic_cast<QAbstractButton*>(d->ControlWidget(controlId)) : nullptr) {
            b->click();
            clicked = true;
        }
    });
    return clicked;
}

namespace {
// The left button as the user's goes through the window: at the centre of a dialog's control, or
// with controlId 0 on the first point of the dialog that no control covers. Qt thread.
bool MouseAsUser(Front& front, ui::Hwnd dialog, int controlId, std::initializer_list<QEvent::Type> types) {
    DialogWidget* d = front.FindDialog(dialog);
    if (!d || !d->isVisible()) return false;
    QPoint at(-1, -1);
    if (controlId != 0) {
        QWidget* c = d->ControlWidget(controlId);
        if (!c || !c->isVisible() || !c->isEnabled()) return false;
        at = c->mapTo(d, c->rect().center());
    } else {
        for (int y = 2; y < d->height() && at.x() < 0; y += 3)
            for (int x = 2; x < d->width() && at.x() < 0; x += 3)
                if (!d->childAt(x, y)) at = QPoint(x, y);
        if (at.x() < 0) return false;
    }
    QWindow* top = d->window()->windowHandle();
    if (!top) return false;
    const QPointF local = d->mapTo(d->window(), at);
    for (QEvent::Type t : types) {
        QMouseEvent ev(t, local, top->mapToGlobal(local), Qt::LeftButton,
                       t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(top, &ev);
    }
    return true;
}
}  // namespace

namespace {
// A left click as the user's, through the window, at a point of a widget. Qt thread.
bool ClickWidgetAt(QWidget* w, QPoint at) {
    if (!w || !w->isVisible() || !w->isEnabled() || !w->rect().contains(at)) return false;
    QWindow* top = w->window()->windowHandle();
    if (!top) return false;
    const QPointF local = w->mapTo(w->window(), at);
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent ev(t, local, top->mapToGlobal(local), Qt::LeftButton,
                       t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(top, &ev);
    }
    return true;
}
}  // namespace

bool ClickViewAsUser(ui::Hwnd view, int x, int y) {
    WaitUntilShown(view);
    bool clicked = false;
    RunOnFront([&](Front& front) { clicked = ClickWidgetAt(front.FindShown(view), QPoint(x, y)); });
    return clicked;
}

bool ClickToolButton(int command) {
    bool clicked = false;
    RunOnFront([&](Front& front) {
        QWidget* b = front.ToolButtonWidget(command);
        clicked = b && ClickWidgetAt(b, b->rect().center());
    });
    return clicked;
}

bool ClickAsUser(ui::Hwnd dialog, int controlId) {
    WaitUntilShown(dialog);
    bool clicked = false;
    RunOnFront([&](Front& front) {
        clicked = MouseAsUser(front, dialog, controlId, {QEvent::MouseButtonPress, QEvent::MouseButtonRelease});
    });
    return clicked;
}

bool PressAsUser(ui::Hwnd dialog, int controlId, bool down) {
    WaitUntilShown(dialog);
    bool sent = false;
    RunOnFront([&](Front& front) {
        sent = MouseAsUser(front, dialog, controlId, {down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease});
    });
    return sent;
}

ShownPane ShownStatusPane(int pane) {
    ShownPane out;
    RunOnFront([&](Front& front) {
        QLabel* l = pane >= 0 ? front.PaneLabel(static_cast<size_t>(pane)) : nullptr;
        if (!l) return;
        out.text = l->text().toUtf8().toStdString();
        out.width = l->contentsRect().width();
        out.need = l->fontMetrics().horizontalAdvance(l->text());
    });
    return out;
}

bool PressKeyInControl(ui::Hwnd dialog, int controlId, int vk, bool down, const std::string& text) {
    WaitUntilShown(dialog);
    bool sent = false;
    RunOnFront([&](Front& front) {
        DialogWidget* d = front.FindDialog(dialog);
        QWidget* w = d ? d->ControlWidget(controlId) : nullptr;
        if (!w || !w->isVisibleTo(w->window())) return;
        sent = SendKey(w, vk, down, Qt::NoModifier, Q(text));
    });
    return sent;
}

int FocusedControl(ui::Hwnd dialog) {
    int id = 0;
    RunOnFront([&](Front& front) {
        DialogWidget* d = front.FindDialog(dialog);
        QWidget* f = d ? d->window()->focusWidget() : nullptr;
        for (QWidget* w = f; w && w != d; w = w->parentWidget())
            if (QVariant v = w->property("orvexControl"); v.isValid() && w->parentWidget() == d) id = v.toInt();
    });
    return id;
}

bool TypeText(ui::Hwnd dialog, int controlId, const std::string& text) {
    WaitUntilShown(dialog);
    bool typed = false;
    RunOnFront([&](Front& front) {
        DialogWidget* d = front.FindDialog(dialog);
        auto* e = d ? dynamic_cast<QLineEdit*>(d->ControlWidget(controlId)) : nullptr;
        if (!e || !e->isEnabled() || !e->isVisibleTo(e->window())) return;
        e->setFocus(Qt::OtherFocusReason);
        e->selectAll();
        // The characters as the keyboard gives them, so the edit reports them as the user's.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, Q(text));
        QCoreApplication::sendEvent(e, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, Q(text));
        QCoreApplication::sendEvent(e, &release);
        typed = e->text() == Q(text);
    });
    return typed;
}

std::vector<std::string> OpenBoxTexts() {
    std::vector<std::string> out;
    RunOnFront([&](Front& front) {
        for (auto& b : front.boxes)
            if (b && b->isVisible()) out.push_back(b->text().toUtf8().toStdString());
    });
    return out;
}

bool AnswerNewestBox(int button) {
    bool done = false;
    RunOnFront([&](Front& front) {
        for (auto it = front.boxes.rbegin(); it != front.boxes.rend(); ++it) {
            QMessageBox* b = *it;
            if (!b || !b->isVisible()) continue;
            QMessageBox::StandardButton sb = button == ui::IDOK ? QMessageBox::Ok
                                           : button == ui::IDCANCEL ? QMessageBox::Cancel
                                           : button == ui::IDYES ? QMessageBox::Yes
                                           : button == ui::IDNO ? QMessageBox::No
                                           : button == ui::IDRETRY ? QMessageBox::Retry
                                           : button == ui::IDABORT ? QMessageBox::Abort : QMessageBox::Ignore;
            if (QAbstractButton* btn = b->button(sb)) {
                btn->click();
                done = true;
            }
            break;
        }
    });
    return done;
}

}  // namespace qtfront

// Leaks inside the desktop's system libraries (D-Bus, fontconfig) are not ours; the leak
// checker of sanitizer builds is told to skip them.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }
