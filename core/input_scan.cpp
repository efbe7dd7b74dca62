// Decodes the card's input bits into debounce counters, checks the limits before each step and
// draws the limit banner.
#include "core/input_scan.h"

#include "core/mainframe.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "core/jog.h"
#include "core/log.h"
#include "core/machine_files.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/state.h"
#include "platform/ui/dc.h"
#include "platform/ui/frame.h"
#include "platform/ui/view.h"

std::atomic<int> g_limitInputCount[kLimitInputs];
std::atomic<int>& g_limitXMinusCount = g_limitInputCount[kLimitXMinus];
std::atomic<int>& g_zeroSwitchXCount = g_limitInputCount[kZeroX];
std::atomic<int>& g_limitXPlusCount = g_limitInputCount[kLimitXPlus];
std::atomic<int>& g_limitYMinusCount = g_limitInputCount[kLimitYMinus];
std::atomic<int>& g_zeroSwitchYCount = g_limitInputCount[kZeroY];
std::atomic<int>& g_limitYPlusCount = g_limitInputCount[kLimitYPlus];
std::atomic<int>& g_limitZMinusCount = g_limitInputCount[kLimitZMinus];
std::atomic<int>& g_startInput2Count = g_limitInputCount[kZeroZ];
std::atomic<int>& g_limitZPlusCount = g_limitInputCount[kLimitZPlus];
std::atomic<int>& g_limitCountCMinus = g_limitInputCount[kLimitCMinus];
std::atomic<int>& g_inputCount = g_limitInputCount[kZeroC];
std::atomic<int>& g_limitCountCPlus = g_limitInputCount[kLimitCPlus];
std::atomic<int>& g_limitAMinusCount = g_limitInputCount[kLimitAMinus];
std::atomic<int>& g_zeroSwitchACount = g_limitInputCount[kZeroA];
std::atomic<int>& g_limitAPlusCount = g_limitInputCount[kLimitAPlus];
std::atomic<int>& g_limitBMinusCount = g_limitInputCount[kLimitBMinus];
std::atomic<int>& g_zeroSwitchBCount = g_limitInputCount[kZeroB];
std::atomic<int>& g_limitBPlusCount = g_limitInputCount[kLimitBPlus];
std::atomic<int> g_limitBMinusCount2{0};
std::atomic<int> g_pedalStartCount{0};
std::atomic<int> g_zMinusLongCount{-16};
std::atomic<int> g_zPlusLongCount{-16};
std::atomic<int> g_pauseInputCount{0};
std::atomic<int> g_startInputCount{0};
std::atomic<int> g_startRawCount{0};
std::atomic<int> g_pauseOrStartCount{0};
std::atomic<int> g_stopInputCount{0};
std::atomic<int> g_returnInputCount{0};
std::atomic<int> g_emergencyCount{0};
std::atomic<int> g_handwheelFastCount{0};
std::atomic<int> g_handwheelPhaseA{0};
std::atomic<int> g_handwheelPhaseB{0};
std::atomic<int> g_handwheelMarkA{0};
std::atomic<int> g_handwheelMarkB{0};
std::atomic<uint8_t> g_b0ReleaseMark{0};
std::atomic<int> g_logicalInputs[kLogicalInputs];
std::atomic<int> g_inputEventCode{0};
std::atomic<int> g_limitCode{0};
std::atomic<int> g_limitStopped{0};
std::atomic<int> g_limitTripped{0};
std::atomic<int> g_limitHoldsRun{0};
std::atomic<uint8_t> g_limitMaskX{0};
std::atomic<uint8_t> g_limitMaskY{0};
namespace {
// The X and Y limit inputs that were on when an arc set its masks (a bit per LimitInput), each
// cleared at the first reply without it: once left, the switch guards again.
std::atomic<uint32_t> s_limitOnAtMask{0};
constexpr int kMaskedInputs[] = {kLimitXMinus, kLimitXPlus, kLimitYMinus, kLimitYPlus};
}  // namespace
std::atomic<int> g_manualOpsAllowed{0};
std::atomic<int> g_homingActive{0};
uint8_t g_card2Reply[kReplyBytes];
std::atomic<int> g_card2InputCount[kLimitInputs];
std::atomic<int> g_card2EmergencyCount{0};


