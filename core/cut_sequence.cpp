// Cut start and end sequences, gas preflow and the oxy-fuel stop dwell.
#include "core/cut_sequence.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/log.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/paused_pace.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "platform/ui/app.h"
#include "platform/ui/msgbox.h"

// Switches gas, laser, wire feed and shut-off outputs in the order a cut needs, and fills the
// waits between them with segments sent to the card. StartCutSequence screens the run mode and the
// layer numbers before its body walks through the stages; EndCutSequence later takes the outputs
// down and re-arms the state for the next start. GasPreflow and OxyStopDwell are separate waits
// built from the same helpers. The stages share the global atomics below and read the program's
// rows through an installed context, so that context must be in place first. A result of 1 means
// the sequence was cut short.
std::atomic<uint8_t> g_preheatDone{0};
std::atomic<uint8_t> g_wireLeadPending{1};
std::atomic<float> g_currentWireFeedSpeed{0.0f};
std::atomic<uint8_t> g_cutStartedForward{0};
std::atomic<uint8_t> g_tangentRestart{0};
std::atomic<uint8_t> g_g09Active{0};
std::atomic<uint8_t> g_cutInProgress{0};
std::atomic<uint8_t> g_cutEndSeen{0};
std::atomic<int> g_laserOnDelayCount{0};
std::atomic<int> g_pausedOutputWord{0};
std::atomic<int> g_waitAbortRequest{0};
std::atomic<int> g_weldCloseArmed{0};
double g_cutDisplacement[6];
double g_cutSumX = 0.0;
double g_cutSumY = 0.0;

