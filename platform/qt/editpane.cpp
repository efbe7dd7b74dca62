// The program editor's pane. The model keeps the text; the pane keeps the caret, the anchor, the
// scroll and the undo steps, lays out a line only to paint it or to find a place in it, and hands
// each edit to the model as a replaced range.
#include "platform/qt/editpane.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>

#include "platform/ui/ui.h"

namespace qtfront {

namespace {

constexpr int kMargin = 4;  // as a text document's margin, so the text stands where it always did

enum Op { kLeft, kRight, kUp, kDown, kHome, kEnd, kDocStart, kDocEnd, kPageUp, kPageDown };
enum Kind { kOther, kTyped, kBackspace, kDelete };

// The model's UTF-8 to UTF-16. A file's bytes that are no character stay lone units
// U+DC80..U+DCFF here and go back as the bytes they were (QString's own conversion would turn
// them into U+FFFD for good).
QString ToQ(std::string_view s) {
    QString out;
    out.reserve(static_cast<qsizetype>(s.size()));
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.append(QChar(static_cast<char16_t>(c)));
            ++i;
            continue;
        }
        const size_t len = ui::CharBytes(s, i);
        if (len == 1)
            out.append(QChar(static_cast<char16_t>(0xDC00 + c)));
        else
            out.append(QString::fromUtf8(s.data() + i, static_cast<qsizetype>(len)));
        i += len;
    }
    return out;
}

// Text that comes in (typed, pasted) as the model's UTF-8: line ends as '\n', as a text widget
// takes them; a lone U+DC80..U+DCFF is the file's byte it stood for.
std::string FromQ(const QString& s) {
    std::string out;
    out.reserve(static_cast<size_t>(s.size()));
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t u = s.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            u = QChar::surrogateToUcs4(static_cast<char16_t>(u), s.at(i + 1).unicode());
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out.push_back(static_cast<char>(u - 0xDC00));
            continue;
        } else if (u == '\r') {
            if (i + 1 < s.size() && s.at(i + 1) == QLatin1Char('\n')) ++i;
            u = '\n';
        } else if (u == QChar::ParagraphSeparator || u == QChar::LineSeparator) {
            u = '\n';
        } else if (u == QChar::Nbsp) {
            u = ' ';
        } else if (QChar::isSurrogate(u)) {
            u = 0xFFFD;
        }
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (u >> 18)));
            out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

int CpToUtf16(const QString& s, int cp) {
    int i = 0;
    while (cp > 0 && i < s.size()) {
        i += (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
        --cp;
    }
    return i;
}
int Utf16ToCp(const QString& s, int u) {
    int cp = 0;
    for (int i = 0; i < u && i < s.size(); ++i, ++cp)
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ++i;
    return cp;
}

// One line laid out unwrapped, as the pane shows it.
struct Laid {
    QString text;
    QTextLayout layout;
    Laid(std::string_view line, const QFont& font) : text(ToQ(line)), layout(text, font) {
        QTextOption o;
        o.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(o);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine l = layout.createLine();
        if (l.isValid()) l.setLineWidth(1e6);
        layout.endLayout();
    }
    QTextLine Line() const { return layout.lineAt(0); }
};

}  // namespace

EditPane::EditPane(ui::Hwnd h, QWidget* parent) : QAbstractScrollArea(parent), hwnd_(h) {
    setProperty("orvexHwnd", h);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        viewport()->update();
        if (syncing_) return;
        auto lk = ui::LockModel();
        if (ui::EditView* e = Model()) e->UserScroll(v);
    });
    connect(&blink_, &QTimer::timeout, this, [this] {
        caretShown_ = !caretShown_;
        viewport()->update();
    });
    UpdateScrollRange(1);
}

ui::EditView* EditPane::Model() const { return dynamic_cast<ui::EditView*>(ui::FromHandle(hwnd_)); }

int EditPane::LineHeight() const { return std::max(1, fontMetrics().height()); }

int EditPane::PageLines() const { return std::max(1, (viewport()->height() - 2 * kMargin) / LineHeight()); }

void EditPane::UpdateScrollRange(int lines) {
    const bool was = syncing_;
    syncing_ = true;  // a shorter range moves the value: not the operator's scroll
    verticalScrollBar()->setRange(0, std::max(0, lines - PageLines()));
    verticalScrollBar()->setPageStep(PageLines());
    syncing_ = was;
}

