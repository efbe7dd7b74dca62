// The drawing view: preview or teach drawing on every paint, picks, drag pan, wheel zoom, view
// reset, the single-block run; the ruler, the three-point centre and the display font.
#include "program/draw_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/operate_panel.h"
#include "platform/ui/frame.h"
#include "program/checker.h"
#include "program/document.h"
#include "program/head_marker.h"
#include "program/plot.h"
#include "program/preview.h"
#include "program/teach_data.h"
#include "program/viskel.h"
#include "resources/ids_capture.h"
#include "runner/runner.h"

std::atomic<int> g_viewPanX{0}, g_viewPanY{0};
std::atomic<int> g_panAnchorX{0}, g_panAnchorY{0};

namespace {

constexpr int kRunButton = 1007;
constexpr int kRecordField = 1114;

void FocusRunButton() {
    if (g_operatePanel.IsCreated()) g_operatePanel.GotoDlgCtrl(kRunButton);
}

// Pixel of a teach point in millimetres; y grows upwards from the origin line.
ui::Point TeachPixel(double x, double y) {
    const double s = g_teachViewScale.load();
    return ui::Point{PreviewInt(g_teachViewOriginX.load() + (x - g_teachViewMinX.load()) * s),
                     PreviewInt(g_teachViewOriginY.load() + (g_teachViewMinY.load() - y) * s)};
}

bool AllAxesZero(const TeachPoint& p) {
    return p.X == 0 && p.Y == 0 && p.Z == 0 && p.C == 0 && p.A == 0 && p.B == 0;
}

int TeachPenIndex(const TeachPoint& p) {
    if (p.layer == 2 || p.kind == 3) return 0;
    if (p.layer == 3) return 1;
    if (p.layer == 4) return 2;
    if (p.layer == 5) return 3;
    return 4;
}

}  // namespace

// ---- shared routines

void DrawAxisRuler(ui::Dc* dc, int unused) {
    (void)unused;
    if (dc == nullptr) return;
    // A step equivalent below 0.001 counts as 1.0 (the setting itself is left alone).
    double stepEq = g_stepEqX.load();
    if (stepEq < 0.001) stepEq = 1.0;
    const double b = g_viewScale.load() * 1000.0 / stepEq;
    int step;
    if (b > 10) step = 1;
    else if (b > 5) step = 2;
    else if (b > 2) step = 5;
    else if (b > 1) step = 10;
    else if (b > 0.5) step = 20;
    else if (b > 0.2) step = 50;
    else if (b > 0.1) step = 100;
    else step = 1000;
    const float spacing = static_cast<float>(step * b);
    dc->SetTextColor(ui::RGB(255, 255, 255));
    char text[16];
    float x = static_cast<float>(g_viewOffsetX.load());
    for (int i = 0; i < 150; ++i) {
        x += spacing;
        if (i % 20 == 0) {
            std::snprintf(text, sizeof text, "%3d", i * step);
            dc->TextOut(PreviewInt(x), 0, text);
        }
    }
    float y = static_cast<float>(g_viewOffsetY.load());
    for (int j = 0; j < 150; ++j) {
        y -= spacing;
        if (j % 20 == 0) {
            std::snprintf(text, sizeof text, "%3d", j * step);
            dc->TextOut(0, PreviewInt(y), text);
        }
    }
}

void TextFont::Select(ui::Dc& dc) const {
    if (attached && desc.height > 0) dc.SetFontHeight(desc.height);
}

void CreateTextFont(int height, TextFont* font, const char* faceName) {
    LogFont lf;
    lf.height = height;
    lf.weight = 760;
    lf.charSet = 134;          // GB2312
    lf.outPrecision = 7;       // TrueType only
    lf.clipPrecision = 4;      // stroke clipping
    lf.quality = 1;            // draft
    lf.pitchAndFamily = 2;     // variable pitch
    lf.faceName = faceName ? faceName : "";
    if (font == nullptr) return;
    font->desc = lf;
    font->attached = true;
}

// ---- the view

CCncDrawView::CCncDrawView() {
    g_viewPanX = 0;
    g_viewPanY = 0;
    AddCommand(kCmdCheckProgram, [this] { OnCheckProgram(); });
    AddCommand(kCmdGoMachineZero, [this] { OnGoMachineZero(); });
    AddCommand(kCmdSingleBlockRun, [this] { OnSingleBlockRun(); });
    AddCommand(res::kCmdVideoProperty1, [this] { OnVideoProperty1(); });
    AddCommand(res::kCmdVideoProperty2, [this] { OnVideoProperty2(); });
}

