// Drawing of shapes into the view: the pixel pen, each element kind, the bounding box, fitting
// a shape into a box, the thumbnail grid, the preview frame and a library page.
#pragma once
#include <string>

#include "platform/ui/dc.h"
#include "shapes/shape_file.h"

namespace lintrum {

// Where drawing goes: the view's surface (its size is the view's). Null draws nothing.
void SetDrawSurface(ui::Surface* surface);
ui::Surface* DrawSurface();

extern int g_penX, g_penY;                  // pixels, the pen of the primitives
extern int g_drawOffsetX, g_drawOffsetY;    // pixels, screen position of the shape origin
extern double g_previewScale;               // pixels per shape unit of the preview

// Pen primitives; screen y grows downwards. Coordinates far beyond any view saturate there.
void PenMoveTo(int x, int y);
void PenMoveBy(int dx, int dy);
void PenLineBy(int dx, int dy, int colour);  // colour 1 white, 9 red
void DrawCircleAt(int dx, int dy, int r);
// Arc from the pen to pen + (ex, ey) about pen + (cx, cy), clockwise on the screen or not.
void PenArcBy(int ex, int ey, int cx, int cy, int r, bool clockwise);
void DrawPointMark(int dx, int dy);
void DrawLineMark(int dx, int dy);
void DrawTextAt(const std::string& text, int x, int y);
void DrawTextAtPen(const std::string& text);

// Draws element i of g_elementList (i >= 1) from its predecessor's end point.
void DrawElement(size_t i, bool annotate, int offX, int offY, double scale);
void DrawShapeElements(int offX, int offY, double scale, bool annotate);

struct Extents {
    double maxX = 0, maxY = 0, minX = 0, minY = 0;
};
// Bounding box of the current shape in shape units, arcs by the axis points they pass.
Extents GetShapeExtents();

struct Fit {
    double scale = 1;
    int offX = 0, offY = 0;
};
// Scales the shape's box into the given box with 10 pixels to spare each side in the tighter
// direction, centred. A shape without width and height keeps scale 1.
Fit FitShapeToBox(int left, int top, int width, int height);

// The largest size a shape value may have (mm): beyond it, or not a finite number, a shape
// can be neither fitted on the screen nor written as a program.
constexpr double kMaxShapeValue = 1e6;
// The index of the first element of the current shape whose values can't be drawn, 0 when
// every one can.
size_t FirstUndrawableElement();
// The message for that element of the named shape.
std::string UndrawableMessage(const std::string& shapeName, size_t element);

void DrawThumbnailGrid();
void DrawPreviewFrame();
void DrawLibraryPage(int base);
void RedrawPreview();
inline void ShowPreview() { RedrawPreview(); }

}  // namespace lintrum
