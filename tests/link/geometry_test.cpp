// Circle centre, vector angle, carried rounding, the trace plotter and the shared boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/card_link.h"
#include "core/geometry.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/ui/dc.h"
#include "platform/ui/dialog.h"
#include "platform/ui/msgbox.h"

namespace {

TEST(Geometry, CircleCentreThroughThreePoints) {
    double cx = 99, cy = 99;
    CircleCenterFrom3Points(0, 0, 1, 1, 2, 0, &cx, &cy);
    EXPECT_NEAR(cx, 1.0, 1e-12);
    EXPECT_NEAR(cy, 0.0, 1e-12);
    // The bisectors of the two chords are y = x and y = -x, which cross at the origin, 10 away
    // from all three points.
    CircleCenterFrom3Points(0, 10, 10, 0, 0, -10, &cx, &cy);
    EXPECT_NEAR(cx, 0.0, 1e-9);
    EXPECT_NEAR(cy, 0.0, 1e-9);
    // Collinear on a horizontal line: both bisectors vertical, only cx is written.
    cx = 99;
    cy = 77;
    // The bisectors are x = 1 for the first pair and x = 4 for the second. The expected cx is the
    // second one, and cy keeps the 77 put in beforehand.
    CircleCenterFrom3Points(0, 5, 2, 5, 6, 5, &cx, &cy);
    EXPECT_DOUBLE_EQ(cx, 4.0);
    EXPECT_DOUBLE_EQ(cy, 77.0);
}

TEST(Geometry, VectorAngleCoversTheFullTurn) {
    const double pi = 3.1415926535897;
    struct Case {
        double dx, dy, angle;
    };
    // Angles run from 0 up to a full turn, so (1, -1) gives 7/4 pi and not -pi/4. A component of
    // 0.0005 counts as zero: (-1, 0.0005) must give pi itself, since the true angle would miss the
    // 1e-12 tolerance. The zero vector gives 0.
    const Case cases[] = {
        {0, 0, 0},           {-1, 0.0005, pi},       {0.0005, -2, 4.712388980384549},
        {1, -1, 6.2831853071794 - pi / 4}, {0, 3, 1.57079632679485}, {2, 0, 0},
        {1, 1, pi / 4},      {-1, 1, 3 * pi / 4},    {-1, -1, 5 * pi / 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        EXPECT_NEAR(VectorAngle(c.dx, c.dy), c.angle, 1e-12);
    }
}

TEST(Geometry, RoundCarryLosesNoFraction) {
    // v[0] is the value to round and v[1] the remainder carried to the next call. The first 2.5
    // rounds to 3 and leaves -0.5; the second brings the carry to -1, so the result drops to 2 and
    // the carry returns to 0.
    float v[2] = {2.5f, 0.0f};
    EXPECT_EQ(RoundCarry(v), 3.0);
    EXPECT_FLOAT_EQ(v[1], -0.5f);
    v[0] = 2.5f;
    EXPECT_EQ(RoundCarry(v), 2.0);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
    // A stream of 0.3s sums to the rounded results' sum within one.
    float s[2] = {0.3f, 0.0f};
    double total = 0;
    for (int i = 0; i < 100; ++i) {
        s[0] = 0.3f;
        total += RoundCarry(s);
    }
    EXPECT_NEAR(total, 30.0, 1.0);
}

TEST(Geometry, RoundCarryRoundsAsFloorAndCeilDo) {
    // The integer floor must give what floor and ceil give, at halves, whole numbers, negatives
    // and the edges of the exact float range.
    auto reference = [](float v[2]) {
        const float value = v[0];
        // Halves round upward for both signs: 0.5 gives 1, and -0.5 gives zero.
        const float r = (value - std::floor(value) >= 0.5f) ? std::ceil(value) : std::floor(value);
        v[1] = v[1] + value - r;
        // A carry that reaches a whole unit moves into the result. The double literal 1.0 matters,
        // because the lambda's returns must all deduce the same type, double.
        if (v[1] >= 1.0f) return v[1] -= 1.0f, r + 1.0;
        if (v[1] <= -1.0f) return v[1] += 1.0f, r - 1.0;
        return static_cast<double>(r);
    };
    std::vector<float> values = {0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 2.4999999f, -2.5000002f, 8388607.5f,
                                 -8388607.5f, 8388608.0f, -8388608.0f, 16777217.0f, 3e9f, -3e9f, 1e-30f, -1e-30f};
    uint32_t seed = 12345;
    // The fixed seed repeats the same values on every run. seed >> 8 leaves 24 bits, which a float
    // holds exactly, and the formula maps them to -1..1 times the scale. The scale of 9e6 reaches
    // past 8388608, from where a float has no fraction.
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float scale = (i % 3 == 0) ? 10.0f : (i % 3 == 1) ? 5000.0f : 9e6f;
        values.push_back((static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 2.0f * scale);
    }
    float a[2] = {0, 0}, b[2] = {0, 0};
    for (float x : values) {
        a[0] = b[0] = x;
        const double got = RoundCarry(a), want = reference(b);
        // The two carries run on through the whole list, so one mismatch would spoil the later
        // comparisons; ASSERT stops at the first.
        ASSERT_EQ(got, want) << x;
        ASSERT_EQ(a[1], b[1]) << x;
    }
}

class Trace : public ::testing::Test {
protected:
    void SetUp() override {
        g_turningLayout = 0;
        g_runMode = kRunWhole;
        g_plotColor = 0x000000FF;
    }
    // Counts the pixels that are not white, which relies on a new surface being white all over.
    int Lit() const {
        int n = 0;
        for (int y = 0; y < surface_.Height(); ++y)
            for (int x = 0; x < surface_.Width(); ++x) n += surface_.Pixel(x, y) != 0xFFFFFF;
        return n;
    }
    ui::Surface surface_{200, 100};
    ui::Dc dc_{&surface_};
};

TEST_F(Trace, LineOfThreeDrawsThePenAndTheNextTwoPixels) {
    g_laserOn = 1;
    // Pen column 10 lands on surface column 40, a shift of 30, while row 20 stays row 20.
    g_simPixelX = 10;
    g_simPixelY = 20;
    PlotTraceLine(&dc_, 3, 0);
    EXPECT_EQ(g_simPixelX.load(), 13);
    EXPECT_EQ(g_simPixelY.load(), 20);
    EXPECT_NE(surface_.Pixel(40, 20), 0xFFFFFFu);
    EXPECT_NE(surface_.Pixel(42, 20), 0xFFFFFFu);
    EXPECT_EQ(surface_.Pixel(43, 20), 0xFFFFFFu);  // the end point is the next line's first
    EXPECT_EQ(Lit(), 3);
    PlotTraceLine(&dc_, 0, 2);  // screen y runs down: +dy moves up
    EXPECT_EQ(g_simPixelY.load(), 18);
}

TEST_F(Trace, LaserOffMovesShowDotted) {
    g_laserOn = 0;
    g_simPixelX = 0;
    g_simPixelY = 50;
    PlotTraceLine(&dc_, 140, 0);  // 140 new pixels
    // One new pixel in seven is lit with the laser off: 140 / 7 = 20.
    EXPECT_EQ(Lit(), 20);
    PlotTracePixel(&dc_, 139, 50);  // the last pixel again: not counted
    // These six pixels alternate between two rows, so each is new. Had the repeated pixel above
    // been counted too, seven counts would have lit a 21st dot.
    for (int i = 0; i < 6; ++i) PlotTracePixel(&dc_, 150, 60 + (i % 2));
    EXPECT_EQ(Lit(), 20);
}

TEST(Geometry, LaserOnBlockLeavesOutTheLastWord) {
    struct Case {
        int count;
        const char* text;
    };
    std::snprintf(g_laserOnWords[0], kLaserWordChars, "M07");
    std::snprintf(g_laserOnWords[1], kLaserWordChars, "G04");
    std::snprintf(g_laserOnWords[2], kLaserWordChars, "P0.2");
    // The block writes count - 1 words, one per line, so three words give two lines, and a count
    // of 1 or 0 gives nothing.
    const Case cases[] = {{1, ""}, {0, ""}, {3, "M07\nG04\n"}};
    for (const auto& c : cases) {
        g_laserOnWordCount = c.count;
        char buf[64] = {};
        FILE* f = fmemopen(buf, sizeof buf, "w");
        WriteLaserOnBlock(f);
        // Closing the stream flushes the text into buf, so it must come before the comparison.
        std::fclose(f);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(Geometry, ConfirmBoxAsksWithTheQuestionAsTitle) {
    std::string text, caption;
    unsigned flags = 0;
    int answer = ui::IDYES;
    // The responder holds references to the locals above. Setting answer later changes the next
    // reply, and the responder must be removed before the test returns.
    ui::SetResponder([&](const ui::Request& r) {
        text = r.text;
        caption = r.caption;
        flags = r.flags;
        return answer;
    });
    EXPECT_TRUE(ConfirmBox("删除程序?"));
    EXPECT_EQ(text, "Confirm ? ");
    EXPECT_EQ(caption, "删除程序?");
    EXPECT_EQ(flags & ui::MB_TYPEMASK, static_cast<unsigned>(ui::MB_YESNO));
    answer = ui::IDNO;
    EXPECT_FALSE(ConfirmBox("x"));
    ui::SetResponder(nullptr);
}

}  // namespace
