// Reads and writes "Options.dat" and derives the rates and limits of the motion Parts from it.
#include "core/options.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/settings.h"
#include "core/settings_format.h"
#include "platform/sys/files.h"

using settings_format::Field;
using settings_format::Fields;
using settings_format::Line;
using settings_format::WholePart;

// Keeps the machine and motion parameters in memory, loads them from a positional text file and
// writes them back. One table, OptionsLines, ties each place in the file to a global and serves
// both directions. ReadOptions fills the globals through it and then runs ApplyOptionsDerived,
// which corrects out-of-range inputs in place and works out pulse rates, ramp steps and ratios
// from them. Because the corrections land in the same globals, the next WriteOptions stores the
// corrected numbers, not those that were read.
std::string g_optionsPath;
std::atomic<float> g_stepEqX;
std::atomic<float> g_stepEqY;
std::atomic<float> g_stepEqZ;
std::atomic<float> g_stepEqC;
std::atomic<float> g_workFeed;
std::atomic<float> g_startSpeed;
std::atomic<float> g_accelX;
std::atomic<float> g_accelY;
std::atomic<float> g_rapidSpeed;
std::atomic<float> g_backlashX;
std::atomic<float> g_backlashY;
std::atomic<float> g_backlashZ;
std::atomic<float> g_homingSpeed;
std::atomic<int> g_turningLayout;
std::atomic<int> g_homingDir[6];
std::atomic<int> g_jogSpeedX;
std::atomic<float> g_toolRadiusComp;
std::atomic<float> g_optL1F20;
std::atomic<float> g_homeOffset[6];
std::atomic<int> g_shutterInitClosed;
std::atomic<float> g_stepEqA;
std::atomic<float> g_stepEqB;
std::atomic<float> g_optHiddenL1F29;
std::atomic<float> g_optHiddenL1F30;
std::atomic<float> g_optHiddenL1F31;
std::atomic<int> g_handwheelFastFactor;
std::atomic<float> g_handwheelMmPerRev;
std::atomic<int> g_jogSpeedZ;
std::atomic<int> g_jogSpeedY;
std::atomic<int> g_jogSpeedC;
std::atomic<float> g_optHiddenL1F37;
std::atomic<float> g_teachRapidSpeed;
std::atomic<int> g_swapXZOutput;
std::atomic<int> g_gasAlwaysOn;
std::atomic<float> g_gasKeepDistance;
std::atomic<int> g_remotePort;
std::atomic<float> g_cornerSpeed;
std::atomic<float> g_smallCircleSpeedLimit;
std::atomic<float> g_smallCircleRadius;
std::atomic<int> g_readArcStartOk;
std::atomic<float> g_weldCloseOverlap;
std::atomic<int> g_simMirror;
std::atomic<int> g_pitchCompOn;
std::atomic<float> g_optL1F50;
std::atomic<int> g_footPauseDisabled;
std::atomic<int> g_rollerBlocksY;
std::atomic<int> g_seamFineTuneOn;
std::atomic<float> g_seamFineTuneValue;
std::atomic<double> g_feedOverride;
std::atomic<int> g_xToCOutput;
std::atomic<int> g_speedUnitMmPerSec;
std::atomic<float> g_accelZ;
std::atomic<float> g_accelC;
std::atomic<int> g_jerkPercent;
std::atomic<int> g_wireFeedFrequency2;
std::atomic<float> g_jogStepPreset1;
std::atomic<float> g_jogStepPreset2;
std::atomic<float> g_jogStepPreset3;
std::atomic<float> g_jogStepPreset4;
std::atomic<float> g_jogStepDistance;
std::atomic<int> g_homingOrder;
std::atomic<int> g_m77AtEnd;
std::atomic<float> g_returnLiftZ;
std::atomic<float> g_startSpeedZ;
std::atomic<float> g_startSpeedC;
std::atomic<int> g_argonPressureGuard;
std::atomic<int> g_airPressureGuard;
std::atomic<int> g_pin18PedalLaser;
std::atomic<float> g_stepEqU;
std::atomic<float> g_stepEqV;
std::atomic<float> g_stepEqW;
std::atomic<float> g_stepEqD;
std::atomic<int> g_limitAsJogButtons;
std::atomic<int> g_limitEmergencyStop;
std::atomic<int> g_hasHandwheel;
std::atomic<int> g_dualY;
std::atomic<int> g_hasTeachPendant;
std::atomic<float> g_startSpeedExtra[4];
std::atomic<float> g_accelExtra[4];
std::atomic<int> g_homingDirExtra[4];
std::atomic<float> g_earlyWireOffDist;
std::atomic<int> g_earlyWireOffOn;
std::atomic<int> g_teachReturnOrder;
std::atomic<float> g_teachStep[4];
std::atomic<float> g_coefficientA;
std::atomic<int> g_wireFeedMode;
std::atomic<float> g_speedRatioCWork;
std::atomic<float> g_wobbleWorkRpm;
std::atomic<float> g_wobbleIdleRpm;
std::atomic<int> g_jogSpeedA;
std::atomic<int> g_jogSpeedB;
int g_wireLeadMs[kWireRows];
int g_wireDelayMs[kWireRows];
float g_wireEarlyOffDist[kWireRows];
int g_wireFeedMs[kWireRows];
int g_wireGapMs[kWireRows];
float g_wireFeedSpeed[kWireRows];
float g_wireRetractSpeed[kWireRows];
float g_wireRetractLen[kWireRows];
float g_wirePrefeedLen[kWireRows];
float g_spotWireOffLeadMs[kWireRows];
std::atomic<float> g_speedRatioCDry;
std::atomic<float> g_speedRatioAWork;
std::atomic<float> g_speedRatioADry;
std::atomic<float> g_speedRatioBWork;
std::atomic<float> g_speedRatioBDry;
std::atomic<int> g_digitKeysLocked;
std::atomic<char> g_zLimitForCChar;
std::atomic<char> g_firstRunHomeChar;
std::atomic<float> g_weldOverlapMotion;
std::atomic<int> g_wireFeedFrequency;
// From here to g_rampCoefficient nothing is a field of the file. ApplyOptionsDerived fills these
// values (of g_startRateXY only element 0), so after an input such as a step equivalent changes
// they stay at their old figures until they are computed again.
std::atomic<int> g_wireRetractMs;
std::atomic<int> g_wirePrefeedMs;
std::atomic<int> g_seamFineTuneSteps;
std::atomic<int> g_accelStepX;
std::atomic<int> g_accelStepY;
std::atomic<int> g_accelStepZ;
std::atomic<int> g_accelStepC;
std::atomic<float> g_feedSpan;
std::atomic<double> g_mmPerPulseX;
std::atomic<double> g_mmPerPulseY;
std::atomic<double> g_mmPerPulseZ;
std::atomic<double> g_mmPerPulseC;
std::atomic<double> g_mmPerPulseA;
std::atomic<double> g_mmPerPulseB;
std::atomic<double> g_stepRatioXY;
std::atomic<double> g_stepRatioCX;
std::atomic<float> g_moveStepEq{0.0f};
std::atomic<int> g_rapidRate;
std::atomic<int> g_workRate;
int g_startRateXY[2];
std::atomic<int> g_startRateC;
std::atomic<int> g_startRateZ;
std::atomic<double> g_rampCoefficient;

