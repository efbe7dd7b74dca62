// Button and toolbar faces generated from their templates: a bevelled plate with its label.
#include "platform/ui/bitmap.h"

#include <algorithm>

namespace ui {

namespace {
// Averages each channel by itself, dropping halves: 0xFF0000 with 0xC0C0C0 gives 0xDF6060.
uint32_t Blend(uint32_t a, uint32_t b) {
    uint32_t r = (((a >> 16) & 0xFF) + ((b >> 16) & 0xFF)) / 2;
    uint32_t g = (((a >> 8) & 0xFF) + ((b >> 8) & 0xFF)) / 2;
    uint32_t bl = ((a & 0xFF) + (b & 0xFF)) / 2;
    return (r << 16) | (g << 8) | bl;
}
}  // namespace

void RenderBitmap(const BitmapTemplate& bitmap, FaceState state, Surface& out) {
    int w = std::max(bitmap.width, 1), h = std::max(bitmap.height, 1);
    out.Resize(w, h);
    uint32_t plate = bitmap.plate & 0xFFFFFF, ink = bitmap.ink & 0xFFFFFF;
    if (state == FaceState::Grey) {
        plate = Blend(plate, 0xC0C0C0);
        ink = 0x808080;
    }
    Dc dc(&out);
    dc.FillRect(WinRect{0, 0, w, h}, FromPixel(plate));
    COLORREF light = RGB(255, 255, 255), dark = RGB(64, 64, 64);
    // Swapping the two edge colours makes the plate look sunk.
    if (state == FaceState::Pressed) std::swap(light, dark);
    dc.SelectPen(CreatePen(PS_SOLID, 1, light));
    // LineTo leaves out its end pixel and the next line starts there, so the corners are drawn
    // once and the bottom left one stays light.
    dc.MoveTo(0, h - 1);
    dc.LineTo(0, 0);
    dc.LineTo(w - 1, 0);
    dc.SelectPen(CreatePen(PS_SOLID, 1, dark));
    dc.LineTo(w - 1, h - 1);
    dc.LineTo(0, h - 1);
    // The largest whole scale of the built-in font that fits inside the bevel.
    int scale = 1;
    // Measured at scale 1. A label of 18 x 8 on a 60 x 24 face gets scale 2, since 24 rows at
    // scale 3 exceed the 20 inside the bevel.
    dc.SetFontHeight(8);
    Size one = dc.GetTextExtent(bitmap.label);
    while (one.cx > 0 && (scale + 1) * one.cx <= w - 4 && (scale + 1) * one.cy <= h - 4) ++scale;
    dc.SetFontHeight(8 * scale);
    Size ext = dc.GetTextExtent(bitmap.label);
    int shift = state == FaceState::Pressed ? 1 : 0;
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(FromPixel(ink));
    // A glyph fills 5 x 7 of its 6 x 8 cell, so half a scale is added to centre the ink.
    dc.TextOut((w - ext.cx) / 2 + shift + scale / 2, (h - ext.cy) / 2 + shift + scale / 2, bitmap.label);
}

bool RenderBitmap(int bitmapId, FaceState state, Surface& out) {
    const BitmapTemplate* b = Resources().Bitmap(bitmapId);
    if (!b) return false;
    RenderBitmap(*b, state, out);
    return true;
}

}  // namespace ui
