/*
 * Paints tiny greyscale blocks onto a small surface with DrawDibBlock and reads single pixels
 * back. The destination rectangle comes before the block and the source rectangle after it, both
 * as left, top, right, bottom with the last two exclusive. In these cases the result is the number
 * of destination rows drawn, or 0 when the block is refused.
 */
#include <gtest/gtest.h>

#include "programming/bitmaps.h"

namespace {

// Repeats v in all three colour bytes, so 30 gives 0x1E1E1E. v must lie in 0 to 255.
uint32_t Grey(int v) { return uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v); }

// 2 x 2, 8 bits: top row 30 40, bottom row 10 20 (stored bottom row first).
DibBlock TwoByTwo() {
    DibBlock dib = CreateGreyscaleDib(2, 2, 8);
    const size_t bits = LocateDibPixels(dib);
    dib[bits + 0] = 10;
    dib[bits + 1] = 20;
    // Two pixels take 2 bytes, padded to 4, so the second stored row begins at offset 4.
    dib[bits + 4] = 30;
    dib[bits + 5] = 40;
    return dib;
}

TEST(DrawDib, SameSizeCopiesPixelForPixelTopRowFirst) {
    ui::Surface surface(10, 10, 0xFFFFFF);
    ui::Dc dc(&surface);
    const DibBlock dib = TwoByTwo();
    EXPECT_EQ(DrawDibBlock(dc, {5, 5, 7, 7}, &dib, {0, 0, 2, 2}), 2);
    EXPECT_EQ(surface.Pixel(5, 5), Grey(30));
    EXPECT_EQ(surface.Pixel(6, 5), Grey(40));
    EXPECT_EQ(surface.Pixel(5, 6), Grey(10));
    EXPECT_EQ(surface.Pixel(6, 6), Grey(20));
    EXPECT_EQ(surface.Pixel(4, 4), 0xFFFFFFu);

    // A part of the picture: its top-right pixel.
    EXPECT_EQ(DrawDibBlock(dc, {0, 0, 1, 1}, &dib, {1, 0, 2, 1}), 1);
    EXPECT_EQ(surface.Pixel(0, 0), Grey(40));
}

TEST(DrawDib, OtherSizeStretches) {
    ui::Surface surface(4, 4, 0xFFFFFF);
    ui::Dc dc(&surface);
    const DibBlock dib = TwoByTwo();
    EXPECT_EQ(DrawDibBlock(dc, {0, 0, 4, 4}, &dib, {0, 0, 2, 2}), 4);
    EXPECT_EQ(surface.Pixel(0, 0), Grey(30));
    // Doubling both sides makes each source pixel a 2 x 2 patch, so (1, 1) still belongs to the
    // top-left pixel.
    EXPECT_EQ(surface.Pixel(1, 1), Grey(30));
    EXPECT_EQ(surface.Pixel(3, 0), Grey(40));
    EXPECT_EQ(surface.Pixel(0, 3), Grey(10));
    EXPECT_EQ(surface.Pixel(3, 3), Grey(20));
}

TEST(DrawDib, OneBitUsesTheColourTableAndBadBlocksDrawNothing) {
    DibBlock dib = CreateGreyscaleDib(3, 1, 1);
    const size_t table = 40;
    // Colour entries are 4 bytes long, so entry 1 starts at 40 + 4.
    dib[table + 4] = dib[table + 5] = dib[table + 6] = 200;  // entry 1: grey 200
    dib[LocateDibPixels(dib)] = 0xA0;                        // 1 0 1
    ui::Surface surface(3, 1, 0x123456);
    ui::Dc dc(&surface);
    EXPECT_EQ(DrawDibBlock(dc, {0, 0, 3, 1}, &dib, {0, 0, 3, 1}), 1);
    EXPECT_EQ(surface.Pixel(0, 0), Grey(200));
    EXPECT_EQ(surface.Pixel(1, 0), Grey(0));
    EXPECT_EQ(surface.Pixel(2, 0), Grey(200));

    ui::Surface untouched(3, 1, 0x123456);
    ui::Dc dc2(&untouched);
    EXPECT_EQ(DrawDibBlock(dc2, {0, 0, 3, 1}, nullptr, {0, 0, 3, 1}), 0);
    DibBlock cut = dib;
    cut.resize(cut.size() - 2);  // the last row does not fit
    EXPECT_EQ(DrawDibBlock(dc2, {0, 0, 3, 1}, &cut, {0, 0, 3, 1}), 0);
    DibBlock rle = dib;
    // Byte 16 begins the compression field of the 40-byte header; 1 means run-length coding, which
    // is refused.
    rle[16] = 1;
    EXPECT_EQ(DrawDibBlock(dc2, {0, 0, 3, 1}, &rle, {0, 0, 3, 1}), 0);
    EXPECT_EQ(untouched.Pixel(0, 0), 0x123456u);
}

}  // namespace
