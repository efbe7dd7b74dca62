/*
 * Processes captured frames and holds the settings that steer this. Under lock_ a frame is checked
 * for size, mirrored in place, copied to the host's image, announced by a posted message and then
 * marked, so the host's copy is mirrored but carries no marks. With lock_ released, a pending grab
 * reads the same buffer, marks included, and converts it where its layout needs that. The setters
 * share lock_, the grab calls share grabLock_, and no path holds both. A grab runs ArmGrab,
 * SetGrabTarget, a wait for the event, then ClearGrab.
 */
#include "capture/grabber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace viskel {

namespace {

bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// In a 480-row image y = 0 is stored row 479 and y = 479 is row 0. Nothing is checked here, so
// callers must have tested the point or rectangle.
uint8_t* PixelAt(const Canvas& c, int x, int y) {
    return c.bits + static_cast<size_t>(c.height - 1 - y) * static_cast<size_t>(c.stride) +
           static_cast<size_t>(x) * static_cast<size_t>(c.bitCount / 8);
}

bool Inside(const Canvas& c, int x, int y) { return x >= 0 && x < c.width && y >= 0 && y < c.height; }

// COLORREF keeps red in its low byte, the pixel stores blue first: 0xFF0000 is written as FF 00 00
// and shows blue. Points outside are dropped, so shapes may hang over the edge.
void Set24(const Canvas& c, int x, int y, COLORREF colour) {
    if (!Inside(c, x, y)) return;
    uint8_t* p = PixelAt(c, x, y);
    p[0] = static_cast<uint8_t>(colour >> 16);  // blue
    p[1] = static_cast<uint8_t>(colour >> 8);   // green
    p[2] = static_cast<uint8_t>(colour);        // red
}

void Invert8(const Canvas& c, int x, int y) {
    if (!Inside(c, x, y)) return;
    uint8_t* p = PixelAt(c, x, y);
    *p = static_cast<uint8_t>(255 - *p);
}

// A rectangle wholly outside comes back inverted: left 700 in a 640-wide image meets right 640.
// Callers must test RectEmpty before using the result.
RECT Clip(const Canvas& c, RECT r) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, c.width);
    r.bottom = std::min(r.bottom, c.height);
    return r;
}

int Stride(int w, int b) { return imaging::DibStride(w, b); }

// Swaps rows from both ends inward; with 5 rows, 0 with 4 and 1 with 3, while row 2 stays. The
// caller's tmp is reused from plane to plane.
void SwapRows(uint8_t* base, int rows, int stride, std::vector<uint8_t>& tmp) {
    const size_t s = static_cast<size_t>(stride);
    tmp.resize(s);
    for (int i = 0; i < rows / 2; ++i) {
        uint8_t* a = base + static_cast<size_t>(i) * s;
        uint8_t* b = base + static_cast<size_t>(rows - 1 - i) * s;
        std::memcpy(tmp.data(), a, s);
        std::memcpy(a, b, s);
        std::memcpy(b, tmp.data(), s);
    }
}

// cb and cr are already centred on zero: y = 100, cb = 0, cr = 50 stores 100, 64, 170. Without the
// clamp, y = 250 and cr = 50 would make red 320, which wraps to 64 in a byte.
void PutYcc(uint8_t* px, int y, int cb, int cr) {
    px[0] = static_cast<uint8_t>(ClampColourByte(static_cast<int>(y + 1.772 * cb + 0.5)));
    px[1] = static_cast<uint8_t>(ClampColourByte(static_cast<int>(y - 0.34413 * cb - 0.71414 * cr + 0.5)));
    px[2] = static_cast<uint8_t>(ClampColourByte(static_cast<int>(y + 1.402 * cr + 0.5)));
}

}  // namespace

// ---- drawing

void DrawDibRectOverlay(const Canvas& c, RECT rc, COLORREF colour) {
    const RECT r = Clip(c, rc);
    if (RectEmpty(r)) return;
    if (c.bitCount == 8) InvertDibRect8(c, r);
    else if (c.bitCount == 24) DrawDibRect24(c, r, colour);
}

void InvertDibRect8(const Canvas& c, const RECT& r) {
    for (int x = r.left; x < r.right; ++x) {
        Invert8(c, x, r.top);
        Invert8(c, x, r.bottom);
    }
    // Starts below the top row, because inverting a corner pixel a second time would restore it.
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
        Invert8(c, r.left, y);
        Invert8(c, r.right, y);
    }
}

