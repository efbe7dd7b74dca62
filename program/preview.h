// The program preview: reads the line store with an interpreter of its own, finds the
// program's extents, scale, origin and parking point, and draws every block pixel by pixel with
// the axes, the pierce points that can be picked, and the ruler.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

namespace ui { class Dc; }

// --- published view transform (the minima and the scale are in core/axis_counters.h) ---
extern std::atomic<double> g_previewStepEq;      // um per pulse, X and Y of the preview
extern std::atomic<int> g_viewMaxX, g_viewMaxY;  // preview pulses, program extent (Y up)
extern std::atomic<int> g_viewMaxZ;              // preview pulses
extern std::atomic<int> g_parkOffsetX;           // preview pulses of the parking point
extern std::atomic<int> g_parkOffsetY;           // preview pulses
extern std::atomic<double> g_viewPanStep;        // preview pulses per pan step
extern std::atomic<int> g_viewHalfWidth;         // pixels, half the full-screen client width
extern std::atomic<int> g_viewHalfHeight;        // pixels, half the full-screen client height
extern std::atomic<int> g_traceOriginX;          // screen pulses of the axes' origin
extern std::atomic<int> g_traceOriginY;          // screen pulses
extern std::atomic<int> g_scanModalMotion;       // 1 straight, 2 cw, 3 ccw, 7 spline, 8 spline start
extern std::atomic<unsigned char> g_programUsesM50;  // set when the program holds M50; never cleared

// The preview's own laser layer (0..4 colour the lines): set from the N word of an M07 block,
// kept between previews. The runner's layer is never touched by a repaint.
extern std::atomic<int> g_previewLayer;

// --- inputs owned elsewhere in the interface ---
extern std::atomic<double> g_simZoom;      // zoom factor of the preview, 1.0 at start
extern std::atomic<int> g_cameraViewOn;    // 1 while the camera view is open: G01 blocks numbered
extern std::atomic<int> g_headParkSlot;    // parking point of the part 0..8, -1 none

// --- pick table of the pierce points (user-interface thread only) ---
constexpr int kPickEntries = 1000;
extern int g_pickLine[kPickEntries];   // row of the M07 block
extern float g_pickX[kPickEntries];    // pixels, pen x + 30 at that block
extern float g_pickY[kPickEntries];    // pixels, pen y at that block
extern int g_pickTotal;                // entries of the finished preview
// g_pickCount and g_pickSelected are declared with the plot primitives (program/plot.h).

// Row at which the last preview stopped because loops nested deeper than its stack, or -1.
extern int g_previewNestingStopRow;
// Row of the first loop call the run repeats until it is stopped (no count of 1 or more), or -1;
// its call word.
extern int g_previewEndlessCallRow;
extern char g_previewEndlessCallWord[14];

constexpr int kPreviewLoopDepth = 10;     // loop stack entries
constexpr int kPreviewMaxLoopCalls = 10000;

// Draws the whole program into dc (the drawing view's context). A loop label that is missing,
// or more than kPreviewMaxLoopCalls calls, leave the view without axes, path or ruler.
void DrawProgramPreview(ui::Dc* dc);

// Puts the live trace's origin at (x0, y0) screen pulses. Outside a run the trace starts there;
// while a run moves the head the trace keeps its distance from the origin, so that what it draws
// after a repaint, a zoom or a pan still falls on the picture.
void PlaceTraceOrigin(int x0, int y0);
// True while a run drives the trace; a preview then leaves the trace where the head is.
bool RunOwnsTrace();

// Called by the drawing pass after each row it reads, with the pen's point in mm of the
// program (before the view's turn): a test compares it with where a run ends the row. An
// empty hook is not called. User-interface thread.
using PreviewRowHook = std::function<void(int row, double xMm, double yMm)>;
void SetPreviewRowHook(PreviewRowHook hook);
// Called by the drawing pass with points along what it draws for each row, in order, in the same
// mm: the ends of straight pieces and points close along arcs, spirals and spline curves. A test
// compares them with the path a run takes. User-interface thread.
void SetPreviewPathHook(PreviewRowHook hook);
