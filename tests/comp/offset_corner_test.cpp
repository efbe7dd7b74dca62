// The offset corner of two elements: the crossing, the parallel and coincident elements, the
// fallback point when there is no solution, and the flag and spare outputs after every call.
#include <gtest/gtest.h>

#include <cmath>

#include "programming/offset_corner.h"

namespace {

struct Corner {
    double x, spare1, y, spare2;
};

Corner Compute(double dx1, double dy1, double dx2, double dy2, double a1, double a2, double radius) {
    g_compRadius = radius;
    Corner c{7, 7, 7, 7};
    ComputeOffsetCorner(dx1, dy1, dx2, dy2, a1, a2, &c.x, &c.spare1, &c.y, &c.spare2);
    return c;
}

TEST(OffsetCorner, CasesGiveTheirPointAndClearTheFlagAndTheSpareOutputs) {
    struct Case {
        const char* name;
        double dx1, dy1, dx2, dy2, a1, a2, radius;
        double x, y;
    } cases[] = {
        // Equal vectors in one direction: the point R along a1.
        {"coincident", 3, 4, 3, 4, 0.3, 0.3, 2, 2 * std::cos(0.3), 2 * std::sin(0.3)},
        // Parallel with different lengths: the parallel branch, R along a2 = a1.
        {"parallel", 3, 4, 6, 8, 0.7, 0.7, 2, 2 * std::cos(0.7), 2 * std::sin(0.7)},
        // No radius: the corner is the current point.
        {"no radius", 1, 0, 0, 1, 0, 1.2, 0, 0, 0},
        // An inner offset with no real crossing falls back to R along a2.
        {"no solution", 1, 0, 0, 1, 0, 1, -1, -std::cos(1.0), -std::sin(1.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Corner r = Compute(c.dx1, c.dy1, c.dx2, c.dy2, c.a1, c.a2, c.radius);
        EXPECT_NEAR(r.x, c.x, 1e-9);
        EXPECT_NEAR(r.y, c.y, 1e-9);
        EXPECT_EQ(r.spare1, 0);
        EXPECT_EQ(r.spare2, 0);
        EXPECT_EQ(g_offsetCornerFailed.load(), 0);
    }
}

TEST(OffsetCorner, CrossingLiesOnBothOffsetCircles) {
    // Radii 5 and 8 meeting at a corner; the point is at R0 + r from the first centre and
    // R1 + r from the second, both centres written from the corner in the first frame.
    const double R0 = 5, R1 = 8, r = 1.5, a1 = 0.4, a2 = 1.3;
    const Corner c = Compute(0, R0, R1, 0, a1, a2, r);
    const double c0x = -R0 * std::cos(a1), c0y = -R0 * std::sin(a1);
    const double c1x = -R1 * std::cos(a2), c1y = -R1 * std::sin(a2);
    EXPECT_NEAR(std::hypot(c.x - c0x, c.y - c0y), R0 + r, 1e-9);
    EXPECT_NEAR(std::hypot(c.x - c1x, c.y - c1y), R1 + r, 1e-9);
    EXPECT_LT(std::hypot(c.x, c.y), 3 * r);  // the crossing near the corner
}

}  // namespace