void DrawDibRect24(const Canvas& c, const RECT& r, COLORREF colour) {
    for (int x = r.left; x <= r.right; ++x) {
        Set24(c, x, r.top, colour);
        Set24(c, x, r.bottom, colour);
    }
    for (int y = r.top + 1; y < r.bottom; ++y) {
        Set24(c, r.left, y, colour);
        Set24(c, r.right, y, colour);
    }
}

// The width of rc gives the diameter; its height only places the centre. The step count is the
// circumference plus ten, which keeps neighbouring points less than a pixel apart: d = 100 gives
// 324 points.
void DrawDibCircle(const Canvas& c, const RECT& rc, COLORREF colour) {
    if (c.bitCount != 24) return;
    const int cx = (rc.left + rc.right) / 2, cy = (rc.top + rc.bottom) / 2;
    const int d = rc.right - rc.left;
    const double count = d * 3.14159265 + 10.0;
    if (count <= 0) return;
    const int n = static_cast<int>(count);
    const double step = 6.2831853 / count;
    bool havePrev = false;
    int px = 0, py = 0;
    for (int i = 0; i < n; ++i) {
        const double a = i * step;
        const int x = cx + static_cast<int>(0.5 * d * std::cos(a));
        const int y = cy + static_cast<int>(0.5 * d * std::sin(a));
        if (!havePrev || x != px || y != py) Set24(c, x, y, colour);
        havePrev = true;
        px = x;
        py = y;
    }
}

void DrawDibCross(const Canvas& c, POINT pt, COLORREF colour) {
    if (c.bitCount != 24 || !Inside(c, pt.x, pt.y)) return;
    for (int x = 0; x < c.width; ++x) Set24(c, x, pt.y, colour);
    for (int y = 0; y < c.height; ++y) Set24(c, pt.x, y, colour);
}

void DrawDibCrossInRect(const Canvas& c, const RECT& rc, COLORREF colour) {
    if (c.bitCount != 24) return;
    const RECT r = Clip(c, rc);
    if (RectEmpty(r)) return;
    // The centre comes from rc, not from the clipped r, so the cross stays put at the image edge:
    // -100 to 300 gives 100, where the clipped 0 to 300 would give 150.
    const int cx = (rc.left + rc.right) / 2, cy = (rc.top + rc.bottom) / 2;
    if (cy >= 0 && cy < c.height)
        for (int x = r.left; x < r.right; ++x) Set24(c, x, cy, colour);
    if (cx >= 0 && cx < c.width)
        for (int y = r.top; y < r.bottom; ++y) Set24(c, cx, y, colour);
}

void DrawDibCircleWithCross(const Canvas& c, const RECT& rc, COLORREF circle, COLORREF cross, int extLen) {
    DrawDibCircle(c, rc, circle);
    DrawDibCrossInRect(c, RECT{rc.left - extLen, rc.top - extLen, rc.right + extLen, rc.bottom + extLen}, cross);
}

// ---- conversions

int ClampColourByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void ConvertYuy2ToRgb24(const uint8_t* in, size_t length, int w, int h, uint8_t* out, size_t outSize) {
    if (w <= 0 || h <= 0) return;
    const size_t is = static_cast<size_t>(Stride(w, 16)), os = static_cast<size_t>(Stride(w, 24));
    // Row by row at each side's own stride, so any width stays inside both buffers.
    const int rows = static_cast<int>(std::min<size_t>(static_cast<size_t>(h), std::min(length / is, outSize / os)));
    for (int r = 0; r < rows; ++r) {
        const uint8_t* src = in + static_cast<size_t>(r) * is;
        uint8_t* dst = out + static_cast<size_t>(r) * os;
        // Two pixels share one cb and cr. For an odd w = 5 the last pair reads bytes 8 to 11 of a
        // row padded to 12, and the test on x + 1 drops the pixel that doesn't exist.
        for (int x = 0; x < w; x += 2) {
            const uint8_t* g = src + static_cast<size_t>(x) * 2;
            const int cb = g[1] - 128, cr = g[3] - 128;
            PutYcc(dst + static_cast<size_t>(x) * 3, g[0], cb, cr);
            if (x + 1 < w) PutYcc(dst + static_cast<size_t>(x + 1) * 3, g[2], cb, cr);
        }
    }
    std::vector<uint8_t> tmp;
    // The turn touches all h rows of out, so it needs room for the whole image.
    if (outSize >= os * static_cast<size_t>(h)) SwapRows(out, h, static_cast<int>(os), tmp);
}

