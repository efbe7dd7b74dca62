// Device-context primitives over an RGB32 surface. Each primitive collects its pixels once
// and applies the raster operation once per pixel, so XOR drawing twice restores the image.
#include "platform/ui/dc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/ui/window.h"

namespace ui {

namespace internal {
// One entry per character from 32 to 126, each with seven rows; bit 4 of a row is its leftmost
// column.
extern const uint8_t kFont5x7[95][7];
}

// ---- surface

Surface::Surface(int width, int height, uint32_t pixel) { Resize(width, height, pixel); }

Surface::Surface(const Surface& other) {
    std::lock_guard<std::mutex> lk(other.mutex_);
    width_ = other.width_;
    height_ = other.height_;
    pixels_ = other.pixels_;
}

Surface& Surface::operator=(const Surface& other) {
    if (this == &other) return *this;
    // scoped_lock takes both mutexes without deadlock when two threads assign in opposite
    // directions. Self-assignment has to return earlier, because the same mutex can't be locked
    // twice.
    std::scoped_lock lk(mutex_, other.mutex_);
    width_ = other.width_;
    height_ = other.height_;
    pixels_ = other.pixels_;
    TouchLocked();
    runsChanged_ = true;
    return *this;
}

// The top left part common to both sizes is kept and the rest takes pixel. Going from 4 x 3 to 6 x
// 2 keeps four columns of two rows and fills columns 4 and 5. An unchanged size returns early and
// leaves the contents as they are, so this does not serve to clear a surface.
void Surface::Resize(int width, int height, uint32_t pixel) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (width == width_ && height == height_) return;
        std::vector<uint32_t> next(static_cast<size_t>(width) * height, pixel);
        for (int y = 0; y < std::min(height, height_); ++y)
            std::copy_n(pixels_.begin() + static_cast<size_t>(y) * width_, std::min(width, width_),
                        next.begin() + static_cast<size_t>(y) * width);
        pixels_.swap(next);
        runs_.clear();
        width_ = width;
        height_ = height;
        TouchLocked();
        runsChanged_ = true;
    }
    // Called after the lock has ended, so that code reached from here can lock the surface.
    NotifyChanged();
}

int Surface::Width() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return width_;
}

int Surface::Height() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return height_;
}

// Outside the surface the answer is 0, which can't be told from a black pixel.
uint32_t Surface::Pixel(int x, int y) const {
    std::lock_guard<std::mutex> lk(mutex_);
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels_[static_cast<size_t>(y) * width_ + x];
}

uint64_t Surface::Version() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return version_;
}

std::vector<uint32_t> Surface::Copy(int* width, int* height) const {
    std::lock_guard<std::mutex> lk(mutex_);
    if (width) *width = width_;
    if (height) *height = height_;
    return pixels_;
}

// The caller holds the mutex. One rectangle over the whole surface replaces the list, as it holds
// all the earlier ones.
void Surface::TouchLocked() {
    ++version_;
    dirty_.assign(1, WinRect{0, 0, width_, height_});
}

// The caller holds the mutex. The version rises even when the rectangle lies wholly outside the
// surface; only the dirty list is left alone then.
void Surface::TouchLocked(const WinRect& r) {
    ++version_;
    const WinRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width_), std::min(r.bottom, height_)};
    if (c.left >= c.right || c.top >= c.bottom) return;
    // An area already inside one listed rectangle adds nothing, which keeps repeated drawing in
    // one place from filling the list.
    for (WinRect& d : dirty_) {
        if (c.left >= d.left && c.top >= d.top && c.right <= d.right && c.bottom <= d.bottom) return;
    }
    // A run's trace touches a few pixels at a time: few rectangles, or else one that holds them.
    constexpr size_t kMaxRects = 16;
    if (dirty_.size() < kMaxRects) {
        dirty_.push_back(c);
        return;
    }
    // With 16 rectangles listed, the next one folds them all into their bounding box, and the list
    // starts again from that single entry. It may cover pixels that did not change, but it misses
    // none that did.
    WinRect u = c;
    for (const WinRect& d : dirty_)
        u = WinRect{std::min(u.left, d.left), std::min(u.top, d.top), std::max(u.right, d.right), std::max(u.bottom, d.bottom)};
    dirty_.assign(1, u);
}