namespace {

// Bit positions in the 32 input bits: byte 9 holds bits 0-7, byte 8 bits 8-15, byte 7 bits
// 16-23 and byte 6 bits 24-31.
enum InputBit : int {
    kBitPause = 18, kBitStart = 19, kBitStop = 20, kBitReturn = 21,
    kBitSelectB = 22, kBitSelectA = 23,
    kBitSelectC = 24, kBitSelectZ = 25, kBitSelectY = 26, kBitSelectX = 27,
    kBitFast = 28, kBitPhaseB = 29, kBitPhaseA = 30, kBitEmergency = 31,
};

uint32_t InputBits(const uint8_t reply[kReplyBytes]) {
    return static_cast<uint32_t>(reply[9]) | static_cast<uint32_t>(reply[8]) << 8 |
           static_cast<uint32_t>(reply[7]) << 16 | static_cast<uint32_t>(reply[6]) << 24;
}

bool Bit(uint32_t bits, int i) { return (bits >> i) & 1u; }

bool LimitActive(uint32_t bits, int i) {
    const bool high = Bit(bits, i);
    return g_inputPolarity[i].load() == 1 ? !high : high;
}

void Count(std::atomic<int>& counter, bool active) { counter = active ? counter.load() + 1 : 0; }

// A logical input counts while its source is active, unless the runner made it negative.
void CountLogical(int in, bool active) {
    std::atomic<int>& v = g_logicalInputs[in];
    if (!active) v = 0;
    else if (v.load() >= 0) v = v.load() + 1;
}

// Logical inputs IN11..IN17 and the limit input that feeds each.
struct LogicalSource {
    int in;
    int input;
};
constexpr LogicalSource kLimitLogicals[] = {
    {17, kLimitCPlus}, {16, kLimitAMinus}, {15, kZeroA}, {14, kLimitAPlus},
    {13, kLimitBMinus}, {12, kZeroB}, {11, kLimitBPlus},
};

bool Chinese() { return g_chineseUi.load() == 1; }

void Banner(ui::Dc* dc, const char* chinese, const char* english) {
    ShowBigText(dc, Chinese() ? chinese : english);
}

}  // namespace

