// The drawing view: picks, zoom, reset, drag pan, the single-block command, the teach drawing
// and the head marker.
#include <cstring>

#include "core/card_link.h"
#include "core/mainframe.h"
#include "motion/motion_state.h"
#include "preview_fixture.h"
#include "program/document.h"
#include "program/head_marker.h"
#include "program/teach_data.h"
#include "resources/resources.h"

namespace previewtest {
namespace {

// Drives a drawing view through its mouse, command, erase and paint handlers and checks what they
// leave in global state and in the pixels of an off-screen surface. Handlers take their inputs
// from globals, so the fixture puts these back to known values before each of its tests, on top of
// the base preview settings; a derived fixture then switches to teach mode and fills the table of
// taught records. Paint tests draw first and then count or probe pixels. The marker tests at the
// end use no fixture, so they set the globals they depend on themselves.
class DrawViewTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        g_moveFinished = 1;
        g_jogMoved = 0;
        g_motionBusy = 0;
        g_operatingMode = kOperatingNormal;
        g_laserOn = 0;
        g_skipNextHeadMarker = 0;
        g_teachViewMinX = 0;
        g_teachViewMaxX = 0;
        g_teachViewMinY = 0;
        g_teachViewMaxY = 0;
        g_teachViewScale = 1.0f;
        g_teachViewOriginX = 20;
        g_teachViewOriginY = 380;
        g_teachFitAxis = 1;
        g_teachAutoFit = 0;
        g_headPosX = 0.0;
        g_headPosY = 0.0;
        g_headMarkerShown = 0;
        g_teachEditMode = 0;
        g_teachLastBlock = -1;
        std::memset(g_teachTable, 0, sizeof g_teachTable);
        // A count is the index of a block's last record, so -1 means an empty block and 0 would
        // already mean one record.
        for (auto& c : g_teachCounts) c = -1;
    }
    CCncDrawView view;
};

TEST_F(DrawViewTest, ClickPicksAPiercePointCloserThanFortyPixels) {
    g_pickTotal = 1;
    g_pickX[0] = 100;
    g_pickY[0] = 100;
    struct Case {
        int x, y, selected;
    };
    // The distance is |dx| + |dy|, not the straight line: (120, 119) gives 20 + 19 = 39 and picks,
    // while (120, 120) gives 40 and misses although it is only about 28 pixels away. A miss also
    // clears the earlier pick to -1.
    const Case cases[] = {{120, 119, 0}, {120, 120, -1}, {60, 100, -1}, {61, 100, 0}, {100, 100, 0}};
    for (const Case& c : cases) {
        // Packs the click into one number for the failure message: 120119 is x 120, y 119.
        SCOPED_TRACE(c.x * 1000 + c.y);
        view.OnLButtonDown(c.x, c.y, 0);
        EXPECT_EQ(g_pickSelected, c.selected);
    }
    EXPECT_EQ(g_uiModalState.load(), 2);
}

TEST_F(DrawViewTest, NearestPiercePointWinsTheFirstOfEqualOnes) {
    g_pickTotal = 3;
    const float xs[3] = {100, 110, 90};
    for (int i = 0; i < 3; ++i) {
        g_pickX[i] = xs[i];
        g_pickY[i] = 50;
    }
    view.OnLButtonDown(100, 50, 0);
    EXPECT_EQ(g_pickSelected, 0);
    view.OnLButtonDown(105, 50, 0);  // 5 from both 0 and 1: the first
    EXPECT_EQ(g_pickSelected, 0);
    // 8 from point 0, 2 from point 1 and 18 from point 2.
    view.OnLButtonDown(108, 50, 0);
    EXPECT_EQ(g_pickSelected, 1);
}

TEST_F(DrawViewTest, NoPickWhileAMoveRunsOrAJogMoves) {
    g_pickTotal = 1;
    g_pickX[0] = 10;
    g_pickY[0] = 10;
    // Neither a hit (0) nor a miss (-1) leaves -7, so finding it afterwards shows that the click
    // never reached the selection, even though it lands exactly on the point.
    g_pickSelected = -7;
    g_moveFinished = 0;
    view.OnLButtonDown(10, 10, 0);
    EXPECT_EQ(g_pickSelected, -7);
    g_moveFinished = 1;
    g_jogMoved = 1;
    view.OnLButtonDown(10, 10, 0);
    EXPECT_EQ(g_pickSelected, -7);
}

