// Device-context primitives at chosen pixels, XOR drawing, colours, text and generated faces.
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <vector>

#include "platform/ui/bitmap.h"
#include "platform/ui/dc.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

std::vector<uint32_t> Pixels(const ui::Surface& s) { return s.Copy(nullptr, nullptr); }

int CountNot(const ui::Surface& s, uint32_t pix) {
    int n = 0;
    for (uint32_t p : Pixels(s)) n += p != pix;
    return n;
}

TEST(Dc, ColoursAreConvertedFromWindowsOrder) {
    ui::Surface s(4, 4);
    ui::Dc dc(&s);
    EXPECT_EQ(dc.SetPixel(1, 2, ui::RGB(0x12, 0x34, 0x56)), ui::RGB(0x12, 0x34, 0x56));
    EXPECT_EQ(s.Pixel(1, 2), 0x123456u);
    EXPECT_EQ(dc.GetPixel(1, 2), ui::RGB(0x12, 0x34, 0x56));
    EXPECT_EQ(dc.GetPixel(4, 0), ui::CLR_INVALID);
    EXPECT_EQ(dc.SetPixel(-1, 0, 0), ui::CLR_INVALID);
}

TEST(Dc, LineDrawsStartButNotEndPixel) {
    struct Case {
        int x0, y0, x1, y1, count;
    } cases[] = {
        {2, 5, 12, 5, 10},   // horizontal
        {5, 2, 5, 12, 10},   // vertical
        {2, 2, 12, 12, 10},  // diagonal
        {12, 12, 2, 2, 10},  // backwards
        {3, 3, 3, 3, 0},     // no length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
        ui::Surface s(16, 16);
        ui::Dc dc(&s);
        dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, ui::RGB(255, 0, 0)));
        dc.MoveTo(c.x0, c.y0);
        dc.LineTo(c.x1, c.y1);
        EXPECT_EQ(CountNot(s, kWhite), c.count);
        if (c.count) {
            EXPECT_EQ(s.Pixel(c.x0, c.y0), 0xFF0000u);
        }
        EXPECT_EQ(s.Pixel(c.x1, c.y1), kWhite);
        EXPECT_EQ(dc.GetCurrentPosition().x, c.x1);
        EXPECT_EQ(dc.GetCurrentPosition().y, c.y1);
    }
}

// Coordinates far off the surface (a shape scaled wrong, a saturated conversion) draw what
// falls on the surface, as the line's own pixels would, without walking the rest.
TEST(Dc, FarCoordinatesAreCutToTheSurface) {
    constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    ui::Surface s(16, 16);
    ui::Dc dc(&s);
    dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, ui::RGB(255, 0, 0)));
    dc.MoveTo(kMin, 5);
    dc.LineTo(kMax, 5);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(s.Pixel(x, 5), 0xFF0000u) << x;
    EXPECT_EQ(CountNot(s, kWhite), 16);

    ui::Surface d(16, 16);
    ui::Dc dd(&d);
    dd.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, ui::RGB(255, 0, 0)));
    dd.MoveTo(-1000000000, -1000000000);
    dd.LineTo(1000000000, 1000000000);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(d.Pixel(i, i), 0xFF0000u) << i;
    EXPECT_EQ(CountNot(d, kWhite), 16);

    // A dash keeps its place along the line where the line enters the surface.
    ui::Surface e(48, 4);
    ui::Dc de(&e);
    de.SelectPen(ui::CreatePen(ui::PS_DASH, 1, ui::RGB(255, 0, 0)));
    de.MoveTo(-100001, 1);
    de.LineTo(100000, 1);
    for (int x = 0; x < 48; ++x) EXPECT_EQ(e.Pixel(x, 1) == 0xFF0000u, (x + 100001) % 24 < 18) << x;

    // Shapes and wide pens of any size: the surface's pixels only.
    ui::Surface f(16, 16);
    ui::Dc df(&f);
    df.SelectBrush(ui::CreateSolidBrush(ui::RGB(0, 0, 255)));
    df.SelectPen(ui::CreatePen(ui::PS_SOLID, 1000000, ui::RGB(255, 0, 0)));
    df.MoveTo(kMin, kMin);
    df.LineTo(kMax, kMax);
    EXPECT_EQ(CountNot(f, 0xFF0000u), 0);
    df.SelectPen(ui::CreatePen(ui::PS_NULL, 1, 0));
    df.Rectangle(kMin, kMin, kMax, kMax);
    EXPECT_EQ(CountNot(f, 0x0000FFu), 0);
    df.SelectBrush(ui::CreateSolidBrush(ui::RGB(0, 255, 0)));
    df.Ellipse(-kMax, -kMax, kMax, kMax);
    EXPECT_EQ(CountNot(f, 0x00FF00u), 0);
    df.SelectPen(ui::CreatePen(ui::PS_DASH, 3, ui::RGB(255, 255, 255)));
    df.Arc(kMin, kMin, kMax, kMax, kMax, 0, 0, kMin);
    df.Ellipse(kMin, 8, kMax, 9);
    df.Arc(-kMax, -kMax, 8, 8, 0, 0, 8, 8);
}