namespace {

void DefaultMessageBox(const char* text) { ui::MessageBox(text); }

// Replaced whole by SetCutSequenceContext and read without a lock. Its pointers may be null, so
// each use tests the one it calls.
CutSequenceContext g_context;

constexpr int kNoBound = -1;  // stop test without the external stop input

// Offset counts from the current row: -1 is the row before, 1 the next. A negative row or a null
// text becomes "", so the callers can search or print the result without a test of their own.
const char* RowAt(int offset) {
    if (g_context.rowText == nullptr || g_context.currentRow == nullptr) return "";
    const int row = g_context.currentRow() + offset;
    if (row < 0) return "";
    const char* text = g_context.rowText(row);
    return text != nullptr ? text : "";
}

// Without an installed textHolds no word is ever found, so a negated test such as !RowHolds(0,
// "F") comes out true.
bool RowHolds(int offset, const char* word) {
    return g_context.textHolds != nullptr && g_context.textHolds(RowAt(offset), word);
}

bool RunningForward() { return g_context.runDirection == nullptr || g_context.runDirection() == 1; }

double CornerSeverity() { return g_context.cornerSeverity != nullptr ? g_context.cornerSeverity() : 0.0; }

// The next move starts from the start rate.
void SetStartSpeed() {
    if (g_context.setCurrentSpeed != nullptr) g_context.setCurrentSpeed(static_cast<double>(g_startRateXY[0]));
}

bool IsType(int type) { return g_machineType.load() == type; }

bool DryOrSimulation() {
    const int mode = g_runMode.load();
    return mode == kRunDry || mode == kRunSimulation;
}

// A stop: the stop event within the time-out, an emergency count above 1, or the external stop
// input above its bound.
bool StopSeen(int timeoutMs, int bound) {
    // This wait comes first, so a call that finds no stop can use up the whole time-out. The block
    // loops therefore test only at intervals.
    if (g_stopEvent.Wait(timeoutMs)) return true;
    if (g_emergencyCount.load() > 1) return true;
    // The comparison is strict: with a bound of 5 the count must reach 6. kNoBound leaves the
    // input out of the test altogether.
    return bound != kNoBound && g_stopInputCount.load() > bound;
}

void RemoveOnePendingMessage() { ui::PeekMessage(nullptr, std::nullopt, true); }

void Idle() { SendStillSegment(1000); }
void ShortIdle() { SendStillSegment(100); }
void Block5ms() { SendTimedBlock(kBlock5msPeriodB); }
void Block10ms() { SendTimedBlock(kBlock10msPeriodB); }

// Writes the whole saved word back, so output changes made during the pause are lost. A word of
// 0x0024 has bit 0x0004 set and raises g_laserOn as well; 0x0020 leaves g_laserOn as it is.
void RestoreOutputs() {
    const int word = g_pausedOutputWord.load();
    g_outputWord = word;
    if (word & 0x0004) g_laserOn = 1;
}

// The wait of a continue after a pause: a short idle segment per pass. False on a stop.
bool WaitForContinue(int bound) {
    for (;;) {
        // The stop is tested before the continue event, so a stop wins when both are pending.
        if (StopSeen(1, bound)) return false;
        if (g_continueEvent.Wait(0)) return true;
        ShortIdle();
        PacePausedPass();
    }
}

// A layer outside the tables ends the run rather than reading past them.
bool LayerSelectionValid() {
    const int station = g_laserStation.load();
    const int layer = g_laserLayer.load();
    // The layer and this row later index g_cutStartCodes and the wire lead tables without another
    // check, so the test must pass before the start body runs.
    const int row = g_currentLayer.load();
    return station >= 0 && station < kLaserSides && layer >= 0 && layer < kLaserLayers && row >= 0 &&
           row < kWireRows;
}

void RefuseLayer() {
    const int row = g_context.currentRow != nullptr ? g_context.currentRow() : -1;
    const int line = row < 0 ? 0 : (g_context.lineNumber != nullptr ? g_context.lineNumber(row) : row + 1);
    char text[200];
    if (g_chineseUi.load() == 1)
        std::snprintf(text, sizeof text, "第%d行 \"%s\": 层号超出范围", line, RowAt(0));
    else
        std::snprintf(text, sizeof text, "Line %d \"%s\": layer number out of range", line, RowAt(0));
    // The latch is set before the message box opens, so the run is already marked as aborted while
    // the box is up.
    g_runAbortLatch = 1;
    WriteLog(text);
    g_cutMessageBox(text);
}

// The pause of the laser-on delay: outputs off until the start input or the continue event.
// 1 ends the sequence.
int HoldLaserOnDelay() {
    const bool laser = IsType(kMachineLaser);
    // The word must be saved before the calls below clear outputs in it; RestoreOutputs puts it
    // back on resume.
    g_pausedOutputWord = g_outputWord.load();
    M08LaserOff();
    if (!IsType(kMachineOxy)) M10GasOff();
    if (IsType(kMachineJet)) M55Off();
    g_laserOn = 0;
    NoOpOutputOn();
    ShortIdle();
    // Cleared here so that a start input counted before the pause cannot resume the cut.
    g_startInputCount = 0;
    for (int pass = 0;; ++pass) {
        PacePausedPass(5);  // the stop is looked at every 40th pass only
        // The request is consumed before leaving, otherwise the next hold would end at once.
        if (g_waitAbortRequest.load() == 1) {
            g_waitAbortRequest = 0;
            return 1;
        }
        if (laser) {
            ScanCardInputs();
            if (g_startInputCount.load() > 0) {
                // A start input held over several replies resumes; a blip does not.
                for (int i = 0; i < 7 && g_startInputCount.load() > 0; ++i) {
                    ShortIdle();
                    ScanCardInputs();
                }
                // Up to seven more scans have run by now, fewer if the count fell to zero. A count
                // of 4 resumes; 3 goes back to waiting, with the outputs still off.
                if (g_startInputCount.load() >= 4) {
                    g_startInputCount = 0;
                    RestoreOutputs();
                    ShortIdle();
                    return 0;
                }
            }
        }
        // Pass 0 meets this test too, so a stop already pending ends the hold on its first pass.
        if (pass % 40 == 0 && StopSeen(1, 5)) {
            SwitchOffProcessOutputs();
            M08LaserOff();
            M10GasOff();
            ShortIdle();
            g_runAbortLatch = 1;
            return 1;
        }
        if (g_continueEvent.Wait(0)) {
            g_manualOpsAllowed = 0;
            RestoreOutputs();
            return 0;
        }
        ShortIdle();
    }
}

// Laser-off lead of the oxy-fuel and plasma cut ends: 1 when a stop ended it.
int LaserOffLeadDwell() {
    if (g_laserOffLead.load() < 2) g_laserOffLead = 2;  // stored: later cuts use it too
    // Whole blocks only: a lead of 12 gives 2 blocks, or 10 ms, and the minimum of 2 gives none.
    const int blocks = g_laserOffLead.load() / 5;
    for (int k = 0; k < blocks; ++k) {
        // Polled without waiting at blocks 0, 40, 80 and so on, which is once per 200 ms of dwell.
        if (k % 40 == 0 && g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            g_runAbortLatch = 1;
            return 1;
        }
        Block5ms();
    }
    return 0;
}

// Timed 5 ms blocks of a delayed or early laser-off; flag 0 makes them pass the delay line.
// 1 when a stop ended them.
int LaserOffBlocks(int blocks, bool timed) {
    // Counting from 1 makes a count of zero or less send nothing.
    for (int k = 1; k <= blocks; ++k) {
        CardSegment s = MakeTimedBlock(kBlock5msPeriodB);
        s.timed = timed ? 1 : 0;
        SendSegment(s);
        // Tested after blocks 1, 11, 21 and so on have been sent, so even a one-block run looks
        // for a stop once.
        if (k % 10 == 1 && StopSeen(1, 6)) {
            g_outputWord.fetch_and(~0x2000);
            g_runAbortLatch = 1;
            return 1;
        }
    }
    return 0;
}

// Runs the stages in a fixed order. The pedal, the one-point cut and the layer's start codes
// return 0 early and so skip the laser-on delay and the arc wait. The layer numbers index tables
// here unchecked, so call it only after LayerSelectionValid.
int StartCutSequenceBody() {
    // 2. A new cut.
    for (double& d : g_cutDisplacement) d = 0.0;
    g_weldCloseArmed = 1;  // the arc words run the closing overlap of its contour
    if (g_context.clearMovesSinceCutStart != nullptr) g_context.clearMovesSinceCutStart();
    g_cutTravelLength = 0.0f;
    g_cutSumX = 0.0;
    g_cutSumY = 0.0;
    g_tangentRestart = 1;

    // 3. The foot pedal only switches gas and laser on.
    if (g_pin18PedalLaser.load() && g_footPedalCount.load() > 0) {
        M09GasOn();
        if (M07LaserOn() == 1) return 1;  // a stop during the jet's lead
        g_laserOn = 1;
        return 0;
    }

    // 4. Pre-emission.
    if (IsType(kMachineLaser) && g_delayPreEmission.load() > 9) {
        Idle();
        SetStartSpeed();
        if (RowHolds(0, "P") && RowHolds(0, "F")) {
            const int blocks = g_delayPreEmission.load() / 10;
            for (int k = 0; k < blocks; ++k) {
                if (k % 40 == 0 && StopSeen(1, kNoBound)) return 1;
                Block10ms();
            }
        }
    }

    // 5.
    g_stageDone = 0;
    g_cutStarting = 0;
    if (RunningForward()) {
        g_cutStartedForward = 1;
        g_cutInProgress = 1;
    }
    if (g_earlyWireOffOn.load() && g_earlyWireOffDist.load() > 0.05f) M03On();

    // 6. Oxy-fuel: preheat once per run, then pierce.
    if (IsType(kMachineOxy)) {
        g_cutStarting = 1;
        if (g_preheatDone.load() == 0) {
            // Set before the dwell, so a preheat that a stop shortens is not run again at the next
            // cut.
            g_preheatDone = 1;
            M50On();
            ShortIdle();
            M77On();
            M09GasOn();
            const int blocks = g_delayM92.load() / 5;
            for (int k = 0; k < blocks; ++k) {
                if (k % 20 == 0 && StopSeen(1, kNoBound)) {
                    // A stop only shortens the preheat: the time used becomes the preheat time.
                    g_delayM92 = 5 * k;
                    g_cutStarting = 1;
                    // Without this reset the pierce delay below would take the same stop event as
                    // its own and abort the run.
                    g_stopEvent.Reset();
                    break;
                }
                Block5ms();
            }
            M79Off();
            ShortIdle();
        }
        g_outputWord.fetch_or(0x0020);
        if (g_delayM91.load() > 1) {
            Idle();
            const int blocks = g_delayM91.load() / 5;
            for (int k = 0; k < blocks; ++k) {
                if (k % 40 == 0 && StopSeen(1, kNoBound)) {
                    SwitchOffProcessOutputs();
                    // Unlike in the preheat, a stop during the pierce aborts the run.
                    g_runAbortLatch = 1;
                    return 1;
                }
                Block5ms();
            }
        }
        M09GasOn();
    }

    // 7. Plasma pierce delay.
    if (IsType(kMachinePlasma)) {
        // Plasma takes its pierce time from the same setting as the oxy-fuel pierce. The remainder
        // is dropped, so 12 gives 2 blocks.
        const int blocks = g_delayM91.load() / 5;
        for (int k = 0; k < blocks; ++k) {
            if (k % 40 == 0 && StopSeen(1, kNoBound)) {
                g_runAbortLatch = 1;
                return 1;
            }
            Block5ms();
        }
    }

    // 8. Wire lead.
    g_wirePrefeedDone = 0;
    if (g_wireFeedMode.load() > 0) {
        if (!RowHolds(0, "F") && !RowHolds(0, "P")) g_wireDelayTimer = 0;
        const int row = g_currentLayer.load();
        // The pending flag limits the lead to one run per cut end, since EndCutSequence sets it
        // again. The layer must also have a lead above 1 and no wire delay.
        if (IsType(kMachineLaser) && g_wireLeadMs[row] > 1 && g_wireDelayMs[row] < 1 && g_wireLeadPending.load() &&
            g_runMode.load() != kRunDry) {
            SetDirB(1, 1);
            // Four times the feed speed, so that one frame of n wire steps lasts 5 ms.
            const double speed = g_currentWireFeedSpeed.load();
            long long period = 0;
            // The period is in ticks of 50,000,000 per second. At 0.01 mm per pulse and 10 mm/s it
            // is 0.01 * 50000000 / 40 = 12500 ticks.
            if (speed > 0.01) period = static_cast<long long>(g_mmPerPulseB.load() * 50000000.0 / (speed * 4.0));
            int count = 0;
            // 5 ms is 250,000 ticks, so a period of 12500 gives 20 pulses per frame.
            if (period > 0) count = static_cast<int>(50000000LL / (period * 200));
            else period = 1000;
            g_laserOn = 1;
            const int frames = g_wireLeadMs[row] / 5;
            for (int k = 0; k < frames; ++k) {
                if (k % 20 == 0 && StopSeen(1, 8)) return 1;
                CardSegment s = MakeStillSegment(1000);
                s.axis[kAxisB] = {static_cast<int>(std::min<long long>(period, 65500)), count, 0};
                SendSegmentPacket(s);
            }
            // Cleared only after the last frame, so a stop during the lead leaves it pending.
            g_wireLeadPending = 0;
        }
    }

    // 9. A cut of one point: the dot sequence does the whole pulse.
    if (g_motionBusy.load() == 1) {
        const bool nextOff = RowHolds(1, "M08");
        // Catches a row that only sets the feed before the laser goes off, such as F1200 followed
        // by M08. A G word there means motion, and the cut is then more than one point.
        const bool feedThenOff = RowHolds(1, "F") && !RowHolds(1, "G") && RowHolds(2, "M08");
        if (nextOff || feedThenOff) {
            g_laserOn = 1;
            // The stage goes back to 0 before the power is computed from it. Returning here leaves
            // out M07LaserOn and the laser-on delay.
            g_powerStage = 0;
            ComputeStagePower();
            return 0;
        }
    }

    // 10. Laser on.
    if (g_delayM07.load() >= 0) g_laserOn = 1;
    g_laserOnDelayCount = 0;
    // The limit keeps the truncated divisor at 1 or more: 5000.7 Hz becomes 5000 and gives 10000
    // ticks. A lower frequency keeps the period saved earlier.
    if (g_pwmFrequency.load() > 1.1f)
        g_pwmPeriodSaved = static_cast<int>(50000000 / static_cast<long long>(g_pwmFrequency.load()));
    g_pwmPeriodTicks = g_pwmPeriodSaved.load();
    g_wireRetractDone = 0;
    if (g_delayM07.load() >= 0) {
        NoOpOutputOn();
        if (M07LaserOn() == 1) return 1;
    }

    // 11. The cut-start codes of the layer.
    if (g_cutCodesValid.load() == 1) {
        if (RowHolds(0, "P") || RowHolds(0, "F")) {
            if (M07LaserOn() == 1) return 1;
            // These outputs are switched off first, so that what is on afterwards comes from the
            // layer's own codes.
            M04Off();
            M06Off();
            M55Off();
            M65FollowOff();
            // The codes act in table order, so their order decides which output switches first.
            // Values without a case are passed over.
            for (int code : g_cutStartCodes[g_laserLayer.load()]) {
                switch (code) {
                    case 3: M03On(); break;
                    case 5: M05On(); break;
                    case 7:
                        if (M07LaserOn() == 1) return 1;
                        break;
                    case 9: M09GasOn(); break;
                    case 50: M50On(); break;
                    case 60: M60FollowOn(); break;
                    default: break;
                }
            }
            if (g_delayM07.load() > 0) {
                Idle();
                const int blocks = g_delayM07.load() / 10;
                for (int k = 0; k < blocks; ++k) Block10ms();
            }
            g_laserOn = 1;
        }
        // Leaves even when the row holds neither P nor F: with valid codes the stages below do not
        // run.
        return 0;
    }

    // 12. Laser-on delay.
    if (g_delayM07.load() > 0) {
        Idle();
        const int blocks = g_delayM07.load() / 10;
        for (int k = 1; k <= blocks; ++k) {
            g_laserPowerPercent = 100.0f;
            Block10ms();
            // The checks below run once per 25 blocks, every 250 ms. A delay of 240 ms finishes
            // without reaching them.
            if (k % 25 != 0) continue;
            if (StopSeen(1, 5)) {
                M08LaserOff();
                // With a gas-off delay of 2 or more the gas is left on here.
                if (g_delayM10.load() < 2) M10GasOff();
                if (IsType(kMachineJet)) M55Off();
                ShortIdle();
                return 1;
            }
            // A hold that returns 0 lets the delay go on with its next block; the time already
            // waited still counts.
            if (g_pauseEvent.Wait(0) && HoldLaserOnDelay() == 1) return 1;
            RemoveOnePendingMessage();
        }
    }

    // 13.
    if (IsType(kMachineOxy)) {
        M06Off();
        ShortIdle();
        g_outputWord.fetch_or(0x0020);
    }
    g_shutterCount = 0;

    // 14. Plasma: wait for the arc.
    if (IsType(kMachinePlasma) && g_readArcStartOk.load() == 1) {
        Idle();
        // Runs until a scan brings an event code of 3 or more, or a stop is seen. The stop test
        // comes at block 0 and then every 500 ms.
        for (int k = 0; g_inputEventCode.load() <= 2; ++k) {
            if (k % 100 == 0) {
                if (StopSeen(1, 5)) return 1;
                g_pauseEvent.Reset();  // no pause while the arc is being struck
            }
            Block5ms();
            ScanCardInputs();
        }
    }
    return 0;
}

}  // namespace