TEST_F(DrawViewTest, WheelZoomsAndRightButtonResetsOnlyWhenIdle) {
    view.OnMouseWheel(0, -120, 0, 0);
    view.OnMouseWheel(0, -120, 0, 0);
    view.OnMouseWheel(0, 120, 0, 0);
    // A negative wheel step multiplies the zoom by 0.9 and a positive one by 1.1, so a step out
    // and a step in do not cancel: the three steps give 0.891.
    EXPECT_DOUBLE_EQ(g_simZoom.load(), 1.0 * 0.9 * 0.9 * 1.1);
    g_moveFinished = 0;
    view.OnMouseWheel(0, 120, 0, 0);
    // Values away from the defaults, so that a reset would show. The right button must leave them
    // while the move is unfinished and restore them once it is done.
    g_viewPanX = 7;
    g_teachViewOriginX = 99;
    view.OnRButtonDown(0, 0, 0);
    EXPECT_DOUBLE_EQ(g_simZoom.load(), 1.0 * 0.9 * 0.9 * 1.1);
    EXPECT_EQ(g_viewPanX.load(), 7);
    g_moveFinished = 1;
    view.OnRButtonDown(0, 0, 0);
    EXPECT_DOUBLE_EQ(g_simZoom.load(), 1.0);
    EXPECT_EQ(g_viewPanX.load(), 0);
    EXPECT_EQ(g_teachViewOriginX.load(), 20);
    EXPECT_EQ(g_teachViewOriginY.load(), 380);
}

TEST_F(DrawViewTest, DragPansWithinItsClamp) {
    g_viewScale = 0.0064;
    g_viewHalfWidth = 640;
    g_viewMinX = 0;
    g_viewMaxX = 100000;
    g_viewPanStep = 250;
    g_parkOffsetX = 0;
    // An anchor of 0 means that no drag is in progress. The first move with a button down
    // therefore only stores its position; without that the pan would jump by the whole cursor
    // position.
    g_panAnchorX = 0;
    g_panAnchorY = 0;
    // h = 98000; a = -8 gives the lower bound -109, c = 392 the upper bound 588.
    view.OnMouseMove(500, 300, ui::MK_LBUTTON);  // the drag starts here
    view.OnMouseMove(520, 290, ui::MK_LBUTTON);
    // The step from (500, 300) to (520, 290) is +20, -10. It goes into the pan and the teach
    // origin alike, taking the latter from (20, 380) to (40, 370).
    EXPECT_EQ(g_viewPanX.load(), 20);
    EXPECT_EQ(g_viewPanY.load(), -10);
    EXPECT_EQ(g_teachViewOriginX.load(), 40);
    EXPECT_EQ(g_teachViewOriginY.load(), 370);
    // The middle button drags as well. 20 + 1000 = 1020 is cut to 588, and the next move of -1520
    // is cut at the lower bound.
    view.OnMouseMove(1520, 290, ui::MK_MBUTTON);
    EXPECT_EQ(g_viewPanX.load(), 588);
    view.OnMouseMove(0, 290, ui::MK_LBUTTON);
    EXPECT_EQ(g_viewPanX.load(), -109);
    view.OnMouseMove(50, 50, 0);  // buttons up: the drag ends
    EXPECT_EQ(g_panAnchorX.load(), 0);
    // A fresh press starts a new drag, so the pan stays put and only the anchor moves to 60.
    view.OnMouseMove(60, 60, ui::MK_LBUTTON);
    EXPECT_EQ(g_viewPanX.load(), -109);
    EXPECT_EQ(g_panAnchorX.load(), 60);
}

TEST_F(DrawViewTest, SingleBlockCommandWhileBusyOnlyRestoresTheWholeRun) {
    g_motionBusy = 1;
    g_runMode = kRunDry;
    g_savedRunMode = kRunDry;
    view.OnCmdMsg(kCmdSingleBlockRun, 0);
    EXPECT_EQ(g_runMode.load(), kRunWhole);
    EXPECT_EQ(g_savedRunMode.load(), kRunDry);
}

TEST_F(DrawViewTest, PaintOutsideTeachInDrawsThePreviewEveryTime) {
    Program({"G01 X100", "M02"});
    view.OnDraw(dc);
    const int first = NonBlack();
    EXPECT_GT(first, 600);
    // Assigning in place keeps the surface's address, so the context still points at it. The
    // cleared surface must receive the complete picture again.
    surface = ui::Surface(1400, 900, kBlack);
    view.OnDraw(dc);
    EXPECT_EQ(NonBlack(), first);
}

TEST_F(DrawViewTest, TeachInWithTheLaserOnLeavesOnlyTheBackground) {
    g_operatingMode = kOperatingTeach;
    g_laserOn = 1;
    // Block 0 with two records gives the view something to draw, so an empty picture can only come
    // from the laser being on.
    g_teachLastBlock = 0;
    g_teachCounts[0] = 1;
    g_teachTable[0][0] = TeachPoint{10, 10, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1};
    g_teachTable[0][1] = TeachPoint{50, 10, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1};
    view.OnEraseBkgnd(dc);
    view.OnDraw(dc);
    EXPECT_EQ(Count(kDrawViewBackground), 1400 * 900);
}

