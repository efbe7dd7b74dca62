// Shape drawing and fitting over the view's surface.
#include "shapes/draw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shapes/expr.h"
#include "shapes/library.h"
#include "shapes/state.h"

namespace lintrum {

// Draws the current shape's element list as pen strokes on a surface, and works out the scale and
// offsets that make it fit a box. Elements are relative: each one starts at the stored end point
// of the element before it, so element 0 serves as a starting point. The extents of the list feed
// the fit, and the fit's scale and offsets feed the drawing, where y is negated because pixels
// count downwards. The pen position, cell sizes and element list are shared globals. A surface
// must be set before anything shows, and the preview relies on cell sizes left by the frame drawn
// before it.
int g_penX = 0, g_penY = 0;
// Pixel position of the shape's own origin (0, 0), as the last fit placed it.
int g_drawOffsetX = 0, g_drawOffsetY = 0;
double g_previewScale = 1;

namespace {

// Borrowed, not owned: whoever sets it must keep the surface alive until another one, or null,
// replaces it.
ui::Surface* g_surface = nullptr;

constexpr ui::COLORREF kWhite = ui::RGB(255, 255, 255);
constexpr ui::COLORREF kRed = ui::RGB(255, 0, 0);
constexpr ui::COLORREF kGreen = ui::RGB(0, 255, 0);
constexpr ui::COLORREF kCyan = ui::RGB(0, 255, 255);
constexpr ui::COLORREF kNavy = ui::RGB(0, 0, 128);
constexpr ui::COLORREF kYellow = ui::RGB(255, 255, 0);
constexpr int kFontHeight = 12;  // pixels

ui::Dc Dc() { return ui::Dc(g_surface); }

// Pixel coordinates stay within this reach of the surface's origin: far beyond any view, so a
// value too large to show is drawn saturated, and the sum of two of them still fits an int.
constexpr long long kPixelReach = 1 << 24;

int Clamp(long long v) { return static_cast<int>(std::clamp(v, -kPixelReach, kPixelReach)); }
// The parameters are long long, so two ints are added in 64 bits and cannot overflow before the
// clamp.
int Sum(long long a, long long b) { return Clamp(a + b); }

// The clamp's limits are symmetric, so callers can negate the result for the y axis without
// overflow.
int T(double v) { return Clamp(SaturateToInt(v)); }

// Quadrant of p about c: 1 to 4 counterclockwise, as the arc box counts them.
int PointQuadrant(double px, double py, double cx, double cy) {
    // Each quadrant owns the axis point where it begins counterclockwise: the right point belongs
    // to 1, the top to 2, the left to 3 and the bottom to 4. IncludeArc's crossing count depends
    // on this split.
    if (px > cx && py >= cy) return 1;
    if (px <= cx && py > cy) return 2;
    if (px < cx && py <= cy) return 3;
    return 4;
}

// The tests are separate, not else-if, because one point may have to move both the maximum and the
// minimum. A NaN fails every comparison and leaves the box as it was.
void Include(Extents& e, double x, double y) {
    if (x > e.maxX) e.maxX = x;
    if (x < e.minX) e.minX = x;
    if (y > e.maxY) e.maxY = y;
    if (y < e.minY) e.minY = y;
}

// Adds the box of an arc from s to the element's end point about s + (I, J).
void IncludeArc(Extents& box, const ShapeElement& prev, const ShapeElement& e) {
    double sx = prev.x, sy = prev.y, ex = e.x, ey = e.y;
    double i = EvaluateField(e.text3), j = EvaluateField(e.text4);
    double cx = sx + i, cy = sy + j;
    double r = std::sqrt(i * i + j * j);
    Include(box, sx, sy);
    Include(box, ex, ey);
    // Equal end points mean a full circle, the same reading DrawElement gives a zero dx and dy, so
    // the box is the centre plus and minus the radius.
    if (sx == ex && sy == ey) {
        Include(box, cx - r, cy - r);
        Include(box, cx + r, cy + r);
        return;
    }
    const bool ccw = e.kind.size() > 1 && e.kind[1] == 'C';
    // Axis points entered when going counterclockwise into quadrant q (index q-1).
    const double axis[4][2] = {{cx + r, cy}, {cx, cy + r}, {cx - r, cy}, {cx, cy - r}};
    int qs = PointQuadrant(sx, sy, cx, cy), qe = PointQuadrant(ex, ey, cx, cy);
    int crossings;
    // With both ends in one quadrant the arc is either a short piece or nearly a whole turn.
    // Counterclockwise travel lowers x in the upper half and raises it in the lower half, so an
    // end point lying against that direction means all four axis points are passed. About (0, 0),
    // going counterclockwise from (6, 8) to (8, 6) has 6 < 8 and gives 4.
    if (qs == qe) {
        bool upper = qs <= 2;
        bool behind = ccw ? (upper ? sx < ex : sx > ex) : (upper ? sx > ex : sx < ex);
        crossings = behind ? 4 : 0;
    } else {
        // Adding 4 keeps the remainder from going negative. Counterclockwise from quadrant 4 to 1
        // gives (1 - 4 + 4) % 4 = 1 crossing.
        crossings = ccw ? (qe - qs + 4) % 4 : (qs - qe + 4) % 4;
    }
    int q = qs;
    for (int k = 0; k < crossings; ++k) {
        if (ccw) {
            // Leaving q counterclockwise passes the axis point that starts quadrant q+1.
            int next = q % 4 + 1;
            Include(box, axis[next - 1][0], axis[next - 1][1]);
            q = next;
        } else {
            // Leaving q clockwise passes the axis point that starts quadrant q.
            Include(box, axis[q - 1][0], axis[q - 1][1]);
            q = q == 1 ? 4 : q - 1;
        }
    }
}

void DrawGrid(int cells, int frameWidth, bool innerLines) {
    if (!g_surface) return;
    int w = g_surface->Width(), h = g_surface->Height();
    // Integer division leaves spare pixels at the right and bottom: 410 usable pixels in 4 cells
    // give 102 each and 2 unused. The sizes stay in the globals for later drawing.
    g_cellWidth = (w - 2 * g_gridLeft) / cells;
    g_cellHeight = (h - 2 * g_gridTop) / cells;
    ui::Dc dc = Dc();
    dc.FillSolidRect(g_gridLeft, g_gridTop, cells * g_cellWidth, cells * g_cellHeight, kNavy);
    dc.SelectPen(ui::CreatePen(ui::PS_SOLID, frameWidth, kYellow));
    // The frame stands 3 pixels outside the cells, so its line does not cover their edges.
    int l = g_gridLeft - 3, t = g_gridTop - 3;
    int r = g_gridLeft + cells * g_cellWidth + 3, b = g_gridTop + cells * g_cellHeight + 3;
    dc.MoveTo(l, t);
    dc.LineTo(r, t);
    dc.LineTo(r, b);
    dc.LineTo(l, b);
    dc.LineTo(l, t);
    if (!innerLines) return;
    for (int k = 1; k < cells; ++k) {
        int y = g_gridTop + k * g_cellHeight;
        dc.MoveTo(g_gridLeft, y);
        dc.LineTo(g_gridLeft + cells * g_cellWidth, y);
        int x = g_gridLeft + k * g_cellWidth;
        dc.MoveTo(x, g_gridTop);
        dc.LineTo(x, g_gridTop + cells * g_cellHeight);
    }
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    // Without this return, substr would get npos as its start and throw for a blank text.
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

}  // namespace

void SetDrawSurface(ui::Surface* surface) { g_surface = surface; }
ui::Surface* DrawSurface() { return g_surface; }

void PenMoveTo(int x, int y) {
    g_penX = Clamp(x);
    g_penY = Clamp(y);
}

void PenMoveBy(int dx, int dy) {
    g_penX = Sum(g_penX, dx);
    g_penY = Sum(g_penY, dy);
}

void PenLineBy(int dx, int dy, int colour) {
    ui::Dc dc = Dc();
    const int x = Sum(g_penX, dx), y = Sum(g_penY, dy);
    if (dc.Valid()) {
        dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, colour == 9 ? kRed : kWhite));
        dc.MoveTo(g_penX, g_penY);
        dc.LineTo(x, y);
    }
    // The pen advances even when there is no valid surface to draw on, so positions do not depend
    // on drawing.
    PenMoveTo(x, y);
}

