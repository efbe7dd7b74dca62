// Output word: direction bits, the M-code primitives with their dwells, the abort switch-off and
// the runner's output-word and M-code-line interpreters.
#include "core/outputs.h"

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "core/axis_counters.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/paused_pace.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"

std::atomic<int> g_axisDirX{0}, g_axisDirY{0}, g_axisDirZ{0};
std::atomic<int> g_axisDirC{0}, g_axisDirA{0}, g_axisDirB{0};
std::atomic<int> g_lastDirA{0}, g_lastDirB{0};
std::atomic<int> g_outputDelayStep{0};
std::atomic<int> g_shutterCount{0};
std::atomic<int> g_outputWordAfterWords{0};
std::atomic<uint8_t> g_cutStarting{0};

CardSegment MakeStillSegment(int period) {
    CardSegment s{};
    for (int i = 0; i < kAxisB; ++i) s.axis[i] = {period, 0, 0};
    s.axis[kAxisB] = {2, 0, 0};
    s.idle[0] = s.idle[1] = {2, 0, 0};
    s.word = g_outputWord.load() & 0xFFFF;
    s.timed = 0;
    return s;
}

CardSegment MakeTimedBlock(int bPeriod) {
    CardSegment s = MakeStillSegment(1000);
    s.axis[kAxisB] = {bPeriod, 0, 0};
    s.timed = 1;
    return s;
}

int SendStillSegment(int period) {
    CardLinkLock lock;
    return SendSegment(MakeStillSegment(period));
}
int SendIdleNow() {
    if (PipelineOwnedElsewhere()) return 0;
    CardLinkLock lock;
    return SendSegment(MakeIdleSegment(g_outputWord.load()));
}
int SendTimedBlock(int bPeriod) {
    CardLinkLock lock;
    return SendSegment(MakeTimedBlock(bPeriod));
}

namespace {

void SetBits(std::atomic<int>& word, int mask) { word.fetch_or(mask); }
void ClearBits(std::atomic<int>& word, int mask) { word.fetch_and(~mask); }
void SetBit(int mask) { SetBits(g_outputWord, mask); }
void ClearBit(int mask) { ClearBits(g_outputWord, mask); }

// dir +1 sets, -1 clears, anything else leaves the bit.
void ApplyDir(std::atomic<int>& word, int mask, int dir) {
    if (dir == 1) SetBits(word, mask);
    else if (dir == -1) ClearBits(word, mask);
}

std::atomic<int>& CardWord(int card) { return card == 2 ? g_outputWord2 : g_outputWord; }

bool DryOrSimulation() {
    const int mode = g_runMode.load();
    return mode == kRunDry || mode == kRunSimulation;
}

bool IsType(int type) { return g_machineType.load() == type; }

// How a dwell waits: the first still segment's periods, and the stop test every `every` blocks.
struct DwellRule {
    int firstPeriod;  // ticks, X..A periods of the segment that carries the new word
    int every;        // blocks between stop tests (the first block is tested)
    int timeoutMs;    // time-out of the stop-event poll
    bool emergency;   // also stop on an emergency count above 1
};

// Sends the still segment, then timed 5 ms blocks while more(step); true when a stop ended it.
template <class More>
bool Dwell(const DwellRule& rule, More more) {
    SendStillSegment(rule.firstPeriod);
    g_outputDelayStep = 0;
    while (more(g_outputDelayStep.load())) {
        if (g_outputDelayStep.load() % rule.every == 0) {
            if (g_stopEvent.Wait(rule.timeoutMs)) return true;
            if (rule.emergency && g_emergencyCount.load() > 1) return true;
        }
        SendTimedBlock(kBlock5msPeriodB);
        ++g_outputDelayStep;
    }
    return false;
}

bool DwellMs(const DwellRule& rule, int ms) {
    const int blocks = ms / 5;
    return Dwell(rule, [blocks](int step) { return step < blocks; });
}

// The abort action of most dwells.
void AbortRun() {
    SwitchOffProcessOutputs();
    g_runAbortLatch = 1;
}

constexpr DwellRule kFollowerRule{1000, 40, 1, true};   // M03, M05
constexpr DwellRule kShutterRule{1000, 20, 1, true};    // M91, M92
constexpr DwellRule kFollowRule{100, 10, 0, false};     // M60, M65

int Shutter(bool open, std::atomic<int>& delay) {
    // The shutter bit is inverted when the shutter starts closed.
    const bool set = open == (g_shutterInitClosed.load() == 1);
    if (set) SetBit(0x0040);
    else ClearBit(0x0040);
    if (delay.load() > 1 && DwellMs(kShutterRule, delay.load())) {
        SwitchOffProcessOutputs();
        delay = 5 * g_outputDelayStep.load();  // the time used becomes the delay
    }
    g_shutterCount = 0;
    return 0;
}

// The number at the start of text (after blanks); 0 when there is none. C locale always.
double LeadingNumber(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    if (*text == '+') ++text;
    double v = 0.0;
    const char* end = text + std::strlen(text);
    if (std::from_chars(text, end, v).ec != std::errc()) return 0.0;
    return v;
}

// A dwell in whole ms; a number beyond the int range is the longest dwell, never undefined.
int DwellMsOf(double v) {
    if (!(v > 0.0)) return 0;
    return v >= 2147483647.0 ? 2147483647 : static_cast<int>(v);
}

// Splits text at any of seps into words of at most maxChars characters.
std::vector<std::string> SplitWords(const std::string& text, const char* seps, size_t maxChars,
                                    size_t maxWords) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size() && words.size() < maxWords) {
        while (i < text.size() && std::strchr(seps, text[i]) != nullptr) ++i;
        if (i >= text.size()) break;
        size_t j = i;
        while (j < text.size() && std::strchr(seps, text[j]) == nullptr) ++j;
        words.push_back(text.substr(i, std::min(j - i, maxChars)));
        i = j;
    }
    return words;
}

