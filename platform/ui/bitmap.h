// Generated bitmaps: a template's label drawn on a plate, for toolbar buttons and button faces.
#pragma once
#include "platform/ui/dc.h"
#include "platform/ui/resource.h"

namespace ui {

enum class FaceState { Normal, Pressed, Grey };

// Renders the template into out (resized to the template's size).
void RenderBitmap(const BitmapTemplate& bitmap, FaceState state, Surface& out);
// The same for a bitmap of the current resources; false (out untouched) when it is unknown.
bool RenderBitmap(int bitmapId, FaceState state, Surface& out);

}  // namespace ui