void DrawCircleAt(int dx, int dy, int radius) {
    ui::Dc dc = Dc();
    if (!dc.Valid()) return;
    const int cx = Sum(g_penX, dx), cy = Sum(g_penY, dy), r = Clamp(radius);
    dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, kWhite));
    // The box spans 2r + 1 pixels, which keeps the centre pixel in the middle. Identical start and
    // end points ask for the whole circle. The pen does not move.
    dc.Arc(cx - r, cy - r, cx + r + 1, cy + r + 1, cx + r, cy, cx + r, cy);
}

void PenArcBy(int ex, int ey, int cx, int cy, int radius, bool clockwise) {
    ui::Dc dc = Dc();
    const int sx = g_penX, sy = g_penY;
    const int tx = Sum(g_penX, ex), ty = Sum(g_penY, ey);
    const int ccx = Sum(g_penX, cx), ccy = Sum(g_penY, cy), r = Clamp(radius);
    if (dc.Valid()) {
        dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, kWhite));
        // Arc runs counterclockwise from its first point to its second, so a clockwise arc is
        // drawn by swapping the two. The pen still ends at the target either way.
        if (clockwise)
            dc.Arc(ccx - r, ccy - r, ccx + r + 1, ccy + r + 1, tx, ty, sx, sy);
        else
            dc.Arc(ccx - r, ccy - r, ccx + r + 1, ccy + r + 1, sx, sy, tx, ty);
    }
    PenMoveTo(tx, ty);
}