// Hands over the dirty list and leaves it empty, so each change is reported to one taker. The
// caller holds the mutex. Passing null leaves the text flag set for a later call.
std::vector<WinRect> Surface::TakeDirtyLocked(bool* runsChanged) {
    if (runsChanged) *runsChanged = std::exchange(runsChanged_, false);
    std::vector<WinRect> out;
    out.swap(dirty_);
    return out;
}

std::vector<TextRun> Surface::TextRuns() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return runs_;
}

void Surface::AddRunLocked(TextRun run) {
    CoverRunsLocked(run.x, run.y, run.x + run.width, run.y + run.height);  // the same place written anew
    runs_.push_back(std::move(run));
    ++version_;
    runsChanged_ = true;
}

// Only runs that lie wholly inside the box go; one that sticks out on any side stays. A box with
// right side 60 keeps a run at x 50 with width 12, which ends at 62.
void Surface::CoverRunsLocked(int l, int t, int r, int b) {
    if (std::erase_if(runs_, [&](const TextRun& x) {
            return x.x >= l && x.y >= t && x.x + x.width <= r && x.y + x.height <= b;
        }) > 0)
        runsChanged_ = true;
}

// ---- device context

namespace {

// Works on 24-bit pixels, hence the masks. XOR undoes itself: 0x123456 with pen 0xFFFFFF gives
// 0xEDCBA9, and the same again gives 0x123456. Modes not listed here write the pen's colour.
uint32_t ApplyRop(int rop, uint32_t dst, uint32_t pen) {
    switch (rop) {
        case R2_BLACK: return 0;
        case R2_WHITE: return 0xFFFFFF;
        case R2_NOT: return ~dst & 0xFFFFFF;
        case R2_XORPEN: return (dst ^ pen) & 0xFFFFFF;
        case R2_NOTXORPEN: return ~(dst ^ pen) & 0xFFFFFF;
        default: return pen;
    }
}

// Sorting by row and column brings equal points together, which std::unique needs. Without this a
// pixel met twice, as with the overlapping stamps of a wide pen, would cancel itself under XOR.
// The path order is lost, so dashes must be applied before.
void Dedupe(std::vector<Point>& pts) {
    std::sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    pts.erase(std::unique(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }),
              pts.end());
}

// Pixels of the filled ellipse in the box [l, r) x [t, b), as row extents.
struct Region {
    int top = 0;
    std::vector<std::pair<int, int>> rows;  // x from, x to (inclusive); from > to: empty
    // Rows above or below the region count as outside, and an empty row {1, 0} holds no x at all.
    bool In(int x, int y) const {
        int i = y - top;
        return i >= 0 && i < static_cast<int>(rows.size()) && x >= rows[i].first && x <= rows[i].second;
    }
};

// Only the rows and columns within margin of a width x height surface are kept: what lies
// further off can't be seen, and a huge ellipse must not cost more than the surface.
Region EllipseRegion(int l, int t, int r, int b, int width, int height, int margin) {
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    Region reg;
    // The box is half-open, so the centre lies between its first and last pixel. For a box from 0
    // to 5 the centre is 2 and the half axis 2.5: row 0 has dy -0.8 and dx 1.5 and covers x 1 to
    // 3, while row 2 covers 0 to 4.
    const double cx = (static_cast<double>(l) + r - 1) / 2.0, cy = (static_cast<double>(t) + b - 1) / 2.0;
    const double a = (static_cast<double>(r) - l) / 2.0, bb = (static_cast<double>(b) - t) / 2.0;
    // The cut makes false edges where the ellipse goes on. The callers pass Margin(), two more
    // than the pen's width, so a stroke along such an edge does not reach the surface.
    const int top = std::max(t, -margin), bottom = std::min(b, height + margin);
    const int left = std::max(l, -margin), right = std::min(r, width + margin);
    reg.top = top;
    for (int y = top; y < bottom; ++y) {
        double dy = (y - cy) / bb;
        if (bb <= 0 || std::fabs(dy) > 1.0) {
            // A row the ellipse does not reach is still stored, because In finds a row by its
            // distance from top.
            reg.rows.push_back({1, 0});
            continue;
        }
        double dx = a * std::sqrt(1.0 - dy * dy);
        // The tiny allowance keeps a pixel that lies exactly on the curve from being lost to
        // rounding.
        const double from = std::ceil(cx - dx - 1e-9), to = std::floor(cx + dx + 1e-9);
        // The limits are applied while the values are still doubles, since converting one beyond
        // the range of int is undefined. An extent wholly to one side of the kept columns comes
        // out with from greater than to, an empty row.
        const int f = from < left ? left : static_cast<int>(std::min<double>(from, right));
        const int e = to > right - 1 ? right - 1 : static_cast<int>(std::max<double>(to, left - 1));
        reg.rows.push_back({f, e});
    }
    return reg;
}