void ScanCardInputs() {
    const CardReply reply = LastCardReply();
    const uint32_t bits = InputBits(reply.bytes);

    // 1. Limits and zero switches, each with its polarity.
    for (int i = 0; i < kLimitInputs; ++i) Count(g_limitInputCount[i], LimitActive(bits, i));
    for (int i : kMaskedInputs)
        if (!LimitActive(bits, i)) s_limitOnAtMask.fetch_and(~(1u << i));
    const bool zMinus = LimitActive(bits, kLimitZMinus);
    const bool zPlus = LimitActive(bits, kLimitZPlus);
    g_zMinusLongCount = zMinus ? g_zMinusLongCount.load() + 1 : -16;
    g_zPlusLongCount = zPlus ? g_zPlusLongCount.load() + 1 : -16;
    Count(g_limitBMinusCount2, LimitActive(bits, kLimitBMinus));
    const bool pedal = LimitActive(bits, kLimitBPlus);
    Count(g_footPedalCount, pedal);
    Count(g_pedalStartCount, pedal);
    if (!LimitActive(bits, kZeroB)) g_b0ReleaseMark = 0;
    // IN11..IN17 follow their source only while its polarity is not inverted.
    for (const LogicalSource& s : kLimitLogicals)
        if (g_inputPolarity[s.input].load() != 1) CountLogical(s.in, Bit(bits, s.input));

    // 2. Pause and start.
    const bool pause = Bit(bits, kBitPause);
    const bool start = Bit(bits, kBitStart);
    if (!pause && !start) {
        g_pauseInputCount = 0;
        g_pauseOrStartCount = 0;
    } else {
        ++g_pauseOrStartCount;
    }
    if (pause) ++g_pauseInputCount;
    if (start) {
        const bool busy = g_motionBusy.load() == 1;
        if (g_manualOpsAllowed.load() == 0 && busy) ++g_pauseInputCount;  // start pauses a running move
        if (!busy) g_pauseInputCount = -50000;
        if (g_footPauseDisabled.load() == 1) g_pauseInputCount = -50000;
        if (g_startInputCount.load() > -100) ++g_startInputCount;
        ++g_startRawCount;
    } else {
        g_startInputCount = 0;
        g_startRawCount = 0;
    }

    // 3. Stop and return to start.
    Count(g_stopInputCount, Bit(bits, kBitStop));
    Count(g_returnInputCount, Bit(bits, kBitReturn));

    // 4. Handwheel: the select inputs in the order B, A, C, Z, Y, X, so X wins.
    struct Select {
        int bit;
        int axis;
        int in;
    };
    constexpr Select kSelects[] = {{kBitSelectB, 6, 1}, {kBitSelectA, 5, 2}, {kBitSelectC, 4, 3},
                                   {kBitSelectZ, 3, 4}, {kBitSelectY, 2, 5}, {kBitSelectX, 1, 6}};
    int axis = 0;
    for (const Select& s : kSelects) {
        const bool on = Bit(bits, s.bit);
        if (on) axis = s.axis;
        CountLogical(s.in, on);
    }
    g_handwheelAxis = axis;
    if (!Bit(bits, kBitSelectB) && g_handwheelMarkB.load() < 0) g_handwheelMarkB = 0;
    if (!Bit(bits, kBitSelectA) && g_handwheelMarkA.load() < 0) g_handwheelMarkA = 0;
    const bool fast = Bit(bits, kBitFast);
    Count(g_handwheelFastCount, fast);
    CountLogical(8, fast);
    g_handwheelPhaseB = Bit(bits, kBitPhaseB) ? 1 : 0;
    g_handwheelPhaseA = Bit(bits, kBitPhaseA) ? 1 : 0;
    CountLogical(9, Bit(bits, kBitPhaseB));
    CountLogical(10, Bit(bits, kBitPhaseA));

    // The plasma arc-start report reaches the cut start through the input event code.
    if (g_machineType.load() == kMachinePlasma && g_readArcStartOk.load() == 1)
        g_inputEventCode = g_inputCount.load() > 0 ? 3 : 0;

    // 5. Emergency stop: the laser goes off at the first reply; the move loops abort above 1.
    if (Bit(bits, kBitEmergency)) {
        g_outputWord.fetch_and(~0x0004);
        g_laserOn = 0;
        ++g_emergencyCount;
        Banner(nullptr, "急停", "Emergency");
    } else {
        g_emergencyCount = 0;
    }
}

void ScanCard2Inputs() {
    const uint32_t bits = InputBits(g_card2Reply);
    for (int i = 0; i < kLimitInputs; ++i) Count(g_card2InputCount[i], LimitActive(bits, i));
    if (Bit(bits, kBitEmergency)) {
        ++g_card2EmergencyCount;
        Banner(nullptr, "卡2 急停", "Kard2 Emergency");
    } else {
        g_card2EmergencyCount = 0;
    }
}

