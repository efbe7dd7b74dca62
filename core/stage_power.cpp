// Rate-jump limits, pitch compensation and the laser power of the cut by stage.
#include "core/stage_power.h"

#include <algorithm>
#include <cmath>

#include "core/card_link.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/state.h"

// Turns the position along a cut into PWM duty and laser power, and also works out rate-jump
// limits for the axes and pitch corrections by position. In ComputeStagePower the station and
// layer pick a table row, and the travelled and remaining lengths pick the start, middle or end
// stage. Stage 0 instead runs a whole timed dot sequence within one call and leaves the stage at
// -1. The last power is kept between calls, because the end stage limits its fall against it.
std::atomic<float> g_pitchCorrX{0.0f};
std::atomic<float> g_pitchCorrY{0.0f};
std::atomic<float> g_pitchCorrAppliedX{0.0f};
std::atomic<float> g_pitchCorrAppliedY{0.0f};
std::atomic<double> g_programFeed{0.0};
std::atomic<float> g_pathSpeed{0.0f};
std::atomic<int> g_manualLaserOn{0};
std::atomic<float> g_cutTravelLength{0.0f};
std::atomic<float> g_stageRemaining{100000.0f};
std::atomic<float> g_lastStagePower{0.0f};

namespace {

// With accel 10 and stepEq 0.5 the result is 220 * 10 / 0.5 = 4400; accel 2 gives 880 and so the
// floor of 1500. The clamp comes before the cast because converting a double outside the int range
// is undefined.
int JumpLimit(float accel, float stepEq) {
    if (stepEq == 0.0f) return 1500;  // no unit: the floor
    const double v = 220.0 * accel / stepEq;
    return std::max(1500, static_cast<int>(std::clamp(v, -2e9, 2e9)));
}

// Finds the first segment that holds p and stores the negated, interpolated error: errors 0.02 and
// 0.04 at 100 and 200 give -0.03 at 150. Positions must rise for a positive dir and fall for a
// negative one. When nothing matches, corr keeps its last value.
void LookupAxis(float dir, int count, const float* pos, const float* err, float p, std::atomic<float>& corr) {
    if (std::fabs(dir) <= 0.001f) return;
    // count numbers the segments, so count + 1 points are read.
    count = std::clamp(count, 0, kPitchMaxPoints);
    for (int i = 1; i <= count; ++i) {
        const bool inside = dir > 0.001f ? (pos[i - 1] <= p && p <= pos[i]) : (pos[i] <= p && p <= pos[i - 1]);
        if (!inside) continue;
        const float w = std::fabs(pos[i] - pos[i - 1]);
        if (w <= 0.1f) return;  // points this close give no usable slope
        corr = -(err[i - 1] + (err[i] - err[i - 1]) * std::fabs(p - pos[i - 1]) / w);
        return;
    }
}

struct Row {
    int station;
    int layer;
};

Row CurrentRow() { return Row{g_laserStation.load(), g_laserLayer.load()}; }

// Does not return until the dot is over, and keeps its own clock of 5 ms a pass: a dotTime of 20
// takes four passes, and 4000 passes (20 s) are the limit. The first power and duty are set before
// M07LaserOn.
void DotSequence(Row r) {
    const float layerValue = g_layerValue.load();
    const float dotTime = g_dotTime[r.station][r.layer];
    const float* stepStart = g_dotStageB[r.station][r.layer];
    const float* stepPower = g_dotStageA[r.station][r.layer];
    const float* curve = g_curveTable3[r.station][r.layer][kDotCurvePair];
    const int steps = std::clamp(g_dotCount.load(), 0, 5);
    const int wireRow = g_currentLayer.load();
    const float wireLead = (wireRow >= 0 && wireRow < kWireRows) ? g_spotWireOffLeadMs[wireRow] : 0.0f;

    g_pwmDutyPercent = layerValue;
    g_laserOn = 1;
    g_laserPowerPercent = stepPower[0];
    M07LaserOn();
    float t = 5.0f;  // ms
    for (int pass = 0; pass < 4000; ++pass) {
        if (dotTime > 10.0f)
            g_pwmDutyPercent = std::min(curve[0] + (curve[1] - curve[0]) * t / dotTime, layerValue);
        for (int k = 0; k < steps; ++k) {
            if (stepStart[k] <= t && t < stepStart[k + 1]) {
                g_laserPowerPercent = stepPower[k];
                break;
            }
        }
        SendTimedBlock(1950);
        t += 5.0f;
        // With a lead of 0 this first holds in the last pass.
        if (dotTime - t < wireLead) g_stageDone = 1;
        if (t > dotTime) break;
    }
    M08LaserOff();
    SendTimedBlock(5);
    // If the stage stayed 0, the next ComputeStagePower would run the whole dot again.
    g_powerStage = -1;
}

float StartStage(Row r, float power) {
    const int s = r.station, l = r.layer;
    const float travel = g_cutTravelLength.load();
    const float length = g_startStageLength[s][l];
    const float* curve = g_curveTable3[s][l][kStartStageCurvePair];
    float duty = curve[0];
    if (length > 0.1f) duty += (curve[1] - curve[0]) * travel / length;
    g_pwmDutyPercent = std::min(duty, g_layerValue.load());

    const float* pos = g_startStagePos[s][l];
    const float* pw = g_startStagePower[s][l];
    for (int k = 0; k < 7; ++k) {
        // Travel 3 between points 2 and 4 with powers 50 and 90 gives 70. If no segment fits, or
        // its two points coincide, the power passed in stays.
        if (!(pos[k] <= travel && travel <= pos[k + 1])) continue;
        const float w = pos[k + 1] - pos[k];
        if (w <= 0.0f) break;
        if (w <= 0.00001f) power = pw[k];
        else power = pw[k] + (pw[k + 1] - pw[k]) * (travel - pos[k]) / w;
        break;
    }
    power = std::min(power, 100.0f);
    // A cut with no middle stage starts its end stage from this value.
    g_lastStagePower = power;
    return power;
}

float EndStage(Row r, float power) {
    const int s = r.station, l = r.layer;
    float remaining = std::max(g_stageRemaining.load(), 0.0f);
    g_stageRemaining = remaining;
    const float e = g_endStageLength[s][l];
    const float layerValue = g_layerValue.load();

    const float* curve = g_curveTable3[s][l][kEndStageCurvePair];
    float duty = curve[0];
    if (e > 0.01f) duty = curve[1] + remaining * (curve[0] - curve[1]) / e;
    g_pwmDutyPercent = std::min(duty, layerValue);

    const float* pos = g_endStagePos[s][l];
    const float* pw = g_endStagePower[s][l];
    for (int k = 0; k < 7; ++k) {
        // Positions fall here: 7.5 remaining between points 10 and 5 with powers 80 and 40 gives
        // 60.
        if (!(pos[k + 1] <= remaining && remaining <= pos[k])) continue;
        if (pos[k + 1] >= pos[k]) power = pw[k];
        else power = pw[k] + (pw[k + 1] - pw[k]) * (pos[k] - remaining) / (pos[k] - pos[k + 1]);
        break;
    }
    if (g_lastStagePower.load() > 100.0f) g_lastStagePower = 100.0f;

    const int ticks = g_endStageTicks[s][l];
    // 48 ticks allow a fall of 240 / 48 = 5 a call; 20 ticks would allow 12 and are held to 6.5.
    const float drop = std::min(ticks > 1 ? 240.0f / static_cast<float>(ticks) : 0.0f, 6.5f);
    power = std::max(power, g_lastStagePower.load() - drop);  // falls by at most `drop` a frame
    // The power follows the share of the end stage still to cut; with no end stage length the
    // stage is only reached at the laser-off point, where that share is 0.
    const float share = e > 0.0f ? remaining * 100.0f / e : 0.0f;
    // Applied after the drop limit, so the share wins: with 3 of 10 left the power ends between 10
    // and 30, and with nothing left at 0.
    power = std::min(power, share);
    power = std::max(power, share * 0.33333334f);
    g_lastStagePower = power;
    return power;
}

}  // namespace

