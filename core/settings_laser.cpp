// "laserpower.dat" (laser power by wire-feed side, layer and process stage) and "scandat.dat"
// (camera, positioning and seam tracking): readers, the values derived after reading, writers.
#include <algorithm>

#include "core/log.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/settings_format.h"

using settings_format::Fields;
using settings_format::Line;
using settings_format::Lines;
using settings_format::ReadSettingsFile;
using settings_format::ReplaceSettingsFile;
using settings_format::WholePart;

// Moves the settings of two text files into globals and back. For either file one function builds
// a list of lines, and reading and writing walk that list, so the order of its entries is the file
// format itself. A successful read of the laser file is followed by a derivation that limits some
// values and works out the PWM timing, the end-stage ticks and the live layer values from the
// tables. The scan file's reader corrects a few values in place, some of them even when the read
// failed.
std::atomic<float> g_laserHeaderF1;
std::atomic<float> g_cornerDaPower;
std::atomic<float> g_cornerPwmDuty;
std::atomic<float> g_footPedalPower;
std::atomic<int> g_startBreakCount;
std::atomic<int> g_endBreakCount;
std::atomic<int> g_dotCount;
std::atomic<int> g_laserL1F8;
std::atomic<int> g_laserL1F9;
// The layer tables are indexed by side, then slot. The file and the derivation cover the first
// kLaserLayers slots of a side; any above those keep what they hold.
float g_layerPwmFreq[kLaserSides][kLaserSlots];
float g_layerDaPower[kLaserSides][kLaserSlots];
float g_endStageLength[kLaserSides][kLaserSlots];
int g_powerMode[kLaserSides][kLaserSlots];
float g_startStageLength[kLaserSides][kLaserSlots];
float g_layerPwmDuty[kLaserSides][kLaserSlots];
float g_layerAuxValue[kLaserSides][kLaserSlots];
// Eight points paired by index with the powers in g_startStagePower. StartStage looks for a
// segment with rising positions, while EndStage needs the positions in g_endStagePos to fall,
// since it compares them with the length still to cut.
float g_startStagePos[kLaserSides][kLaserSlots][8];
float g_startStagePower[kLaserSides][kLaserSlots][8];
float g_endStagePos[kLaserSides][kLaserSlots][8];
float g_endStagePower[kLaserSides][kLaserSlots][8];
float g_curveTable3[kLaserSides][kLaserSlots][5][2];
float g_dotTime[kLaserSides][kLaserSlots];
// Step boundaries in milliseconds on DotSequence's clock: step k lasts from entry k up to, but not
// including, entry k + 1, so six entries bound five steps.
float g_dotStageB[kLaserSides][kLaserSlots][6];
float g_dotStageA[kLaserSides][kLaserSlots][6];
int g_stageIntTableB[kLaserSides][kLaserSlots][8];
float g_stageFloatTableB[kLaserSides][kLaserSlots][8];
int g_stageIntTableA[kLaserSides][kLaserSlots][8];
float g_stageFloatTableA[kLaserSides][kLaserSlots][8];
float g_layerSpeed[kLaserSides][kLaserSlots];
std::atomic<int> g_laserGateMode;
std::atomic<int> g_laserPageOption;
// Entry 5 has no field in the file, so a read never changes it.
float g_laserTableL2[11];
std::atomic<float> g_da2Ratio;
int g_endStageTicks[kLaserSides][kLaserSlots];
std::atomic<int> g_pwmPeriodTicks;
std::atomic<int> g_pwmPeriodSaved;
std::atomic<int> g_pwmOnTicks;
std::atomic<float> g_pwmFrequency;
std::atomic<float> g_layerValue;
std::atomic<float> g_layerAuxCurrent;
std::atomic<float> g_laserPowerRatio;
std::atomic<int> g_laserStation;
std::atomic<int> g_laserLayer;

int g_scanCrosshair[2];
std::atomic<float> g_camOffsetX;
std::atomic<float> g_camOffsetY;
std::atomic<float> g_mmPerPixelX;
std::atomic<float> g_camMarkX;
std::atomic<float> g_camMarkY;
std::atomic<float> g_scanL1F8;
std::atomic<float> g_scanThirdMarkY;
std::atomic<float> g_scanCircleRadius;
std::atomic<float> g_camHeightOffset;
std::atomic<int> g_scanBackGrey;
std::atomic<int> g_scanContourGrey;
std::atomic<float> g_camMark2OffX;
std::atomic<float> g_camMark2OffY;
std::atomic<int> g_scanTemplateShape;
std::atomic<int> g_scanAutoGrey;
std::atomic<float> g_scanErrorCoeff;
int g_scanPixelStart[2];
int g_scanPixelEnd[2];
float g_scanPixelEndMm[2];
std::atomic<float> g_mmPerPixelY;
int g_scanL3Kept[4];
std::atomic<float> g_perpendicularityError;
std::atomic<int> g_scanErosion;
float g_scanL4[6];
int g_scanL5F5F6[2];
float g_scanL5F7F8[2];
int g_scanL5F9F10[2];
std::atomic<int> g_seamDirection;
float g_scanL5F12F14[3];
int g_scanL6[10];
int g_scanL7[4];
int g_scanL8[8];
float g_scanL9[6];
float g_scanL10Floats[4];
int g_scanL10Ints[2];
float g_scanL11F1F2[2];
int g_scanL11F3;
float g_scanL11F4F5[2];
int g_scanL11F6;
float g_scanL11F7F8[2];
int g_scanL11F9;

