/*
 * Finds the centre and radius of a round hole in a grabbed image. MeasureHole makes a temporary
 * gray copy; the detector collects the pixels whose gray lies between two levels, fits a circle,
 * drops points far from it and refits, then picks the radius by edge type. SetEdgePara must come
 * before each detection, because it sets the band and the search widens that band for good. A
 * failed measurement returns false with centre and radius zero.
 */
#include "capture/hole.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/imaging/circle_fit.h"

namespace viskel {

namespace {

struct Pt {
    int x, y;
};

bool Intersects(const RECT& a, const RECT& b) {
    return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

float SqDist(float ax, float ay, float bx, float by) {
    const float dx = ax - bx, dy = ay - by;
    return dx * dx + dy * dy;
}

}  // namespace

CHoleDetector::CHoleDetector(imaging::HDIB gray8, const RECT& region) : gray_(gray8) {
    const int w = imaging::DibWidth(gray8), h = imaging::DibHeight(gray8);
    // The table has no entries outside the image: the region ends at its edges.
    region_.left = std::clamp(region.left, 0, w);
    region_.right = std::clamp(region.right, 0, w);
    region_.top = std::clamp(region.top, 0, h);
    region_.bottom = std::clamp(region.bottom, 0, h);
}

// The band is the middle third between the levels: back 40 and fore 200 give 93 to 147. fore
// mustn't be below back, since the band then holds no gray at all and the fit fails.
void CHoleDetector::SetEdgePara(int16_t back, int16_t fore, int16_t edgeType) {
    back_ = back;
    fore_ = fore;
    edgeType_ = edgeType;
    lower_ = static_cast<int16_t>(back + (fore - back) / 3);
    upper_ = static_cast<int16_t>(fore - (fore - back) / 3);
}

bool CHoleDetector::DetectHoleCircle(float* cx, float* cy, float* r) {
    const imaging::GrayTable table = imaging::BitsToArray(gray_);
    if (table.empty()) {
        *cx = *cy = *r = 0;
        return false;
    }
    return FitHoleCircle(table, cx, cy, r);
}

bool CHoleDetector::FitHoleCircle(const imaging::GrayTable& table, float* fCX, float* fCY, float* fR) {
    *fCX = *fCY = *fR = 0;
    // Also serves as a size test: a region 4 pixels or less wide or high leaves it empty, and no
    // pixel is collected.
    RECT box{region_.left + 2, region_.top + 2, region_.right - 2, region_.bottom - 2};
    if (edgeType_ < 0 || edgeType_ > 2) return false;
    const std::vector<RECT> rects = {region_};
    auto inBand = [&](int x, int y, uint8_t* g) {
        *g = table[static_cast<size_t>(x)][static_cast<size_t>(y)];
        return lower_ <= *g && *g <= upper_;
    };

    std::vector<Pt> list;
    list.reserve(static_cast<size_t>(std::max(0, 3 * ((box.right - box.left) + (box.bottom - box.top)))));
    imaging::CircleFit fit;
    int m = 3;
    do {
        fit.NewCircle();
        for (const RECT& R : rects) {
            if (!Intersects(R, box)) continue;
            for (int x = R.left + m; x < R.right - m; ++x) {
                for (int y = R.top; y < R.bottom; ++y) {
                    uint8_t g;
                    if (inBand(x, y, &g)) {
                        fit.AddPoint(static_cast<float>(x), static_cast<float>(y));
                        list.push_back(Pt{x, y});
                    }
                }
            }
        }
        // Each further pass has a wider band and one more column at either side, three passes at
        // most: 93 to 147, then 67 to 173, then 41 to 199. The band widens after a successful pass
        // too, so the scan at the end uses a wider one than the last pass did.
        const int d = (fore_ - back_) / 6;
        upper_ = static_cast<int16_t>(upper_ + d);
        lower_ = static_cast<int16_t>(lower_ - d);
        --m;
    } while (fit.Count() < 4 && m > 0);
    if (fit.Count() < 3) return false;
    // Points all on one line fix no circle.
    if (!fit.Update()) return false;
    *fCX = fit.CenterX();
    *fCY = fit.CenterY();
    *fR = fit.Radius();

    int k = 0;
    std::vector<Pt> kept;
    for (;;) {
        const size_t n = list.size();
        const float r2 = *fR * *fR;
        float dmax = 0, dmin = 2 * r2;
        for (const Pt& p : list) {
            const float s = SqDist(static_cast<float>(p.x), static_cast<float>(p.y), *fCX, *fCY);
            dmax = std::max(dmax, s);
            dmin = std::min(dmin, s);
        }
        // The tolerance is in squared pixels. With radius 50 and points 48 to 52 away, dmin is
        // 2304, dmax 2704 and t 123.6, which keeps distances from about 48.75 to 51.22.
        const float t = (dmax - dmin) * 0.309f;
        kept.clear();
        kept.reserve(n);
        // Stops once the points lie tightly on the circle, or after six refits.
        if (t < 2.1f || k > 5) break;
        fit.NewCircle();
        size_t outliers = 0;
        for (const Pt& p : list) {
            const float s = SqDist(static_cast<float>(p.x), static_cast<float>(p.y), *fCX, *fCY);
            if (std::fabs(s - r2) < t) {
                fit.AddPoint(static_cast<float>(p.x), static_cast<float>(p.y));
                kept.push_back(p);
            } else {
                ++outliers;
            }
        }
        list.swap(kept);
        if (!fit.Update()) break;  // too few kept points: the last circle stands
        *fCX = fit.CenterX();
        *fCY = fit.CenterY();
        *fR = fit.Radius();
        ++k;
        if (!(outliers > n / 3 && n > 10)) break;
    }
    kept.clear();
    if (edgeType_ == 1) return true;

    const float r2 = *fR * *fR;
    // Both start at the fitted radius, so dfar moves only for pixels outside the circle and dnear
    // for those inside.
    float dfar = r2, dnear = r2;
    int gfar = -1, gnear = -1;
    box = RECT{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3};
    for (const RECT& R : rects) {
        if (!Intersects(R, box)) continue;
        for (int x = R.left + k; x < R.right - k; ++x) {
            for (int y = R.top; y < R.bottom; ++y) {
                uint8_t g;
                if (!inBand(x, y, &g)) continue;
                const float s = SqDist(*fCX, *fCY, static_cast<float>(x), static_cast<float>(y));
                if (s > dfar) {
                    dfar = s;
                    gfar = g;
                }
                if (s < dnear) {
                    dnear = s;
                    gnear = g;
                }
            }
        }
    }
    if (gfar < 0 && gnear < 0) return true;  // no band pixel off the circle: the fit stands
    // Only one side found: its level stands for both, and the far distance is taken.
    if (gfar < 0) gfar = gnear;
    // With only a near pixel found, dfar is still the fitted radius squared, so that radius
    // results.
    if (gnear < 0) gnear = gfar;
    // Type 0 takes the distance of the darker pixel and type 2 that of the brighter: with gray 70
    // at 48 and gray 170 at 53, type 0 gives 48 and type 2 gives 53.
    if (gnear < gfar) *fR = std::sqrt(edgeType_ == 0 ? dnear : dfar);
    else if (gnear > gfar) *fR = std::sqrt(edgeType_ == 2 ? dnear : dfar);
    else *fR = std::sqrt(dfar);
    return true;
}

bool MeasureHole(imaging::HDIB grabbed, int16_t back, int16_t fore, int16_t edgeType, const RECT& range, float* cx,
                 float* cy, float* r) {
    edgeType = std::clamp<int16_t>(edgeType, 0, 2);
    imaging::HDIB gray = imaging::CreateDib(imaging::DibWidth(grabbed), imaging::DibHeight(grabbed), 8);
    if (gray == nullptr || !imaging::ToGrayScale(grabbed, gray)) {
        imaging::FreeDib(gray);
        *cx = *cy = *r = 0;
        return false;
    }
    imaging::InitGrayPalette(gray);
    CHoleDetector detector(gray, range);
    detector.SetEdgePara(back, fore, edgeType);
    const bool ok = detector.DetectHoleCircle(cx, cy, r);
    // The detector only borrows gray, so it can be freed only after the detection.
    imaging::FreeDib(gray);
    return ok;
}

}  // namespace viskel
