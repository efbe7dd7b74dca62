// The curves' paths: the spiral's and the helix's, one 14 ms block at a time, and the Bezier's
// chords. The executors send these steps, the preview draws them, and the runner's program point
// and the checker take the moves' ends from them.
#pragma once

#include <cmath>

namespace curvepath {

// A cubic Bezier in X-Y from P0 through the control points P1, P2 to P3 (mm, one frame).
struct Bezier {
    double x[4] = {}, y[4] = {};
    // The chords the head moves along at `feed` (mm/min): one for every 7200/feed mm of the
    // control polygon, at least one.
    int Chords(double feed) const;
    // The end of chord i (1..n) of n; the last is P3 exactly.
    void At(int i, int n, double& px, double& py) const;
};

// A span of a G07 run's cubic B-spline: the de Boor points P0..P3 (mm) on the knots t0..t5, run
// from t2 towards t3 in chords from where the head stands.
struct SplineSpan {
    double x[4] = {}, y[4] = {}, knots[6] = {};
    // The chords at `feed` (mm/min) from (fromX, fromY); 0 when the span has nothing to run.
    int Chords(double fromX, double fromY, double feed) const;
    // The end of chord i (0..n-1) of n: the curve at t2 + i (t3 - t2) / n.
    void At(int i, int n, double& px, double& py) const;
};
// A chord this short after the first ends its span.
constexpr double kSplineChordMin = 0.000001;
// The curve of de Boor points px, py on `knots` at t.
void DeBoor(const double px[4], const double py[4], const double knots[6], double t, double& x, double& y);

// A G07 run: its start (where the head stood) and the points after it, each a travel in mm on the
// axes with its U value. From the third point on every point makes a span of the four latest;
// the run's end runs one more with the last point repeated, then the head goes straight onto
// the last point, so the run ends on it whatever the spans left (a run of one or two points goes
// there straight).
class SmoothedRun {
public:
    void Open();
    // The next point; true when it makes a span.
    bool Add(double dx, double dy, double u, SplineSpan& span);
    // After the point that made a span, at the run's end: the span with the last point repeated.
    void Flush(SplineSpan& span) const;
    double EndX() const { return endX_; }  // mm from the run's start
    double EndY() const { return endY_; }
    int Count() const { return count_; }   // points in the window, 0..4
    const double* U() const { return u_; } // the latest seven U values, oldest first

private:
    double px_[4] = {}, py_[4] = {}, u_[7] = {}, knots_[6] = {};
    double endX_ = 0, endY_ = 0;
    int count_ = 0;
};

// The whole pulses a curve sends one axis, block by block: each block sends what its carry
// made of its exact share, and the last takes what the carries still hold, so that the curve
// ends on its end.
class PulseTally {
public:
    int Take(double exact, int carried, bool last) {
        total_ += exact;
        const int n = last ? static_cast<int>(std::llround(total_) - sent_) : carried;
        sent_ += n;
        return n;
    }

private:
    double total_ = 0;    // exact pulses of the blocks so far
    long long sent_ = 0;  // whole pulses of the same blocks
};

// An Archimedean spiral in X-Y from radius r0 out to r1, `pitch` mm of radius per turn, at
// `feed` mm/min. Points are mm from the centre; the start is (r0, 0). Single precision, as the
// executor has always stepped it.
class Spiral {
public:
    Spiral(double r0, double r1, double pitch, double feed);
    // The next block's point; false after the end. The block that reaches r1 ends exactly on the
    // spiral's end: r1 at (r1 - r0) / pitch turns, so no part of a step is lost.
    bool Step(float& x, float& y);
    // The last block came: the one that ends on r1.
    bool Ended() const { return ended_; }

private:
    double r0_, r1_, pitch_;
    float v_, r_, t_ = 0.0f;
    bool ended_ = false;
};

// C turns while X moves out by `pitch` mm per 360 degrees, from radius r0 to r1 (mm), at `feed`
// mm/min along the path (150 degrees/s at most).
class Helix {
public:
    Helix(double r0, double r1, double pitch, double feed);
    // The next block's turn of C (degrees) and move of X (mm); false after the end. The block
    // that reaches r1 ends exactly there, C at (r1 - r0) * 360 / pitch degrees from its start.
    bool Step(double& turn, double& out);
    bool Ended() const { return ended_; }

private:
    double feed_;
    float w_;  // mm, twice r1
    double k_, r_, q_, theta_ = 0, r0_, r1_, theta1_ = 0;
    int i_ = 0;
    bool ended_ = false;
};

// Where a move that runs to its end leaves the head against its start: X and Y in mm, C in
// degrees. A move its executor leaves alone or refuses (no start radius, a pitch or feed of 0 or
// less, values that are not finite) moves nothing. A move of more blocks than anyone could wait
// for ends where its closed form puts it.
struct CurveEnd {
    double x = 0, y = 0, c = 0;
};
CurveEnd SpiralEnd(double r0, double r1, double pitch, double feed);
CurveEnd HelixEnd(double r0, double r1, double pitch, double feed);

// The pitch below which neither move ever reaches its end radius (mm per turn).
constexpr double kMinPitch = 1e-9;

}  // namespace curvepath
