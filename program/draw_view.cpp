// The drawing view: preview or teach drawing on every paint, picks, drag pan, wheel zoom, view
// reset, the single-block run; the ruler, the three-point centre and the display font.
#include "program/draw_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/machine_files.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/command_gate.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/frame.h"
#include "program/checker.h"
#include "program/document.h"
#include "program/head_marker.h"
#include "program/plot.h"
#include "program/preview.h"
#include "program/run_trace.h"
#include "program/store.h"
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

// ---- the kept preview
//
// The preview is drawn into a surface of the view's own that starts with a value no drawing
// makes, and copied over the view but for that value, so it lies over whatever the view holds
// exactly as a drawing straight into it would. A repaint with the same inputs copies it again
// and puts back the state the drawing left (extents, scale, pen, trace origin, pick table):
// the run and the picks read those after every paint.

constexpr uint32_t kUntouched = 0xFF000000u;

template <class T>
void AddKey(std::vector<uint64_t>& key, T v) {
    static_assert(sizeof(T) <= sizeof(uint64_t));
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v);  // bit for bit: -0.0 and NaN are inputs too
    key.push_back(bits);
}

// Everything the preview reads besides the rows.
void PreviewKey(const ui::Dc& dc, std::vector<uint64_t>& key) {
    key.clear();
    AddKey(key, g_lastLineIndex.load());
    AddKey(key, g_stepEqX.load());
    AddKey(key, g_stepEqY.load());
    AddKey(key, g_mmPerPulseY.load());
    AddKey(key, g_mmPerPulseZ.load());
    AddKey(key, g_moveStepEq.load());
    AddKey(key, g_workFeed.load());
    AddKey(key, g_speedUnitMmPerSec.load());
    AddKey(key, g_turningLayout.load());
    AddKey(key, g_simMirror.load());
    AddKey(key, g_coordRotation.load());
    AddKey(key, g_chineseUi.load());
    AddKey(key, g_cameraViewOn.load());
    AddKey(key, g_headParkSlot.load());
    AddKey(key, g_simZoom.load());
    AddKey(key, g_viewPanX.load());
    AddKey(key, g_viewPanY.load());
    for (const float* o : {g_workOffsetG54, g_workOffsetG55, g_workOffsetG56, g_workOffsetG57, g_workOffsetG58,
                           g_workOffsetG59})
        for (int k = 0; k < 6; ++k) AddKey(key, o[k]);
    float startX, startY;
    PictureOffset(&startX, &startY);
    AddKey(key, startX);
    AddKey(key, startY);
    // Kept from the last preview, or set by a click.
    AddKey(key, g_previewLayer.load());
    AddKey(key, g_plotColorOverride.load());
    AddKey(key, g_pickSelected);
    // The scale fits the main window's client; the picture is clipped to the view.
    int fw = 0, fh = 0;
    if (ui::Frame* f = ui::MainFrame()) {
        const ui::WinRect rc = f->GetClientRect();
        fw = rc.Width();
        fh = rc.Height();
    }
    AddKey(key, fw);
    AddKey(key, fh);
    AddKey(key, dc.Width());
    AddKey(key, dc.Height());
    AddKey(key, dc.GetFontHeight());
}

// What a preview leaves behind besides its pixels.
struct PreviewState {
    double previewStepEq = 0, panStep = 0, zoom = 0, viewScale = 0;
    int viewMaxX = 0, viewMaxY = 0, viewMaxZ = 0, viewMinX = 0, viewMinY = 0, viewMinZ = 0;
    int parkX = 0, parkY = 0, halfW = 0, halfH = 0, traceOriginX = 0, traceOriginY = 0;
    int scanModal = 0, layer = 0, toolMarkX = 0, toolMarkY = 0;
    unsigned char usesM50 = 0;
    double progMinX = 0, progMaxX = 0, progMinY = 0, progMaxY = 0;
    int offX = 0, offY = 0, offZ = 0, penX = 0, penY = 0, penZ = 0, lineStyle = 0, colorOverride = 0;
    double pathAngle = 0;
    int pickCount = 0, pickTotal = 0, nestingStopRow = -1, endlessCallRow = -1;
    char endlessCallWord[sizeof g_previewEndlessCallWord] = {};
    std::vector<int> pickLine;
    std::vector<float> pickX, pickY;
    PlotCounters plot;

