// The dwell word G04: a plain wait of timed blocks, or a wait that ramps the laser's PWM up
// (switching the laser on) or back down (switching it off). The card's replies pace it.
#include <cstring>

#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/tokenizer.h"
#include "runner/words.h"

namespace runner {

namespace {

// The number of the next word as a whole number; a word the line does not have reads 0.
// Anything but kGoOn refuses the line (a fraction, or out of range).
RunExit TakeWhole(int& out) {
    out = 0;
    if (g_wordIndex.load() >= g_lineWordCount.load()) return RunExit::kGoOn;
    return DwellNumber(TakeWord(), out);
}

RunExit Stopped() {
    g_runAbortLatch = 1;
    SwitchOffProcessOutputs();
    return RunExit::kEndOfRun;
}

void ShowRamp(const RunState& st) {
    g_pwmFrequency = static_cast<float>(st.rampFreq);
    g_pwmDutyPercent = static_cast<float>(st.rampOnTime);
    g_pwmPeriodTicks = static_cast<int>(st.rampPeriod);
}

// The ramp's four numbers a, b (on-time at its start and end, percent) and c, d (frequency, Hz).
RunExit RampUp(RunContext& c, int t, const int (&words)[4]) {
    RunState& st = c.st;
    const double a = words[0], b = words[1];
    double f0 = words[2], f1 = words[3];
    if (f0 < 1) f0 = 1.0;
    if (f1 < 1) f1 = 1.0;
    const int p0 = static_cast<int>(50000000.0 / f0), p1 = static_cast<int>(50000000.0 / f1);
    g_pwmPeriodSaved = p0;
    const int o0 = static_cast<int>(a * 0.01 * 50000000.0 / f0), o1 = static_cast<int>(b * 0.01 * 50000000.0 / f1);
    g_pwmOnTicks = o0;
    g_pwmDutyPercent = static_cast<float>(o0);
    if (t >= 2) {
        st.rampPeriodStep = (p1 - p0) * 2.0 / t;
        st.rampFreqStep = (f1 - f0) * 2.0 / t;
        st.rampOnStep = (o1 - o0) * 2.0 / t;
    }
    M07LaserOn();
    NoOpOutputOn();
    g_pwmFrequency = static_cast<float>(f0);
    g_laserOn = 1;
    g_pwmPeriodTicks = p0;
    st.rampPeriod = p0;
    st.rampFreq = f0;
    st.rampOnTime = o0;
    if (t < 2) return RunExit::kGoOn;
    const int cycles = t / 5;
    for (int i = 0; i < cycles; ++i) {
        if (i % 50 == 0 && g_stopEvent.Wait(0)) return Stopped();
        int period = g_pwmPeriodTicks.load();
        if (period < 2) period = 2;
        if (period > 65535) period = 65535;
        g_pwmPeriodTicks = period;
        if (period <= g_pwmDutyPercent.load()) g_pwmDutyPercent = static_cast<float>(period - 1);
        if (g_pwmDutyPercent.load() < 0.0001f) g_pwmDutyPercent = 0.0001f;
        SendTimedBlock(kBlock5msPeriodB);
        st.rampPeriod += st.rampPeriodStep;
        st.rampFreq += st.rampFreqStep;
        st.rampOnTime += st.rampOnStep;
        ShowRamp(st);
        if (g_emergencyCount.load() >= 2 || g_stopInputCount.load() >= 9) {
            g_runAbortLatch = 1;
            StopCardForInput();
            SwitchOffProcessOutputs();
            return RunExit::kEndOfRun;
        }
    }
    return RunExit::kGoOn;
}

RunExit RampDown(RunContext& c, int t) {
    RunState& st = c.st;
    const int cycles = t / 5;
    for (int i = 0; i < cycles; ++i) {
        if (i % 20 == 0) {
            if (g_stopEvent.Wait(0)) return Stopped();
            if (g_pauseEvent.Wait(0)) {
                // Held until continue; the rest of the ramp is dropped and the laser stays on.
                for (;;) {
                    if (g_stopEvent.Wait(0)) return Stopped();
                    if (g_continueEvent.Wait(1)) return RunExit::kGoOn;
                }
            }
        }
        SendTimedBlock(kBlock5msPeriodB);
        st.rampPeriod -= st.rampPeriodStep;
        st.rampFreq -= st.rampFreqStep;
        st.rampOnTime -= st.rampOnStep;
        ShowRamp(st);
    }
    M08LaserOff();
    NoOpOutputOff();
    g_laserOn = 0;
    return RunExit::kGoOn;
}

RunExit PlainWait(int t) {
    if (g_currentLine.load() < g_runStartLine.load()) return RunExit::kGoOn;
    const int cycles = t / 9;
    for (int i = 0; i < cycles; ++i) {
        ScanCardInputs();
        if (g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            g_stopEvent.Reset();
            g_runAbortLatch = 1;
            return RunExit::kEndOfRun;
        }
        RemovePendingInput();
        SendTimedBlock(kBlock10msPeriodB);
    }
    return RunExit::kGoOn;
}

}  // namespace

RunExit DwellWord(RunContext& c, bool& nextPass, bool& taken) {
    const char* w = WordHere();
    taken = WordIs(w, "G04") || WordIs(w, "G4");
    if (!taken) return RunExit::kGoOn;
    nextPass = true;
    SkipWord();
    char timeWord[kWordChars + 1] = {};
    int t = 0;
    if (g_wordIndex.load() < g_lineWordCount.load()) {
        const char* tw = WordHere();
        for (int i = 0; i < kWordChars && tw[i]; ++i) timeWord[i] = tw[i];
        if (const RunExit e = DwellNumber(TakeWord(), t); e != RunExit::kGoOn) return e;
    }
    const bool hasP = std::strchr(timeWord, 'P') != nullptr;
    const bool hasX = std::strchr(timeWord, 'X') != nullptr;
    // The ramp's four numbers are read before anything goes out: a fraction among them refuses
    // the line before the laser switches.
    int ramp[4] = {};
    if (hasP)
        for (int& v : ramp)
            if (const RunExit e = TakeWhole(v); e != RunExit::kGoOn) return e;
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    if (hasP) return RampUp(c, t, ramp);
    if (hasX) return RampDown(c, t);
    return PlainWait(t);
}

}  // namespace runner
