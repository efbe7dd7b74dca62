// Dialogs built from dialog templates: controls by id, modeless and modal use, data exchange.
#pragma once
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

namespace ui {

class Dialog;

// Direction and target of one data exchange (the framework's CDataExchange).
class DataExchange {
public:
    DataExchange(Dialog& dialog, bool save) : m_pDlgWnd(&dialog), m_bSaveAndValidate(save) {}
    Dialog* m_pDlgWnd;
    bool m_bSaveAndValidate;  // true: controls -> members
    int m_lastControl = 0;    // the control of the last DDX call (focus goes there on failure)
    // Set: a failure's message goes here, unshown, and the focus stays where it is (the caller
    // puts the field right before it shows the message).
    std::string* m_refusal = nullptr;
    // Shows the message, puts the focus on the last control and abandons the exchange.
    [[noreturn]] void Fail(const std::string& message);
    // A text that is no number: its refusal waits for the check that follows in the same field,
    // so that the message says what the field takes; the next field's exchange, or the end of
    // the exchange, refuses it as no number.
    // `beyond` is the number the text names when the field cannot hold it (±inf, a float field's
    // 1e40, an integer field's 1e40 or 5.5), NaN when the text names no number (nan, abc); an
    // integer field holds lo to hi.
    void Unreadable(bool integer, double beyond = std::numeric_limits<double>::quiet_NaN(), double lo = 0,
                    double hi = 0);
    void SettleUnreadable();
    bool HasUnreadable() const { return unreadable_ != 0; }
    bool UnreadableInteger() const { return unreadable_ == 2; }
    double UnreadableValue() const { return beyond_; }
    double IntegerLow() const { return lo_; }
    double IntegerHigh() const { return hi_; }

private:
    int unreadable_ = 0;  // 1 a number, 2 an integer was expected and not read
    double beyond_ = std::numeric_limits<double>::quiet_NaN();
    double lo_ = 0, hi_ = 0;
};

// Exchange helpers. On save a bad entry shows a message box that names the field by its label
// and says what it takes ("X步进当量: 须大于 0"; a field without a label gets the framework's
// message), the focus goes to the field and UpdateData returns false; the member keeps its old
// value.
void DDX_Text(DataExchange& dx, int id, int& value);
void DDX_Text(DataExchange& dx, int id, unsigned& value);
void DDX_Text(DataExchange& dx, int id, long& value);
void DDX_Text(DataExchange& dx, int id, short& value);
void DDX_Text(DataExchange& dx, int id, double& value);
void DDX_Text(DataExchange& dx, int id, float& value);
// A float setting held in a double member: the double its shortest text names, so the field
// shows 0.01 for the float 0.01 (not its binary widening) and OK stores the same float back.
double FloatAsTyped(float v);
void DDX_Text(DataExchange& dx, int id, std::string& value);
void DDX_Check(DataExchange& dx, int id, int& value);
// Index of the checked radio button in the group that starts at id (-1 none checked).
void DDX_Radio(DataExchange& dx, int id, int& value);
void DDX_CBIndex(DataExchange& dx, int id, int& value);
void DDX_CBString(DataExchange& dx, int id, std::string& value);
void DDX_LBIndex(DataExchange& dx, int id, int& value);
void DDX_Slider(DataExchange& dx, int id, int& value);
// Range checks after a save; on failure the framework's range message, as above.
void DDV_MinMaxInt(DataExchange& dx, int value, int minVal, int maxVal);
void DDV_MinMaxDouble(DataExchange& dx, double value, double minVal, double maxVal);
void DDV_MinMaxFloat(DataExchange& dx, float value, float minVal, float maxVal);
void DDV_MaxChars(DataExchange& dx, const std::string& value, int maxChars);
// Refuse, with the number message of the field just exchanged, a value the program cannot use:
// one not above 0 (a speed, a step equivalent), or one below 0 (a length).
void DDV_Positive(DataExchange& dx, double value);
void DDV_NotNegative(DataExchange& dx, double value);
// Refuses, with the number message, a double the program keeps as a float beyond a float's range.
void DDV_FitsFloat(DataExchange& dx, double value);
// Refuses a value below the least the program can use, naming that least.
void DDV_AtLeast(DataExchange& dx, double value, double minVal);
// Refuses a value above the most the program can use (a length no table reaches), naming it.
void DDV_AtMost(DataExchange& dx, double value, double maxVal);
// Refuses a value not above lo or above hi, naming both ("须大于 0 且不大于 6000").
void DDV_AboveAtMost(DataExchange& dx, double value, double lo, double hi);
// Refuses, with the number message, a text the caller found not to be a number (a list entry).
void DDV_Number(DataExchange& dx, bool isNumber);
// How DDX_Text reads a field's text on a save: false when the text is no int (no float), as
// for a field read while it is typed into, which refuses nothing before OK.
bool ReadsAs(const std::string& text, int& value);
bool ReadsAs(const std::string& text, float& value);
// A field that acts the moment it is left (the operation panel's): its text is read as the data
// exchange reads it and held to `check` (DDV calls on the value read; the value in force, as the
// field shows it, stands unchecked: a stored value is not the operator's typing). What it does not
// take is refused with the exchange's message, naming the field and what it takes (a text that
// is no number asks for one), and the field shows `value`, the one in force, again without
// keeping the focus: the arrow keys must jog on. True, the value taken, when the field takes it.
bool TakeField(Dialog& dialog, int id, int& value, const std::function<void(DataExchange&, int)>& check = {});
bool TakeField(Dialog& dialog, int id, float& value, const std::function<void(DataExchange&, float)>& check = {});

// True while a modal dialog (not a message box) runs its loop on the UI thread. Any thread.
bool ModalDialogOpen();

class Dialog : public Window {
public:
    explicit Dialog(int templateId = 0, Window* parent = nullptr);
    ~Dialog() override;

