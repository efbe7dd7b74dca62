// Workpiece skew alignment on the operation panel, and the camera moves: the offset move the
// runner makes at its camera statement, the two-mark alignment and its reset.
#pragma once
#include <atomic>
#include <cstdint>

namespace ui {
class Dc;
class DataExchange;
}  // namespace ui

// Degrees a typed skew angle may reach either way: beyond a whole turn it is a typing error.
constexpr float kMaxSkewDegrees = 360.0f;
// The check of a typed angle: refused beyond kMaxSkewDegrees, naming the field.
void SkewAngleInRange(ui::DataExchange& dx, float degrees);

extern std::atomic<int> g_skewStartX;            // pulses, machine X at the start-point press
extern std::atomic<int> g_skewStartY;            // pulses, machine Y at the start-point press
extern std::atomic<uint8_t> g_skewAngleTyped;    // 1 after the angle was typed into 1152
extern std::atomic<float> g_camCorrectionX;      // mm, found by the two-mark alignment; the runner clears it
extern std::atomic<float> g_camCorrectionY;      // mm
extern std::atomic<int> g_cameraMode;            // the drawing view's camera mode; nothing sets it

// The skew angle (radians) of an edge travelled by (dx, dy) pulses, measured in millimetres:
// false (nothing to change) when both travels are below 10 pulses or an equivalent is 0.
bool SkewAngleOf(int dx, int dy, double mmPerPulseX, double mmPerPulseY, double* angle);

// Camera two-mark alignment: 0 done, 1 stopped or a mark not found. Nothing calls it.
int CameraTwoMarkAlign(ui::Dc* dc);
// Clears the alignment's correction; 0. Nothing calls it.
int ResetCameraCorrection(ui::Dc* dc);
