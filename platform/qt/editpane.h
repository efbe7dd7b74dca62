// The program editor's pane: shows the edit view's lines straight from the model and lays out
// only the lines in view, so a program of any length opens without a copy of its text.
#pragma once
#include <QAbstractScrollArea>
#include <QString>
#include <QTimer>

#include <string>
#include <vector>

#include "platform/ui/view.h"

namespace qtfront {

class EditPane : public QAbstractScrollArea {
public:
    EditPane(ui::Hwnd h, QWidget* parent);
    // Under the model lock: takes what the model changed (text, selection, scroll, read-only).
    void Sync(ui::EditView& e);

    // For tests and benchmarks (Qt thread): the model's line count at the last paint, the
    // shown text (UTF-8) and the selection (line ends as U+2029, as a text widget gives them).
    int PaintedLines() const { return paintedLines_; }
    std::string Text() const;
    std::string SelectedText() const;
    // The items of the right-click menu as it shows them: the name, a tab and the key that does it
    // here (Ctrl+Z and Ctrl+C are the main window's: the breakpoint and the check).
    static std::vector<std::string> ContextMenuTexts();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery q) const override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Step {  // one undo step: the text at pos that was replaced, and what replaced it
        int pos = 0;
        std::string removed, inserted;  // UTF-8, as the model keeps them
        int anchorBefore = 0, caretBefore = 0;
        int kind = 0;  // typed, Backspace, Delete: merged while repeated in a row
    };
    ui::EditView* Model() const;  // model locked; null once the model is gone
    int LineHeight() const;
    int PageLines() const;
    void UpdateScrollRange(int lines);
    // Model locked for the rest.
    bool CheckVersion(ui::EditView& e);
    int Clamped(ui::EditView& e, int index) const;
    int CaretX(ui::EditView& e, int index) const;
    int IndexAt(ui::EditView& e, QPoint viewportPos) const;
    int MoveFrom(ui::EditView& e, int index, int op, bool words) const;
    void SetCaret(ui::EditView& e, int caret, bool keepAnchor);
    void Replace(ui::EditView& e, int from, int to, const std::string& text, int kind = 0);
    void InsertTyped(const QString& text);
    void UndoRedo(bool redo);
    void Copy();
    void Paste();
    void SelectAll();
    void EnsureCaretVisible();
    void PushSelection();
    void RestartBlink();

    ui::Hwnd hwnd_;
    bool syncing_ = false, readOnly_ = false, selecting_ = false, caretShown_ = true;
    uint64_t textVersion_ = 0, selVersion_ = 0;
    int anchor_ = 0, caret_ = 0;  // code point indexes of the model's text
    int wantX_ = -1;              // the caret's column in pixels kept over Up and Down
    int xOffset_ = 0;             // a line wider than the pane scrolls with the caret
    int lines_ = 1, paintedLines_ = 0;
    std::vector<Step> undo_, redo_;
    QTimer blink_;
};

}  // namespace qtfront