namespace {

struct LimitRow {
    int input;     // counter index, or -1 for the emergency stop
    int axis;      // 0 X .. 5 B: which direction value is tested
    int sign;      // -1 minus, +1 plus
    const char* chinese;
    const char* english;
    int code;
    const char* log;
};

constexpr LimitRow kMainRows[] = {
    {kLimitXMinus, 0, -1, "X轴负极限或X伺服报警", "X- limit", kLimitCodeXMinus, "X轴负限位报警异常"},
    {kLimitXPlus, 0, 1, "X轴正极限", "X + limit", kLimitCodeXPlus, "X轴正限位报警异常"},
    {kLimitYMinus, 1, -1, "Y轴负极限或Y伺服报警", "Y- limit", kLimitCodeYMinus, "Y轴负限位报警异常"},
    {kLimitYPlus, 1, 1, "Y轴正极限", "Y+ limit", kLimitCodeYPlus, "Y轴正限位报警异常"},
    {kLimitZMinus, 2, -1, "Z轴负极限或Z伺服报警", "Z- limit", kLimitCodeZMinus, "Z轴负限位报警异常"},
    {kLimitZPlus, 2, 1, "Z轴正极限", "Z+ limit", kLimitCodeZPlus, "Z轴正限位报警异常"},
    {kLimitCMinus, 3, -1, "C轴负极限或C伺服报警", "C- limit", kLimitCodeCMinus, "C轴负限位报警异常"},
    {kLimitCPlus, 3, 1, "C轴正极限", "C+ limit", kLimitCodeCPlus, "C轴正限位报警异常"},
};

constexpr LimitRow kExtraRows[] = {
    {kLimitAMinus, 4, -1, "A-极限", "A- Limit", kLimitCodeAMinus, nullptr},
    {kLimitAPlus, 4, 1, "A+极限", "A Limit", kLimitCodeAPlus, nullptr},
    {kLimitBMinus, 5, -1, "B-极限", "B- Limit", kLimitCodeBMinus, nullptr},
    {kLimitBPlus, 5, 1, "B+极限", "B Limit", kLimitCodeBPlus, nullptr},
};

bool Toward(double d, int sign) { return sign < 0 ? d < 0 : d > 0; }

// The seam option makes the X and Y limit inputs an arc's seam sensors while its masks are armed.
bool SeamSensor(int axis) {
    if (g_seamFineTuneOn.load() != 1) return false;
    return (axis == 0 && g_limitMaskX.load() == 1) || (axis == 1 && g_limitMaskY.load() == 1);
}

// An arc's mask lets it leave an X (Y) limit switch that was on when it started, while that
// switch stays on; never a switch that comes on during the arc, nor the emergency stop, the stop
// input or another axis's limit.
bool Masked(int input) {
    if (SeamSensor(input / 3)) return true;
    if ((s_limitOnAtMask.load() & (1u << input)) == 0) return false;
    if (input == kLimitXMinus || input == kLimitXPlus) return g_limitMaskX.load() == 1;
    if (input == kLimitYMinus || input == kLimitYPlus) return g_limitMaskY.load() == 1;
    return false;
}

void LogWhileBusy(const char* line) {
    if (g_motionBusy.load() == 1) WriteLog(line);
}

}  // namespace

void ArmLimitMasks() {
    const uint32_t bits = InputBits(LastCardReply().bytes);
    uint32_t on = 0;
    for (int i : kMaskedInputs)
        if (LimitActive(bits, i)) on |= 1u << i;
    s_limitOnAtMask = on;
    g_limitMaskX = 1;
    g_limitMaskY = 1;
}

namespace {
thread_local int t_sendDepth = 0;
thread_local const LimitRow* t_pendingLimit = nullptr;
thread_local bool t_limitStopping = false;  // the stop's own replies come back through the scopes
}  // namespace

std::atomic<int> g_inputPauseOwed{0};

bool StopOrPauseAsked() {
    if (g_stopEvent.Signalled() || g_pauseEvent.Signalled()) return true;
    const uint32_t bits = InputBits(LastCardReply().bytes);
    if (Bit(bits, kBitStop)) return true;
    // A dark stretch the run never pauses for would be a gap in a part that counts.
    if (!Bit(bits, kBitPause) || g_footPauseDisabled.load() == 1) return false;
    g_inputPauseOwed = 1;
    return true;
}

void WatchLimitsOnReply(const uint8_t reply[kReplyBytes]) {
    if (t_limitStopping || t_pendingLimit || g_homingActive.load() == 1 || g_limitHoldsRun.load() == 1) return;
    int running[kCardAxes];
    if (!AccountRunning(running)) return;
    const uint32_t bits = InputBits(reply);
    for (const LimitRow& row : kMainRows) {
        if (!LimitActive(bits, row.input) || !Toward(running[row.axis], row.sign)) continue;
        if (row.input == kLimitZPlus && LimitActive(bits, kLimitZMinus)) continue;
        if (SeamSensor(row.axis)) continue;
        t_pendingLimit = &row;
        return;
    }
}

LimitWatchScope::LimitWatchScope() { ++t_sendDepth; }

LimitWatchScope::~LimitWatchScope() {
    if (--t_sendDepth > 0 || !t_pendingLimit || t_limitStopping) return;
    const LimitRow& row = *t_pendingLimit;
    t_limitStopping = true;
    StopCardAtOnce();
    SwitchOffProcessOutputs();
    t_limitStopping = false;
    t_pendingLimit = nullptr;
    Banner(nullptr, row.chinese, row.english);
    g_limitStopped = 1;
    g_limitCode = row.code;
    LogWhileBusy(row.log);
    if (g_motionBusy.load() == 1) {
        g_limitHoldsRun = 1;
        g_limitTripped = 1;
    } else if (g_manualMoveBusy.load() == 1) {
        g_limitTripped = 1;  // the jog's next limit check ends it; nothing it sends meanwhile moves
    }
}

