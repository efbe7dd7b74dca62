// Views: the drawing view's surface and the edit view's text, selection and scroll state.
#include "platform/ui/view.h"

#include <algorithm>

#include "platform/sys/text.h"
#include "platform/ui/frame.h"
#include "platform/ui/frontend.h"

namespace ui {

View::View() = default;

View::~View() { Unregister(); }

// The order matters: the rectangle gets a usable size before the view is registered, and the
// surface exists before OnInitialUpdate, where a derived view may draw. A view without a size
// starts at 640 by 400.
bool View::Create(Window* parent) {
    {
        auto lk = LockModel();
        visible_ = true;
        if (rect_.Width() <= 0 || rect_.Height() <= 0) rect_ = WinRect{0, 0, 640, 400};
    }
    Register(parent);
    surface_.Resize(rect_.Width(), rect_.Height());
    OnInitialUpdate();
    return true;
}

bool View::OnEraseBkgnd(Dc& dc) {
    dc.FillRect(dc.GetClipBox(), RGB(255, 255, 255));
    return true;
}

void View::OnSize(int width, int height) {
    // At least one pixel each way, so a window shrunk to nothing still has a surface.
    surface_.Resize(std::max(width, 1), std::max(height, 1));
    Invalidate();
}

void View::Activate() {
    // A view whose parent is not a Frame, such as a control in a dialog, has no active view to
    // set.
    if (auto* frame = dynamic_cast<Frame*>(GetParent())) frame->SetActiveView(this);
}

void ViewFocused(Hwnd view) {
    // The handle is captured, not a pointer: the view may be gone when the posted call runs, and
    // the cast then gives null.
    Post([view] {
        if (auto* v = dynamic_cast<View*>(FromHandle(view))) v->Activate();
    });
}

// ---- edit view

size_t CharBytes(std::string_view s, size_t i) {
    // The result is at least 1, so loops that step by it always advance; a byte that starts no
    // valid sequence counts as one character. The index must be inside the text.
    if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
    const size_t n = sys::Utf8Length(s, i);
    return n == 0 ? 1 : n;
}

namespace {

// The text as the edit view keeps it: CR LF is one line end.
void Normalise(std::string& s) {
    // Compacts in place, with out trailing i: "a\r\nb" becomes "a\nb" and shrinks from 4 bytes to
    // 3. A lone CR stays.
    size_t out = s.find("\r\n");
    if (out == std::string::npos) return;
    for (size_t i = out; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) s[out++] = s[i];
    s.resize(out);
}

std::string Normalised(std::string_view s) {
    std::string out(s);
    Normalise(out);
    return out;
}

}  // namespace

int CodePoints(std::string_view utf8) {
    int n = 0;
    for (size_t i = 0; i < utf8.size(); i += CharBytes(utf8, i)) ++n;
    return n;
}

EditView::EditView() { RebuildLines(); }

// Unregisters before the text and line tables are destroyed; View's destructor would run only
// after them.
EditView::~EditView() { Unregister(); }

// Fills two tables with one entry per line: lineStarts_ counts characters, lineBytes_ counts
// bytes. For "é\nab" they are {0, 2} and {0, 3}, and length_ is 4. Even an empty text has one
// line. Run it after every change of text_, under the same lock, since the position methods rely
// on these tables.
void EditView::RebuildLines() {
    const size_t lines = static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n')) + 1;
    lineStarts_.clear();
    lineBytes_.clear();
    lineStarts_.reserve(lines);
    lineBytes_.reserve(lines);
    lineStarts_.push_back(0);
    lineBytes_.push_back(0);
    const std::string_view text = text_;
    // Text of ASCII alone (as most programs are) has as many characters as bytes.
    unsigned char high = 0;
    // The OR of all bytes has its top bit set if any single byte has, so one pass finds out
    // whether the text is pure ASCII.
    for (const char c : text) high |= static_cast<unsigned char>(c);
    if (high < 0x80) {
        for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
            lineStarts_.push_back(static_cast<int>(nl + 1));
            lineBytes_.push_back(static_cast<int>(nl + 1));
        }
        length_ = static_cast<int>(text.size());
        return;
    }
    // Line by line: a line of ASCII alone has as many characters as bytes.
    int cp = 0;
    for (size_t from = 0; from < text.size();) {
        const size_t nl = text.find('\n', from);
        const size_t to = nl == std::string_view::npos ? text.size() : nl;
        unsigned char lineHigh = 0;
        for (size_t i = from; i < to; ++i) lineHigh |= static_cast<unsigned char>(text[i]);
        if (lineHigh < 0x80) {
            cp += static_cast<int>(to - from);
        } else {
            for (size_t i = from; i < to; ++cp) i += CharBytes(text, i);
        }
        if (nl == std::string_view::npos) break;
        ++cp;  // the line end
        from = nl + 1;
        lineStarts_.push_back(cp);
        lineBytes_.push_back(static_cast<int>(from));
    }
    length_ = cp;
}