class TeachDrawTest : public DrawViewTest {
protected:
    void SetUp() override {
        // Must come first: it sets normal mode and scale 1, which the lines below replace.
        DrawViewTest::SetUp();
        g_operatingMode = kOperatingTeach;
        // With the view minimum at 0 and the origin at (20, 380), a point (X, Y) in mm lands on
        // pixel (20 + 2X, 380 - 2Y).
        g_teachViewScale = 2.0f;
        // The head stays on (0, 0), where the marker already is: no marker is drawn.
        g_headMarkerX = 20;
        g_headMarkerY = 380;
    }
    // Overwrites the whole record, so Z, C and the circle flag go back to zero and must be set
    // after this call. The block's count is not touched; each test sets it separately.
    static void Point(int b, int i, double x, double y, int kind = 1, int arcDir = 0) {
        TeachPoint p{};
        p.X = x;
        p.Y = y;
        p.kind = kind;
        p.arcDir = arcDir;
        p.layer = 1;
        g_teachTable[b][i] = p;
    }
};

TEST_F(TeachDrawTest, EmptyBlockDrawsNothingAndKeepsItsCountInCorrection) {
    g_teachEditMode = 1;
    g_teachLastBlock = 0;
    g_teachCounts[0] = -1;
    view.OnDraw(dc);
    EXPECT_EQ(NonBlack(), 0);
    EXPECT_EQ(g_teachCounts[0].load(), -1);
}

TEST_F(TeachDrawTest, CorrectionFollowsTheRecordsAfterAndAtTheCount) {
    g_teachEditMode = 1;
    g_teachLastBlock = 1;
    // Block 0: count 1 but record 2 holds a point: raised to 2.
    Point(0, 0, 10, 10);
    Point(0, 1, 20, 10);
    Point(0, 2, 30, 10);
    g_teachCounts[0] = 1;
    // Block 1: count 2 but record 2 is all zero: lowered to 1.
    Point(1, 0, 10, 20);
    Point(1, 1, 20, 20);
    g_teachCounts[1] = 2;
    view.OnDraw(dc);
    EXPECT_EQ(g_teachCounts[0].load(), 2);
    EXPECT_EQ(g_teachCounts[1].load(), 1);
    // Outside correction the counts are left alone.
    g_teachEditMode = 0;
    // Record 2 still holds its point, so correction would raise the count to 2 again; that it
    // stays 1 shows the mode decides.
    g_teachCounts[0] = 1;
    view.OnDraw(dc);
    EXPECT_EQ(g_teachCounts[0].load(), 1);
}

TEST_F(TeachDrawTest, StraightRecordsAreRedDashedLinesAtTheirPixels) {
    g_teachLastBlock = 0;
    g_teachCounts[0] = 1;
    Point(0, 0, 10, 10);
    Point(0, 1, 60, 10);
    view.OnDraw(dc);
    // (60, 10) mm is pixel (20 + 120, 380 - 20); the line from (10, 10) runs at y 360.
    EXPECT_GT(Count(kPlotRed), 50);
    EXPECT_EQ(g_viewOffsetX.load(), 20);  // the head's pixel at the end
    // The line is dashed, so a given column may fall in a gap; one red pixel anywhere along the
    // row is enough.
    bool onLine = false;
    for (int x = 40; x < 140; ++x) onLine = onLine || At(x, 360) == kPlotRed || At(x, 361) == kPlotRed;
    EXPECT_TRUE(onLine);
}

TEST_F(TeachDrawTest, RecordAtTheViewMinimumIsDrawnToItsZAndC) {
    g_teachLastBlock = 0;
    g_teachCounts[0] = 1;
    Point(0, 0, 10, 10);
    Point(0, 1, 0, 0);  // exactly (min X, min Y)
    // For a record lying on the view minimum, Z and C supply the end point in place of X and Y: 60
    // gives x 20 + 120 = 140, and 10 gives y 380 - 20 = 360.
    g_teachTable[0][1].Z = 60;
    g_teachTable[0][1].C = 10;
    view.OnDraw(dc);
    // Both records end at (60, 10) mm as pixel (140, 360): a horizontal line from (40, 360).
    int onLine = 0;
    for (int x = 45; x < 135; ++x) onLine += At(x, 360) == kPlotRed || At(x, 361) == kPlotRed;
    EXPECT_GT(onLine, 30);
    EXPECT_EQ(At(80, 380), ui::FromPixel(kBlack));  // nothing goes to (0, 0)
}