    void Capture() {
        previewStepEq = g_previewStepEq;
        panStep = g_viewPanStep;
        zoom = g_simZoom;
        viewScale = g_viewScale;
        viewMaxX = g_viewMaxX;
        viewMaxY = g_viewMaxY;
        viewMaxZ = g_viewMaxZ;
        viewMinX = g_viewMinX;
        viewMinY = g_viewMinY;
        viewMinZ = g_viewMinZ;
        parkX = g_parkOffsetX;
        parkY = g_parkOffsetY;
        halfW = g_viewHalfWidth;
        halfH = g_viewHalfHeight;
        traceOriginX = g_traceOriginX;
        traceOriginY = g_traceOriginY;
        scanModal = g_scanModalMotion;
        layer = g_previewLayer;
        toolMarkX = g_toolMarkX;
        toolMarkY = g_toolMarkY;
        usesM50 = g_programUsesM50;
        progMinX = g_programMinX;
        progMaxX = g_programMaxX;
        progMinY = g_programMinY;
        progMaxY = g_programMaxY;
        offX = g_viewOffsetX;
        offY = g_viewOffsetY;
        offZ = g_viewOffsetZ;
        penX = g_previewPenPulseX;
        penY = g_previewPenPulseY;
        penZ = g_previewPenPulseZ;
        lineStyle = g_plotLineStyle;
        colorOverride = g_plotColorOverride;
        pathAngle = g_previewPathAngle;
        pickCount = g_pickCount;
        pickTotal = g_pickTotal;
        nestingStopRow = g_previewNestingStopRow;
        endlessCallRow = g_previewEndlessCallRow;
        std::memcpy(endlessCallWord, g_previewEndlessCallWord, sizeof endlessCallWord);
        // The entries the preview wrote: up to the count, and the last one once it is full.
        const int n = std::clamp(pickCount == kPickEntries - 1 ? kPickEntries : pickCount, 0, kPickEntries);
        pickLine.assign(g_pickLine, g_pickLine + n);
        pickX.assign(g_pickX, g_pickX + n);
        pickY.assign(g_pickY, g_pickY + n);
        plot = SavePlotCounters();
    }

    void Restore() const {
        g_previewStepEq = previewStepEq;
        g_viewPanStep = panStep;
        g_simZoom = zoom;
        g_viewScale = viewScale;
        g_viewMaxX = viewMaxX;
        g_viewMaxY = viewMaxY;
        g_viewMaxZ = viewMaxZ;
        g_viewMinX = viewMinX;
        g_viewMinY = viewMinY;
        g_viewMinZ = viewMinZ;
        g_parkOffsetX = parkX;
        g_parkOffsetY = parkY;
        g_viewHalfWidth = halfW;
        g_viewHalfHeight = halfH;
        g_scanModalMotion = scanModal;
        g_previewLayer = layer;
        // The trace is placed anew on the origin: where the head stands now, not where it stood
        // when the picture was drawn.
        PlaceTraceOrigin(traceOriginX, traceOriginY);
        if (!RunOwnsTrace()) {
            g_toolMarkX = toolMarkX;
            g_toolMarkY = toolMarkY;
        }
        g_programUsesM50 = usesM50;
        g_programMinX = progMinX;
        g_programMaxX = progMaxX;
        g_programMinY = progMinY;
        g_programMaxY = progMaxY;
        g_viewOffsetX = offX;
        g_viewOffsetY = offY;
        g_viewOffsetZ = offZ;
        g_previewPenPulseX = penX;
        g_previewPenPulseY = penY;
        g_previewPenPulseZ = penZ;
        g_plotLineStyle = lineStyle;
        g_plotColorOverride = colorOverride;
        g_previewPathAngle = pathAngle;
        g_pickCount = pickCount;
        g_pickTotal = pickTotal;
        g_previewNestingStopRow = nestingStopRow;
        g_previewEndlessCallRow = endlessCallRow;
        std::memcpy(g_previewEndlessCallWord, endlessCallWord, sizeof endlessCallWord);
        std::copy(pickLine.begin(), pickLine.end(), g_pickLine);
        std::copy(pickX.begin(), pickX.end(), g_pickX);
        std::copy(pickY.begin(), pickY.end(), g_pickY);
        RestorePlotCounters(plot);
    }
};

