// The program preview: pass 1 collects the extents, then the scale, the parking point, the
// origin and the axes follow; pass 2 draws every block with the plot primitives and records the
// pierce points. The program is read with buffers of the preview's own, so a repaint during a
// run never disturbs what the run thread is reading.
#include "program/preview.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <unordered_map>

#include "core/axis_counters.h"
#include "core/curve_path.h"
#include "core/geometry.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/tokenizer.h"
#include "platform/ui/dc.h"
#include "platform/ui/frame.h"
#include "program/draw_view.h"
#include "program/plot.h"
#include "program/row_scan.h"
#include "program/run_trace.h"
#include "program/store.h"
#include "runner/runner.h"

std::atomic<double> g_previewStepEq{1.0};
std::atomic<int> g_viewMaxX{0}, g_viewMaxY{0};
std::atomic<int> g_viewMaxZ{0};
std::atomic<int> g_parkOffsetX{0};
std::atomic<int> g_parkOffsetY{0};
std::atomic<double> g_viewPanStep{0};
std::atomic<int> g_viewHalfWidth{320};
std::atomic<int> g_viewHalfHeight{250};
std::atomic<int> g_traceOriginX{0};
std::atomic<int> g_traceOriginY{0};
std::atomic<int> g_scanModalMotion{0};
std::atomic<unsigned char> g_programUsesM50{0};
std::atomic<int> g_previewLayer{0};

std::atomic<double> g_simZoom{1.0};
std::atomic<int> g_cameraViewOn{0};
std::atomic<int> g_headParkSlot{-1};

int g_pickLine[kPickEntries];
float g_pickX[kPickEntries];
float g_pickY[kPickEntries];
int g_pickCount = 0;
int g_pickTotal = 0;
int g_pickSelected = -1;
int g_previewNestingStopRow = -1;
int g_previewEndlessCallRow = -1;
char g_previewEndlessCallWord[kWordChars + 1] = {};

namespace {

constexpr long long kMaxRowVisits = 50000000;  // rows read by one pass, loops included

struct LoopEntry {
    int returnRow;  // row after the calling row
    int bodyRow;    // first row of the body
    int count;      // passes left
};

// A word of the row being read, in place.
struct WordText {
    const char* text;
    size_t length;
};

// Two-digit forms (G01) match on their digits whatever follows; one-digit forms (G1) only alone.
bool Two(WordText w, const char* code) { return w.length >= 3 && std::memcmp(w.text, code, 3) == 0; }
bool One(WordText w, const char* code) {
    return w.length == std::strlen(code) && std::memcmp(w.text, code, w.length) == 0;
}

// The count after a loop call: a decimal integer, 1 when absent, not a number or below 1.
int LoopCount(const char* w) {
    const char* p = w;
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        ++p;
    }
    if (!(*p >= '0' && *p <= '9')) return 1;
    long v = 0;
    while (*p >= '0' && *p <= '9' && v < 1000000000L) v = v * 10 + (*p++ - '0');
    if (neg) v = -v;
    return v < 1 ? 1 : static_cast<int>(v);
}

bool RowContains(int row, uint32_t code) {
    if (row < 0 || row >= kMaxProgramLines) return false;
    return rowscan::MarksOf(row).Has(code);
}

// Size of the full-screen client area: the main window's client, else a common screen.
void ScreenClientSize(int* w, int* h) {
    *w = 1280;
    *h = 720;
    if (ui::Frame* f = ui::MainFrame()) {
        ui::WinRect rc = f->GetClientRect();
        if (rc.Width() > 0 && rc.Height() > 0) {
            *w = rc.Width();
            *h = rc.Height();
        }
    }
}

int RoundOn(float* carry, double value) {
    carry[0] = static_cast<float>(value);
    // Nothing to round and no whole step carried: the pens' Z in a flat program, and every
    // straight move along an axis.
    if (carry[0] == 0.0f && carry[1] < 1.0f && carry[1] > -1.0f) return 0;
    return PreviewInt(RoundCarry(carry));
}

// Moves a pen in preview pulses, held within the pulse range (a typing slip of a million
// millimetres must not wrap the pen to the other side of the picture).
void MovePulses(std::atomic<int>& pen, long long by) {
    StoreRelaxed(pen, PreviewInt(static_cast<double>(pen.load()) + static_cast<double>(by)));
}

PreviewRowHook& RowHook() {
    static PreviewRowHook hook;
    return hook;
}

PreviewRowHook& PathHook() {
    static PreviewRowHook hook;
    return hook;
}

class PreviewWalk {
public:
    PreviewWalk(ui::Dc* dc, bool drawing) : dc_(dc), draw_(drawing) {}

    enum class End { Finished, Failed, Nested };

    End Run() {
        // Pass 1 widens extents of its own and publishes them when it ends.
        if (!draw_) {
            ext_ = {g_viewMinX.load(), g_viewMaxX.load(), g_viewMinY.load(), g_viewMaxY.load(), g_viewMinZ.load(),
                    g_viewMaxZ.load(), g_programMinX.load(), g_programMaxX.load(), g_programMinY.load(),
                    g_programMaxY.load()};
        }
        const End end = Walk();
        if (!draw_) {
            StoreRelaxed(g_viewMinX, ext_.minX);
            StoreRelaxed(g_viewMaxX, ext_.maxX);
            StoreRelaxed(g_viewMinY, ext_.minY);
            StoreRelaxed(g_viewMaxY, ext_.maxY);
            StoreRelaxed(g_viewMinZ, ext_.minZ);
            StoreRelaxed(g_viewMaxZ, ext_.maxZ);
            StoreRelaxed(g_programMinX, ext_.programMinX);
            StoreRelaxed(g_programMaxX, ext_.programMaxX);
            StoreRelaxed(g_programMinY, ext_.programMinY);
            StoreRelaxed(g_programMaxY, ext_.programMaxY);
        }
        return end;
    }

    End Walk() {
        // Both passes read every row before g_lastLineIndex: the end word ends them, and the
        // closing M17 of a body placed after the end word sits on the last row but one.
        const int limit = g_lastLineIndex.load();
        int r = 0;
        long long guard = 0;
        while (r < limit && r >= 0 && r < kMaxProgramLines) {
            next_ = r + 1;
            row_index_ = r;
            ReadRow(r);
            if (draw_ && RowHook()) RowHook()(r, penMmX_, penMmY_);
            if (end_ != End::Finished || stop_) return end_;
            r = next_;
            // A loop count in the millions would hold the paint for minutes: the picture
            // stops after this many row visits.
            if (++guard > kMaxRowVisits) break;
        }
        return end_;
    }

    float penCarry_[3][2] = {};  // x, y, z
    float centreCarry_[2][2] = {};

private:
    ui::Dc* dc_;
    bool draw_;
    bool absolute_ = false;
    double lastX_ = 0, lastY_ = 0, lastZ_ = 0;     // mm, the program's point
    double prevTX_ = 0, prevTY_ = 0, prevTZ_ = 0;  // mm from where the run starts, the head's point
    long long posPX_ = 0, posPY_ = 0, posPZ_ = 0;  // preview pulses, pass 1 position (never wraps)
    double posMX_ = 0, posMY_ = 0;                 // mm, pass 1 position
    double arcI_ = 0, arcJ_ = 0, arcK_ = 0;        // mm, centre of the last arc block
    double penMmX_ = 0, penMmY_ = 0;               // mm, rotated pen position (spline frame)
    double feed_ = g_workFeed.load();              // speed units, as the last F word left the run's
    // mm per program unit of X, Y, Z and of F, as the last unit word (G20, G21, G22) set it: the
    // words are read in mm, so a change of unit mid-program moves on from where the pen is.
    double unitX_ = 1, unitY_ = 1, unitZ_ = 1, feedUnit_ = 1;
    // the curve being drawn (a G07 run or a G08): where it started and how far the pen went
    struct CurveDraw {
        double penX = 0, penY = 0;      // mm, the rotated pen at the start
        long long posPX = 0, posPY = 0;  // pass 1 position at the start
        double posMX = 0, posMY = 0;
        int doneX = 0, doneY = 0;       // preview pulses from the start drawn so far
        double x = 0, y = 0;            // mm from the start, where the chords reached
    };
    CurveDraw curve_;
    curvepath::SmoothedRun g07_;
    bool g07Open_ = false;
    // loops
    LoopEntry stack_[kPreviewLoopDepth] = {};
    int depth_ = 0;
    int calls_ = 0;
    int g01Counter_ = 0;
    int next_ = 0;
    int row_index_ = 0;  // the row being read
    bool stop_ = false;
    End end_ = End::Finished;
    rowscan::CodeRow row_;  // the row being read, as the run reads it
    int unread_ = -1;   // a word of it that readers must pass over as empty
    std::unordered_map<std::string, int> labels_;  // call word -> the row it calls, or -1
    struct Extents {
        int minX, maxX, minY, maxY, minZ, maxZ;  // preview pulses
        double programMinX, programMaxX, programMinY, programMaxY;  // whole mm
    };
    Extents ext_ = {};  // pass 1's, published when it ends

