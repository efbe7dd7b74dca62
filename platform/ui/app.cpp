// The UI thread: one queue of posted messages, paints when the queue is empty, timers last,
// and a condition variable so that the thread sleeps when nothing is due.
#include "platform/ui/app.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/frame.h"
#include "platform/ui/frontend.h"
#include "platform/ui/internal.h"
#include "platform/ui/window.h"

namespace ui {

namespace internal {
// Starts at 0; it is atomic, so it can be read and changed without the loop's mutex.
std::atomic<int> g_modalDepth{0};
}

namespace {

using Clock = std::chrono::steady_clock;

// A periodic timer: ms is the period and due the next time it fires. The pair of hwnd and id names
// it, and SetTimer keeps that pair unique.
struct Timer {
    Hwnd hwnd;
    int id;
    int ms;
    Clock::time_point due;
};

// The mutex guards queue, paints, timers, woken, idleDone and ended. The atomics can be read
// without it, but quitting is set under it in PostQuitMessage so that a thread about to sleep
// can't miss the change.
struct Loop {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Message> queue;
    std::deque<Hwnd> paints;
    std::vector<Timer> timers;
    bool woken = false;
    // Set once the idle hook has been started and cleared by the next message, paint or timer, so
    // the hook runs once per burst of work. A mere wake-up does not clear it.
    bool idleDone = false;
    std::thread thread;
    std::atomic<std::thread::id> uiId{};
    std::atomic<bool> quitting{false};
    std::atomic<bool> running{false};
    bool ended = false;  // the thread's function has returned (under mutex)
    int exitCode = 0;