CCncDrawView::~CCncDrawView() {
    m_pViskel.reset();  // the control's video stops while its parent still exists
    Unregister();
}

bool CCncDrawView::OnEraseBkgnd(ui::Dc& dc) {
    dc.SetBkMode(ui::TRANSPARENT);
    dc.FillRect(dc.GetClipBox(), kDrawViewBackground);
    return true;
}

void CCncDrawView::OnDraw(ui::Dc& dc) {
    dc.SetBkMode(ui::TRANSPARENT);
    if (g_operatingMode.load() != kOperatingTeach) {
        DrawProgramPreview(&dc);
        return;
    }
    if (g_laserOn.load() == 1) return;
    DrawTeach(dc);
}

void CCncDrawView::DrawTeach(ui::Dc& dc) {
    static const ui::COLORREF kPenColors[5] = {ui::RGB(255, 255, 0), ui::RGB(255, 0, 255), ui::RGB(0, 255, 0),
                                               ui::RGB(0, 255, 255), ui::RGB(255, 0, 0)};
    ui::Pen pens[5];
    for (int k = 0; k < 5; ++k) pens[k] = ui::CreatePen(ui::PS_DASH, 2, kPenColors[k]);
    const ui::Pen oldPen = dc.CurrentPen();
    const ui::Brush oldBrush = dc.SelectBrush(ui::NullBrush());
    dc.SetTextColor(ui::RGB(255, 255, 255));
    g_teachAutoFit = 1;

    const bool editing = g_teachEditMode.load() != 0;
    const int selBlock = g_teachSelBlock.load(), selPoint = g_teachSelPoint.load();
    const double minX = g_teachViewMinX.load(), minY = g_teachViewMinY.load();

    ui::Point label = TeachPixel(0, 0);
    dc.MoveTo(label.x, label.y);
    g_viewOffsetX = label.x;
    g_viewOffsetY = label.y;

    bool arcForward = true;  // direction of the previous teach arc of this paint
    int lastBlock = g_teachLastBlock.load();
    if (lastBlock >= kTeachBlocks) lastBlock = kTeachBlocks - 1;
    for (int b = 0; b <= lastBlock; ++b) {
        const int count = g_teachCounts[b].load();
        if (count < -1) {
            if (editing) g_teachCounts[b] = -1;
            continue;
        }
        const TeachPoint* recs = g_teachTable[b];
        int i = 0;
        for (; i <= count + 1 && i < kTeachBlockRecords; ++i) {
            const TeachPoint& p = recs[i];
            dc.SelectPen(pens[TeachPenIndex(p)]);
            if (i >= count && AllAxesZero(p)) break;
            bool drew = false;
            ui::Point at{};
            if (p.arcDir == 0) {
                if (p.kind == 1 || p.kind == 3) {
                    if (p.X == minX && p.Y == minY) {
                        if (!(p.Z == minX && p.C == minY)) {
                            at = TeachPixel(p.Z, p.C);
                            dc.LineTo(at.x, at.y);
                            drew = true;
                        }
                    } else {
                        at = TeachPixel(p.X, p.Y);
                        dc.LineTo(at.x, at.y);
                        drew = true;
                    }
                } else {
                    at = TeachPixel(p.X, p.Y);
                    dc.MoveTo(at.x, at.y);
                    dc.Ellipse(at.x - 3, at.y - 3, at.x + 3, at.y + 3);
                    drew = true;
                }
            } else if (p.arcDir == 2 && i >= 2) {
                // The arc through records i - 2 (start), i - 1 (pass point) and i (end).
                const TeachPoint& q0 = recs[i - 2];
                const TeachPoint& q1 = recs[i - 1];
                double x0 = q0.X, y0 = q0.Y, x1 = q1.X, y1 = q1.Y, x2 = p.X, y2 = p.Y;
                bool skip = false;
                if (q0.X == q1.X && q0.Y == q1.Y) {
                    x0 = q0.Z, y0 = q0.C, x1 = q1.Z, y1 = q1.C, x2 = p.Z, y2 = p.C;
                    skip = q0.Z == q1.Z && q0.C == q1.C;
                }
                if (!skip) {
                    double cx = 0, cy = 0;
                    IntersectBisectors(x1 - x0, y1 - y0, x2 - x1, y2 - y1, &cx, &cy);
                    cx += x0;
                    cy += y0;
                    const double r = std::hypot(x0 - cx, y0 - cy);
                    const ui::Point s0 = TeachPixel(x0, y0);
                    const ui::Point e = q1.circleFlag == 1 ? s0 : TeachPixel(x2, y2);
                    const double s = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
                    if (s > 0) arcForward = true;
                    else if (s < 0) arcForward = false;
                    const ui::Point first = arcForward ? s0 : e;
                    const ui::Point second = arcForward ? e : s0;
                    const ui::Point lt = TeachPixel(cx - r, cy - r);
                    const ui::Point rb = TeachPixel(cx + r, cy + r);
                    dc.MoveTo(first.x, first.y);
                    dc.Arc(std::min(lt.x, rb.x), std::min(lt.y, rb.y), std::max(lt.x, rb.x), std::max(lt.y, rb.y),
                           first.x, first.y, second.x, second.y);
                    dc.MoveTo(e.x, e.y);
                    at = e;
                    drew = true;
                }
            }
            if (drew) label = at;
            if (!editing) {
                if (drew) {
                    g_viewOffsetX = at.x;
                    g_viewOffsetY = at.y;
                }
            } else {
                if (drew && b == selBlock && i == selPoint) {
                    g_viewOffsetX = at.x;
                    g_viewOffsetY = at.y;
                }
                if (p.arcDir == 1 && i == selPoint) {
                    const ui::Point pp = TeachPixel(p.X, p.Y);
                    g_viewOffsetX = pp.x;
                    g_viewOffsetY = pp.y;
                }
            }
            if (i <= count) {
                char text[16];
                std::snprintf(text, sizeof text, "%4d", i);
                dc.TextOut(label.x, label.y, text);
            }
        }
        if (editing) g_teachCounts[b] = i - 1;
    }

    const ui::Point lastTaught = TeachPixel(g_lastTeachPosMm[0], g_lastTeachPosMm[1]);
    dc.MoveTo(lastTaught.x, lastTaught.y);
    const int kind = g_panelSegmentKind.load();
    const double hx = g_headPosX.load(), hy = g_headPosY.load();
    if (g_panelArcMode.load() == 0 && (kind == 1 || kind == 3) && (std::fabs(hx) > 0.1 || std::fabs(hy) > 0.1)) {
        const ui::Point h = TeachPixel(hx, hy);
        dc.LineTo(h.x, h.y);
    }
    dc.SelectPen(oldPen);
    dc.SelectBrush(oldBrush);
    const ui::Point head = TeachPixel(hx, hy);
    g_viewOffsetX = head.x;
    g_viewOffsetY = head.y;
    MoveHeadMarker(&dc);
}