    char Letter(int i) const { return i == unread_ ? '\0' : row_.Letter(i); }
    bool Is(int i, char letter) const { return Letter(i) == letter; }
    double Num(int i) const { return i == unread_ ? 0.0 : row_.Number(i); }
    double MmX(int i) const { return Num(i) * unitX_; }
    double MmY(int i) const { return Num(i) * unitY_; }
    double MmZ(int i) const { return Num(i) * unitZ_; }
    double Feed(int i) const { return Num(i) * feedUnit_; }
    // Word i where it stands (empty past the last word).
    WordText View(int i) const {
        if (i == unread_) return {"", 0};
        const int n = row_.Len(i);
        return {n > 0 ? row_.text + row_.pos[i] : "", static_cast<size_t>(n)};
    }
    // Word i as text (empty past the last word).
    void Word(int i, char* out) const {
        if (i == unread_) out[0] = '\0';
        else row_.Copy(i, out);
    }

    double StepEq() const { return g_previewStepEq.load(); }
    int ToPulses(double mm) const { return PreviewInt(mm * 1000.0 / StepEq()); }
    static int ZPulses(double mm) {
        const double z = g_mmPerPulseZ.load();
        return z > 1e-12 ? PreviewInt(mm / z) : 0;
    }

    // The move of one axis in mm from its word, as the run takes it: from the program's point,
    // which G92 and the work offset words set.
    double AxisMove(bool has, double value, double& last, double& prevT) {
        double move = 0;
        if (absolute_) {
            if (has) move = value - last, last = value;
        } else if (has) {
            move = value;
            last += value;
        }
        prevT += move;
        return move;
    }

    // The extents are held within the pulse range, so their sums and differences fit an int.
    void Widen(long long pxl, long long pyl, long long pzl, double mx, double my) {
        const int px = PreviewInt(static_cast<double>(pxl));
        const int py = PreviewInt(static_cast<double>(pyl));
        const int pz = PreviewInt(static_cast<double>(pzl));
        if (px < ext_.minX) ext_.minX = px;
        if (px > ext_.maxX) ext_.maxX = px;
        if (py < ext_.minY) ext_.minY = py;
        if (py > ext_.maxY) ext_.maxY = py;
        if (pz < ext_.minZ) ext_.minZ = pz;
        if (pz > ext_.maxZ) ext_.maxZ = pz;
        const double tx = std::trunc(mx), ty = std::trunc(my);
        if (tx > ext_.programMaxX) ext_.programMaxX = tx;
        if (tx < ext_.programMinX) ext_.programMinX = tx;
        if (ty > ext_.programMaxY) ext_.programMaxY = ty;
        if (ty < ext_.programMinY) ext_.programMinY = ty;
    }

    // Pass 1: the position moves by a straight move and widens the extents.
    void ExtentMove(double dx, double dy, double dz) {
        posPX_ += ToPulses(dx);
        posPY_ += ToPulses(dy);
        posPZ_ += ZPulses(dz);
        posMX_ += dx;
        posMY_ += dy;
        Widen(posPX_, posPY_, posPZ_, posMX_, posMY_);
    }

    void Rotate(int xP, int yP, int* rx, int* ry) const {
        const double a = g_coordRotation.load();
        if (a == 0.0) {
            *rx = xP;
            *ry = yP;
            return;
        }
        const double c = std::cos(a), s = std::sin(a);
        *rx = PreviewInt(c * xP - s * yP);
        *ry = PreviewInt(s * xP + c * yP);
    }

    void RotateMm(double x, double y, double* rx, double* ry) {
        // The rotation rarely changes within a program: its cosine and sine are kept.
        const double a = g_coordRotation.load();
        if (!(a == rotationAngle_) || std::signbit(a) != std::signbit(rotationAngle_)) {
            rotationAngle_ = a;
            rotationCos_ = std::cos(a);
            rotationSin_ = std::sin(a);
        }
        *rx = rotationCos_ * x - rotationSin_ * y;
        *ry = rotationSin_ * x + rotationCos_ * y;
    }
    double rotationAngle_ = 0.0, rotationCos_ = 1.0, rotationSin_ = 0.0;

    // A point the drawing reaches, in mm of the program (straight between points).
    void PathPoint(double x, double y) const {
        if (draw_ && PathHook()) PathHook()(row_index_, x, y);
    }

    // Points along an arc from the pen: the centre and the end relative to it, already turned.
    void PathArc(double cx, double cy, double ex, double ey, bool cw, bool full) const {
        if (!draw_ || !PathHook()) return;
        const double sx = penMmX_, sy = penMmY_;
        const double r0 = std::hypot(cx, cy), r1 = std::hypot(ex - cx, ey - cy);
        const double a0 = std::atan2(-cy, -cx), a1 = std::atan2(ey - cy, ex - cx);
        const double turn = 6.283185307179586;
        double sweep = cw ? a0 - a1 : a1 - a0;
        sweep = std::fmod(sweep, turn);
        if (sweep < 0) sweep += turn;
        if (full && sweep < 1e-9) sweep = turn;
        // About 50 um apart, so the chords stay within a micrometre of small circles too.
        const int n = std::clamp(static_cast<int>(sweep * std::max(r0, r1) * 20.0), 8, 4000);
        for (int k = 1; k < n; ++k) {
            const double t = static_cast<double>(k) / n;
            const double a = a0 + (cw ? -1.0 : 1.0) * sweep * t;
            const double r = r0 + (r1 - r0) * t;
            PathPoint(sx + cx + r * std::cos(a), sy + cy + r * std::sin(a));
        }
        PathPoint(sx + ex, sy + ey);
    }

    // The pen pixel from the pen pulses, on the pen carries.
    void SetPenPixelFromPulses() {
        const float scale = static_cast<float>(g_viewScale.load());
        auto from = [](const std::atomic<int>& pen, const std::atomic<int>& min) {
            return static_cast<float>(static_cast<long long>(pen.load()) - min.load());
        };
        StoreRelaxed(g_viewOffsetX, RoundOn(penCarry_[0], from(g_previewPenPulseX, g_viewMinX) * scale));
        StoreRelaxed(g_viewOffsetY, RoundOn(penCarry_[1], from(g_previewPenPulseY, g_viewMinY) * scale));
        StoreRelaxed(g_viewOffsetZ, RoundOn(penCarry_[2], from(g_previewPenPulseZ, g_viewMinZ) * scale));
    }

    void MovePenPulses(int rx, int ry) {
        const int mirror = g_simMirror.load() == 1 ? -1 : 1;
        MovePulses(g_previewPenPulseX, static_cast<long long>(mirror) * rx);
        MovePulses(g_previewPenPulseY, -static_cast<long long>(mirror) * ry);
    }

