// Property sheets: a modal dialog with a row of page tabs, OK, Cancel and Apply, whose pages are
// dialogs of their own templates shown one at a time inside it; and the owner-drawn control, a
// child surface that paints and takes the mouse in place of a template's control.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/view.h"

namespace ui {

class PropertySheet;

// A page: a dialog built from its template as a child of the sheet.
class PropertyPage : public Dialog {
public:
    explicit PropertyPage(int templateId) : Dialog(templateId) {}
    // Before the sheet's OK: the page's values can be taken (exchange with save). False keeps
    // the sheet open on this page; the exchange has said why.
    virtual bool OnKillActive() { return UpdateData(true); }
    // The sheet's OK: exchange with save.
    void OnOK() override;
    void OnCancel() override {}
    PropertySheet* Sheet() const { return sheet_; }

private:
    friend class PropertySheet;
    PropertySheet* sheet_ = nullptr;
};

class PropertySheet : public Dialog {
public:
    static constexpr int kFirstTab = 0x3000;  // tab buttons: kFirstTab + page index
    static constexpr int kApply = 0x3021;

    PropertySheet(std::string caption, Window* parent = nullptr, int firstPage = 0);
    ~PropertySheet() override;

    // Pages in tab order; the sheet does not own them.
    void AddPage(PropertyPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    PropertyPage* GetPage(int i) const { return pages_[static_cast<size_t>(i)]; }
    int GetActiveIndex() const { return active_; }
    void SetActivePage(int index);

    const DialogTemplate* Template() const override { return &template_; }
    bool OnInitDialog() override;
    // Every page's OK in order; the sheet closes only when each accepted.
    void OnOK() override;
    void OnCancel() override;
    void DestroyWindow() override;

private:
    void DestroyPages();
    std::string caption_;
    std::vector<PropertyPage*> pages_;
    int active_ = 0;
    DialogTemplate template_;
};

// A control drawn by its owner: a surface at the rectangle of a template control, with paint and
// mouse handlers (OnPaint, OnLButtonDown, OnMouseMove ...) that the owner overrides.
class OwnerDrawControl : public View {
public:
    // Covers the control of that id in the dialog (which must be built) and hides the control.
    bool Attach(Dialog& dialog, int controlId);
    void OnSize(int width, int height) override;
    bool OnEraseBkgnd(Dc& dc) override;
    void OnPaint(Dc& dc) override { OnDraw(dc); }
};

}  // namespace ui
