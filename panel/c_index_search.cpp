// The C axis's index search and the follower-output selectors.
#include "panel/c_index_search.h"

#include <algorithm>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "platform/ui/keys.h"

namespace {

constexpr int kCardClockHz = 50000000;  // ticks per second of the card's clock

// Esc down now or pressed since the last look.
bool EscapeSeen() { return (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x8001) != 0; }

// One segment of the search: C carries the pulses, the other axes stand still.
CardSegment SearchSegment(int periodC, int pulses) {
    CardSegment s{};
    s.axis[kAxisX] = {222, 0, 0};
    s.axis[kAxisY] = {100, 0, 0};
    s.axis[kAxisZ] = {100, 0, 0};
    s.axis[kAxisC] = {periodC, pulses, 0};
    s.axis[kAxisA] = {100, 0, 0};
    s.axis[kAxisB] = {2, 0, 0};
    s.idle[0] = s.idle[1] = {2, 0, 0};
    s.word = g_outputWord.load();
    s.timed = 0;
    return s;
}

int SearchCIndex(ui::Dc* dc, int sign) {
    const int mode = g_runMode.load();
    if (mode == kRunReturnToStart || mode == kRunDry) return 0;
    g_operatingMode = kOperatingNormal;
    const int aborted = ExecLinearMove(dc, 0, 0, 0, sign * 176.5, g_rapidSpeed.load() * 2.2, 1, nullptr, 1);
    std::atomic<int>& limit = sign > 0 ? g_limitCountCPlus : g_limitCountCMinus;
    // The move's own abort (Esc, stop, emergency) already stopped the card: no search then.
    if (aborted == 0) {
        const int rate = std::max(static_cast<int>(g_startRateC.load() * 0.65), 2000);  // pulses/s
        const int period = kCardClockHz / rate;                                          // ticks
        int pulses = 5;
        for (int segment = 0; segment < kCIndexSearchSegments; ++segment) {
            ScanCardInputs();
            // Checked at every segment: the switch may never show, and the operator must not
            // wait out the whole loop to get the axis back.
            if (EscapeSeen() || g_stopEvent.Wait(0) || g_emergencyCount.load() > 0) {
                StopCard();
                SwitchOffProcessOutputs();
                // The pre-move may have left the laser flag clear with the bits still set.
                M08LaserOff();
                M10GasOff();
                break;
            }
            if (sign > 0)
                StepCPlus(dc, pulses);
            else
                StepCMinus(dc, pulses);
            // After a stop the single pulses go straight to the card: a stop drops what the delay
            // line holds, and each pulse must run before the switch is read again.
            if (pulses == 1)
                SendSegmentPacket(SearchSegment(period, pulses));
            else
                SendSegment(SearchSegment(period, pulses));
            if (limit.load() > 0) {
                StopCard();
                pulses = 1;
            }
            if (limit.load() > 5) break;
        }
    }
    g_operatingMode = kOperatingRun;
    return 0;
}

// The idle segment of the selectors: periods 100 on X..A, 2 on the rest.
void SendSelectorSegment() {
    CardSegment s{};
    for (int i = kAxisX; i <= kAxisA; ++i) s.axis[i] = {100, 0, 0};
    s.axis[kAxisB] = {2, 0, 0};
    s.idle[0] = s.idle[1] = {2, 0, 0};
    s.word = g_outputWord.load();
    SendSegment(s);
}

}  // namespace

int SearchCIndexPlus(ui::Dc* dc) { return SearchCIndex(dc, 1); }
int SearchCIndexMinus(ui::Dc* dc) { return SearchCIndex(dc, -1); }

void SelectOutputM03() {
    M06Off();
    M03On();
    SendSelectorSegment();
}

void SelectOutputM05() {
    M04Off();
    M05On();
    SendSelectorSegment();
}