namespace {

const char* const kLine26Comment = ";//C表示Z轴限位信号用于控制C轴旋转,否则,Z轴限位信号用于控制Z轴\n";
const char* const kLine27 = "//后一个字符H表示第一次进入程序，首次运行时自动回零,否则,为正常\n";

// Lines 1 to 26 in file order; line 26 without its comment.
std::vector<Line> OptionsLines() {
    // Fields are matched to conversions by position alone. A field added, removed or moved must
    // change in the format string and in the braces together, and it shifts the meaning of files
    // already written.
    std::vector<Line> lines;
    lines.push_back({"%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%d,%d,%d,%d,%d,%f,%f,%f,%f,%d,%f,%d,%f,%f,"
                     "%f,%f,%f,%f,%d,%f,%d,%d,%d,%f,%f,%d,%d,%f,%d,%f,%f,%f,%d,%f,%d,%d,%f,%d,%d,%d,%f,"
                     "%f,%d,%d,%f,%f\n",
                     {g_stepEqX, g_stepEqY, g_stepEqZ, g_stepEqC, g_workFeed, g_startSpeed, g_accelX,
                      g_accelY, g_rapidSpeed, g_backlashX, g_backlashY, g_backlashZ, g_homingSpeed,
                      g_turningLayout, g_homingDir[0], g_homingDir[1], g_jogSpeedX, g_homingDir[2],
                      g_toolRadiusComp, g_optL1F20, g_homeOffset[0], g_homeOffset[1],
                      g_shutterInitClosed, g_homeOffset[2], g_homingDir[3], g_homeOffset[3], g_stepEqA,
                      g_stepEqB, g_optHiddenL1F29, g_optHiddenL1F30, g_optHiddenL1F31,
                      g_handwheelFastFactor, g_handwheelMmPerRev, g_jogSpeedZ, g_jogSpeedY, g_jogSpeedC,
                      g_optHiddenL1F37, g_teachRapidSpeed, g_swapXZOutput, g_gasAlwaysOn,
                      g_gasKeepDistance, g_remotePort, g_cornerSpeed, g_smallCircleSpeedLimit,
                      g_smallCircleRadius, g_readArcStartOk, g_weldCloseOverlap, g_simMirror,
                      g_pitchCompOn, g_optL1F50, g_footPauseDisabled, g_rollerBlocksY, g_seamFineTuneOn,
                      g_seamFineTuneValue, g_feedOverride, g_xToCOutput, g_speedUnitMmPerSec, g_accelZ,
                      g_accelC}});
    lines.push_back({"%d,%d,%f,%f,%d,%d,%f,%f,%f,%f,%f,%d,%d,%f,%f,%f,%d,%d,%d,%f,%f,%f,%f,%d,%d,%d,%d,%d\n",
                     {g_homingDir[4], g_homingDir[5], g_homeOffset[4], g_homeOffset[5], g_jerkPercent,
                      g_wireFeedFrequency2, g_jogStepPreset1, g_jogStepPreset2, g_jogStepPreset3,
                      g_jogStepPreset4, g_jogStepDistance, g_homingOrder, g_m77AtEnd, g_returnLiftZ,
                      g_startSpeedZ, g_startSpeedC, g_argonPressureGuard, g_airPressureGuard,
                      g_pin18PedalLaser, g_stepEqU, g_stepEqV, g_stepEqW, g_stepEqD, g_limitAsJogButtons,
                      g_limitEmergencyStop, g_hasHandwheel, g_dualY, g_hasTeachPendant}});
    lines.push_back({"%f,%f,%f,%f,%f,%f,%f,%f,%d,%d,%d,%d,%f,%d,%d,%f,%f,%f,%f,%f\n",
                     {g_startSpeedExtra[0], g_startSpeedExtra[1], g_startSpeedExtra[2],
                      g_startSpeedExtra[3], g_accelExtra[0], g_accelExtra[1], g_accelExtra[2],
                      g_accelExtra[3], g_homingDirExtra[0], g_homingDirExtra[1], g_homingDirExtra[2],
                      g_homingDirExtra[3], g_earlyWireOffDist, g_earlyWireOffOn, g_teachReturnOrder,
                      g_teachStep[0], g_teachStep[1], g_teachStep[2], g_teachStep[3], g_coefficientA}});
    lines.push_back({"%d,%f,%f,%f,%d,%d\n",
                     {g_wireFeedMode, g_speedRatioCWork, g_wobbleWorkRpm, g_wobbleIdleRpm, g_jogSpeedA,
                      g_jogSpeedB}});
    for (int i = 0; i < kWireRows; ++i) {
        lines.push_back({"%d  %d  %f  %d  %d  %f\n",
                         {g_wireLeadMs[i], g_wireDelayMs[i], g_wireEarlyOffDist[i], g_wireFeedMs[i],
                          g_wireGapMs[i], g_wireFeedSpeed[i]}});
        lines.push_back({"%f  %f  %f  %f\n",
                         {g_wireRetractSpeed[i], g_wireRetractLen[i], g_wirePrefeedLen[i],
                          g_spotWireOffLeadMs[i]}});
    }
    lines.push_back({"%f,%f,%f,%f,%f,%d\n",
                     {g_speedRatioCDry, g_speedRatioAWork, g_speedRatioADry, g_speedRatioBWork,
                      g_speedRatioBDry, g_digitKeysLocked}});
    // Without a newline on purpose: FormatOptions appends kLine26Comment directly after the fourth
    // field, and that text ends the line.
    lines.push_back({"%c,%c,%f,%d",
                     {g_zLimitForCChar, g_firstRunHomeChar, g_weldOverlapMotion, g_wireFeedFrequency}});
    return lines;
}

// Replaces a value below the floor by a separate replacement, which need not be the floor itself:
// with floor 0.00001 and replacement 1, a step of 0.000005 becomes 1. A value equal to the floor
// stays.
template <typename T, typename U>
void AtLeast(std::atomic<T>& v, U floor, U replacement) {
    if (v.load() < floor) v = static_cast<T>(replacement);
}

// v x 1000 / e in mm/s, v x 50 / (e x 3) in mm/min: pulses per second.
int Rate(double v, double e) {
    // With e in um per pulse, 20 mm/s at 5 um gives 20 x 1000 / 5 = 4000 pulses/s. The other
    // branch is the same formula with the 60 s of a minute cancelled: 1200 mm/min at 5 um gives
    // 60000 / 15 = 4000 as well. e must not be zero, so callers pass step equivalents that already
    // have their floor.
    if (g_speedUnitMmPerSec.load() == 1) return WholePart(v * 1000.0 / e);
    return WholePart(v * 50.0 / (e * 3.0));
}

}  // namespace

