/*
 * Fits a circle to points by least squares from running sums of powers, so no point is stored and
 * a fit costs the same for ten points or a million. AddPoint feeds the sums; Update solves two
 * equations for the centre relative to the mean point, then shifts it back.
 */
#include "platform/imaging/circle_fit.h"

#include <cmath>

namespace imaging {

void CircleFit::NewCircle() { *this = CircleFit{}; }

void CircleFit::AddPoint(float xf, float yf) {
    const double x = xf, y = yf;
    ++n_;
    sx_ += x;
    sy_ += y;
    sxx_ += x * x;
    syy_ += y * y;
    sxy_ += x * y;
    sxxx_ += x * x * x;
    syyy_ += y * y * y;
    sxxy_ += x * x * y;
    sxyy_ += x * y * y;
}

bool CircleFit::Update() {
    if (n_ < 3) return false;
    // Centred sums keep the 3x3 system well conditioned for image coordinates.
    const double n = static_cast<double>(n_);
    const double mx = sx_ / n, my = sy_ / n;
    const double suu = sxx_ - n * mx * mx;
    const double svv = syy_ - n * my * my;
    const double suv = sxy_ - n * mx * my;
    const double suuu = sxxx_ - 3 * mx * sxx_ + 3 * mx * mx * sx_ - n * mx * mx * mx;
    const double svvv = syyy_ - 3 * my * syy_ + 3 * my * my * sy_ - n * my * my * my;
    // sum u^2 v and u v^2 with u = x - mx, v = y - my
    const double suuv = sxxy_ - 2 * mx * sxy_ - my * sxx_ + mx * mx * sy_ + 2 * mx * my * sx_ - n * mx * mx * my;
    const double suvv = sxyy_ - 2 * my * sxy_ - mx * syy_ + my * my * sx_ + 2 * mx * my * sy_ - n * mx * my * my;
    const double a = suu, b = suv, c = suv, d = svv;
    const double e = 0.5 * (suuu + suvv), f = 0.5 * (svvv + suuv);
    const double det = a * d - b * c;
    // Points on one line make the system singular: (0,0), (1,1), (2,2) give suu = suv = svv = 2,
    // so det is 0. The result fields are written only after this test.
    if (std::fabs(det) < 1e-12 * (1 + std::fabs(a * d))) return false;
    const double uc = (e * d - b * f) / det;
    const double vc = (a * f - c * e) / det;
    cx_ = static_cast<float>(uc + mx);
    cy_ = static_cast<float>(vc + my);
    // The squared radius is the centre's squared distance from the mean plus the points' mean
    // squared distance from it.
    r_ = static_cast<float>(std::sqrt(uc * uc + vc * vc + (suu + svv) / n));
    return true;
}

}  // namespace imaging