    int TemplateId() const { return templateId_; }
    // The template the controls are built from; a dialog without a resource may make its own.
    virtual const DialogTemplate* Template() const;

    // Modeless: builds the controls, runs OnInitDialog, then shows the dialog, so that it never
    // shows half set up. UI thread.
    virtual bool Create(int templateId = 0, Window* parent = nullptr);
    // Create leaves the dialog hidden: its owner places it, then shows it.
    void ShowOnCreate(bool show) { showOnCreate_ = show; }
    bool Create(Window* parent) { return Create(0, parent); }
    // Modal: as Create, then a nested loop on the UI thread until EndDialog; the answer comes
    // from the responder, else the front end, else (headless) IDCANCEL. Another thread's call
    // runs the dialog on the UI thread and waits.
    virtual int DoModal();
    void EndDialog(int result);
    bool IsModal() const { return modal_; }
    bool Ended() const;

    // The control of that id. A missing id gets a hidden stand-in (logged), never a crash.
    Control& GetDlgItem(int id);
    Control* FindDlgItem(int id);
    std::vector<Control*> Controls();
    // Grows each time the controls are built anew (each Create and DoModal).
    uint64_t ControlsGeneration() const;

    // The name of a field as the operator reads it: the name its template gives it, else the
    // text of the nearest label before it (blanks and a trailing colon dropped); empty if none.
    std::string FieldName(int id);

    void SetDlgItemText(int id, std::string_view text) { GetDlgItem(id).SetWindowText(text); }
    std::string GetDlgItemText(int id) { return GetDlgItem(id).GetWindowText(); }
    void SetDlgItemInt(int id, int value);
    int GetDlgItemInt(int id, bool* ok = nullptr);
    void CheckDlgButton(int id, int check) { GetDlgItem(id).SetCheck(check); }
    int IsDlgButtonChecked(int id) { return GetDlgItem(id).GetCheck(); }
    void CheckRadioButton(int firstId, int lastId, int checkId);
    void GotoDlgCtrl(int id) { GetDlgItem(id).SetFocus(); }

    // Members <-> controls through DoDataExchange; false (after a message box) on bad input.
    bool UpdateData(bool save = true);
    // The same for only the fields `exchange` names (a field checked on its own focus loss).
    bool UpdateFields(bool save, const std::function<void(DataExchange&)>& exchange);

    // Background colour for the dialog and the default colours of its controls.
    void SetBackColor(COLORREF back);
    COLORREF BackColor() const;

    virtual bool OnInitDialog();  // default: UpdateData(false); true
    virtual void OnOK();          // default: UpdateData(true), then EndDialog(IDOK)
    virtual void OnCancel();      // default: EndDialog(IDCANCEL)
    virtual void DoDataExchange(DataExchange& dx) { (void)dx; }
    void OnCommand(int id, int code) override;  // map, then IDOK/IDCANCEL
    void DestroyWindow() override;
    void OnClose() override { OnCancel(); }

protected:
    void BuildControls();
    int templateId_;
    Window* requestedParent_;
    bool showOnCreate_ = true;

private:
    std::vector<std::unique_ptr<Control>> controls_;
    uint64_t generation_ = 0;
    bool modal_ = false;
    bool ended_ = false;
    int result_ = IDCANCEL;
    COLORREF back_ = CLR_INVALID;
};

// A dialog docked at one side of the frame (the framework's dialog bar).
class DialogBar : public Dialog {
public:
    enum class Side { Left, Right, Top, Bottom };
    explicit DialogBar(int templateId = 0) : Dialog(templateId) {}
    ~DialogBar() override;
    bool Create(Window* frame, int templateId, Side side);
    Side GetSide() const { return side_; }
    void OnOK() override {}      // Return does not close a bar
    void OnCancel() override {}  // nor does Esc

private:
    using Dialog::Create;
    Side side_ = Side::Right;
};

}  // namespace ui