void SplitRegion(const Region& reg, std::vector<Point>* outline, std::vector<Point>* inside) {
    for (size_t i = 0; i < reg.rows.size(); ++i) {
        int y = reg.top + static_cast<int>(i);
        for (int x = reg.rows[i].first; x <= reg.rows[i].second; ++x) {
            // A pixel belongs to the outline when one of its four direct neighbours is outside.
            // The outline and the inside therefore share no pixel.
            bool edge = !reg.In(x - 1, y) || !reg.In(x + 1, y) || !reg.In(x, y - 1) || !reg.In(x, y + 1);
            if (edge) {
                if (outline) outline->push_back({x, y});
            } else if (inside) {
                inside->push_back({x, y});
            }
        }
    }
}

// y grows downwards on the surface, so it is negated to make angles grow counter-clockwise as
// seen. The result lies between -pi and pi.
double RadialAngle(double cx, double cy, double x, double y) { return std::atan2(-(y - cy), x - cx); }

}  // namespace

// Surface::Width and Height lock the surface's mutex, so neither these nor anything that calls
// them, such as PenWidth, may be used while it is held. Code under the lock reads WidthLocked and
// HeightLocked.
int Dc::Width() const { return surface_ ? surface_->Width() : 0; }
int Dc::Height() const { return surface_ ? surface_->Height() : 0; }
WinRect Dc::GetClipBox() const { return WinRect{0, 0, Width(), Height()}; }

Pen Dc::SelectPen(const Pen& pen) {
    Pen old = pen_;
    pen_ = pen;
    return old;
}

Brush Dc::SelectBrush(const Brush& brush) {
    Brush old = brush_;
    brush_ = brush;
    return old;
}

COLORREF Dc::SetTextColor(COLORREF c) { return std::exchange(textColor_, c); }
COLORREF Dc::SetBkColor(COLORREF c) { return std::exchange(bkColor_, c); }
int Dc::SetBkMode(int mode) { return std::exchange(bkMode_, mode); }
int Dc::SetROP2(int mode) { return std::exchange(rop2_, mode); }
// Text is drawn in whole multiples of 8 pixels, so the height kept here can be more than what is
// drawn: 20 gives the same text as 16.
int Dc::SetFontHeight(int pixels) { return std::exchange(fontHeight_, std::max(pixels, 1)); }

COLORREF Dc::SetPixel(int x, int y, COLORREF c) {
    if (!surface_) return CLR_INVALID;
    {
        std::lock_guard<std::mutex> lk(surface_->Mutex());
        int w = surface_->WidthLocked(), h = surface_->HeightLocked();
        if (x < 0 || y < 0 || x >= w || y >= h) return CLR_INVALID;
        uint32_t& d = surface_->BitsLocked()[static_cast<size_t>(y) * w + x];
        const uint32_t pix = ToPixel(c) & 0xFFFFFF;
        if (d == pix) return c & 0xFFFFFF;  // nothing shown changes: no repaint
        d = pix;
        surface_->TouchLocked(WinRect{x, y, x + 1, y + 1});
    }
    NotifyChanged();
    return c & 0xFFFFFF;
}

COLORREF Dc::GetPixel(int x, int y) const {
    if (!surface_) return CLR_INVALID;
    std::lock_guard<std::mutex> lk(surface_->Mutex());
    int w = surface_->WidthLocked(), h = surface_->HeightLocked();
    if (x < 0 || y < 0 || x >= w || y >= h) return CLR_INVALID;
    return FromPixel(surface_->BitsLocked()[static_cast<size_t>(y) * w + x]);
}

Point Dc::MoveTo(int x, int y) { return std::exchange(pos_, Point{x, y}); }

// A pen wider than twice the surface's width and height together covers it wherever it
// passes near, so wider pens are drawn at that width.
int Dc::PenWidth() const { return std::max(1, std::min(pen_.width, 2 * (Width() + Height()) + 1)); }
// How far beyond the surface a path still matters: a stamp centred further out than this can't
// reach a visible pixel.
int Dc::Margin() const { return PenWidth() + 2; }

