// Views: the drawing view's surface and the edit view's text, selection and scroll state.
#include "platform/ui/view.h"

#include <algorithm>

#include "platform/ui/frontend.h"

namespace ui {

View::View() = default;

View::~View() { Unregister(); }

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
    surface_.Resize(std::max(width, 1), std::max(height, 1));
    Invalidate();
}

// ---- edit view

namespace {

// UTF-8 to code points; a byte that is not valid UTF-8 becomes U+DC00+byte so that it
// goes back out unchanged.
std::u32string Decode(std::string_view s) {
    // Never more code points than bytes: sized once, cut to length at the end.
    std::u32string out(s.size(), U'\0');
    size_t o = 0;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80 && c != '\r') {  // the common case of program text
            out[o++] = c;
            ++i;
            continue;
        }
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = n > 0 && i + n <= s.size();
        for (int k = 1; ok && k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (ok && ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out[o++] = 0xDC00 + c;  // c >= 0x80: U+DC80..U+DCFF
            ++i;
            continue;
        }
        if (cp == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {  // CR LF is one line end
            ++i;
            continue;
        }
        out[o++] = cp;
        i += n;
    }
    out.resize(o);
    return out;
}

std::string Encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) {
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back(static_cast<char>(cp - 0xDC00));
        } else if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace

EditView::EditView() { RebuildLines(); }

EditView::~EditView() { Unregister(); }

void EditView::RebuildLines() {
    lineStarts_.assign(1, 0);
    for (size_t i = 0; i < text_.size(); ++i)
        if (text_[i] == U'\n') lineStarts_.push_back(static_cast<int>(i) + 1);
}

#define EDIT_CHANGE(body)      \
    {                          \
        auto lk = LockModel(); \
        body;                  \
        ++version_;            \
    }                          \
    NotifyChanged();

void EditView::SetWindowText(std::string_view text) {
    // Decoded before the model is locked: a large program must not hold the front end.
    std::u32string decoded = Decode(text);
    EDIT_CHANGE(text_.swap(decoded); RebuildLines(); selStart_ = selEnd_ = 0; firstVisible_ = 0; modified_ = false;
                ++textVersion_; ++selVersion_; scrollRequested_ = true)
}

std::string EditView::GetWindowText() const {
    auto lk = LockModel();
    return Encode(text_);
}

int EditView::GetLineCount() const {
    auto lk = LockModel();
    return static_cast<int>(lineStarts_.size());
}

int EditView::LineLength(int line) const {
    auto lk = LockModel();
    if (line < 0 || line >= static_cast<int>(lineStarts_.size())) return 0;
    int start = lineStarts_[line];
    int end = line + 1 < static_cast<int>(lineStarts_.size()) ? lineStarts_[line + 1] - 1 : static_cast<int>(text_.size());
    return end - start;
}

std::string EditView::GetLine(int line) const {
    auto lk = LockModel();
    if (line < 0 || line >= static_cast<int>(lineStarts_.size())) return {};
    return Encode(std::u32string_view(text_).substr(lineStarts_[line], LineLength(line)));
}

int EditView::LineIndex(int line) const {
    auto lk = LockModel();
    if (line < 0) line = LineFromChar(selEnd_);
    if (line >= static_cast<int>(lineStarts_.size())) return -1;
    return lineStarts_[line];
}

int EditView::LineFromChar(int ch) const {
    auto lk = LockModel();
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
    return static_cast<int>(text_.size());
}

void EditView::SetSel(int start, int end, bool noScroll) {
    EDIT_CHANGE(int len = static_cast<int>(text_.size()); if (start < 0) { start = end = selEnd_; } if (end < 0) end = len;
                selStart_ = std::clamp(start, 0, len); selEnd_ = std::clamp(end, 0, len); scrollRequested_ = !noScroll;
                ++selVersion_)
}

void EditView::GetSel(int& start, int& end) const {
    auto lk = LockModel();
    start = std::min(selStart_, selEnd_);
    end = std::max(selStart_, selEnd_);
}

void EditView::ReplaceSel(std::string_view text) {
    EDIT_CHANGE(int s = std::min(selStart_, selEnd_); int e = std::max(selStart_, selEnd_); std::u32string ins = Decode(text);
                text_.replace(s, e - s, ins); RebuildLines(); selStart_ = selEnd_ = s + static_cast<int>(ins.size());
                modified_ = true; ++textVersion_; ++selVersion_; scrollRequested_ = true)
}

Point EditView::GetCaretPos() const {
    auto lk = LockModel();
    int line = LineFromChar(selEnd_);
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
        f = keyFilter_;
    }
    return f && f(vk);
}

void EditView::UserEdit(std::string_view text, int selStart, int selEnd) {
    EDIT_CHANGE(text_ = Decode(text); RebuildLines(); int len = static_cast<int>(text_.size());
                selStart_ = std::clamp(selStart, 0, len); selEnd_ = std::clamp(selEnd, 0, len); modified_ = true;
                ++textVersion_)
}

void EditView::UserReplace(int start, int end, std::u32string_view text, int selStart, int selEnd) {
    EDIT_CHANGE(const int len = static_cast<int>(text_.size()); start = std::clamp(start, 0, len);
                end = std::clamp(end, start, len); text_.replace(start, end - start, text); RebuildLines();
                const int newLen = static_cast<int>(text_.size()); selStart_ = std::clamp(selStart, 0, newLen);
                selEnd_ = std::clamp(selEnd, 0, newLen); modified_ = true; ++textVersion_)
}

std::u32string_view EditView::LineLocked(int line) const {
    if (line < 0 || line >= static_cast<int>(lineStarts_.size())) return {};
    return std::u32string_view(text_).substr(lineStarts_[line], LineLength(line));
}

void EditView::UserSelect(int start, int end) {
    auto lk = LockModel();
    int len = static_cast<int>(text_.size());
    selStart_ = std::clamp(start, 0, len);
    selEnd_ = std::clamp(end, 0, len);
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
