// Cutter compensation geometry: the element read from its words (the R form, angles, sweep) and
// the corner points of every pair of lines and arcs on either side, with the fallbacks of arcs
// whose offset circles do not meet.
#include "comp_fixture.h"

namespace comptest {
namespace {

// One row of the corner tables. The expected points are measured from the junction of the two
// elements, not from the program's origin: two lines turning left by 90 degrees with G41 and
// radius 1 give (-1, 1), wherever the junction lies. P2 is 0, 0 where one point is enough. The
// tolerance comes last so that a row can leave it out.
struct CornerCase {
    const char* name;
    std::string first, second;
    int side;
    double r;
    double p1x, p1y, p2x, p2y;
    double tol = 1e-9;
};

class Corners : public CompTest {
protected:
    // Corner presets both points to 99, so an expected 0 passes only if the computation wrote it.
    // A failed ASSERT leaves this helper and skips the remaining rows, but the calling test goes
    // on.
    void Check(const std::vector<CornerCase>& cases) {
        for (const CornerCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (c.side == 41 ? " G41" : " G42"));
            ASSERT_EQ(Corner(c.first, c.second, c.side, c.r), 0);
            EXPECT_NEAR(g_cornerP1[0], c.p1x, c.tol);
            EXPECT_NEAR(g_cornerP1[1], c.p1y, c.tol);
            EXPECT_NEAR(g_cornerP2[0], c.p2x, c.tol);
            EXPECT_NEAR(g_cornerP2[1], c.p2y, c.tol);
        }
        // The boxes pile up over the rows, so one look at the end covers them all.
        EXPECT_TRUE(boxes.empty());
    }
};

TEST_F(Corners, LineThenLine) {
    const double t = 2 * kPi / 3;
    const double nx = -std::sin(t), ny = std::cos(t), ux = std::cos(t), uy = std::sin(t);
    Check({
        {"left turn, inner", "G01 X10 Y0", "G01 X0 Y10", 41, 1, -1, 1, 0, 0},
        {"left turn, outer 90 degrees", "G01 X10 Y0", "G01 X0 Y10", 42, 1, 1, -1, 0, 0},
        {"left turn of 120 degrees, outer", "G01 X10 Y0", LineText(10, t), 42, 1, 1, -1, -(nx + ux), -(ny + uy)},
        {"near reversal, inner", "G01 X10 Y0", LineText(10, kPi - 0.05), 41, 1, 0, 0, 0, 0},
        {"straight on", "G01 X10 Y0", "G01 X5 Y0", 41, 2, 0, 2, 0, 0},
        {"right turn, inner", "G01 X10 Y0", "G01 X0 Y-10", 42, 1, -1, -1, 0, 0},
    });
}

TEST_F(Corners, LineThenArc) {
    // The left side of a clockwise arc is its outside, so radius 10 grows to 11. With the centre
    // at (-10, 0) the offset line y = 1 cuts that circle at x = sqrt(121 - 1) - 10, about 0.954.
    const double s = std::sqrt(121.0 - 1.0);
    Check({
        {"tangent G03", "G01 X10 Y0", "G03 X10 Y10 I0 J10", 41, 1, 0, 1, 0, 0},
        // At the tangent junction on the right the rows on either side agree.
        {"tangent G03", "G01 X10 Y0", "G03 X10 Y10 I0 J10", 42, 1, 0, -1, 0, 0},
        {"tangent G02", "G01 X10 Y0", "G02 X10 Y-10 I0 J-10", 41, 1, 0, 1, 0, 0},
        {"tangent G02", "G01 X10 Y0", "G02 X10 Y-10 I0 J-10", 42, 1, 0, -1, 0, 0},
        {"G02 turning right", "G01 X10 Y0", "G02 X-10 Y-10 I-10 J0", 41, 1, s - 10, 1, 0, 0},
        // A turn just short of a full one on the left of a clockwise arc takes the row for
        // small angles.
        {"G02 just short of a full turn", "G01 X100 Y0.0005", "G02 X-10 Y-10 I-10 J0", 41, 1, s - 10, 1, 0, 0,
         1e-3},
        {"G03 turning back, two points", "G01 X10 Y0", ArcText(3, 10, 3 * kPi / 4, kPi / 2), 41, 1, 1, 1,
         std::cos(kPi / 4), -std::sin(kPi / 4)},
    });
}

TEST_F(Corners, ArcThenLine) {
    // In the two-point row P1 stays square to the arc's end, while P2 is also drawn back one
    // radius along the line: (1.414, 0) at 135 degrees.
    const double t = 3 * kPi / 4;
    Check({
        {"G03 heading on", "G03 X10 Y-10 I10 J0", "G01 X10 Y0", 41, 1, 0, 1, 0, 0},
        {"G03 heading on", "G03 X10 Y-10 I10 J0", "G01 X10 Y0", 42, 1, 0, -1, 0, 0},
        {"G02 heading on", "G02 X10 Y10 I10 J0", "G01 X10 Y0", 41, 1, 0, 1, 0, 0},
        {"G02 heading on", "G02 X10 Y10 I10 J0", "G01 X10 Y0", 42, 1, 0, -1, 0, 0},
        {"G02 then a sharp left turn, two points", "G02 X10 Y10 I10 J0", LineText(10, t), 42, 1, 0, -1,
         std::sin(t) - std::cos(t), -std::cos(t) - std::sin(t)},
    });
}

TEST_F(Corners, ArcEndOffsetReplacesTheCornerBeforeG40) {
    // The G40 row must stand in the program before Corner runs; Corner resets the run state but
    // leaves the rows alone.
    SetProgramRow(1, "G40");
    g_lastLineIndex = 2;
    ASSERT_EQ(Corner("G02 X10 Y10 I10 J0", "G01 X10 Y5", 42, 1), 0);
    EXPECT_NEAR(g_cornerP1[0], 0, 1e-9);  // -r along the arc's end radius
    EXPECT_NEAR(g_cornerP1[1], -1, 1e-9);
    EXPECT_EQ(g_cornerP2[0], 0);
    EXPECT_EQ(st.compEndAhead, 1);
}

// The arcs of each pair share their heading at the junction, so the single expected point lies one
// tool radius square to it. The first circle runs downwards there, which puts its left at +X.
TEST_F(Corners, ArcThenArc) {
    const std::string cwA = "G02 X10 Y-10 I0 J-10", cwB = "G02 X-10 Y-10 I-10 J0";
    const std::string ccwA = "G03 X10 Y10 I0 J10", ccwB = "G03 X-10 Y10 I-10 J0";
    const std::string sCurve = "G03 X10 Y-10 I10 J0";
    Check({
        {"one clockwise circle", cwA, cwB, 41, 1, 1, 0, 0, 0},
        {"one clockwise circle", cwA, cwB, 42, 1, -1, 0, 0, 0},
        {"one counter-clockwise circle", ccwA, ccwB, 42, 1, 1, 0, 0, 0},
        {"S curve", cwA, sCurve, 42, 1, -1, 0, 0, 0},
        {"S curve", cwA, sCurve, 41, 1, 1, 0, 0, 0},
    });
}

TEST_F(Corners, ArcsWhoseOffsetCirclesDoNotMeet) {
    const double r = 2.5, e0 = 0;
    // F1: clockwise arcs on the right meeting at a sharp corner.
    ASSERT_EQ(Corner("G02 X3 Y-3 I0 J-3", ArcText(2, 3, kPi - 0.3, kPi / 2), 42, r), 0);
    // e0 is the end angle of the first arc seen from its centre. P1 goes one radius inwards and
    // one radius on along the clockwise heading: (-2.5, -2.5).
    EXPECT_NEAR(g_cornerP1[0], -r * std::cos(e0) + r * std::sin(e0), 1e-9);
    EXPECT_NEAR(g_cornerP1[1], -r * std::sin(e0) - r * std::cos(e0), 1e-9);
    EXPECT_NEAR(g_cornerP2[1], -r, 1e-9);
    // F2: counter-clockwise arcs on the left.
    const double phi1 = kPi + 0.3;
    ASSERT_EQ(Corner("G03 X3 Y3 I0 J3", ArcText(3, 3, phi1, kPi / 2), 41, r), 0);
    // phi1 is the second arc's start angle. P2 lies one radius inwards and one radius back against
    // the counter-clockwise heading.
    EXPECT_NEAR(g_cornerP2[0], -r * std::cos(phi1) + r * std::sin(phi1), 1e-9);
    EXPECT_NEAR(g_cornerP2[1], -r * std::sin(phi1) - r * std::cos(phi1), 1e-9);
    // F3: centres on one line, radii at least twice the tool's: two points.
    ASSERT_EQ(Corner("G02 X3 Y-3 I0 J-3", ArcText(2, 3, kPi, kPi / 2), 42, 1), 0);
    // The centres lie at (-3, 0) and (3, 0) and the offset circles have radius 3 - 1 = 2. At y =
    // -1 each is sqrt(4 - 1) from its centre in X, which gives -a and a, about 1.268 either way.
    const double a = 3 - std::sqrt(3.0);
    EXPECT_NEAR(g_cornerP1[0], -a, 1e-9);
    EXPECT_NEAR(g_cornerP1[1], -1, 1e-9);
    EXPECT_NEAR(g_cornerP2[0], a, 1e-9);
    EXPECT_NEAR(g_cornerP2[1], -1, 1e-9);
    EXPECT_TRUE(boxes.empty());
}

// In both cases the tool radius is more than half the arc radius of 3, though still smaller than
// the arc itself. The corner must return 1 and show exactly one box.
TEST_F(Corners, ToolTooLargeForTheArcsStopsWithItsMessage) {
    struct Case {
        const char* name;
        std::string first, second;
        int side;
        double r;
    } cases[] = {
        {"concentric counter-clockwise arcs, left", "G03 X3 Y3 I0 J3", "G03 X-3 Y3 I-3 J0", 41, 2},
        {"clockwise arcs on one line, right", "G02 X3 Y-3 I0 J-3", ArcText(2, 3, kPi, kPi / 2), 42, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        EXPECT_EQ(Corner(c.first, c.second, c.side, c.r), 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "刀具半径太大");
    }
}

class Elements : public CompTest {};

// Two circles of radius 10 pass through both ends of the chord (10, 10), with centres (10, 0) and
// (0, 10). A positive R takes the quarter turn in the word's direction, a negative one the
// three-quarter turn, so the sign and the direction each swap the centre.
TEST_F(Elements, RadiusFormChoosesTheCentreByDirectionAndSign) {
    struct Case {
        const char* text;
        double i, j;
    } cases[] = {
        {"G02 X10 Y10 R10", 10, 0},
        {"G03 X10 Y10 R10", 0, 10},
        {"G02 X10 Y10 R-10", 0, 10},
        {"G03 X10 Y10 R-10", 10, 0},
        {"G02 X10 Y10 R10 I3 J4", 3, 4},  // I and J after R win
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh state puts the next element into slot 0 again, the slot checked below.
        st = RunState{};
        ASSERT_EQ(Read(c.text), 0);
        EXPECT_NEAR(g_compWindow[0].centreI, c.i, 1e-9);
        EXPECT_NEAR(g_compWindow[0].centreJ, c.j, 1e-9);
    }
    EXPECT_TRUE(boxes.empty());
}

// In the last row the chord is 14.14 long, so its half, 7.07, exceeds R5 and no circle reaches
// both ends.
TEST_F(Elements, RadiusFormThatCannotMakeAnArcStopsWithItsMessage) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"G02 X0 Y10 R10", "圆弧长度为零"},
        {"G03 X0.0005 Y10 R10", "圆弧长度为零"},
        {"G02 X10 Y10 R5", "圆弧半径太小"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        boxes.clear();
        st = RunState{};
        EXPECT_EQ(Read(c.text), 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], c.message);
    }
}