void EditPane::Sync(ui::EditView& e) {
    syncing_ = true;
    readOnly_ = e.IsReadOnly();
    const int lines = e.GetLineCount();
    bool changed = CheckVersion(e);
    if (lines != lines_) {
        lines_ = lines;
        UpdateScrollRange(lines);
    }
    if (e.SelVersion() != selVersion_) {
        selVersion_ = e.SelVersion();
        e.GetSel(anchor_, caret_);
        wantX_ = -1;
        if (e.ScrollRequested())
            EnsureCaretVisible();
        else
            verticalScrollBar()->setValue(e.GetFirstVisibleLine());
        changed = true;
    }
    anchor_ = Clamped(e, anchor_);
    caret_ = Clamped(e, caret_);
    syncing_ = false;
    if (changed) viewport()->update();
}

// A text that the model changed on its own ends the undo steps, as a text set anew does.
bool EditPane::CheckVersion(ui::EditView& e) {
    if (e.TextVersion() == textVersion_) return false;
    textVersion_ = e.TextVersion();
    undo_.clear();
    redo_.clear();
    return true;
}

int EditPane::Clamped(ui::EditView& e, int index) const {
    return std::clamp(index, 0, e.GetTextLength());
}

std::string EditPane::Text() const {
    auto lk = ui::LockModel();
    ui::EditView* e = Model();
    return e ? e->GetWindowText() : std::string();
}

std::string EditPane::SelectedText() const {
    auto lk = ui::LockModel();
    ui::EditView* e = Model();
    if (!e) return {};
    QString s = ToQ(e->TextRange(std::min(anchor_, caret_), std::max(anchor_, caret_)));
    s.replace(QLatin1Char('\n'), QChar::ParagraphSeparator);
    return s.toUtf8().toStdString();
}

int EditPane::CaretX(ui::EditView& e, int index) const {
    const int line = e.LineFromChar(index);
    const Laid l(e.LineLocked(line), font());
    return static_cast<int>(l.Line().cursorToX(CpToUtf16(l.text, index - e.LineIndex(line))));
}

int EditPane::IndexAt(ui::EditView& e, QPoint p) const {
    const int rel = p.y() - kMargin;
    const int row = rel < 0 ? -1 : rel / LineHeight();
    const int line = std::clamp(verticalScrollBar()->value() + row, 0, e.GetLineCount() - 1);
    const Laid l(e.LineLocked(line), font());
    const int u = l.Line().xToCursor(p.x() - kMargin + xOffset_, QTextLine::CursorBetweenCharacters);
    return e.LineIndex(line) + Utf16ToCp(l.text, u);
}

// Where a caret move from index lands: by characters as the text's shaping sees them (an emoji
// or a base with its marks is one step), or by words.
int EditPane::MoveFrom(ui::EditView& e, int index, int op, bool words) const {
    const int lines = e.GetLineCount();
    const int line = e.LineFromChar(index);
    const int start = e.LineIndex(line), len = e.LineLength(line);
    const QTextLayout::CursorMode mode = words ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
    switch (op) {
        case kLeft: {
            if (index == start) return line > 0 ? start - 1 : index;
            const Laid l(e.LineLocked(line), font());
            return start + Utf16ToCp(l.text, l.layout.previousCursorPosition(CpToUtf16(l.text, index - start), mode));
        }
        case kRight: {
            if (index == start + len) return line + 1 < lines ? index + 1 : index;
            const Laid l(e.LineLocked(line), font());
            return start + Utf16ToCp(l.text, l.layout.nextCursorPosition(CpToUtf16(l.text, index - start), mode));
        }
        case kHome: return start;
        case kEnd: return start + len;
        case kDocStart: return 0;
        case kDocEnd: return e.GetTextLength();
        default: break;
    }
    // Up, Down and the pages keep the caret's column in pixels.
    const int step = op == kUp ? -1 : op == kDown ? 1 : op == kPageUp ? -PageLines() : PageLines();
    int target = line + step;
    if (op == kUp || op == kDown) {
        if (target < 0 || target >= lines) return index;
    } else {
        target = std::clamp(target, 0, lines - 1);
    }
    const int x = wantX_ >= 0 ? wantX_ : CaretX(e, index);
    const Laid l(e.LineLocked(target), font());
    return e.LineIndex(target) + Utf16ToCp(l.text, l.Line().xToCursor(x, QTextLine::CursorBetweenCharacters));
}

void EditPane::PushSelection() {
    if (syncing_) return;
    auto lk = ui::LockModel();
    if (ui::EditView* e = Model()) e->UserSelect(std::min(anchor_, caret_), std::max(anchor_, caret_));
}