void CCncDrawView::OnLButtonDown(int x, int y, int flags) {
    (void)flags;
    g_uiModalState = 2;
    if (g_operatingMode.load() == kOperatingTeach && g_teachEditMode.load()) {
        long long best = 10000;
        int keptBlock = -1, keptIndex = -1;
        int lastBlock = g_teachLastBlock.load();
        if (lastBlock >= kTeachBlocks) lastBlock = kTeachBlocks - 1;
        for (int b = 0; b <= lastBlock; ++b) {
            const int count = g_teachCounts[b].load();
            if (count < 0) continue;
            for (int i = 0; i <= count && i < kTeachBlockRecords; ++i) {
                const ui::Point p = TeachPixel(g_teachTable[b][i].X, g_teachTable[b][i].Y);
                const long long dx = x - p.x, dy = y - p.y;
                const long long d = dx * dx + dy * dy;
                if (d < best) {
                    best = d;
                    keptBlock = b;
                    keptIndex = i;
                }
            }
            // Index 0 is never reported: an earlier block's report then stays.
            if (keptIndex > 0) {
                char text[16];
                std::snprintf(text, sizeof text, "%3d", keptIndex + 1);
                if (g_operatePanel.IsCreated()) g_operatePanel.SetDlgItemText(kRecordField, text);
                g_panelRecordNumber = keptIndex + 1;
                g_panelRecordBlock = keptBlock;
            }
        }
    }
    if (g_moveFinished.load() && g_jogMoved.load() != 1) {
        g_pickSelected = -1;
        int best = 40;
        for (int i = 0; i < g_pickTotal && i < kPickEntries; ++i) {
            const int e = std::abs(static_cast<int>(x - g_pickX[i])) + std::abs(static_cast<int>(y - g_pickY[i]));
            if (e < best) {
                best = e;
                g_pickSelected = i;
            }
        }
        if (g_pickSelected >= 0) HighlightProgramLine(g_pickLine[g_pickSelected]);
        FocusRunButton();
    }
}

void CCncDrawView::OnLButtonUp(int x, int y, int flags) {
    (void)x;
    (void)y;
    (void)flags;
    if (g_moveFinished.load()) Invalidate(true);
}

