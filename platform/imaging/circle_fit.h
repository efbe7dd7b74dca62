// Algebraic least-squares circle through points (the Kasa fit): x^2 + y^2 + Dx + Ey + F = 0.
#pragma once
#include <cstddef>

namespace imaging {

class CircleFit {
public:
    // Forgets the points added so far.
    void NewCircle();
    void AddPoint(float x, float y);
    // Fits the circle to the points since NewCircle; false when they fix no circle
    // (fewer than three, or all on one line). The last fit stays readable.
    bool Update();
    float CenterX() const { return cx_; }
    float CenterY() const { return cy_; }
    float Radius() const { return r_; }
    size_t Count() const { return n_; }

private:
    size_t n_ = 0;
    double sx_ = 0, sy_ = 0, sxx_ = 0, syy_ = 0, sxy_ = 0, sxxx_ = 0, syyy_ = 0, sxxy_ = 0, sxyy_ = 0;
    float cx_ = 0, cy_ = 0, r_ = 0;
};

}  // namespace imaging