bool StagePowerRowValid() {
    const Row r = CurrentRow();
    return r.station >= 0 && r.station < kLaserSides && r.layer >= 0 && r.layer < kLaserSlots;
}

void StartStagePower() { g_powerStage = 1; }

void ComputeAxisSpeedLimits() {
    int limit[4] = {JumpLimit(g_accelX.load(), g_stepEqX.load()), JumpLimit(g_accelY.load(), g_stepEqY.load()),
                    JumpLimit(g_accelZ.load(), g_stepEqZ.load()), JumpLimit(g_accelC.load(), g_stepEqC.load())};
    // C never gets a lower limit than X; A and B then take C's.
    if (limit[3] < limit[0]) limit[3] = limit[0];
    for (int i = 0; i < 4; ++i) g_axisJumpRate[i] = limit[i];
    g_axisJumpRate[kAxisA] = limit[3];
    g_axisJumpRate[kAxisB] = limit[3];
}

void LookupPitchCompensation(float dirX, float dirY) {
    if (g_pitchCompOn.load() != 1) return;
    LookupAxis(dirX, g_pitchCountX.load(), g_pitchPosX, g_pitchErrX, g_pitchCompPosX.load(), g_pitchCorrX);
    LookupAxis(dirY, g_pitchCountY.load(), g_pitchPosY, g_pitchErrY, g_pitchCompPosY.load(), g_pitchCorrY);
}