TEST(Dc, PolylineJoinsWithoutDoubleXor) {
    ui::Surface s(20, 20);
    ui::Dc dc(&s);
    dc.SetROP2(ui::R2_XORPEN);
    dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, ui::RGB(255, 255, 255)));
    dc.MoveTo(2, 2);
    dc.LineTo(10, 2);
    dc.LineTo(10, 10);
    // The corner pixel is drawn once (by the second segment), so it is black.
    EXPECT_EQ(s.Pixel(10, 2), 0u);
    EXPECT_EQ(CountNot(s, kWhite), 16);
}

TEST(Dc, XorTwiceRestoresEveryPrimitive) {
    ui::Surface s(64, 64);
    ui::Dc dc(&s);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) dc.SetPixel(x, y, ui::RGB(x * 4, y * 4, 33));
    std::vector<uint32_t> before = Pixels(s);
    ui::Surface face(9, 9, 0x00FF00);
    for (int mode : {ui::R2_XORPEN, ui::R2_NOTXORPEN}) {
        SCOPED_TRACE(mode);
        dc.SetROP2(mode);
        dc.SelectPen(ui::CreatePen(ui::PS_DASH, 2, ui::RGB(255, 255, 0)));
        dc.SelectBrush(ui::NullBrush());
        for (int pass = 0; pass < 2; ++pass) {
            dc.MoveTo(3, 60);
            dc.LineTo(60, 3);
            dc.LineTo(60, 60);
            dc.Rectangle(5, 5, 30, 20);
            dc.Ellipse(10, 10, 50, 40);
            dc.Arc(8, 8, 56, 56, 56, 32, 32, 8);
            dc.BitBlt(20, 20, 9, 9, face, 0, 0, ui::SRCINVERT);
            if (pass == 0) {
                EXPECT_NE(Pixels(s), before);
            }
        }
        EXPECT_EQ(Pixels(s), before);
    }
}

// The transparent value is skipped, the block is clipped to both surfaces and moved, and only
// the text runs wholly inside the block come along.
TEST(Dc, TransparentBltCopiesAllButTheKeyValue) {
    constexpr uint32_t kKey = 0xFF000000u;
    ui::Surface src(4, 3, kKey);
    ui::Dc s(&src);
    s.SetBkMode(ui::TRANSPARENT);
    s.SetPixel(0, 0, ui::RGB(255, 0, 0));
    s.SetPixel(3, 2, ui::RGB(0, 0, 255));
    s.SetPixel(1, 1, ui::RGB(0, 0, 0));  // black is a drawn pixel, not the key
    s.TextOut(0, 0, "中");                // a run inside the source, 12 x 8
    ui::Surface dst(5, 5, kWhite);
    ui::Dc d(&dst);
    ASSERT_TRUE(d.TransparentBlt(2, 3, 4, 3, src, 0, 0, kKey));
    EXPECT_EQ(dst.Pixel(2, 3), 0xFF0000u);
    EXPECT_EQ(dst.Pixel(3, 4), 0x000000u);
    EXPECT_EQ(CountNot(dst, kWhite), 2);  // (3, 2) of the source falls outside the destination
    EXPECT_TRUE(dst.TextRuns().empty());  // the run is wider than the block

    ui::Surface wide(20, 10, kKey);
    ui::Dc w(&wide);
    w.SetBkMode(ui::TRANSPARENT);
    w.TextOut(2, 1, "中");
    ui::Surface dst2(30, 30, kWhite);
    ui::Dc d2(&dst2);
    ASSERT_TRUE(d2.TransparentBlt(5, 6, 20, 10, wide, 0, 0, kKey));
    ASSERT_EQ(dst2.TextRuns().size(), 1u);
    EXPECT_EQ(dst2.TextRuns()[0].x, 7);
    EXPECT_EQ(dst2.TextRuns()[0].y, 7);
    EXPECT_EQ(CountNot(dst2, kWhite), 0);

    // Onto white only: a pixel drawn on the destination stays.
    ui::Surface dst3(5, 5, kWhite);
    ui::Dc d3(&dst3);
    d3.SetPixel(2, 3, ui::RGB(0, 255, 0));
    ASSERT_TRUE(d3.TransparentBlt(2, 3, 4, 3, src, 0, 0, kKey, kWhite));
    EXPECT_EQ(dst3.Pixel(2, 3), 0x00FF00u);
    EXPECT_EQ(dst3.Pixel(3, 4), 0x000000u);
}