// The derivation runs only after a successful read. After a failed one the inputs and the values
// derived from them therefore still belong together.
bool ReadOptions(const std::string& path) {
    // Reading stops after line 26's fourth field: its comment and line 27 are never reached.
    if (!settings_format::ReadLayout(path, "cann't open file 'options.dat'", OptionsLines())) return false;
    ApplyOptionsDerived();
    return true;
}

// Picks a factor from a piecewise table over the start speed, with separate break points for each
// speed unit. It has to run again whenever g_startSpeed or g_speedUnitMmPerSec changes, because
// nothing else here updates the factor.
void ComputeRampCoefficient() {
    const double s = g_startSpeed.load();
    double k;
    if (g_speedUnitMmPerSec.load() == 1) {
        // Example in mm/s: a start speed of 5 gives 0.1 + 2 x 0.0714286 = 0.243, one of 15 gives
        // 0.5 + 5 x 0.025 = 0.625, and anything above 20 gives 1.05.
        if (s <= 3) k = 0.1;
        else if (s <= 10) k = 0.1 + (s - 3) * 0.0714286;
        else if (s <= 20) k = 0.5 + (s - 10) * 0.025;
        else k = 1.05;
    } else {
        // Example in mm/min: 300 gives 0.1 + 100 x 0.0025 = 0.35, 450 gives the flat 0.7, and 800
        // gives 0.7 + 300 x 0.0005 = 0.85.
        if (s <= 200) k = 0.1;
        else if (s <= 400) k = 0.1 + (s - 200) * 0.0025;
        else if (s <= 500) k = 0.7;
        else if (s <= 1200) k = 0.7 + (s - 500) * 0.0005;
        else k = 1.05;
    }
    g_rampCoefficient = k;
}

