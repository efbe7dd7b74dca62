// Spare controls kept for reuse: a window that paints its caption band, an edit with its own
// colours, a list that draws the laser's ramp profile, a blue status bar and the link socket.
#pragma once
#include <atomic>

#include "platform/net/async_socket.h"
#include "platform/ui/dc.h"
#include "platform/ui/view.h"

namespace ui {
class Control;
}

// A window whose top band (its caption) is painted red on every caption paint, with a message
// box "标题栏". A repaint that the box itself causes (while it is up, or once when it goes) shows
// no second box.
class CCaptionPainterWnd : public ui::View {
public:
    static constexpr int kCaptionHeight = 23;  // pixels of the system caption
    ~CCaptionPainterWnd() override;
    void OnPaint(ui::Dc& dc) override;
    void OnNcPaint(ui::Dc& dc);
    int BoxesShown() const { return boxesShown_; }

private:
    bool boxUp_ = false;
    bool repaintFromBox_ = false;
    int boxesShown_ = 0;
};

// Colours for an edit control of a dialog.
class CColorEdit {
public:
    // The edit these colours are for; set before the setters are used.
    void Attach(ui::Control* edit) { edit_ = edit; }
    // Store the colour and redraw the control at once.
    void SetBackColor(ui::COLORREF back);
    void SetTextColor(ui::COLORREF text);
    ui::COLORREF BackColor() const { return back_; }
    ui::COLORREF TextColor() const { return text_; }
    // Asked for the edit's colours: sets them on dc and gives the hollow brush.
    ui::Brush CtlColor(ui::Dc& dc) const;

private:
    void Apply();
    ui::Control* edit_ = nullptr;
    ui::COLORREF back_ = ui::RGB(255, 255, 255);
    ui::COLORREF text_ = ui::RGB(0, 0, 0);
};

// A list box that draws the power ramp of the current station and layer: start level, ramp up,
// work level, ramp down, with a red dashed pen.
class CRampProfileList : public ui::View {
public:
    ~CRampProfileList() override;
    void OnPaint(ui::Dc& dc) override;
};

// A status bar painted blue.
class CBlueStatusBar : public ui::View {
public:
    ~CBlueStatusBar() override;
    // Fails only when the default creation fails.
    bool Create(ui::Window* parent) override;
    void OnPaint(ui::Dc& dc) override;
};

// The link socket: a successful connection says so in a message box. Notifications run on the
// UI thread.
class CLinkSocket : public net::AsyncSocket {
public:
    CLinkSocket();
    ~CLinkSocket() override;

protected:
    void OnConnect(int error) override;
    void OnReceive(int error) override;
    void OnClose(int error) override;
};