TEST(Dc, RectangleOutlineAndBrushFill) {
    ui::Surface s(20, 20);
    ui::Dc dc(&s);
    dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, ui::RGB(255, 0, 0)));
    dc.SelectBrush(ui::CreateSolidBrush(ui::RGB(0, 0, 255)));
    dc.Rectangle(2, 3, 8, 9);
    EXPECT_EQ(s.Pixel(2, 3), 0xFF0000u);   // top-left corner
    EXPECT_EQ(s.Pixel(7, 8), 0xFF0000u);   // bottom-right is right-1, bottom-1
    EXPECT_EQ(s.Pixel(8, 9), kWhite);
    EXPECT_EQ(s.Pixel(5, 5), 0x0000FFu);   // inside
    EXPECT_EQ(CountNot(s, kWhite), 6 * 6);
    dc.SelectBrush(ui::NullBrush());
    dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, ui::RGB(0, 255, 0)));
    dc.Rectangle(10, 10, 14, 14);
    EXPECT_EQ(s.Pixel(12, 12), kWhite);
    EXPECT_EQ(s.Pixel(13, 10), 0x00FF00u);
}

TEST(Dc, EllipseFillsInsideItsBox) {
    ui::Surface s(40, 40);
    ui::Dc dc(&s);
    dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, ui::RGB(0, 0, 0)));
    dc.SelectBrush(ui::CreateSolidBrush(ui::RGB(255, 0, 0)));
    dc.Ellipse(10, 10, 31, 21);
    EXPECT_EQ(s.Pixel(20, 15), 0xFF0000u);  // centre
    EXPECT_EQ(s.Pixel(10, 15), 0u);         // leftmost point on the outline
    EXPECT_EQ(s.Pixel(30, 15), 0u);
    EXPECT_EQ(s.Pixel(20, 10), 0u);
    EXPECT_EQ(s.Pixel(10, 10), kWhite);     // the box corner is outside
    EXPECT_EQ(s.Pixel(31, 15), kWhite);
}

TEST(Dc, ArcRunsCounterClockwiseFromStartRadial) {
    ui::Surface s(41, 41);
    ui::Dc dc(&s);
    dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, ui::RGB(255, 0, 0)));
    dc.MoveTo(1, 1);
    // Circle of radius 10 around (20, 20): from the right (0°) to the top (90°).
    dc.Arc(10, 10, 31, 31, 40, 20, 20, 0);
    EXPECT_EQ(s.Pixel(30, 20), 0xFF0000u);  // start
    EXPECT_EQ(s.Pixel(20, 10), 0xFF0000u);  // end
    EXPECT_EQ(s.Pixel(27, 13), 0xFF0000u);  // 45° lies on it
    EXPECT_EQ(s.Pixel(10, 20), kWhite);     // left: not on the quarter
    EXPECT_EQ(s.Pixel(20, 30), kWhite);     // bottom
    EXPECT_EQ(dc.GetCurrentPosition().x, 1);  // position unchanged
    // Swapping the radials draws the other three quarters.
    ui::Surface t(41, 41);
    ui::Dc dt(&t);
    dt.Arc(10, 10, 31, 31, 20, 0, 40, 20);
    EXPECT_EQ(t.Pixel(10, 20), 0u);
    EXPECT_EQ(t.Pixel(20, 30), 0u);
    EXPECT_EQ(t.Pixel(27, 13), kWhite);
    // Equal radials draw the whole circle.
    ui::Surface u(41, 41);
    ui::Dc du(&u);
    du.Arc(10, 10, 31, 31, 40, 20, 40, 20);
    EXPECT_EQ(u.Pixel(10, 20), 0u);
    EXPECT_EQ(u.Pixel(27, 13), 0u);
}