// A T or G04 dwell of the runner: true when a stop ended it (the run is then aborted).
bool ProgramDwell(int ms, int every) {
    if (DwellMs(DwellRule{1000, every, 1, true}, ms)) {
        AbortRun();
        return true;
    }
    return false;
}

}  // namespace

// --- direction setters ---

void SetDirX(int dir, int card) {
    if (g_xToCOutput.load() == 1) {
        ApplyDir(g_outputWord, 0x0800, dir);
        g_axisDirX = dir;
        return;
    }
    ApplyDir(CardWord(card), g_swapXZOutput.load() ? 0x0400 : 0x0100, dir);
    g_lastDirX = dir;
    g_axisDirX = dir;
}

void SetDirY(int dir, int card) {
    ApplyDir(CardWord(card), 0x0200, dir);
    g_lastDirY = dir;
    g_axisDirY = dir;
    if (g_dualY.load()) {
        ApplyDir(g_outputWord, 0x1000, dir);
        g_lastDirA = dir;
    }
}

void SetDirZ(int dir, int card) {
    ApplyDir(CardWord(card), g_swapXZOutput.load() ? 0x0100 : 0x0400, dir);
    g_lastDirZ = dir;
    g_axisDirZ = dir;
}

void SetDirC(int dir, int card) {
    if (g_xToCOutput.load() == 1) return;  // the C output carries X
    ApplyDir(CardWord(card), 0x0800, dir);
    g_lastDirC = dir;
    g_axisDirC = dir;
}

void SetDirA(int dir, int card) {
    if (g_dualY.load()) return;  // the A output repeats Y
    ApplyDir(CardWord(card), 0x1000, dir);
    g_lastDirA = dir;
    g_axisDirA = dir;
}

void SetDirB(int dir, int card) {
    ApplyDir(CardWord(card), 0x2000, dir);
    g_lastDirB = dir;
    g_axisDirB = dir;
}

// --- primitives ---

int M03On() {
    if (g_outputWord.load() & 0x0001) return 0;
    SetBit(0x0001);
    if (g_delayM03.load() > 1 && DwellMs(kFollowerRule, g_delayM03.load())) AbortRun();
    return 0;
}

int M04Off() {
    ClearBit(0x0001);
    return 0;
}

int M05On() {
    if (g_outputWord.load() & 0x0002) return 0;
    SetBit(0x0002);
    if (g_delayM05.load() > 1 && DwellMs(kFollowerRule, g_delayM05.load())) AbortRun();
    return 0;
}

int M06Off() {
    ClearBit(0x0002);
    return 0;
}