// Appends the line's pixels in order from start to end. phase receives the number of steps cut off
// before the first pixel, which StrokePixels needs to keep dashes in place.
void Dc::LinePixels(int x0, int y0, int x1, int y1, std::vector<Point>& out, size_t* phase) const {
    if (phase) *phase = 0;
    bool cut = false;  // the end was cut off: the last pixel walked is not the line's end
    // Lines near the surface are walked whole, so their pixels stay exactly as they always
    // were; one that reaches further is cut to the surface (and the pen's reach) first, so
    // that no line costs more than the surface's size.
    const long long w = Width(), h = Height(), m = Margin();
    // Near means within one surface size and 64 pixels beyond either side: for a width of 100, x
    // from -164 to 264. The sums are long long so that no coordinate overflows.
    auto near = [&](long long v, long long size) { return v >= -size - 64 && v <= 2 * size + 64; };
    if (!(near(x0, w) && near(x1, w) && near(y0, h) && near(y1, h))) {
        const double lo[2] = {static_cast<double>(-m), static_cast<double>(-m)};
        const double hi[2] = {static_cast<double>(w + m), static_cast<double>(h + m)};
        const double p0[2] = {static_cast<double>(x0), static_cast<double>(y0)};
        const double d[2] = {static_cast<double>(x1) - x0, static_cast<double>(y1) - y0};
        // t0 and t1 bound the part of the line inside the enlarged surface, as fractions of its
        // length. Each axis can only narrow that part, and if t0 passes t1 the line misses the
        // box.
        double t0 = 0, t1 = 1;
        for (int k = 0; k < 2; ++k) {
            if (d[k] == 0) {
                // A line parallel to this side never crosses it: it is either wholly out, or this
                // axis sets no limit.
                if (p0[k] < lo[k] || p0[k] > hi[k]) return;
                continue;
            }
            double a = (lo[k] - p0[k]) / d[k], b = (hi[k] - p0[k]) / d[k];
            // A line running towards smaller values meets the high side first, so the two
            // crossings trade places.
            if (a > b) std::swap(a, b);
            t0 = std::max(t0, a);
            t1 = std::min(t1, b);
        }
        if (t0 > t1) return;
        const int cx0 = static_cast<int>(std::lround(p0[0] + t0 * d[0])), cy0 = static_cast<int>(std::lround(p0[1] + t0 * d[1]));
        const int cx1 = static_cast<int>(std::lround(p0[0] + t1 * d[0])), cy1 = static_cast<int>(std::lround(p0[1] + t1 * d[1]));
        // The walk takes one step per pixel along the longer axis, so the larger distance is the
        // number of steps skipped. With a pen of width 1 on a surface 100 wide, a level line from
        // x -1000 starts at -3, and phase is 997.
        if (phase) *phase = static_cast<size_t>(std::max(std::llabs(static_cast<long long>(cx0) - x0),
                                                         std::llabs(static_cast<long long>(cy0) - y0)));
        const bool cutEnd = cx1 != x1 || cy1 != y1;
        x0 = cx0;
        y0 = cy0;
        x1 = cx1;
        y1 = cy1;
        cut = cutEnd;
    }
    // Bresenham's walk: err holds the balance between the axes, a step in x adds the negative dy
    // and a step in y adds dx. From (0, 0) to (4, 2) it gives (0, 0), (1, 1), (2, 1) and (3, 2).
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    while (!(x0 == x1 && y0 == y1)) {  // the end pixel is left out
        out.push_back({x0, y0});
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    // The last pixel of a shortened line is a middle pixel of the whole one and has to be drawn.
    if (cut) out.push_back({x1, y1});
}

// Applies the pen's dash pattern along an ordered path and widens it to the pen width.
void Dc::StrokePixels(const std::vector<Point>& path, std::vector<Point>& out, size_t phase) const {
    // Lengths in steps, alternately drawn and skipped. kDash draws steps 0 to 17 of each 24 and
    // skips 18 to 23.
    static const std::vector<int> kDash{18, 6}, kDot{3, 3}, kDashDot{9, 6, 3, 6};
    const std::vector<int>* pattern = pen_.style == PS_DASH ? &kDash : pen_.style == PS_DOT ? &kDot
                                    : pen_.style == PS_DASHDOT ? &kDashDot : nullptr;
    int period = 0;
    if (pattern)
        for (int p : *pattern) period += p;
    int w = PenWidth();
    // A pen of width 3 covers -1 to 1 around the path; an even width has its extra pixel to the
    // right and below, so 4 covers -1 to 2.
    int lo = -(w - 1) / 2, hi = w / 2;
    const long long width = Width(), height = Height();
    for (size_t i = 0; i < path.size(); ++i) {
        if (pattern) {
            // phase counts the steps cut off before path[0], so the pattern goes on as if the
            // whole line had been walked.
            int at = static_cast<int>((i + phase) % static_cast<size_t>(period)), acc = 0;
            bool on = true;
            for (size_t k = 0; k < pattern->size(); ++k) {
                acc += (*pattern)[k];
                if (at < acc) {
                    // Entries with an even index are drawn and those with an odd index are gaps.
                    on = k % 2 == 0;
                    break;
                }
            }
            if (!on) continue;
        }
        // A wide pen only adds the pixels that land on the surface.
        const long long px = path[i].x, py = path[i].y;
        // The stamp's offsets are limited so that path plus offset stays on the surface. For a
        // point too far away the first offset exceeds the last and the loops add nothing.
        const int oy0 = static_cast<int>(std::max<long long>(lo, -py)), oy1 = static_cast<int>(std::min<long long>(hi, height - 1 - py));
        const int ox0 = static_cast<int>(std::max<long long>(lo, -px)), ox1 = static_cast<int>(std::min<long long>(hi, width - 1 - px));
        for (int oy = oy0; oy <= oy1; ++oy)
            for (int ox = ox0; ox <= ox1; ++ox) out.push_back({path[i].x + ox, path[i].y + oy});
    }
}

// Sets each distinct point once through the current raster operation; points off the surface are
// skipped. The vector comes back sorted and without duplicates.
void Dc::ApplyPen(std::vector<Point>& pts) {
    if (!surface_ || pts.empty()) return;
    Dedupe(pts);
    uint32_t pix = ToPixel(pen_.color);
    {
        std::lock_guard<std::mutex> lk(surface_->Mutex());
        uint32_t* bits = surface_->BitsLocked();
        int w = surface_->WidthLocked(), h = surface_->HeightLocked();
        // Only the pixels that took another value count: a trace drawn again over itself, or
        // a marker put back where it was, changes nothing shown and asks for no repaint.
        bool changed = false;
        WinRect box{0, 0, 0, 0};
        for (const Point& p : pts) {
            if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h) continue;
            uint32_t& d = bits[static_cast<size_t>(p.y) * w + p.x];
            const uint32_t v = ApplyRop(rop2_, d, pix);
            if (v == d) continue;
            d = v;
            // The box is half-open, hence the + 1, and its first pixel starts it afresh: an
            // initial box at 0, 0 would otherwise stretch every change to the top left corner.
            box = changed ? WinRect{std::min(box.left, p.x), std::min(box.top, p.y), std::max(box.right, p.x + 1),
                                    std::max(box.bottom, p.y + 1)}
                          : WinRect{p.x, p.y, p.x + 1, p.y + 1};
            changed = true;
        }
        if (!changed) return;
        surface_->TouchLocked(box);
    }
    NotifyChanged();
}

