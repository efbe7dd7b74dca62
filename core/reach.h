// How far the head may go: the reach of the machine's axes, and the range the position counters
// hold at each axis's pulse equivalent.
#pragma once
#include <atomic>
#include <cmath>

// The reach of a linear axis either way from the machine's zero, mm: no generator, table or
// setting goes farther.
constexpr double kReachMm = 100000.0;
// The position counters hold whole pulses in an int; a position stays within half their range,
// so that a move between two such positions fits them too.
constexpr double kCounterReachPulses = 1073741823.0;  // pulses, 2^30 - 1

// Where the counters' zero stands from where the first of the panel's repetitions of a program
// began, mm (degrees), X Y Z C A B: each repetition counts from where the last one ended. 0 for
// a run of its own.
extern std::atomic<double> g_repeatOrigin[6];

// Axes by their index: X, Y, Z, C, A, B.
// The farthest an axis may stand from the counters' zero, mm (degrees for C and A): the reach for
// X, Y and Z, and for every axis what its counter holds at the pulse equivalent in force.
double AxisReach(int axis);
// v (mm, degrees) lies within AxisReach either way; false for no number.
bool WithinReach(int axis, double v);
// The axis of a letter (X Y Z C A B), or -1.
int ReachAxisOf(char letter);
// v lies within what the axis's counter holds either way (a centre the executors count in pulses).
bool WithinCounters(int axis, double v);
// What the counter of the axis holds either way, mm (degrees). Without a pulse equivalent no pulse
// moves: nothing bounds it.
double CounterReach(int axis);

// The box an arc sweeps in a plane from s about c to e (clockwise: cw), a whole circle where e
// is s; the sweep, radians, to *sweep when given.
struct SweptBox {
    double minX, maxX, minY, maxY;
};
SweptBox ArcSweptBox(const double s[2], const double c[2], const double e[2], bool cw, double* sweep = nullptr);

// How a run turns a program's X-Y travel into the machine's: by the rotation of G68, then the
// squareness error (X gains `skew` for each unit of Y). Each axis's scale comes after. The run's
// moves and the check both go through it, so that the check finds the head where the run takes it.
struct PlaneTurn {
    double cosR = 1, sinR = 0, skew = 0;
    PlaneTurn() = default;
    PlaneTurn(double radians, double skewPerY)
        : cosR(std::cos(radians)), sinR(std::sin(radians)), skew(skewPerY) {}
    // Turns nothing: the travel comes out as it went in.
    bool Identity() const { return cosR == 1 && sinR == 0 && skew == 0; }
    void Apply(double x, double y, double& outX, double& outY) const {
        outX = x * cosR - y * sinR + skew * y;
        outY = x * sinR + y * cosR;
    }
};
