// The input poll of a held move: foot-pedal laser, start button, limit inputs as jog buttons.
#include "motion/run_input_poll.h"

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "panel/operate_panel.h"

namespace {

// A press that was acted on counts up from here, so a held button acts once.
constexpr int kConsumed = -5000;
constexpr int kSourceInput = 2;

void SendIdle() { SendSegment(MakeStillSegment(100)); }

}  // namespace

// The order of the checks matters: the pedal's outputs are set first, so a start press further
// down can still override them, and limit jogs are reached only when no start was taken. The
// increments and the card are cast to void because the result rests on the shared input counts and
// options alone.
int PollRunInputs(ui::Dc* dc, double dX, double dY, double dZ, double dC, int card) {
    (void)dX;
    (void)dY;
    (void)dZ;
    (void)dC;
    (void)card;
    FootPedalLaser();
    if (g_limitAsJogButtons.load() == 0) return 0;
    ScanCardInputs();
    ScanCardInputs();

    // Let a bounce of the start button settle before it counts.
    if (g_startInputCount.load() > 0 && g_pauseInputCount.load() < 1) {
        // Up to 30 rounds of one idle segment and one scan. A press that falls back to 0 ends the
        // wait early and then misses the threshold of 25 below.
        for (int i = 0; i < 30; ++i) {
            SendIdle();
            ScanCardInputs();
            if (g_startInputCount.load() == 0) break;
        }
    }

    // Gas goes on before the laser and off after it, so the beam is not switched on ahead of its
    // gas. With the option off or the pedal up, each pass that gets here switches both off.
    if (g_pin18PedalLaser.load() != 0 && g_footPedalCount.load() > 0) {
        M09GasOn();
        M07LaserOn();
        g_laserOn = 1;
    } else {
        M08LaserOff();
        M10GasOff();
        g_laserOn = 0;
    }

    const bool pendantPair = g_hasTeachPendant.load() != 0 && g_logicalInputs[1].load() > 25 &&
                             g_logicalInputs[5].load() > 25;
    // One count on the pause input is enough to block a start, however long the button is held.
    if ((g_startInputCount.load() > 25 || g_pedalStartCount.load() > 25 || pendantPair) &&
        g_pauseInputCount.load() < 1) {
        g_manualOpsAllowed = 0;
        g_startInputCount = kConsumed;
        g_pauseInputCount = kConsumed;
        g_logicalInputs[1] = kConsumed;
        g_logicalInputs[5] = kConsumed;
        g_pedalStartCount = 0;
        // Tested after the counts are consumed, so one press cannot ask for back and then for
        // continue on the next poll.
        if (g_handwheelFastCount.load() > 2) return 2;
        switch (g_machineType.load()) {
            case kMachineJet:
                if (g_cutInProgress.load() == 1) M09GasOn();
                SendIdle();
                return 3;
            case kMachineLaser:
                // Undoes the pedal branch above, which may just have switched the laser off. Bit
                // 0x0004 carries the laser: a saved word of 0x0006 sets g_laserOn, 0x0002 leaves
                // it as it was.
                g_outputWord = g_pausedOutputWord.load();
                if (g_outputWord.load() & 0x0004) g_laserOn = 1;
                SendIdle();
                return 3;
            default:
                return 3;
        }
    }

    if (g_limitAsJogButtons.load() == 1) {
        struct Jog {
            std::atomic<int>& count;
            int above;
            void (*jog)(int, ui::Dc*);
        };
        // A limit input pushes the head away from its own switch.
        const Jog jogs[] = {
            {g_limitXMinusCount, 0, HoldJogXPlus}, {g_limitXPlusCount, 0, HoldJogXMinus},
            {g_limitYMinusCount, 0, HoldJogYPlus}, {g_limitYPlusCount, 0, HoldJogYMinus},
            {g_limitCountCMinus, 0, HoldJogCPlus}, {g_limitCountCPlus, 0, HoldJogCMinus},
            {g_limitZMinusCount, 1, HoldJogZPlus}, {g_limitZPlusCount, 1, HoldJogZMinus},
        };
        // The loop does not stop at the first hit, so several axes can jog in one pass. X, Y and C
        // act from a count of 1, Z from 2.
        for (const Jog& j : jogs)
            if (j.count.load() > j.above) j.jog(kSourceInput, dc);
    }

    // The Z zero-point input doubles as a start button when it is not inverted.
    if (g_inputPolarity[kZeroZ].load() == 0 &&
        (g_startInput2Count.load() > 0 || g_startInputCount.load() > 0) &&
        g_machineType.load() != kMachineJet && g_pauseInputCount.load() < 1) {
        // No early exit here: even a brief touch costs 25 idle segments, and it continues only if
        // a count is then above 20.
        for (int i = 0; i < 25; ++i) {
            ScanCardInputs();
            SendIdle();
        }
        if (g_startInput2Count.load() > 20 || g_startInputCount.load() > 20) {
            g_startInputCount = kConsumed;
            g_pauseInputCount = kConsumed;
            g_startInput2Count = kConsumed;
            g_pedalStartCount = 0;
            g_manualOpsAllowed = 0;
            return 3;
        }
    }

    // Y is subtracted the other way round from X: from pixel 200 to 190 gives +10. The position is
    // stored only after drawing, or the line would have no length.
    PlotTraceLine(dc, g_tracePixelX.load() - g_simPixelX.load(), g_simPixelY.load() - g_tracePixelY.load());
    g_simPixelX = g_tracePixelX.load();
    g_simPixelY = g_tracePixelY.load();
    SendIdle();
    return 0;
}

bool PauseOnInput(int consumed, bool pendantToo) {
    const bool pendant = pendantToo && g_hasTeachPendant.load() != 0 && g_logicalInputs[1].load() > 11 &&
                         g_logicalInputs[5].load() > 11;
    // A pause count of 2 is still ignored, 3 fires.
    if (!pendant && g_pauseInputCount.load() <= 2) return false;
    g_startInputCount = consumed;
    g_startInput2Count = consumed;
    if (pendantToo) {
        g_logicalInputs[1] = -50000;
        g_logicalInputs[5] = -50000;
    }
    // With the foot pause off only the panel call is skipped: the start inputs are already
    // consumed and the caller still gets true.
    if (g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
    return true;
}
