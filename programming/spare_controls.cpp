// Spare controls kept for reuse; nothing creates them yet.
#include "programming/spare_controls.h"

#include <algorithm>

#include "core/options.h"
#include "core/settings.h"
#include "platform/ui/app.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

CCaptionPainterWnd::~CCaptionPainterWnd() { Unregister(); }

void CCaptionPainterWnd::OnPaint(ui::Dc& dc) {
    OnNcPaint(dc);
    ui::View::OnPaint(dc);
}

void CCaptionPainterWnd::OnNcPaint(ui::Dc& dc) {
    // The band is painted before the two guards, so a repaint that may show no box still gets its
    // red caption.
    dc.FillRect({0, 0, dc.Width(), kCaptionHeight}, ui::RGB(255, 0, 0));
    // The box covers the window and uncovers it again: those repaints are the box's own, and a
    // box from them would call up the next one for ever.
    if (boxUp_) return;
    // One-shot mark: the repaint requested by the Invalidate below clears it here, and the paint
    // after that one may show a box again.
    if (repaintFromBox_) {
        repaintFromBox_ = false;
        return;
    }
    boxUp_ = true;
    ++boxesShown_;
    ui::MessageBox("标题栏");
    boxUp_ = false;
    // Set before Invalidate, so the flag already stands however soon the repaint comes.
    repaintFromBox_ = true;
    Invalidate(false);
}

void CColorEdit::SetBackColor(ui::COLORREF back) {
    back_ = back;
    Apply();
}

void CColorEdit::SetTextColor(ui::COLORREF text) {
    text_ = text;
    Apply();
}

void CColorEdit::Apply() {
    if (edit_) edit_->SetColors(text_, back_);
}

ui::Brush CColorEdit::CtlColor(ui::Dc& dc) const {
    dc.SetBkColor(back_);
    dc.SetTextColor(text_);
    return ui::NullBrush();
}

CRampProfileList::~CRampProfileList() { Unregister(); }

void CRampProfileList::OnPaint(ui::Dc& dc) {
    const ui::Pen old = dc.SelectPen(ui::CreatePen(ui::PS_DASH, 2, ui::RGB(255, 0, 0)));
    dc.MoveTo(0, 390);
    dc.LineTo(0, 0);
    dc.MoveTo(0, 390);
    dc.LineTo(410, 390);
    // No ramp can be drawn without an acceleration step.
    const int accel = g_accelStepX.load();
    if (accel != 0) {
        // Both index the power tables, so a station or layer outside them draws the nearest valid
        // one.
        const int side = std::clamp(g_laserStation.load(), 0, kLaserSides - 1);
        const int layer = std::clamp(g_laserLayer.load(), 0, kLaserSlots - 1);
        const double p = g_layerDaPower[side][layer];       // percent / 10
        const double f = g_startStagePower[side][layer][0];  // percent
        // With p = 10 (100 %) and f = 50, y1 = 380 - 380 = 0 and y0 = 380 - 190 = 190: the start
        // level is a share of the work level, and a smaller y is higher.
        const int y1 = int(380 - p * 38);
        const int y0 = int(380 - f * p * 0.38);
        // A speed gain of 2000 with accel 20 gives 1600 / 20 = 80 pixels. The cap of 150 keeps the
        // rising ramp left of x = 190 and the start of the falling one, 395 - d, right of 205.
        const int d = int(std::min(150.0, (g_workFeed.load() - g_startSpeed.load()) * 100 * 0.008 / accel));
        dc.MoveTo(0, 390);
        dc.LineTo(0, y0);
        dc.LineTo(d, y1);
        dc.LineTo(190, y1);
        dc.MoveTo(195, y1);
        dc.LineTo(200, y1);
        dc.MoveTo(205, y1);
        dc.LineTo(395 - d, y1);
        dc.LineTo(395, y0);
        dc.LineTo(400, 390);
    }
    dc.SelectPen(old);
}

CBlueStatusBar::~CBlueStatusBar() { Unregister(); }

bool CBlueStatusBar::Create(ui::Window* parent) { return ui::View::Create(parent); }

void CBlueStatusBar::OnPaint(ui::Dc& dc) {
    const ui::WinRect client = GetClientRect();
    dc.FillRect({0, 0, client.Width(), client.Height()}, ui::RGB(0, 0, 255));
}

CLinkSocket::CLinkSocket() {
    SetDispatcher([](std::function<void()> fn) { ui::Post(std::move(fn)); });
}

CLinkSocket::~CLinkSocket() { Close(); }

void CLinkSocket::OnConnect(int error) {
    // A failed connection ends here: no box, and the base handler is not called.
    if (error != 0) return;
    ui::MessageBox("网线连接成功!");
    net::AsyncSocket::OnConnect(error);
}

void CLinkSocket::OnReceive(int error) { net::AsyncSocket::OnReceive(error); }

void CLinkSocket::OnClose(int error) { net::AsyncSocket::OnClose(error); }
