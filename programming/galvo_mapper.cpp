/*
 * Converts work-field targets into pulse segments for two mirror axes. The line methods cut a path
 * into short steps and pass each to StepTo, which corrects the target, takes the difference from
 * the mirror position sent so far and queues it. Targets and corrected positions are kept apart,
 * so corrections do not build up along a line.
 */
#include "programming/galvo_mapper.h"

#include <algorithm>
#include <cmath>

#include "core/card_link.h"
#include "core/options.h"
#include "core/outputs.h"

namespace {

constexpr double kDegToRad = 0.01745329251994278;
constexpr long long kMaxPulsesA = 50000;  // the card's per-segment limits
constexpr long long kMaxPulsesB = 30000;

// Slope inner up to a quarter of the field from the centre, slope outer beyond. The shift makes
// the two meet: with half 50, inner 1 and outer 1.1 it is 2.5, so 25 stays 25 and 40 becomes 41.5.
double EdgeScale(double v, double half, double inner, double outer) {
  if (std::fabs(v) <= half / 2) return v * inner;
  const double shift = (outer - inner) * half / 2;
  return v > 0 ? v * outer - shift : v * outer + shift;
}

}  // namespace

CGalvoMapper::CGalvoMapper() { UpdateTrig(); }

int NearestIntHalfAway(double v) { return static_cast<int>(std::lround(v)); }

// Must run after rotationDeg or skewDeg is written directly, because StepTo uses only the cached
// values.
void CGalvoMapper::UpdateTrig() {
  cosRot = std::cos(rotationDeg * kDegToRad);
  sinRot = std::sin(rotationDeg * kDegToRad);
  tanSkew = std::tan(skewDeg * kDegToRad);
}

void CGalvoMapper::SetRotation(double degrees) {
  rotationDeg = degrees;
  UpdateTrig();
}

void CGalvoMapper::SetInvertX(int value) { invertX = value; }

int CGalvoMapper::ToggleInvertX() {
  invertX = invertX == 1 ? 0 : 1;
  return invertX;
}

void CGalvoMapper::StepTo(int periodX, double x, int periodY, double y) {
  const double half = fieldSize / 2;
  double X = invertX == 1 ? -x : x;
  X -= y * tanSkew;
  double Y = y;
  // raw at 1 skips offset and rotation only.
  if (raw != 1) {
    X = invertX == 1 ? X - offsetX : X + offsetX;
    Y = y - offsetY;
    const double rx = X * cosRot - Y * sinRot;
    const double ry = X * sinRot + Y * cosRot;
    X = rx;
    Y = ry;
  }
  // Each pass works on the last one's result. With k1 = 0.000001 and X = Y = 40 the first adds
  // 0.064 to X.
  for (int pass = 0; pass < 10; ++pass) {
    const double nx = X + k1 * X * Y * Y;
    const double ny = Y * (1 + k2 * X * X);
    X = nx;
    Y = ny;
  }
  X = EdgeScale(X, half, sX1, sX2);
  Y = EdgeScale(Y, half, sY1, sY2);

  const double mmX = g_mmPerPulseX.load();
  const double mmY = g_mmPerPulseY.load();
  if (mmX <= 0 || mmY <= 0) return;  // no pulse size: nothing can be sent
  // The cast drops part of a pulse; currentX advances by whole pulses only, so the rest enters the
  // next step.
  const long long nX = static_cast<long long>((X * gainX - currentX) / mmX);
  const long long nY = static_cast<long long>((Y * gainY - currentY) / mmY);
  if (nX > 0) SetDirA(1, 1);
  if (nX < 0) SetDirA(-1, 1);
  if (nY > 0) SetDirB(1, 1);
  if (nY < 0) SetDirB(-1, 1);

  // The card drops a count above its per-segment limit, so a long step goes in equal pieces.
  const long long ax = std::llabs(nX), ay = std::llabs(nY);
  const long long pieces =
      std::max({1LL, (ax + kMaxPulsesA - 1) / kMaxPulsesA, (ay + kMaxPulsesB - 1) / kMaxPulsesB});
  for (long long i = 0; i < pieces; ++i) {
    CardSegment s{};
    for (int k = 0; k < 4; ++k) s.axis[k] = {1000, 0, 0};
    // Differences of running totals keep the sum exact: 100001 pulses in 3 pieces go as 33333,
    // 33334 and 33334.
    s.axis[kAxisA] = {periodX, static_cast<int32_t>(ax * (i + 1) / pieces - ax * i / pieces), 0};
    s.axis[kAxisB] = {periodY, static_cast<int32_t>(ay * (i + 1) / pieces - ay * i / pieces), 0};
    s.idle[0] = s.idle[1] = {2, 0, 0};
    s.word = g_outputWord.load();
    s.timed = 0;
    SendSegmentPacket(s);
  }

  currentX = std::clamp(currentX + static_cast<double>(nX) * mmX, -half, half);
  currentY = std::clamp(currentY + static_cast<double>(nY) * mmY, -half, half);
}

void CGalvoMapper::StepAlongLine(double x, double y, double speed, double step) {
  const double vx = x - lastTargetX;
  const double vy = y - lastTargetY;
  const double length = std::hypot(vx, vy);
  // The speed only gates the move.
  if (length == 0 || speed <= 0.1 || step <= 0.001) return;
  const double sx = vx / length * step;
  const double sy = vy / length * step;
  // Intermediate steps stop short of the end, which the last call reaches exactly.
  double ax = sx, ay = sy;
  while (std::fabs(ax) < std::fabs(vx) || std::fabs(ay) < std::fabs(vy)) {
    StepTo(200, lastTargetX + ax, 200, lastTargetY + ay);
    ax += sx;
    ay += sy;
  }
  StepTo(200, x, 200, y);
  lastTargetX = x;
  lastTargetY = y;
}

void CGalvoMapper::StepAlongLine1(double x, double y) { StepAlongLine(x, y, lineSpeed1, lineStep1); }
void CGalvoMapper::StepAlongLine2(double x, double y) { StepAlongLine(x, y, lineSpeed2, lineStep2); }
void CGalvoMapper::MoveTo(double x, double y) { StepAlongLine2(x, y); }
void CGalvoMapper::ReturnHome() { StepAlongLine2(homeX, homeY); }

// Laser and gas go off before the mirrors move.
void CGalvoMapper::SetOrigin(double x, double y) {
  M08LaserOff();
  M10GasOff();
  StepTo(100, x, 100, y);
  currentX = x;
  currentY = y;
  originX = homeX = x;
  originY = homeY = y;
}
