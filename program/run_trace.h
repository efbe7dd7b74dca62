// The run's trace and the head marker as the drawing view shows them. The run draws both
// straight onto the view from its own thread; kept here, a repaint of the view (an erase, a
// resize, the preview drawn again) puts them back instead of wiping them.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/ui/dc.h"

// One trace pixel at (x, y) of the view in the colour given; kept for the view's repaints.
void KeepTracePixel(ui::Dc* dc, int x, int y, ui::COLORREF colour);
// The head marker by exclusive or at (left, top): drawn where none shows on that surface,
// taken away where one does.
void ToggleHeadMarker(ui::Dc* dc, const ui::Surface& bitmap, int left, int top);
bool HeadMarkerShownAt(const ui::Dc* dc, int left, int top);
// The head marker moves to (left, top): the one marker of that surface, wherever it showed, goes
// first, so a marker whose place a thread lost (a repaint that moved the head's pixel meanwhile)
// does not stay behind on the view.
void PlaceHeadMarker(ui::Dc* dc, const ui::Surface& bitmap, int left, int top);
// A run starts: the trace it draws replaces the one kept.
void ForgetTrace();
// The run that draws the trace starts in the work offset (X, Y, mm) given: its zero is the
// picture's origin while the trace is kept, whatever offset the run goes on to.
void KeepTraceOffset(float x, float y);
// The work offset (X, Y, mm) whose zero the picture's origin stands for: the one the kept trace's
// run started in, or the one in force while no trace is kept.
void PictureOffset(float* x, float* y);
// The surface was wiped by a drawing of its own: the markers on it are gone.
void ForgetHeadMarkers(const ui::Surface* surface);
// The surface goes away: nothing is kept for it.
void ForgetSurface(const ui::Surface* surface);
// Repaints under the trace: `below` draws the picture (erasing first when it erases), then the
// kept trace goes on top, mapped onto the picture now shown, and the markers with it (or they
// are dropped, as a preview drawn while no run moves the head drops them). Nothing the run
// draws meanwhile is lost: it waits for the repaint.
void RepaintUnderTrace(ui::Dc& dc, bool erases, bool keepMarkers, const std::function<void()>& below);
// The markers shown on a surface, (left, top) each, for tests.
std::vector<std::pair<int, int>> HeadMarkersOn(const ui::Surface* surface);
// The pixels kept, for tests.
size_t KeptTracePixels();
