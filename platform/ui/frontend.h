// The seam between the window model and a display: refresh requests and questions to the user.
#pragma once
#include <memory>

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
// Clears the pending-refresh flag; call before reading the model.
void TakeRefresh();

}  // namespace ui