TEST(Dc, TextIsDeterministicAndHonoursBackgroundMode) {
    ui::Surface s(40, 20);
    ui::Dc dc(&s);
    dc.SetTextColor(ui::RGB(255, 255, 255));
    dc.SetBkColor(ui::RGB(0, 0, 255));
    dc.TextOut(1, 1, "I");
    // 'I': a bar of three at the top row, the stem in the middle column.
    EXPECT_EQ(s.Pixel(1 + 1, 1), kWhite);
    EXPECT_EQ(s.Pixel(1 + 2, 1 + 3), kWhite);
    EXPECT_EQ(s.Pixel(1 + 0, 1 + 3), 0x0000FFu);  // opaque background inside the cell
    EXPECT_EQ(s.Pixel(1 + 6, 1), kWhite);         // outside the 6x8 cell: untouched
    EXPECT_EQ(dc.GetTextExtent("AB").cx, 12);
    EXPECT_EQ(dc.GetTextExtent("运行").cx, 24);
    dc.SetBkMode(ui::TRANSPARENT);
    dc.SetFontHeight(16);
    dc.TextOut(20, 0, "-");
    EXPECT_EQ(s.Pixel(20, 0), kWhite);
    EXPECT_EQ(s.Pixel(20, 6), kWhite);
    EXPECT_EQ(dc.GetTextExtent("-").cy, 16);
}

TEST(Dc, ChineseTextIsKeptAsARunUntilPaintedOver) {
    ui::Surface s(200, 60);
    ui::Dc dc(&s);
    dc.SetFontHeight(24);
    dc.SetTextColor(ui::RGB(255, 0, 0));
    dc.SetBkColor(ui::RGB(0, 0, 0));
    dc.TextOut(10, 5, "X+ 限位");
    std::vector<ui::TextRun> runs = s.TextRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "X+ 限位");
    EXPECT_EQ(runs[0].color, ui::RGB(255, 0, 0));
    EXPECT_EQ(runs[0].height, 24);
    EXPECT_EQ(s.Pixel(12, 7), 0u);  // the background only; the front end draws the glyphs
    dc.TextOut(10, 5, "Y- 限位");     // the same place written anew replaces it
    EXPECT_EQ(s.TextRuns().size(), 1u);
    dc.FillRect(ui::WinRect{0, 0, 200, 60}, ui::RGB(33, 46, 90));  // the view's erase
    EXPECT_TRUE(s.TextRuns().empty());
}

// Every change leaves a rectangle that holds all the pixels it changed: a front end repaints
// no more, and misses none.
TEST(Dc, ChangesLeaveRectanglesThatHoldTheirPixels) {
    using Draw = void (*)(ui::Dc&);
    struct Case {
        const char* name;
        Draw draw;
    } cases[] = {
        {"pixel", [](ui::Dc& dc) { dc.SetPixel(7, 9, ui::RGB(1, 2, 3)); }},
        {"wide line", [](ui::Dc& dc) {
             dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 3, ui::RGB(255, 0, 0)));
             dc.MoveTo(30, 4);
             dc.LineTo(5, 20);
         }},
        {"fill past the edge", [](ui::Dc& dc) { dc.FillSolidRect(30, 25, 20, 20, ui::RGB(0, 0, 255)); }},
        {"text", [](ui::Dc& dc) { dc.TextOut(2, 30, "G01"); }},
        {"many pixels", [](ui::Dc& dc) {
             for (int i = 0; i < 40; ++i) dc.SetPixel(5 + (i * 7) % 20, 5 + (i * 11) % 20, ui::RGB(9, 9, 9));
         }},
        {"copy", [](ui::Dc& dc) {
             ui::Surface src(8, 8, 0x00FF00);
             dc.BitBlt(36, 36, 8, 8, src, 0, 0, ui::SRCCOPY);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Surface s(40, 40);
        ui::Dc dc(&s);
        {
            std::lock_guard<std::mutex> lk(s.Mutex());
            s.TakeDirtyLocked(nullptr);  // the new surface's own
        }
        const std::vector<uint32_t> before = Pixels(s);
        c.draw(dc);
        const std::vector<uint32_t> after = Pixels(s);
        std::vector<ui::WinRect> dirty;
        {
            std::lock_guard<std::mutex> lk(s.Mutex());
            dirty = s.TakeDirtyLocked(nullptr);
            EXPECT_TRUE(s.TakeDirtyLocked(nullptr).empty());
        }
        EXPECT_LE(dirty.size(), 16u);
        int changed = 0, area = 0;
        for (const ui::WinRect& r : dirty) {
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= 40 && r.bottom <= 40);
            area += r.Width() * r.Height();
        }
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                if (before[y * 40 + x] == after[y * 40 + x]) continue;
                ++changed;
                bool held = false;
                for (const ui::WinRect& r : dirty) held = held || r.Contains(x, y);
                EXPECT_TRUE(held) << x << "," << y;
            }
        EXPECT_GT(changed, 0);
        EXPECT_LT(area, 40 * 40);  // never the whole surface for these
    }
    // A resize and a Chinese text run tell the front end to take everything and the runs.
    ui::Surface s(10, 10);
    ui::Dc dc(&s);
    bool runs = false;
    s.Resize(20, 12);
    {
        std::lock_guard<std::mutex> lk(s.Mutex());
        EXPECT_EQ(s.TakeDirtyLocked(&runs), (std::vector<ui::WinRect>{{0, 0, 20, 12}}));
    }
    dc.TextOut(0, 0, "限位");
    std::lock_guard<std::mutex> lk(s.Mutex());
    s.TakeDirtyLocked(&runs);
    EXPECT_TRUE(runs);
    s.TakeDirtyLocked(&runs);
    EXPECT_FALSE(runs);
}

