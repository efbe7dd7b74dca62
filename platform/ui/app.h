// The UI thread of the window model: its message queue, nested modal loops and timers.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

namespace ui {

class Window;
using Hwnd = int;  // a window's handle; 0 names no window

// Window message numbers that PostMessage understands; others from WM_USER go to OnUser.
enum : int {
    WM_CLOSE = 0x0010,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    WM_USER = 0x0400,
};

// Flags of mouse messages (the framework's MK_ values).
enum : int { MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08, MK_MBUTTON = 0x10 };
// Key messages carry the modifiers held when the key went down (Shift, Control as above).
// MK_TEXTFIELD marks a key that a text field with the keyboard focus took: it edits there (a jog
// key never goes down in the key state table then). MK_REPEAT marks a key-down that the keyboard's
// auto-repeat made while the key stays held, not a press of its own.
enum : int { MK_ALT = 0x20, MK_TEXTFIELD = 0x40, MK_REPEAT = 0x80 };

// Notification codes carried by command messages from controls.
enum : int {
    BN_CLICKED = 0,
    CBN_SELCHANGE = 1,
    LBN_SELCHANGE = 1,
    EN_SETFOCUS = 0x0100,
    EN_KILLFOCUS = 0x0200,
    EN_CHANGE = 0x0300,
};

enum class MsgKind {
    Call,         // a posted function
    Command,      // id = command or control id, code = notification
    Timer,        // id = timer id
    KeyDown,      // id = virtual key
    KeyUp,
    Char,         // id = character (UTF-32)
    LButtonDown,  // x, y in client pixels, code = MK_ flags
    LButtonUp,
    LButtonDblClk,
    MouseMove,
    RButtonDown,
    MouseWheel,   // wparam = wheel delta (120 per notch)
    Scroll,       // a slider moved: id = control id, wparam = position
    Size,         // x, y = new client width and height
    Close,
    User,         // id = message number, wparam, lparam
};

struct Message {
    MsgKind kind = MsgKind::Call;
    Hwnd hwnd = 0;
    int id = 0;
    int code = 0;
    intptr_t wparam = 0;
    intptr_t lparam = 0;
    int x = 0, y = 0;
    std::function<void()> fn;
};

// Owns the UI thread. One App at a time per process; its destructor quits and joins.
class App {
public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Starts the UI thread; init runs first on it (build the frame there), then the loop.
    void Start(std::function<void()> init = {});
    // Asks every loop of the UI thread to end (nested loops return first). Any thread.
    void Quit(int exitCode = 0);
    // Waits for the UI thread to end; its exit code.
    int Wait();
    // Waits at most `ms` for the UI thread's work to end; true when it has. It does not join
    // (Wait does). From the UI thread itself the answer is false at once.
    bool WaitFor(int ms);
    bool Running() const;
};

// Runs fn on the UI thread, after the messages already queued. Any thread.
void Post(std::function<void()> fn);
// Runs fn on the UI thread and waits for it; from the UI thread it runs at once.
// Never call it from the front end's thread.
void Invoke(const std::function<void()>& fn);
// Queues a message for its window; false when the window does not exist. Any thread.
bool PostWindowMessage(Message msg);
// The framework's PostMessage: WM_COMMAND (wparam low word id, high word code), WM_CLOSE,
// WM_KEYDOWN/UP (wparam vk), WM_TIMER (wparam id), else a user message for OnUser.
bool PostMessage(Hwnd hwnd, int msg, intptr_t wparam = 0, intptr_t lparam = 0);
// A command for the main frame's routing (menu, toolbar, accelerator ids).
bool PostCommand(int id);

// Ends the UI thread's loops (the framework's PostQuitMessage). Any thread.
void PostQuitMessage(int exitCode = 0);

bool IsUiThread();
// True once Quit was called; loops end.
bool Quitting();

// Dispatches messages on the UI thread until done() is true (checked after every message and
// every wake-up) or Quit is called; false on Quit. Timers fire inside it. UI thread only.
bool RunModalLoop(const std::function<bool()>& done);
// Wakes the UI thread so that a modal loop tests done() again. Any thread.
void WakeUiThread();

// Looks at the UI thread's queue: the first window message (of the given kind when one is given;
// posted calls only when MsgKind::Call is asked for),
// copied to out when out is not null and removed when remove is set; the message is not
// dispatched. On any other thread there is no queue and the answer is false.
bool PeekMessage(Message* out, std::optional<MsgKind> kind = std::nullopt, bool remove = true);
// A posted message of this kind for this window waits in the queue (of any id when id < 0): a
// loop that holds the UI thread sees a stop the operator asked for. Any thread.
bool MessageWaiting(Hwnd hwnd, MsgKind kind, int id = -1);

// Timers deliver MsgKind::Timer to the window on the UI thread, also inside nested loops.
// Setting an existing id restarts it with the new period. Any thread.
void SetTimer(Hwnd hwnd, int id, int ms);
void KillTimer(Hwnd hwnd, int id);

}  // namespace ui