// What rows 0..rows-1 of the store hold, without a copy of them (a large program's rows are
// megabytes). Four chains of 64 bits over alternate words of the rows: each step is one-to-one
// in the chain and in the word, so a single changed word always changes the digest.
struct RowsDigest {
    size_t rows = 0;
    uint64_t lane[4] = {};
    bool operator==(const RowsDigest&) const = default;
};

RowsDigest DigestRows(size_t rows) {
    static_assert(sizeof(ProgramLine) % sizeof(uint64_t) == 0, "rows of whole words");
    RowsDigest d;
    if (rows == 0) return d;
    d.rows = rows;
    uint64_t a[4] = {0x243F6A8885A308D3u, 0x13198A2E03707344u, 0xA4093822299F31D0u, 0x082EFA98EC4E6C89u};
    constexpr uint64_t kMul[4] = {0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u, 0xD6E8FEB86659FD93u};
    auto step = [](uint64_t h, uint64_t w, uint64_t mul) {
        h = (h ^ w) * mul;
        return (h << 29) | (h >> 35);
    };
    const char* p = reinterpret_cast<const char*>(g_programLines);
    const size_t words = rows * sizeof(ProgramLine) / sizeof(uint64_t);
    size_t i = 0;
    for (; i + 4 <= words; i += 4) {
        uint64_t w[4];
        std::memcpy(w, p + i * sizeof(uint64_t), sizeof w);
        for (int k = 0; k < 4; ++k) a[k] = step(a[k], w[k], kMul[k]);
    }
    for (int k = 0; i < words; ++i, ++k) {
        uint64_t w;
        std::memcpy(&w, p + i * sizeof(uint64_t), sizeof w);
        a[k] = step(a[k], w, kMul[k]);
    }
    std::copy(a, a + 4, d.lane);
    return d;
}

}  // namespace

struct CCncDrawView::PreviewCache {
    bool valid = false;
    std::vector<uint64_t> key, next;
    RowsDigest rows;  // rows 0..g_lastLineIndex as drawn
    std::unique_ptr<ui::Surface> picture;
    // A clean surface of the view's size for the next drawing, made after a paint: a paint
    // that draws afresh starts drawing, and moves the run's trace origin, as soon as before.
    std::unique_ptr<ui::Surface> spare;
    PreviewState after;
};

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
    // The panel outlives a main frame that a test or a new window replaces: it must not paint here.
    ui::View* self = this;
    g_drawPane.compare_exchange_strong(self, nullptr);
    m_previewCache.reset();
    ForgetSurface(&GetSurface());
    m_pViskel.reset();  // the control's video stops while its parent still exists
    Unregister();
}

// The erase is made with the drawing that follows it, so that the run's trace and marker can
// be put back over the new picture in one step.
bool CCncDrawView::OnEraseBkgnd(ui::Dc& dc) {
    dc.SetBkMode(ui::TRANSPARENT);
    m_erased = dc.GetSurface();
    return true;
}

void CCncDrawView::OnDraw(ui::Dc& dc) {
    const bool erased = m_erased != nullptr && m_erased == dc.GetSurface();
    m_erased = nullptr;
    dc.SetBkMode(ui::TRANSPARENT);
    if (g_operatingMode.load() != kOperatingTeach) {
        DrawPreview(dc, erased);
        return;
    }
    if (erased) {
        dc.FillRect(dc.GetClipBox(), kDrawViewBackground);
        ForgetHeadMarkers(dc.GetSurface());
    }
    if (g_laserOn.load() == 1) return;
    DrawTeach(dc);
}