    // An exit() while the thread runs (the toolkit exits when the display goes away) lands
    // here: a joinable std::thread must not be destroyed, or the process aborts.
    ~Loop() {
        if (thread.joinable()) thread.detach();
    }
};

// A function-local static is built at first use, so code that posts during static initialisation
// still finds a constructed loop.
Loop& L() {
    static Loop loop;
    return loop;
}

void WalkAndDispatch(Message& msg) {
    if (msg.kind == MsgKind::Call) {
        if (msg.fn) msg.fn();
        return;
    }
    Window* w = FromHandle(msg.hwnd);
    // The window may have gone since the message was queued; the message is then dropped.
    if (!w) return;
    // The target and then each parent in turn may claim the message. The first PreTranslateMessage
    // that returns true ends it, and Dispatch is not reached.
    for (Window* p = w; p; p = p->GetParent())
        if (p->PreTranslateMessage(msg)) return;
    w->Dispatch(msg);
}

// Runs one unit of work: a message, a paint, a timer, the idle hook, or returns after a wake.
void ProcessNext() {
    // The lock is released before any handler, paint or hook runs. They may post messages, set
    // timers or enter RunModalLoop, which comes back here and takes the same non-recursive mutex.
    Loop& l = L();
    std::unique_lock<std::mutex> lk(l.mutex);
    for (;;) {
        // Tested before the queue, so messages still waiting at a quit are not dispatched.
        if (l.quitting) return;
        if (!l.queue.empty()) {
            Message msg = std::move(l.queue.front());
            l.queue.pop_front();
            l.idleDone = false;
            lk.unlock();
            WalkAndDispatch(msg);
            return;
        }
        if (!l.paints.empty()) {
            Hwnd h = l.paints.front();
            l.paints.pop_front();
            l.idleDone = false;
            lk.unlock();
            if (Window* w = FromHandle(h)) w->PaintNow();
            return;
        }
        Clock::time_point now = Clock::now();
        Timer* next = nullptr;
        for (Timer& t : l.timers)
            if (!next || t.due < next->due) next = &t;
        if (next && next->due <= now) {
            // The next time counts from now, not from the missed due time, so a late timer fires
            // once and not in a burst. A 100 ms timer due at 1000 but reached at 1250 is next due
            // at 1350. This must happen before the unlock, since next points into the timer
            // vector.
            next->due = now + std::chrono::milliseconds(next->ms);
            Message msg;
            msg.kind = MsgKind::Timer;
            msg.hwnd = next->hwnd;
            msg.id = next->id;
            msg.wparam = next->id;
            l.idleDone = false;
            lk.unlock();
            // A timer can outlast its window. KillWindowTimers takes the loop's mutex itself, so
            // it is called only after the unlock.
            if (!FromHandle(msg.hwnd)) {
                internal::KillWindowTimers(msg.hwnd);
                return;
            }
            WalkAndDispatch(msg);
            return;
        }
        // Reached when no message, paint or due timer was found. Returning lets RunModalLoop test
        // done() again; the branches above return after their work as well, so a wake is never
        // held up by more than the work ahead of it.
        if (l.woken) {
            l.woken = false;
            return;
        }
        if (!l.idleDone) {
            // Marked before the hook runs, so that a nested loop started inside the hook does not
            // call it again at once.
            l.idleDone = true;
            lk.unlock();
            internal::OnIdle();
            return;
        }
        if (next)
            l.cv.wait_until(lk, next->due);
        else
            l.cv.wait(lk);
    }
}

void Enqueue(Message msg) {
    Loop& l = L();
    {
        std::lock_guard<std::mutex> lk(l.mutex);
        l.queue.push_back(std::move(msg));
    }
    l.cv.notify_all();
}

}  // namespace

namespace internal {

// Drops the window's pending paints too, not only its timers. Messages already queued for it stay
// and are discarded in WalkAndDispatch once the handle finds no window.
void KillWindowTimers(Hwnd hwnd) {
    Loop& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    std::erase_if(l.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    std::erase(l.paints, hwnd);
}

// Requests for a window that already waits are merged, so three calls before the paint give one
// PaintNow. ProcessNext removes the handle before painting, so a request made during the paint
// queues another.
void QueuePaint(Hwnd hwnd) {
    Loop& l = L();
    {
        std::lock_guard<std::mutex> lk(l.mutex);
        if (std::find(l.paints.begin(), l.paints.end(), hwnd) == l.paints.end()) l.paints.push_back(hwnd);
    }
    l.cv.notify_all();
}

}  // namespace internal

// Clears what an earlier App left behind in the shared loop; without this the Quit in its
// destructor would still be in force.
App::App() {
    Loop& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    l.quitting = false;
    l.exitCode = 0;
}

// The queues are emptied only after Wait, when the thread no longer works on them, so nothing is
// left over for a later App.
App::~App() {
    Quit(0);
    Wait();
    Loop& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    l.queue.clear();
    l.paints.clear();
    l.timers.clear();
    l.woken = false;
}

void App::Start(std::function<void()> init) {
    Loop& l = L();
    // running stays true until Wait has joined the thread, so a Start before that does nothing,
    // even when the loop has already ended.
    if (l.running) return;
    l.quitting = false;
    l.running = true;
    {
        std::lock_guard<std::mutex> lk(l.mutex);
        l.ended = false;
    }
    // Start returns only after uiId is set, so IsUiThread and Invoke give the right answer from
    // then on. It does not wait for init.
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    l.thread = std::thread([&l, init = std::move(init), &started] {
        l.uiId = std::this_thread::get_id();
        started.set_value();
        if (init) init();
        while (!l.quitting) ProcessNext();
        // Cleared before the front end is told, so from here IsUiThread is false even on this
        // thread.
        l.uiId = std::thread::id();
        internal::CallFrontend([](Frontend& f) { f.UiThreadEnded(); });
        // Told under the lock: a waiter at the program's exit may destroy the loop once it
        // wakes, and this thread must not touch it after that.
        std::lock_guard<std::mutex> lk(l.mutex);
        l.ended = true;
        l.cv.notify_all();
    });
    ready.wait();
}

void App::Quit(int exitCode) { PostQuitMessage(exitCode); }

void PostQuitMessage(int exitCode) {
    Loop& l = L();
    {
        std::lock_guard<std::mutex> lk(l.mutex);
        // The first quit decides the code: after PostQuitMessage(3), the Quit(0) of the destructor
        // leaves 3.
        if (!l.quitting) l.exitCode = exitCode;
        l.quitting = true;
    }
    l.cv.notify_all();
}

int App::Wait() {
    Loop& l = L();
    if (l.thread.joinable()) {
        // A thread can't join itself, so on the UI thread this returns the code known so far
        // without waiting.
        if (l.thread.get_id() == std::this_thread::get_id()) return l.exitCode;
        l.thread.join();
    }
    l.running = false;
    return l.exitCode;
}

bool App::WaitFor(int ms) {
    Loop& l = L();
    if (IsUiThread()) return false;
    if (!l.running) return true;
    // No join here: another thread may be joining already (main in Wait while an exit() runs).
    std::unique_lock<std::mutex> lk(l.mutex);
    return l.cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return l.ended; });
}

bool App::Running() const { return L().running && !L().quitting; }

void Post(std::function<void()> fn) {
    Message msg;
    msg.kind = MsgKind::Call;
    msg.fn = std::move(fn);
    Enqueue(std::move(msg));
}

void Invoke(const std::function<void()>& fn) {
    Loop& l = L();
    // With no loop to take the call, fn runs on the calling thread; a post would never be
    // answered.
    if (IsUiThread() || !l.running || l.quitting) {
        fn();
        return;
    }
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool started = false, done = false, abandoned = false;
    };
    // Shared with the posted call, which can outlive this function when the caller gives up. fn is
    // captured by reference and is therefore touched only after abandoned has been checked.
    auto st = std::make_shared<State>();
    Post([&fn, st] {
        {
            // The caller may have given up at a quit; then fn is gone and must not run.
            std::lock_guard<std::mutex> lk(st->m);
            if (st->abandoned) return;
            st->started = true;
        }
        fn();
        {
            std::lock_guard<std::mutex> lk(st->m);
            st->done = true;
        }
        st->cv.notify_all();
    });
    // Once the call has started, wait for its end whatever happens; a quit before it started
    // means it never will.
    std::unique_lock<std::mutex> lk(st->m);
    while (!st->done) {
        if (!st->started && l.quitting) {
            st->abandoned = true;
            return;
        }
        // The wait has a limit because a quit signals the loop's condition variable and not this
        // one; quitting is looked at again every 20 ms.
        st->cv.wait_for(lk, std::chrono::milliseconds(20));
    }
}