    int Layer() const { return g_previewLayer.load(); }

    // Pass 2: a straight move of (xP, yP) pulses and zP Z pulses, steps 3 to 7.
    void DrawPulseMove(int xP, int yP, int zP, int layer = -1) {
        int rx, ry;
        Rotate(xP, yP, &rx, &ry);
        SetPenPixelFromPulses();
        const float scale = static_cast<float>(g_viewScale.load());
        const int px = RoundOn(penCarry_[0], static_cast<float>(rx) * scale);
        const int py = RoundOn(penCarry_[1], static_cast<float>(ry) * scale);
        const int pz = RoundOn(penCarry_[2], static_cast<float>(zP) * scale);
        if (layer < 0) layer = Layer();
        if (g_turningLayout.load() != 3) {
            PlotLineDda(dc_, px, py, layer);
            MovePenPulses(rx, ry);
        } else {
            PlotLineDda(dc_, pz, px, layer);
            MovePulses(g_previewPenPulseZ, zP);
            MovePulses(g_previewPenPulseX, -static_cast<long long>(rx));
        }
    }

    void DrawStraight(double dx, double dy, double dz, bool park, int row) {
        int xP = ToPulses(dx), yP = ToPulses(dy);
        const int zP = ZPulses(dz);
        if (park && RowContains(row + 1, rowscan::kM02)) {
            xP += g_parkOffsetX.load();
            yP += g_parkOffsetY.load();
        }
        DrawPulseMove(xP, yP, zP);
        double rmx, rmy;
        RotateMm(dx, dy, &rmx, &rmy);
        penMmX_ += rmx;
        penMmY_ += rmy;
        PathPoint(penMmX_, penMmY_);
    }

    // Reads X, Y, Z, C (an F may follow each of X, Y, Z when allowF), then D and F.
    int ReadStraightWords(int j, bool allowF, bool* hx, double* x, bool* hy, double* y, bool* hz, double* z) {
        *hx = *hy = *hz = false;
        if (Is(j, 'X')) {
            *hx = true;
            *x = MmX(j++);
            if (allowF && Is(j, 'F')) ++j;
        }
        if (Is(j, 'Y')) {
            *hy = true;
            *y = MmY(j++);
            if (allowF && Is(j, 'F')) ++j;
        }
        if (Is(j, 'Z')) {
            *hz = true;
            *z = MmZ(j++);
            if (allowF && Is(j, 'F')) ++j;
        }
        if (Is(j, 'C')) ++j;
        if (Is(j, 'D')) ++j;
        if (Is(j, 'F')) feed_ = Feed(j++);
        return j;
    }

    // A straight move starting at word j; returns the next word.
    int StraightMove(int j, int row, bool allowF, bool park) {
        bool hx, hy, hz;
        double x = 0, y = 0, z = 0;
        j = ReadStraightWords(j, allowF, &hx, &x, &hy, &y, &hz, &z);
        const double dx = AxisMove(hx, x, lastX_, prevTX_);
        const double dy = AxisMove(hy, y, lastY_, prevTY_);
        const double dz = AxisMove(hz, z, lastZ_, prevTZ_);
        if (draw_) DrawStraight(dx, dy, dz, park, row);
        else ExtentMove(dx, dy, dz);
        return j;
    }

    // --- arcs ---
    int ArcMove(int j, int row, bool cw, bool g12form) {
        bool hx = false, hy = false, hx2 = false, hy2 = false, hz = false, hi = false, hj = false;
        bool furtherZ = false;
        double x = 0, y = 0, x2 = 0, y2 = 0, z = 0, zc = 0, i = 0, jv = 0;
        bool hc = false;
        if (Is(j, 'X')) { hx = true; x = MmX(j++); }
        if (Is(j, 'Y')) { hy = true; y = MmY(j++); }
        if (g12form && Is(j, 'Z')) { hz = true; z = MmZ(j++); }
        if (Is(j, 'X')) { hx2 = true; x2 = MmX(j++); }
        if (Is(j, 'Y')) { hy2 = true; y2 = MmY(j++); }
        if (Is(j, 'Z')) { hz = true; z = MmZ(j++); }
        if (Is(j, 'C')) { hc = true; zc = Num(j++); }
        double zPass = 0, vPass = 0;
        if (Is(j, 'Z')) {
            furtherZ = true;
            zPass = Num(j++);
            if (!g12form && ((cw && Is(j, 'C')) || (!cw && Is(j, 'Y')))) vPass = Num(j++);
        }
        bool hr = false;
        double rv = 0;
        // The centre, the radius, the feed and a Z not yet given, in any order, as the run
        // takes them: a Z after the centre makes a helix of this arc, not a second arc.
        for (bool hk = false, hf = false;;) {
            if (!hr && Is(j, 'R')) hr = true, rv = MmX(j++);
            else if (!hi && Is(j, 'I')) hi = true, i = MmX(j++);
            else if (!hj && Is(j, 'J')) hj = true, jv = MmY(j++);
            else if (!hk && Is(j, 'K')) hk = true, arcK_ = MmZ(j++);
            else if (!hf && Is(j, 'F')) hf = true, feed_ = Feed(j++);
            else if (!hz && !furtherZ && Is(j, 'Z')) hz = true, z = MmZ(j++);
            else break;
        }

        // End point (and pass point) as moves from the start.
        const bool passForm = hx2 || hy2;
        double passDX = 0, passDY = 0;
        if (passForm) {
            // The first pair is the pass point, taken like an end point but not moved to.
            double lx = lastX_, ly = lastY_, tx = prevTX_, ty = prevTY_;
            passDX = AxisMove(hx, x, lx, tx);
            passDY = AxisMove(hy, y, ly, ty);
            hx = hx2;
            x = x2;
            hy = hy2;
            y = y2;
        }
        const double dx = AxisMove(hx, x, lastX_, prevTX_);
        const double dy = AxisMove(hy, y, lastY_, prevTY_);
        const double dz = AxisMove(hz, z, lastZ_, prevTZ_);
        if (passForm) {
            double cx = arcI_, cy = arcJ_;
            IntersectBisectors(passDX, passDY, dx - passDX, dy - passDY, &cx, &cy);
            arcI_ = cx;
            arcJ_ = cy;
        }
        if (furtherZ && hc) {
            double cx = arcI_, cy = arcJ_;
            IntersectBisectors(zPass, vPass, z - zPass, zc - vPass, &cx, &cy);
            arcI_ = cx;
            arcJ_ = cy;
        }
        if (hi || hj) {
            arcI_ = hi ? i : 0.0;
            arcJ_ = hj ? jv : 0.0;
        } else if (hr && !passForm) {
            // The R form, as the run places it: the centre on the chord's bisector, right of the
            // chord for G02 and left for G03 on the shorter arc, the other side for R < 0.
            const double d = std::hypot(dx, dy);
            if (d > 1e-9) {
                const double h2 = rv * rv - d * d / 4;
                const double h = h2 > 0 ? std::sqrt(h2) : 0.0;
                const double side = (cw ? -1.0 : 1.0) * (rv < 0 ? -1.0 : 1.0);
                arcI_ = dx / 2 - side * h * dy / d;
                arcJ_ = dy / 2 + side * h * dx / d;
            }
        }

        const bool straight = std::fabs(arcI_) >= 900000.0 || std::fabs(arcJ_) >= 900000.0;
        if (!draw_) {
            if (straight) ExtentMove(dx, dy, dz);
            else ExtentArc(dx, dy, dz, cw);
            return j;
        }
        if (straight) {
            DrawStraight(dx, dy, dz, false, row);
            return j;
        }
        DrawArc(dx, dy, dz, cw, g12form && furtherZ);
        return j;
    }