void EditPane::SetCaret(ui::EditView& e, int caret, bool keepAnchor) {
    caret_ = Clamped(e, caret);
    if (!keepAnchor) anchor_ = caret_;
    PushSelection();
    EnsureCaretVisible();
    RestartBlink();
}

void EditPane::EnsureCaretVisible() {
    auto lk = ui::LockModel();
    ui::EditView* e = Model();
    if (!e) return;
    const int line = e->LineFromChar(Clamped(*e, caret_));
    const int first = verticalScrollBar()->value(), page = PageLines();
    if (line < first)
        verticalScrollBar()->setValue(line);
    else if (line >= first + page)
        verticalScrollBar()->setValue(line - page + 1);
    const int x = CaretX(*e, Clamped(*e, caret_));
    const int room = std::max(1, viewport()->width() - 2 * kMargin);
    if (x < xOffset_)
        xOffset_ = std::max(0, x - room / 3);
    else if (x >= xOffset_ + room)
        xOffset_ = x - room + room / 3;
    viewport()->update();
}

void EditPane::RestartBlink() {
    caretShown_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2);
    else
        blink_.stop();
    viewport()->update();
}

void EditPane::Replace(ui::EditView& e, int from, int to, const std::string& text, int kind) {
    CheckVersion(e);
    from = Clamped(e, from);
    to = std::clamp(to, from, e.GetTextLength());
    if (from == to && text.empty()) return;
    Step s{from, e.TextRange(from, to), text, anchor_, caret_, kind};
    const int caret = from + ui::CodePoints(text);
    e.UserReplace(from, to, text, caret, caret);
    textVersion_ = e.TextVersion();
    anchor_ = caret_ = caret;
    wantX_ = -1;
    redo_.clear();
    // Characters typed in a row, or taken one by one with the same key, are one undo step.
    Step* last = undo_.empty() ? nullptr : &undo_.back();
    if (last && kind == kTyped && last->kind == kTyped && s.removed.empty() &&
        last->pos + ui::CodePoints(last->inserted) == s.pos) {
        last->inserted += s.inserted;
    } else if (last && kind == kBackspace && last->kind == kBackspace &&
               s.pos + ui::CodePoints(s.removed) == last->pos) {
        last->removed = s.removed + last->removed;
        last->pos = s.pos;
    } else if (last && kind == kDelete && last->kind == kDelete && s.pos == last->pos) {
        last->removed += s.removed;
    } else {
        undo_.push_back(std::move(s));
    }
    lines_ = e.GetLineCount();
    UpdateScrollRange(lines_);
    EnsureCaretVisible();
    RestartBlink();
}

void EditPane::UndoRedo(bool redo) {
    auto lk = ui::LockModel();
    ui::EditView* e = Model();
    if (!e) return;
    CheckVersion(*e);
    std::vector<Step>& from = redo ? redo_ : undo_;
    std::vector<Step>& to = redo ? undo_ : redo_;
    if (from.empty() || readOnly_) return;
    Step s = std::move(from.back());
    from.pop_back();
    const std::string& now = redo ? s.removed : s.inserted;
    const std::string& then = redo ? s.inserted : s.removed;
    const int caret = s.pos + ui::CodePoints(then);
    e->UserReplace(s.pos, s.pos + ui::CodePoints(now), then, caret, caret);
    textVersion_ = e->TextVersion();
    if (redo) {
        anchor_ = caret_ = caret;
    } else {
        anchor_ = s.anchorBefore;
        caret_ = s.caretBefore;
    }
    PushSelection();
    s.kind = kOther;
    to.push_back(std::move(s));
    lines_ = e->GetLineCount();
    UpdateScrollRange(lines_);
    EnsureCaretVisible();
    RestartBlink();
}

void EditPane::InsertTyped(const QString& text) {
    if (readOnly_) return;
    auto lk = ui::LockModel();
    ui::EditView* e = Model();
    if (!e) return;
    Replace(*e, std::min(anchor_, caret_), std::max(anchor_, caret_), FromQ(text), kTyped);
}

void EditPane::Copy() {
    const std::string s = SelectedText();
    if (s.empty()) return;
    QString t = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    t.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    QApplication::clipboard()->setText(t);
}