size_t EditView::ByteOf(int index) const {
    index = std::clamp(index, 0, length_);
    const auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), index);
    const size_t line = static_cast<size_t>(it - lineStarts_.begin()) - 1;
    size_t i = static_cast<size_t>(lineBytes_[line]);
    for (int n = index - lineStarts_[line]; n > 0 && i < text_.size(); --n) i += CharBytes(text_, i);
    return i;
}

// Runs the body under the model lock and notifies after letting it go. The body is a single macro
// argument, so a comma in it must stand inside parentheses. Names it declares end with the block.
#define EDIT_CHANGE(body)      \
    {                          \
        auto lk = LockModel(); \
        body;                  \
        ++version_;            \
    }                          \
    NotifyChanged();

void EditView::SetWindowText(std::string_view text) { TakeText(std::string(text)); }

void EditView::TakeText(std::string&& text) {
    // Made ready before the model is locked: a large program must not hold the front end.
    std::string normalised = std::move(text);
    Normalise(normalised);
    // The swap leaves the old text in the local string, so its memory is freed after the lock is
    // released.
    EDIT_CHANGE(text_.swap(normalised); RebuildLines(); selStart_ = selEnd_ = 0; firstVisible_ = 0; modified_ = false;
                ++textVersion_; ++selVersion_; scrollRequested_ = true)
}

std::string EditView::GetWindowText() const {
    auto lk = LockModel();
    return text_;
}

int EditView::GetLineCount() const {
    auto lk = LockModel();
    return static_cast<int>(lineStarts_.size());
}

int EditView::LineLength(int line) const {
    auto lk = LockModel();
    if (line < 0 || line >= static_cast<int>(lineStarts_.size())) return 0;
    int start = lineStarts_[line];
    // The next line's start less one leaves out the line end; the last line runs to the end of the
    // text.
    int end = line + 1 < static_cast<int>(lineStarts_.size()) ? lineStarts_[line + 1] - 1 : length_;
    return end - start;
}

std::string EditView::GetLine(int line) const {
    auto lk = LockModel();
    return std::string(LineLocked(line));
}

// The result points into text_, so the caller must hold the model lock and drop the view before
// the text changes. GetLine copies it for that reason.
std::string_view EditView::LineLocked(int line) const {
    if (line < 0 || line >= static_cast<int>(lineStarts_.size())) return {};
    const size_t from = static_cast<size_t>(lineBytes_[line]);
    const size_t to = line + 1 < static_cast<int>(lineBytes_.size()) ? static_cast<size_t>(lineBytes_[line + 1]) - 1 : text_.size();
    return std::string_view(text_).substr(from, to - from);
}

std::string EditView::TextRange(int start, int end) const {
    auto lk = LockModel();
    if (end <= start) return {};
    // ByteOf clamps both ends, so a range reaching past the text is cut short, and one wholly
    // beyond it comes back empty.
    const size_t from = ByteOf(start);
    return text_.substr(from, ByteOf(end) - from);
}

int EditView::LineIndex(int line) const {
    auto lk = LockModel();
    // A negative line means the caret's line. LineFromChar takes the model lock again while it is
    // held here, so that lock has to be recursive.
    if (line < 0) line = LineFromChar(selEnd_);
    if (line >= static_cast<int>(lineStarts_.size())) return -1;
    return lineStarts_[line];
}

int EditView::LineFromChar(int ch) const {
    auto lk = LockModel();
    // A negative position means the start of the selection, whichever way it was made. One past
    // the end gives the last line.
    if (ch < 0) ch = std::min(selStart_, selEnd_);
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), ch);
    return static_cast<int>(it - lineStarts_.begin()) - 1;
}

int EditView::GetCaretLine() const {
    auto lk = LockModel();
    return LineFromChar(selEnd_);
}

int EditView::GetTextLength() const {
    auto lk = LockModel();
    return length_;
}

void EditView::SetSel(int start, int end, bool noScroll) {
    // A negative start drops the selection at the caret, and is tested first so that end is
    // settled too. A negative end means the end of the text, so SetSel(0, -1) selects everything.
    // start may lie after end: selEnd_ is the caret side, and GetSel puts the two in order.
    EDIT_CHANGE(int len = length_; if (start < 0) { start = end = selEnd_; } if (end < 0) end = len;
                selStart_ = std::clamp(start, 0, len); selEnd_ = std::clamp(end, 0, len); scrollRequested_ = !noScroll;
                ++selVersion_)
}

void EditView::GetSel(int& start, int& end) const {
    auto lk = LockModel();
    start = std::min(selStart_, selEnd_);
    end = std::max(selStart_, selEnd_);
}