// The end pixel is left out, so in a chain of lines the joint is drawn once and survives XOR. The
// position moves even with a null pen, which draws nothing.
bool Dc::LineTo(int x, int y) {
    if (pen_.style != PS_NULL) {
        std::vector<Point> path, pts;
        size_t phase = 0;
        LinePixels(pos_.x, pos_.y, x, y, path, &phase);
        StrokePixels(path, pts, phase);
        ApplyPen(pts);
    }
    pos_ = Point{x, y};
    return true;
}

// The box is half-open: r and b are one past the last pixel, and sides given in reverse order are
// swapped. An empty box returns false; the sizes are worked out in long long because r - l can
// overflow an int.
bool Dc::Rectangle(int l, int t, int r, int b) {
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    if (!surface_ || static_cast<long long>(r) - l < 1 || static_cast<long long>(b) - t < 1) return false;
    bool outline = pen_.style != PS_NULL;
    int in = outline ? 1 : 0;
    // Sides far off the surface are brought in to just beyond it: nothing visible changes and
    // no call walks more than the surface.
    const int m = Margin(), sw = Width(), sh = Height();
    l = std::clamp(l, -sw - m - 64, 2 * sw + m + 64);
    r = std::clamp(r, -sw - m - 64, 2 * sw + m + 64);
    t = std::clamp(t, -sh - m - 64, 2 * sh + m + 64);
    b = std::clamp(b, -sh - m - 64, 2 * sh + m + 64);
    if (!brush_.null) {
        std::vector<Point> fill;
        // With an outline the fill starts one pixel further in, so a thin outline and the fill
        // share no pixel and XOR does not cancel the border.
        for (int y = std::max(t + in, 0); y < std::min(b - in, sh); ++y)
            for (int x = std::max(l + in, 0); x < std::min(r - in, sw); ++x) fill.push_back({x, y});
        Pen saved = pen_;
        // The fill goes through ApplyPen with the brush's colour lent to the pen, so it follows
        // the raster operation as lines do. The pen must be put back before the outline is drawn.
        pen_.color = brush_.color;
        ApplyPen(fill);
        pen_ = saved;
    }
    if (outline) {
        std::vector<Point> path, pts;
        // The outline runs clockwise from the top left and visits each corner once, so dashes run
        // on round it. A 3 x 3 box gives eight pixels. The extra conditions below keep a box of
        // one row or one column from going back over itself.
        for (int x = l; x < r; ++x) path.push_back({x, t});
        for (int y = t + 1; y < b; ++y) path.push_back({r - 1, y});
        for (int x = r - 2; x >= l && b - 1 > t; --x) path.push_back({x, b - 1});
        for (int y = b - 2; y > t && r - 1 > l; --y) path.push_back({l, y});
        StrokePixels(path, pts);
        ApplyPen(pts);
    }
    return true;
}

