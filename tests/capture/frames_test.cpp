// The frame callback: mirrors, marks, the host copy and its notification, the one-shot grab and
// the pixel formats of the grab.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "capture/grabber.h"
#include "fake_site.h"

using namespace viskel;

namespace {

// A frame buffer with image coordinates (y from the top) over stored rows (bottom first).
struct Frame {
    // b is in bits per pixel, and stride includes the row padding: 5 pixels at 24 bits fill 15
    // bytes and occupy 16.
    int w, h, b, stride;
    std::vector<uint8_t> bytes;
    Frame(int w_, int h_, int b_) : w(w_), h(h_), b(b_), stride(imaging::DibStride(w_, b_)), bytes(FrameBytes(w_, h_, b_)) {}
    // The canvas points into bytes, so marks drawn on it change this frame, which must outlive it.
    Canvas canvas() { return Canvas{bytes.data(), w, h, b, stride}; }
    // With h = 3, y = 0 lands on stored row 2. The b / 8 step fits only formats with whole bytes
    // per pixel.
    uint8_t* at(int x, int y) { return bytes.data() + static_cast<size_t>(h - 1 - y) * stride + x * (b / 8); }
    // Stored bytes run blue, green, red, while a COLORREF keeps red lowest, so p[2] goes into the
    // low byte.
    COLORREF pixel(int x, int y) { uint8_t* p = at(x, y); return p[2] | p[1] << 8 | p[0] << 16; }
};

constexpr COLORREF kRed = 0x0000FF;

}  // namespace

TEST(FrameCallback, BothMirrorsTurnA24BitFrameBy180Degrees) {
    Frame f(5, 3, 24);
    // The frame has 3 rows of 16 bytes, so its 48 values are distinct and a misplaced byte shows.
    std::iota(f.bytes.begin(), f.bytes.end(), 0);
    Frame orig = f;
    CGrabberCallback cb;
    cb.SetFormat(5, 3, 24);
    cb.SetMirror(true, true);
    cb.FrameBufferCallback(f.bytes.data(), f.bytes.size());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(f.pixel(x, y), orig.pixel(4 - x, 2 - y)) << x << "," << y;
}

TEST(FrameCallback, A16BitRowMirrorsAllButItsLastByte) {
    std::vector<uint8_t> row = {0, 1, 2, 3, 4, 5, 6, 7};
    CGrabberCallback cb;
    cb.SetFormat(4, 1, 16);
    cb.SetMirror(false, true);
    cb.FrameBufferCallback(row.data(), row.size());
    // Byte i moves to 6 - i and byte 7 stays. Even bytes thus land on even places and odd on odd,
    // which keeps luma in luma places for a YUY2 row.
    EXPECT_EQ(row, (std::vector<uint8_t>{6, 5, 4, 3, 2, 1, 0, 7}));
}

TEST(FrameCallback, APlanar420FrameOfOddWidthMirrorsInsideItsPlanes) {
    Frame f(7, 5, 12);  // luma rows of 8 bytes, chroma rows of 4
    std::iota(f.bytes.begin(), f.bytes.end(), 0);
    CGrabberCallback cb;
    cb.SetFormat(7, 5, 12);
    cb.SetMirror(true, true);
    cb.FrameBufferCallback(f.bytes.data(), f.bytes.size());  // the sanitizer sees any stray byte
    // Row 4 starts at 4 * 8 = 32 and its last pixel is column 6, giving 38; a 39 would mean the
    // padding byte was mirrored as a pixel.
    EXPECT_EQ(f.bytes[0], 4 * 8 + 6);  // last luma row, mirrored
}

TEST(FrameCallback, AShortSampleIsLeftAlone) {
    Frame f(4, 4, 24);
    std::iota(f.bytes.begin(), f.bytes.end(), 0);
    const auto orig = f.bytes;
    CGrabberCallback cb;
    cb.SetFormat(4, 4, 24);
    cb.SetMirror(true, true);
    cb.SetCross(POINT{1, 1}, kRed);
    // One byte short of the 48 a frame needs. Mirrors and cross are both on, so any processing
    // would alter the buffer.
    cb.FrameBufferCallback(f.bytes.data(), f.bytes.size() - 1);
    EXPECT_EQ(f.bytes, orig);
}