// Order matters more than the step numbers, which do not run in sequence: the floors of the step
// equivalents and accelerations must come before every division by them, and the floors of the
// rates after the rates are computed. Inputs are overwritten here, not copied.
void ApplyOptionsDerived() {
    // 1. wire-feed frequency and the jog speeds of A and B
    if (g_wireFeedFrequency.load() < 1) g_wireFeedFrequency = 100;
    // Both bounds are allowed values; one outside them is not clipped to the nearer bound but set
    // to 500, so 1 and 1300000 both become 500.
    if (g_jogSpeedA.load() < 2 || g_jogSpeedA.load() > 1200000) g_jogSpeedA = 500;
    if (g_jogSpeedB.load() < 2 || g_jogSpeedB.load() > 90000) g_jogSpeedB = 500;

    // 2. retract and pre-feed times of the first layer row
    if (g_wireRetractSpeed[0] > 0.001f) {
        // Length over speed in ms: 10 mm at 20 mm/s gives 500 ms. The pre-feed uses the retract
        // speed too, so 12 mm gives 600 + 8 = 608 ms. The test above keeps a zero speed out of
        // both divisions; both times are then 0.
        g_wireRetractMs = WholePart(g_wireRetractLen[0] * 1000.0 / g_wireRetractSpeed[0]);
        // The 8 ms are added before the whole part is held at the int range.
        g_wirePrefeedMs = WholePart(static_cast<double>(WholePart(g_wirePrefeedLen[0] * 1000.0 / g_wireRetractSpeed[0])) + 8.0);
    } else {
        g_wireRetractMs = 0;
        g_wirePrefeedMs = 0;
    }

    // 3. seam fine-tune
    if (g_seamFineTuneValue.load() >= 0.99f) {
        if (g_seamFineTuneValue.load() > 30.0f) g_seamFineTuneValue = 30.0f;
    } else {
        g_seamFineTuneValue = 5.0f;
    }
    // The added 0.1 lifts a value just under a whole number over it before the fraction is
    // dropped: the smallest accepted value, 0.99, gives 1.09 and so 1 pulse, while 2.5 still gives
    // 2.
    g_seamFineTuneSteps = WholePart(g_seamFineTuneValue.load() + 0.1);

    // 4, 5
    g_optL1F20 = 0.0f;
    g_optHiddenL1F31 = 0.0f;
    if (g_wireFeedFrequency2.load() < 10) g_wireFeedFrequency2 = 10;

    // 6. corner speed, jerk, work feed and accelerations
    if (g_cornerSpeed.load() < 6.0f) g_cornerSpeed = 200.0f;
    g_jerkPercent = 100;
    if (g_workFeed.load() < 0.001f) g_workFeed = 600.0f;
    AtLeast(g_accelX, 0.01f, 0.01f);
    AtLeast(g_accelY, 0.01f, 0.01f);
    AtLeast(g_accelZ, 0.01f, 0.01f);
    AtLeast(g_accelC, 0.01f, 0.01f);

    // 7
    if (g_wireFeedMode.load() == 0) g_layerSpeed[0][0] = g_workFeed.load();

    // 10. step equivalents below their floor become 1; before the ramp steps, which divide by them
    AtLeast(g_stepEqX, 0.00001f, 1.0f);
    AtLeast(g_stepEqY, 0.00001f, 1.0f);
    AtLeast(g_stepEqZ, 0.00001f, 1.0f);
    AtLeast(g_stepEqB, 0.00001f, 1.0f);
    AtLeast(g_stepEqU, 0.00001f, 1.0f);
    AtLeast(g_stepEqV, 0.00001f, 1.0f);
    AtLeast(g_stepEqW, 0.00001f, 1.0f);
    AtLeast(g_stepEqD, 0.00001f, 1.0f);
    AtLeast(g_stepEqC, 0.000001f, 1.0f);
    AtLeast(g_stepEqA, 0.0000001f, 1.0f);

    // 8. ramp step per pass of each axis
    {
        // Example: rapid 6000, start 600, e = 5, a = 100. The span d is 5400, r = 5400 / 1000 =
        // 5.4, the span in pulses/s is 18000, and half of it over 5.4 gives 1666 per pass. For a
        // short span r is held at 1, so one pass takes at most half the span. A rapid speed below
        // the start speed makes the result negative, which step 16 turns into 100.
        const double d = static_cast<double>(g_rapidSpeed.load() - g_startSpeed.load());
        auto step = [d](double e, double a) {
            double r = d / (a * 10.0);
            if (r < 1.0) r = 1.0;
            return WholePart(std::trunc(d * 50.0 / (e * 3.0)) * 0.5 / r);
        };
        g_accelStepX = step(g_stepEqX.load(), g_accelX.load());
        g_accelStepY = step(g_stepEqY.load(), g_accelY.load());
        g_accelStepZ = step(g_stepEqZ.load(), g_accelZ.load());
        g_accelStepC = step(g_stepEqC.load(), g_accelC.load());
    }

    // 9. small-circle limit and feed span
    g_smallCircleSpeedLimit = std::max(g_smallCircleSpeedLimit.load(), 0.3f * g_startSpeed.load());
    // Held at 0.1 or more, so the span stays positive even when the work feed is not above the
    // start speed.
    g_feedSpan = std::max(g_workFeed.load() - g_startSpeed.load(), 0.1f);

    // 11. units per pulse and step ratios
    g_mmPerPulseX = g_stepEqX.load() * 0.001;
    g_mmPerPulseY = g_stepEqY.load() * 0.001;
    g_mmPerPulseZ = g_stepEqZ.load() * 0.001;
    g_mmPerPulseC = g_stepEqC.load() * 0.001;
    g_mmPerPulseA = g_stepEqA.load() * 0.001;
    g_mmPerPulseB = g_stepEqB.load() * 0.001;
    // With 5 um on X and 4 um on Y the ratio is 1.25. Both divisors already have their floor from
    // step 10.
    g_stepRatioXY = std::max(static_cast<double>(g_stepEqX.load() / g_stepEqY.load()), 0.00001);
    g_stepRatioCX = std::max(static_cast<double>(g_stepEqC.load() / g_stepEqX.load()), 0.00001);

    // 12. "Height.dat" defaults, in force when that file is missing
    if (g_polarParam[0].load() < 0.0f) g_polarParam[0] = 300.0f;
    if (g_polarParam[1].load() < 1.0f) g_polarParam[1] = 200.0f;
    if (g_polarParam[2].load() < 0.0f) g_polarParam[2] = 10.0f;
    if (g_polarParam[3].load() < 0.0f) g_polarParam[3] = 10.0f;
    {
        const float a = g_stepEqA.load(), b = g_stepEqB.load();
        // A stored value is kept only between half and twice the step equivalent of its axis: for
        // a = 5 that is 2.5 to 10, and 12 would be replaced by 5. The floored step equivalents are
        // needed here, so this stays after step 10.
        if (g_galvoLine3[0] < a * 0.5f || g_galvoLine3[0] > a * 2.0f) g_galvoLine3[0] = a;
        if (g_galvoLine3[1] < b * 0.5f || g_galvoLine3[1] > b * 2.0f) g_galvoLine3[1] = b;
    }

    // 13
    {
        // The finer of the two axes sets the common step, which gives the higher pulse rate for a
        // given speed: X at 5 um and Y at 4 um give 4.
        float e = std::min(g_stepEqX.load(), g_stepEqY.load());
        g_moveStepEq = e < 0.00001f ? 1.0f : e;
    }

    // 14. rates in pulses per second
    {
        const double e = g_moveStepEq;
        g_rapidRate = Rate(g_rapidSpeed.load(), e);
        g_workRate = Rate(g_workFeed.load(), e);
        g_startRateXY[0] = Rate(g_startSpeed.load(), e);
        // C and Z use a start speed of their own when one is set and the common one otherwise. The
        // thresholds differ: C needs more than 0.1, Z anything above 0.
        g_startRateC = Rate(g_startSpeedC.load() > 0.1f ? g_startSpeedC.load() : g_startSpeed.load(),
                            g_stepEqC.load());
        g_startRateZ = Rate(g_startSpeedZ.load() > 0.0f ? g_startSpeedZ.load() : g_startSpeed.load(),
                            g_stepEqZ.load());
    }

    // 15
    ComputeRampCoefficient();

    // 16. floors of the rates
    if (g_startRateXY[0] < 10) g_startRateXY[0] = 20;
    if (g_startRateC.load() < 10) g_startRateC = 20;
    if (g_startRateZ.load() < 10) g_startRateZ = g_startRateXY[0];
    if (g_cornerSpeed.load() > g_startSpeed.load()) g_cornerSpeed = g_startSpeed.load();
    if (g_rapidRate.load() < 100) g_rapidRate = 100;
    if (g_workRate.load() < 100) g_workRate = 100;
    // Catches a step that came out as zero or negative, so a ramp adding it on each pass still
    // makes progress.
    if (g_accelStepX.load() < 1) g_accelStepX = 100;
    if (g_accelStepY.load() < 1) g_accelStepY = 100;
    if (g_accelStepZ.load() < 1) g_accelStepZ = 100;
    if (g_accelStepC.load() < 1) g_accelStepC = 100;

    // 17
    ComputeEndStageTicks();
}

// Builds the whole text in memory from the current globals, so WriteOptions has it complete before
// it replaces the file.
std::string FormatOptions() {
    std::string out;
    std::vector<Line> lines = OptionsLines();
    for (size_t i = 0; i < lines.size(); ++i) {
        out += settings_format::Print(lines[i].format, lines[i].fields);
        if (i + 1 == lines.size()) out += kLine26Comment;
    }
    out += kLine27;
    return out;
}

// An empty path counts as a failure and touches no file. The values are written as they stand;
// nothing is derived or checked again here.
bool WriteOptions() {
    const std::string& path = g_optionsPath;
    bool ok = !path.empty();
    if (ok) {
        // read-only between writes: open it for this write only
        if (sys::FileExists(path)) sys::SetReadOnly(path, false);
        ok = sys::ReplaceFile(path, FormatOptions());
        // Runs whether or not the replacement succeeded, so an old file that was made writable
        // above gets its read-only mark back.
        sys::SetReadOnly(path, true);
    }
    if (!ok) {
        core::Message("Can not open file 'options.dat' ");
    }
    return ok;
}