// Writes the colour directly and ignores the raster operation, unlike Rectangle.
void Dc::FillRect(const WinRect& rc, COLORREF c) {
    if (!surface_) return;
    uint32_t pix = ToPixel(c);
    {
        std::lock_guard<std::mutex> lk(surface_->Mutex());
        uint32_t* bits = surface_->BitsLocked();
        int w = surface_->WidthLocked(), h = surface_->HeightLocked();
        int x0 = std::max(rc.left, 0), x1 = std::min(rc.right, w), y0 = std::max(rc.top, 0), y1 = std::min(rc.bottom, h);
        // A rectangle beside the surface gives x1 below x0; the count is then held at 0.
        for (int y = y0; y < y1; ++y) std::fill_n(bits + static_cast<size_t>(y) * w + x0, std::max(0, x1 - x0), pix);
        // Text recorded wholly inside the filled area is gone from view, so it must leave the list
        // of runs too.
        surface_->CoverRunsLocked(rc.left, rc.top, rc.right, rc.bottom);
        surface_->TouchLocked(WinRect{x0, y0, x1, y1});
    }
    NotifyChanged();
}

bool Dc::Ellipse(int l, int t, int r, int b) {
    if (!surface_) return false;
    Region reg = EllipseRegion(l, t, r, b, Width(), Height(), Margin());
    std::vector<Point> edge, inside;
    SplitRegion(reg, &edge, &inside);
    if (!brush_.null) {
        std::vector<Point> fill = inside;
        // With no pen to draw the edge, the fill takes those pixels, so the shape keeps its full
        // size.
        if (pen_.style == PS_NULL) fill.insert(fill.end(), edge.begin(), edge.end());
        Pen saved = pen_;
        pen_.color = brush_.color;
        pen_.width = 1;
        ApplyPen(fill);
        pen_ = saved;
    }
    if (pen_.style != PS_NULL) {
        std::vector<Point> pts;
        StrokePixels(edge, pts);
        ApplyPen(pts);
    }
    return true;
}