void (*g_cutMessageBox)(const char* text) = DefaultMessageBox;

void SetCutSequenceContext(const CutSequenceContext& context) { g_context = context; }

int StartCutSequence() {
    // Comes before the layer check, so a layer out of range is not reported in these modes.
    if (DryOrSimulation()) {
        g_laserOn = 0;
        return 0;
    }
    if (!LayerSelectionValid()) {
        RefuseLayer();
        return 1;
    }
    // The body has many early returns; keeping it in its own function lets the flag below be
    // cleared after each of them.
    const int result = StartCutSequenceBody();
    g_cutStarting = 0;  // the oxy-fuel start holds its outputs only while it runs
    return result;
}

// One signed setting, g_delayM08, chooses the timing. Below -1 its blocks are sent before the
// laser goes off, above 1 after it, and from -1 to 1 there is no wait.
int EndCutSequence() {
    if (DryOrSimulation()) return 0;

    // 2.
    for (double& d : g_cutDisplacement) d = 0.0;
    g_g09Active = 0;
    if (g_earlyWireOffOn.load() && g_earlyWireOffDist.load() > 0.5f) M04Off();

    // 3. Early laser-off: the last blocks of the cut pass while the laser is still on.
    if (g_delayM08.load() < -1) {
        SetStartSpeed();
        // Divide before negating: INT_MIN has no positive twin.
        int blocks = -(g_delayM08.load() / 5);
        // Halves the lead when wire feed is on and the stage is not yet done, so 4 blocks become
        // 2. It reads g_stageDone, which must therefore be set only after this step.
        if (g_wireFeedMode.load() != 0 && g_stageDone.load() == 0) blocks /= 2;
        Idle();
        if (LaserOffBlocks(blocks, false) == 1) return 1;
    }

    // 4.
    g_wirePrefeedPulses = 0;
    g_stageDone = 1;
    g_wireDelayTimer = 0;
    g_cutTravelLength = 0.0f;
    // Lets the next cut start run its wire lead again.
    g_wireLeadPending = 1;
    if (g_earlyWireOffOn.load() && g_earlyWireOffDist.load() >= 0.0f) M04Off();

    // 5.
    g_pwmDutyPercent = 0.0f;
    g_laserOn = 0;
    g_laserPowerPercent = 1.0f;
    if (CornerSeverity() > 0.92) Idle();

    // 6.
    g_cutEndSeen = 1;
    if (RunningForward()) g_cutInProgress = 0;

    // 7. After an M07 line followed at once by this one the dot sequence switched the laser off.
    const bool dotCut = g_delayM08.load() < 2 && g_delayM07.load() < 2 && RowHolds(-1, "M07");
    if (!dotCut) M08LaserOff();
    NoOpOutputOn();
    g_laserOn = 0;

    // 8. Delayed laser-off.
    if (g_delayM08.load() > 1) {
        SetStartSpeed();
        Idle();
        if (LaserOffBlocks(g_delayM08.load() / 5, true) == 1) return 1;
    }

    if (IsType(kMachineJet)) {
        // 9.
        g_outputWord.fetch_and(~0x2000);
        const float delay = g_delayM55.load();
        if (delay > 1.0f) {
            ShortIdle();
            // Multiplying by 0.2 turns milliseconds into 5 ms blocks: 52 gives 10. A delay just
            // above 1 gives none, leaving only the short idle.
            const int blocks = static_cast<int>(delay * 0.2f);
            for (int k = 1; k <= blocks; ++k) {
                Block5ms();
                // Stop and pause are looked at after blocks 1, 21, 41 and so on, every 100 ms.
                if (k % 20 != 1) continue;
                if (StopSeen(1, kNoBound)) {
                    g_runAbortLatch = 1;
                    return 1;
                }
                if (g_pauseEvent.Wait(0)) {
                    ShortIdle();
                    if (!WaitForContinue(kNoBound)) return 1;
                    break;  // a continue skips the rest of the dwell
                }
            }
        }
    } else if (IsType(kMachineOxy)) {
        // 10.
        g_outputWord.fetch_and(~0x0020);
        ShortIdle();
        ShortIdle();
        if (LaserOffLeadDwell() == 1) return 1;
        ShortIdle();
        // Gas and the other outputs go off only when the program ends within the next two rows;
        // otherwise they stay as they are for the cut that follows.
        if (RowHolds(1, "M02") || RowHolds(2, "M02")) {
            M10GasOff();
            M79Off();
            M55Off();
            ShortIdle();
        }
    } else if (IsType(kMachinePlasma)) {
        // 11.
        ShortIdle();
        if (LaserOffLeadDwell() == 1) return 1;
        ShortIdle();
    }

    // 12.
    if (g_cutCodesValid.load() == 1) {
        // The same four calls the start makes before it applies the layer's codes, so outputs
        // those codes left on do not outlast the cut.
        M04Off();
        M06Off();
        M55Off();
        M65FollowOff();
    }
    return 0;
}

