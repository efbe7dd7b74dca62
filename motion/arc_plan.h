// The plane arc's geometry before it moves: radius, sweep and step time.
#pragma once

namespace arc {

struct PlaneArcPlan {
    double R = 0;          // mm, radius
    double Re = 0;         // mm, end radius
    double S = 0;          // rad, sweep (at least 0.0001)
    double sweepLeft = 0;  // rad, the sweep before its floor
    double feed = 0;       // speed units, after the small-circle and fast-circle cuts
    double t = 0.01;       // s, step time (0.001 on fast small circles)
};

// x, y: end minus start; i, j: start minus centre; dir -1 clockwise. A radius or end radius of
// 0.0001 mm or less leaves S 0.
PlaneArcPlan PlanPlaneArc(double x, double y, double i, double j, double feed, int dir);
// Polar angle the executor starts from (its own convention per direction).
double StartAngle(double i, double j, double R, int dir);

}  // namespace arc