void EndJogLimitHold() {
    if (g_motionBusy.load() == 0) g_limitTripped = 0;
}

void StopCardForInput() {
    if (g_emergencyCount.load() > 1) StopCardAtOnce();
    else StopCard();
}

int CheckAxisLimits(ui::Dc* dc, double dX, double dY, double dZ, double dC, double dA, double dB) {
    if (g_homingActive.load() == 1) return 0;
    // The card was stopped on a reply already: the move ends.
    if (g_limitTripped.exchange(0) == 1) {
        g_limitStopped = 1;
        return 1;
    }
    g_limitStopped = 0;
    ScanCardInputs();
    const double d[6] = {dX, dY, dZ, dC, dA, dB};

    for (const LimitRow& row : kMainRows) {
        // Toward an active limit every move stops, an arc as a line: the switch is the last guard.
        if (g_limitInputCount[row.input].load() <= 0 || !Toward(d[row.axis], row.sign)) continue;
        // A Z+ input together with the Z- input is not a Z+ limit.
        if (row.input == kLimitZPlus && g_limitZMinusCount.load() >= 1) continue;
        if (SeamSensor(row.axis)) continue;
        StopCardAtOnce();
        Banner(dc, row.chinese, row.english);
        g_limitStopped = 1;
        g_limitCode = row.code;
        SwitchOffProcessOutputs();
        LogWhileBusy(row.log);
        return 1;
    }
    if (g_emergencyCount.load() >= 2) {
        StopCardAtOnce();
        SwitchOffProcessOutputs();
        Banner(dc, "急停", "Emergency");
        g_limitStopped = 1;
        g_limitCode = kLimitCodeEmergency;
        LogWhileBusy("急停报警异常");
        return 1;
    }

    bool extraHit = false;
    for (const LimitRow& row : kExtraRows) {
        if (g_limitInputCount[row.input].load() <= 1 || !Toward(d[row.axis], row.sign)) continue;
        StopCardAtOnce();
        SwitchOffProcessOutputs();
        Banner(dc, row.chinese, row.english);
        g_limitStopped = 1;
        g_limitCode = row.code;
        extraHit = true;
    }

    // On the non-laser types the Z+ input is a stop input.
    if (g_machineType.load() != kMachineLaser && g_limitZPlusCount.load() >= 5) {
        Banner(dc, "停止", "Stop");
        g_limitStopped = 1;
        g_limitCode = kLimitCodeZPlus;
        StopCard();
        SwitchOffProcessOutputs();
        return 1;
    }
    if (extraHit) {
        StopCardAtOnce();
        SwitchOffProcessOutputs();
        return 1;
    }

    // An X or Y limit that is still active blocks every move unless the card is held.
    if (g_cardHold.load() == 0) {
        struct Held {
            int input;
            const char* chinese;
            const char* english;
        };
        constexpr Held kHeld[] = {{kLimitXPlus, "X+极限", "X Limit"}, {kLimitXMinus, "X-极限", "X- Limit"},
                                  {kLimitYPlus, "Y+极限", "Y Limit"}, {kLimitYMinus, "Y-极限", "Y- Limit"}};
        for (const Held& h : kHeld) {
            if (g_limitInputCount[h.input].load() > 1 && !Masked(h.input)) {
                Banner(dc, h.chinese, h.english);
                return 1;
            }
        }
    }
    return 0;
}

void ShowBigText(ui::Dc* dc, const char* text) {
    char shown[sizeof g_textBuf];
    std::snprintf(shown, sizeof shown, "%s", text);
    SetTextBuffer(shown);
    ui::Dc target;
    if (dc != nullptr && dc->Valid()) {
        target = *dc;
    } else if (ui::Frame* frame = ui::MainFrame()) {
        if (ui::View* draw = frame->SplitterPane(1)) target = draw->GetDC();  // the drawing view
    }
    if (target.Valid()) {
        target.SetFontHeight(50);
        target.SetBkMode(ui::OPAQUE);
        target.SetBkColor(ui::RGB(192, 192, 192));
        target.SetTextColor(ui::RGB(255, 0, 0));
        target.TextOut(40, 120, shown);
    }
    g_bigTextShown = 1;
}