namespace {

// The line end matches any run of white space when read, but a comma must follow its number
// directly: in "1 ,2" the blank stops that line, and the next line then meets the comma where it
// wants a number, which ends the whole read.
constexpr const char* k8Floats = "%f,%f,%f,%f,%f,%f,%f,%f\n";
constexpr const char* k8Ints = "%d,%d,%d,%d,%d,%d,%d,%d\n";

// The fields point at the elements of v without copying them, so v has to outlive the list. n must
// equal the number of conversions in the format, or the scan or print aborts.
Fields Row(float* v, int n) {
    Fields f;
    for (int i = 0; i < n; ++i) f.emplace_back(v[i]);
    return f;
}

Fields Row(int* v, int n) {
    Fields f;
    for (int i = 0; i < n; ++i) f.emplace_back(v[i]);
    return f;
}

// The layer numbers of the file are read into this and ignored; the writer puts 0..4.
int g_layerNumberRead;
// Not const, because Field binds a non-const reference. Kept apart from g_layerNumberRead, so odd
// numbers in a file are not written back.
int g_layerNumberWritten[kLaserLayers] = {0, 1, 2, 3, 4};

// The fields refer to the globals, so a list prints the values they hold at that moment. One side
// and layer pair takes 13 lines with 96 fields; adding, dropping or moving a field shifts the ones
// after it for files already stored.
Lines LaserPowerLines(bool forWriting) {
    Lines lines;
    lines.push_back({"%f,%f,%f,%f,%d,%d,%d,%d,%d\n",
                     {g_laserHeaderF1, g_cornerDaPower, g_cornerPwmDuty, g_footPedalPower,
                      g_startBreakCount, g_endBreakCount, g_dotCount, g_laserL1F8, g_laserL1F9}});
    for (int s = 0; s < kLaserSides; ++s) {
        for (int k = 0; k < kLaserLayers; ++k) {
            lines.push_back({"%d\n", {forWriting ? g_layerNumberWritten[k] : g_layerNumberRead}});
            lines.push_back({"%f,%f,%f,%d,%f,%f,%f\n",
                             {g_layerPwmFreq[s][k], g_layerDaPower[s][k], g_endStageLength[s][k],
                              g_powerMode[s][k], g_startStageLength[s][k], g_layerPwmDuty[s][k],
                              g_layerAuxValue[s][k]}});
            lines.push_back({k8Floats, Row(g_startStagePos[s][k], 8)});
            lines.push_back({k8Floats, Row(g_startStagePower[s][k], 8)});
            lines.push_back({k8Floats, Row(g_endStagePos[s][k], 8)});
            lines.push_back({k8Floats, Row(g_endStagePower[s][k], 8)});
            Fields curve;
            // The file holds the pairs in reverse: the first two numbers are pair 4, the last two
            // pair 0.
            for (int p = 4; p >= 0; --p) {
                curve.emplace_back(g_curveTable3[s][k][p][0]);
                curve.emplace_back(g_curveTable3[s][k][p][1]);
            }
            lines.push_back({"%f,%f,%f,%f,%f,%f,%f,%f,%f,%f\n", curve});
            Fields dotB{g_dotTime[s][k]};
            for (int i = 0; i < 6; ++i) dotB.emplace_back(g_dotStageB[s][k][i]);
            lines.push_back({"%f,%f,%f,%f,%f,%f,%f\n", dotB});
            lines.push_back({"%f,%f,%f,%f,%f,%f\n", Row(g_dotStageA[s][k], 6)});
            lines.push_back({k8Ints, Row(g_stageIntTableB[s][k], 8)});
            lines.push_back({k8Floats, Row(g_stageFloatTableB[s][k], 8)});
            lines.push_back({k8Ints, Row(g_stageIntTableA[s][k], 8)});
            Fields last = Row(g_stageFloatTableA[s][k], 8);
            last.emplace_back(g_layerSpeed[s][k]);
            lines.push_back({"%f,%f,%f,%f,%f,%f,%f,%f,%f\n", last});
        }
    }
    lines.push_back({"%d,%d,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f\n",
                     {g_laserGateMode, g_laserPageOption, g_laserTableL2[0], g_laserTableL2[1],
                      g_laserTableL2[2], g_laserTableL2[3], g_laserTableL2[4], g_laserTableL2[6],
                      g_laserTableL2[7], g_laserTableL2[8], g_laserTableL2[9], g_laserTableL2[10],
                      g_da2Ratio}});
    return lines;
}

Lines ScanDataLines() {
    return {
        {"%d,%d,%f,%f,%f,%f,%f,%f,%f,%f,%f\n",
         {g_scanCrosshair[0], g_scanCrosshair[1], g_camOffsetX, g_camOffsetY, g_mmPerPixelX, g_camMarkX,
          g_camMarkY, g_scanL1F8, g_scanThirdMarkY, g_scanCircleRadius, g_camHeightOffset}},
        {"%d,%d,%f,%f,%d,%d,%f\n",
         {g_scanBackGrey, g_scanContourGrey, g_camMark2OffX, g_camMark2OffY, g_scanTemplateShape,
          g_scanAutoGrey, g_scanErrorCoeff}},
        {"%d,%d,%d,%d,%f,%f,%f,%d,%d,%d,%d,%f,%d\n",
         {g_scanPixelStart[0], g_scanPixelStart[1], g_scanPixelEnd[0], g_scanPixelEnd[1],
          g_scanPixelEndMm[0], g_scanPixelEndMm[1], g_mmPerPixelY, g_scanL3Kept[0], g_scanL3Kept[1],
          g_scanL3Kept[2], g_scanL3Kept[3], g_perpendicularityError, g_scanErosion}},
        {"%f,%f,%f,%f,%f,%f\n", Row(g_scanL4, 6)},
        {"%d,%d,%d,%d,%d,%d,%f,%f,%d,%d,%d,%f,%f,%f\n",
         {g_scanCols, g_scanRows, g_scanParam3, g_scanParam4, g_scanL5F5F6[0], g_scanL5F5F6[1],
          g_scanL5F7F8[0], g_scanL5F7F8[1], g_scanL5F9F10[0], g_scanL5F9F10[1], g_seamDirection,
          g_scanL5F12F14[0], g_scanL5F12F14[1], g_scanL5F12F14[2]}},
        {"%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\n", Row(g_scanL6, 10)},
        {"%d,%d,%d,%d\n", Row(g_scanL7, 4)},
        {k8Ints, Row(g_scanL8, 8)},
        {"%f,%f,%f,%f,%f,%f\n", Row(g_scanL9, 6)},
        {"%f,%f,%f,%f,%d,%d\n",
         {g_scanL10Floats[0], g_scanL10Floats[1], g_scanL10Floats[2], g_scanL10Floats[3],
          g_scanL10Ints[0], g_scanL10Ints[1]}},
        {"%f,%f,%d,%f,%f,%d,%f,%f,%d\n",
         {g_scanL11F1F2[0], g_scanL11F1F2[1], g_scanL11F3, g_scanL11F4F5[0], g_scanL11F4F5[1],
          g_scanL11F6, g_scanL11F7F8[0], g_scanL11F7F8[1], g_scanL11F9}},
    };
}

}  // namespace

