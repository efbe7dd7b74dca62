// Companion laser-parameter file: reading and writing in the layout of "laserpower.dat" without
// its last line, followed by the wire-feed rows.
#include "program/companion.h"

#include <algorithm>

#include "core/options.h"
#include "core/settings.h"
#include "core/settings_format.h"
#include "platform/sys/files.h"

namespace {

using settings_format::Field;
using settings_format::Fields;

// Moves the laser-power and wire-feed settings between the global tables and a text file. Each
// layer or wire row passes through a local struct: reading fills it from the tables, scans the
// file's values over it and puts it back, while writing takes it from the tables and prints it.
// The row helpers return field lists that refer to the variables themselves, so one list serves
// both scanning and printing. A value's place in the file alone gives it its meaning, so reader
// and writer must go through the same rows in the same order.
constexpr const char* k7 = "%f,%f,%f,%d,%f,%f,%f\n";
constexpr const char* k8f = "%f,%f,%f,%f,%f,%f,%f,%f\n";
constexpr const char* k10f = "%f,%f,%f,%f,%f,%f,%f,%f,%f,%f\n";
constexpr const char* k7f = "%f,%f,%f,%f,%f,%f,%f\n";
constexpr const char* k6f = "%f,%f,%f,%f,%f,%f\n";
constexpr const char* k8d = "%d,%d,%d,%d,%d,%d,%d,%d\n";
// Printing and scanning need separate formats here because a scan format takes no precision. Three
// decimals are kept, so a speed of 12.3456 is written as 12.346 and comes back as that.
constexpr const char* kLastWrite = "%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f\n";
constexpr const char* kLastRead = "%f,%f,%f,%f,%f,%f,%f,%f,%f\n";
constexpr const char* kWireA = "%d  %d  %f  %d  %d  %f\n";
constexpr const char* kWireB = "%f  %f  %f  %f\n";
// Numeric conversions skip leading blanks, so these formats read the double spaces the writer puts
// between the values.
constexpr const char* kWireARead = "%d%d%f%d%d%f\n";
constexpr const char* kWireBRead = "%f%f%f%f\n";

// One layer's values as the file holds them.
struct Layer {
    float freq = 0, da = 0, endLen = 0;
    int mode = 0;
    float startLen = 0, duty = 0, aux = 0;
    float startPos[8] = {}, startPower[8] = {}, endPos[8] = {}, endPower[8] = {};
    float curve[10] = {};  // point 4 first: x4, y4, .. x0, y0
    float dotTime = 0, dotB[6] = {}, dotA[6] = {};
    int intB[8] = {};
    float floatB[8] = {};
    int intA[8] = {};
    float floatA[8] = {};
    float speed = 0;
};

struct Wire {
    int lead = 0, delay = 0;
    float earlyOff = 0;
    int feed = 0, gap = 0;
    float speed = 0, retractSpeed = 0, retractLen = 0, prefeedLen = 0, spotOffLead = 0;
};

// Takes the array by reference so that the fields point at the caller's elements, which must
// outlive the list. The length comes from the array type, and the format used with it needs
// exactly that many conversions.
template <class T, size_t N>
Fields Span(T (&a)[N]) {
    Fields f;
    for (auto& v : a) f.emplace_back(v);
    return f;
}

Fields Row7(Layer& l) { return {l.freq, l.da, l.endLen, l.mode, l.startLen, l.duty, l.aux}; }
// Seven values, the dot time and then the six of dotB, to match k7f.
Fields Row8(Layer& l) {
    Fields f{l.dotTime};
    for (float& v : l.dotB) f.emplace_back(v);
    return f;
}
// Nine values on one line: the eight of floatA, then the layer speed last.
Fields Row13(Layer& l) {
    Fields f = Span(l.floatA);
    f.emplace_back(l.speed);
    return f;
}

Layer TakeLayer(int s, int k) {
    Layer l;
    l.freq = g_layerPwmFreq[s][k];
    l.da = g_layerDaPower[s][k];
    l.endLen = g_endStageLength[s][k];
    l.mode = g_powerMode[s][k];
    l.startLen = g_startStageLength[s][k];
    l.duty = g_layerPwmDuty[s][k];
    l.aux = g_layerAuxValue[s][k];
    std::copy_n(g_startStagePos[s][k], 8, l.startPos);
    std::copy_n(g_startStagePower[s][k], 8, l.startPower);
    std::copy_n(g_endStagePos[s][k], 8, l.endPos);
    std::copy_n(g_endStagePower[s][k], 8, l.endPower);
    // The file holds the curve's points backwards: point 0 goes to curve[8] and curve[9], point 4
    // to curve[0] and curve[1].
    for (int p = 0; p < 5; ++p) {
        l.curve[2 * (4 - p)] = g_curveTable3[s][k][p][0];
        l.curve[2 * (4 - p) + 1] = g_curveTable3[s][k][p][1];
    }
    l.dotTime = g_dotTime[s][k];
    std::copy_n(g_dotStageB[s][k], 6, l.dotB);
    std::copy_n(g_dotStageA[s][k], 6, l.dotA);
    std::copy_n(g_stageIntTableB[s][k], 8, l.intB);
    std::copy_n(g_stageFloatTableB[s][k], 8, l.floatB);
    std::copy_n(g_stageIntTableA[s][k], 8, l.intA);
    std::copy_n(g_stageFloatTableA[s][k], 8, l.floatA);
    l.speed = g_layerSpeed[s][k];
    return l;
}

// The mirror of TakeLayer: a value added to one must be added to the other, and the curve index
// has to be reversed the same way, or a read followed by a write would turn the curve round.
void PutLayer(int s, int k, const Layer& l) {
    g_layerPwmFreq[s][k] = l.freq;
    g_layerDaPower[s][k] = l.da;
    g_endStageLength[s][k] = l.endLen;
    g_powerMode[s][k] = l.mode;
    g_startStageLength[s][k] = l.startLen;
    g_layerPwmDuty[s][k] = l.duty;
    g_layerAuxValue[s][k] = l.aux;
    std::copy_n(l.startPos, 8, g_startStagePos[s][k]);
    std::copy_n(l.startPower, 8, g_startStagePower[s][k]);
    std::copy_n(l.endPos, 8, g_endStagePos[s][k]);
    std::copy_n(l.endPower, 8, g_endStagePower[s][k]);
    for (int p = 0; p < 5; ++p) {
        g_curveTable3[s][k][p][0] = l.curve[2 * (4 - p)];
        g_curveTable3[s][k][p][1] = l.curve[2 * (4 - p) + 1];
    }
    g_dotTime[s][k] = l.dotTime;
    std::copy_n(l.dotB, 6, g_dotStageB[s][k]);
    std::copy_n(l.dotA, 6, g_dotStageA[s][k]);
    std::copy_n(l.intB, 8, g_stageIntTableB[s][k]);
    std::copy_n(l.floatB, 8, g_stageFloatTableB[s][k]);
    std::copy_n(l.intA, 8, g_stageIntTableA[s][k]);
    std::copy_n(l.floatA, 8, g_stageFloatTableA[s][k]);
    g_layerSpeed[s][k] = l.speed;
}

// Limits to 5..40000: 0 becomes 5 and 50000 becomes 40000.
float ClampFreq(float f) { return f > 40000.0f ? 40000.0f : (f < 5.0f ? 5.0f : f); }

// The values are matched to the members of Wire by position, so their order here must follow the
// struct's declaration.
Wire TakeWire(int r) {
    return Wire{g_wireLeadMs[r],      g_wireDelayMs[r],      g_wireEarlyOffDist[r], g_wireFeedMs[r],
                g_wireGapMs[r],       g_wireFeedSpeed[r],    g_wireRetractSpeed[r], g_wireRetractLen[r],
                g_wirePrefeedLen[r],  g_spotWireOffLeadMs[r]};
}

void PutWire(int r, const Wire& w) {
    g_wireLeadMs[r] = w.lead;
    g_wireDelayMs[r] = w.delay;
    g_wireEarlyOffDist[r] = w.earlyOff;
    g_wireFeedMs[r] = w.feed;
    g_wireGapMs[r] = w.gap;
    g_wireFeedSpeed[r] = w.speed;
    g_wireRetractSpeed[r] = w.retractSpeed;
    g_wireRetractLen[r] = w.retractLen;
    g_wirePrefeedLen[r] = w.prefeedLen;
    g_spotWireOffLeadMs[r] = w.spotOffLead;
}

// The fields refer to the globals, so scanning with this list changes the settings at once, with
// no scratch copy between. Four floats come first and then five integers, as the header format
// expects.
Fields Header() {
    return {g_laserHeaderF1, g_cornerDaPower, g_cornerPwmDuty, g_footPedalPower, g_startBreakCount,
            g_endBreakCount, g_dotCount, g_laserL1F8, g_laserL1F9};
}

// The file's content in order; sideTarget[s] is the station side s is read into (-1: not used),
// wireTarget[h] the first wire row that half h of the rows goes to (-1: not used).
bool ReadCompanion(const std::string& path, const int sideTarget[2], const int wireTarget[2]) {
    auto text = sys::ReadFile(sys::MapPath(path));
    if (!text) return false;
    const std::string& t = *text;
    size_t pos = 0;
    using settings_format::ScanAt;
    // pos is the one cursor through the text; each scan goes on from where the one before it left
    // off.
    ScanAt(t, pos, "%f,%f,%f,%f,%d,%d,%d,%d,%d\n", Header());
    for (int s = 0; s < kLaserSides; ++s) {
        for (int k = 0; k < kLaserLayers; ++k) {
            int number = 0;
            // The number is read only to get past its line; the loop counters decide which layer
            // the values belong to.
            ScanAt(t, pos, "%d\n", {number});
            // Values the file leaves out keep what the table holds.
            Layer l = TakeLayer(sideTarget[s] >= 0 ? sideTarget[s] : s, k);
            ScanAt(t, pos, k7, Row7(l));
            ScanAt(t, pos, k8f, Span(l.startPos));
            ScanAt(t, pos, k8f, Span(l.startPower));
            ScanAt(t, pos, k8f, Span(l.endPos));
            ScanAt(t, pos, k8f, Span(l.endPower));
            ScanAt(t, pos, k10f, Span(l.curve));
            ScanAt(t, pos, k7f, Row8(l));
            ScanAt(t, pos, k6f, Span(l.dotA));
            ScanAt(t, pos, k8d, Span(l.intB));
            ScanAt(t, pos, k8f, Span(l.floatB));
            ScanAt(t, pos, k8d, Span(l.intA));
            ScanAt(t, pos, kLastRead, Row13(l));
            // Clamped after the scan, so a frequency kept from the table because the file lacks it
            // is limited too.
            l.freq = ClampFreq(l.freq);
            // An unused station is still scanned in full, since the cursor has to pass its rows to
            // reach the wire rows.
            if (sideTarget[s] >= 0) PutLayer(sideTarget[s], k, l);
        }
    }
    int five = 0;
    ScanAt(t, pos, "%d\n", {five});
    for (int r = 0; r < kWireRows; ++r) {
        int half = r / 5;
        // For a right-station read wireTarget is {5, -1}: file row 3 goes to table row 8, while
        // file row 7 gets -1 and is scanned but not stored.
        int target = wireTarget[half] >= 0 ? wireTarget[half] + r % 5 : -1;
        Wire w = TakeWire(target >= 0 ? target : r);
        ScanAt(t, pos, kWireARead, {w.lead, w.delay, w.earlyOff, w.feed, w.gap, w.speed});
        ScanAt(t, pos, kWireBRead, {w.retractSpeed, w.retractLen, w.prefeedLen, w.spotOffLead});
        if (target >= 0) PutWire(target, w);
    }
    return true;
}

}  // namespace