int M07LaserOn() {
    if (DryOrSimulation()) return 0;
    g_cutTravelLength = 0.0f;
    g_stageRemaining = 100000.0f;
    if (IsType(kMachineJet)) {
        SetBit(0x2000);  // the jet's lead output comes on first
        const float delay = g_delayM50.load();
        if (delay > 0) {
            SendStillSegment(100);
            const int blocks = static_cast<int>(delay * 0.2f);
            g_outputDelayStep = 0;
            for (int k = 0; k < blocks; ++k) {
                if (k % 10 == 0) {
                    if (g_stopEvent.Wait(1) || g_emergencyCount.load() > 1) {
                        SwitchOffProcessOutputs();
                        M10GasOff();
                        SendStillSegment(100);
                        return 1;
                    }
                    if (g_pauseEvent.Wait(0)) {
                        M10GasOff();
                        M55Off();
                        for (;;) {
                            if (g_stopEvent.Wait(1) || g_emergencyCount.load() > 1) {
                                SwitchOffProcessOutputs();
                                return 1;
                            }
                            if (g_continueEvent.Wait(0)) break;
                            SendStillSegment(100);
                            PacePausedPass();
                        }
                        break;  // a continue skips the rest of the lead
                    }
                }
                SendTimedBlock(kBlock5msPeriodB);
                g_outputDelayStep = k + 1;
            }
        }
    }
    SetBit(0x0004);
    return 0;
}

int M08LaserOff() {
    ClearBit(0x0004);
    g_laserOn = 0;
    g_stageDone = 1;
    if (g_earlyWireOffOn.load() && g_earlyWireOffDist.load() > 0.05f) M04Off();
    return 0;
}

int M09GasOn() {
    if (!DryOrSimulation()) SetBit(0x0008);
    return 0;
}

int M10GasOff() {
    ClearBit(0x0008);
    return 0;
}

int M13On() {
    if (!DryOrSimulation()) SetBit(0x0800);
    return 0;
}

int M14Off() {
    ClearBit(0x0800);
    return 0;
}

int M15On() {
    if (!DryOrSimulation()) SetBit(0x0080);
    return 0;
}

int M16Off() {
    ClearBit(0x0080);
    return 0;
}

int M19On() {
    if (!DryOrSimulation()) SetBit(0x8000);
    return 0;
}

int M20Off() {
    ClearBit(0x8000);
    return 0;
}

int M23On() {
    if (!DryOrSimulation()) SetBit(0x0400);
    return 0;
}

int M24Off() {
    ClearBit(0x0400);
    return 0;
}

int M50On() {
    if (DryOrSimulation()) return 0;
    SetBit(0x0080);
    const float delay = g_delayM50.load();
    if (delay > 1.0f && Dwell(DwellRule{1000, 10, 0, false}, [delay](int step) { return step < delay * 0.2f; }))
        AbortRun();
    return 0;
}

int M55Off() {
    if (DryOrSimulation()) return 0;
    ClearBit(0x0080);
    const float delay = g_delayM55.load();
    if (delay > 2.0f) {
        if (Dwell(DwellRule{1000, 20, 0, false}, [delay](int step) { return step < delay * 0.2f; })) {
            SwitchOffProcessOutputs();
        } else if (g_emergencyCount.load() > 1) {
            g_runAbortLatch = 1;
            StopCardAtOnce();
            SwitchOffProcessOutputs();
        }
    }
    return 0;
}

int M60FollowOn() {
    if (DryOrSimulation()) return 0;
    SetBit(0x0020);
    if (IsType(kMachineLaser) && g_delayM60.load() > 1 && DwellMs(kFollowRule, g_delayM60.load())) AbortRun();
    return 0;
}

int M65FollowOff() {
    const int mode = g_runMode.load();
    if (mode == kRunSimulation) return 0;
    ClearBit(0x0020);
    if (mode != kRunDry && IsType(kMachineLaser) && g_delayM65.load() > 1 &&
        DwellMs(kFollowRule, g_delayM65.load()))
        AbortRun();
    return 0;
}

int M77On() {
    if (!DryOrSimulation()) SetBit(0x0010);
    return 0;
}

int M79Off() {
    if (!DryOrSimulation()) ClearBit(0x0010);
    return 0;
}

int M91ShutterOpen() { return Shutter(true, g_delayM91); }
int M92ShutterClose() { return Shutter(false, g_delayM92); }

void NoOpOutputOn() {}
void NoOpOutputOff() {}

void ResumePausedOutputs(int pausedWord) {
    if (pausedWord & 0x0008) M09GasOn();
    M07LaserOn();
    g_laserOn = 1;
}