void EditPane::Paste() {
    if (readOnly_) return;
    const QString t = QApplication::clipboard()->text();
    if (t.isEmpty()) return;
    auto lk = ui::LockModel();
    if (ui::EditView* e = Model()) Replace(*e, std::min(anchor_, caret_), std::max(anchor_, caret_), FromQ(t));
}

void EditPane::SelectAll() {
    auto lk = ui::LockModel();
    ui::EditView* e = Model();
    if (!e) return;
    anchor_ = 0;
    caret_ = e->GetTextLength();
    PushSelection();
    viewport()->update();
}

void EditPane::paintEvent(QPaintEvent* ev) {
    QPainter p(viewport());
    p.fillRect(ev->rect(), palette().base());
    auto lk = ui::LockModel();
    ui::EditView* e = Model();
    if (!e) return;
    const int lines = e->GetLineCount();
    const int lineH = LineHeight();
    const int first = verticalScrollBar()->value();
    const int a = Clamped(*e, std::min(anchor_, caret_)), b = Clamped(*e, std::max(anchor_, caret_));
    const int caret = Clamped(*e, caret_);
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat selected;
    selected.setBackground(palette().brush(group, QPalette::Highlight));
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    p.setPen(palette().color(group, QPalette::Text));
    for (int line = first, y = kMargin; line < lines && y < viewport()->height(); ++line, y += lineH) {
        if (y + lineH <= ev->rect().top() || y > ev->rect().bottom()) continue;
        const int start = e->LineIndex(line), len = e->LineLength(line);
        const Laid l(e->LineLocked(line), font());
        QList<QTextLayout::FormatRange> ranges;
        if (a < b && a <= start + len && b > start) {
            // A selection over the line's end shows it as one more place.
            const int from = CpToUtf16(l.text, std::max(a, start) - start);
            const int to = b > start + len ? static_cast<int>(l.text.size()) + 1 : CpToUtf16(l.text, b - start);
            if (to > from) ranges.append({from, to - from, selected});
        }
        const QPointF at(kMargin - xOffset_, y);
        l.layout.draw(&p, at, ranges);
        if (caret >= start && caret <= start + len && hasFocus() && caretShown_ && !readOnly_)
            l.layout.drawCursor(&p, at, CpToUtf16(l.text, caret - start), 1);
    }
    paintedLines_ = lines;
}

void EditPane::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollRange(lines_);
}

