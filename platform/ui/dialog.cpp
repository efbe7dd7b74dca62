// Dialogs from templates: controls by id, modeless and modal runs, and data exchange.
#include "platform/ui/dialog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/ui/frame.h"
#include "platform/ui/frontend.h"
#include "platform/ui/internal.h"

namespace ui {

namespace {
// A count rather than a flag, since a modal dialog can open another one while its own loop runs.
std::atomic<int> g_modalDialogs{0};  // modal dialogs in their loops, boxes not counted
}  // namespace

// Already true while DoModal runs OnInitDialog, because the count goes up before that call.
bool ModalDialogOpen() { return g_modalDialogs.load() > 0; }

Responder CurrentResponder();  // msgbox.cpp

namespace {

// Carries no data: Fail has delivered the message before it throws. UpdateFields and TakeFieldOf
// catch it; being in an unnamed namespace, the type cannot be named by a catch in another source
// file.
struct DdxFailure {};

// Reading-order layout for controls that have no rectangle: a label and the field after it
// share a row, the label column as wide as its longest label needs; a label alone spans the
// row and takes as many rows as its text needs. When the rows would not fit the template's
// height, they flow into columns side by side; the dialog then grows to hold them (up to a
// screen's worth), never clipping a field.
void AutoLayout(std::vector<std::unique_ptr<Control>>& controls, int* width, int* height, int maxHeight) {
    // All in pixels. A row of 26 less the gap of 4 leaves a control 22 high.
    const int margin = 8, row = 26, gap = 4, fieldMin = 100;
    int top = margin;
    for (auto& c : controls)  // controls placed by the template keep the space they take
        if (c->GetWindowRect().Width() != 0) top = std::max(top, c->GetWindowRect().bottom + gap);
    // Rows in reading order: a label with the field after it, or one control alone.
    std::vector<std::pair<Control*, Control*>> rows;
    // True while the last row is a label still waiting for its field. A second label or a group
    // box in between leaves the first label alone on its row.
    bool labelOpen = false;
    for (auto& c : controls) {
        if (c->GetWindowRect().Width() != 0) continue;
        if (labelOpen && c->Kind() != ControlKind::Static && c->Kind() != ControlKind::GroupBox) {
            rows.back().second = c.get();
            labelOpen = false;
        } else {
            labelOpen = c->Kind() == ControlKind::Static;
            rows.push_back({c.get(), nullptr});
        }
    }
    // Only labels paired with a field count, so a long sentence on a row of its own does not push
    // the fields to the right.
    int labelWidth = 0;
    for (auto [first, second] : rows)
        if (second) labelWidth = std::max(labelWidth, internal::GuessTextWidth(first->GetWindowText()));
    const int count = static_cast<int>(rows.size());
    int columns = 1, perColumn = count;
    // With maxHeight 0 (no height from the template) there is one column, however tall. Example:
    // 40 rows, top 8, maxHeight 300: 8 + 1040 + 8 is too tall, so limit is 760, perColumn is 744 /
    // 26 = 28, and columns rounds up to 2.
    if (count > 0 && maxHeight > 0 && top + count * row + margin > maxHeight) {
        constexpr int kTallest = 760, kNarrowest = 320;
        const int limit = std::max(maxHeight, kTallest);
        perColumn = std::max(1, (limit - top - margin) / row);
        columns = (count + perColumn - 1) / perColumn;
        // Evens out the columns: the 40 rows become 20 and 20 instead of 28 and 12.
        perColumn = (count + columns - 1) / columns;
        *width = std::max(*width, columns * kNarrowest + margin);
    }
    // Leaves at least fieldMin for the field in each column, beside the longest paired label.
    if (labelWidth > 0) *width = std::max(*width, columns * (labelWidth + gap + fieldMin + margin) + margin);
    // A column's width includes the margin at its right; the one extra margin is the left edge of
    // the dialog.
    const int columnWidth = (*width - margin) / columns;
    // The lowest edge over all columns. y alone will not do, as it goes back to top at each new
    // column.
    int bottom = top;
    int y = top;
    for (int k = 0; k < count; ++k) {
        const int column = k / perColumn;
        if (k % perColumn == 0) y = top;
        const int left = margin + column * columnWidth;
        const int right = left + columnWidth - margin;
        auto [first, second] = rows[static_cast<size_t>(k)];
        const bool label = first->Kind() == ControlKind::Static;
        // The field starts at the middle of the column, or further right when the labels need it.
        // With width 320 and one column, left is 8 and right is 312: a labelWidth of 100 gives
        // 164, one of 200 gives 212.
        const int middle = std::max(left + (right - left + margin) / 2, left + labelWidth + gap);
        int lines = 1;
        if (label && !second) {
            const int need = internal::GuessTextWidth(first->GetWindowText());
            // Division rounded up: a text 700 wide in a row 304 wide takes (700 + 303) / 304 = 3
            // lines. The max guards against dividing by zero.
            lines = std::max(1, (need + (right - left) - 1) / std::max(1, right - left));
        }
        const int h = row * lines;
        first->MoveWindow(WinRect{left, y, second ? middle - gap : right, y + h - gap});
        if (second) second->MoveWindow(WinRect{middle, y, right, y + row - gap});
        y += h;
        bottom = std::max(bottom, y);
    }
    *height = bottom + margin;
}

// Strips spaces and tabs only. A text of nothing else comes back empty, which both parsers below
// refuse.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Succeeds only when the whole trimmed text is one integer: " 12 " gives 12, while "12a", "5.5"
// and a number past long long fail. On failure *out is left as it was.
bool ParseLong(const std::string& text, long long* out) {
    std::string t = Trim(text);
    if (t.empty()) return false;
    const char* p = t.c_str();
    // from_chars takes a leading minus but no plus, so a typed "+5" needs the sign skipped here.
    if (*p == '+') ++p;
    long long v = 0;
    auto [end, ec] = std::from_chars(p, t.c_str() + t.size(), v);
    // from_chars stops without an error at the first character it cannot use, so the end test is
    // what refuses "12a".
    if (ec != std::errc() || end != t.c_str() + t.size()) return false;
    *out = v;
    return true;
}

// As ParseLong, for reals. from_chars ignores the locale, so the decimal sign is a point on every
// system.
bool ParseDouble(const std::string& text, double* out) {
    std::string t = Trim(text);
    if (t.empty()) return false;
    const char* p = t.c_str();
    if (*p == '+') ++p;
    double v = 0;
    auto [end, ec] = std::from_chars(p, t.c_str() + t.size(), v);
    if (ec != std::errc() || end != t.c_str() + t.size()) return false;
    // "nan" and "inf" read as numbers, but no field can hold them: every range test lets NaN
    // through and every computation after it turns to NaN.
    if (!std::isfinite(v)) return false;
    *out = v;
    return true;
}

// As printf's %g with that many digits: the float 0.1 at FLT_DIG (6) digits reads "0.1", not its
// binary widening. Callers ask for 20 digits at most, which fits the buffer with sign, point and
// exponent.
std::string FormatG(double v, int digits) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    return std::string(buf, r.ptr);
}

// The shortest text that reads back as the same number: what the operator typed, for any
// number typed with no more digits than the type holds.
template <class T>
std::string Shortest(T v) {
    // The shortest form of a double needs at most 24 characters, so to_chars cannot run out of
    // room.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Replaces the first %1 and the first %2. A text without markers comes back unchanged, so callers
// with no bounds can pass empty strings.
std::string Replace12(std::string s, const std::string& a, const std::string& b) {
    auto p = s.find("%1");
    if (p != std::string::npos) s.replace(p, 2, a);
    p = s.find("%2");
    if (p != std::string::npos) s.replace(p, 2, b);
    return s;
}

// The language is asked at each call, so a message follows the setting in force when it is shown.
const char* MsgInt() { return ChineseUi() ? "请输入一个整数。" : "Please enter an integer."; }
const char* MsgReal() { return ChineseUi() ? "请输入一个数字。" : "Please enter a number."; }
const char* MsgIntRange() {
    return ChineseUi() ? "请输入一个介于 %1 和 %2 之间的整数。" : "Please enter an integer between %1 and %2.";
}
const char* MsgRealRange() {
    return ChineseUi() ? "请输入一个介于 %1 和 %2 之间的数字。" : "Please enter a number between %1 and %2.";
}
const char* MsgAtLeast() { return ChineseUi() ? "请输入一个不小于 %1 的数字。" : "Please enter a number of at least %1."; }
const char* MsgAtMost() { return ChineseUi() ? "请输入一个不大于 %1 的数字。" : "Please enter a number of at most %1."; }
const char* MsgAboveAtMost() {
    return ChineseUi() ? "请输入一个大于 %1 且不大于 %2 的数字。" : "Please enter a number above %1 and at most %2.";
}
const char* MsgChars() { return ChineseUi() ? "请输入不超过 %1 个字符。" : "Please enter no more than %1 characters."; }

// What a field takes, after its name; and the framework's own message for a field without a
// label. %1 and %2 stand for the bounds.
struct Takes {
    const char* zh;
    const char* en;
    // A function and not a text, because the table is constexpr while the language is known only
    // at run time.
    const char* (*plain)();
};
// The three wordings of an entry take the same bounds in the same order, except that a plain
// message may leave them out.
constexpr Takes kTakesNumber{"须是一个数字", "must be a number", MsgReal};
constexpr Takes kTakesInteger{"须是一个整数", "must be a whole number", MsgInt};
constexpr Takes kTakesPositive{"须大于 0", "must be above 0", MsgReal};
constexpr Takes kTakesNotNegative{"须不小于 0", "must not be below 0", MsgReal};
constexpr Takes kTakesAtLeast{"须不小于 %1", "must be at least %1", MsgAtLeast};
constexpr Takes kTakesAtMost{"须不大于 %1", "must be at most %1", MsgAtMost};
constexpr Takes kTakesIntRange{"须是 %1 至 %2 之间的整数", "must be a whole number from %1 to %2", MsgIntRange};
constexpr Takes kTakesRealRange{"须在 %1 至 %2 之间", "must lie between %1 and %2", MsgRealRange};
constexpr Takes kTakesAboveAtMost{"须大于 %1 且不大于 %2", "must be above %1 and at most %2", MsgAboveAtMost};
constexpr Takes kTakesChars{"不能超过 %1 个字符", "must not pass %1 characters", MsgChars};
constexpr Takes kTakesFinite{"须是一个有限的数字", "must be a finite number", MsgReal};

// An id of 0 means no control has been exchanged yet. With the name "Speed", kTakesAtLeast and "5"
// this gives "Speed: must be at least 5"; without a name it gives "Please enter a number of at
// least 5."
std::string FieldMessage(Dialog& d, int id, const Takes& t, const std::string& a = "", const std::string& b = "") {
    const std::string name = id ? d.FieldName(id) : std::string();
    if (name.empty()) return Replace12(t.plain(), a, b);
    return name + ": " + Replace12(ChineseUi() ? t.zh : t.en, a, b);
}

// Does not return: Fail throws. The checks below rely on this and go on as if the value were good.
[[noreturn]] void FailField(DataExchange& dx, const Takes& t, const std::string& a = "", const std::string& b = "") {
    dx.Fail(FieldMessage(*dx.m_pDlgWnd, dx.m_lastControl, t, a, b));
}

// A number the field cannot hold (inf, 1e40 in a float or an integer field, 5.5 in an integer
// field) whose check's bound it meets (inf is above 0): the message names what it breaks instead,
// the type's own bound.
[[noreturn]] void FailBeyond(DataExchange& dx) {
    const double v = dx.UnreadableValue();
    if (std::isinf(v)) FailField(dx, kTakesFinite);
    // In an int field 5.5 lies within the bounds, so only its fraction is wrong and the message
    // asks for a whole number; 1e40 lies outside and gets the range.
    if (dx.UnreadableInteger()) {
        if (v >= dx.IntegerLow() && v <= dx.IntegerHigh()) FailField(dx, kTakesInteger);
        // 20 digits, since 6 would show the int bound 2147483647 as 2.14748e+09.
        FailField(dx, kTakesIntRange, FormatG(dx.IntegerLow(), 20), FormatG(dx.IntegerHigh(), 20));
    }
    // A finite value that a non-integer field could not hold comes from the float overload of
    // DDX_Text, hence the float bounds.
    FailField(dx, kTakesRealRange, FormatG(-FLT_MAX, FLT_DIG), FormatG(FLT_MAX, FLT_DIG));
}

// What a text names when it is a number no field of doubles or floats holds: ±inf for inf and
// for a number past the doubles; NaN for nan and for no number.
double BeyondValue(const std::string& text) {
    std::string t = Trim(text);
    const char* p = t.c_str();
    if (*p == '+') ++p;
    double v = 0;
    auto [end, ec] = std::from_chars(p, t.c_str() + t.size(), v);
    // Something is left over, as in "abc" or "12x", so the text as a whole names no number.
    if (end != t.c_str() + t.size()) return std::numeric_limits<double>::quiet_NaN();
    // from_chars reports too large and too small with the same error; the sign of the exponent
    // tells them apart. "1e999" counts as infinite, "1e-999" as no number.
    if (ec == std::errc::result_out_of_range) {
        // A number too small for a double is no number beyond the field.
        if (t.find_first_of("eE") != std::string::npos && t.find("-", t.find_first_of("eE")) != std::string::npos)
            return std::numeric_limits<double>::quiet_NaN();
        return *p == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    // An empty text, or a lone plus, gets this far: nothing is left over, yet nothing was read.
    if (ec != std::errc()) return std::numeric_limits<double>::quiet_NaN();
    return v;
}

// The text read as no value: a check whose bound the value meets says what bounds it breaks.
// A text that names no number keeps the check's own message (it says what the field takes).
bool MeetsCheck(const DataExchange& dx, bool (*meets)(double, double, double), double a = 0, double b = 0) {
    // NaN also stands for nothing pending, so this is false on a load and after a text that was
    // read well.
    const double v = dx.UnreadableValue();
    return !std::isnan(v) && meets(v, a, b);
}

// The way in for the DDX functions. The pending refusal must be settled before m_lastControl moves
// on, or the message would name this field, and the focus go to it, for the previous field's text.
Control& Item(DataExchange& dx, int id) {
    dx.SettleUnreadable();
    dx.m_lastControl = id;
    return dx.m_pDlgWnd->GetDlgItem(id);
}

// Serves the integer overloads of DDX_Text; lo and hi are the limits of T. A bad text on a save
// does not throw here: it is noted through Unreadable, and value keeps what it had.
template <class T>
void TextInteger(DataExchange& dx, int id, T& value, long long lo, long long hi) {
    Control& c = Item(dx, id);
    if (!dx.m_bSaveAndValidate) {
        c.SetWindowText(std::to_string(static_cast<long long>(value)));
        return;
    }
    long long v;
    // Read as long long and tested before the cast, so a number too large for T is refused and not
    // cut. "-1" in an unsigned field parses and fails at v < lo.
    if (!ParseLong(c.GetWindowText(), &v) || v < lo || v > hi)
        return dx.Unreadable(true, BeyondValue(c.GetWindowText()), static_cast<double>(lo), static_cast<double>(hi));
    value = static_cast<T>(v);
}

// The radio buttons of the group that starts at id.
std::vector<Control*> RadioGroup(Dialog& d, int id) {
    // The controls come in the order of the template, and that order defines the group.
    std::vector<Control*> all = d.Controls();
    std::vector<Control*> group;
    bool in = false;
    for (Control* c : all) {
        if (!in) {
            // The control with the id starts the group whatever its kind or style; the tests below
            // apply to those after it.
            if (c->GetDlgCtrlID() == id) {
                in = true;
                group.push_back(c);
            }
            continue;
        }
        // The group ends at the first control that is no radio button, or at a radio button with
        // the group style, which starts the next group.
        if (c->Kind() != ControlKind::Radio || (c->Style() & kStyleGroup)) break;
        group.push_back(c);
    }
    return group;
}

}  // namespace

void DataExchange::Fail(const std::string& message) {
    // With m_refusal set neither a box nor a focus change happens: TakeFieldOf must restore the
    // field first and shows the message itself.
    if (m_refusal) {
        *m_refusal = message;
        throw DdxFailure{};
    }
    // The box comes first and the focus after it, so that the operator is back in the bad field
    // once the message is closed.
    MessageBox(message, "", MB_ICONEXCLAMATION);
    if (m_lastControl) m_pDlgWnd->GetDlgItem(m_lastControl).SetFocus();
    throw DdxFailure{};
}

// Only takes notes. The refusal comes from a DDV check of the same field, from the next Item call
// or from the closing SettleUnreadable, whichever is first.
void DataExchange::Unreadable(bool integer, double beyond, double lo, double hi) {
    unreadable_ = integer ? 2 : 1;
    beyond_ = beyond;
    lo_ = lo;
    hi_ = hi;
}

// Reached with a refusal still pending when no check of the field has claimed it. Does nothing
// otherwise; if something is pending it throws.
void DataExchange::SettleUnreadable() {
    if (!unreadable_) return;
    const bool integer = unreadable_ == 2;
    // FailBeyond does not return, so the lines below handle only texts that name no number.
    if (!std::isnan(beyond_)) FailBeyond(*this);
    unreadable_ = 0;
    FailField(*this, integer ? kTakesInteger : kTakesNumber);
}

// Each integer overload hands in the limits of its own type, which also appear in the message:
// 40000 in a short field is refused with the range -32768 to 32767.
void DDX_Text(DataExchange& dx, int id, int& value) { TextInteger(dx, id, value, INT_MIN, INT_MAX); }
void DDX_Text(DataExchange& dx, int id, unsigned& value) { TextInteger(dx, id, value, 0, UINT_MAX); }
void DDX_Text(DataExchange& dx, int id, long& value) { TextInteger(dx, id, value, LONG_MIN, LONG_MAX); }
void DDX_Text(DataExchange& dx, int id, short& value) { TextInteger(dx, id, value, SHRT_MIN, SHRT_MAX); }

void DDX_Text(DataExchange& dx, int id, double& value) {
    Control& c = Item(dx, id);
    if (!dx.m_bSaveAndValidate) {
        c.SetWindowText(Shortest(value));
        return;
    }
    double v;
    // Only texts that are no number, are not finite or fall outside the doubles come here; value
    // stays as it was.
    if (!ParseDouble(c.GetWindowText(), &v)) return dx.Unreadable(false, BeyondValue(c.GetWindowText()));
    value = v;
}

void DDX_Text(DataExchange& dx, int id, float& value) {
    Control& c = Item(dx, id);
    if (!dx.m_bSaveAndValidate) {
        c.SetWindowText(Shortest(value));
        return;
    }
    // Read as a double first, so that 1e40 is still known as a number and can be refused as
    // outside the floats.
    double v;
    if (!ParseDouble(c.GetWindowText(), &v)) return dx.Unreadable(false, BeyondValue(c.GetWindowText()));
    // Must come before the cast: converting a double outside the range of float is undefined.
    if (v > FLT_MAX || v < -FLT_MAX) return dx.Unreadable(false, v);
    value = static_cast<float>(v);
}

// Goes by way of the text: the float 0.1 widens to 0.10000000149..., its shortest text is "0.1",
// and reading that back gives the double 0.1.
double FloatAsTyped(float v) {
    const std::string text = Shortest(v);
    // The plain widening, kept should the text not read back.
    double d = v;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}

// Any text is accepted, so nothing becomes pending here; length is left to DDV_MaxChars.
void DDX_Text(DataExchange& dx, int id, std::string& value) {
    Control& c = Item(dx, id);
    if (dx.m_bSaveAndValidate)
        value = c.GetWindowText();
    else
        c.SetWindowText(value);
}

void DDX_Check(DataExchange& dx, int id, int& value) {
    Control& c = Item(dx, id);
    if (dx.m_bSaveAndValidate)
        value = c.GetCheck();
    else
        c.SetCheck(value);
}

void DDX_Radio(DataExchange& dx, int id, int& value) {
    // Called for its side effects: it settles the previous field and makes this one the target of
    // a failure.
    Item(dx, id);
    std::vector<Control*> group = RadioGroup(*dx.m_pDlgWnd, id);
    if (dx.m_bSaveAndValidate) {
        // Stays -1 when no button of the group is checked.
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (group[i]->GetCheck()) {
                value = static_cast<int>(i);
                break;
            }
    } else {
        // Sets every button of the group, so a value outside it, such as -1, clears them all.
        for (size_t i = 0; i < group.size(); ++i) group[i]->SetCheck(static_cast<int>(i) == value ? 1 : 0);
    }
}

void DDX_CBIndex(DataExchange& dx, int id, int& value) {
    Control& c = Item(dx, id);
    if (dx.m_bSaveAndValidate)
        value = c.GetCurSel();
    else
        c.SetCurSel(value);
}

void DDX_LBIndex(DataExchange& dx, int id, int& value) { DDX_CBIndex(dx, id, value); }

// On a load the first entry that begins with value is selected: with the entries "10 mm" and "1
// mm" in that order, "1" selects "10 mm".
void DDX_CBString(DataExchange& dx, int id, std::string& value) {
    Control& c = Item(dx, id);
    if (dx.m_bSaveAndValidate) {
        value = c.GetWindowText();
        return;
    }
    for (int i = 0; i < c.GetCount(); ++i)
        if (c.GetLBText(i).rfind(value, 0) == 0) {
            c.SetCurSel(i);
            return;
        }
    // No entry matches: the text itself goes into the control.
    c.SetWindowText(value);
}

void DDX_Slider(DataExchange& dx, int id, int& value) {
    Control& c = Item(dx, id);
    if (dx.m_bSaveAndValidate)
        value = c.GetPos();
    else
        c.SetPos(value);
}

// Each check refuses a text that was no number with its own message, whatever the value.

void DDV_MinMaxInt(DataExchange& dx, int value, int minVal, int maxVal) {
    if (!dx.m_bSaveAndValidate) return;
    // After an unreadable text, value is still the member's old one and may well lie in range, so
    // the pending mark has to be tested as well.
    if (dx.HasUnreadable() || value < minVal || value > maxVal)
        FailField(dx, kTakesIntRange, std::to_string(minVal), std::to_string(maxVal));
}

// Both ends belong to the range. The bounds are shown with 15 digits here and with 6 in the float
// version.
void DDV_MinMaxDouble(DataExchange& dx, double value, double minVal, double maxVal) {
    if (!dx.m_bSaveAndValidate) return;
    if (dx.HasUnreadable() || !(value >= minVal && value <= maxVal))  // "nan" parses, and lies in no range
        FailField(dx, kTakesRealRange, FormatG(minVal, DBL_DIG), FormatG(maxVal, DBL_DIG));
}

void DDV_MinMaxFloat(DataExchange& dx, float value, float minVal, float maxVal) {
    if (!dx.m_bSaveAndValidate) return;
    if (dx.HasUnreadable() || !(value >= minVal && value <= maxVal))
        FailField(dx, kTakesRealRange, FormatG(minVal, FLT_DIG), FormatG(maxVal, FLT_DIG));
}

void DDV_MaxChars(DataExchange& dx, const std::string& value, int maxChars) {
    if (!dx.m_bSaveAndValidate) return;
    // Exactly maxChars passes. No test for a pending text is needed, as a string field leaves
    // none.
    if (static_cast<int>(value.size()) > maxChars) FailField(dx, kTakesChars, std::to_string(maxChars));
}

namespace {
// A field the operator cannot edit is not held against them: they could not correct it.
bool Editable(DataExchange& dx) {
    // False on a load too, which keeps the checks below from refusing values that are only being
    // shown. Without a last control there is no field to judge.
    if (!dx.m_bSaveAndValidate || !dx.m_lastControl) return false;
    const Control& c = dx.m_pDlgWnd->GetDlgItem(dx.m_lastControl);
    return c.IsWindowEnabled() && c.IsWindowVisible();
}
}  // namespace

// Three outcomes for a text not read: in a float field "1e40" is above 0 and gets the type's
// bounds, "-1e40" and "abc" get "must be above 0". A pending text is refused even in a field that
// cannot be edited.
void DDV_Positive(DataExchange& dx, double value) {
    if (MeetsCheck(dx, [](double v, double, double) { return v > 0; })) FailBeyond(dx);
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // as well.
    if (dx.HasUnreadable() || (Editable(dx) && !(value > 0))) FailField(dx, kTakesPositive);
}

// As DDV_Positive, but 0 passes.
void DDV_NotNegative(DataExchange& dx, double value) {
    if (MeetsCheck(dx, [](double v, double, double) { return v >= 0; })) FailBeyond(dx);
    if (dx.HasUnreadable() || (Editable(dx) && !(value >= 0))) FailField(dx, kTakesNotNegative);
}

// Meant for a double field: 1e40 reads well as a double and is refused here by its value. Unlike
// its neighbours it also holds fields that are disabled or hidden to the range.
void DDV_FitsFloat(DataExchange& dx, double value) {
    if (!dx.m_bSaveAndValidate) return;
    // nan is no number, not one outside the floats.
    if (dx.HasUnreadable() && std::isnan(dx.UnreadableValue())) FailField(dx, kTakesNumber);
    if (dx.HasUnreadable() && std::isinf(dx.UnreadableValue())) FailField(dx, kTakesFinite);
    if (dx.HasUnreadable() || !(value >= -FLT_MAX && value <= FLT_MAX))
        FailField(dx, kTakesRealRange, FormatG(-FLT_MAX, FLT_DIG), FormatG(FLT_MAX, FLT_DIG));
}

// With a least of 10 in a float field, "1e40" meets the bound and gets the type's range, while
// "-1e40" gets "must be at least 10".
void DDV_AtLeast(DataExchange& dx, double value, double minVal) {
    if (MeetsCheck(dx, [](double v, double lo, double) { return v >= lo; }, minVal)) FailBeyond(dx);
    if (dx.HasUnreadable() || (Editable(dx) && !(value >= minVal))) FailField(dx, kTakesAtLeast, FormatG(minVal, FLT_DIG));
}

// The mirror of DDV_AtLeast: here "-1e40" meets the bound and "1e40" is told the most allowed.
void DDV_AtMost(DataExchange& dx, double value, double maxVal) {
    if (MeetsCheck(dx, [](double v, double, double hi) { return v <= hi; }, 0, maxVal)) FailBeyond(dx);
    if (dx.HasUnreadable() || (Editable(dx) && !(value <= maxVal))) FailField(dx, kTakesAtMost, FormatG(maxVal, FLT_DIG));
}

// The lower end is excluded and the upper included: with 0 and 6000, 0 is refused and 6000 passes.
// Both ends are named, so a pending text gets this message whatever number it holds.
void DDV_AboveAtMost(DataExchange& dx, double value, double lo, double hi) {
    if (dx.HasUnreadable() || (Editable(dx) && !(value > lo && value <= hi)))
        FailField(dx, kTakesAboveAtMost, FormatG(lo, FLT_DIG), FormatG(hi, FLT_DIG));
}

// The caller judges isNumber, because a text taken with DDX_CBString is not parsed and so never
// becomes pending.
void DDV_Number(DataExchange& dx, bool isNumber) {
    if (dx.m_bSaveAndValidate && dx.HasUnreadable() && !std::isnan(dx.UnreadableValue())) FailBeyond(dx);
    if (dx.m_bSaveAndValidate && (dx.HasUnreadable() || !isNumber)) FailField(dx, kTakesNumber);
}

// ---- dialog

Dialog::Dialog(int templateId, Window* parent) : templateId_(templateId), requestedParent_(parent) {}

// Runs while controls_ and the other members still exist; they are destroyed only after this body.
Dialog::~Dialog() { Unregister(); }

const DialogTemplate* Dialog::Template() const { return Resources().Dialog(templateId_); }

void Dialog::BuildControls() {
    // Create and DoModal already hold the lock when they call this, so the same thread takes it
    // twice.
    auto lk = LockModel();
    // Destroys the old controls: every Control pointer or reference obtained earlier is dead from
    // here on. A changed generation_ tells holders to fetch theirs again.
    controls_.clear();
    ++generation_;
    const DialogTemplate* t = Template();
    // Used when the template gives no size; a height of 0 leaves the height to AutoLayout.
    int width = 320, height = 0;
    if (t) {
        text_ = t->caption.Get(ChineseUi());
        if (!t->rect.Empty()) {
            width = DluToPixelsX(t->rect.w);
            height = DluToPixelsY(t->rect.h);
        }
        for (const ControlTemplate& ct : t->controls) {
            auto c = std::make_unique<Control>(this, ct);
            // The far edges are converted as sums and not as converted widths, so two controls
            // that share an edge in the template share it in pixels despite rounding.
            if (!ct.rect.Empty())
                c->MoveWindow(WinRect{DluToPixelsX(ct.rect.x), DluToPixelsY(ct.rect.y),
                                      DluToPixelsX(ct.rect.x + ct.rect.w), DluToPixelsY(ct.rect.y + ct.rect.h)});
            // A name from the template is what FieldName prefers to any label nearby.
            for (const auto& [id, name] : t->fieldNames)
                if (id == ct.id) c->name_ = name.Get(ChineseUi());
            controls_.push_back(std::move(c));
        }
    } else if (templateId_ != 0) {
        // Id 0 means a dialog without a resource, for which having no template is nothing to
        // report.
        std::fprintf(stderr, "window model: no dialog template %d\n", templateId_);
    }
    int autoHeight = 0;
    AutoLayout(controls_, &width, &autoHeight, height);
    // The height grows but does not shrink: a template height of 300 becomes 420 when the layout
    // needs 420, and stays 300 when it needs 200. Without a template height it is at least 60.
    if (height == 0 || autoHeight > height) height = std::max(autoHeight, 60);
    // The top left corner stays, so a rebuilt dialog keeps its place.
    rect_ = WinRect{rect_.left, rect_.top, rect_.left + width, rect_.top + height};
    ++version_;
}

bool Dialog::Create(int templateId, Window* parent) {
    // 0 and null keep what the constructor or an earlier Create set.
    if (templateId) templateId_ = templateId;
    if (parent) requestedParent_ = parent;
    Window* p = requestedParent_ ? requestedParent_ : MainFrame();
    // The main frame may be this very dialog, which must not become its own parent.
    if (p == this) p = nullptr;
    {
        auto lk = LockModel();
        BuildControls();
        // Resets what an earlier run left, so the same object can be created again.
        ended_ = false;
        modal_ = false;
        visible_ = false;
    }
    Register(p);
    OnInitDialog();
    if (showOnCreate_) Window::ShowWindow(SW_SHOW);
    NotifyChanged();
    return true;
}

int Dialog::DoModal() {
    // The dialog must run on the UI thread. r is captured by reference and read after Invoke, and
    // it stays IDCANCEL if the call is not carried out. While quitting, the dialog runs on the
    // calling thread instead.
    if (!IsUiThread() && !Quitting()) {
        int r = IDCANCEL;
        Invoke([&] { r = DoModal(); });
        return r;
    }
    Window* p = requestedParent_ ? requestedParent_ : MainFrame();
    {
        auto lk = LockModel();
        BuildControls();
        ended_ = false;
        modal_ = true;
        // The answer unless EndDialog gives another.
        result_ = IDCANCEL;
        visible_ = true;
        if (p) {  // centred on its parent
            WinRect pr = p->GetWindowRect();
            int w = rect_.Width(), h = rect_.Height();
            // The max keeps a dialog larger than its parent at the parent's top left corner. A
            // width of 300 in a parent 800 wide is placed 250 from its left edge.
            int x = pr.left + std::max(0, (pr.Width() - w) / 2), y = pr.top + std::max(0, (pr.Height() - h) / 2);
            rect_ = WinRect{x, y, x + w, y + h};
        }
    }
    Register(p);
    // Both counts go up before OnInitDialog and come down once the dialog has ended; a new way out
    // of this function must keep them paired.
    ++internal::g_modalDepth;
    ++g_modalDialogs;
    OnInitDialog();
    bool asked = false;
    // OnInitDialog may already have called EndDialog; then nobody is asked and no loop runs.
    if (!Ended()) {
        if (Responder r = CurrentResponder()) {
            // Several tries, because OnOK leaves the dialog open when a field is refused; the
            // responder can then correct it and answer again.
            for (int tries = 0; tries < 3 && !Ended(); ++tries) {
                Request q;
                q.kind = Request::Kind::ModalDialog;
                q.text = GetWindowText();
                q.dialog = this;
                int a = r(q);
                // Without any earlier answer this leads on to the front end below; after one, the
                // dialog is cancelled.
                if (a == kNoAnswer) break;
                asked = true;
                if (a == kRunDialogLoop) {
                    RunModalLoop([&] { return Ended(); });
                    break;
                }
                if (a == IDOK)
                    OnOK();
                else if (a == IDCANCEL)
                    OnCancel();
                else
                    EndDialog(a);
            }
            // A responder that has answered is not followed by the front end: a dialog still open
            // after its answers is cancelled and does not wait for an operator.
            if (asked && !Ended()) {
                std::fprintf(stderr, "window model: dialog %d not ended by its answers; cancelled\n", templateId_);
                EndDialog(IDCANCEL);
            }
        }
    }
    // No responder, or one that declined. Without a front end the loop would wait for ever, so the
    // dialog is cancelled.
    if (!Ended()) {
        if (internal::WaitForFrontend()) {
            NotifyChanged();
            RunModalLoop([&] { return Ended(); });
        } else {
            std::fprintf(stderr, "window model: dialog %d has no one to answer; cancelled\n", templateId_);
            EndDialog(IDCANCEL);
        }
    }
    --internal::g_modalDepth;
    --g_modalDialogs;
    int result;
    {
        auto lk = LockModel();
        result = result_;
    }
    DestroyWindow();
    {
        auto lk = LockModel();
        modal_ = false;
    }
    return result;
}

// Marks the end and stores the result but destroys nothing; for a modal dialog, DoModal does that
// when its loop returns.
void Dialog::EndDialog(int result) {
    bool modal;
    {
        auto lk = LockModel();
        ended_ = true;
        result_ = result;
        modal = modal_;
        // A modeless dialog is hidden here. A modal one stays visible until DoModal destroys it.
        if (!modal) visible_ = false;
        ++version_;
    }
    NotifyChanged();
    // The modal loop may be asleep; it has to wake to test Ended() again.
    if (modal) WakeUiThread();
}

bool Dialog::Ended() const {
    auto lk = LockModel();
    return ended_;
}

Control* Dialog::FindDlgItem(int id) {
    auto lk = LockModel();
    for (auto& c : controls_)
        if (c->GetDlgCtrlID() == id) return c.get();
    return nullptr;
}

Control& Dialog::GetDlgItem(int id) {
    auto lk = LockModel();
    if (Control* c = FindDlgItem(id)) return *c;
    std::fprintf(stderr, "window model: dialog %d has no control %d\n", templateId_, id);
    ControlTemplate t;
    t.id = id;
    t.style = kStyleHidden;
    controls_.push_back(std::make_unique<Control>(this, t));
    return *controls_.back();
}

std::string Dialog::FieldName(int id) {
    const std::vector<Control*> all = Controls();
    auto at = std::find_if(all.begin(), all.end(), [id](const Control* c) { return c->GetDlgCtrlID() == id; });
    if (at == all.end()) return {};
    if (!(*at)->Name().empty()) return (*at)->Name();
    // The label is the nearest text before the field that is no field itself: a label, a group's
    // frame, or a picture that shows its words.
    while (at != all.begin()) {
        const Control& c = **--at;
        if (c.Kind() != ControlKind::Static && c.Kind() != ControlKind::GroupBox && c.Kind() != ControlKind::Picture)
            continue;
        std::string name;
        for (char ch : c.GetWindowText()) {
            // Drops leading blanks and joins runs of them into one.
            if (ch == ' ' && (name.empty() || name.back() == ' ')) continue;
            name += ch;
        }
        // The endings go in this order, so that blanks before a colon are dropped too: "Feed  rate
        // :" ends as "Feed rate".
        for (const std::string tail : {" ", ":", "：", " "})
            while (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                name.erase(name.size() - tail.size());
        // A label with nothing left after this is passed over and the search goes on further back.
        if (!name.empty()) return name;
    }
    return {};
}

uint64_t Dialog::ControlsGeneration() const {
    auto lk = LockModel();
    return generation_;
}

// The list is a copy, but the pointers are the dialog's own and hold only until the controls are
// rebuilt.
std::vector<Control*> Dialog::Controls() {
    auto lk = LockModel();
    std::vector<Control*> out;
    for (auto& c : controls_) out.push_back(c.get());
    return out;
}

void Dialog::SetDlgItemInt(int id, int value) { GetDlgItem(id).SetWindowText(std::to_string(value)); }

// Returns 0 for a text that is no int as well; only *ok tells that from a typed 0.
int Dialog::GetDlgItemInt(int id, bool* ok) {
    long long v = 0;
    bool good = ParseLong(GetDlgItem(id).GetWindowText(), &v) && v >= INT_MIN && v <= INT_MAX;
    if (ok) *ok = good;
    return good ? static_cast<int>(v) : 0;
}

// Goes by the range of ids and not by the order and group style that DDX_Radio follows.
void Dialog::CheckRadioButton(int firstId, int lastId, int checkId) {
    for (Control* c : Controls()) {
        int id = c->GetDlgCtrlID();
        if (id >= firstId && id <= lastId) c->SetCheck(id == checkId ? 1 : 0);
    }
}

bool Dialog::UpdateData(bool save) {
    return UpdateFields(save, [this](DataExchange& dx) { DoDataExchange(dx); });
}

// The exchange stops at the first refusal. Fields taken before it keep their new values, so after
// false a caller may find its members partly updated.
bool Dialog::UpdateFields(bool save, const std::function<void(DataExchange&)>& exchange) {
    DataExchange dx(*this, save);
    try {
        exchange(dx);
        // The last field has no later Item call to settle it. This must stay inside the try, as it
        // may throw.
        dx.SettleUnreadable();
    } catch (const DdxFailure&) {
        return false;
    }
    return true;
}

void Dialog::SetBackColor(COLORREF back) {
    {
        auto lk = LockModel();
        back_ = back;
        ++version_;
    }
    NotifyChanged();
}

COLORREF Dialog::BackColor() const {
    auto lk = LockModel();
    return back_;
}

// Loads the members into the fields; an override that skips this must fill them itself. Create and
// DoModal do not look at the return value.
bool Dialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void Dialog::OnOK() {
    // The message has been shown by now; the dialog stays open with the operator's text in it.
    if (!UpdateData(true)) return;
    EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

void Dialog::OnCommand(int id, int code) {
    // The message map goes first: a handler for IDOK or IDCANCEL there replaces the default below.
    if (OnCmdMsg(id, code)) return;
    if (code != BN_CLICKED) return;
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
}

void Dialog::DestroyWindow() {
    {
        auto lk = LockModel();
        visible_ = false;
    }
    Window::DestroyWindow();
}

// ---- dialog bar

DialogBar::~DialogBar() { Unregister(); }

bool DialogBar::Create(Window* frame, int templateId, Side side) {
    // Set before Create, which already registers and may show the bar.
    side_ = side;
    return Dialog::Create(templateId, frame);
}

// Same limits as the int overload of DDX_Text, but a bad text only gives false, and value stays as
// it was.
bool ReadsAs(const std::string& text, int& value) {
    long long v;
    if (!ParseLong(text, &v) || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

bool ReadsAs(const std::string& text, float& value) {
    double v;
    // The range test stands before the cast for the same reason as in the float DDX_Text.
    if (!ParseDouble(text, &v) || v > FLT_MAX || v < -FLT_MAX) return false;
    value = static_cast<float>(v);
    return true;
}

namespace {

// Must give the same text as DDX_Text writes on a load: TakeFieldOf compares the two to tell
// whether the operator changed the field.
std::string Shown(int v) { return std::to_string(v); }
std::string Shown(float v) { return Shortest(v); }

// Example: 5 is in force, -3 is typed and check calls DDV_Positive. The refusal is caught, the
// field shows 5 again, the message appears and false is returned; value was 5 throughout.
template <class T>
bool TakeFieldOf(Dialog& dialog, int id, T& value, const std::function<void(DataExchange&, T)>& check) {
    DataExchange dx(dialog, true);
    std::string refusal;
    // Makes Fail hand over its message without a box and without moving the focus.
    dx.m_refusal = &refusal;
    // A copy, so that value changes only after the text and the check have both passed.
    T typed = value;
    try {
        DDX_Text(dx, id, typed);
        dx.SettleUnreadable();  // a text that is no number asks for one, whatever the field takes
        // The value in force, as the field shows it, stands: only what is typed is held to the
        // check, or every field left would refuse a stored value the operator never touched.
        if (check && dialog.GetDlgItem(id).GetWindowText() != Shown(value)) check(dx, typed);
    } catch (const DdxFailure&) {
        // The value in force is back before the message shows: what runs while it waits (a click
        // that came with the focus change) reads it, not the refused text.
        DataExchange back(dialog, false);
        // Uses a fresh exchange in the other direction; the failed one still has its refusal
        // pending, which Item would throw again.
        DDX_Text(back, id, value);
        MessageBox(refusal, "", MB_ICONEXCLAMATION);
        return false;
    }
    value = typed;
    return true;
}

}  // namespace

bool TakeField(Dialog& dialog, int id, int& value, const std::function<void(DataExchange&, int)>& check) {
    return TakeFieldOf(dialog, id, value, check);
}

bool TakeField(Dialog& dialog, int id, float& value, const std::function<void(DataExchange&, float)>& check) {
    return TakeFieldOf(dialog, id, value, check);
}

}  // namespace ui