void ConvertPlanar420ToRgb24(const uint8_t* in, size_t length, int w, int h, uint8_t* out, size_t outSize) {
    if (w <= 0 || h <= 0) return;
    const size_t ls = static_cast<size_t>(Stride(w, 8)), cs = static_cast<size_t>(Stride(w / 2, 8));
    const size_t os = static_cast<size_t>(Stride(w, 24));
    if (length < FrameBytes(w, h, 12) || outSize < os * static_cast<size_t>(h)) return;
    const uint8_t* cbPlane = in + ls * static_cast<size_t>(h);
    const uint8_t* crPlane = cbPlane + cs * static_cast<size_t>(h / 2);
    for (int r = 0; r < h / 2; ++r) {
        for (int c = 0; c < w / 2; ++c) {
            const int cb = cbPlane[static_cast<size_t>(r) * cs + c] - 128;
            const int cr = crPlane[static_cast<size_t>(r) * cs + c] - 128;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const size_t y = static_cast<size_t>(2 * r + dy), x = static_cast<size_t>(2 * c + dx);
                    PutYcc(out + y * os + x * 3, in[y * ls + x], cb, cr);
                }
            }
        }
    }
    std::vector<uint8_t> tmp;
    SwapRows(out, h, static_cast<int>(os), tmp);
}

bool CopyDibRectPixels(imaging::HDIB dib, const RECT* rc, uint8_t* dst, size_t dstSize) {
    if (dst == nullptr || imaging::DibBitCount(dib) != 24) return false;
    const int w = imaging::DibWidth(dib), h = imaging::DibHeight(dib);
    const RECT r = rc ? *rc : RECT{0, 0, w, h};
    // An empty rectangle passes and copies nothing. An inverted one must stop here, since its
    // negative width would become huge when cast to size_t below.
    if (r.left < 0 || r.top < 0 || r.right > w || r.bottom > h || r.left > r.right || r.top > r.bottom) return false;
    const size_t rowBytes = static_cast<size_t>(r.right - r.left) * 3;
    if (dstSize < rowBytes * static_cast<size_t>(r.bottom - r.top)) return false;
    const Canvas c{imaging::DibBits(dib), w, h, 24, imaging::DibStride(dib)};
    for (int y = r.top; y < r.bottom; ++y) {
        if (rowBytes) std::memcpy(dst, PixelAt(c, r.left, y), rowBytes);
        dst += rowBytes;
    }
    return true;
}

size_t FrameBytes(int w, int h, int b) {
    if (w <= 0 || h <= 0) return 0;
    // Each plane pads its own rows, so one stride can't size the frame. For 640 x 480 it is 307200
    // luma bytes plus twice 76800 chroma, 460800 in all.
    if (b == 12)
        return static_cast<size_t>(Stride(w, 8)) * static_cast<size_t>(h) +
               2 * static_cast<size_t>(Stride(w / 2, 8)) * static_cast<size_t>(h / 2);
    return static_cast<size_t>(Stride(w, b)) * static_cast<size_t>(h);
}

// ---- the callback object

CGrabberCallback::CGrabberCallback() = default;

CGrabberCallback::~CGrabberCallback() {
    std::lock_guard lk(lock_);
    imaging::FreeDib(m_hFrameDib);
    m_hFrameDib = nullptr;
    m_hImageDib = nullptr;  // the host's, not ours to free
    m_hOwnerWnd = 0;
}

HRESULT CGrabberCallback::BufferCB(double sampleTime, uint8_t* buffer, size_t length) {
    (void)sampleTime;
    FrameBufferCallback(buffer, length);
    return sys::S_OK;
}