void CCncDrawView::OnMouseMove(int x, int y, int flags) {
    if (!g_moveFinished.load()) return;
    if ((flags & (ui::MK_LBUTTON | ui::MK_MBUTTON)) == 0) {
        g_panAnchorX = 0;
        g_panAnchorY = 0;
        return;
    }
    if (g_panAnchorX.load() == 0 && g_panAnchorY.load() == 0) {
        g_panAnchorX = x;
        g_panAnchorY = y;
    }
    if (x == g_panAnchorX.load() && y == g_panAnchorY.load()) return;
    const int dx = x - g_panAnchorX.load(), dy = y - g_panAnchorY.load();
    g_teachViewOriginX += dx;
    g_teachViewOriginY += dy;
    g_viewPanX += dx;
    g_viewPanY += dy;
    g_panAnchorX = x;
    g_panAnchorY = y;
    // Keeps the picture within reach; without a scale or a pan step the bounds are undefined
    // and the pan is left as it is.
    const double scale = g_viewScale.load(), panStep = g_viewPanStep.load();
    if (scale > 0 && panStep > 0) {
        const int park = g_parkOffsetX.load();
        const double h = g_viewHalfWidth.load() / scale - 2000;
        const double a = std::trunc((h - g_viewMaxX.load() + g_viewMinX.load() - park / 2) / panStep);
        const double c = std::trunc((h - park / 8) / panStep);
        const double upper = c > 0 ? std::trunc(1.5 * c) : std::trunc(0.8 * c);
        const double lower = a >= 0 ? std::trunc(0.5 * a - 200) : std::trunc(1.2 * a - 100);
        double pan = g_viewPanX.load();
        if (pan > upper) pan = upper;
        if (pan < lower) pan = lower;
        g_viewPanX = static_cast<int>(pan);
    }
    Invalidate(true);
}

void CCncDrawView::OnRButtonDown(int x, int y, int flags) {
    (void)x;
    (void)y;
    (void)flags;
    if (g_moveFinished.load() != 1) return;
    g_viewPanX = 0;
    g_viewPanY = 0;
    g_simZoom = 1.0;
    g_teachViewOriginX = 20;
    g_teachViewOriginY = 380;
    ComputeHeadMarkerPos();
    Invalidate(true);
    FocusRunButton();
}

void CCncDrawView::OnMouseWheel(int flags, int delta, int x, int y) {
    (void)flags;
    (void)x;
    (void)y;
    if (g_moveFinished.load() == 1) {
        g_simZoom = g_simZoom.load() * (delta < 0 ? 0.9 : 1.1);
        ComputeHeadMarkerPos();
        Invalidate(true);
    }
    FocusRunButton();
}

void CCncDrawView::OnCheckProgram() { CheckProgram(); }

void CCncDrawView::OnGoMachineZero() {
    // The same command as the editor's: its handler opens the homing dialog.
    if (ui::Frame* f = ui::MainFrame()) {
        if (ui::View* editor = f->SplitterPane(0); editor != nullptr && editor != this)
            editor->OnCmdMsg(kCmdGoMachineZero, 0);
    }
}

void CCncDrawView::OnSingleBlockRun() {
    if (g_motionBusy.load() == 1) {
        g_runMode = kRunWhole;
        return;
    }
    g_savedRunMode = g_runMode.load();
    g_runMode = kRunSingleBlockCorrect;
    g_runStartLine = 0;
    g_operatePanel.OnRun();
}

int CCncDrawView::LocateCameraMark(int fromProcedure, int mark) {
    (void)fromProcedure;
    (void)mark;
    return 0;
}

void CCncDrawView::CreateCaptureWindow() {
    if (!m_pViskel) m_pViskel = std::make_unique<CViskel>();
    ui::WinRect rc = GetClientRect();
    rc.left += 5;
    rc.top += 5;
    rc.right = rc.left + 640;
    rc.bottom = rc.top + 480;
    if (!m_pViskel->HasControl() && !m_pViskel->Create(nullptr, "Capture Window", WS_CHILD | WS_VISIBLE, rc, this, 0)) {
        // Not registered, or its library can't load: no control, and nothing further to ask of it.
        m_pViskel.reset();
        return;
    }
    m_pViskel->EnumDevices();
    if (m_pViskel->GetDeviceCount() != 0 && m_pViskel->GetMediaSubtype().empty()) m_pViskel->SetMediaSubtype("RGB24");
}

void CCncDrawView::OnVideoProperty1() {
    if (m_pViskel) m_pViskel->ShowDialog1();
}

void CCncDrawView::OnVideoProperty2() {
    if (m_pViskel) m_pViskel->ShowDialog2();
}