void ComputeStagePower() {
    const float layerValue = g_layerValue.load();
    if (!StagePowerRowValid()) {
        // A layer outside the tables is refused by the cut start; never read outside them.
        g_laserPowerPercent = 100.0f;
        g_pwmDutyPercent = layerValue;
        if (g_powerStage.load() == 0) g_powerStage = -1;
        return;
    }
    const Row r = CurrentRow();
    if (g_powerStage.load() == 0) {
        DotSequence(r);
        return;
    }

    const int mode = g_powerMode[r.station][r.layer];
    if (mode == 0 || g_manualLaserOn.load() == 1) {
        g_laserPowerPercent = 100.0f;
        g_pwmDutyPercent = layerValue;
        return;
    }
    int stage;
    // The start stage is tested first, so a cut too short for both begins in stage 1 even where
    // the end stage already applies.
    if (g_cutTravelLength.load() < g_startStageLength[r.station][r.layer]) stage = 1;
    else if (g_stageRemaining.load() > g_endStageLength[r.station][r.layer]) stage = 2;
    else stage = 3;
    g_powerStage = stage;

    // The stage helpers start from this value and keep it when no table segment fits.
    float power = g_laserPowerPercent.load();
    if (mode == 3) {
        // Cladding: the end stage keeps what the middle stage set.
        if (stage == 1) power = 100.0f;
        else if (stage == 2) power = std::min(g_cornerDaPower.load(), g_layerDaPower[0][0]) * 10.0f;
        if (stage != 3) {
            g_laserPowerPercent = power;
            g_pwmDutyPercent = layerValue;
        }
        return;
    }
    if (stage == 1) {
        power = StartStage(r, power);
    } else if (stage == 2) {
        power = 100.0f;
        g_pwmDutyPercent = layerValue;
        if (mode == 2) {
            const float span = static_cast<float>(g_programFeed.load()) - g_startSpeed.load();
            g_feedSpan = span;
            if (span > 0.0f) {
                const float f = std::clamp(g_pathSpeed.load() - g_startSpeed.load(), 0.0f, span);
                const float corner = std::min(g_cornerPwmDuty.load(), g_layerPwmDuty[0][0]);
                // At start speed the duty is the corner value, at full feed the layer value: 30
                // and 80 give 55 at half the span.
                g_pwmDutyPercent = std::min(corner + (layerValue - corner) * f / span, layerValue);
            }
        }
        // The end stage begins its limited fall from 100.
        g_lastStagePower = 100.0f;
    } else {
        power = EndStage(r, power);
    }
    g_laserPowerPercent = power;
}
