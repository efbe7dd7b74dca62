// Drawing and fitting: cell sizes from the view, the scale that fits a box, arc boxes, where a
// library entry lands on its page, and what only the preview shows.
#include <climits>
#include <cmath>
#include <string>

#include "fixture.h"
#include "shapes/draw.h"
#include "shapes/library.h"
#include "shapes/shape_file.h"
#include "shapes/state.h"

namespace lintrum {
namespace {

using test::ShapeFolder;

class Drawing : public ShapeFolder {
protected:
    void SetUp() override {
        ShapeFolder::SetUp();
        surface_.Resize(430, 330, 0xC0C0C0);
        SetDrawSurface(&surface_);
        g_gridLeft = g_gridTop = 10;
    }
    void TearDown() override {
        SetDrawSurface(nullptr);
        FreeElementList();
        FreeLibraryList();
        ShapeFolder::TearDown();
    }
    // Pixels of a colour (0x00RRGGBB) inside a rectangle.
    int Count(uint32_t pixel, int l, int t, int r, int b) const {
        int n = 0;
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) n += surface_.Pixel(x, y) == pixel;
        return n;
    }
    ui::Surface surface_;
};

TEST_F(Drawing, CellsComeFromTheViewSize) {
    DrawThumbnailGrid();
    EXPECT_EQ(g_cellWidth, 102);
    EXPECT_EQ(g_cellHeight, 77);
    EXPECT_EQ(surface_.Pixel(20, 20), 0x000080u);  // navy inside
    DrawPreviewFrame();
    EXPECT_EQ(g_cellWidth, 136);
    EXPECT_EQ(g_cellHeight, 103);
}

TEST_F(Drawing, FittingScalesByTheTighterSideAndCentres) {
    ASSERT_TRUE(LoadShapeText(Params() + "L;100;0\nL;0;50\nL;-100;0\n"));
    Fit fit = FitShapeToBox(0, 0, 92, 67);
    EXPECT_FLOAT_EQ(static_cast<float>(fit.scale), 0.72f);
    EXPECT_EQ(fit.offX, 9);  // 72 pixels wide in 92, the spare half truncated
    // 36 pixels tall in 67: 16 above, 15 below.
    EXPECT_EQ(fit.offY, 52);
    EXPECT_EQ(fit.offY - static_cast<int>(50 * fit.scale), 16);

    // Without width and height the scale stays 1.
    ASSERT_TRUE(LoadShapeText(Params() + "T;0;0;x\n"));
    EXPECT_EQ(FitShapeToBox(0, 0, 92, 67).scale, 1);
    ASSERT_TRUE(LoadShapeText(Params()));
    EXPECT_EQ(FitShapeToBox(0, 0, 92, 67).scale, 1);
    // A straight line has no height: its length decides.
    ASSERT_TRUE(LoadShapeText(Params() + "L;0;47\n"));
    EXPECT_FLOAT_EQ(static_cast<float>(FitShapeToBox(0, 0, 92, 67).scale), 1.0f);
}

TEST_F(Drawing, ArcBoxesFollowTheDirection) {
    struct Case {
        const char* lines;
        double minX, maxX, minY, maxY;
    } cases[] = {
        {"M;10;0\nCC;-20;0;-10;0\n", -10, 10, 0, 10},
        {"M;10;0\nCW;-20;0;-10;0\n", -10, 10, -10, 0},
        {"CC;0;0;5;0\n", 0, 10, -5, 5},           // a full circle from (0, 0) about (5, 0)
        {"M;10;0\nCC;0;10;0;5\n", 0, 15, 0, 10},  // passes (15, 5)
        {"M;10;1\nCC;-1;1;-10;-1\n", 0, 10, 0, 2},                   // same quadrant, the short way
        {"M;10;1\nCW;-1;1;-10;-1\n", -10.05, 10.05, -10.05, 10.05},  // same quadrant, the long way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        ASSERT_TRUE(LoadShapeText(Params() + c.lines));
        Extents e = GetShapeExtents();
        EXPECT_NEAR(e.minX, c.minX, 0.01);
        EXPECT_NEAR(e.maxX, c.maxX, 0.01);
        EXPECT_NEAR(e.minY, c.minY, 0.01);
        EXPECT_NEAR(e.maxY, c.maxY, 0.01);
    }
}

TEST_F(Drawing, AnEntryLandsInTheCellOfItsNumber) {
    Write("etc/sq.a", Params(10) + "L;A;0\nL;0;A\nL;-A;0\nL;0;-A\n");
    Write("etc/lintr2.lib", "20\tsq.a\t0\t0\n");
    ASSERT_TRUE(LoadLibraryIndex());
    DrawThumbnailGrid();
    DrawLibraryPage(17);
    const int w = g_cellWidth, h = g_cellHeight;
    // Row 0, column 3 holds white outline; the other cells none.
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            SCOPED_TRACE(std::to_string(row) + "," + std::to_string(col));
            int l = 10 + col * w + 2, t = 10 + row * h + 2;
            int white = Count(0xFFFFFF, l, t, l + w - 4, t + h - 4);
            if (row == 0 && col == 3) EXPECT_GT(white, 100);
            else EXPECT_EQ(white, 0);
        }
    // The page numbers are drawn: 17 in the first cell, cyan.
    EXPECT_GT(Count(0x00FFFF, 10, 10, 10 + w, 10 + h), 0);
}