    void ExtentArc(double dx, double dy, double dz, bool cw) {
        const long long startPX = posPX_, startPY = posPY_;
        const double startMX = posMX_, startMY = posMY_;
        ExtentMove(dx, dy, dz);
        const double r = std::hypot(arcI_, arcJ_);
        if (r < 1e-9) return;
        const double cxm = startMX + arcI_, cym = startMY + arcJ_;
        auto widenPoint = [&](double px, double py) {
            Widen(startPX + ToPulses(px - startMX), startPY + ToPulses(py - startMY), posPZ_, px, py);
        };
        const double a0 = std::atan2(-arcJ_, -arcI_);
        const double a1 = std::atan2(dy - arcJ_, dx - arcI_);
        const double twoPi = 6.2831853071794;
        auto norm = [&](double a) {
            // The remainder of a division by a turn; within two turns it is one exact subtraction.
            const double m = std::fabs(a);
            if (m >= twoPi && m < 2 * twoPi) {
                const double r = a - std::copysign(twoPi, a);
                a = r == 0.0 ? std::copysign(0.0, a) : r;
            } else if (!(m < twoPi)) {
                a = std::fmod(a, twoPi);
            }
            if (a < 0) a += twoPi;
            return a;
        };
        const double sweep = cw ? norm(a0 - a1) : norm(a1 - a0);
        const bool full = std::fabs(dx) < 0.001 && std::fabs(dy) < 0.001;
        if (full || sweep > 4.712) {
            widenPoint(cxm - r, cym - r);
            widenPoint(cxm + r, cym + r);
            return;
        }
        // The circle's points at 0, 90, 180 and 270 degrees that the arc sweeps over.
        static const double kQuadrant[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        for (int q = 0; q < 4; ++q) {
            const double th = q * 1.57079632679485;
            const double from = cw ? norm(a0 - th) : norm(th - a0);
            if (from <= sweep) widenPoint(cxm + r * kQuadrant[q][0], cym + r * kQuadrant[q][1]);
        }
    }

    void DrawArc(double dx, double dy, double dz, bool cw, bool furtherZG12) {
        const float scale = static_cast<float>(g_viewScale.load());
        const bool mirror = g_simMirror.load() == 1;
        if (g_turningLayout.load() == 3) {
            // Z to the right, X upwards: the arc plotter works on (Z, X) pens.
            const int zP = ZPulses(dz);
            int rx, ry;
            Rotate(ToPulses(dx), ToPulses(dy), &rx, &ry);
            SetPenPixelFromPulses();
            const int ez = RoundOn(penCarry_[2], static_cast<float>(zP) * scale);
            const int ex = RoundOn(penCarry_[0], static_cast<float>(rx) * scale);
            const int ck = RoundOn(centreCarry_[0], static_cast<float>(ZPulses(-arcK_)) * scale);
            const int ci = RoundOn(centreCarry_[1], static_cast<float>(ToPulses(arcI_)) * scale);
            const int saveX = g_viewOffsetX.load(), saveY = g_viewOffsetY.load();
            g_viewOffsetX = g_viewOffsetZ.load();
            g_viewOffsetY = saveX;
            if (ez != 0 || ex != 0) {
                if (cw) PlotArcCw(dc_, ez, -ex, ck, ci, Layer());
                else PlotArcCcw(dc_, ez, -ex, ck, ci, Layer());
            }
            g_viewOffsetZ = g_viewOffsetX.load();
            g_viewOffsetX = g_viewOffsetY.load();
            g_viewOffsetY = saveY;
            MovePulses(g_previewPenPulseZ, zP);
            MovePulses(g_previewPenPulseX, -static_cast<long long>(rx));
            return;
        }
        int rx, ry, rcx, rcy;
        Rotate(ToPulses(dx), ToPulses(dy), &rx, &ry);
        Rotate(ToPulses(-arcI_), ToPulses(-arcJ_), &rcx, &rcy);
        SetPenPixelFromPulses();
        const int ex = RoundOn(penCarry_[0], static_cast<float>(rx) * scale);
        const int ey = RoundOn(penCarry_[1], static_cast<float>(ry) * scale);
        const int cx = RoundOn(centreCarry_[0], static_cast<float>(rcx) * scale);
        const int cy = RoundOn(centreCarry_[1], static_cast<float>(rcy) * scale);
        const bool full = std::fabs(dx) < 0.001 && std::fabs(dy) < 0.001;
        if ((ex != 0 || ey != 0 || full) && !(mirror && furtherZG12)) {
            const int sx = mirror ? -ex : ex, sy = mirror ? ey : -ey;
            const int scx = mirror ? -cx : cx, scy = mirror ? cy : -cy;
            if (cw) PlotArcCw(dc_, sx, sy, scx, scy, Layer());
            else PlotArcCcw(dc_, sx, sy, scx, scy, Layer());
        }
        MovePenPulses(rx, ry);
        double rmx, rmy, rcxm, rcym;
        RotateMm(dx, dy, &rmx, &rmy);
        RotateMm(arcI_, arcJ_, &rcxm, &rcym);
        PathArc(rcxm, rcym, rmx, rmy, cw, full);
        penMmX_ += rmx;
        penMmY_ += rmy;
    }

    // --- spiral and helix ---
    // G06 (helix: C turns while X moves out) and G16 (spiral in X-Y): the pen follows the head
    // to the move's end, through the spiral's blocks and along X for the helix.
    int CurveMove(int j, int row, bool helix) {
        double r0 = 0, r1 = 0, pitch = 0;
        if (Is(j, 'R')) r0 = r1 = Num(j++);
        if (Is(j, 'R')) r1 = Num(j++);
        if (Is(j, 'P')) pitch = Num(j++);
        if (Is(j, 'F')) feed_ = std::min(Feed(j++), static_cast<double>(g_rapidSpeed.load()));
        const curvepath::CurveEnd e =
            helix ? curvepath::HelixEnd(r0, r1, pitch, feed_) : curvepath::SpiralEnd(r0, r1, pitch, feed_);
        prevTX_ += e.x;
        lastX_ += e.x;
        prevTY_ += e.y;
        lastY_ += e.y;
        if (helix || (e.x == 0 && e.y == 0)) {
            if (draw_) DrawStraight(e.x, e.y, 0, false, row);
            else ExtentMove(e.x, e.y, 0);
            return j;
        }
        // The spiral's points, no more than a few thousand of them; its end is the last.
        const double turns = (r1 - r0) / pitch, step = feed_ / 60.0 * 0.014;
        const double blocks = step > 0 ? 3.1415926535897 * (r0 + r1) * turns / step : 0.0;
        const long long every = blocks > 4000 ? static_cast<long long>(blocks / 4000) : 1;
        const long long startPX = posPX_, startPY = posPY_;
        const double startMX = posMX_, startMY = posMY_;
        int doneX = 0, doneY = 0;  // preview pulses from the start drawn so far
        auto to = [&](double mx, double my) {
            const int px = ToPulses(mx), py = ToPulses(my);
            if (draw_) {
                DrawPulseMove(px - doneX, py - doneY, 0);
                double rmx, rmy;
                RotateMm(mx, my, &rmx, &rmy);
                PathPoint(penMmX_ + rmx, penMmY_ + rmy);
            } else {
                posPX_ = startPX + px;
                posPY_ = startPY + py;
                posMX_ = startMX + mx;
                posMY_ = startMY + my;
                Widen(posPX_, posPY_, posPZ_, posMX_, posMY_);
            }
            doneX = px;
            doneY = py;
        };
        curvepath::Spiral spiral(r0, r1, pitch, feed_);
        float x = 0, y = 0;
        long long n = 0;
        while (n < 4000LL * every && n < 4000000 && spiral.Step(x, y)) {
            if (++n % every == 0) to(static_cast<double>(x) - r0, y);
        }
        to(e.x, e.y);
        if (draw_) {
            double rmx, rmy;
            RotateMm(e.x, e.y, &rmx, &rmy);
            penMmX_ += rmx;
            penMmY_ += rmy;
        }
        return j;
    }

    // --- G07 runs and G08 curves, drawn in the chords the head moves along ---
    // The pen to (mx, my), mm from where the curve started (before the rotation), in the
    // spline's yellow; pass 1 widens the extents instead.
    void CurveTo(double mx, double my) {
        const int qx = ToPulses(mx), qy = ToPulses(my);
        if (draw_) {
            DrawPulseMove(qx - curve_.doneX, qy - curve_.doneY, 0, 1);
            double rmx, rmy;
            RotateMm(mx, my, &rmx, &rmy);
            penMmX_ = curve_.penX + rmx;
            penMmY_ = curve_.penY + rmy;
            PathPoint(penMmX_, penMmY_);
        } else {
            posPX_ = curve_.posPX + qx;
            posPY_ = curve_.posPY + qy;
            posMX_ = curve_.posMX + mx;
            posMY_ = curve_.posMY + my;
            Widen(posPX_, posPY_, posPZ_, posMX_, posMY_);
        }
        curve_.doneX = qx;
        curve_.doneY = qy;
        curve_.x = mx;
        curve_.y = my;
    }

    // A curve starts where the pen stands.
    void CurveStart() {
        curve_ = CurveDraw{};
        curve_.penX = penMmX_;
        curve_.penY = penMmY_;
        curve_.posPX = posPX_;
        curve_.posPY = posPY_;
        curve_.posMX = posMX_;
        curve_.posMY = posMY_;
    }

    // One span of a G07 run in the chords the span executor moves.
    void SplineSpanChords(const curvepath::SplineSpan& span) {
        const int n = span.Chords(curve_.x, curve_.y, feed_);
        for (int i = 0; i < n; ++i) {
            double x = 0, y = 0;
            span.At(i, n, x, y);
            if (i > 0 && std::hypot(x - curve_.x, y - curve_.y) < curvepath::kSplineChordMin) break;
            CurveTo(x, y);
        }
    }

    // G07: a point of a run. The run opens where the pen stands; its spans, the span with its
    // last point repeated and the straight rest onto that point are drawn as the run moves them.
    int SplineWord(int j, int row) {
        bool hx = false, hy = false;
        double x = 0, y = 0, u = 0;
        if (Is(j, 'X')) { hx = true; x = MmX(j++); }
        if (Is(j, 'Y')) { hy = true; y = MmY(j++); }
        if (Is(j, 'U')) u = Num(j++);
        if (Is(j, 'F')) feed_ = Feed(j++);
        const double dx = AxisMove(hx, x, lastX_, prevTX_);
        const double dy = AxisMove(hy, y, lastY_, prevTY_);
        if (!g07Open_) {
            CurveStart();
            g07_.Open();
            g07Open_ = true;
        }
        curvepath::SplineSpan span;
        const bool ready = g07_.Add(dx, dy, u, span);
        if (ready) SplineSpanChords(span);
        if (RowContains(row + 1, rowscan::kG07)) return j;
        if (ready) {
            g07_.Flush(span);
            SplineSpanChords(span);
        }
        if (std::fabs(g07_.EndX() - curve_.x) > 1e-9 || std::fabs(g07_.EndY() - curve_.y) > 1e-9)
            CurveTo(g07_.EndX(), g07_.EndY());
        g07Open_ = false;
        return j;
    }

    // G08: a cubic Bezier from the pen: its end, then its two control points, each read as a
    // move's end is (a missing word leaves its axis where the pen is), drawn in the chords the
    // head moves along. A G07 after it opens a new run.
    int BezierMove(int j) {
        const double fromX = lastX_, fromY = lastY_;
        double d[3][2] = {};  // the end, then the control points, mm from the pen
        for (int k = 0; k < 3; ++k) {
            bool hx = false, hy = false;
            double x = 0, y = 0;
            if (Is(j, 'X')) { hx = true; x = MmX(j++); }
            if (Is(j, 'Y')) { hy = true; y = MmY(j++); }
            if (k == 0) {
                d[0][0] = AxisMove(hx, x, lastX_, prevTX_);
                d[0][1] = AxisMove(hy, y, lastY_, prevTY_);
            } else {
                d[k][0] = hx ? (absolute_ ? x - fromX : x) : 0.0;
                d[k][1] = hy ? (absolute_ ? y - fromY : y) : 0.0;
            }
        }
        if (Is(j, 'Z')) ++j;
        if (Is(j, 'F')) feed_ = Feed(j++);
        const curvepath::Bezier curve{{0, d[1][0], d[2][0], d[0][0]}, {0, d[1][1], d[2][1], d[0][1]}};
        const int n = feed_ > 0 ? curve.Chords(feed_) : 1;
        // No more than a few thousand chords drawn; the end is always the last.
        const int every = n > 4000 ? n / 4000 : 1;
        CurveStart();
        for (int i = every;; i += every) {
            if (i > n) i = n;
            double mx = 0, my = 0;
            curve.At(i, n, mx, my);
            CurveTo(mx, my);
            if (i == n) break;
        }
        g07Open_ = false;
        return j;
    }

    // --- loops ---
    // Returns false when the walk must end.
    bool LoopCall(int i, int row) {
        char call[kWordChars + 1], after[kWordChars + 1];
        Word(i, call);
        Word(i + 1, after);
        const int count = LoopCount(after);
        // Each call is searched for once a walk; the rows do not change while it draws.
        auto found = labels_.find(call);
        if (found == labels_.end())
            found = labels_.emplace(call, rowscan::CalledRow(call, g_lastLineIndex.load())).first;
        const int labelRow = found->second;
        if (labelRow < 0 || ++calls_ > kPreviewMaxLoopCalls) {
            end_ = End::Failed;
            return false;
        }
        // The run repeats a body called without a count of 1 or more until it is stopped; it is
        // drawn once, and the picture says so.
        int runCount = 0;
        const bool counted =
            std::from_chars(after, after + std::strlen(after), runCount).ec == std::errc{} && runCount >= 1;
        if (!counted && g_previewEndlessCallRow < 0) {
            g_previewEndlessCallRow = row;
            std::snprintf(g_previewEndlessCallWord, sizeof g_previewEndlessCallWord, "%s", call);
        }
        if (depth_ >= kPreviewLoopDepth) {
            // Drawn up to here; never past the stack.
            end_ = End::Nested;
            g_previewNestingStopRow = row;
            return false;
        }
        stack_[depth_++] = LoopEntry{row + 1, labelRow + 1, count};
        next_ = labelRow + 1;
        return true;
    }

    // M17 closes a body; without an open call it is passed over.
    bool LoopEnd() {
        if (depth_ == 0) return false;
        LoopEntry& top = stack_[depth_ - 1];
        if (top.count <= 1) {
            next_ = top.returnRow;
            --depth_;
        } else {
            --top.count;
            next_ = top.bodyRow;
        }
        return true;
    }

    // --- pierce points ---
    void PiercePoint(int i, int row) {
        g_pickLine[g_pickCount] = row;
        g_pickX[g_pickCount] = static_cast<float>(g_viewOffsetX.load() + 30);
        g_pickY[g_pickCount] = static_cast<float>(g_viewOffsetY.load());
        if (g_pickCount < kPickEntries - 1) ++g_pickCount;
        g_plotLineStyle = 21;
        int j = i + 1;
        if (Is(j, 'F')) ++j;
        if (Is(j, 'W')) ++j;
        if (Is(j, 'Z')) ++j;
        if (Is(j, 'P')) ++j;
        if (Is(j, 'N')) g_previewLayer = PreviewInt(Num(j) - 0.6);
    }

    void BlockNumber() {
        if (g01Counter_ < 999) ++g01Counter_;
        char text[12];
        std::snprintf(text, sizeof text, "%d", g01Counter_);
        PausePlotBatch();
        if (dc_) dc_->TextOut(g_viewOffsetX.load() + 25, g_viewOffsetY.load(), text);
        ResumePlotBatch();
    }

    void WorkOffset(int which, int row) {
        static const float* const kOffsets[6] = {g_workOffsetG54, g_workOffsetG55, g_workOffsetG56,
                                                 g_workOffsetG57, g_workOffsetG58, g_workOffsetG59};
        const float* o = kOffsets[which];
        // The run starts where the offset in force puts its zero: the picture's origin (while a
        // run's trace is kept, the offset that run started in, whatever it went on to). A work
        // offset word moves the head, unscaled, to its own zero, seen from there; both passes
        // take it alike, so the picture is framed where it is drawn.
        float startX, startY;
        PictureOffset(&startX, &startY);
        const double offX = static_cast<double>(o[0]) - startX;
        const double offY = static_cast<double>(o[1]) - startY;
        const double dx = offX - prevTX_, dy = offY - prevTY_;
        prevTX_ = offX;
        prevTY_ = offY;
        lastX_ = 0;
        lastY_ = 0;
        if (draw_) DrawStraight(dx, dy, 0, true, row);
        else ExtentMove(dx, dy, 0);
    }

    // G92: the point is the given X and Y (either order) from here on; without either, both 0.
    // The head stays, and so does the pen: the next move is drawn from where the head stands.
    int SetPoint(int j) {
        bool hx = false, hy = false;
        for (int n = 0; n < 2; ++n) {
            if (Is(j, 'X') && !hx) lastX_ = MmX(j++), hx = true;
            else if (Is(j, 'Y') && !hy) lastY_ = MmY(j++), hy = true;
        }
        // Later absolute words are taken from the new point.
        if (!hx && !hy) lastX_ = lastY_ = 0;
        return j;
    }

    // G11 moves no axis: with R its words are passed over; without, its X and Y (as written, in
    // that order) shift the run's trace and, in absolute mode, become the point.
    int TangentialStart(int j) {
        if (row_.HasChar('R')) {
            if (Is(j, 'R')) ++j;
            for (char a : {'X', 'Y', 'Z'})
                if (Is(j, a)) ++j;
            return j;
        }
        double v[2] = {0, 0}, mm[2] = {0, 0};
        if (Is(j, 'X')) v[0] = Num(j), mm[0] = MmX(j), ++j;
        if (Is(j, 'Y')) v[1] = Num(j), mm[1] = MmY(j), ++j;
        if (absolute_) lastX_ = mm[0], lastY_ = mm[1];
        ShiftPen(v[0], v[1]);
        return j;
    }

    // The run's trace jumps by the values G11 gives, read as mm whatever the unit, while the head
    // stays: the pen jumps with it, undrawn, so the later moves are drawn where the trace goes.
    void ShiftPen(double x, double y) {
        if (x == 0 && y == 0) return;
        const int xP = ToPulses(x), yP = ToPulses(y);
        if (!draw_) {
            posPX_ += xP;
            posPY_ += yP;
            posMX_ += x;
            posMY_ += y;
            Widen(posPX_, posPY_, posPZ_, posMX_, posMY_);
            return;
        }
        if (g_turningLayout.load() != 3) MovePenPulses(xP, yP);
        else MovePulses(g_previewPenPulseX, -static_cast<long long>(xP));
        penMmX_ += x;
        penMmY_ += y;
    }

    // G20 inches (F in inches per minute), G21 mm, G22 pulses, as the run reads them.
    void UnitWord(WordText w) {
        if (Two(w, "G20")) {
            unitX_ = unitY_ = unitZ_ = feedUnit_ = 25.4;
        } else if (Two(w, "G21")) {
            unitX_ = unitY_ = unitZ_ = feedUnit_ = 1.0;
        } else {
            unitX_ = g_mmPerPulseX.load();
            unitY_ = g_mmPerPulseY.load();
            unitZ_ = g_moveStepEq.load() * 0.001;
            feedUnit_ = 1.0;
        }
    }

    // Modal motion continued by a bare axis word at word i.
    int ModalMove(int i, int row) {
        const int m = g_scanModalMotion.load();
        if (m == 3) return ArcMove(i, row, false, false);
        if (m == 2) return ArcMove(i, row, true, false);
        return StraightMove(i, row, true, false);
    }

    void ReadRow(int r) {
        // Comments are no words of the row: a row that is only a comment has none.
        rowscan::ReadCodeRow(r, row_);
        unread_ = -1;
        if (row_.HasAny(rowscan::kLABL | rowscan::kGOTO | rowscan::kIN)) return;
        int i = 0;
        while (i < row_.count) {
            const char c = Letter(i);
            int next = i + 1;
            switch (c) {
                case 'G': next = GWord(i, r); break;
                case 'M': next = MWord(i, r); break;
                case 'L':
                    if (i <= 1) {
                        if (!LoopCall(i, r)) stop_ = true;
                        return;
                    }
                    break;
                case 'X': case 'Y': case 'Z': case 'C': case 'I': next = ModalMove(i, r); break;
                default: break;
            }
            if (stop_ || next < 0) return;
            // A word no reader took (an I word of a straight move) is passed over.
            i = next > i ? next : i + 1;
        }
    }

    int GWord(int i, int r) {
        const WordText w = View(i);
        // The distance mode holds from its word on, for the rest of its row too, as in the run.
        if (Two(w, "G90") || Two(w, "G91")) {
            absolute_ = Two(w, "G90");
            return i + 1;
        }
        if (Two(w, "G92")) return SetPoint(i + 1);
        if (Two(w, "G11")) return TangentialStart(i + 1);
        if (Two(w, "G20") || Two(w, "G21") || Two(w, "G22")) {
            UnitWord(w);
            return i + 1;
        }
        if (Two(w, "G01") || One(w, "G1")) {
            if (draw_ && g_cameraViewOn.load()) BlockNumber();
            StoreRelaxed(g_scanModalMotion, 1);
            g07Open_ = false;
            return StraightMove(i + 1, r, true, false);
        }
        if (Two(w, "G00") || One(w, "G0")) {
            StoreRelaxed(g_scanModalMotion, 1);
            g07Open_ = false;
            return StraightMove(i + 1, r, false, true);
        }
        if (Two(w, "G02") || One(w, "G2") || Two(w, "G12")) {
            StoreRelaxed(g_scanModalMotion, 2);
            return ArcMove(i + 1, r, true, Two(w, "G12"));
        }
        if (Two(w, "G03") || One(w, "G3") || Two(w, "G13")) {
            StoreRelaxed(g_scanModalMotion, 3);
            return ArcMove(i + 1, r, false, Two(w, "G13"));
        }
        if (Two(w, "G06") || Two(w, "G16")) return CurveMove(i + 1, r, Two(w, "G06"));
        // Both passes follow the curves as the head moves them: the extents hold the whole curve.
        if (Two(w, "G07") || One(w, "G7")) {
            StoreRelaxed(g_scanModalMotion, draw_ ? 7 : 1);
            return SplineWord(i + 1, r);
        }
        if (Two(w, "G08") || One(w, "G8")) {
            StoreRelaxed(g_scanModalMotion, draw_ ? 8 : 1);
            return BezierMove(i + 1);
        }
        for (int k = 0; k < 6; ++k) {
            const char code[4] = {'G', '5', static_cast<char>('4' + k), '\0'};
            if (Two(w, code)) {
                WorkOffset(k, r);
                return i + 1;
            }
        }
        if (Two(w, "G14")) return i + 9;
        if (Two(w, "G29")) {
            if (row_.count > 5 && i < 5) unread_ = 5;
            if (draw_ && !RunOwnsTrace()) {
                g_tracePulseX = 0;
                int y = PreviewInt(1.4 * g_viewMaxY.load() + 0.6 * g_viewMinY.load() + 200);
                if (y < 300) y = 300;
                g_tracePulseY = y;
            }
            return i + 1;
        }
        if (Two(w, "G09")) {
            if (draw_) return i + 3;
            int j = i + 1;
            if (Is(j, 'R')) ++j;
            if (Is(j, 'L')) j += 2;
            return j;
        }
        if (Two(w, "G10")) return draw_ ? i + 3 : i + 2;
        // The time word, and after a P the ramp's four numbers, whatever their letters.
        if (Two(w, "G04") || One(w, "G4")) return std::min(i + (Is(i + 1, 'P') ? 6 : 2), row_.count);
        if (Two(w, "G95")) {
            if (!draw_) return i + 1;
            g_plotColorOverride = 95;
            return i + 2;
        }
        if (Two(w, "G96")) {
            if (!draw_) return i + 1;
            g_plotColorOverride = 96;
            return i + 2;
        }
        if (Two(w, "G51")) return draw_ ? i + 1 : i + 10;
        return i + 1;  // G40, G41, G42 ...: the picture shows the programmed path
    }

    int MWord(int i, int r) {
        const WordText w = View(i);
        if (Two(w, "M00")) return row_.count;
        if (Two(w, "M02") || One(w, "M2") || Two(w, "M30")) {
            stop_ = true;
            return row_.count;
        }
        if (Two(w, "M17")) {
            if (LoopEnd()) return -1;  // the walk goes on at the row LoopEnd chose
            return i + 1;
        }
        if (!draw_) {
            if (Two(w, "M50")) g_programUsesM50 = 1;
            return i + 1;
        }
        if (Two(w, "M07") || One(w, "M7")) {
            PiercePoint(i, r);
            return row_.count;
        }
        if (Two(w, "M08") || One(w, "M8") || Two(w, "M10") || Two(w, "M22")) g_plotLineStyle = 22;
        else if (Two(w, "M09") || One(w, "M9") || Two(w, "M21")) g_plotLineStyle = 21;
        return i + 1;
    }
};

void ResetExtents() {
    g_viewMinX = 0;
    g_viewMaxX = 0;
    g_viewMinY = 0;
    g_viewMaxY = 0;
    g_viewMinZ = 0;
    g_viewMaxZ = 0;
    g_programMaxX = 0;
    g_programMaxY = 0;
    g_programMinX = 1000;
    g_programMinY = 1000;
}

void ComputeParking() {
    const long long minX = g_viewMinX.load(), maxX = g_viewMaxX.load();
    const long long minY = g_viewMinY.load(), maxY = g_viewMaxY.load();
    long long px = 0, py = 0;
    switch (g_headParkSlot.load()) {
        case 0: px = minX; py = minY; break;
        case 1: px = minX; py = (minY + maxY) / 2; break;
        case 2: px = minX; py = maxY; break;
        case 3: px = (minX + maxX) / 2; py = minY; break;
        case 4: px = (minX + maxX) / 2; py = (minY + maxY) / 2; break;
        case 5: px = (minX + maxX) / 2; py = maxY; break;
        case 6: px = maxX; py = minY; break;
        case 7: px = maxX; py = (minY + maxY) / 2; break;
        case 8: px = maxX; py = maxY; break;
        default: break;
    }
    g_parkOffsetX = static_cast<int>(px);  // within the extents, so within an int
    g_parkOffsetY = static_cast<int>(py);
}

void ComputeScale() {
    const bool turning = g_turningLayout.load() == 3;
    auto range = [](const std::atomic<int>& max, const std::atomic<int>& min) {
        return static_cast<long long>(max.load()) - min.load();
    };
    long long width = turning ? range(g_viewMaxZ, g_viewMinZ) : range(g_viewMaxX, g_viewMinX);
    long long height = turning ? range(g_viewMaxX, g_viewMinX) : range(g_viewMaxY, g_viewMinY);
    if (width < 1000) width = 1000;
    if (height < 1000) height = 1000;
    g_viewPanStep = static_cast<double>((width > height ? width : height) / 400);
    int sw, sh;
    ScreenClientSize(&sw, &sh);
    g_viewHalfWidth = sw / 2 < 320 ? 320 : sw / 2;
    g_viewHalfHeight = sh / 2 < 250 ? 250 : sh / 2;
    if (!(g_simZoom.load() >= 0.001)) g_simZoom = 0.01;
    const double zoom = g_simZoom.load();
    if (static_cast<double>(width) / height >= 1.340426) g_viewScale = g_viewHalfWidth.load() * zoom / width;
    else g_viewScale = g_viewHalfHeight.load() * zoom / height;
}

void DrawAxes(ui::Dc* dc, PreviewWalk& walk) {
    const double scale = g_viewScale.load();
    const double panStep = g_viewPanStep.load();
    const int layer = g_previewLayer.load();
    g_plotLineStyle = 21;
    if (g_turningLayout.load() == 3) {
        g_previewPenPulseZ = 2000;
        g_previewPenPulseX = PreviewInt(1.4 * g_viewMaxX.load() + 0.6 * g_viewMinX.load() + 100);
        g_viewOffsetZ = PreviewInt((2000.0 - g_viewMinZ.load()) * scale);
        g_viewOffsetX = PreviewInt((static_cast<double>(g_previewPenPulseX.load()) - g_viewMinX.load()) * scale);
        const int lz = RoundOn(walk.penCarry_[2], 1.2 * g_viewMaxZ.load() * scale);
        PlotLineDda(dc, lz, 0, layer);
        PlotLineDda(dc, -lz, 0, layer);
        const int lx = RoundOn(walk.penCarry_[0], 1.2 * g_viewMaxX.load() * scale);
        PlotLineDda(dc, 0, lx, layer);
        g_plotLineStyle = 22;
        return;
    }
    const bool mirror = g_simMirror.load() == 1;
    const int parkX = g_parkOffsetX.load(), parkY = g_parkOffsetY.load();
    int x0, y0;
    if (mirror) {
        x0 = PreviewInt(g_viewPanX.load() * panStep + parkX + g_viewMaxX.load());
        y0 = PreviewInt(0.4 * g_viewMaxY.load() + 0.6 * g_viewMinY.load() + g_viewPanY.load() * panStep + 100 -
                              parkY);
    } else {
        x0 = PreviewInt(g_viewPanX.load() * panStep + parkX + 2000);
        y0 = PreviewInt(1.4 * g_viewMaxY.load() + 0.6 * g_viewMinY.load() + g_viewPanY.load() * panStep + 100 -
                              parkY);
    }
    g_previewPenPulseX = x0;
    g_previewPenPulseY = y0;
    g_viewOffsetX = PreviewInt((static_cast<double>(x0) - g_viewMinX.load()) * scale);
    g_viewOffsetY = PreviewInt((static_cast<double>(y0) - g_viewMinY.load()) * scale);
    PlaceTraceOrigin(x0, y0);

    int lx = RoundOn(walk.penCarry_[0], 2.0 * g_viewMaxX.load() * scale) - 20;
    if (mirror) lx = lx > 50 ? 50 : lx;
    else lx = lx < 150 ? 150 : lx;
    PlotLineDda(dc, lx, 0, layer);
    PlotLineDda(dc, -12, 3, layer);
    PlotLineDda(dc, 12, -3, layer);
    PlotLineDda(dc, -12, -3, layer);
    PlotLineDda(dc, 12, 3, layer);
    PlotLineDda(dc, -lx, 0, layer);
    int ly = RoundOn(walk.penCarry_[1], 2.0 * g_viewMaxY.load() * scale);
    if (mirror) ly = ly > 50 ? 50 : ly;
    else ly = ly < 150 ? 150 : ly;
    PlotLineDda(dc, 0, ly, layer);
    PlotLineDda(dc, -3, -12, layer);
    PlotLineDda(dc, 3, 12, layer);
    PlotLineDda(dc, 3, -12, layer);
    PlotLineDda(dc, -3, 12, layer);

    // Dotted from the origin to the program zero: the parking offset.
    g_plotLineStyle = 22;
    int rx, ry;
    const double a = g_coordRotation.load();
    rx = PreviewInt(std::cos(a) * -parkX - std::sin(a) * -parkY);
    ry = PreviewInt(std::sin(a) * -parkX + std::cos(a) * -parkY);
    const float fscale = static_cast<float>(scale);
    g_viewOffsetX = RoundOn(walk.penCarry_[0], static_cast<float>(static_cast<long long>(x0) - g_viewMinX.load()) * fscale);
    g_viewOffsetY = RoundOn(walk.penCarry_[1], static_cast<float>(static_cast<long long>(y0) - g_viewMinY.load()) * fscale);
    const int px = RoundOn(walk.penCarry_[0], static_cast<float>(rx) * fscale);
    const int py = RoundOn(walk.penCarry_[1], static_cast<float>(ry) * fscale);
    PlotLineDda(dc, px, py, layer);
    const int sense = mirror ? -1 : 1;
    MovePulses(g_previewPenPulseX, static_cast<long long>(sense) * rx);
    MovePulses(g_previewPenPulseY, -static_cast<long long>(sense) * ry);
}

}  // namespace