// --- "laserpower.dat" ---

void ComputeEndStageTicks() {
    const double start = g_startSpeed.load();
    const bool perSecond = g_speedUnitMmPerSec.load() == 1;
    for (int s = 0; s < kLaserSides; ++s) {
        for (int k = 0; k < kLaserLayers; ++k) {
            const double len = g_endStageLength[s][k];
            const double speed = g_layerSpeed[s][k];
            // At the mean of the two speeds the length takes 2 * len / (start + speed), counted
            // here in hundredths of a second; the factor 60 between the branches allows for speeds
            // per minute. The small addends keep the divisor above 0 when both speeds are 0. They
            // also push exact results just under: length 10 with speeds 10 and 30 per second gives
            // 49.99..., so 49.
            g_endStageTicks[s][k] = perSecond ? WholePart(len * 2000.0 / ((start + speed + 0.00001) * 10.0))
                                              : WholePart(len * 120000.0 / ((start + speed + 0.001) * 10.0));
        }
    }
}

// Changes some of the tables in place, so a later write stores the corrected values. The order
// matters: the PWM timing further down divides by the frequency limited in the first step.
void DeriveLaserPowerValues() {
    // 1. the PWM frequency of every layer within 5..40000 Hz
    for (int s = 0; s < kLaserSides; ++s)
        for (int k = 0; k < kLaserLayers; ++k)
            g_layerPwmFreq[s][k] = std::clamp(g_layerPwmFreq[s][k], kPwmFrequencyMin, kPwmFrequencyMax);
    // 2, 3
    ComputeEndStageTicks();
    // Wire-feed mode 0 takes the first layer's speed from the work feed instead of the file. The
    // ticks computed just before rest on the file's speed.
    if (g_wireFeedMode.load() == 0) g_layerSpeed[0][0] = g_workFeed.load();
    // 4. the stage counts as the sheet stored them, each within what its page takes; a count
    // outside it (a damaged file) is the usual 5
    auto within = [](int v, int lo, int hi) { return v >= lo && v <= hi ? v : 5; };
    g_startBreakCount = within(g_startBreakCount, kStartCountMin, kStartCountMax);
    g_endBreakCount = within(g_endBreakCount, kEndCountMin, kEndCountMax);
    g_dotCount = within(g_dotCount, kDotCountMin, kDotCountMax);
    // Whatever the file held in the last two header fields, both become 5 and are written back so.
    g_laserL1F8 = 5;
    g_laserL1F9 = 5;
    // 5
    if (g_layerPwmFreq[0][0] < 0.01f) g_layerPwmFreq[0][0] = 0.01f;
    if (g_layerPwmFreq[1][0] < 0.01f) g_layerPwmFreq[1][0] = 0.01f;
    // 6, 7, 8: PWM period and on time in ticks of the card's 50 MHz clock
    const float freq = g_layerPwmFreq[0][0];
    const int period = std::max(WholePart(50000000.0 / freq), 10);
    g_pwmPeriodTicks = period;
    g_pwmPeriodSaved = period;
    // The duty is a percentage and 500000 is a hundredth of the clock rate: 50 % at 5000 Hz gives
    // 50 * 500000 / 5000 = 5000 ticks, half the period of 50000000 / 5000 = 10000.
    if (freq > 0.01f) g_pwmOnTicks = WholePart(g_layerPwmDuty[0][0] * 500000.0 / freq);
    // Raised to the on time when lower: 3000 becomes 5000 when the on time is 5000 ticks. A later
    // write stores the raised value.
    g_laserHeaderF1 = std::max(g_laserHeaderF1.load(), static_cast<float>(g_pwmOnTicks.load()));
    // 9
    // The corner values and the DA power stay as stored (the sheet shows them so); their uses
    // hold them to layer 1 and to the least DA the source is driven with.
    g_pwmFrequency = freq;
    g_layerValue = g_layerPwmDuty[0][0];
    g_layerAuxCurrent = g_layerAuxValue[0][0];
    g_laserPowerRatio = LiveDaPower(g_layerDaPower[0][0]) * 0.1f;
}