// Drawing that leaves every pixel as it was (a trace drawn again over itself, a pixel set to
// its own colour) asks for no repaint; a line that partly covers an old one leaves only its new
// pixels to repaint, and an XOR marker drawn and taken back asks for both.
TEST(Dc, OnlyChangedPixelsAskForARepaint) {
    ui::Surface s(40, 40);
    ui::Dc dc(&s);
    dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, ui::RGB(255, 0, 0)));
    auto take = [&] {
        std::lock_guard<std::mutex> lk(s.Mutex());
        return s.TakeDirtyLocked(nullptr);
    };
    dc.MoveTo(5, 10);
    dc.LineTo(25, 10);
    take();
    const uint64_t version = s.Version();
    dc.MoveTo(5, 10);
    dc.LineTo(25, 10);
    dc.SetPixel(7, 10, ui::RGB(255, 0, 0));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(s.Version(), version);

    dc.MoveTo(15, 10);
    dc.LineTo(35, 10);
    EXPECT_EQ(take(), (std::vector<ui::WinRect>{{25, 10, 35, 11}}));
    EXPECT_GT(s.Version(), version);

    dc.SetROP2(ui::R2_XORPEN);
    for (int pass = 0; pass < 2; ++pass) {
        dc.MoveTo(10, 20);
        dc.LineTo(10, 30);
        EXPECT_EQ(take(), (std::vector<ui::WinRect>{{10, 20, 11, 30}})) << pass;
    }
    EXPECT_EQ(CountNot(s, kWhite), 30);
}

TEST(Bitmap, FacesShowPlateAndDifferByState) {
    ui::BitmapTemplate b;
    b.id = 164;
    b.label = "ON";
    b.plate = 0x00C000;
    b.ink = 0x000000;
    b.width = 32;
    b.height = 24;
    ui::Surface normal, pressed, grey;
    ui::RenderBitmap(b, ui::FaceState::Normal, normal);
    ui::RenderBitmap(b, ui::FaceState::Pressed, pressed);
    ui::RenderBitmap(b, ui::FaceState::Grey, grey);
    EXPECT_EQ(normal.Width(), 32);
    EXPECT_EQ(normal.Height(), 24);
    EXPECT_EQ(normal.Pixel(2, 2), 0x00C000u);
    EXPECT_EQ(normal.Pixel(0, 0), kWhite);  // raised bevel
    EXPECT_NE(pressed.Pixel(0, 0), kWhite);
    EXPECT_NE(grey.Pixel(2, 2), 0x00C000u);
    EXPECT_GT(CountNot(normal, 0x00C000), 2 * 32 + 2 * 24);  // the label is drawn
    EXPECT_NE(Pixels(normal), Pixels(pressed));
}

}  // namespace