bool RunOwnsTrace() { return g_motionBusy.load() == 1; }

void PlaceTraceOrigin(int x0, int y0) {
    const int oldX = g_traceOriginX.exchange(x0);
    const int oldY = g_traceOriginY.exchange(y0);
    const double scale = g_viewScale.load();
    const int minX = g_viewMinX.load(), minY = g_viewMinY.load();
    // The picture the trace was last placed on.
    static std::atomic<double> s_scale{0};
    static std::atomic<int> s_minX{0}, s_minY{0};
    // Every exchange runs: each keeps the picture for the next call.
    const bool scaleMoved = s_scale.exchange(scale) != scale;
    const bool xMoved = s_minX.exchange(minX) != minX;
    const bool yMoved = s_minY.exchange(minY) != minY;
    const bool rescaled = scaleMoved || xMoved || yMoved;
    if (!RunOwnsTrace()) {
        // The head counts from the zero of the work offset in force; the origin stands for the
        // zero of the one the kept trace's run started in (a G55 word in that run moved on).
        float pictureX, pictureY;
        PictureOffset(&pictureX, &pictureY);
        const double ratio = g_stepRatioXY.load() > 0 ? g_stepRatioXY.load() : 1.0;
        const int mirror = g_simMirror.load() == 1 ? -1 : 1;
        const int senseX = (g_turningLayout.load() == 3 ? -1 : 1) * mirror;
        const double mmX = g_mmPerPulseX.load(), mmY = g_mmPerPulseY.load();
        const double dx = mmX > 0 ? (g_activeWcsOffset[0].load() - pictureX) / mmX : 0.0;
        const double dy = mmY > 0 ? (g_activeWcsOffset[1].load() - pictureY) / mmY : 0.0;
        // A jog made before this preview stays counted.
        PlaceTraceAtHead(x0 + static_cast<int>(std::lround(senseX * dx * ratio)),
                         y0 - static_cast<int>(std::lround(mirror * dy)));
        return;
    }
    // The run's steps add to the same counters from their own thread: shift, never overwrite.
    // The trace's X counts X steps, which the run converts the origin into.
    const double ratio = g_stepRatioXY.load() > 0 ? g_stepRatioXY.load() : 1.0;
    g_tracePulseX.fetch_add(static_cast<int>(x0 / ratio) - static_cast<int>(oldX / ratio));
    g_tracePulseY.fetch_add(static_cast<double>(y0) - oldY);
    const int px = static_cast<int>((g_tracePulseX.load() * ratio - minX) * scale);
    const int py = static_cast<int>((g_tracePulseY.load() - minY) * scale);
    g_tracePixelX = px;
    g_tracePixelY = py;
    // A picture moved or scaled: the next piece of trace starts where the head now shows, not
    // where it showed before. An unchanged one keeps the piece not yet drawn.
    if (rescaled || x0 != oldX || y0 != oldY) {
        g_simPixelX = px;
        g_simPixelY = py;
    }
}