bool PostWindowMessage(Message msg) {
    if (msg.kind != MsgKind::Call) {
        // A posted call has no window and skips the check. True means only that the message was
        // queued: its window can still go before the dispatch.
        auto lk = LockModel();
        if (!FromHandle(msg.hwnd)) return false;
    }
    Enqueue(std::move(msg));
    return true;
}

bool PostMessage(Hwnd hwnd, int msgNo, intptr_t wparam, intptr_t lparam) {
    Message m;
    m.hwnd = hwnd;
    m.wparam = wparam;
    m.lparam = lparam;
    switch (msgNo) {
        case WM_COMMAND:
            m.kind = MsgKind::Command;
            // A wparam of 0x03000065 gives id 0x65 (101) and code 0x0300, which is EN_CHANGE.
            m.id = static_cast<int>(wparam & 0xFFFF);
            m.code = static_cast<int>((wparam >> 16) & 0xFFFF);
            break;
        case WM_CLOSE: m.kind = MsgKind::Close; break;
        case WM_KEYDOWN: m.kind = MsgKind::KeyDown; m.id = static_cast<int>(wparam); break;
        case WM_KEYUP: m.kind = MsgKind::KeyUp; m.id = static_cast<int>(wparam); break;
        case WM_TIMER: m.kind = MsgKind::Timer; m.id = static_cast<int>(wparam); break;
        default: m.kind = MsgKind::User; m.id = msgNo; break;
    }
    return PostWindowMessage(std::move(m));
}

bool PostCommand(int id) {
    Hwnd h = 0;
    {
        // The model lock covers only the reading of the handle; PostMessage takes it again for its
        // own check.
        auto lk = LockModel();
        if (Frame* f = MainFrame()) h = f->GetSafeHwnd();
    }
    return PostMessage(h, WM_COMMAND, id, 0);
}

bool IsUiThread() { return L().uiId.load() == std::this_thread::get_id(); }

bool Quitting() { return L().quitting; }

bool RunModalLoop(const std::function<bool()>& done) {
    Loop& l = L();
    // A quit wins over done(), and done() is asked before the first unit of work, so a condition
    // already met returns without dispatching anything.
    while (!l.quitting) {
        if (done()) return true;
        ProcessNext();
    }
    return false;
}

void WakeUiThread() {
    Loop& l = L();
    {
        std::lock_guard<std::mutex> lk(l.mutex);
        // The flag stays set while the UI thread is busy, so a wake sent then is found later by
        // ProcessNext instead of being lost.
        l.woken = true;
    }
    l.cv.notify_all();
}

bool PeekMessage(Message* out, std::optional<MsgKind> kind, bool remove) {
    if (!IsUiThread()) return false;
    Loop& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    for (auto it = l.queue.begin(); it != l.queue.end(); ++it) {
        // Posted calls are the model's own machinery (Invoke waits on them), not window messages.
        if (kind ? it->kind != *kind : it->kind == MsgKind::Call) continue;
        if (out) *out = *it;
        if (remove) l.queue.erase(it);
        return true;
    }
    return false;
}

bool MessageWaiting(Hwnd hwnd, MsgKind kind, int id) {
    if (hwnd == 0) return false;
    Loop& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    for (const Message& m : l.queue)
        if (m.hwnd == hwnd && m.kind == kind && (id < 0 || m.id == id)) return true;
    return false;
}

void SetTimer(Hwnd hwnd, int id, int ms) {
    Loop& l = L();
    // A period of 0 would make the timer due again at once, and ProcessNext would never get past
    // it to the wake flag or the idle hook.
    if (ms < 1) ms = 1;
    {
        std::lock_guard<std::mutex> lk(l.mutex);
        auto due = Clock::now() + std::chrono::milliseconds(ms);
        for (Timer& t : l.timers)
            if (t.hwnd == hwnd && t.id == id) {
                t.ms = ms;
                t.due = due;
                l.cv.notify_all();
                return;
            }
        l.timers.push_back(Timer{hwnd, id, ms, due});
    }
    l.cv.notify_all();
}

// A tick that ProcessNext has already taken is still delivered, and so is a WM_TIMER message
// posted to the queue.
void KillTimer(Hwnd hwnd, int id) {
    Loop& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    std::erase_if(l.timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
}

}  // namespace ui