TEST(FrameCallback, TheHostCopyIsPostedOnlyWithAnOwnerAndNeverPassesTheImage) {
    FakeSite site;
    Frame f(8, 4, 24);
    std::fill(f.bytes.begin(), f.bytes.end(), 0xAB);
    CGrabberCallback cb;
    cb.SetFormat(8, 4, 24);
    imaging::HDIB small = imaging::CreateDib(8, 2, 24);  // half a frame
    cb.SetImage(small);
    cb.FrameBufferCallback(f.bytes.data(), f.bytes.size());
    EXPECT_EQ(site.posted.load(), 0);
    // The handle only has to be nonzero for FakeSite to count the post.
    cb.SetOwner(&site, 5);
    cb.FrameBufferCallback(f.bytes.data(), f.bytes.size());
    EXPECT_EQ(site.posted.load(), 1);
    // The image takes 48 of the frame's 96 bytes; its last byte being 0xAB shows the copy filled
    // it to the end.
    EXPECT_EQ(imaging::DibBits(small)[imaging::DibBitsSize(small) - 1], 0xAB);
    // The callback lets go of the image before it is freed.
    cb.SetImage(nullptr);
    imaging::FreeDib(small);
}

TEST(FrameCallback, TheGrabCopiesTheNextWholeFrameWithItsMarksAndSignals) {
    Frame f(6, 4, 24);
    CGrabberCallback cb;
    cb.SetFormat(6, 4, 24);
    cb.SetSubtype("RGB24");
    cb.SetCross(POINT{2, 1}, kRed);
    std::vector<uint8_t> dest(f.bytes.size());
    sys::AutoResetEvent ev;
    cb.ArmGrab();
    cb.FrameBufferCallback(f.bytes.data(), f.bytes.size());  // armed, no destination: nothing
    EXPECT_TRUE(cb.GrabPending());
    EXPECT_FALSE(ev.Wait(0));
    cb.SetGrabTarget(dest.data(), dest.size(), &ev);
    cb.FrameBufferCallback(f.bytes.data(), f.bytes.size());
    // Wait(0) polls without blocking, and a successful wait resets the event.
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(cb.GrabPending());
    // f.bytes already carries the cross, so equality shows that the copy was made after the marks
    // were drawn.
    EXPECT_EQ(dest, f.bytes);
    EXPECT_EQ(f.pixel(2, 0), kRed);
}

TEST(Marks, CrossDrawsItsRowAndColumnOnlyWhenInsideTheImage) {
    // A cross at (0, 0) sets a row of 10 and a column of 6 that share one pixel, so 15. x = 10 and
    // y = 6 are each one past the last valid coordinate and draw nothing at all, not even the line
    // that would still fit.
    struct Case {
        POINT pt;
        int setPixels;
    } cases[] = {{{0, 0}, 10 + 6 - 1}, {{10, 0}, 0}, {{0, 6}, 0}, {{-100, -100}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pt.x) + "," + std::to_string(c.pt.y));
        Frame f(10, 6, 24);
        DrawDibCross(f.canvas(), c.pt, kRed);
        int n = 0;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x) n += f.pixel(x, y) == kRed;
        EXPECT_EQ(n, c.setPixels);
        if (c.setPixels) {
            // The far ends of the row and the column: both lines span the whole image.
            EXPECT_TRUE(f.pixel(9, 0) == kRed && f.pixel(0, 5) == kRed);
        }
    }
}