void CCncDrawView::DrawPreview(ui::Dc& dc, bool erased) {
    // Another raster operation or an opaque text background would not lie over the view as
    // the kept picture does: drawn straight in.
    if (!dc.Valid() || dc.GetROP2() != ui::R2_COPYPEN || dc.GetBkMode() != ui::TRANSPARENT) {
        if (erased) {
            dc.FillRect(dc.GetClipBox(), kDrawViewBackground);
            ForgetHeadMarkers(dc.GetSurface());
        }
        DrawProgramPreview(&dc);
        ++m_previewDraws;
        return;
    }
    if (!m_previewCache) m_previewCache = std::make_unique<PreviewCache>();
    PreviewCache& c = *m_previewCache;
    PreviewKey(dc, c.next);
    const int last = g_lastLineIndex.load();
    const size_t rows = last < 0 ? 0 : static_cast<size_t>(std::min(last + 1, kMaxProgramLines));
    const RowsDigest digest = DigestRows(rows);
    const bool sameRows = c.rows == digest;
    const bool same = c.valid && c.key == c.next && sameRows;
    // Another program: the last run's trace is not its trace.
    if (!sameRows && !RunOwnsTrace()) ForgetTrace();
    if (same) {
        c.after.Restore();
    } else {
        c.valid = false;
        c.key.swap(c.next);
        c.rows = digest;
        const int w = dc.Width(), h = dc.Height();
        if (c.spare && c.spare->Width() == w && c.spare->Height() == h) c.picture = std::move(c.spare);
        else c.picture = std::make_unique<ui::Surface>(w, h, kUntouched);
        ui::Dc off(c.picture.get());
        off.SetFontHeight(dc.GetFontHeight());
        off.SetBkMode(ui::TRANSPARENT);
        DrawProgramPreview(&off);
        c.after.Capture();
        c.valid = true;
    }
    // The run's trace and head marker stay on top of the picture, through an erase too. At rest
    // the picture may have moved under the head: a marker shown is drawn again where the head is.
    const bool atRest = !RunOwnsTrace();
    const bool markerShown = atRest && !HeadMarkersOn(dc.GetSurface()).empty();
    RepaintUnderTrace(dc, erased, !atRest, [&] {
        if (erased) dc.FillRect(dc.GetClipBox(), kDrawViewBackground);
        dc.TransparentBlt(0, 0, c.picture->Width(), c.picture->Height(), *c.picture, 0, 0, kUntouched);
    });
    if (markerShown) MoveHeadMarkerToPlotPos(&dc);
    dc.SetTextColor(ui::RGB(255, 255, 255));  // as the preview leaves the context
    if (!same) ++m_previewDraws;  // counted once it is on the view
    if (!c.spare || c.spare->Width() != c.picture->Width() || c.spare->Height() != c.picture->Height())
        c.spare = std::make_unique<ui::Surface>(c.picture->Width(), c.picture->Height(), kUntouched);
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

void CCncDrawView::OnCheckProgram() {
    // As the editor's check: the checker's state is the run's while a motion owns the machine.
    if (g_motionBusy.load() == 1) return;
    CheckProgramCommand();
}

void CCncDrawView::OnGoMachineZero() {
    // The same command as the editor's: the editor's pane, or the document, opens the homing dialog.
    ui::Frame* f = ui::MainFrame();
    ui::View* editor = f ? f->SplitterPane(0) : nullptr;
    if (editor != nullptr && editor != this && editor->OnCmdMsg(kCmdGoMachineZero, 0)) return;
    if (g_document) g_document->OnCmdMsg(kCmdGoMachineZero, 0);
}

void CCncDrawView::OnSingleBlockRun() {
    if (!MayMove(MoveCommand::kRun)) return;  // a run's mode is read live: it stays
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
