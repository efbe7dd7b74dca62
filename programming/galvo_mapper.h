// A two-mirror galvo scanner driven by card axes A (X mirror) and B (Y mirror): the target in
// mm on the work field is corrected for skew, offset, rotation, distortion, edge scaling and
// gain, and sent as pulse steps.
#pragma once

class CGalvoMapper {
 public:
  // Neutral: no offsets, angles or distortion, unit scales and gains.
  CGalvoMapper();

  void StepTo(int periodX, double x, int periodY, double y);
  void StepAlongLine1(double x, double y);
  void StepAlongLine2(double x, double y);
  void MoveTo(double x, double y);
  void ReturnHome();
  void SetOrigin(double x, double y);
  void SetRotation(double degrees);
  void UpdateTrig();
  void SetInvertX(int value);
  int ToggleInvertX();

  int invertX = 0;
  double currentX = 0, currentY = 0;        // mm, mirror positions as sent so far
  double lineSpeed1 = 1, lineStep1 = 0.1;   // speed gate (> 0.1), step mm (> 0.001)
  double lineSpeed2 = 1, lineStep2 = 0.1;
  double fieldSize = 100;                   // mm
  double k1 = 0, k2 = 0;
  double sX1 = 1, sX2 = 1, sY1 = 1, sY2 = 1;
  double gainX = 1, gainY = 1;
  double offsetX = 0, offsetY = 0;
  double originX = 0, originY = 0, homeX = 0, homeY = 0;
  double rotationDeg = 0, skewDeg = 0;
  int raw = 0;
  double cosRot = 1, sinRot = 0, tanSkew = 0;
  double lastTargetX = 0, lastTargetY = 0;

 private:
  void StepAlongLine(double x, double y, double speed, double step);
};

// Nearest integer, halves away from zero.
int NearestIntHalfAway(double v);
