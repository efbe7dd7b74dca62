// Device contexts over model-owned RGB32 surfaces: pens, brushes, lines, arcs, text, XOR drawing.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Windows colour 0x00BBGGRR; surfaces hold 0x00RRGGBB (converted here, once).
using COLORREF = uint32_t;
constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr uint32_t ToPixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
constexpr COLORREF FromPixel(uint32_t p) { return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

enum : int { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_NULL = 5 };
enum : int { R2_BLACK = 1, R2_NOT = 6, R2_XORPEN = 7, R2_NOTXORPEN = 10, R2_COPYPEN = 13, R2_WHITE = 16 };
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : uint32_t { SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6, SRCINVERT = 0x00660046 };

struct Point { int x = 0, y = 0; };
struct Size { int cx = 0, cy = 0; };

// left/top inclusive, right/bottom exclusive, as the framework's rectangles.
struct WinRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const WinRect&) const = default;
};

struct Pen {
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};
struct Brush {
    bool null = false;  // the hollow brush: shapes are not filled
    COLORREF color = RGB(255, 255, 255);
};
inline Pen CreatePen(int style, int width, COLORREF c) { return Pen{style, width, c}; }
inline Brush CreateSolidBrush(COLORREF c) { return Brush{false, c}; }
inline Brush NullBrush() { return Brush{true, 0}; }

// Text the built-in font cannot draw (Chinese): kept beside the pixels so that a front end
// can draw it with a real font; the model draws only its background.
struct TextRun {
    int x = 0, y = 0;        // top-left, pixels
    int width = 0, height = 0;
    std::string text;        // UTF-8
    COLORREF color = 0;
};

// An RGB32 image owned by the model (a view's drawing, a bitmap face). The lock lets the
// run thread and the UI thread draw while the front end copies it.
class Surface {
public:
    Surface() = default;
    Surface(int width, int height, uint32_t pixel = 0xFFFFFF);
    Surface(const Surface& other);
    Surface& operator=(const Surface& other);

    // New size; the old pixels are kept where they fit, the rest is filled.
    void Resize(int width, int height, uint32_t pixel = 0xFFFFFF);
    int Width() const;
    int Height() const;
    // 0x00RRGGBB, or 0 outside.
    uint32_t Pixel(int x, int y) const;
    // Counts changes; the front end repaints when it moved.
    uint64_t Version() const;
    // A copy of the pixels, rows top to bottom.
    std::vector<uint32_t> Copy(int* width, int* height) const;
    std::vector<TextRun> TextRuns() const;

    // For Dc: the caller holds Mutex().
    std::mutex& Mutex() const { return mutex_; }
    uint32_t* BitsLocked() { return pixels_.data(); }
    const uint32_t* BitsLocked() const { return pixels_.data(); }
    int WidthLocked() const { return width_; }
    int HeightLocked() const { return height_; }
    // A change of the whole surface, or of one rectangle (clipped here).
    void TouchLocked();
    void TouchLocked(const WinRect& r);
    // The rectangles changed since the last call, at most a few (else their union), and
    // whether the text runs changed; both are reset. One front end per surface takes them.
    std::vector<WinRect> TakeDirtyLocked(bool* runsChanged);
    uint64_t VersionLocked() const { return version_; }
    void AddRunLocked(TextRun run);
    const std::vector<TextRun>& RunsLocked() const { return runs_; }
    // Runs that lie wholly inside the rectangle are painted over.
    void CoverRunsLocked(int l, int t, int r, int b);

private:
    mutable std::mutex mutex_;
    int width_ = 0, height_ = 0;
    std::vector<uint32_t> pixels_;
    std::vector<TextRun> runs_;
    uint64_t version_ = 0;
    std::vector<WinRect> dirty_;
    bool runsChanged_ = false;
};