TEST_F(Elements, ArcAnglesAndSweep) {
    ASSERT_EQ(Read("G03 X10 Y10 I0 J10"), 0);
    const CompElement& e = g_compWindow[0];
    EXPECT_NEAR(e.startAngle, 3 * kPi / 2, 1e-9);
    EXPECT_NEAR(e.direction, 0, 1e-9);
    // The end angle is the start plus the sweep and is not folded back to 0: 3pi/2 + pi/2 = 2pi.
    EXPECT_NEAR(e.endAngle, 2 * kPi, 1e-9);
    EXPECT_NEAR(g_arcRadius, 10, 1e-12);
    EXPECT_NEAR(g_pathAngle, kPi / 2, 1e-9);
    // A full circle turns by a whole turn.
    st = RunState{};
    ASSERT_EQ(Read("G02 X0 Y0 I5 J0"), 0);
    EXPECT_NEAR(g_pathAngle, 6.2831853071794, 1e-9);
    EXPECT_NEAR(g_compWindow[0].endAngle, -kPi, 1e-9);  // from pi, once round
    EXPECT_EQ(g_modalMotion.load(), 2);
}

TEST_F(Elements, AbsoluteWordsMeasureFromTheLastProgrammedPoint) {
    g_distanceMode = 90;
    g_lastProgPos[0] = 4;
    g_lastProgPos[1] = 1;
    // The state's own point is set to the same place as the last programmed one, so both agree on
    // where the element starts.
    st.point[0] = 4;
    st.point[1] = 1;
    ASSERT_EQ(Read("G01 X10 F900"), 0);
    EXPECT_DOUBLE_EQ(g_compWindow[0].dx, 6);
    EXPECT_DOUBLE_EQ(g_compWindow[0].dy, 0);  // no Y word keeps Y
    EXPECT_DOUBLE_EQ(st.feed, 900);
    // The read moves the last programmed point on to the element's end, from which the next
    // absolute word will measure.
    EXPECT_DOUBLE_EQ(g_lastProgPos[0], 10);
    EXPECT_FLOAT_EQ(g_pathPointX[g_pathPointIndex], 10);
    EXPECT_FLOAT_EQ(g_pathPointY[g_pathPointIndex], 1);
}

}  // namespace
}  // namespace comptest
