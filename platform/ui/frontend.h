// The seam between the window model and a display: refresh requests and questions to the user.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/ui/app.h"
#include "platform/ui/msgbox.h"

namespace ui {

// Implemented by the Qt front end; absent when headless.
class Frontend {
public:
    virtual ~Frontend() = default;
    // The model changed. Called on any thread, at most once per pending refresh; must not
    // block. The front end calls TakeRefresh() and reads the model under LockModel().
    virtual void Refresh() = 0;
    // Shows a message box without blocking; the answer comes back through req->Answer.
    virtual void ShowMessageBox(std::shared_ptr<BoxRequest> req) = 0;
    // The UI thread has ended; the display should close.
    virtual void UiThreadEnded() = 0;
};

// Installs the front end (null removes it; pending boxes then get their default answer).
void SetFrontend(Frontend* frontend);
Frontend* GetFrontend();
// Says that a front end is about to be installed: until it is (or this is cleared), message
// boxes and modal dialogs wait for it instead of taking their headless default answers.
// Call before App::Start when the program will show Qt.
void SetFrontendPending(bool pending);
// Clears the pending-refresh flag; call before reading the model.
void TakeRefresh();

}  // namespace ui

namespace ui {

// The last focus request of the model (a window, or a control of a dialog when control is
// not 0); serial grows with each request so the front end applies each one once.
struct FocusRequest {
    Hwnd hwnd = 0;
    int control = 0;
    uint64_t serial = 0;
};
FocusRequest GetFocusRequest();
void RequestFocus(Hwnd hwnd, int control);

}  // namespace ui