// The arc runs counter-clockwise from the ray through (xs, ys) to the ray through (xe, ye). Only
// the directions from the centre count, so the two points need not lie on the ellipse.
bool Dc::Arc(int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
    if (!surface_ || pen_.style == PS_NULL) return false;
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    Region reg = EllipseRegion(l, t, r, b, Width(), Height(), Margin());
    std::vector<Point> edge;
    SplitRegion(reg, &edge, nullptr);
    double cx = (static_cast<double>(l) + r - 1) / 2.0, cy = (static_cast<double>(t) + b - 1) / 2.0;
    const double twoPi = 2.0 * M_PI;
    double a0 = RadialAngle(cx, cy, xs, ys), a1 = RadialAngle(cx, cy, xe, ye);
    // The difference lies between -2 pi and 2 pi, and the added 4 pi makes it positive for fmod.
    // From straight up (pi / 2) to the right (0) the sweep is 3 pi / 2, by way of the left and the
    // bottom.
    double sweep = std::fmod(a1 - a0 + 2 * twoPi, twoPi);
    if (sweep < 1e-12) sweep = twoPi;  // same radial: the whole ellipse
    // Order the arc's pixels by angle so that dash patterns run along it.
    std::vector<std::pair<double, Point>> onArc;
    for (const Point& p : edge) {
        // The pixel's angle is measured from the arc's start, so one comparison with sweep is
        // enough, even where the arc passes the jump of atan2 at pi.
        double d = std::fmod(RadialAngle(cx, cy, p.x, p.y) - a0 + 2 * twoPi, twoPi);
        if (d <= sweep + 1e-9) onArc.push_back({d, p});
    }
    std::sort(onArc.begin(), onArc.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<Point> path, pts;
    for (auto& e : onArc) path.push_back(e.second);
    StrokePixels(path, pts);
    ApplyPen(pts);
    return true;
}

namespace {

// Code points of a UTF-8 text; invalid bytes count as one character each.
std::vector<char32_t> CodePoints(std::string_view s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length of the sequence. The bytes C3 A9 make two: 3
        // shifted left by six, or 0x29, is 0xE9.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A sequence that the end of the text cuts short is taken byte by byte, so nothing past
        // the end is read.
        if (i + n > s.size()) n = 1;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// These characters take two cells, both in the measured extent and in a recorded run's width.
bool Wide(char32_t cp) { return cp >= 0x1100; }

}  // namespace

// A cell is 6 x 8 pixels times the scale: three narrow letters at height 16 have scale 2 and
// measure 36 x 16. Surface state is not read, so TextOut can call this while it holds the mutex.
Size Dc::GetTextExtent(std::string_view text) const {
    int scale = std::max(1, fontHeight_ / 8);
    int cells = 0;
    for (char32_t cp : CodePoints(text)) cells += Wide(cp) ? 2 : 1;
    return Size{cells * 6 * scale, 8 * scale};
}

// ASCII text is drawn into the pixels from the built-in font. If a single character lies outside
// ASCII, the whole text is recorded as a run instead and no glyph is drawn.
bool Dc::TextOut(int x, int y, std::string_view text) {
    if (!surface_) return false;
    int scale = std::max(1, fontHeight_ / 8);
    uint32_t ink = ToPixel(textColor_), back = ToPixel(bkColor_);
    {
        std::lock_guard<std::mutex> lk(surface_->Mutex());
        uint32_t* bits = surface_->BitsLocked();
        int w = surface_->WidthLocked(), h = surface_->HeightLocked();
        // Each text pixel goes through this bounds check, so text may start or end off the
        // surface. It writes directly; the raster operation does not apply to text.
        auto put = [&](int px, int py, uint32_t pix) {
            if (px >= 0 && py >= 0 && px < w && py < h) bits[static_cast<size_t>(py) * w + px] = pix;
        };
        std::vector<char32_t> cps = CodePoints(text);
        bool plain = std::all_of(cps.begin(), cps.end(), [](char32_t cp) { return cp < 128; });
        int cx = x;
        if (!plain) {
            Size ext = GetTextExtent(text);
            if (bkMode_ == OPAQUE)
                for (int yy = 0; yy < ext.cy; ++yy)
                    for (int xx = 0; xx < ext.cx; ++xx) put(x + xx, y + yy, back);
            surface_->AddRunLocked(TextRun{x, y, ext.cx, ext.cy, std::string(text), textColor_});
            // With no characters left, the glyph loop below does nothing for a text that was
            // recorded.
            cps.clear();
        }
        for (char32_t cp : cps) {
            int cellW = (Wide(cp) ? 12 : 6) * scale, cellH = 8 * scale;
            if (bkMode_ == OPAQUE)
                for (int yy = 0; yy < cellH; ++yy)
                    for (int xx = 0; xx < cellW; ++xx) put(cx + xx, y + yy, back);
            // The font fills seven of the cell's eight rows and five of its six columns; what
            // remains is the space between lines and letters.
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col) {
                    // Control characters leave their cell empty.
                    bool on = cp >= 32 && cp < 127 && ((internal::kFont5x7[cp - 32][row] >> (4 - col)) & 1);
                    if (!on) continue;
                    for (int sy = 0; sy < scale; ++sy)
                        for (int sx = 0; sx < scale; ++sx) put(cx + col * scale + sx, y + row * scale + sy, ink);
                }
            cx += cellW;
        }
        const Size ext = GetTextExtent(text);
        surface_->TouchLocked(WinRect{x, y, x + ext.cx, y + ext.cy});
    }
    NotifyChanged();
    return true;
}

// Copies pixels only; recorded text runs travel with TransparentBlt. Positions outside either
// surface are skipped one by one, so the block may hang over any side.
bool Dc::BitBlt(int x, int y, int w, int h, const Surface& src, int sx, int sy, uint32_t rop) {
    if (!surface_) return false;
    {
        std::unique_lock<std::mutex> l1(surface_->Mutex(), std::defer_lock);
        std::unique_lock<std::mutex> l2(src.Mutex(), std::defer_lock);
        // One surface has one mutex, which must be locked once. For two, std::lock takes both
        // without deadlock against a copy the other way.
        if (&src == surface_)
            l1.lock();
        else
            std::lock(l1, l2);
        uint32_t* dst = surface_->BitsLocked();
        const uint32_t* s = src.BitsLocked();
        int dw = surface_->WidthLocked(), dh = surface_->HeightLocked();
        int sw = src.WidthLocked(), shh = src.HeightLocked();
        std::vector<uint32_t> copy;
        if (&src == surface_) {  // overlapping self-copy reads from a snapshot
            copy.assign(s, s + static_cast<size_t>(sw) * shh);
            s = copy.data();
        }
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                int dx = x + i, dy = y + j, px = sx + i, py = sy + j;
                if (dx < 0 || dy < 0 || dx >= dw || dy >= dh || px < 0 || py < 0 || px >= sw || py >= shh) continue;
                uint32_t& d = dst[static_cast<size_t>(dy) * dw + dx];
                uint32_t v = s[static_cast<size_t>(py) * sw + px];
                switch (rop) {
                    // Copying the same block twice with this operation restores the destination.
                    case SRCINVERT: d = (d ^ v) & 0xFFFFFF; break;
                    case SRCAND: d &= v; break;
                    case SRCPAINT: d = (d | v) & 0xFFFFFF; break;
                    default: d = v; break;
                }
            }
        surface_->TouchLocked(WinRect{x, y, x + w, y + h});
    }
    NotifyChanged();
    return true;
}

