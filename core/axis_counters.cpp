// Axis position counters, the step routines that move them with the live trace, and the
// coordinate bar's texts.
#include "core/axis_counters.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/card_link.h"
#include "core/geometry.h"
#include "core/options.h"
#include "core/state.h"
#include "platform/ui/dialog.h"

// Keeps the axis positions as pulse counts and turns steps into moved counters, for some axes a
// moved point of the live trace, and coordinate texts. The Plus and Minus routines only choose the
// sign and pass on to a shared routine. Pulses become millimetres through a factor per axis, and
// trace pulses become pixels through the view's minimum and scale. Each counter is atomic by
// itself, but a group of them isn't updated as a unit, so another thread may see a step half
// applied. Drawing the trace and the head marker is a separate step that works from the trace
// counters.
std::atomic<int> g_posX{0}, g_posY{0}, g_posZ{0}, g_posC{0}, g_posA{0}, g_posB{0};
std::atomic<int> g_posU{0}, g_posV{0}, g_posW{0}, g_posD{0};
std::atomic<int> g_workPulsesX{0}, g_workPulsesY{0}, g_workPulsesZ{0};
std::atomic<int> g_workPulsesC{0}, g_workPulsesA{0}, g_workPulsesB{0};
std::atomic<int> g_relPulsesX{0}, g_relPulsesY{0}, g_relPulsesZ{0};
std::atomic<int> g_absPulsesX{0}, g_absPulsesY{0};
std::atomic<int> g_stepCount[4] = {};
std::atomic<int> g_stepDirX{1}, g_stepDirY{1}, g_stepDirZ{1};
std::atomic<int> g_lastDirX{1}, g_lastDirY{1}, g_lastDirZ{1}, g_lastDirC{1};
std::atomic<double> g_shownPos[6] = {};

std::atomic<int> g_tracePulseX{0};
std::atomic<double> g_tracePulseY{0.0};
std::atomic<int> g_tracePulseZ{0};
std::atomic<int> g_tracePixelX{0}, g_tracePixelY{0}, g_tracePixelZ{0};
std::atomic<int> g_viewMinX{0}, g_viewMinY{0}, g_viewMinZ{0};
std::atomic<double> g_viewScale{1.0};
std::atomic<int> g_stepDisplayMode{0};
std::atomic<int> g_stepTrackState{0};
std::atomic<int> g_stepCounter{0};
// 32767 is the zero of this reading: StepX and StepY subtract it before scaling, so the start
// value shows as 0 and 33767 as 1000 pulses.
std::atomic<uint16_t> g_cardModeDisplayBase{32767};
std::atomic<int> g_toolMarkX{0}, g_toolMarkY{0};
char g_textBuf[256];

// May be null; MoveHeadMarkerToPlotPos tests it before each use. It is a plain pointer, so it has
// to be set before another thread can draw.
void (*g_headMarkerDrawer)(ui::Dc* dc, int kind, int x, int y) = nullptr;
std::atomic<TracePixelDrawer> g_tracePixelDrawer{nullptr};

namespace {

std::atomic<BarTextWriter> g_barWriter{nullptr};
std::atomic<ui::Dialog*> g_coordBar{nullptr};
std::mutex g_textMutex;  // g_textBuf is written from the run thread and the UI thread

}  // namespace

void SetTextBuffer(const char* text) {
    std::lock_guard<std::mutex> lock(g_textMutex);
    // Passing g_textBuf itself is allowed and changes nothing; snprintf must not copy a buffer
    // onto itself. Text beyond 255 characters is cut.
    if (text != g_textBuf) std::snprintf(g_textBuf, sizeof g_textBuf, "%s", text);
}