void EditPane::keyPressEvent(QKeyEvent* k) {
    auto lk = ui::LockModel();
    ui::EditView* e = Model();
    if (!e) return;
    CheckVersion(*e);
    anchor_ = Clamped(*e, anchor_);
    caret_ = Clamped(*e, caret_);
    const int a = std::min(anchor_, caret_), b = std::max(anchor_, caret_);
    // The keys the right-click menu names, whatever the platform's own bindings hold.
    const Qt::KeyboardModifiers held = k->modifiers() & ~Qt::KeypadModifier;
    if (k->key() == Qt::Key_Insert && held == Qt::ControlModifier) return Copy();
    if (k->key() == Qt::Key_Backspace && held == Qt::AltModifier) return UndoRedo(false);
    if (k->key() == Qt::Key_Y && held == Qt::ControlModifier) return UndoRedo(true);
    if (k == QKeySequence::Copy) return Copy();
    if (k == QKeySequence::SelectAll) return SelectAll();
    // Caret moves: with Shift they stretch the selection.
    struct Move {
        QKeySequence::StandardKey move, select;
        int op;
        bool words;
    };
    static const Move moves[] = {
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, kLeft, false},
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, kRight, false},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, kLeft, true},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, kRight, true},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, kUp, false},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, kDown, false},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, kHome, false},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, kEnd, false},
        {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, kHome, false},
        {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, kEnd, false},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, kDocStart, false},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, kDocEnd, false},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, kPageUp, false},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, kPageDown, false},
    };
    for (const Move& m : moves) {
        const bool select = k == m.select;
        if (!select && k != m.move) continue;
        if (readOnly_) {  // no caret to move: the keys scroll
            QScrollBar* bar = verticalScrollBar();
            if (m.op == kUp || m.op == kDown) bar->setValue(bar->value() + (m.op == kUp ? -1 : 1));
            if (m.op == kPageUp || m.op == kPageDown) bar->setValue(bar->value() + (m.op == kPageUp ? -1 : 1) * PageLines());
            if (m.op == kDocStart || m.op == kDocEnd) bar->setValue(m.op == kDocStart ? bar->minimum() : bar->maximum());
            return;
        }
        const bool vertical = m.op == kUp || m.op == kDown || m.op == kPageUp || m.op == kPageDown;
        int to;
        if (!select && a != b && !m.words && (m.op == kLeft || m.op == kRight))
            to = m.op == kLeft ? a : b;  // a selection let go ends at its own side
        else
            to = MoveFrom(*e, caret_, m.op, m.words);
        const int x = vertical ? (wantX_ >= 0 ? wantX_ : CaretX(*e, caret_)) : -1;
        if (m.op == kPageUp || m.op == kPageDown)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + (m.op == kPageUp ? -1 : 1) * PageLines());
        SetCaret(*e, to, select);
        wantX_ = x;
        return;
    }
    if (k == QKeySequence::Undo) return UndoRedo(false);
    if (k == QKeySequence::Redo) return UndoRedo(true);
    if (readOnly_) {
        k->ignore();
        return;
    }
    if (k == QKeySequence::Cut) {
        Copy();
        if (a != b) Replace(*e, a, b, {});
        return;
    }
    if (k == QKeySequence::Paste) return Paste();
    const Qt::KeyboardModifiers mods = k->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (k == QKeySequence::DeleteStartOfWord || k == QKeySequence::DeleteEndOfWord) {
        const bool back = k == QKeySequence::DeleteStartOfWord;
        if (a != b) return Replace(*e, a, b, {});
        const int to = MoveFrom(*e, caret_, back ? kLeft : kRight, true);
        return Replace(*e, std::min(caret_, to), std::max(caret_, to), {});
    }
    if (k->key() == Qt::Key_Backspace && mods == Qt::NoModifier) {
        if (a != b) return Replace(*e, a, b, {}, kBackspace);
        if (caret_ > 0) Replace(*e, caret_ - 1, caret_, {}, kBackspace);  // one character, not one shape
        return;
    }
    if (k == QKeySequence::Delete || (k->key() == Qt::Key_Delete && mods == Qt::NoModifier)) {
        if (a != b) return Replace(*e, a, b, {}, kDelete);
        const int to = MoveFrom(*e, caret_, kRight, false);
        if (to > caret_) Replace(*e, caret_, to, {}, kDelete);
        return;
    }
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && mods == Qt::NoModifier)
        return Replace(*e, a, b, "\n");  // a line end is an undo step of its own
    const QString text = k->text();
    const bool command = mods & (Qt::ControlModifier | Qt::MetaModifier);
    if (!text.isEmpty() && !command && (text.at(0).isPrint() || text.at(0) == QLatin1Char('\t')))
        return Replace(*e, a, b, FromQ(text), kTyped);
    k->ignore();
}

void EditPane::mousePressEvent(QMouseEvent* m) {
    ui::ViewFocused(hwnd_);  // also when the pane kept the keyboard while another view was active
    auto lk = ui::LockModel();
    ui::EditView* e = Model();
    if (!e) return;
    CheckVersion(*e);
    const int at = IndexAt(*e, m->position().toPoint());
    if (m->button() == Qt::LeftButton) {
        SetCaret(*e, at, m->modifiers() & Qt::ShiftModifier);
        selecting_ = true;
    } else if (m->button() == Qt::MiddleButton && !readOnly_ && QApplication::clipboard()->supportsSelection()) {
        const QString t = QApplication::clipboard()->text(QClipboard::Selection);
        anchor_ = caret_ = at;
        if (!t.isEmpty()) Replace(*e, at, at, FromQ(t));
    }
}

void EditPane::mouseMoveEvent(QMouseEvent* m) {
    if (!selecting_ || !(m->buttons() & Qt::LeftButton)) return;
    auto lk = ui::LockModel();
    if (ui::EditView* e = Model()) SetCaret(*e, IndexAt(*e, m->position().toPoint()), true);
}

void EditPane::mouseReleaseEvent(QMouseEvent* m) {
    if (m->button() != Qt::LeftButton) return;
    selecting_ = false;
    QClipboard* c = QApplication::clipboard();
    if (anchor_ != caret_ && c->supportsSelection()) {
        QString t = QString::fromStdString(SelectedText());
        t.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        c->setText(t, QClipboard::Selection);
    }
}

