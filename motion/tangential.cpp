// Direction angles for a C axis that follows the path, the polar transform of the G92
// handling, and the reset of the speed override and corner state.
#include "motion/tangential.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/axis_counters.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/settings.h"
#include "core/geometry.h"
#include "motion/arc_frame.h"
#include "motion/arc_shared.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "program/row_scan.h"
#include "program/store.h"

double g_segAngle;
double g_prevSegAngle;
double g_nextDirAngle;
float g_polarPosX;
float g_polarPosY;
float g_polarTiltTarget;
float g_polarRotTarget;
double g_polarLastPhi;

namespace {

constexpr double kPi = 3.1415926535897;
constexpr double kTwoPi = 6.2831853071794;
constexpr double kHalfPi = 1.57079632679485;
constexpr double kThreeHalfPi = 4.712388980384549;
constexpr double kThreeQuarterPi = 2.3561944901922747;
constexpr double kDegPerRad = 57.295779513;

using rowscan::RowHolds;

bool Begins(const char* word, const char* prefix) {
    return std::strncmp(word, prefix, std::strlen(prefix)) == 0;
}

bool Exactly(const char* word, const char* text) { return std::strcmp(word, text) == 0; }

// Whole pulses toward zero; a value beyond the int range (a zero pulse size) saturates.
int TruncToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

// Direction of a straight step, or `previous` when the step has none.
double StraightDirection(double dx, double dy, double previous) {
    if (std::fabs(dx) >= 0.001 || std::fabs(dy) <= 0.001) {
        double angle = previous;
        if (dx > 0) angle = std::atan(dy / dx);
        else if (dx < 0) angle = std::atan(dy / dx) + kPi;
        else return previous;
        if (angle < 0) angle += kTwoPi;
        return angle;
    }
    return dy > 0 ? kHalfPi : kThreeHalfPi;
}

// Start tangent of a clockwise arc whose centre lies at (I, J) from its start: the radius
// (-I, -J) turned a quarter clockwise, (-J, I).
double ClockwiseStartTangent(double I, double J) {
    if (std::fabs(J) >= 0.001) {
        if (I > 0) return std::atan(J / I) + kHalfPi;
        if (I < 0) return std::atan(J / I) + kThreeHalfPi;
        return J > 0 ? kPi : 0.0;
    }
    return I > 0 ? kHalfPi : kThreeHalfPi;
}

}  // namespace

void UpdateTangentialAngle() {
    const double c = g_posC.load() * g_mmPerPulseC.load() * 0.017453292519943;
    for (int i = 0; i < 2; ++i) {
        if (c - g_segAngle > kThreeQuarterPi) g_segAngle += kPi;
    }
    for (int i = 0; i < 2; ++i) {
        if (c - g_segAngle < -kThreeQuarterPi) g_segAngle -= kPi;
    }
}

double LookAheadNextDirection() {
    const int cur = g_currentLine.load();
    if (g_runDirection.load() != 1 || cur >= g_lastLineIndex.load() - 2) return g_nextDirAngle;

    const bool absolute = g_distanceMode.load() == 90;
    g_curLineEndX = 0.0;
    g_curLineEndY = 0.0;
    if (absolute) ParseLineXY();

    int c = cur + 1;
    for (;;) {
        for (int i = 0; i < 4 && RowHolds(c, "M"); ++i) ++c;
        if (RowHolds(c, "F") && !RowHolds(c, "X") && !RowHolds(c, "Y")) ++c;
        for (int i = 0; i < 2 && RowHolds(c, "M"); ++i) ++c;
        if (RowHolds(c - 1, "M02")) {
            g_nextDirAngle = 0.0;
            return 0.0;
        }
        SplitLineIntoWords(c);
        const int first = WordAt(0)[0] == 'N' ? 1 : 0;
        // A G32 line is passed over; past the store's end the row reads as empty.
        if (Begins(WordAt(first), "G32") && c + 1 < kMaxProgramLines) {
            ++c;
            continue;
        }
        break;
    }

    int k = WordAt(0)[0] == 'N' ? 1 : 0;
    const char* w = WordAt(k);
    if (Begins(w, "G01") || Begins(w, "G00") || Exactly(w, "G1")) ++k;

    double angle = g_nextDirAngle;
    w = WordAt(k);
    if ((w[0] == 'C' || w[0] == 'X' || w[0] == 'Y' || w[0] == 'Z') && (w[1] == '\0' || w[2] != 'I')) {
        double dx = 0.0, dy = 0.0;
        bool hasX = false, hasY = false;
        if (WordAt(k)[0] == 'X') {
            dx = WordNumber(WordAt(k++));
            hasX = true;
        }
        if (WordAt(k)[0] == 'Y') {
            dy = WordNumber(WordAt(k));
            hasY = true;
        }
        // In absolute mode an absent word keeps the current end point on that axis.
        if (absolute) {
            dx = hasX ? dx - g_curLineEndX : 0.0;
            dy = hasY ? dy - g_curLineEndY : 0.0;
        }
        angle = StraightDirection(dx, dy, angle);
    } else if (Begins(w, "G02") || Begins(w, "G03") || Exactly(w, "G2") || Exactly(w, "G3")) {
        ++k;
        double x1 = 0.0, y1 = 0.0, I = 0.0, J = 0.0;
        if (WordAt(k)[0] == 'X') x1 = WordNumber(WordAt(k++));
        if (WordAt(k)[0] == 'Y') y1 = WordNumber(WordAt(k++));
        if (WordAt(k)[0] == 'I') I = WordNumber(WordAt(k++));
        if (WordAt(k)[0] == 'J') J = WordNumber(WordAt(k++));
        if (WordAt(k)[0] == 'X') {
            // Three points: the first X, Y is a pass point, the second the end point; both are
            // taken from the current end point in absolute mode, from the arc's start otherwise.
            double x2 = WordNumber(WordAt(k++));
            double y2 = y1;
            if (WordAt(k)[0] == 'Y') y2 = WordNumber(WordAt(k++));
            if (absolute) {
                x1 -= g_curLineEndX;
                y1 -= g_curLineEndY;
                x2 -= g_curLineEndX;
                y2 -= g_curLineEndY;
            }
            IntersectBisectors(x1, y1, x2 - x1, y2 - y1, &I, &J);
        }
        if (std::fabs(I) < 0.0001) I = 0.0;
        angle = ClockwiseStartTangent(I, J);
        if (RowHolds(c, "G03") || RowHolds(c, "G3")) {
            angle += kPi;
            if (angle > 6.283) angle -= kTwoPi;
        }
    }
    g_nextDirAngle = angle;
    return angle;
}

