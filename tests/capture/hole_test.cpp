// Hole-centre measurement on drawn images: the band, the passes, the fit and the radius choice.
#include <gtest/gtest.h>

#include <cmath>

#include "capture/hole.h"

using namespace viskel;

namespace {

// A 24-bit image of background level `back` with a ring of level `ring` (one pixel wide) of
// radius r around (cx, cy); y counted from the top.
imaging::HDIB Ring(int w, int h, double cx, double cy, double r, uint8_t back, uint8_t ring) {
    imaging::HDIB dib = imaging::CreateDib(w, h, 24);
    const int stride = imaging::DibStride(dib);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = std::fabs(std::hypot(x - cx, y - cy) - r) < 0.5 ? ring : back;
            uint8_t* p = imaging::DibBits(dib) + static_cast<size_t>(h - 1 - y) * stride + 3 * x;
            p[0] = p[1] = p[2] = v;
        }
    return dib;
}

}  // namespace

TEST(HoleCentre, ACleanRingGivesItsCentreAndRadius) {
    imaging::HDIB img = Ring(200, 180, 100.0, 90.0, 40.0, 20, 128);
    float cx = 0, cy = 0, r = 0;
    ASSERT_TRUE(MeasureHole(img, 60, 200, 1, RECT{40, 30, 160, 150}, &cx, &cy, &r));
    EXPECT_NEAR(cx, 100.0, 0.3);
    EXPECT_NEAR(cy, 90.0, 0.3);
    EXPECT_NEAR(r, 40.0, 0.5);
    // Equal levels near and far: the far band pixel gives the radius; 7 acts as 2.
    float cx2, cy2, r2, cx7, cy7, r7;
    ASSERT_TRUE(MeasureHole(img, 60, 200, 2, RECT{40, 30, 160, 150}, &cx2, &cy2, &r2));
    ASSERT_TRUE(MeasureHole(img, 60, 200, 7, RECT{40, 30, 160, 150}, &cx7, &cy7, &r7));
    EXPECT_EQ(r7, r2);
    EXPECT_GE(r2, r);
    imaging::FreeDib(img);
}

TEST(HoleCentre, ARegionWithoutBandPixelsGivesFalseAndZeros) {
    imaging::HDIB img = Ring(120, 120, 60, 60, 30, 20, 250);
    float cx = 5, cy = 5, r = 5;
    EXPECT_FALSE(MeasureHole(img, 60, 200, 0, RECT{10, 10, 110, 110}, &cx, &cy, &r));
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 0);
    EXPECT_EQ(r, 0);
    imaging::FreeDib(img);
}

TEST(HoleCentre, ARegionReachingPastTheImageIsClippedToIt) {
    imaging::HDIB img = Ring(100, 100, 70, 70, 25, 20, 128);
    float cx, cy, r;
    ASSERT_TRUE(MeasureHole(img, 60, 200, 1, RECT{30, 30, 5000, 5000}, &cx, &cy, &r));
    EXPECT_NEAR(cx, 70.0, 0.5);
    imaging::FreeDib(img);
}

TEST(HoleCentre, TheBandStartsAThirdInAndWidensAfterEachPass) {
    imaging::HDIB gray = imaging::CreateDib(20, 20, 8);
    CHoleDetector d(gray, RECT{1, 1, 19, 19});
    d.SetEdgePara(30, 40, 0);
    EXPECT_EQ(d.Lower(), 33);
    EXPECT_EQ(d.Upper(), 37);
    float cx, cy, r;
    EXPECT_FALSE(d.DetectHoleCircle(&cx, &cy, &r));  // all zero: three passes, nothing found
    EXPECT_EQ(d.Lower(), 30);
    EXPECT_EQ(d.Upper(), 40);
    imaging::FreeDib(gray);
}