void SetPreviewRowHook(PreviewRowHook hook) { RowHook() = std::move(hook); }
void SetPreviewPathHook(PreviewRowHook hook) { PathHook() = std::move(hook); }

void DrawProgramPreview(ui::Dc* dc) {
    ui::Pen oldPen;
    ui::Brush oldBrush;
    if (dc) {
        oldPen = dc->SelectPen(ui::CreatePen(ui::PS_SOLID, 1, ui::RGB(192, 192, 255)));
        oldBrush = dc->SelectBrush(ui::NullBrush());
        dc->SetTextColor(ui::RGB(255, 255, 255));
    }
    g_pickCount = 0;
    g_previewNestingStopRow = -1;
    g_previewEndlessCallRow = -1;
    ResetPlotPixelCounter();

    // Step equivalent: X's when some row holds an arc together with a C word.
    double stepEq = g_stepEqY.load();
    const int last = g_lastLineIndex.load();
    for (int r = 0; r < last && r < kMaxProgramLines; ++r) {
        // A row without a C anywhere cannot hold one in its marks: a plain search passes it.
        if (std::strchr(g_programLines[r].text, 'C') == nullptr) continue;
        const rowscan::Marks row = rowscan::MarksOf(r);
        if (row.HasAny(rowscan::kG02 | rowscan::kG2 | rowscan::kG03 | rowscan::kG3) && row.HasChar('C')) {
            stepEq = g_stepEqX.load();
            break;
        }
    }
    if (stepEq < 0.0001) stepEq = 1.0;
    g_previewStepEq = stepEq;

    g_previewPenPulseX = 0;
    g_previewPenPulseY = 0;
    g_previewPenPulseZ = 0;
    ResetExtents();
    // A run's marker stands where the run drew it: its next erase must find it there.
    if (!RunOwnsTrace()) {
        g_toolMarkX = 0;
        g_toolMarkY = 0;
    }
    g_scanModalMotion = 0;

    PreviewWalk extents(dc, false);
    const auto end1 = extents.Run();
    if (end1 == PreviewWalk::End::Failed) {
        if (dc) {
            dc->SelectPen(oldPen);
            dc->SelectBrush(oldBrush);
        }
        return;
    }

    ComputeParking();
    ComputeScale();

    BeginPlotBatch(dc);
    PreviewWalk drawing(dc, true);
    DrawAxes(dc, drawing);
    const int zeroX = g_viewOffsetX.load(), zeroY = g_viewOffsetY.load();  // the part's zero, pixels
    for (auto& c : drawing.penCarry_) c[0] = c[1] = 0;
    g_scanModalMotion = 0;
    const auto end2 = drawing.Run();
    EndPlotBatch();

    g_pickTotal = g_pickCount;
    if (dc && end2 == PreviewWalk::End::Nested) {
        dc->SetTextColor(ui::RGB(255, 255, 255));
        dc->TextOut(40, 20, g_chineseUi.load() ? "循环嵌套超过10层, 图形只画到此处"
                                               : "Loops nested deeper than 10, drawn up to here");
    }
    if (dc && g_previewEndlessCallRow >= 0) {
        char text[120];
        std::snprintf(text, sizeof text,
                      g_chineseUi.load() ? "第%d行 %s 没有重复次数: 一直重复到停止"
                                         : "Line %d: %s has no repeat count: repeats until stopped",
                      EditorLineNumber(g_previewEndlessCallRow), g_previewEndlessCallWord);
        dc->SetTextColor(ui::RGB(255, 255, 255));
        dc->TextOut(40, 40, text);
    }
    // The ruler counts from the part's axes, not from wherever the program left the pen. (The
    // turning layout's axes set no such pair: its ruler stays where the pen ends.)
    if (g_turningLayout.load() == 3) {
        DrawAxisRuler(dc, 1);
    } else {
        const int endX = g_viewOffsetX.exchange(zeroX), endY = g_viewOffsetY.exchange(zeroY);
        DrawAxisRuler(dc, 1);
        g_viewOffsetX = endX;
        g_viewOffsetY = endY;
    }
    if (dc) {
        dc->SelectPen(oldPen);
        dc->SelectBrush(oldBrush);
    }
}