// Drawing state and primitives over one surface. Cheap to copy; any thread. Each primitive
// takes the surface's lock for its own duration.
class Dc {
public:
    Dc() = default;
    explicit Dc(Surface* surface) : surface_(surface) {}
    bool Valid() const { return surface_ != nullptr; }
    Surface* GetSurface() const { return surface_; }
    int Width() const;
    int Height() const;
    WinRect GetClipBox() const;

    Pen SelectPen(const Pen& pen);  // returns the previous pen
    Brush SelectBrush(const Brush& brush);
    const Pen& CurrentPen() const { return pen_; }
    COLORREF SetTextColor(COLORREF c);
    COLORREF SetBkColor(COLORREF c);
    int SetBkMode(int mode);
    int GetBkMode() const { return bkMode_; }
    int SetROP2(int mode);
    int GetROP2() const { return rop2_; }
    // Character cell height in pixels of the built-in font (multiples of 8 scale it).
    int SetFontHeight(int pixels);
    int GetFontHeight() const { return fontHeight_; }

    COLORREF SetPixel(int x, int y, COLORREF c);  // the colour set, CLR_INVALID outside
    COLORREF GetPixel(int x, int y) const;        // CLR_INVALID outside
    Point MoveTo(int x, int y);                   // the previous position
    Point GetCurrentPosition() const { return pos_; }
    // Line with the pen from the current position; the end pixel is not drawn.
    bool LineTo(int x, int y);
    // Outline with the pen, inside with the brush; right and bottom excluded.
    bool Rectangle(int l, int t, int r, int b);
    void FillRect(const WinRect& rc, COLORREF c);  // plain fill, copy mode
    void FillSolidRect(int x, int y, int w, int h, COLORREF c) { FillRect({x, y, x + w, y + h}, c); }
    bool Ellipse(int l, int t, int r, int b);
    // Elliptic arc inside the box, counter-clockwise from the radial through (xs, ys) to the
    // radial through (xe, ye); equal radials draw the whole ellipse. Position unchanged.
    bool Arc(int l, int t, int r, int b, int xs, int ys, int xe, int ye);
    // Text with the built-in font, top-left at (x, y), in the text colour; the background
    // cell is filled with the background colour in OPAQUE mode. A text with characters
    // beyond ASCII is kept as a TextRun of the surface instead of glyph pixels.
    bool TextOut(int x, int y, std::string_view text);
    Size GetTextExtent(std::string_view text) const;
    // Copies a block of another surface with SRCCOPY, SRCINVERT, SRCAND or SRCPAINT.
    bool BitBlt(int x, int y, int w, int h, const Surface& src, int sx, int sy, uint32_t rop);
    // Copies a block of another surface but its pixels equal to transparent (a raw surface
    // value: one outside 0x00RRGGBB never matches a drawn pixel), with the text runs that lie
    // wholly inside the block. With onto, only pixels that still hold that value take the copy.
    bool TransparentBlt(int x, int y, int w, int h, const Surface& src, int sx, int sy, uint32_t transparent,
                        std::optional<uint32_t> onto = std::nullopt);

private:
    // The pixels of the line without its end pixel; a line reaching far off the surface is
    // cut to the surface first, and phase then counts the pixels cut off its start.
    void LinePixels(int x0, int y0, int x1, int y1, std::vector<Point>& out, size_t* phase = nullptr) const;
    // phase: the path's first pixel is this far into the dash pattern.
    void StrokePixels(const std::vector<Point>& path, std::vector<Point>& out, size_t phase = 0) const;
    // How far off the surface a stroke may reach and still not touch it.
    int Margin() const;
    int PenWidth() const;
    void ApplyPen(std::vector<Point>& pts);

    Surface* surface_ = nullptr;
    Pen pen_;
    Brush brush_;
    COLORREF textColor_ = 0;
    COLORREF bkColor_ = RGB(255, 255, 255);
    int bkMode_ = OPAQUE;
    int rop2_ = R2_COPYPEN;
    int fontHeight_ = 8;
    Point pos_;
};

}  // namespace ui