TEST_F(TeachDrawTest, WholeCircleArcEndsAtItsStart) {
    g_teachLastBlock = 0;
    g_teachCounts[0] = 2;
    Point(0, 0, 50, 50);
    Point(0, 1, 60, 60, 1, 1);
    // The flag sits on the pass record and turns the half circle from (50, 50) over (60, 60) to
    // (70, 50) into a full turn.
    g_teachTable[0][1].circleFlag = 1;
    Point(0, 2, 70, 50, 1, 2);
    g_teachEditMode = 0;
    view.OnDraw(dc);
    // The circle around (60, 50) mm, radius 10 mm = 20 pixels, centre pixel (140, 280).
    EXPECT_GT(Count(kPlotRed), 80);
    EXPECT_EQ(dc.GetCurrentPosition().x, 0 + 20);  // the view left the pen at the head after
    int right = 0;
    for (int y = 270; y <= 290; ++y)
        if (At(160, y) == kPlotRed || At(161, y) == kPlotRed || At(159, y) == kPlotRed) ++right;
    EXPECT_GT(right, 0);  // the half the three points do not reach is drawn too
}

TEST(HeadMarker, ViewFitsTheTaughtPointsAndTheHead) {
    struct Case {
        float minX, maxX, minY, maxY;
        double headX, headY;
        unsigned char autoFit;
        float scale;
        int axis;
    };
    const Case cases[] = {
        {0, 100, 0, 0, 0, 0, 0, 325.0f / 201, 1},    // widened to 200 first
        {0, 100, 0, 0, 250, 0, 0, 325.0f / 251, 1},  // the head widens it
        {0, 200, 0, 50, 0, 0, 1, 325.0f / 201, 1},   // auto-fit: X gives the smaller scale
        {0, 200, 0, 500, 0, 0, 1, 325.0f / 501, 2},  // auto-fit: Y does
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxX + c.maxY);
        g_teachViewMinX = c.minX;
        g_teachViewMaxX = c.maxX;
        g_teachViewMinY = c.minY;
        g_teachViewMaxY = c.maxY;
        g_headPosX = c.headX;
        g_headPosY = c.headY;
        g_teachAutoFit = c.autoFit;
        // Put back for each case, so the 2 expected in the last one has to come from the fit
        // itself.
        g_teachFitAxis = 1;
        g_teachViewOriginX = 20;
        g_teachViewOriginY = 380;
        g_simZoom = 1.0;
        ComputeHeadMarkerPos();
        EXPECT_FLOAT_EQ(g_teachViewScale.load(), c.scale);
        EXPECT_EQ(g_teachFitAxis.load(), c.axis);
        // The head's pixel is truncated, not rounded: in the second case 325 / 251 x 250 + 20 =
        // 343.7 gives 343.
        EXPECT_EQ(g_viewOffsetX.load(), static_cast<int>(c.scale * (c.headX - c.minX) + 20));
    }
}

TEST(HeadMarker, MovesOnlyWhenThePixelChangesAndErasesOnlyWhenShown) {
    ui::SetResources(&OrvexResources());
    ui::Surface s(300, 300, 0);
    ui::Dc dc(&s);
    g_skipNextHeadMarker = 0;
    g_headMarkerShown = 0;
    // A last position that differs from the pen's (100, 100), so that the first call counts as a
    // move and draws.
    g_headMarkerX = -1000;
    g_headMarkerY = -1000;
    g_viewOffsetX = 100;
    g_viewOffsetY = 100;
    MoveHeadMarker(&dc);
    const auto once = s.Copy(nullptr, nullptr);
    // Guards the comparisons below: if nothing were drawn at all, they could match on blank
    // surfaces.
    EXPECT_NE(once, ui::Surface(300, 300, 0).Copy(nullptr, nullptr));
    MoveHeadMarker(&dc);  // same pixel: nothing
    EXPECT_EQ(s.Copy(nullptr, nullptr), once);
    // Not shown: the new marker is drawn and the old one stays.
    g_viewOffsetX = 200;
    MoveHeadMarker(&dc);
    ui::Surface both(300, 300, 0);
    ui::Dc bdc(&both);
    DrawHeadMarker(&bdc, 7, 100, 100);
    DrawHeadMarker(&bdc, 7, 200, 100);
    EXPECT_EQ(s.Copy(nullptr, nullptr), both.Copy(nullptr, nullptr));
    // Shown: the old one is erased.
    g_headMarkerShown = 1;
    g_viewOffsetX = 150;
    MoveHeadMarker(&dc);
    // Only the marker at the last position, 200, is erased. The one left at 100 by the earlier
    // unshown move stays, so the expected picture has markers at 100 and 150.
    ui::Surface moved(300, 300, 0);
    ui::Dc mdc(&moved);
    DrawHeadMarker(&mdc, 7, 100, 100);
    DrawHeadMarker(&mdc, 7, 150, 100);
    EXPECT_EQ(s.Copy(nullptr, nullptr), moved.Copy(nullptr, nullptr));
    // No fixture clears this flag after the test, so it is put back here.
    g_headMarkerShown = 0;
}

}  // namespace
}  // namespace previewtest