void DrawPointMark(int dx, int dy) {
    // Unlike DrawCircleAt, this leaves the pen on the marked point.
    PenMoveBy(dx, dy);
    DrawCircleAt(0, 0, 2);
}

void DrawLineMark(int dx, int dy) { PenLineBy(dx, dy, 1); }

void DrawTextAt(const std::string& text, int x, int y) {
    ui::Dc dc = Dc();
    if (!dc.Valid()) return;
    dc.SetFontHeight(kFontHeight);
    dc.SetBkMode(ui::TRANSPARENT);
    dc.SetTextColor(kGreen);
    dc.TextOut(x, y, text);
}

void DrawTextAtPen(const std::string& text) { DrawTextAt(text, g_penX, g_penY); }

void DrawElement(size_t index, bool annotate, int offX, int offY, double s) {
    if (index == 0 || index >= g_elementList.size()) return;
    const ShapeElement& prev = g_elementList[index - 1];
    const ShapeElement& e = g_elementList[index];
    // The start comes from the stored position, not from where the last stroke left the pen, so
    // pixel rounding does not add up and a skipped annotation shifts nothing. With offsets (100,
    // 200), scale 2 and a previous point of (10, 5), the pen goes to (120, 190).
    PenMoveTo(Sum(offX, T(s * prev.x)), Sum(offY, -T(s * prev.y)));
    if (e.kind.empty()) return;
    const char k = e.kind[0];
    switch (k) {
        case 'L': {
            double dx = EvaluateField(e.text1), dy = EvaluateField(e.text2);
            PenLineBy(T(s * dx), -T(s * dy), 1);
            break;
        }
        case 'P': {
            double dx = EvaluateField(e.text1), dy = EvaluateField(e.text2);
            DrawPointMark(T(s * dx), -T(s * dy));
            break;
        }
        case 'C': {
            double dx = EvaluateField(e.text1), dy = EvaluateField(e.text2);
            double i = EvaluateField(e.text3), j = EvaluateField(e.text4);
            // No net movement means a full circle, with (I, J) giving both centre and radius: I =
            // 3, J = 4 at scale 10 puts the centre 30 right and 40 up, with radius 50.
            if (dx == 0 && dy == 0)
                DrawCircleAt(T(s * i), -T(s * j), T(s * std::sqrt(i * i + j * j)));
            else
                PenArcBy(T(s * dx), -T(s * dy), T(s * i), -T(s * j), T(std::sqrt((s * i) * (s * i) + (s * j) * (s * j))),
                         e.kind == "CW");
            break;
        }
        case 'T': {
            // Text and dimensions are left out of library thumbnails, which pass annotate as
            // false.
            if (!annotate) break;
            double dx = EvaluateField(e.text1), dy = EvaluateField(e.text2);
            PenMoveBy(T(s * dx), -T(s * dy));
            DrawTextAtPen(Trim(e.text3));
            break;
        }
        case 'D': {
            if (!annotate || e.kind.size() < 2) break;
            const char d = e.kind[1];
            if (d != 'H' && d != 'V' && d != 'L') break;
            // The fields change meaning with the kind: text4 is the caption for DH and DV, but the
            // vertical length for DL. FieldsDrawable has to follow the same split.
            double a = EvaluateField(e.text1), b = EvaluateField(e.text2), len = EvaluateField(e.text3);
            PenMoveBy(T(s * a), -T(s * b));
            int lx = 0, ly = 0;
            if (d == 'H') lx = T(s * len);
            else if (d == 'V') ly = T(s * len);
            else {
                lx = T(s * len);
                ly = T(s * EvaluateField(e.text4));
            }
            PenLineBy(lx, -ly, 9);
            // The pen is now at the line's far end, so H and V step back half the length to put
            // the caption at the middle. A vertical line of 40 pixels from y = 100 ends at 60, and
            // its caption starts at 80.
            int bx = 0, by = 0;
            if (d == 'H') bx = -lx / 2;
            else if (d == 'V') by = ly / 2;
            else {
                bx = -lx;
                by = ly / 2;
            }
            PenMoveBy(bx, by);
            if (d != 'L') {
                DrawTextAtPen(e.text4);
                PenMoveBy(-bx, -by);
            }
            break;
        }
        default:
            break;
    }
}

