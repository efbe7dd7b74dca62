// Message boxes: the responder first, then the front end, else the default button (headless).
#include "platform/ui/msgbox.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/sys/process.h"
#include "platform/ui/frontend.h"
#include "platform/ui/internal.h"

namespace ui {

namespace {
std::mutex g_mutex;  // responder and pending boxes
Responder g_responder;
std::vector<std::shared_ptr<BoxRequest>> g_pending;

// Keeps a box in g_pending for as long as its MessageBox call waits, so AnswerPendingBoxes can
// reach it. The destructor removes it on every way out, and std::erase compares the pointers, so
// another box with the same text stays.
struct Pending {
    explicit Pending(std::shared_ptr<BoxRequest> r) : req(std::move(r)) {
        std::lock_guard<std::mutex> lk(g_mutex);
        g_pending.push_back(req);
    }
    ~Pending() {
        std::lock_guard<std::mutex> lk(g_mutex);
        std::erase(g_pending, req);
    }
    std::shared_ptr<BoxRequest> req;
};
}  // namespace

// Returns a copy, so the responder runs without g_mutex held and may itself show a box or call
// SetResponder.
Responder CurrentResponder() {
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_responder;
}

void SetResponder(Responder responder) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_responder = std::move(responder);
}

// The low four bits choose the row and bits 8 to 11 the column. MB_YESNO | MB_DEFBUTTON2 is 0x104:
// row 4, column 1, so 7 (IDNO). An unknown type counts as MB_OK, and a default button that the row
// lacks falls back to the first.
int DefaultAnswer(unsigned flags) {
    static const int kButtons[6][3] = {
        {1, 0, 0}, {1, 2, 0}, {3, 4, 5},
        {6, 7, 2}, {6, 7, 0}, {4, 2, 0},
    };
    unsigned type = flags & MB_TYPEMASK;
    if (type > 5) type = 0;
    unsigned def = (flags & MB_DEFMASK) >> 8;
    if (def > 2 || kButtons[type][def] == 0) def = 0;
    return kButtons[type][def];
}

int MessageBox(std::string_view text, std::string_view caption, unsigned flags) {
    // A signal is ending the program: nobody answers a box any more.
    if (sys::ProcessEnding()) return DefaultAnswer(flags);
    if (Responder r = CurrentResponder()) {
        Request q;
        q.kind = Request::Kind::MessageBox;
        q.text = std::string(text);
        q.caption = std::string(caption);
        q.flags = flags;
        int a = r(q);
        // Zero or a negative answer is no button, so the box goes on to the front end.
        if (a > 0) return a;
    }
    if (internal::WaitForFrontend()) {
        auto req = std::make_shared<BoxRequest>(std::string(text), std::string(caption), flags);
        Pending pending(req);  // registered first: a front end that goes away answers it
        // The front end can go away after the wait above; the box then answers itself, or the wait
        // below would have nothing to end it.
        if (!internal::CallFrontend([&](Frontend& f) { f.ShowMessageBox(req); }))
            req->Answer(DefaultAnswer(flags));
        if (IsUiThread()) {
            ++internal::g_modalDepth;
            // Ending, every open box gives way, however deep they are nested.
            RunModalLoop([&] { return req->Answered() || sys::ProcessEnding(); });
            --internal::g_modalDepth;
            // The loop also stops when the process is ending, perhaps with no answer given, hence
            // the fallback.
            return req->AnswerOr(DefaultAnswer(flags));
        }
        return req->WaitAnswer();
    }
    int a = DefaultAnswer(flags);
    std::fprintf(stderr, "message box (no one to answer, button %d): %.*s\n", a, static_cast<int>(text.size()),
                 text.data());
    return a;
}

void AnswerWaitingBoxes() { internal::AnswerPendingBoxes(); }

namespace internal {
void AnswerPendingBoxes() {
    std::vector<std::shared_ptr<BoxRequest>> boxes;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        // The copy shares ownership of the requests, so they outlive their callers' return, and
        // Answer runs without g_mutex, which Pending's destructor needs.
        boxes = g_pending;
    }
    for (auto& b : boxes) b->Answer(DefaultAnswer(b->Flags()));
}
}  // namespace internal

BoxRequest::BoxRequest(std::string text, std::string caption, unsigned flags)
    : text_(std::move(text)), caption_(std::move(caption)), flags_(flags) {}

void BoxRequest::Answer(int button) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (answer_ != 0) return;
        answer_ = button > 0 ? button : DefaultAnswer(flags_);
    }
    // Two kinds of waiter: a worker sleeps on cv_ in WaitAnswer, while the UI thread sits in a
    // nested loop that has to wake to test Answered again.
    cv_.notify_all();
    WakeUiThread();
}

bool BoxRequest::Answered() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return answer_ != 0;
}

int BoxRequest::WaitAnswer() {
    std::unique_lock<std::mutex> lk(mutex_);
    // Ending, nobody answers any more: the box gives way at once, also one a worker thread shows.
    while (answer_ == 0) {
        if (sys::ProcessEnding()) return DefaultAnswer(flags_);
        // The end of the process does not signal cv_, so the wait is cut into 20 ms slices to
        // notice it.
        cv_.wait_for(lk, std::chrono::milliseconds(20));
    }
    return answer_;
}

int BoxRequest::AnswerOr(int fallback) const {
    std::lock_guard<std::mutex> lk(mutex_);
    return answer_ != 0 ? answer_ : fallback;
}

}  // namespace ui
