/*
 * Builds a tabbed dialog in code rather than from a resource: the constructor and AddPage fill
 * template_, and OnInitDialog then creates the pages as children, sizes the sheet around them and
 * wires the tabs and Apply. Pages stay created while hidden, so switching tabs only changes which
 * one is visible. OK asks the created pages to accept their values before any of them stores, and
 * DestroyWindow takes the pages down before the sheet. The owner-drawn control at the end replaces
 * a template control with a view of its own.
 */
#include "platform/ui/propsheet.h"

#include <algorithm>

namespace ui {

namespace {
constexpr int kTabHeight = 28;
}

void PropertyPage::OnOK() { UpdateData(true); }

PropertySheet::PropertySheet(std::string caption, Window* parent, int firstPage)
    : Dialog(0, parent), caption_(std::move(caption)), active_(firstPage) {
    // The caption is given once, so it serves as both the Chinese and the English text. The
    // rectangles below stay empty because OnInitDialog places the buttons once the page sizes are
    // known.
    template_.caption = Text{caption_, caption_};
    template_.controls.push_back(ControlTemplate{IDOK, ControlKind::Button, Text{"确定", "OK"}, Rect(), kStyleDefault, 0});
    template_.controls.push_back(ControlTemplate{IDCANCEL, ControlKind::Button, Text{"取消", "Cancel"}, Rect(), 0, 0});
    template_.controls.push_back(ControlTemplate{kApply, ControlKind::Button, Text{"应用", "Apply"}, Rect(), 0, 0});
}

// The pages belong to the derived sheet and are gone by now; each unregistered itself.
PropertySheet::~PropertySheet() = default;

// Call before the sheet is created, since OnInitDialog creates the pages and connects their tabs.
// Inserting at the page's index keeps tab order: two pages give 0x3000, 0x3001, OK, Cancel, Apply.
// Indexes 0 to 32 keep the tab ids below kApply.
void PropertySheet::AddPage(PropertyPage* page) {
    page->sheet_ = this;
    const DialogTemplate* t = page->Template();
    Text name = t ? t->caption : Text{};
    const int index = static_cast<int>(pages_.size());
    // The tabs are a radio group in front of the buttons.
    template_.controls.insert(template_.controls.begin() + index,
                              ControlTemplate{kFirstTab + index, ControlKind::Radio, name, Rect(),
                                              index == 0 ? uint32_t{kStyleGroup} : 0u, 0});
    pages_.push_back(page);
}

bool PropertySheet::OnInitDialog() {
    // Each page is built from its own template; the sheet is as large as the largest page.
    int width = 0, height = 0;
    for (PropertyPage* p : pages_) {
        p->Create(0, this);
        WinRect pr = p->GetWindowRect();
        width = std::max(width, pr.Width());
        height = std::max(height, pr.Height());
        p->MoveWindow(WinRect{0, kTabHeight, pr.Width(), kTabHeight + pr.Height()});
        p->ShowWindow(SW_HIDE);
        // The tab already carries the page's caption.
        p->SetWindowText("");
    }
    width = std::max(width, 360);
    {
        // Held over the whole layout, so the display does not read a half-placed sheet.
        auto lk = LockModel();
        for (size_t i = 0; i < pages_.size(); ++i) {
            const int x = static_cast<int>(i) * 110 + 4;
            GetDlgItem(kFirstTab + static_cast<int>(i)).MoveWindow(WinRect{x, 2, x + 106, kTabHeight - 2});
        }
        // With a largest page of 300 by 200, width is raised to 360 and y is 28 + 200 + 6 = 234.
        // OK then spans 120 to 196, Cancel 200 to 276, Apply 280 to 356, and the sheet is 268
        // high.
        const int y = kTabHeight + height + 6;
        GetDlgItem(IDOK).MoveWindow(WinRect{width - 240, y, width - 164, y + 24});
        GetDlgItem(IDCANCEL).MoveWindow(WinRect{width - 160, y, width - 84, y + 24});
        GetDlgItem(kApply).MoveWindow(WinRect{width - 80, y, width - 4, y + 24});
        WinRect r = GetWindowRect();
        MoveWindow(WinRect{r.left, r.top, r.left + width, r.top + y + 34});
    }
    for (size_t i = 0; i < pages_.size(); ++i) {
        const int index = static_cast<int>(i);
        // The index is captured by value, as each tab's command runs long after the loop has
        // ended.
        AddCommand(kFirstTab + index, [this, index] { SetActivePage(index); });
    }
    AddCommand(kApply, [this] {
        for (PropertyPage* p : pages_) p->OnOK();
    });
    // The first page is checked only here, because the constructor runs before any page is added.
    if (active_ < 0 || active_ >= GetPageCount()) active_ = 0;
    SetActivePage(active_);
    return true;
}

void PropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount()) return;
    active_ = index;
    for (int i = 0; i < GetPageCount(); ++i) {
        pages_[static_cast<size_t>(i)]->ShowWindow(i == index ? SW_SHOW : SW_HIDE);
        if (Control* tab = FindDlgItem(kFirstTab + i)) tab->SetCheck(i == index ? 1 : 0);
    }
}

void PropertySheet::OnOK() {
    // A page that refuses a value keeps the sheet open on it, before any page takes its values.
    for (int i = 0; i < GetPageCount(); ++i)
        if (pages_[static_cast<size_t>(i)]->IsCreated() && !pages_[static_cast<size_t>(i)]->OnKillActive()) {
            SetActivePage(i);
            return;
        }
    for (PropertyPage* p : pages_)
        if (p->IsCreated()) p->OnOK();
    EndDialog(IDOK);
}

void PropertySheet::OnCancel() { EndDialog(IDCANCEL); }

void PropertySheet::DestroyPages() {
    // Pages go while the sheet, their parent, still exists.
    for (PropertyPage* p : pages_)
        if (p->IsCreated()) p->DestroyWindow();
}

void PropertySheet::DestroyWindow() {
    DestroyPages();
    Dialog::DestroyWindow();
}

bool OwnerDrawControl::Attach(Dialog& dialog, int controlId) {
    Control& c = dialog.GetDlgItem(controlId);
    WinRect r = c.GetWindowRect();
    // A control short in either direction gets exactly 460 by 290 from its own top left corner;
    // one of 200 by 100 grows to that.
    if (r.Width() < 460 || r.Height() < 290) r = WinRect{r.left, r.top, r.left + 460, r.top + 290};
    c.ShowWindow(SW_HIDE);
    // Moved before Create, which sizes the drawing surface from the rectangle.
    MoveWindow(r);
    return Create(&dialog);
}

void OwnerDrawControl::OnSize(int width, int height) { View::OnSize(width, height); }

bool OwnerDrawControl::OnEraseBkgnd(Dc& dc) {
    dc.FillRect(GetClientRect(), RGB(255, 255, 255));
    return true;
}

}  // namespace ui