void DrawShapeElements(int offX, int offY, double scale, bool annotate) {
    for (size_t i = 1; i < g_elementList.size(); ++i) DrawElement(i, annotate, offX, offY, scale);
}

Extents GetShapeExtents() {
    Extents box;
    for (size_t i = 1; i < g_elementList.size(); ++i) {
        const ShapeElement& e = g_elementList[i];
        if (e.kind.empty()) continue;
        const char k = e.kind[0];
        // A straight stroke stays between its end points, but an arc can bulge past both, so it
        // needs its own box.
        if (k == 'C') IncludeArc(box, g_elementList[i - 1], e);
        else if (k == 'L' || k == 'M' || k == 'P' || k == 'T' || k == 'D' || (k == 'F' && e.kind != "FM"))
            Include(box, e.x, e.y);
    }
    return box;
}

Fit FitShapeToBox(int left, int top, int w, int h) {
    Fit fit;
    Extents e = GetShapeExtents();
    double dx = std::fabs(e.maxX - e.minX), dy = std::fabs(e.maxY - e.minY);
    if (dx > 0 || dy > 0) {
        // A flat shape has no extent on one axis. Infinity there lets the other axis decide the
        // scale.
        const float inf = std::numeric_limits<float>::infinity();
        // The 20 pixels are a margin of 10 on each side. A 90 by 20 shape in a 200 by 120 box gets
        // 180 / 90 = 2 and 100 / 20 = 5, and the smaller, 2, fits both ways.
        float sx = dx > 0 ? static_cast<float>((w - 20.0) / dx) : inf;
        float sy = dy > 0 ? static_cast<float>((h - 20.0) / dy) : inf;
        double scale = sx > sy ? sy : sx;
        // Only a real scale replaces 1.
        if (std::isfinite(scale) && scale > 0) fit.scale = scale;
    }
    double W = dx * fit.scale, H = dy * fit.scale;
    fit.offX = Clamp(static_cast<long long>(left) - T(-(w - W) / 2) - T(e.minX * fit.scale));
    // Shape y grows upwards, so the offset is measured from the box's bottom edge. In the 200 by
    // 120 example the height is 40 pixels, so the lowest point lands 40 above the bottom and the
    // highest 40 below the top.
    fit.offY = Clamp(static_cast<long long>(T(e.minY * fit.scale)) - T((h - H) / 2) + top + h);
    return fit;
}

namespace {

bool Drawable(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxShapeValue; }

bool FieldsDrawable(const ShapeElement& e) {
    if (!Drawable(e.x) || !Drawable(e.y)) return false;
    if (e.kind.empty()) return true;
    // Checks the evaluated numbers, not the text. Caption fields are left out below, since they
    // are drawn as written.
    auto ok = [](const std::string& text) { return Drawable(EvaluateField(text)); };
    switch (e.kind[0]) {
        case 'L':
        case 'P':
        case 'T':
            return ok(e.text1) && ok(e.text2);
        case 'C':
            return ok(e.text1) && ok(e.text2) && ok(e.text3) && ok(e.text4);
        case 'D':
            return ok(e.text1) && ok(e.text2) && ok(e.text3) && (e.kind != "DL" || ok(e.text4));
        case 'S':
            return ok(e.text1) && ok(e.text3);
        default:
            return true;
    }
}

}  // namespace

size_t FirstUndrawableElement() {
    for (size_t i = 1; i < g_elementList.size(); ++i)
        if (!FieldsDrawable(g_elementList[i])) return i;
    // Zero can stand for "none" because the search starts at element 1.
    return 0;
}