bool ReadCompanionFile(const std::string& companionPath) {
    const int sides[2] = {0, 1};
    const int wires[2] = {0, 5};
    return ReadCompanion(companionPath, sides, wires);
}

bool ReadCompanionAsRightStation(const std::string& companionPath) {
    const int sides[2] = {1, -1};
    const int wires[2] = {5, -1};
    return ReadCompanion(companionPath, sides, wires);
}

bool WriteCompanionFile(const std::string& companionPath) {
    using settings_format::Print;
    std::string out = Print("%f,%f,%f,%f,%d,%d,%d,%d,%d\n", Header());
    for (int s = 0; s < kLaserSides; ++s) {
        for (int k = 0; k < kLaserLayers; ++k) {
            // The table itself is clamped before the copy is taken, so the settings in use and the
            // file hold the same frequency. The table stays clamped even if the write then fails.
            g_layerPwmFreq[s][k] = ClampFreq(g_layerPwmFreq[s][k]);
            Layer l = TakeLayer(s, k);
            // A field needs a variable to refer to, so the loop counter is copied into one.
            int number = k;
            out += Print("%d\n", {number});
            out += Print(k7, Row7(l));
            out += Print(k8f, Span(l.startPos));
            out += Print(k8f, Span(l.startPower));
            out += Print(k8f, Span(l.endPos));
            out += Print(k8f, Span(l.endPower));
            out += Print(k10f, Span(l.curve));
            out += Print(k7f, Row8(l));
            out += Print(k6f, Span(l.dotA));
            out += Print(k8d, Span(l.intB));
            out += Print(k8f, Span(l.floatB));
            out += Print(k8d, Span(l.intA));
            out += Print(kLastWrite, Row13(l));
        }
    }
    int five = 5;
    out += Print("%d\n", {five});
    for (int r = 0; r < kWireRows; ++r) {
        Wire w = TakeWire(r);
        out += Print(kWireA, {w.lead, w.delay, w.earlyOff, w.feed, w.gap, w.speed});
        out += Print(kWireB, {w.retractSpeed, w.retractLen, w.prefeedLen, w.spotOffLead});
    }
    // The whole text is built before the file is touched.
    return sys::ReplaceFile(sys::MapPath(companionPath), out);
}