// lock_ stays held through mirroring, copying and drawing, so a setter called meanwhile takes
// effect from the next frame. The early return for a short frame skips the grab too, which then
// stays pending.
void CGrabberCallback::FrameBufferCallback(uint8_t* buffer, size_t length) {
    {
        std::lock_guard lk(lock_);
        const int w = m_nWidth, h = m_nHeight, b = m_nBitCount;
        const size_t need = FrameBytes(w, h, b);
        // A sample shorter than the frame it claims to be is left alone.
        if (buffer == nullptr || need == 0 || length < need) return;
        std::vector<uint8_t> tmp;
        // Exchanges top and bottom. Planar frames turn plane by plane, since swapping across plane
        // borders would mix luma with chroma.
        if (m_bMirrorX) {
            if (b == 8 || b == 16 || b == 24 || b == 32) {
                SwapRows(buffer, h, Stride(w, b), tmp);
            } else if (b == 12) {
                const int ls = Stride(w, 8), cs = Stride(w / 2, 8);
                SwapRows(buffer, h, ls, tmp);
                uint8_t* cbPlane = buffer + static_cast<size_t>(ls) * h;
                SwapRows(cbPlane, h / 2, cs, tmp);
                SwapRows(cbPlane + static_cast<size_t>(cs) * (h / 2), h / 2, cs, tmp);
            }
        }
        // Exchanges left and right. Row padding stays out of it, or it would land at the left
        // edge.
        if (m_bMirrorY) {
            const size_t s = static_cast<size_t>(Stride(w, b));
            if (b == 8) {
                for (int r = 0; r < h; ++r) std::reverse(buffer + r * s, buffer + r * s + w);
            } else if (b == 12) {
                const size_t ls = static_cast<size_t>(Stride(w, 8)), cs = static_cast<size_t>(Stride(w / 2, 8));
                for (int r = 0; r < h; ++r) std::reverse(buffer + r * ls, buffer + r * ls + w);
                uint8_t* chroma = buffer + ls * static_cast<size_t>(h);
                for (int r = 0; r < 2 * (h / 2); ++r) std::reverse(chroma + r * cs, chroma + r * cs + w / 2);
            } else if (b == 16) {
                // Leaving out the last byte keeps luma on even bytes: for w = 4, Y0 U0 Y1 V0 Y2 U1
                // Y3 V1 becomes Y3 U1 Y2 V0 Y1 U0 Y0 V1. Reversing all eight would put V1 where
                // luma belongs.
                for (int r = 0; r < h; ++r) std::reverse(buffer + r * s, buffer + r * s + 2 * static_cast<size_t>(w) - 1);
            } else if (b == 24) {
                for (int r = 0; r < h; ++r) {
                    uint8_t* row = buffer + r * s;
                    // Moves whole 3-byte pixels, because reversing single bytes would also
                    // exchange blue and red.
                    for (int j = 0; j < w / 2; ++j) std::swap_ranges(row + 3 * j, row + 3 * j + 3, row + 3 * (w - 1 - j));
                }
            }
        }
        // The copy comes before the post so that the receiver finds this frame, and the smaller of
        // the two sizes bounds it.
        if (m_hOwnerWnd != 0 && m_hImageDib != nullptr && site_ != nullptr) {
            std::memcpy(imaging::DibBits(m_hImageDib), buffer, std::min(length, imaging::DibBitsSize(m_hImageDib)));
            site_->PostMessage(m_hOwnerWnd, WM_VIDEO_FRAME, 0, 0);
        }
        if (m_hFrameDib != nullptr) DrawMarks(buffer);
    }
    // Outside the block because ServeGrab takes lock_ itself, and one thread can't lock a
    // std::mutex twice.
    if (m_bGrabPending.load()) ServeGrab(buffer, length);
}

// Runs with lock_ held. The frame DIB lends only its geometry; the pixels drawn on are the
// buffer's. At 8 bits only the rectangle shows, since the other shapes need 24.
void CGrabberCallback::DrawMarks(uint8_t* buffer) {
    const Canvas c{buffer, imaging::DibWidth(m_hFrameDib), imaging::DibHeight(m_hFrameDib),
                   imaging::DibBitCount(m_hFrameDib), imaging::DibStride(m_hFrameDib)};
    if (!RectEmpty(m_rcRect)) DrawDibRectOverlay(c, m_rcRect, m_clrRect);
    if (!RectEmpty(m_rcCircle)) DrawDibCircle(c, m_rcCircle, m_clrCircle);
    if (!(m_ptCross == POINT{-100, -100})) DrawDibCross(c, m_ptCross, m_clrCross);
    if (!RectEmpty(m_rcCrossRect)) DrawDibCrossInRect(c, m_rcCrossRect, m_clrCrossRect);
    if (!RectEmpty(m_rcCircleCross))
        DrawDibCircleWithCross(c, m_rcCircleCross, m_clrCircleCross0, m_clrCircleCross1, m_nExtLen);
}

