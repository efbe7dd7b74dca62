// Views of the frame's splitter: a drawing view over a surface, and the multi-line edit view.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/window.h"

namespace ui {

// A pane that paints into its own surface; GetDC draws from any thread.
class View : public Window {
public:
    View();
    ~View() override;
    // Makes the view a child of the frame (the splitter places it).
    virtual bool Create(Window* parent);
    Surface& GetSurface() { return surface_; }
    Surface* PaintSurface() override { return &surface_; }
    Dc GetDC() { return Dc(&surface_); }

    virtual void OnDraw(Dc& dc) { (void)dc; }
    virtual void OnInitialUpdate() { Invalidate(); }
    virtual void OnUpdate() { Invalidate(); }
    void OnPaint(Dc& dc) override { OnDraw(dc); }
    // Default erase: white.
    bool OnEraseBkgnd(Dc& dc) override;
    void OnSize(int width, int height) override;
    // A click or the keyboard focus in the view makes it the frame's active view: the commands
    // the frame routes go to it first.
    void OnMouseActivate() override { Activate(); }
    void Activate();

private:
    Surface surface_;
};

// The keyboard focus went into a view's widget (a click, the Tab key): the view becomes its
// frame's active view on the UI thread. Any thread; the front end calls it.
void ViewFocused(Hwnd view);

// Characters of UTF-8 text as the edit view counts them: a byte that is no character is one,
// so that it goes back out unchanged. CharBytes: the bytes of the character at s[i].
int CodePoints(std::string_view utf8);
size_t CharBytes(std::string_view s, size_t i);

// Multi-line text with a selection, by character (code point) index; lines end at '\n'.
// Thread-safe: the run thread selects lines while the UI thread runs.
class EditView : public View {
public:
    EditView();
    ~EditView() override;

    void SetWindowText(std::string_view text) override;  // replaces all, clears the modified flag
    std::string GetWindowText() const override;
    void SetText(std::string_view text) { SetWindowText(text); }
    void TakeText(std::string&& text);  // as SetText, taking the text's storage
    std::string GetText() const { return GetWindowText(); }

    int GetLineCount() const;
    std::string GetLine(int line) const;  // without its line end; empty out of range
    int LineIndex(int line = -1) const;   // first character of the line (-1: the caret's), or -1
    int LineFromChar(int ch = -1) const;  // line holding the character (-1: the caret's)
    int LineLength(int line) const;
    int GetTextLength() const;

    void SetSel(int start, int end, bool noScroll = false);  // -1 end: to the end of the text
    void GetSel(int& start, int& end) const;
    void ReplaceSel(std::string_view text);  // sets the modified flag
    // The caret is the end of the selection.
    int GetCaretLine() const;
    // Caret position in client pixels (line height kLineHeight), from the first visible line.
    Point GetCaretPos() const;
    static constexpr int kLineHeight = 16;

    bool GetModify() const;
    void SetModify(bool modified = true);
    void SetReadOnly(bool readOnly = true);
    bool IsReadOnly() const;

    int GetFirstVisibleLine() const;
    void LineScroll(int lines);
    void ScrollToLine(int line);
    // Scrolls so that the caret is visible (the front end knows the page height).
    void ScrollCaret();

    // Runs on the front end's thread for each key before the text sees it; true swallows it.
    // It must not block: read atomics only. The key is also posted to OnKeyDown.
    void SetKeyFilter(std::function<bool(int vk)> filter);
    bool FilterKey(int vk) const;

    // Input from the front end.
    void UserEdit(std::string_view text, int selStart, int selEnd);
    // Replaces characters [start, end) with text, as the operator's edit in place.
    void UserReplace(int start, int end, std::string_view text, int selStart, int selEnd);
    // A line without its line end, for a front end that shows only the lines in view. The
    // caller holds LockModel() for as long as it uses the view.
    std::string_view LineLocked(int line) const;
    std::string TextRange(int start, int end) const;  // characters [start, end)
    void UserSelect(int start, int end);
    void UserScroll(int firstLine);
    uint64_t TextVersion() const;
    uint64_t SelVersion() const;    // changes when the model moves the selection or scroll
    bool ScrollRequested() const;   // the last selection change asked to be shown

private:
    void RebuildLines();
    size_t ByteOf(int index) const;
    // UTF-8 with LF line ends; a byte that is no character is kept as it came and counts as one.
    std::string text_;
    std::vector<int> lineStarts_;  // first character of each line
    std::vector<int> lineBytes_;   // and its first byte
    int length_ = 0;               // in characters
    int selStart_ = 0, selEnd_ = 0;
    bool modified_ = false;
    bool readOnly_ = false;
    bool scrollRequested_ = false;
    int firstVisible_ = 0;
    uint64_t textVersion_ = 1, selVersion_ = 1;
    std::function<bool(int)> keyFilter_;
};

}  // namespace ui
