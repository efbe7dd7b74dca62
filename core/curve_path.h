// The spiral's and the helix's paths, one 14 ms block at a time: the executors send these steps,
// and the runner's program point, the checker and the preview take the moves' ends from them.
#pragma once

namespace curvepath {

// An Archimedean spiral in X-Y from radius r0 out to r1, `pitch` mm of radius per turn, at
// `feed` mm/min. Points are mm from the centre; the start is (r0, 0). Single precision, as the
// executor has always stepped it.
class Spiral {
public:
    Spiral(double r0, double r1, double pitch, double feed);
    // The next block's point; false when it has reached r1 (the executor draws it, sends nothing).
    bool Step(float& x, float& y);

private:
    double r0_, r1_, pitch_;
    float v_, r_, t_ = 0.0f;
};

// C turns while X moves out by `pitch` mm per 360 degrees, from radius r0 to r1 (mm), at `feed`
// mm/min along the path (150 degrees/s at most).
class Helix {
public:
    Helix(double r0, double r1, double pitch, double feed);
    // The next block's turn of C (degrees) and move of X (mm); false at r1 (nothing sent).
    bool Step(double& turn, double& out);

private:
    double feed_;
    float w_;  // mm, twice r1
    double k_, r_, q_, theta_ = 0;
    int i_ = 0;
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