// One field read is enough for success. With a file cut short, the fields beyond the break keep
// their earlier values and the derivation runs over the mixture; with no field at all it is
// skipped and nothing changes.
bool ReadLaserPower(const std::string& path) {
    if (!settings_format::ReadLayout(path, "cann't open file 'laserpower.dat'", LaserPowerLines(false))) return false;
    DeriveLaserPowerValues();
    return true;
}

std::string LaserPowerText() { return settings_format::PrintLines(LaserPowerLines(true)); }

bool WriteLaserPower(const std::string& path) { return ReplaceSettingsFile(path, LaserPowerText()); }

// --- "scandat.dat" ---

bool ReadScanData(const std::string& path) {
    auto text = ReadSettingsFile(path);
    const bool read = text && settings_format::ScanStream(*text, ScanDataLines()) > 0;
    if (read) {
        if (g_mmPerPixelX.load() < 0.0000001f) g_mmPerPixelX = 0.0000001f;
        g_scanCrosshair[0] = std::clamp(g_scanCrosshair[0], -400, 400);
        g_scanCrosshair[1] = std::clamp(g_scanCrosshair[1], -400, 400);
        if (g_scanThirdMarkY.load() < 1.0f) g_scanThirdMarkY = 20.0f;
        g_scanErosion = std::clamp(g_scanErosion.load(), 0, 15);
    } else {
        core::Message("cann't open file 'scandat.dat'");
    }
    // Also runs after a failed read: the globals start at zero, so without a file both scales end
    // at 0.005.
    if (g_mmPerPixelX.load() < 0.000001f) g_mmPerPixelX = 0.005f;
    if (g_mmPerPixelY.load() < 0.000001f) g_mmPerPixelY = 0.005f;
    // The field in the file only holds its place in the line; the value read from it is dropped.
    g_perpendicularityError = 0.0f;
    return read;
}

bool WriteScanData(const std::string& path) {
    return ReplaceSettingsFile(path, settings_format::PrintLines(ScanDataLines()));
}