void EditView::ReplaceSel(std::string_view text) {
    const std::string ins = Normalised(text);
    // Both byte offsets come from the old line tables, so they are taken before the text changes.
    // With "abcd" and 1 to 3 selected, inserting "X\r\nY" gives "aX\nYd" and puts the caret at 1 +
    // 3 = 4, as the CR was dropped first.
    EDIT_CHANGE(int s = std::min(selStart_, selEnd_); int e = std::max(selStart_, selEnd_); const size_t from = ByteOf(s);
                text_.replace(from, ByteOf(e) - from, ins); RebuildLines();
                selStart_ = selEnd_ = std::min(s + CodePoints(ins), length_); modified_ = true; ++textVersion_;
                ++selVersion_; scrollRequested_ = true)
}

Point EditView::GetCaretPos() const {
    auto lk = LockModel();
    int line = LineFromChar(selEnd_);
    // An estimate at 8 pixels a character, whatever the font. It is negative in y when the caret's
    // line is above the first visible one.
    return Point{(selEnd_ - lineStarts_[line]) * 8, (line - firstVisible_) * kLineHeight};
}

bool EditView::GetModify() const {
    auto lk = LockModel();
    return modified_;
}

void EditView::SetModify(bool modified) { EDIT_CHANGE(modified_ = modified) }

void EditView::SetReadOnly(bool readOnly) { EDIT_CHANGE(readOnly_ = readOnly) }

bool EditView::IsReadOnly() const {
    auto lk = LockModel();
    return readOnly_;
}

int EditView::GetFirstVisibleLine() const {
    auto lk = LockModel();
    return firstVisible_;
}

void EditView::LineScroll(int lines) {
    // An explicit scroll cancels a pending request to bring the caret into view, which could
    // otherwise move the text away again. The clamp keeps at least the last line visible.
    EDIT_CHANGE(firstVisible_ = std::clamp(firstVisible_ + lines, 0, static_cast<int>(lineStarts_.size()) - 1);
                scrollRequested_ = false; ++selVersion_)
}

void EditView::ScrollToLine(int line) {
    EDIT_CHANGE(firstVisible_ = std::clamp(line, 0, static_cast<int>(lineStarts_.size()) - 1); scrollRequested_ = false;
                ++selVersion_)
}

void EditView::ScrollCaret() { EDIT_CHANGE(scrollRequested_ = true; ++selVersion_) }

void EditView::SetKeyFilter(std::function<bool(int)> filter) {
    auto lk = LockModel();
    keyFilter_ = std::move(filter);
}

bool EditView::FilterKey(int vk) const {
    std::function<bool(int)> f;
    {
        auto lk = LockModel();
        // The filter is copied and then called without this lock, so it may replace itself by
        // SetKeyFilter while running. With no filter set, the result is false.
        f = keyFilter_;
    }
    return f && f(vk);
}

// The User methods leave selVersion_ alone, so that counter moves only when the program sets the
// text, selection or scroll position, not when the user does. The selection is clamped after
// RebuildLines, so it refers to the new text.
void EditView::UserEdit(std::string_view text, int selStart, int selEnd) {
    std::string normalised = Normalised(text);
    EDIT_CHANGE(text_.swap(normalised); RebuildLines(); selStart_ = std::clamp(selStart, 0, length_);
                selEnd_ = std::clamp(selEnd, 0, length_); modified_ = true; ++textVersion_)
}

void EditView::UserReplace(int start, int end, std::string_view text, int selStart, int selEnd) {
    const std::string ins = Normalised(text);
    // start is clamped first because it is the lower bound for end; a reversed range thus becomes
    // an insertion at start.
    EDIT_CHANGE(start = std::clamp(start, 0, length_); end = std::clamp(end, start, length_); const size_t from = ByteOf(start);
                text_.replace(from, ByteOf(end) - from, ins); RebuildLines(); selStart_ = std::clamp(selStart, 0, length_);
                selEnd_ = std::clamp(selEnd, 0, length_); modified_ = true; ++textVersion_)
}

// Neither this nor UserScroll raises a version or notifies: they only record what the user did.
void EditView::UserSelect(int start, int end) {
    auto lk = LockModel();
    selStart_ = std::clamp(start, 0, length_);
    selEnd_ = std::clamp(end, 0, length_);
}

void EditView::UserScroll(int firstLine) {
    auto lk = LockModel();
    firstVisible_ = std::clamp(firstLine, 0, static_cast<int>(lineStarts_.size()) - 1);
}

uint64_t EditView::TextVersion() const {
    auto lk = LockModel();
    return textVersion_;
}

uint64_t EditView::SelVersion() const {
    auto lk = LockModel();
    return selVersion_;
}

bool EditView::ScrollRequested() const {
    auto lk = LockModel();
    return scrollRequested_;
}

}  // namespace ui