TEST(Marks, RectangleOutlineOn24BitAndInversionOn8Bit) {
    Frame f(30, 30, 24);
    DrawDibRectOverlay(f.canvas(), RECT{10, 10, 20, 20}, kRed);
    Frame g(30, 30, 8);
    DrawDibRectOverlay(g.canvas(), RECT{10, 10, 20, 20}, kRed);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            // On 24 bits the right and bottom edges belong to the outline, so it covers 10 to 20
            // inclusive.
            const bool outline = (x >= 10 && x <= 20 && (y == 10 || y == 20)) || (y >= 10 && y <= 20 && (x == 10 || x == 20));
            EXPECT_EQ(f.pixel(x, y) == kRed, outline) << x << "," << y;
            // The rows stop at x = 19 and the columns run only from y = 11 to 18, so no pixel is
            // inverted twice, which would turn it back to 0. The corner (20, 10) stays untouched.
            const bool inverted = ((y == 10 || y == 20) && x >= 10 && x <= 19) || ((x == 10 || x == 20) && y >= 11 && y <= 18);
            EXPECT_EQ(*g.at(x, y), inverted ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(Marks, MarksAtTheEdgesNeverWriteOutsideTheImage) {
    Frame f(16, 12, 24);
    // The marks on this canvas have no expectation of their own; they count on the sanitizer to
    // report a stray write.
    const Canvas c = f.canvas();
    DrawDibRectOverlay(c, RECT{-5, -5, 16, 12}, kRed);
    DrawDibCircle(c, RECT{-20, -20, 40, 40}, kRed);
    DrawDibCrossInRect(c, RECT{8, 6, 100, 100}, kRed);
    DrawDibCircleWithCross(c, RECT{10, 8, 20, 18}, kRed, 0xFFFFFF, 30);
    Frame z(16, 12, 24);
    DrawDibCircle(z.canvas(), RECT{5, 5, 5, 9}, kRed);  // width 0: its centre at most
    int n = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) n += z.pixel(x, y) == kRed;
    EXPECT_EQ(n, 1);
    // The centre of the rectangle: (5 + 5) / 2 = 5 and (5 + 9) / 2 = 7.
    EXPECT_EQ(z.pixel(5, 7), kRed);
}

TEST(GrabFormats, GreyInputGivesEqualBlueGreenAndRed) {
    // YUY2: pairs y0 u y1 v with u = v = 128.
    const int w = 5, h = 3;
    std::vector<uint8_t> yuy2(FrameBytes(w, h, 16));
    // A row of 5 pixels takes 10 bytes, padded to 12, so steps of 4 stay aligned with the pairs in
    // every row.
    for (size_t i = 0; i < yuy2.size(); i += 4) {
        yuy2[i] = 90;
        yuy2[i + 1] = 128;
        yuy2[i + 2] = 200;
        yuy2[i + 3] = 128;
    }
    std::vector<uint8_t> out(FrameBytes(w, h, 24), 1);
    ConvertYuy2ToRgb24(yuy2.data(), yuy2.size(), w, h, out.data(), out.size());
    const int os = imaging::DibStride(w, 24);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = out.data() + r * os + 3 * x;
            // Even pixels take y0 and odd ones y1. Neutral chroma of 128 adds no colour, and luma
            // passes unscaled: 90 in, 90 out.
            EXPECT_EQ(p[0], x % 2 ? 200 : 90);
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
        }

    std::vector<uint8_t> planar(FrameBytes(w, h, 12), 128);
    // The luma plane comes first, 3 rows of 8 bytes; the chroma behind it keeps the neutral 128.
    std::fill(planar.begin(), planar.begin() + imaging::DibStride(w, 8) * h, 77);
    std::vector<uint8_t> out2(FrameBytes(w, h, 24), 0);
    ConvertPlanar420ToRgb24(planar.data(), planar.size(), w, h, out2.data(), out2.size());
    const uint8_t* p = out2.data() + os * (h - 1);  // top-left after the turn
    EXPECT_TRUE(p[0] == 77 && p[1] == 77 && p[2] == 77);
}

TEST(GrabFormats, PixelCopyOfARectangleInsideTheImageOnly) {
    imaging::HDIB dib = imaging::CreateDib(640, 480, 24);
    const Canvas c{imaging::DibBits(dib), 640, 480, 24, imaging::DibStride(dib)};
    DrawDibCross(c, POINT{1, 0}, kRed);
    // 640 * 480 * 3 bytes: the output rows are packed and start at the top.
    std::vector<uint8_t> all(921600);
    EXPECT_TRUE(CopyDibRectPixels(dib, nullptr, all.data(), all.size()));
    EXPECT_EQ(all[3 + 2], 0xFF);  // (1, 0) is the second pixel of the first row, red last
    const RECT part{0, 0, 2, 2};
    std::vector<uint8_t> four(12);
    EXPECT_TRUE(CopyDibRectPixels(dib, &part, four.data(), four.size()));
    // Row 0 is red throughout; in row 1 only x = 1 lies on the cross's column.
    EXPECT_EQ(four, (std::vector<uint8_t>{0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0xFF}));
    // In turn: a negative left edge, a right edge past 640, an inverted rectangle, and 11 bytes
    // where 2 x 2 pixels need 12. The first three claim ample room so that only the rectangle is
    // at fault; the real buffer has 12 bytes, so the refusal must come before any write.
    const struct {
        RECT r;
        size_t size;
    } refused[] = {{{-1, 0, 2, 2}, 100}, {{0, 0, 641, 1}, 10000}, {{3, 3, 2, 2}, 100}, {{0, 0, 2, 2}, 11}};
    for (const auto& x : refused) EXPECT_FALSE(CopyDibRectPixels(dib, &x.r, four.data(), x.size));
    EXPECT_FALSE(CopyDibRectPixels(dib, nullptr, nullptr, 0));
    imaging::FreeDib(dib);
}
