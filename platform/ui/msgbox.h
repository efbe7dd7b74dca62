// Message boxes from any thread, and the responder through which tests answer them and modal dialogs.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ui {

class Dialog;

// Buttons of message boxes and dialogs, and the two answers a responder may give besides.
enum : int {
    IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7,
    kNoAnswer = 0,       // responder: ask the front end (or take the default)
    kRunDialogLoop = -1  // responder, modal dialogs: run the dialog's loop; someone posts its commands
};

enum : unsigned {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5, MB_TYPEMASK = 0xF,
    MB_ICONHAND = 0x10, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON1 = 0x000, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200, MB_DEFMASK = 0xF00,
};

// Shows a message box and returns the button pressed (IDOK, IDCANCEL, IDYES, IDNO ...).
// Any thread: a worker blocks alone; on the UI thread a nested loop runs (timers fire)
// until the answer comes.
int MessageBox(std::string_view text, std::string_view caption = "", unsigned flags = MB_OK);
inline int AfxMessageBox(std::string_view text, unsigned flags = MB_OK) { return MessageBox(text, "", flags); }

// The answer a box gets with nobody to ask: its default button.
int DefaultAnswer(unsigned flags);

// Every box a thread waits on takes its default answer now (the program is ending).
void AnswerWaitingBoxes();

struct Request {
    enum class Kind { MessageBox, ModalDialog };
    Kind kind = Kind::MessageBox;
    std::string text;     // message, or the dialog's caption
    std::string caption;
    unsigned flags = 0;
    Dialog* dialog = nullptr;  // the modal dialog, initialised; a responder may set controls
};


// Sees every message box and modal dialog before the front end; on the caller's thread.
// An IDOK answer to a dialog runs its OnOK (data exchange), IDCANCEL its OnCancel.
using Responder = std::function<int(const Request&)>;
void SetResponder(Responder responder);

// A box waiting for the front end's answer.
class BoxRequest {
public:
    BoxRequest(std::string text, std::string caption, unsigned flags);
    const std::string& Text() const { return text_; }
    const std::string& Caption() const { return caption_; }
    unsigned Flags() const { return flags_; }
    void Answer(int button);  // from the front end's thread; the first answer counts
    bool Answered() const;
    int WaitAnswer();  // blocks (non-UI threads)
    int AnswerOr(int fallback) const;

private:
    std::string text_, caption_;
    unsigned flags_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int answer_ = 0;
};

}  // namespace ui
