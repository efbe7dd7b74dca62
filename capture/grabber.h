// The frame callback of the capture control: mirrors each frame in place, copies it to the
// host's image with a notification, draws the overlay marks into it and serves a one-shot grab.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "capture/viskel_typelib.h"
#include "platform/imaging/dib.h"
#include "platform/sys/event.h"

namespace viskel {

// A frame seen as an image: rows bottom row first, image row y at stored row height - 1 - y.
struct Canvas {
    uint8_t* bits = nullptr;
    int width = 0, height = 0, bitCount = 0, stride = 0;
};

// Drawing primitives; none writes a pixel outside the image.
void DrawDibRectOverlay(const Canvas& c, RECT rc, COLORREF colour);
void InvertDibRect8(const Canvas& c, const RECT& clipped);
void DrawDibRect24(const Canvas& c, const RECT& clipped, COLORREF colour);
void DrawDibCircle(const Canvas& c, const RECT& rc, COLORREF colour);
void DrawDibCross(const Canvas& c, POINT pt, COLORREF colour);
void DrawDibCrossInRect(const Canvas& c, const RECT& rc, COLORREF colour);
void DrawDibCircleWithCross(const Canvas& c, const RECT& rc, COLORREF circle, COLORREF cross, int extLen);

int ClampColourByte(int v);
// Packed 4:2:2 (y0 u y1 v) of w x h at its own stride into a 24-bit image of the same size,
// then turned bottom row first. Writes only inside both.
void ConvertYuy2ToRgb24(const uint8_t* in, size_t length, int w, int h, uint8_t* out, size_t outSize);
// Planar 4:2:0 (luma, Cb, Cr planes, rows padded to 4 bytes) into a 24-bit image, then turned.
void ConvertPlanar420ToRgb24(const uint8_t* in, size_t length, int w, int h, uint8_t* out, size_t outSize);

// Copies the pixels of rc (whole image when null) of a 24-bit image, rows top to bottom, three
// bytes each in stored order, into dst of dstSize bytes. False when dst is null or too small, the
// image isn't 24-bit, or rc doesn't lie inside the image.
bool CopyDibRectPixels(imaging::HDIB dib, const RECT* rc, uint8_t* dst, size_t dstSize);

// Bytes a frame of this geometry must hold before the callback touches it; 0 when it has none.
size_t FrameBytes(int width, int height, int bitCount);

class CGrabberCallback {
public:
    CGrabberCallback();
    ~CGrabberCallback();
    CGrabberCallback(const CGrabberCallback&) = delete;
    CGrabberCallback& operator=(const CGrabberCallback&) = delete;

    uint32_t AddRef() { return ++m_cRef; }
    uint32_t Release() { return --m_cRef; }  // never frees itself: it lives as long as the control

    // The grabber's per-frame entry, streaming thread.
    HRESULT BufferCB(double sampleTime, uint8_t* buffer, size_t length);
    void FrameBufferCallback(uint8_t* buffer, size_t length);

    // User-interface thread. The frame geometry and its image, set while no frame flows.
    void SetFormat(int width, int height, int bitCount);
    int Width() const;
    int Height() const;
    int BitCount() const;
    void SetSubtype(const std::string& subtype);

    void SetMirror(bool x, bool y);
    bool MirrorX() const;
    bool MirrorY() const;
    void SetRect(const RECT& rc, COLORREF c);
    void SetCircle(const RECT& rc, COLORREF c);
    void SetCross(const POINT& pt, COLORREF c);
    void SetCrossRect(const RECT& rc, COLORREF c);
    void SetCircleCross(const RECT& rc, COLORREF c0, COLORREF c1, int extLen);
    void SetOwner(IViskelSite* site, intptr_t owner);
    void SetImage(imaging::HDIB image);
    // Clears the site and owner (the window is going).
    void DetachSite();

    // The grab handshake: arm, then give the destination and the event; the next whole frame
    // is copied, the event set and the fields cleared. Clear ends it whatever happened.
    void ArmGrab();
    void SetGrabTarget(uint8_t* bits, size_t size, sys::AutoResetEvent* signal);
    void ClearGrab();
    bool GrabPending() const { return m_bGrabPending.load(); }

private:
    void DrawMarks(uint8_t* buffer);
    void ServeGrab(const uint8_t* buffer, size_t length);

    mutable std::mutex lock_;  // everything below except the grab fields
    int m_nWidth = 0, m_nHeight = 0, m_nBitCount = 0;
    std::string m_subtype;
    imaging::HDIB m_hFrameDib = nullptr;
    bool m_bMirrorX = false, m_bMirrorY = false;
    RECT m_rcRect{};
    COLORREF m_clrRect = 0xFF0000;
    RECT m_rcCircle{};
    COLORREF m_clrCircle = 0xFFFF00;
    POINT m_ptCross{-100, -100};
    COLORREF m_clrCross = 0x00FF00;
    RECT m_rcCrossRect{};
    COLORREF m_clrCrossRect = 0xFF00FF;
    RECT m_rcCircleCross{};
    COLORREF m_clrCircleCross0 = 0x0000FF;
    COLORREF m_clrCircleCross1 = 0x00FFFF;
    int m_nExtLen = 0;
    IViskelSite* site_ = nullptr;
    intptr_t m_hOwnerWnd = 0;
    imaging::HDIB m_hImageDib = nullptr;

    // The grab: flags for a cheap test per frame, the copy itself under grabLock_ so that the
    // user-interface thread never frees the destination during a copy.
    std::mutex grabLock_;
    std::atomic<bool> m_bGrabPending{false};
    uint8_t* m_pGrabBits = nullptr;
    size_t grabSize_ = 0;
    sys::AutoResetEvent* m_hGrabSignal = nullptr;

    std::atomic<uint32_t> m_cRef{0};
};

}  // namespace viskel