void SwitchOffProcessOutputs() { SwitchOffProcessOutputs(g_laserOn.load() != 0); }

void SwitchOffProcessOutputs(bool lit) {
    ShowAllCoordinates();
    // The first emergency reply has already cleared the laser flag; an emergency stop still
    // switches everything off, gas and flame included.
    const bool emergency = g_emergencyCount.load() > 0;
    if (!lit && !emergency) return;
    const bool jet = IsType(kMachineJet);
    if (jet) {
        M06Off();
        ClearBit(0x2000);
    }
    if (g_cutStarting.load() == 1 && !emergency) return;  // the oxy-fuel start keeps its flame
    // The delay line's frame goes out next: it goes out with laser and gas off already.
    OutputsOffNow(0x000C);
    if (jet) M06Off();
    M08LaserOff();
    M10GasOff();
    NoOpOutputOff();
    M10GasOff();
    if (IsType(kMachinePlasma) || IsType(kMachineOxy)) g_outputWord = 0;
}

void ExecuteOutputWords(const char* line) {
    if (line == nullptr) return;
    std::string spaced;
    for (size_t i = 0; line[i] != '\0'; ++i) {
        const char c = line[i];
        if (i > 0 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) spaced.push_back(' ');
        spaced.push_back(c);
    }
    if (spaced.find('N') == std::string::npos && spaced.find('F') == std::string::npos) return;

    for (const std::string& w : SplitWords(spaced, " ,\t", 11, 1000)) {
        auto has = [&w](const char* s) { return w.find(s) != std::string::npos; };
        if (has("N34")) M03On();
        else if (has("F34")) M04Off();
        else if (has("N15")) M05On();
        else if (has("F15")) M06Off();
        else if (has("N33")) {
            if (M07LaserOn() == 1) {  // a stop during the jet's lead ends the run
                g_runAbortLatch = 1;
                return;
            }
            NoOpOutputOn();
            SetBits(g_outputWord2, 0x1004);
        } else if (has("F33")) {
            M08LaserOff();
            ClearBits(g_outputWord2, 0x0004);
        } else if (has("N14")) {
            if (g_delayM09.load() >= 0) M09GasOn();
        } else if (has("F14")) M10GasOff();
        else if (has("N32")) M50On();
        else if (has("F32")) M55Off();
        else if (has("N27")) NoOpOutputOn();
        else if (has("F27")) NoOpOutputOff();
        else if (has("T")) {
            const int ms = DwellMsOf(LeadingNumber(w.c_str() + w.find('T') + 1));
            if (ms > 1 && ProgramDwell(ms, 40)) return;
        }
    }
    g_outputWordAfterWords = g_outputWord.load();
}

void ExecuteMCodeLine(const char* line) {
    if (line == nullptr) return;
    // The runner's word slots: 20 words of at most 13 characters.
    const std::vector<std::string> words = SplitWords(line, " ,", 13, 20);
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string key = words[i].substr(0, 3);
        if (key == "M03") M03On();
        else if (key == "M04") M04Off();
        else if (key == "M05") M05On();
        else if (key == "M06") M06Off();
        else if (key == "M07") {
            if (M07LaserOn() == 1) {  // a stop during the jet's lead ends the run
                g_runAbortLatch = 1;
                return;
            }
        }
        else if (key == "M08") M08LaserOff();
        else if (key == "M09") M09GasOn();
        else if (key == "M10") M10GasOff();
        else if (key == "M50") SetBit(0x0080);
        else if (key == "M55") ClearBit(0x0080);
        else if (key == "M60") SetBit(0x0020);
        else if (key == "M65") ClearBit(0x0020);
        else if (key == "M77") M77On();
        else if (key == "M79") M79Off();
        else if (key == "M91") SetBit(0x0040);
        else if (key == "M92") ClearBit(0x0040);
        else if (key == "G04" && i + 1 < words.size()) {
            // The dwell is the next word as a bare number; a lettered word ("P500") reads as 0.
            const int ms = DwellMsOf(LeadingNumber(words[i + 1].c_str()));
            ++i;
            if (ms > 0 && ProgramDwell(ms, 50)) return;
        }
    }
}

int SendToolCommand(ui::Dc* dc, const char* text) {
    (void)dc;
    (void)text;
    return 0;
}