void EditPane::mouseDoubleClickEvent(QMouseEvent* m) {
    if (m->button() != Qt::LeftButton) return;
    auto lk = ui::LockModel();
    ui::EditView* e = Model();
    if (!e) return;
    const int at = IndexAt(*e, m->position().toPoint());
    const int line = e->LineFromChar(at), start = e->LineIndex(line);
    const QString s = ToQ(e->LineLocked(line));
    const int u = CpToUtf16(s, at - start);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, s);
    words.setPosition(u);
    qsizetype from = (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem) ? u : words.toPreviousBoundary();
    words.setPosition(u);
    qsizetype to = words.toNextBoundary();
    if (from < 0) from = 0;
    if (to < 0) to = s.size();
    anchor_ = start + Utf16ToCp(s, static_cast<int>(from));
    SetCaret(*e, start + Utf16ToCp(s, static_cast<int>(to)), true);
    selecting_ = false;
}

void EditPane::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    ui::ViewFocused(hwnd_);
    RestartBlink();
}

void EditPane::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    blink_.stop();
    viewport()->update();
}

namespace {

// The right-click menu's items and the keys that do them in the editor. Ctrl+Z and Ctrl+C belong
// to the main window (the breakpoint, the check): undo and copy take the older keys.
struct MenuItem {
    const char* name;
    const char* keys;  // as shown; empty: none
};
constexpr MenuItem kUndoItem{"&Undo", "Alt+Backspace"}, kRedoItem{"&Redo", "Ctrl+Y"}, kCutItem{"Cu&t", "Ctrl+X"},
    kCopyItem{"&Copy", "Ctrl+Ins"}, kPasteItem{"&Paste", "Ctrl+V"}, kDeleteItem{"Delete", ""},
    kSelectAllItem{"Select All", "Ctrl+A"};

QString MenuText(const MenuItem& item) {
    QString t = QCoreApplication::translate("QWidgetTextControl", item.name);
    if (*item.keys) t += QLatin1Char('\t') + QKeySequence(QString::fromLatin1(item.keys)).toString(QKeySequence::NativeText);
    return t;
}

}  // namespace

std::vector<std::string> EditPane::ContextMenuTexts() {
    std::vector<std::string> out;
    for (const MenuItem* item : {&kUndoItem, &kRedoItem, &kCutItem, &kCopyItem, &kPasteItem, &kDeleteItem, &kSelectAllItem})
        out.push_back(MenuText(*item).toStdString());
    return out;
}

void EditPane::contextMenuEvent(QContextMenuEvent* c) {
    QMenu menu(this);
    auto add = [&](const MenuItem& item, bool enabled, auto fn) {
        QAction* act = menu.addAction(MenuText(item));
        act->setEnabled(enabled);
        connect(act, &QAction::triggered, this, fn);
    };
    const bool has = anchor_ != caret_;
    add(kUndoItem, !readOnly_ && !undo_.empty(), [this] { UndoRedo(false); });
    add(kRedoItem, !readOnly_ && !redo_.empty(), [this] { UndoRedo(true); });
    menu.addSeparator();
    auto remove = [this] {
        auto lk = ui::LockModel();
        if (ui::EditView* e = Model()) Replace(*e, std::min(anchor_, caret_), std::max(anchor_, caret_), {});
    };
    add(kCutItem, !readOnly_ && has, [this, remove] {
        Copy();
        remove();
    });
    add(kCopyItem, has, [this] { Copy(); });
    add(kPasteItem, !readOnly_ && !QApplication::clipboard()->text().isEmpty(), [this] { Paste(); });
    add(kDeleteItem, !readOnly_ && has, remove);
    menu.addSeparator();
    add(kSelectAllItem, true, [this] { SelectAll(); });
    menu.exec(c->globalPos());
}

void EditPane::inputMethodEvent(QInputMethodEvent* m) {
    if (!m->commitString().isEmpty()) InsertTyped(m->commitString());
    m->accept();
}

QVariant EditPane::inputMethodQuery(Qt::InputMethodQuery q) const {
    switch (q) {
        case Qt::ImEnabled: return !readOnly_;
        case Qt::ImCursorRectangle: {
            auto lk = ui::LockModel();
            ui::EditView* e = Model();
            if (!e) return QRect();
            const int c = Clamped(*e, caret_);
            const int row = e->LineFromChar(c) - verticalScrollBar()->value();
            return QRect(kMargin - xOffset_ + CaretX(*e, c), kMargin + row * LineHeight(), 1, LineHeight());
        }
        default: return QAbstractScrollArea::inputMethodQuery(q);
    }
}

// Tab is a character of the text, not a move to the next control.
bool EditPane::focusNextPrevChild(bool next) {
    if (!readOnly_) return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

}  // namespace qtfront