namespace {

// Formats into g_textBuf; with a control id also writes the bar.
void WriteText(int controlId, const char* fmt, double value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    SetTextBuffer(text);
    // Sends the local copy, because another thread may already have overwritten g_textBuf.
    if (controlId > 0) SetCoordinateBarText(controlId, text);
}

bool CardMode() { return g_cardModeFlag.load() == 1; }
// Thins out the text writes of X, Y, Z and C: a counter of 0, 15 or 30 lets one through, 1 to 14
// do not. The counter is only read here.
bool EveryFifteenth() { return g_stepCounter.load() % 15 == 0; }

void RefreshTracePixelX() {
    // Only X takes the ratio. With pulse 1000, ratio 2, view minimum 200 and scale 0.5 the pixel
    // is (2000 - 200) * 0.5 = 900. The cast drops the fraction towards zero.
    g_tracePixelX = static_cast<int>((g_tracePulseX.load() * g_stepRatioXY.load() - g_viewMinX.load()) *
                                     g_viewScale.load());
}
void RefreshTracePixelY() {
    g_tracePixelY = static_cast<int>((g_tracePulseY.load() - g_viewMinY.load()) * g_viewScale.load());
}
void RefreshTracePixelZ() {
    g_tracePixelZ = static_cast<int>((g_tracePulseZ.load() - g_viewMinZ.load()) * g_viewScale.load());
}

// sign +1 for the Plus routines, -1 for the Minus ones.
void StepX(int n, int mode, int sign) {
    const int d = sign * n;
    g_relPulsesX += d;
    g_workPulsesX += d;
    g_stepCount[0] += d;
    // mode decides how much of a step counts. Below 100 both position and trace move, at 100 the
    // position alone, above 100 neither. The relative, work, absolute and step counters move in
    // every case. Card mode holds g_posX still whatever the mode.
    if (!CardMode() && mode <= 100) g_posX += d;
    g_absPulsesX += d;
    g_lastDirX = sign;
    g_stepDirX = sign;
    if (mode < 100) {
        // Layout 3 and the mirror each turn the trace round, so together they cancel out.
        // PlaceTraceAtHead must use the same signs.
        int t = g_turningLayout.load() == 3 ? -d : d;
        if (g_simMirror.load() == 1) t = -t;
        g_tracePulseX += t;
        RefreshTracePixelX();
        RefreshTracePixelZ();
    }
    const double shown = CardMode() ? (g_cardModeDisplayBase.load() - 32767) * g_mmPerPulseA.load()
                                    : g_posX.load() * g_mmPerPulseX.load();
    // The number is refreshed at each step but the text only at some, so the bar can lag behind
    // until a later write or ShowAllCoordinates.
    g_shownPos[0] = shown;
    if (EveryFifteenth()) WriteText(1326, "%.4f ", shown);
}

void StepY(int n, int mode, int sign) {
    const int d = sign * n;
    g_relPulsesY += d;
    g_workPulsesY += d;
    g_stepCount[1] += d;
    if (!CardMode() && mode <= 100) g_posY += d;
    g_absPulsesY += d;
    g_stepDirY = sign;
    // In track state 2 the direction of Y is kept in g_lastDirX, and g_lastDirY stays as it was.
    if (g_stepTrackState.load() == 2) g_lastDirX = sign;
    else g_lastDirY = sign;
    // The opposite sense to X: +10 pulses take 10 off the trace, or add 10 when g_simMirror is 1.
    if (mode < 100) {
        // The trace's Y runs down the screen.
        const int t = g_simMirror.load() == 1 ? d : -d;
        g_tracePulseY.fetch_add(t);  // a repaint may shift it from the UI thread meanwhile
        RefreshTracePixelY();
    }
    const double shown = CardMode() ? (g_cardModeDisplayBase.load() - 32767) * g_mmPerPulseB.load()
                                    : g_posY.load() * g_mmPerPulseY.load();
    g_shownPos[1] = shown;
    if (EveryFifteenth()) WriteText(1327, "%.4f ", shown);
}

void StepZ(int n, int sign) {
    const int d = sign * n;
    // Z has neither a mode nor a card-mode test, so each call moves the position.
    g_posZ += d;
    g_workPulsesZ += d;
    g_relPulsesZ += d;
    g_stepCount[2] += d;
    g_stepDirZ = sign;
    g_lastDirZ = sign;
    if (g_stepTrackState.load() > 0) g_lastDirY = sign;
    // In display mode 2 the trace shows Z across and C down: Z steps move its X here, and StepC
    // takes its steps off its Y.
    if (g_stepDisplayMode.load() == 2) {
        g_tracePulseX += d;
        RefreshTracePixelX();
    }
    const double shown = g_posZ.load() * g_mmPerPulseZ.load();
    g_shownPos[2] = shown;
    if (EveryFifteenth()) WriteText(1328, "%.4f ", shown);
}

void StepC(int n, int sign) {
    const int d = sign * n;
    g_posC += d;
    g_workPulsesC += d;
    g_stepCount[3] += d;
    g_lastDirC = sign;
    if (g_stepDisplayMode.load() == 2) {
        g_tracePulseY.fetch_sub(d);
        RefreshTracePixelY();
    }
    const double shown = g_posC.load() * g_mmPerPulseC.load();
    g_shownPos[3] = shown;
    if (EveryFifteenth()) WriteText(1329, "%.4f ", shown);
}

void StepA(int n, int sign) {
    g_posA += sign * n;
    g_workPulsesA += sign * n;
    g_shownPos[4] = g_posA.load() * g_mmPerPulseA.load();
    // A and B write their text at every call, without the thinning of the other axes, and leave
    // the trace alone.
    WriteText(1330, "%.3f", g_shownPos[4].load());
}

void StepB(int n, int sign) {
    g_posB += sign * n;
    g_workPulsesB += sign * n;
    g_shownPos[5] = g_posB.load() * g_mmPerPulseB.load();
    WriteText(1331, "%.3f", g_shownPos[5].load());
}

void StepExtra(std::atomic<int>& pos, const std::atomic<float>& stepEq, int n, int sign) {
    pos += sign * n;
    // Control id 0 means the text goes to g_textBuf only, not to the bar. With 2000 pulses and a
    // step equivalent of 5 it reads 2000 * 5 * 0.001 = "10.000".
    WriteText(0, "%.3f", pos.load() * static_cast<double>(stepEq.load()) * 0.001);
}

}  // namespace