// A shape whose values are no numbers (or too large to fit anywhere) is an empty cell with its
// name; the page around it draws as usual.
TEST_F(Drawing, AShapeThatCantBeDrawnLeavesItsCellEmptyWithItsName) {
    const std::string square = "L;A;0\nL;0;A\nL;-A;0\nL;0;-A\n";
    Write("etc/sq.a", Params(10) + square);
    Write("etc/div.a", Params(10) + "L;1/0;0\n" + square);
    Write("etc/fact.a", Params(10) + "L;fact(100);0\n" + square);
    Write("etc/long.a", Params(10) + "L;" + std::string(61, '9') + ";0\n" + square);
    Write("etc/arc.a", Params(10) + "CC;0;0;fact(100);0\n" + square);
    Write("etc/lintr2.lib", "1\tsq.a\t0\t0\n2\tdiv.a\t0\t0\n3\tfact.a\t0\t0\n4\tlong.a\t0\t0\n5\tsq.a\t0\t0\n"
                            "6\tarc.a\t0\t0\n");
    ASSERT_TRUE(LoadLibraryIndex());
    DrawThumbnailGrid();
    DrawLibraryPage(1);
    const int w = g_cellWidth, h = g_cellHeight;
    auto cell = [&](int n, uint32_t pixel) {
        const int k = n - 1, l = 10 + (k % 4) * w + 2, t = 10 + (k / 4) * h + 2;
        return Count(pixel, l, t, l + w - 4, t + h - 4);
    };
    for (int n : {1, 5}) EXPECT_GT(cell(n, 0xFFFFFF), 100) << n;
    for (int n : {2, 3, 4, 6}) {
        EXPECT_EQ(cell(n, 0xFFFFFF), 0) << n;
        EXPECT_GT(cell(n, 0x00FF00), 0) << n;  // its name
    }
    // The element is found by its number, and the preview draws nothing of it.
    ASSERT_TRUE(LoadShapeFile("div.a"));
    EXPECT_EQ(FirstUndrawableElement(), 1u);
    EXPECT_NE(UndrawableMessage("div.a", 1).find("div.a : element 1 (L;1/0;0)"), std::string::npos);
    surface_.Resize(430, 330, 0xC0C0C0);
    DrawPreviewFrame();
    RedrawPreview();
    EXPECT_EQ(Count(0xFFFFFF, 0, 0, 430, 330), 0);
}

// Shapes whose values are huge, infinite or no number (the first found by fuzzing the loader
// and the drawing): whatever the caller checked first, the drawing functions draw them saturated
// at the view's far side, and the check refuses those that can't be drawn. The test build ends
// the test at the first overflow (see DrawingDeathTest below).
TEST_F(Drawing, HugeValuesAreRefusedOrDrawnSaturated) {
    const std::string digits79(79, '9');
    const struct {
        std::string text;
        bool drawable;
    } cases[] = {
        {" 120 \nC\nB\n/\n\nB\n\n\n\nB\nL!;-A;;-A/B\n", false},  // a line to -120/0
        {Params() + "C;1/\n", false},                // an arc to 1/0
        {Params() + "M;666666666C\n\n", false},      // a move far beyond the limit
        {Params() + "V;1;" + digits79 + ";0;0\nL;V1V1V1V1V1;0\n", false},  // more digits than a double holds
        // a dimension and an arc's radius far beyond the box
        {Params() + "L;0.001;0\nDH;0;0;100000;x\nCW;0.001;0;0.0005;-900000\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LoadShapeText(c.text);
        EXPECT_EQ(FirstUndrawableElement() == 0, c.drawable);
        surface_.Resize(430, 330, 0xC0C0C0);
        for (const Fit& fit : {FitShapeToBox(0, 0, 92, 67), FitShapeToBox(10, 10, 1, 1)})
            DrawShapeElements(fit.offX, fit.offY, fit.scale, true);
        DrawShapeElements(INT_MAX, INT_MIN, 1e30, true);
        DrawShapeElements(INT_MIN, INT_MAX, -1e30, true);
        DrawPreviewFrame();
        RedrawPreview();
    }
    // The dimension line, billions of pixels long in the preview, reaches the view's right side.
    surface_.Resize(430, 330, 0xC0C0C0);
    DrawPreviewFrame();
    RedrawPreview();
    EXPECT_GT(Count(0xFF0000, 420, 0, 430, 330), 0);
}

TEST_F(Drawing, TextsAndDimensionsOnlyInThePreview) {
    Write("etc/dim.a", Params(40) + "L;A;0\nL;0;A\nL;-A;0\nL;0;-A\nDH;0;A/2;A;A\nT;5;5;ABC\n");
    Write("etc/lintr2.lib", "1\tdim.a\t0\t0\n");
    ASSERT_TRUE(LoadLibraryIndex());
    DrawThumbnailGrid();
    DrawLibraryPage(1);
    EXPECT_EQ(Count(0x00FF00, 0, 0, 430, 330), 0);
    EXPECT_EQ(Count(0xFF0000, 0, 0, 430, 330), 0);

    ASSERT_TRUE(LoadShapeFile("dim.a"));
    DrawPreviewFrame();
    RedrawPreview();
    EXPECT_GT(Count(0x00FF00, 0, 0, 430, 330), 0);
    EXPECT_GT(Count(0xFF0000, 0, 0, 430, 330), 0);
}

#ifdef ORVEX_SANITIZED
// The table of huge values relies on the test build ending at undefined behaviour rather than
// reporting it and going on.
TEST(DrawingDeathTest, UndefinedBehaviourEndsTheTest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    volatile int big = INT_MAX;
    volatile double huge = 1e300;
    EXPECT_DEATH(big = big + 1, "signed integer overflow");
    EXPECT_DEATH(big = static_cast<int>(huge), "outside the range");
}
#endif

}  // namespace
}  // namespace lintrum