int GasPreflow() {
    if (DryOrSimulation()) return 0;
    M09GasOn();
    const int blocks = g_delayM09.load() / 10;
    // The gas is already on at this point; a delay under 10 just skips the wait.
    if (blocks > 0) {
        SetStartSpeed();
        Idle();
        // Returns 1 so that each stop exit can clean up and return in one statement.
        auto stop = [] {
            SwitchOffProcessOutputs();
            M10GasOff();
            ShortIdle();
            return 1;
        };
        for (int k = 0; k < blocks; ++k) {
            bool lastBlock = false;
            // True for block 0 as well, so a stop or pause already pending is handled before any
            // preflow time passes.
            if (k % 10 == 0) {
                if (StopSeen(1, kNoBound)) return stop();
                if (g_pauseEvent.Wait(0)) {
                    M10GasOff();
                    if (IsType(kMachineJet)) M55Off();
                    ShortIdle();
                    // The gas is off throughout this wait, and only a stop makes it fail.
                    if (!WaitForContinue(kNoBound)) return stop();
                    lastBlock = true;  // the gas stays off: the preflow ends here
                }
                RemoveOnePendingMessage();
            }
            Block10ms();
            if (lastBlock) break;
        }
    }
    g_shutterCount = 0;
    return 0;
}

void OxyStopDwell() {
    if (!IsType(kMachineOxy)) return;
    ShortIdle();
    if (g_laserOffLead.load() < 2) g_laserOffLead = 2;
    const int blocks = g_laserOffLead.load() / 5;
    for (int k = 0; k < blocks; ++k) {
        // Tests more than LaserOffLeadDwell does: besides the stop event, an emergency count above
        // 1 or a stop input count above 5 also ends this dwell.
        if (k % 40 == 0 && StopSeen(1, 5)) {
            g_runAbortLatch = 1;
            return;
        }
        Block5ms();
    }
    ShortIdle();
}

void NoOpPlasmaStop() {}