std::string UndrawableMessage(const std::string& shapeName, size_t element) {
    std::string line;
    if (element < g_elementList.size()) {
        const ShapeElement& e = g_elementList[element];
        line = e.kind;
        // Blank fields are dropped, so a kind L with "a/0" and "20" reads "L;a/0;20". An index
        // past the list leaves the brackets empty.
        for (const std::string* t : {&e.text1, &e.text2, &e.text3, &e.text4})
            if (!Trim(*t).empty()) line += ";" + Trim(*t);
    }
    return "Can not draw the pattern " + shapeName + " : element " + std::to_string(element) + " (" + line +
           ") gives a value that is not a number or larger than " + std::to_string(static_cast<long>(kMaxShapeValue));
}

void DrawThumbnailGrid() { DrawGrid(4, 2, true); }

void DrawPreviewFrame() { DrawGrid(3, 1, false); }

void RedrawPreview() {
    // A shape that can't be drawn leaves the preview empty (the pick or the apply said why).
    if (FirstUndrawableElement() != 0) return;
    // The box is three cells each way, so DrawPreviewFrame must have set the cell sizes last.
    // After a four-cell library page they would be too small.
    Fit fit = FitShapeToBox(g_gridLeft, g_gridTop, 3 * g_cellWidth, 3 * g_cellHeight);
    g_previewScale = fit.scale;
    g_drawOffsetX = fit.offX;
    g_drawOffsetY = fit.offY;
    DrawShapeElements(g_drawOffsetX, g_drawOffsetY, g_previewScale, true);
}

void DrawLibraryPage(int base) {
    if (!g_surface) return;
    // Must match the division DrawGrid makes for four cells, or the thumbnails drift off the grid
    // lines.
    g_cellWidth = (g_surface->Width() - 2 * g_gridLeft) / 4;
    g_cellHeight = (g_surface->Height() - 2 * g_gridTop) / 4;
    {
        // The inner scope ends this drawing context before the thumbnails below open their own.
        ui::Dc dc = Dc();
        dc.SetFontHeight(kFontHeight);
        dc.SetBkMode(ui::TRANSPARENT);
        dc.SetTextColor(kCyan);
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                dc.TextOut(g_gridLeft + 5 + col * g_cellWidth, g_gridTop + (row + 1) * g_cellHeight - 18,
                           std::to_string(base + 4 * row + col));
    }
    // Entry 0 is passed over. The list is expected in ascending number order, because the loop
    // below stops at the first number beyond this page of 16.
    size_t i = 1;
    while (i < g_libraryList.size() && g_libraryList[i].number < base) ++i;
    // The list is copied: loading a thumbnail never touches it, but a copy keeps that obvious.
    for (; i < g_libraryList.size() && g_libraryList[i].number <= base + 15; ++i) {
        const LibraryEntry entry = g_libraryList[i];
        const int n = entry.number;
        if (n < base) continue;
        // Numbers count from 1, so a remainder of 0 is the last column. This agrees with the
        // printed labels when base is one more than a multiple of 4: with base 17, number 24 gives
        // column 3 and row 7 / 4 = 1, where the label is 17 + 4 + 3 = 24.
        const int rem = n % 4;
        const int col = rem == 1 ? 0 : rem == 2 ? 1 : rem == 3 ? 2 : 3;
        const int row = (n - base) / 4;
        const int x = g_gridLeft + col * g_cellWidth, y = g_gridTop + row * g_cellHeight;
        // The check, fit and drawing below read the shared element list that the preview also
        // draws from, so a caller wanting its own shape back must load it again after a page.
        LoadShapeFile(entry.parametric ? entry.name : entry.name + ".icn");
        if (FirstUndrawableElement() != 0) {
            // Left empty with its name, so the rest of the page still shows.
            DrawTextAt(entry.name, x + 5, y + 5);
            continue;
        }
        Fit fit = FitShapeToBox(x, y, g_cellWidth - 10, g_cellHeight - 10);
        g_drawOffsetX = fit.offX;
        g_drawOffsetY = fit.offY;
        // The scale is passed directly and g_previewScale stays untouched, while the shared
        // offsets now belong to this thumbnail.
        DrawShapeElements(g_drawOffsetX, g_drawOffsetY, fit.scale, false);
    }
}

}  // namespace lintrum
