// The head marker of the teach view: fits the teach view to the taught points and the head,
// computes the head's pixel, and moves the XOR marker there.
#pragma once
#include <atomic>

namespace ui { class Dc; }

extern std::atomic<float> g_teachViewMinX, g_teachViewMaxX;  // mm, extent of the teach view
extern std::atomic<float> g_teachViewMinY, g_teachViewMaxY;  // mm
extern std::atomic<float> g_teachViewScale;                  // pixels per mm, zoom included
extern std::atomic<int> g_teachViewOriginX;                  // pixels of (min X, min Y); 20 at start
extern std::atomic<int> g_teachViewOriginY;                  // pixels; 380 at start
extern std::atomic<int> g_teachFitAxis;                      // 1 X sets the scale, 2 Y
extern std::atomic<unsigned char> g_teachAutoFit;            // 1: the axis giving the smaller scale
extern std::atomic<unsigned char> g_headMarkerShown;         // the marker is on the screen
extern std::atomic<int> g_headMarkerX, g_headMarkerY;        // pixels, where the marker was drawn

// Widens the teach view with the head, fits its scale and puts the head's pixel in
// g_viewOffsetX/Y.
void ComputeHeadMarkerPos();

// Moves the marker to g_viewOffsetX/Y (erasing it at its old place when it is shown).
void MoveHeadMarker(ui::Dc* dc);
