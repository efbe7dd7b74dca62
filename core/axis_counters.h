// Axis position counters, the step routines that move them with the live trace, and the
// coordinate bar's texts.
#pragma once
#include <atomic>
#include <cstdint>

namespace ui {
class Dc;
class Dialog;
}  // namespace ui

// --- positions, steps; mm (degrees for C and A) = steps x g_mmPerPulse of the axis ---
extern std::atomic<int> g_posX, g_posY, g_posZ, g_posC, g_posA, g_posB;   // steps
extern std::atomic<int> g_posU, g_posV, g_posW, g_posD;                   // steps, second card
extern std::atomic<int> g_workPulsesX, g_workPulsesY, g_workPulsesZ;      // steps
extern std::atomic<int> g_workPulsesC, g_workPulsesA, g_workPulsesB;      // steps
extern std::atomic<int> g_relPulsesX, g_relPulsesY, g_relPulsesZ;         // steps
extern std::atomic<int> g_absPulsesX, g_absPulsesY;                       // steps
extern std::atomic<int> g_stepCount[4];                                   // steps of the move, X Y Z C
extern std::atomic<int> g_stepDirX, g_stepDirY, g_stepDirZ;               // +1/-1 of the last step
extern std::atomic<int> g_lastDirX, g_lastDirY, g_lastDirZ, g_lastDirC;   // +1/-1 last direction marks
extern std::atomic<double> g_shownPos[6];                                 // mm, last text written, X..B

// --- live trace (origin, extents and scale come from the program preview) ---
extern std::atomic<int> g_tracePulseX;        // steps
extern std::atomic<double> g_tracePulseY;     // steps, screen orientation (down is plus)
extern std::atomic<int> g_tracePulseZ;        // steps, turning layout's horizontal
extern std::atomic<int> g_tracePixelX, g_tracePixelY, g_tracePixelZ;  // pixels
extern std::atomic<int> g_viewMinX, g_viewMinY, g_viewMinZ;           // steps, preview extents
extern std::atomic<double> g_viewScale;       // pixels per step
extern std::atomic<int> g_stepDisplayMode;    // 2: Z steps move the trace's X, C steps its Y
extern std::atomic<int> g_stepTrackState;     // 2: Y marks X's direction; > 0: Z marks Y's too
extern std::atomic<int> g_stepCounter;        // the move loops' step counter
extern std::atomic<uint16_t> g_cardModeDisplayBase;  // base of the X and Y texts in card mode
extern std::atomic<int> g_toolMarkX, g_toolMarkY;    // pixels, where the tool marker stands
extern char g_textBuf[256];                   // text of the last bar or banner write
// Replaces g_textBuf whole, under the lock that the bar writes take (any thread).
void SetTextBuffer(const char* text);

// Coordinate bar (dialog bar 190): X 1326, Y 1327, Z 1328, C 1329, A 1330, B 1331.
constexpr int kCoordBarFirstId = 1326;

// The coordinate bar the texts go to; the main frame names it once the bar exists. Until then
// texts go nowhere. Any thread may write the bar's controls.
void SetCoordinateBar(ui::Dialog* bar);
// Writes the texts through this instead (tests record them); null returns to the bar.
using BarTextWriter = void (*)(int controlId, const char* text);
void SetCoordinateBarWriter(BarTextWriter writer);
void SetCoordinateBarText(int controlId, const char* text);

// The tool marker drawer of the drawing view (kind 7 draws, 8 erases); null draws nothing.
extern void (*g_headMarkerDrawer)(ui::Dc* dc, int kind, int x, int y);
// The trace pixel drawer of the drawing view, which keeps the run's trace; null sets the pixel.
using TracePixelDrawer = void (*)(ui::Dc* dc, int x, int y, uint32_t colour);
extern std::atomic<TracePixelDrawer> g_tracePixelDrawer;

int ShowAllCoordinates();
void StepXPlus(ui::Dc* dc, int n, int mode);
void StepXMinus(ui::Dc* dc, int n, int mode);
void StepYPlus(ui::Dc* dc, int n, int mode);
void StepYMinus(ui::Dc* dc, int n, int mode);
void StepZPlus(ui::Dc* dc, int n);
void StepZMinus(ui::Dc* dc, int n);
void StepCPlus(ui::Dc* dc, int n);
void StepCMinus(ui::Dc* dc, int n);
void StepAPlus(ui::Dc* dc, int n);
void StepAMinus(ui::Dc* dc, int n);
void StepBPlus(ui::Dc* dc, int n);
void StepBMinus(ui::Dc* dc, int n);
void StepUPlus(ui::Dc* dc, int n);
void StepUMinus(ui::Dc* dc, int n);
void StepVPlus(ui::Dc* dc, int n);
void StepVMinus(ui::Dc* dc, int n);
void StepWPlus(ui::Dc* dc, int n);
void StepWMinus(ui::Dc* dc, int n);
void StepDPlus(ui::Dc* dc, int n);
void StepDMinus(ui::Dc* dc, int n);
void MoveHeadMarkerToPlotPos(ui::Dc* dc);
// The trace pixel, the trace's pen and the marker follow the trace counters again (a take-back
// moved only those).
void MoveHeadMarkerToCounters(ui::Dc* dc);
// A jog's steps: the head marker goes to where the counters put the head, one marker by XOR (in
// teaching the teach view keeps its own marker: nothing happens). The pen stays.
void FollowJogWithMarker(ui::Dc* dc);
// At rest: the trace counters and pixels go where the head stands, counted from the origin the
// preview placed (screen pulses), so the marker drawn there is on the head.
void PlaceTraceAtHead(int originX, int originY);
// The trace pixels follow the trace counters (steps sent past the step routines moved only those).
void RefreshTracePixels();
// The trace is drawn from its pen to where the trace counters stand, and the pen goes there.
void TraceToCounters(ui::Dc* dc);