void PolarTransformStep(int dx, int dy, float a, int* outY, int* outC, int card) {
    const double mmY = g_mmPerPulseY.load();
    const double degC = g_mmPerPulseC.load();
    g_polarPosX += static_cast<float>(dx * g_mmPerPulseX.load());
    g_polarPosY += static_cast<float>(dy * mmY);

    const double r0 = g_polarParam[0].load();
    const double h = g_polarParam[1].load();
    const double theta = std::atan(a);
    const double x = g_polarPosX + r0 * std::sin(theta);
    const double y = g_polarPosY - r0 * std::cos(theta);
    const double rho = std::sqrt(x * x + y * y);

    double phi;
    if (std::fabs(x) > 0.001) {
        phi = x > 0 ? std::atan(y / x) : std::atan(y / x) + kPi;
        if (phi < 0) phi += kTwoPi;
    } else if (y > 0) {
        phi = kHalfPi;
    } else if (y < 0) {
        phi = kThreeHalfPi;
    } else {
        phi = g_polarLastPhi;
        if (phi < 0) phi += kTwoPi;
    }

    g_polarTiltTarget = static_cast<float>(std::atan(rho / h) * kDegPerRad);
    double rot = phi * kDegPerRad;
    const float angleC = g_polarAngleC.load();
    if (rot - angleC > 180.0) rot -= 360.0;
    else if (rot - angleC < -180.0) rot += 360.0;
    g_polarRotTarget = static_cast<float>(rot);

    *outY = TruncToInt((g_polarTiltTarget - g_polarAngleY.load()) / mmY);
    *outC = TruncToInt((g_polarRotTarget - angleC) / degC);

    ShowAllCoordinates();
    g_polarAngleY = g_polarAngleY.load() + static_cast<float>(*outY * mmY);
    float c = angleC + static_cast<float>(*outC * degC);
    if (c < -359.9f) c += 360.0f;
    else if (c > 359.9f) c -= 360.0f;
    g_polarAngleC = c;
    g_polarLastPhi = phi;

    if (*outY > 0) SetDirY(1, card);
    else if (*outY < 0) SetDirY(-1, card);
    if (*outC > 0) SetDirC(1, card);
    else if (*outC < 0) SetDirC(-1, card);
}

void ResetFeedOverride() {
    g_cornerSeverityRaw = 1.0f;
    g_cornerSeverity = 1.0;
    g_cornerSpeedFactor = 0.0;
    g_feedOverride = 1.0;
    for (int a = 0; a < 6; ++a) {
        g_cornerBlendPulses[a] = 0;
        g_blendCarryPulses[a] = 0.0;
    }
    // The step marks and fractions of the moves before: a run, a jog or a homing starts from
    // rest, so its first step is no reversal and no carry of what another move left (else the
    // same program runs differently each time).
    g_prevDirX = g_lastDirX.load();
    g_prevDirY = g_lastDirY.load();
    g_prevDirZ = g_lastDirZ.load();
    g_moveStartReversal = 0;
    g_stepResidueX = 0.0;
    g_stepResidueY = 0.0;
    for (double& r : g_pulseRemainder) r = 0.0;  // Z, C, A and B
    g_lastMoveSeverity = 1.0;
}