void SetCoordinateBarWriter(BarTextWriter writer) { g_barWriter = writer; }

void SetCoordinateBar(ui::Dialog* bar) { g_coordBar = bar; }

void SetCoordinateBarText(int controlId, const char* text) {
    // An installed writer takes the text instead of the dialog. With neither set, the text is
    // dropped.
    if (BarTextWriter w = g_barWriter.load()) w(controlId, text);
    else if (ui::Dialog* bar = g_coordBar.load()) bar->SetDlgItemText(controlId, text);
}

int ShowAllCoordinates() {
    // The order X, Y, Z, C, A, B is fixed: the index selects both the g_shownPos slot and the
    // control id counted from kCoordBarFirstId.
    const double pos[6] = {
        g_posX.load() * g_mmPerPulseX.load(), g_posY.load() * g_mmPerPulseY.load(),
        g_posZ.load() * g_mmPerPulseZ.load(), g_posC.load() * g_mmPerPulseC.load(),
        g_posA.load() * g_mmPerPulseA.load(), g_posB.load() * g_mmPerPulseB.load(),
    };
    for (int i = 0; i < 6; ++i) {
        g_shownPos[i] = pos[i];
        WriteText(kCoordBarFirstId + i, i == 4 ? "%.4f" : "%.4f ", pos[i]);
    }
    return 0;
}