// Copies the block except for pixels equal to transparent. When onto is given, a destination pixel
// is replaced only while it still has that value, so anything drawn there before is kept.
bool Dc::TransparentBlt(int x, int y, int w, int h, const Surface& src, int sx, int sy, uint32_t transparent,
                        std::optional<uint32_t> onto) {
    if (!surface_) return false;
    if (&src == surface_) return true;  // every pixel would land on itself
    {
        std::scoped_lock lk(surface_->Mutex(), src.Mutex());
        uint32_t* dst = surface_->BitsLocked();
        const uint32_t* s = src.BitsLocked();
        const int dw = surface_->WidthLocked(), dh = surface_->HeightLocked();
        const int sw = src.WidthLocked(), shh = src.HeightLocked();
        // The block clipped to both surfaces, then plain row loops.
        int i0 = std::max({0, -x, -sx}), j0 = std::max({0, -y, -sy});
        // i and j count within the block, and the limits keep both positions on their surfaces.
        // With x -5, sx 0, w 20 and both surfaces 100 wide, i runs from 5 to 19.
        int i1 = std::min({w, dw - x, sw - sx}), j1 = std::min({h, dh - y, shh - sy});
        for (int j = j0; j < j1; ++j) {
            // Both row pointers are shifted so that the same i addresses the matching pixels.
            uint32_t* d = dst + static_cast<size_t>(y + j) * dw + x;
            const uint32_t* v = s + static_cast<size_t>(sy + j) * sw + sx;
            if (!onto) {
                for (int i = i0; i < i1; ++i) d[i] = v[i] == transparent ? d[i] : v[i];
            } else {
                const uint32_t under = *onto;
                for (int i = i0; i < i1; ++i) d[i] = (v[i] == transparent || d[i] != under) ? d[i] : v[i];
            }
        }
        for (const TextRun& r : src.RunsLocked()) {
            // A run can't be cut, so only those wholly inside the source block are carried over.
            if (r.x < sx || r.y < sy || r.x + r.width > sx + w || r.y + r.height > sy + h) continue;
            TextRun moved = r;
            moved.x += x - sx;
            moved.y += y - sy;
            // Adding a run also drops earlier ones that it covers, so copying the same block again
            // does not pile up duplicates.
            surface_->AddRunLocked(std::move(moved));
        }
        surface_->TouchLocked(WinRect{x, y, x + w, y + h});
    }
    NotifyChanged();
    return true;
}

}  // namespace ui