void CGrabberCallback::ServeGrab(const uint8_t* buffer, size_t length) {
    int w, h, b;
    std::string subtype;
    {
        // Copied out and released before grabLock_ is taken, so the two locks never nest and can't
        // deadlock over their order.
        std::lock_guard lk(lock_);
        w = m_nWidth;
        h = m_nHeight;
        b = m_nBitCount;
        subtype = m_subtype;
    }
    std::lock_guard g(grabLock_);
    // Tested again under the lock, because ClearGrab may have run since the caller looked. A grab
    // armed without a target stays pending for a later frame.
    if (!m_bGrabPending.load() || m_pGrabBits == nullptr || m_hGrabSignal == nullptr) return;
    if (b == 24 && subtype == "RGB24")
        std::memcpy(m_pGrabBits, buffer, std::min(length, grabSize_));
    else if (b == 16 && subtype == "YUY2")
        ConvertYuy2ToRgb24(buffer, length, w, h, m_pGrabBits, grabSize_);
    else if (b == 12)
        ConvertPlanar420ToRgb24(buffer, length, w, h, m_pGrabBits, grabSize_);
    // Set only after the copy has ended. Clearing the fields then makes the grab one-shot.
    m_hGrabSignal->Set();
    m_hGrabSignal = nullptr;
    m_bGrabPending = false;
    m_pGrabBits = nullptr;
    grabSize_ = 0;
}

void CGrabberCallback::SetFormat(int width, int height, int bitCount) {
    std::lock_guard lk(lock_);
    m_nWidth = width;
    m_nHeight = height;
    m_nBitCount = bitCount;
    imaging::FreeDib(m_hFrameDib);
    m_hFrameDib = imaging::CreateDib(width, height, bitCount);
}

int CGrabberCallback::Width() const { std::lock_guard lk(lock_); return m_nWidth; }
int CGrabberCallback::Height() const { std::lock_guard lk(lock_); return m_nHeight; }
int CGrabberCallback::BitCount() const { std::lock_guard lk(lock_); return m_nBitCount; }
void CGrabberCallback::SetSubtype(const std::string& s) { std::lock_guard lk(lock_); m_subtype = s; }

void CGrabberCallback::SetMirror(bool x, bool y) {
    std::lock_guard lk(lock_);
    m_bMirrorX = x;
    m_bMirrorY = y;
}
bool CGrabberCallback::MirrorX() const { std::lock_guard lk(lock_); return m_bMirrorX; }
bool CGrabberCallback::MirrorY() const { std::lock_guard lk(lock_); return m_bMirrorY; }

// An empty rectangle, here or in the rectangle setters below, turns that mark off.
void CGrabberCallback::SetRect(const RECT& rc, COLORREF c) { std::lock_guard lk(lock_); m_rcRect = rc; m_clrRect = c; }
void CGrabberCallback::SetCircle(const RECT& rc, COLORREF c) { std::lock_guard lk(lock_); m_rcCircle = rc; m_clrCircle = c; }
void CGrabberCallback::SetCross(const POINT& pt, COLORREF c) { std::lock_guard lk(lock_); m_ptCross = pt; m_clrCross = c; }
void CGrabberCallback::SetCrossRect(const RECT& rc, COLORREF c) { std::lock_guard lk(lock_); m_rcCrossRect = rc; m_clrCrossRect = c; }
void CGrabberCallback::SetCircleCross(const RECT& rc, COLORREF c0, COLORREF c1, int extLen) {
    std::lock_guard lk(lock_);
    m_rcCircleCross = rc;
    m_clrCircleCross0 = c0;
    m_clrCircleCross1 = c1;
    m_nExtLen = extLen;
}

void CGrabberCallback::SetOwner(IViskelSite* site, intptr_t owner) {
    std::lock_guard lk(lock_);
    site_ = site;
    m_hOwnerWnd = owner;
}

// Once this returns, no frame writes to the previous image, so the host must switch here before
// freeing that one.
void CGrabberCallback::SetImage(imaging::HDIB image) { std::lock_guard lk(lock_); m_hImageDib = image; }

// Waits for a frame in progress. The image handle stays, but without an owner nothing is copied to
// it.
void CGrabberCallback::DetachSite() {
    std::lock_guard lk(lock_);
    site_ = nullptr;
    m_hOwnerWnd = 0;
}

void CGrabberCallback::ArmGrab() {
    std::lock_guard g(grabLock_);
    m_bGrabPending = true;
}

// All three fields change under one lock, so ServeGrab sees a complete target or none. bits and
// signal must stay valid until ClearGrab returns.
void CGrabberCallback::SetGrabTarget(uint8_t* bits, size_t size, sys::AutoResetEvent* signal) {
    std::lock_guard g(grabLock_);
    m_pGrabBits = bits;
    grabSize_ = size;
    m_hGrabSignal = signal;
}

// Waits for a copy in progress, so afterwards the destination can be freed even if no frame ever
// came.
void CGrabberCallback::ClearGrab() {
    std::lock_guard g(grabLock_);
    m_bGrabPending = false;
    m_pGrabBits = nullptr;
    grabSize_ = 0;
    m_hGrabSignal = nullptr;
}

}  // namespace viskel
