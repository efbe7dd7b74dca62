// The M words of a program line: output rows of IOport.dat and the output primitives with their
// delays, cut start and end with their laser parameters, gas, PWM, the program stop with its
// hand jog, piece counting, program end, tool texts and the seam search.
#include <cstdio>
#include <cstring>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/paused_pace.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "panel/panel_state.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "runner/words.h"

int (*g_toolCommandSender)(ui::Dc* dc, const char* text) = SendToolCommand;

namespace runner {

namespace {

constexpr int kContinueButton = 1049;

// The code of an M word: two digits, or the one-digit forms M0 and M2 to M9; -1 otherwise.
int MCode(const char* w) {
    if (w[0] != 'M' || w[1] < '0' || w[1] > '9') return -1;
    if (w[2] == '\0') return w[1] == '1' ? -1 : w[1] - '0';
    if (w[2] < '0' || w[2] > '9') return -1;
    return (w[1] - '0') * 10 + (w[2] - '0');
}

bool FromStartLine() { return g_currentLine.load() >= g_runStartLine.load(); }
bool DryRun(const RunContext& c) { return c.mode == kRunDry; }
// Modes in which the cut and gas sequences do nothing.
bool NoProcess(const RunContext& c) {
    return c.mode == 0 || c.mode == kRunDry || c.mode == kRunSingleBlockCorrect || g_savedRunMode.load() == kRunDry;
}

void Row(int code) { ExecuteOutputWords(g_ioPortRows[code]); }

RunExit EndCheck(const RunContext& c) { return CaretRunDone(c.mode) ? RunExit::kCommonEnd : RunExit::kGoOn; }

// The delays of M55, M77 and M79: a stop returns 1 at once.
RunExit OutputDelay(const RunContext& c, double ms) {
    if (g_machineType.load() != kMachineLaser || !FromStartLine() || c.mode != kRunWhole || ms <= 1) return RunExit::kGoOn;
    return TimedDelay(ms * 0.2) ? RunExit::kGoOn : RunExit::kReturn1;
}

// A segment of the M00 wait with its hand-jog pulses.
CardSegment JogSegment(int x, int y) {
    CardSegment s = MakeStillSegment(1000);
    s.axis[kAxisX] = {4000, x < 0 ? -x : x, 0};
    s.axis[kAxisY] = {4000, y < 0 ? -y : y, 0};
    return s;
}

// A Space or Return typed into the editor or a field during the hold is text, no go-on.
bool KeyPressed(int vk) { return ui::PressedOutsideText(vk); }

RunExit ProgramStop(RunContext& c, bool& nextPass) {
    if (g_markerSkip.load() == 0 && g_runDirection.load() != -1) g_savedOutputWord = g_outputWord.load();
    const bool laserType = g_machineType.load() == kMachineLaser;
    if (g_machineType.load() != kMachineJet) M08LaserOff();
    NoOpOutputOff();
    g_laserOn = 0;
    NoOpOutputOn();
    if (laserType && g_m77AtEnd.load() == 1) {
        M77On();
        SendSegment(MakeIdleSegment(g_outputWord.load()));
        int n = static_cast<int>(g_delayM77.load() * 0.1);
        if (n < 18) n = 18;
        for (int i = 0; i < n; ++i) SendTimedBlock(kBlock10msPeriodB);
    }
    EnablePanelControl(kContinueButton, true);
    ui::GetAsyncKeyState(ui::VK_SPACE);
    ui::GetAsyncKeyState(ui::VK_RETURN);
    SendFlushSegment();
    g_startInputCount = 0;
    g_startInput2Count = 0;
    g_pauseInputCount = -5000;

    const int card = c.card;
    const RunWaitScope waiting(kRunWaitProgramStop);
    while (g_startInputCount.load() < 6 && !KeyPressed(ui::VK_SPACE) && !KeyPressed(ui::VK_RETURN)) {
        // The emergency stop ends the wait as the stop event does.
        if (g_stopEvent.Wait(0) || g_emergencyCount.load() > 1) {
            SwitchOffProcessOutputs();
            g_runAbortLatch = 1;
            return RunExit::kEndOfRun;
        }
        if (g_continueEvent.Wait(0)) break;
        ScanCardInputs();
        g_stepCounter = g_stepCounter.load() + 1;
        // Hand jog by the limit inputs, 5 pulses a cycle.
        int x = 0, y = 0;
        if (g_limitXMinusCount.load() >= 1) x = 5;
        else if (g_limitXPlusCount.load() >= 1) x = -5;
        if (g_limitYMinusCount.load() >= 1) y = 5;
        else if (g_limitYPlusCount.load() >= 1) y = -5;
        if (x > 0) {
            SetDirX(1, card);
            StepXPlus(c.dc, 5, kRunWhole);
        } else if (x < 0) {
            SetDirX(-1, card);
            StepXMinus(c.dc, 5, kRunWhole);
        }
        if (y < 0) {
            SetDirY(-1, card);
            StepYMinus(c.dc, 5, kRunWhole);
        } else if (y > 0) {
            SetDirY(1, card);
            g_posY = g_posY.load() + 5;
            g_tracePulseY = g_tracePulseY.load() + 5;
        }
        g_pulseSumX = g_pulseSumX.load() + x;
        g_pulseSumY = g_pulseSumY.load() + y;
        SendSegment(JogSegment(x, y));
        if (x == 0 && y == 0) PacePausedPass();
        if (g_pin18PedalLaser.load() && g_footPedalCount.load() >= 1) {
            M09GasOn();
            M07LaserOn();
            g_pwmDutyPercent = g_layerPwmDuty[0][0];
            g_laserOn = 1;
        } else {
            M08LaserOff();
            M10GasOff();
            g_laserOn = 0;
        }
    }
    if (laserType && g_m77AtEnd.load() == 1) M79Off();
    g_outputWord = g_savedOutputWord.load();
    if (g_outputWord.load() & 0x0004) g_laserOn = 1;
    SendFlushSegment();
    g_startInputCount = -60000;
    g_pauseInputCount = -60000;
    g_startInput2Count = -60000;
    if (g_moveInterruptState.load() == 4) return RunExit::kCommonEnd;
    return ToNextLine(nextPass);
}

// The contour look-ahead of a cut start reads later lines into the word slots; this line's
// own words come back so that the rest of it runs as written.
void ContourLookAhead() {
    LineWord saved[kWordSlots];
    std::memcpy(saved, g_lineWords, sizeof saved);
    const int index = g_wordIndex.load();
    CheckContourClosed();
    std::memcpy(g_lineWords, saved, sizeof saved);
    g_wordIndex = index;
}

void SetFrequency(double f) {
    g_pwmFrequency = static_cast<float>(f);
    if (f > 0.1) g_pwmPeriodTicks = static_cast<int>(50000000.0 / f);
}

void PowerRatio(double p) {
    double r = p * 0.1;
    if (r > 1.0) r = 1.0;
    if (r < 0.002) r = 0.002;
    g_laserPowerRatio = static_cast<float>(r);
}

// False when the layer number is out of range.
bool LayerWord(RunContext& c) {
    int l = 0;
    if (!WholeValue(TakeWord() - 0.6, l)) return false;
    int s = g_laserStation.load();
    if (LineContains("L")) s = 0;
    if (LineContains("R")) s = 1;
    g_laserLayer = l;
    g_laserStation = s;
    g_currentLayer = 5 * s + l;
    // A layer outside the tables is refused by the cut start with its message.
    if (l < 0 || l > 4 || s < 0 || s >= kLaserSides) return true;
    const int row = 5 * s + l;
    if (g_wireRetractSpeed[row] > 0.001f) {
        g_wireRetractMs = static_cast<int>(g_wireRetractLen[row] * 1000.0f / g_wireRetractSpeed[row]);
        g_wirePrefeedMs = static_cast<int>(g_wirePrefeedLen[row] * 1000.0f / g_wireRetractSpeed[row]);
    }
    g_currentWireFeedSpeed = g_wireFeedSpeed[row];
    double feed = g_layerSpeed[s][l];
    if (feed > g_rapidSpeed.load()) feed = g_rapidSpeed.load();
    c.st.feed = feed;
    g_stageReferenceFeed = feed;
    g_layerValue = g_layerPwmDuty[s][l];
    g_laserPowerRatio = 0.1f * g_layerDaPower[s][l];
    g_pwmFrequency = g_layerPwmFreq[s][l];
    return true;
}

// A retrace reached the row that starts a cut: it waits there as at the start of a line that
// follows it, unless the operator sent it on back from that line already. 继续 runs this row again,
// forward: its cut start lights the cut as the program does.
RunExit RetraceAtCutStart(RunContext& c, bool& nextPass) {
    const int line = g_currentLine.load();
    if (g_retraceWaitedAt.exchange(-1) == line + 1) return ToPreviousLine(nextPass);
    switch (linear::WaitAtCutStart(c.dc)) {
        case linear::CutStartChoice::kAbort: return RunExit::kEndOfRun;
        case linear::CutStartChoice::kBack: return ToPreviousLine(nextPass);
        case linear::CutStartChoice::kContinue: break;
    }
    linear::ForwardFromCutStart();
    g_retraceWaitedAt = -1;
    g_wordIndex = 0;
    nextPass = false;
    return RunExit::kGoOn;
}

RunExit CutStart(RunContext& c) {
    if (!LineContains("F") && g_delayM07.load() >= 2) g_currentSpeed = g_startRateXY[0];
    if (g_moveInterruptState.load() == 7) {
        g_wordIndex = g_wordIndex.load() + 2;
        return RunExit::kGoOn;
    }
    SkipWord();
    if (NextIs('P')) PowerRatio(TakeWord());
    if (LineContains("W")) {
        if (NextIs('F')) SetFrequency(TakeWord());
        if (NextIs('W')) {
            double duty = TakeWord() * g_pwmFrequency.load() * 0.1;
            if (duty > 100) duty = 100;
            g_pwmDutyPercent = static_cast<float>(duty);
            g_layerValue = static_cast<float>(duty);
            g_laserOn = 1;
        }
    } else {
        if (NextIs('F')) SetFrequency(TakeWord());
        if (NextIs('Z')) {
            const float z = static_cast<float>(TakeWord());
            g_layerValue = z;
            g_pwmDutyPercent = z;
            g_laserOn = 1;
        }
    }
    if (NextIs('P')) PowerRatio(TakeWord());
    if (NextIs('N') && !LayerWord(c)) return RefuseValue(TakenWord());
    ContourLookAhead();
    g_resumeOutputWord = g_resumeOutputWord.load() | 0x1004;
    if (!FromStartLine()) return RunExit::kGoOn;
    if (ResumePositioning(c, 0.9 * g_rapidSpeed.load()) != RunExit::kGoOn) return RunExit::kEndOfRun;
    if (!NoProcess(c)) {
        if (StartCutSequence() == 1) return RunExit::kReturn1;
        if (g_pathControl != 10) g_pathControl = 64;
    }
    return EndCheck(c);
}

RunExit CutEnd(RunContext& c, bool& nextPass) {
    if (g_runDirection.load() == -1) return ToPreviousLine(nextPass);
    if (g_moveInterruptState.load() == 7) {
        g_wordIndex = g_wordIndex.load() + 2;
        return RunExit::kGoOn;
    }
    SkipWord();
    g_resumeOutputWord = g_resumeOutputWord.load() & ~0x0004;
    if (g_currentLine.load() >= g_runStartLine.load() - 1) {
        if (ResumePositioning(c, 0.9 * g_rapidSpeed.load()) != RunExit::kGoOn) return RunExit::kEndOfRun;
        if (EndCutSequence() == 1) return RunExit::kReturn1;
    }
    return RunExit::kGoOn;
}

RunExit GasOn(RunContext& c, bool& nextPass) {
    if (g_runDirection.load() == -1) return ToPreviousLine(nextPass);
    SkipWord();
    g_resumeOutputWord = g_resumeOutputWord.load() | 0x0008;
    if (!FromStartLine()) return RunExit::kGoOn;
    if (ResumePositioning(c, 0.9 * g_rapidSpeed.load()) != RunExit::kGoOn) return RunExit::kEndOfRun;
    if (!NoProcess(c) && GasPreflow() == 1) return RunExit::kEndOfRun;
    return EndCheck(c);
}

// Gas off. The gas is always switched off: the next line's length is not weighed, and its words
// never reach this line's slots.
RunExit GasOff(RunContext& c, bool& nextPass) {
    if (g_runDirection.load() == -1) return ToPreviousLine(nextPass);
    SkipWord();
    if (!FromStartLine() || NoProcess(c)) return RunExit::kGoOn;
    if (ResumePositioning(c, 0.9 * g_rapidSpeed.load()) != RunExit::kGoOn) return RunExit::kEndOfRun;
    if (g_delayM10.load() >= 2 && !TimedDelay(g_delayM10.load() / 5)) return RunExit::kReturn1;
    M10GasOff();
    return EndCheck(c);
}

RunExit PwmWord() {
    SkipWord();
    if (NextIs('F')) {
        float f = static_cast<float>(TakeWord());
        if (f < 0.001f) f = 1.0f;
        g_pwmFrequency = f;
    }
    if (!NextIs('W')) return RunExit::kGoOn;
    const double w = TakeWord();
    g_laserHeaderF1 = static_cast<float>(w);
    int on = 0;
    if (!WholeValue(w * 50000.0, on)) return RefuseValue(TakenWord());
    if (on > g_pwmPeriodSaved.load() - 1) on = g_pwmPeriodSaved.load() - 1;
    if (on < 1) on = 1;
    g_pwmOnTicks = on;
    g_laserOn = 1;
    g_pwmDutyPercent = static_cast<float>(on);
    const float f = g_pwmFrequency.load();
    if (f > 0.001f) {
        int period = 0;
        if (!WholeValue(50000000.0f / f, period)) return RefuseValue();
        g_pwmPeriodSaved = period;
    }
    g_pwmPeriodTicks = g_pwmPeriodSaved.load();
    CardSegment s = MakeStillSegment(100);
    s.axis[kAxisX].period = 150;
    SendSegment(s);
    return RunExit::kGoOn;
}

const char* ToolText(int t) {
    switch (t) {
    case 101: return "T1,01";
    case 102: return "T1,02";
    case 103: return "T1,03";
    case 201: return "T2,01";
    case 202: return "T2,02";
    case 203: return "T2,03";
    case 301: return "T3,01";
    case 302: return "T3,02";
    case 303: return "T3,03";
    default: return nullptr;
    }
}

// One direction of the seam search: the segments sent before IN6 came on (k when it never
// did); -1 when a stop or the emergency stop ended the search.
int SeamSearch(int k) {
    const UncountedSteps uncounted;  // the nudges move the head, not the coordinates
    const int p = 50000000 / (g_startRateXY[0] + 2);
    CardSegment s = MakeStillSegment(1000);
    s.axis[kAxisX] = {p, 2, 0};
    s.axis[kAxisA].period = 100;
    s.axis[kAxisB].period = 10;
    s.idle[0].period = 100;
    s.idle[1].period = 100;
    for (int n = 0; n < k; ++n) {
        if (g_stopEvent.Wait(0) || g_emergencyCount.load() > 1) return -1;
        s.word = g_outputWord.load();
        SendSegment(s);
        ScanCardInputs();
        if (g_logicalInputs[6].load() >= 1) {
            StopCard();
            return n;
        }
    }
    return k;
}

RunExit ToolOrSeam(RunContext& c, bool& nextPass) {
    SkipWord();
    if (LineContains("T")) {
        if (NextIs('T')) {
            int t = 0;
            if (!WholeValue(TakeWord(), t)) return RefuseValue(TakenWord());
            const char* text = ToolText(t);
            if (text && g_toolCommandSender(c.dc, text) == 1) return RunExit::kEndOfRun;
        }
        return ToNextLine(nextPass);
    }
    const int k = static_cast<int>(c.st.seamStepPulses);
    auto stopped = [] {
        SwitchOffProcessOutputs();
        g_runAbortLatch = 1;
        return RunExit::kEndOfRun;
    };
    SetDirX(-1, c.card);
    int n = SeamSearch(k);
    if (n < 0) return stopped();
    if (n >= k - 1) {
        SetDirX(1, c.card);
        // A stop during the fine move ends the search and the run.
        if (WordLinearMove(c.dc, g_seamFineTuneValue.load(), 0, 0, 0, 0.8 * g_rapidSpeed.load(), kRunWhole, 0,
                           c.card) == 1)
            return RunExit::kEndOfRun;
        n = SeamSearch(k);
        if (n < 0) return stopped();
        if (n >= k - 1) {
            ui::MessageBox("没有找到焊缝");
            return RunExit::kEndOfRun;
        }
    }
    return ToNextLine(nextPass);
}

bool RowOnlyCode(int code) {
    return code == 22 || (code >= 25 && code <= 29) || (code >= 31 && code <= 49) || (code >= 51 && code <= 54) ||
           (code >= 56 && code <= 59) || (code >= 61 && code <= 64) || (code >= 66 && code <= 69) ||
           (code >= 72 && code <= 76) || code == 78 || (code >= 80 && code <= 89);
}

}  // namespace

RunExit MWords(RunContext& c, bool& nextPass, bool& taken) {
    const int code = MCode(WordHere());
    taken = true;
    const bool dry = DryRun(c);
    // The codes that a back-run passes: the previous line runs instead. At the start of a cut it
    // waits for the operator.
    if (code == 7 && g_runDirection.load() == -1) return RetraceAtCutStart(c, nextPass);
    if (code >= 3 && code <= 10 && g_runDirection.load() == -1) return ToPreviousLine(nextPass);
    switch (code) {
    case 0:
        if (!FromStartLine()) return ToNextLine(nextPass);
        return ProgramStop(c, nextPass);
    case 1:
        SkipWord();
        // Without a card the run makes nothing: the end of the run counts no piece either.
        if (g_cardPresent.load() != 0) {
            IncrementPartCounters();
            g_pieceCounted = 1;
        }
        return RunExit::kGoOn;
    case 2:
    case 30:
        g_programRanToEnd = 1;
        return RunExit::kEndOfRun;
    case 3:
    case 4:
    case 5:
    case 6:
        SkipWord();
        Row(code);
        if (FromStartLine()) {
            if (code == 4 && c.mode != 0 && !dry) M04Off();
            if (code == 5) M05On();
            if (code == 6 && c.mode != 0 && !dry) M06Off();
        }
        return EndCheck(c);
    case 7:
        return CutStart(c);
    case 8:
        return CutEnd(c, nextPass);
    case 9:
        return GasOn(c, nextPass);
    case 10:
        return GasOff(c, nextPass);
    case 11:
    case 12:
        g_wireSuppressed = code == 12 ? 1 : 0;
        return ToNextLine(nextPass);
    case 13:
        if (MoveByCameraOffset(c.dc) == 1) return RunExit::kEndOfRun;
        return ToNextLine(nextPass);
    case 14: SkipWord(); M14Off(); return RunExit::kGoOn;
    case 15: SkipWord(); M15On(); return RunExit::kGoOn;
    case 16: SkipWord(); M16Off(); return RunExit::kGoOn;
    case 19: SkipWord(); M19On(); return RunExit::kGoOn;
    case 20: SkipWord(); M20Off(); return RunExit::kGoOn;
    case 23: SkipWord(); M23On(); return RunExit::kGoOn;
    case 24: SkipWord(); M24Off(); return RunExit::kGoOn;
    case 21:
        SkipWord();
        if (!dry) NoOpOutputOn();
        return EndCheck(c);
    case 50:
        SkipWord();
        if (!dry) M50On();
        return EndCheck(c);
    case 55: {
        SkipWord();
        if (dry) return EndCheck(c);
        M55Off();
        const RunExit e = OutputDelay(c, g_delayM55.load());
        return e != RunExit::kGoOn ? e : EndCheck(c);
    }
    case 60:
    case 65:
        SkipWord();
        if (dry) return EndCheck(c);
        if (code == 60) {
            M60FollowOn();
            g_outputWord.fetch_or(0x0020);
        } else {
            M65FollowOff();
            g_outputWord.fetch_and(~0x0020);
        }
        return EndCheck(c);
    case 70:
        return PwmWord();
    case 71:
        SkipWord();
        g_laserOn = 0;
        return RunExit::kGoOn;
    case 77:
    case 79: {
        SkipWord();
        if (dry) return EndCheck(c);
        if (code == 77) M77On();
        else M79Off();
        const RunExit e = OutputDelay(c, code == 77 ? g_delayM77.load() : g_delayM79.load());
        return e != RunExit::kGoOn ? e : EndCheck(c);
    }
    case 90:
    case 91:
    case 92:
    case 93:
    case 94:
    case 95:
    case 96:
    case 97:
    case 98: {
        SkipWord();
        if (!dry) {
            if (code == 91) M91ShutterOpen();
            if (code == 92) M92ShutterClose();
            Row(code);
        }
        if (FromStartLine() && ResumePositioning(c, 0.9 * g_rapidSpeed.load()) != RunExit::kGoOn)
            return RunExit::kEndOfRun;
        return EndCheck(c);
    }
    case 99:
        return ToolOrSeam(c, nextPass);
    default:
        break;
    }
    if (RowOnlyCode(code)) {
        SkipWord();
        if (!dry) Row(code);
        return EndCheck(c);
    }
    taken = false;
    return RunExit::kGoOn;
}

}  // namespace runner