// n is the number of pulses and the routine's name gives the direction. The drawing context isn't
// used by any of these step routines.
void StepXPlus(ui::Dc*, int n, int mode) { StepX(n, mode, +1); }
void StepXMinus(ui::Dc*, int n, int mode) { StepX(n, mode, -1); }
void StepYPlus(ui::Dc*, int n, int mode) { StepY(n, mode, +1); }
void StepYMinus(ui::Dc*, int n, int mode) { StepY(n, mode, -1); }
void StepZPlus(ui::Dc*, int n) { StepZ(n, +1); }
void StepZMinus(ui::Dc*, int n) { StepZ(n, -1); }
void StepCPlus(ui::Dc*, int n) { StepC(n, +1); }
void StepCMinus(ui::Dc*, int n) { StepC(n, -1); }
void StepAPlus(ui::Dc*, int n) { StepA(n, +1); }
void StepAMinus(ui::Dc*, int n) { StepA(n, -1); }
void StepBPlus(ui::Dc*, int n) { StepB(n, +1); }
void StepBMinus(ui::Dc*, int n) { StepB(n, -1); }
void StepUPlus(ui::Dc*, int n) { StepExtra(g_posU, g_stepEqU, n, +1); }
void StepUMinus(ui::Dc*, int n) { StepExtra(g_posU, g_stepEqU, n, -1); }
void StepVPlus(ui::Dc*, int n) { StepExtra(g_posV, g_stepEqV, n, +1); }
void StepVMinus(ui::Dc*, int n) { StepExtra(g_posV, g_stepEqV, n, -1); }
void StepWPlus(ui::Dc*, int n) { StepExtra(g_posW, g_stepEqW, n, +1); }
void StepWMinus(ui::Dc*, int n) { StepExtra(g_posW, g_stepEqW, n, -1); }
void StepDPlus(ui::Dc*, int n) { StepExtra(g_posD, g_stepEqD, n, +1); }
void StepDMinus(ui::Dc*, int n) { StepExtra(g_posD, g_stepEqD, n, -1); }

void RefreshTracePixels() {
    RefreshTracePixelX();
    RefreshTracePixelY();
    RefreshTracePixelZ();
}

void TraceToCounters(ui::Dc* dc) {
    RefreshTracePixels();
    // The line is given as a difference from the last plotted pixel, with Y turned because screen
    // rows grow downwards. From (100, 200) to (110, 190) it passes 10 and 10. g_simPixelX and
    // g_simPixelY must still hold the old point here, so they are set afterwards.
    PlotTraceLine(dc, g_tracePixelX.load() - g_simPixelX.load(), g_simPixelY.load() - g_tracePixelY.load());
    g_simPixelX = g_tracePixelX.load();
    g_simPixelY = g_tracePixelY.load();
}

void MoveHeadMarkerToCounters(ui::Dc* dc) {
    RefreshTracePixelX();
    RefreshTracePixelY();
    // The trace goes on from where the head stopped, not from the end of what the card dropped:
    // a line from there would cross ground never cut.
    if (g_turningLayout.load() != 3) {
        g_simPixelX = g_tracePixelX.load();
        g_simPixelY = g_tracePixelY.load();
    }
    MoveHeadMarkerToPlotPos(dc);
}

void PlaceTraceAtHead(int originX, int originY) {
    // The origin stands for the counters' zero, as at a run's start; every step since counts in
    // the sense the step routines give it, so a jog before a repaint keeps its place.
    const double ratio = g_stepRatioXY.load() > 0 ? g_stepRatioXY.load() : 1.0;
    // These signs repeat those of StepX and StepY. With originX 3000, ratio 2 and g_posX 40 the
    // trace pulse is 1500 + 40 = 1540, or 1460 in layout 3 without the mirror. Dividing by the
    // ratio undoes the multiplication in RefreshTracePixelX, and a ratio of zero or less counts as
    // 1.
    const int mirror = g_simMirror.load() == 1 ? -1 : 1;
    const int senseX = (g_turningLayout.load() == 3 ? -1 : 1) * mirror;
    g_tracePulseX = static_cast<int>(originX / ratio) + senseX * g_posX.load();
    g_tracePulseY = originY - mirror * g_posY.load();
    RefreshTracePixels();
}

void FollowJogWithMarker(ui::Dc* dc) {
    if (!dc || g_operatingMode.load() == kOperatingTeach) return;
    MoveHeadMarkerToPlotPos(dc);  // also where the pixel stays: a marker not shown yet appears
}

void MoveHeadMarkerToPlotPos(ui::Dc* dc) {
    const int x = g_tracePixelX.load() + 30;
    const int y = g_tracePixelY.load();
    if (g_headMarkerDrawer) {
        // The first call gets the place of the previous marker and the second the new one, so
        // g_toolMarkX and g_toolMarkY may change only after both. They are stored even without a
        // drawer.
        g_headMarkerDrawer(dc, 8, g_toolMarkX.load(), g_toolMarkY.load());
        g_headMarkerDrawer(dc, 7, x, y);
    }
    g_toolMarkX = x;
    g_toolMarkY = y;
}
