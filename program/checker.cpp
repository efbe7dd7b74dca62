// Program checker over the line store.
#include "program/checker.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/curve_path.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/reach.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/tokenizer.h"
#include "program/report.h"
#include "program/row_scan.h"
#include "program/store.h"

std::atomic<int> g_leftLayerCodeSeen{0};
std::atomic<int> g_rightLayerCodeSeen{0};
std::atomic<unsigned char> g_programCallsSubprogram{0};
float g_g14Park[6];
std::atomic<int> g_programCheckedForRun{0};

namespace {

// Set while the run's own check walks the rows: nothing is drawn or shown.
thread_local bool t_quiet = false;

constexpr int kMaxCalls = 10;  // pending subprogram calls: the run refuses an eleventh

enum class Err {
    Unrecognised, G43Format, FeedAboveRapid, Bevel, G04Format, ArcRadius, SubMissing, ExtraM17, TooDeep, NotChecked,
    RadiusArc, WordOrder, ScaleZero, SpiralFromZero, PitchZero, CannotRun, NoNumber, ZeroFeed, NoRadius,
    G04Fraction, SecondCard, PastReach
};

// The errors of rows that the run cannot make at all, or would make as something else than they
// say; the others it runs as written.
bool Blocks(Err e) {
    return e == Err::RadiusArc || e == Err::WordOrder || e == Err::ScaleZero || e == Err::SpiralFromZero ||
           e == Err::PitchZero || e == Err::CannotRun || e == Err::NoNumber || e == Err::ZeroFeed ||
           e == Err::NoRadius || e == Err::G04Fraction || e == Err::SecondCard || e == Err::PastReach;
}

// The error's text without the row, for the run's refusal.
const char* ErrorText(Err e) {
    const bool zh = g_chineseUi.load() != 0;
    switch (e) {
        case Err::Unrecognised: return zh ? "不识别代码" : "Error Code";
        case Err::G43Format: return zh ? "G43格式错误" : "G43 Error";
        case Err::FeedAboveRapid: return zh ? "超过最大限速" : "More than G00 Speed";
        case Err::Bevel: return zh ? "坡口角大于75度" : "Bevel More than 75 deg";
        case Err::G04Format:
        case Err::G04Fraction: return zh ? "G04格式错误" : "G04 Error";
        case Err::SecondCard:
            return zh ? "第二块运动卡(U、V、W、H轴)没有连接" : "the second motion card (U, V, W, H axes) is not connected";
        case Err::ArcRadius:
        case Err::RadiusArc: return zh ? "G02、G03圆弧半径错误" : "G02,G03 Error";
        case Err::SubMissing: return zh ? "L代码调用子程序不存在" : "L calls a missing subprogram";
        case Err::ExtraM17: return zh ? "存在多余的M17代码" : "An extra M17";
        case Err::TooDeep: return zh ? "子程序嵌套超过十层" : "Subprograms nested deeper than ten";
        case Err::NotChecked: return zh ? "子程序调用过多，未能校验完" : "Too many subprogram calls, check not finished";
        case Err::WordOrder: return zh ? "代码顺序错误" : "Words in an order that cannot be read";
        case Err::ScaleZero: return zh ? "比例为0" : "a scale of 0";
        case Err::SpiralFromZero: return zh ? "螺旋线起始半径为0" : "a spiral from radius 0";
        case Err::PitchZero: return zh ? "螺距为0" : "a pitch of 0";
        case Err::CannotRun: return zh ? "不识别代码" : "Error Code";
        case Err::NoNumber: return zh ? "代码缺少数值" : "a word without a number";
        case Err::ZeroFeed: return zh ? "速度为0, 不能运行" : "The feed is 0, the line cannot run";
        case Err::NoRadius: return zh ? "圆弧半径太小" : "an arc without a radius";
        case Err::PastReach: return zh ? "坐标超出行程范围" : "a coordinate past the machine's reach";
    }
    return "";
}

// What a finding names: the words at fault, else (none of its own) the line's text.
const char* FindingWords(int row, const char* word) {
    if (word[0]) return word;
    return row >= 0 && row < kMaxProgramLines ? g_programLines[row].text : "";
}

// The errors of a stretch of the check, as far as the window shows them: every error from the
// seventh on is drawn over the sixth line, so the first six and the last are all that remain.
struct ErrorRun {
    struct Event {
        int row;
        Err err;
        char word[48];  // the words at fault, as the refusal names them
    };
    long long count = 0;
    Event first[6] = {};
    Event last = {};

    void Add(Event e) {
        if (count < 6) first[count] = e;
        last = e;
        ++count;
    }
    void Add(const ErrorRun& r) {
        long long before = count;
        for (long long i = 0; i < r.count && before + i < 6; ++i) first[before + i] = r.first[i];
        if (r.count > 0) last = r.last;
        count = before + r.count;
    }
};

// Layer code values of the last layer code line.
struct LayerCodeValues {
    double f = 0, z = 0, p = 0;
    bool haveF = false, haveZ = false, haveP = false;
    int index = -1;
};

// What one walk through a subprogram did, from its call to its M17. The walk depends only on
// the check's state at the call, so a second call in the same state does the same again.
struct Walk {
    bool readXY = false;  // read the previous X and Y before it wrote them
    double entryX = 0, entryY = 0;
    ErrorRun errors;
    // An axis written with an absolute value ends there; any other moved by its travels only.
    bool wroteX = false, wroteY = false;
    double exitX = 0, exitY = 0;    // where a written axis ends
    double deltaX = 0, deltaY = 0;  // what the travels of an axis never written add
    uint64_t layerWritten = 0;  // bit (station * kLaserSlots + index) * 3 + field
    float layerValue[2][kLaserSlots][3] = {};
    bool wroteG14 = false;
    float g14[6] = {};
    bool wroteStation = false;
    int station = 0;
    // The state it left.
    int modal = 0;
    bool rapid = false;
    bool knownX = true, knownY = true;
    double feed = 0;  // speed units
    double scaleX = 1, scaleY = 1, g51 = 1;
    double unitX = 1, unitY = 1, feedUnit = 1;
    int distanceMode = 91;
    bool travelShown[3] = {false, false, false};
    LayerCodeValues layer;
    int leftSeen = 0, rightSeen = 0;
};

std::pair<uint64_t, uint64_t> XYBits(double x, double y) {
    uint64_t a, b;
    std::memcpy(&a, &x, sizeof a);
    std::memcpy(&b, &y, sizeof b);
    return {a, b};
}

// Walks by their state at the call; one that never read the previous X and Y holds for any.
struct WalkSet {
    bool anyXY = false;
    Walk forAnyXY;
    std::map<std::pair<uint64_t, uint64_t>, Walk> byXY;  // by the bits of X and Y
};

struct Checker {
    long long errors = 0;
    int row = 0;
    ErrorRun::Event firstBlocking{-1, Err::Unrecognised, {}};
    enum { None, Linear, Arc } modal = None;
    bool rapid = false;  // the straight modal motion is G00
    // The programmed point as the run keeps it (in the numbers of the unit in force), in either
    // distance mode; an axis is unknown after a move whose end the check does not follow, until
    // an absolute word.
    double prevX = 0, prevY = 0, prevZ = 0, prevC = 0, prevA = 0, prevB = 0;
    bool knownX = true, knownY = true;
    double unitZ = 1;  // mm per program unit of Z
    bool cwArc = true;  // the modal arc is G02
    // The work offset in force, mm (degrees): a G54 to G59 moves the head by the difference.
    float activeOffset[6] = {g_activeWcsOffset[0].load(), g_activeWcsOffset[1].load(), g_activeWcsOffset[2].load(),
                             g_activeWcsOffset[3].load(), g_activeWcsOffset[4].load(), g_activeWcsOffset[5].load()};
    ProgramExtent extent;  // mm, where the followed points lay
    double feed = g_workFeed.load();  // the run's feed as the last F word left it (speed units)
    // The run's scale of X and Y (G20, G21, G22, G51, G50): mm per program unit.
    double scaleX = 1, scaleY = 1, g51 = 1;
    // mm per program unit of X, Y and F as the last unit word set it.
    double unitX = 1, unitY = 1, feedUnit = 1;
    struct Call {
        int returnRow, bodyRow;
        int count;         // the call's repeat count (below 1: until stopped)
        int callRow;       // the row of the call
        char callText[32];  // its L word and count, as a refusal names them
    } calls[kMaxCalls];
    int callDepth = 0;
    bool travelShown[3] = {false, false, false};
    LayerCodeValues layer;
    bool jumped = false;  // a GOTO was met: where the run goes from there, the check does not follow
    rowscan::CodeRow r_;  // the row being checked, as the run reads it
    // The walk of each pending call, recorded while it runs, and the walks done so far.
    Walk walking[kMaxCalls];
    std::string walkKey[kMaxCalls];
    std::unordered_map<std::string, WalkSet> walks;
    std::unordered_map<std::string, int> labels;  // call word -> the row it calls
    // What the operator must know of rows that run as written (no errors): row and text, in the
    // list below the errors.
    std::vector<std::pair<int, std::string>> notes;

    void Note(int noteRow, std::string text) {
        for (const auto& n : notes)
            if (n.first == noteRow) return;
        notes.emplace_back(noteRow, std::move(text));
    }

    void DrawNotes() {
        if (t_quiet) return;
        const int first = errors == 0 ? 140 : (errors < 6 ? static_cast<int>(140 + 20 * errors) : 240) + 20;
        for (size_t i = 0; i < notes.size(); ++i) {
            const int y = first + 20 * static_cast<int>(i);
            prog::DrawMainText(300, y, std::to_string(EditorLineNumber(notes[i].first)));
            prog::DrawMainText(340, y, notes[i].second);
        }
    }

    // The row the call word calls, as the run finds it, or -1; each call is searched for once.
    int LabelRow(const char* call) {
        auto it = labels.find(call);
        if (it != labels.end()) return it->second;
        const int body = rowscan::CalledRow(call, g_lastLineIndex.load());
        labels.emplace(call, body);
        return body;
    }

    bool absolute() const { return g_distanceMode.load() == 90; }

    // Whether the run meets error e where the check does: a jump before it (which the check does
    // not follow) may take the run past a stray M17 or a call.
    bool Refused(Err e) const {
        if (e == Err::ExtraM17 || e == Err::TooDeep) return !jumped;
        return Blocks(e);
    }

    void Draw(ErrorRun::Event ev, long long k) {
        if (firstBlocking.row < 0 && Refused(ev.err)) firstBlocking = ev;
        if (t_quiet) return;
        bool zh = g_chineseUi.load() != 0;
        bool early = k < 6;
        int y = early ? static_cast<int>(140 + 20 * k) : 240;
        const char* text = nullptr;
        switch (ev.err) {
            case Err::Unrecognised: text = zh ? "行: 不识别代码" : "Line: Error Code"; break;
            case Err::G43Format: text = zh ? (early ? "行: G43或G44格式错误" : "行: G43格式错误") : nullptr; break;
            case Err::FeedAboveRapid: text = zh ? "行: 超过最大限速" : "Line: More than G00 Speed"; break;
            case Err::Bevel:
                text = zh ? (early ? "行:    坡口角大于75度" : "行:   坡口角大于75度")
                          : (early ? "Line:     Bevel More than 75 deg" : "Line:      Bevel More than 75 deg");
                break;
            case Err::G04Format:
            case Err::G04Fraction: text = zh ? "行: G04格式错误" : "Line: G04 Error"; break;
            case Err::SecondCard:
                text = zh ? "行: 第二块运动卡(U、V、W、H轴)没有连接"
                          : "Line: the second motion card (U, V, W, H axes) is not connected";
                break;
            case Err::ArcRadius:
            case Err::RadiusArc:
                text = zh ? (early ? "行: G02、G03圆弧半径错误" : "行: G02、G03圆弧半径错误)") : "Line: G02,G03 Error)";
                break;
            case Err::SubMissing: text = zh ? "行: L代码调用子程序不存在" : nullptr; break;
            case Err::ExtraM17: text = zh ? (early ? "行:  存在多余的M17代码" : "行: 存在多余的M17代码") : nullptr; break;
            case Err::TooDeep: text = zh ? "行: 子程序嵌套超过十层" : "Line: Subprograms nested deeper than ten"; break;
            case Err::NotChecked: text = zh ? "行: 子程序调用过多，未能校验完" : "Line: Too many subprogram calls, check not finished"; break;
            case Err::WordOrder: text = zh ? "行: 代码顺序错误" : "Line: Word Order Error"; break;
            case Err::ScaleZero: text = zh ? "行: 比例为0" : "Line: Scale 0"; break;
            case Err::SpiralFromZero: text = zh ? "行: 螺旋线起始半径为0" : "Line: Spiral From Radius 0"; break;
            case Err::PitchZero: text = zh ? "行: 螺距为0" : "Line: Pitch 0"; break;
            case Err::CannotRun: text = zh ? "行: 不识别代码" : "Line: Error Code"; break;
            case Err::NoNumber: text = zh ? "行: 代码缺少数值" : "Line: Word Without Number"; break;
            case Err::ZeroFeed: text = zh ? "行: 速度为0, 不能运行" : "Line: Feed 0"; break;
            case Err::NoRadius: text = zh ? "行: 圆弧半径太小" : "Line: Arc Without Radius"; break;
            case Err::PastReach: text = zh ? "行: 坐标超出行程范围" : "Line: Coordinate Past Reach"; break;
        }
        prog::DrawMainText(300, y, std::to_string(EditorLineNumber(ev.row)));
        // Named as the refusal's box names it: the words at fault, else the line.
        if (text) prog::DrawMainText(340, y, std::string(text) + ": " + FindingWords(ev.row, ev.word));
    }

    void NameWords(char* out, size_t size, int first, int last, const char* after) const {
        std::string text;
        for (int i = first; i >= 0 && i <= last && i < r_.count; ++i) {
            char w[rowscan::kWordChars + 1];
            r_.Copy(i, w);
            text += (text.empty() ? "" : " ") + std::string(w);
        }
        if (after && *after) text += after;
        std::snprintf(out, size, "%s", text.c_str());
    }

    // Reports error e of the row, naming words first..last of it (none for -1); `after` is what
    // the error alone does not say about them.
    void Report(Err e, int first = -1, int last = -1, const char* after = nullptr) {
        ErrorRun::Event ev{row, e, {}};
        NameWords(ev.word, sizeof ev.word, first, last < first ? first : last, after);
        Draw(ev, errors);
        ++errors;
        for (int d = 0; d < callDepth; ++d) walking[d].errors.Add(ev);
    }

    // The pending walks learn that the previous X and Y were read or written.
    void ReadXY() {
        for (int d = 0; d < callDepth; ++d)
            if (!walking[d].wroteX || !walking[d].wroteY) walking[d].readXY = true;
    }
    void WroteX() {
        for (int d = 0; d < callDepth; ++d) walking[d].wroteX = true;
    }
    void WroteY() {
        for (int d = 0; d < callDepth; ++d) walking[d].wroteY = true;
    }
    void StoreLayer(int station, int index, int field, float value) {
        float* table[3] = {&g_layerPwmFreq[station][index], &g_layerPwmDuty[station][index], &g_layerDaPower[station][index]};
        if (!t_quiet) *table[field] = value;
        for (int d = 0; d < callDepth; ++d) {
            walking[d].layerWritten |= uint64_t{1} << ((station * kLaserSlots + index) * 3 + field);
            walking[d].layerValue[station][index][field] = value;
        }
    }
    void SetStation(int station) {
        if (!t_quiet) g_laserStation = station;
        for (int d = 0; d < callDepth; ++d) walking[d].wroteStation = true;
    }
    void SetG14(int axis, float v) {
        if (!t_quiet) g_g14Park[axis] = v;
        for (int d = 0; d < callDepth; ++d) walking[d].wroteG14 = true;
    }

    // The state a subprogram's walk depends on, besides the previous X and Y.
    std::string WalkKey(int bodyRow) const {
        std::string key;
        auto put = [&key](const auto& v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
        put(bodyRow);
        put(static_cast<int>(modal));
        put(rapid), put(knownX), put(knownY), put(feed), put(scaleX), put(scaleY), put(g51);
        put(unitX), put(unitY), put(feedUnit);
        put(g_distanceMode.load());
        for (bool b : travelShown) put(b);
        put(layer.f), put(layer.z), put(layer.p), put(layer.haveF), put(layer.haveZ), put(layer.haveP), put(layer.index);
        put(g_leftLayerCodeSeen.load()), put(g_rightLayerCodeSeen.load());
        put(callDepth);
        for (int d = 0; d < callDepth; ++d) put(calls[d].bodyRow);
        return key;
    }

    const Walk* FindWalk(const std::string& key) const {
        auto it = walks.find(key);
        if (it == walks.end()) return nullptr;
        if (it->second.anyXY) return &it->second.forAnyXY;
        auto w = it->second.byXY.find(XYBits(prevX, prevY));
        return w == it->second.byXY.end() ? nullptr : &w->second;
    }

    // The M17 of call d: what its walk did is kept for the next call in the same state.
    void FinishWalk(int d) {
        Walk& w = walking[d];
        w.exitX = prevX;
        w.exitY = prevY;
        w.deltaX = prevX - w.entryX;
        w.deltaY = prevY - w.entryY;
        if (w.wroteG14) std::copy(g_g14Park, g_g14Park + 6, w.g14);
        w.station = g_laserStation.load();
        w.modal = modal;
        w.rapid = rapid;
        w.knownX = knownX;
        w.knownY = knownY;
        w.feed = feed;
        w.scaleX = scaleX;
        w.scaleY = scaleY;
        w.g51 = g51;
        w.unitX = unitX;
        w.unitY = unitY;
        w.feedUnit = feedUnit;
        w.distanceMode = g_distanceMode.load();
        std::copy(travelShown, travelShown + 3, w.travelShown);
        w.layer = layer;
        w.leftSeen = g_leftLayerCodeSeen.load();
        w.rightSeen = g_rightLayerCodeSeen.load();
        WalkSet& set = walks[walkKey[d]];
        if (!w.readXY) {
            set.anyXY = true;
            set.forAnyXY = w;
        } else {
            set.byXY[XYBits(w.entryX, w.entryY)] = w;
        }
    }

    // The calls of a repeated body after its first walk do what that walk did again, each from
    // where the one before left the point. True when that takes the point past the reach: the
    // call (its row and text) is named.
    bool RepeatPastReach(const Walk& w, int count, int callRow, const char* callText) {
        if (count <= 1) return false;
        const double more = count - 1.0;
        if (!w.wroteX) prevX += more * w.deltaX;
        if (!w.wroteY) prevY += more * w.deltaY;
        if (knownX) Extend(extent.minX, extent.maxX, prevX * scaleX);
        if (knownY) Extend(extent.minY, extent.maxY, prevY * scaleY);
        if ((!knownX || WithinReach(0, prevX * scaleX)) && (!knownY || WithinReach(1, prevY * scaleY))) return false;
        const int here = row;
        row = callRow;
        Report(Err::PastReach, -1, -1, callText);
        row = here;
        return true;
    }

    // Does again what a walk did, without walking it.
    void Replay(const Walk& w) {
        const ErrorRun& r = w.errors;
        long long shown = 0;
        for (; shown < r.count && shown < 6 && errors < 6; ++shown) Draw(r.first[shown], errors++);
        long long rest = r.count - shown;
        if (rest > 0) {
            errors += rest;
            Draw(r.last, errors - 1);  // the later ones lie under it
        }
        for (int d = 0; d < callDepth; ++d) walking[d].errors.Add(r);
        if (w.readXY) ReadXY();
        if (w.wroteX) {
            prevX = w.exitX;
            WroteX();
        } else {
            prevX += w.deltaX;
        }
        if (w.wroteY) {
            prevY = w.exitY;
            WroteY();
        } else {
            prevY += w.deltaY;
        }
        for (int station = 0; station < 2; ++station)
            for (int index = 0; index < kLaserSlots; ++index)
                for (int field = 0; field < 3; ++field)
                    if (w.layerWritten >> ((station * kLaserSlots + index) * 3 + field) & 1)
                        StoreLayer(station, index, field, w.layerValue[station][index][field]);
        if (w.wroteG14)
            for (int a = 0; a < 6; ++a) SetG14(a, w.g14[a]);
        if (w.wroteStation) SetStation(w.station);
        modal = static_cast<decltype(modal)>(w.modal);
        rapid = w.rapid;
        knownX = w.knownX;
        knownY = w.knownY;
        feed = w.feed;
        scaleX = w.scaleX;
        scaleY = w.scaleY;
        g51 = w.g51;
        unitX = w.unitX;
        unitY = w.unitY;
        feedUnit = w.feedUnit;
        g_distanceMode = w.distanceMode;
        std::copy(w.travelShown, w.travelShown + 3, travelShown);
        layer = w.layer;
        g_leftLayerCodeSeen = w.leftSeen;
        g_rightLayerCodeSeen = w.rightSeen;
    }

    void Totals() {
        if (errors == 0 || t_quiet) return;
        int y = errors < 6 ? static_cast<int>(140 + 20 * errors) : 240;
        prog::DrawMainText(300, y, prog::Lang("错误总数:", "Total Errors:"));
        prog::DrawMainText(390, y, std::to_string(errors));
        prog::DrawMainText(300, 100, prog::Lang("程序校验结果: ", "Errors: "));
    }

    void TravelBox(int axis, double v, double minV, double maxV, bool testMin) {
        if (t_quiet || !g_softLimitOn || !g_absCoordMode.load()) return;
        if (!(v > maxV || (testMin && v < minV))) return;
        if (travelShown[axis]) return;
        travelShown[axis] = true;
        static const char* const zh[3] = {"X 轴超出行程范围", "Y 轴超出行程范围", "Z 轴超出行程范围"};
        static const char* const en[3] = {"X is too large.", "Y is too large.", "Z is too large."};
        prog::ShowMessage(g_chineseUi.load() ? zh[axis] : en[axis]);
    }

    // Feed test on the F word at k; true when an error was reported.
    bool FeedTest(int k) {
        double f = Num(k) * feedUnit;  // inches per minute after G20
        feed = f;
        if (f > g_rapidSpeed && !r_.HasChar('C')) {
            Report(Err::FeedAboveRapid, k);
            return true;
        }
        return false;
    }

    bool Is(int k, char c) const { return r_.Letter(k) == c; }
    double Rounding(int k) const {
        char w[rowscan::kWordChars + 1];
        r_.Copy(k, w);
        return rowscan::WrittenRounding(w);
    }
    double Num(int k) const { return r_.Number(k); }

    // The programmed point after an X or Y word of a move (absolute target or travel).
    // A walk replays a travel as a travel, wherever it starts.
    void MoveX(double v) {
        if (absolute()) {
            prevX = v;
            knownX = true;
            WroteX();
        } else {
            prevX += v;
        }
    }
    void MoveY(double v) {
        if (absolute()) {
            prevY = v;
            knownY = true;
            WroteY();
        } else {
            prevY += v;
        }
    }
    // A move whose end the check does not follow: absolute words find the point again.
    void PointUnknown() { knownX = knownY = false; }

    // Where the run's reader of a straight move (after G00/G01, or continuing one) stops.
    int StraightReadTo(int k, bool isRapid) const {
        auto take = [&](char c) {
            if (!Is(k, c)) return false;
            ++k;
            return true;
        };
        if (isRapid) {
            for (char c : {'X', 'Y', 'Z', 'C', 'A', 'B', 'C', 'F'}) take(c);
            return k;
        }
        for (char c : {'X', 'Y', 'Z', 'C'})
            if (take(c)) take('F');
        take('D');
        for (char c : {'A', 'B'})
            if (take(c)) take('F');
        take('C');
        take('F');
        return k;
    }
    // Where the run's reader of an arc stops.
    int ArcReadTo(int k) const {
        auto take = [&](char c) {
            if (!Is(k, c)) return false;
            ++k;
            return true;
        };
        take('X');
        const bool y = take('Y');
        if (Is(k, 'X') || Is(k, 'Y')) {
            take('X');
            take('Y');
        }
        bool zFirst = false;
        if (Is(k, 'Z')) zFirst = k++ < 2;
        if (Is(k, 'C') && !y) ++k;
        if (zFirst && take('Z')) take('C');
        for (char c : {'R', 'K', 'I', 'J', 'K'}) take(c);
        if (Is(k, 'X') || Is(k, 'Y') || Is(k, 'Z')) ++k;
        take('C');
        take('F');
        return k;
    }
    // A word the move's reader leaves on its row that would move an axis once more, or drop a
    // centre: the row would run as something else than it says, and is refused. (An R left
    // after a centre is the dialect's own note of the radius: the reader passes it over.)
    bool LeftOver(int end, bool arc) {
        const char c = r_.Letter(end);
        if (c == '\0' || !(std::strchr("XYZABC", c) || (arc && std::strchr("IJ", c)))) return false;
        Report(Err::WordOrder, end);
        return true;
    }

    static void Extend(double& lo, double& hi, double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // Word k took the axis to v (mm, degrees, from the program's zero): refused past the reach,
    // where the card's counters would wrap or the head leave the machine.
    bool PastReach(int axis, double v, int k, const char* after = nullptr) {
        if (axis == 0) Extend(extent.minX, extent.maxX, v);
        if (axis == 1) Extend(extent.minY, extent.maxY, v);
        if (WithinReach(axis, v)) return false;
        Report(Err::PastReach, k, k, after);
        return true;
    }
    bool XPast(int k) { return knownX && PastReach(0, prevX * scaleX, k); }
    bool YPast(int k) { return knownY && PastReach(1, prevY * scaleY, k); }
    // A further axis word at k (Z, C, A, B): where it takes its axis, absolute or summed.
    bool FurtherAxisPast(int k) {
        const char c = r_.Letter(k);
        double* point = c == 'Z' ? &prevZ : c == 'C' ? &prevC : c == 'A' ? &prevA : &prevB;
        *point = absolute() ? Num(k) : *point + Num(k);
        return PastReach(ReachAxisOf(c), *point * (c == 'Z' ? unitZ : 1.0), k);
    }

    // Linear move words starting at k; true when an error ended the row.
    bool LinearTest(int k) {
        if (Is(k, 'X')) {
            double v = Num(k);
            TravelBox(0, v, g_softLimitMinX, g_softLimitMaxX, true);
            MoveX(v);
            if (XPast(k)) return true;
            ++k;
        }
        if (Is(k, 'Y')) {
            double v = Num(k);
            TravelBox(1, v, g_softLimitMinY, g_softLimitMaxY, true);
            MoveY(v);
            if (YPast(k)) return true;
            ++k;
        }
        if (Is(k, 'Z')) {
            TravelBox(2, Num(k), g_softLimitMinZ, g_softLimitMaxZ, true);
            if (FurtherAxisPast(k)) return true;
            ++k;
        }
        // C, A and B in the order the move's reader takes them.
        while (Is(k, 'A') || Is(k, 'B') || Is(k, 'C')) {
            if (FurtherAxisPast(k)) return true;
            ++k;
        }
        if (Is(k, 'D')) ++k;
        return Is(k, 'F') && FeedTest(k);
    }

    // The arc from the point before it by the travel (tx, ty), about the centre (i, j) from its
    // start or, with a radius r, the centre the radius gives (below 0 the longer way round): true
    // when what it sweeps passes the reach, or its centre what the counters hold, named by word k.
    bool ArcPastReach(double tx, double ty, double i, double j, double r, int k, bool cw) {
        const double s[2] = {(prevX - tx) * scaleX, (prevY - ty) * scaleY};
        const double e[2] = {prevX * scaleX, prevY * scaleY};
        double c[2] = {s[0] + i * scaleX, s[1] + j * scaleY};
        double sweep = 0;
        SweptBox b{};
        if (r != 0.0) {
            const double dx = e[0] - s[0], dy = e[1] - s[1], chord = std::hypot(dx, dy);
            if (!(chord > 0)) return false;
            const double d = std::sqrt(std::max(r * r * scaleX * scaleY - chord * chord / 4, 0.0));
            for (int side : {1, -1}) {
                c[0] = (s[0] + e[0]) / 2 - side * d * dy / chord;
                c[1] = (s[1] + e[1]) / 2 + side * d * dx / chord;
                b = ArcSweptBox(s, c, e, cw, &sweep);
                if ((r > 0) == (sweep <= M_PI + 1e-9)) break;
            }
        } else {
            b = ArcSweptBox(s, c, e, cw, &sweep);
        }
        Extend(extent.minX, extent.maxX, b.minX);
        Extend(extent.minX, extent.maxX, b.maxX);
        Extend(extent.minY, extent.maxY, b.minY);
        Extend(extent.minY, extent.maxY, b.maxY);
        const bool within = WithinReach(0, b.minX) && WithinReach(0, b.maxX) && WithinReach(1, b.minY) &&
                            WithinReach(1, b.maxY) && WithinCounters(0, c[0]) && WithinCounters(1, c[1]);
        if (within) return false;
        Report(Err::PastReach, k, r != 0.0 || !Is(k + 1, 'J') ? k : k + 1);
        return true;
    }

    // Arc words starting at k (cw: G02); returns the next word index, or -1 when the row ends.
    int ArcTest(int k, bool cw) {
        if (g_turningLayout == 3) {
            for (char c : {'X', 'Z', 'I', 'K'})
                if (Is(k, c)) ++k;
            if (r_.Letter(k) != '\0' && std::strchr("RXYZ", r_.Letter(k))) ++k;
            if (Is(k, 'F') && FeedTest(k++)) return -1;
            return k;
        }
        const bool abs = absolute();
        if (abs) ReadXY();  // an absolute end is a travel from where the point stands
        double ex = abs ? prevX : 0, ey = abs ? prevY : 0;
        double i = 0, j = 0;
        bool helical = false, xGiven = false, yGiven = false, cPlane = false;
        if (Is(k, 'Z')) helical = true, ++k;
        double written = 0;  // what the rounding of the end words may add to the chord
        const int xAt = k;
        if (Is(k, 'X')) written += Rounding(k), ex = Num(k++), xGiven = true;
        const int yAt = k;
        if (Is(k, 'Y')) written += Rounding(k), ey = Num(k++), yGiven = true;
        if (Is(k, 'C')) ey = Num(k++), cPlane = true;
        if (Is(k, 'Z')) helical = true, ++k;
        if (Is(k, 'X')) {
            // An arc through a point: the second pair is the end; a missing end word leaves that
            // axis where the pass point put it.
            int e = k;
            double x2 = ex, y2 = ey;
            const int x2At = e;
            if (Is(e, 'X')) x2 = Num(e++);
            const int y2At = e;
            if (Is(e, 'Y')) y2 = Num(e++);
            MoveX(x2);
            if (XPast(Is(x2At, 'X') ? x2At : xAt)) return -1;
            if (!cPlane) MoveY(y2);
            if (!cPlane && YPast(Is(y2At, 'Y') ? y2At : yAt)) return -1;
            return k + 5;
        }
        const bool centre = Is(k, 'I') || Is(k, 'J');
        const int centreWord = k;
        if (Is(k, 'I')) i = Num(k++);
        if (Is(k, 'J')) j = Num(k++);
        // The run takes R as the radius only where no centre word comes before it.
        const bool radiusWord = Is(k, 'R') && !centre;
        const int radiusAt = k;
        const double radius = radiusWord ? Num(k) : 0.0;
        // A centre on the start point: no arc at all, helical or not (the run refuses it on its way).
        if (centre && !radiusWord && std::hypot(i, j) < 0.001 && !r_.HasChar('R')) {
            Report(Err::NoRadius, centreWord, k - 1);
            return -1;
        }
        if (r_.Letter(k) != '\0' && std::strchr("RXYZ", r_.Letter(k))) ++k;
        // The travel is known where the run's point is, or where no absolute word needs it.
        const bool travelKnown = !cPlane && (!abs || ((knownX || !xGiven) && (knownY || !yGiven)));
        if (abs) {
            if (g_softLimitOn && g_absCoordMode.load()) {
                TravelBox(0, ex, 0, g_softLimitMaxX, false);
                TravelBox(1, ey, 0, g_softLimitMaxY, false);
            }
            const double ax = ex, ay = ey;
            ex -= prevX;
            ey -= prevY;
            if (xGiven) MoveX(ax);
            if (yGiven && !cPlane) MoveY(ay);
        } else {
            MoveX(ex);
            if (!cPlane) MoveY(ey);
        }
        if (xGiven && XPast(xAt)) return -1;
        if (yGiven && !cPlane && YPast(yAt)) return -1;
        if (!travelKnown) {
            if (Is(k, 'F') && FeedTest(k++)) return -1;
            return k;
        }
        // An R arc that the run cannot place: no chord, or a radius below half the chord by more
        // than the words' rounding (within it, a half circle).
        const double slack = radiusWord ? 2 * Rounding(radiusAt) + (abs ? 2 : 1) * written : 0.0;
        const bool half = radiusWord && rowscan::TakesAsHalfCircle(std::hypot(ex, ey), radius, slack);
        if (radiusWord && !helical && !half &&
            ((std::fabs(ex) < 0.001 && std::fabs(ey) < 0.001) || 4.0 * radius * radius < ex * ex + ey * ey)) {
            Report(Err::RadiusArc, radiusAt);
            return -1;
        }
        // What the arc sweeps, centre and all, stays within the reach: a centre or a radius far
        // out would take the head, or the counters, there.
        if (knownX && knownY && g_turningLayout != 3 && ArcPastReach(ex, ey, i, j, radiusWord ? radius : 0.0,
                                                                     radiusWord ? radiusAt : centreWord, cw))
            return -1;
        // Compared in mm, as the machine makes the arc.
        double r0 = std::hypot(i * scaleX, j * scaleY), r1 = std::hypot((ex - i) * scaleX, (ey - j) * scaleY);

        if (std::fabs(r0 - r1) > 0.1 && !helical && !r_.HasChar('R') && !r_.HasChar('r')) {
            Report(Err::ArcRadius);
            return -1;
        }
        if (Is(k, 'F') && FeedTest(k++)) return -1;
        return k;
    }

    void LayerCode(int k) {
        if (Is(k, 'F')) layer.f = Num(k++), layer.haveF = true;
        if (Is(k, 'Z')) layer.z = Num(k++), layer.haveZ = true;
        if (Is(k, 'P')) layer.p = Num(k++), layer.haveP = true;
        if (Is(k, 'N')) {
            double n = Num(k++) - 0.6;
            // Only layers 1 to 6 name a table entry; others index nothing.
            layer.index = (n >= 0 && n < kLaserSlots) ? static_cast<int>(n) : -1;
        }
        auto store = [&](int station) {
            if (layer.index < 0) return;
            if (layer.haveF) StoreLayer(station, layer.index, 0, static_cast<float>(layer.f));
            if (layer.haveZ) StoreLayer(station, layer.index, 1, static_cast<float>(layer.z));
            if (layer.haveP) StoreLayer(station, layer.index, 2, static_cast<float>(layer.p));
        };
        if (Is(k, 'L')) {
            ++k;
            store(0);
            g_leftLayerCodeSeen = 1;
            SetStation(0);
        }
        if (Is(k, 'R')) {
            store(1);
            g_rightLayerCodeSeen = 1;
            SetStation(1);
        }
        if (g_leftLayerCodeSeen.load() && g_rightLayerCodeSeen.load()) SetStation(0);
    }

    // Checks one row; returns the next row to check, or -1 at the end word.
    int CheckRow();
    int Run();
    int Count() const { return static_cast<int>(std::min<long long>(errors, INT_MAX)); }
};

// A word of one letter and one or two digits as one number: the letter, then the digits, with
// 100 added for two ("G1" and "G01" differ). Words are compared as whole texts, so "G01" is not
// "G1" and "G010" is neither.
consteval int CodeOf(const char* s) {
    const int letter = static_cast<unsigned char>(s[0]) << 8;
    if (s[2] == '\0') return letter | (s[1] - '0');
    return letter | (100 + (s[1] - '0') * 10 + (s[2] - '0'));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// CodeOf of word k, or -1 when it is not a letter and one or two digits.
int WordCode(const rowscan::Row& r, int k) {
    const int n = r.Len(k);
    if (n != 2 && n != 3) return -1;
    const char* p = r.text + r.pos[k];
    if (!IsDigit(p[1])) return -1;
    const int letter = static_cast<unsigned char>(p[0]) << 8;
    if (n == 2) return letter | (p[1] - '0');
    if (!IsDigit(p[2])) return -1;
    return letter | (100 + (p[1] - '0') * 10 + (p[2] - '0'));
}

bool OneOf(int code, std::initializer_list<int> list) {
    for (int c : list)
        if (code == c) return true;
    return false;
}

// The row's G43 or G44 has its H word where the run passes it over: after the G43 (and a G or a
// Z word following it), or first and followed by Z.
bool LengthOffsetWithH(const rowscan::Row& r) {
    for (int i = 0; i < r.count; ++i) {
        if (!r.Is(i, "G43") && !r.Is(i, "G44")) continue;
        int j = i + 1;
        if (r.Letter(j) == 'G') ++j;
        if (r.Letter(j) == 'Z') ++j;
        return r.Letter(j) == 'H';
    }
    return false;
}

int Checker::CheckRow() {
    // Comments are no words of the row: a row that is only a comment has none.
    rowscan::ReadCodeRow(row, r_);
    int next = row + 1;
    if (r_.HasChar('%') || rowscan::MacroStatement(r_)) {
        jumped = jumped || r_.Has(rowscan::kGOTO);
        return next;
    }
    // A tool length word with its H where the run finds it is read as the run reads it: H passed
    // over, the Z of the line a straight move, in whatever order the other words come.
    if (r_.HasChar('H') && LengthOffsetWithH(r_))
        rowscan::PassOverLengthOffset(r_, modal == None || (modal == Linear && rapid) ? "G00" : "G01");

    // A word the run cannot run stops the program before anything moves.
    int at = -1, then = -1;
    switch (rowscan::CheckRowWords(r_, &at, &then)) {
        case rowscan::RowFault::kRunnable: break;
        case rowscan::RowFault::kUnknownWord: Report(Err::CannotRun, at); return next;
        case rowscan::RowFault::kNoNumber: Report(Err::NoNumber, at); return next;
        case rowscan::RowFault::kZeroFeed: Report(Err::ZeroFeed, at); return next;
        case rowscan::RowFault::kAxisBeforeMove: {
            // Said as the run needs it: the move word first.
            char move[rowscan::kWordChars + 1];
            r_.Copy(then, move);
            const std::string after = std::string(g_chineseUi.load() ? " 应在 " : " comes after ") + move +
                                      (g_chineseUi.load() ? " 之后" : "");
            Report(Err::WordOrder, at, at, after.c_str());
            return next;
        }
        case rowscan::RowFault::kWordAfterWireFeed:
            Report(Err::WordOrder, at, at, g_chineseUi.load() ? " 应在行末" : " comes last in its row");
            return next;
    }

    // A move of the second card's axes cannot run: no second card is ever connected (its link is
    // never opened), and the run would stop at the line with the head part of the way.
    if (r_.HasChar('U') || r_.HasChar('V') || r_.HasChar('W') || r_.HasChar('H')) {
        const int axis = rowscan::SecondCardWord(r_);
        if (axis >= 0) {
            Report(Err::SecondCard, axis);
            return next;
        }
    }

    int k = 0;
    while (k < kWordSlots) {
        const char c = r_.Letter(k);
        if (c == '\0' || c == ' ') break;  // past the last word
        // The run ends the line at its wire feed: the words before it are checked.
        if (c == 'S') return next;
        // Every word left is one the run reads or passes over (a program number O100, a label
        // Q100): the gate above has refused the others.
        const int w = WordCode(r_, k);
        if (OneOf(w, {CodeOf("G41"), CodeOf("G42")})) {
            ++k;
            if (Is(k, 'X') && (MoveX(Num(k)), XPast(k++))) return next;
            if (Is(k, 'Y') && (MoveY(Num(k)), YPast(k++))) return next;
            for (char a : {'Z', 'C', 'D'})
                if (Is(k, a)) ++k;
            if (Is(k, 'F') && FeedTest(k++)) return next;
        } else if (OneOf(w, {CodeOf("G43"), CodeOf("G44")})) {
            // One with its H was read as the run reads it, above: this one has none.
            Report(Err::G43Format, k);
            return next;
        } else if (w == CodeOf("G40")) {
            ++k;
            if (Is(k, 'X') && (MoveX(Num(k)), XPast(k++))) return next;
            if (Is(k, 'Y') && (MoveY(Num(k)), YPast(k++))) return next;
            for (char x : {'Z', 'C', 'M', 'F'})
                if (Is(k, x)) ++k;
        } else if (c == 'D' || c == 'N') {
            ++k;
        } else if (OneOf(w, {CodeOf("G90"), CodeOf("G91")})) {
            // The run reads on after the distance word: so does the check.
            g_distanceMode = w == CodeOf("G90") ? 90 : 91;
            ++k;
        } else if (OneOf(w, {CodeOf("G20"), CodeOf("G21"), CodeOf("G22")})) {
            if (w == CodeOf("G20")) scaleX = scaleY = feedUnit = 25.4;
            if (w == CodeOf("G21")) scaleX = scaleY = feedUnit = 1.0;
            if (w == CodeOf("G22")) scaleX = g_mmPerPulseX.load(), scaleY = g_mmPerPulseY.load(), feedUnit = 1.0;
            const double z = w == CodeOf("G20") ? 25.4 : w == CodeOf("G21") ? 1.0 : g_moveStepEq.load() * 0.001;
            if (z > 0 && z != unitZ) {
                prevZ *= unitZ / z;
                unitZ = z;
            }
            // The point stays where the head is, in the new unit's numbers (a unit of 0, no pulse
            // equivalent, leaves the numbers).
            if ((scaleX != unitX || scaleY != unitY) && scaleX > 0 && scaleY > 0) {
                ReadXY();
                prevX *= unitX / scaleX;
                prevY *= unitY / scaleY;
                unitX = scaleX;
                unitY = scaleY;
            }
            ++k;
        } else if (OneOf(w, {CodeOf("G24"), CodeOf("G25")})) {
            ++k;
            if (Is(k, 'X')) ++k;
            if (Is(k, 'Y')) ++k;
        } else if (OneOf(w, {CodeOf("G50"), CodeOf("G51")})) {
            ++k;
            if (w == CodeOf("G51") && Is(k, 'P')) {
                const double p = Num(k);
                // The run refuses a scale of 0 where it meets it: found before anything moves.
                if (!std::isfinite(p) || std::fabs(p) < 0.00001) {
                    Report(Err::ScaleZero, k - 1, k);
                    return next;
                }
                g51 = p;
                scaleX *= p;
                scaleY *= p;
            } else if (w == CodeOf("G50")) {
                if (std::fabs(g51) < 0.00001) g51 = 1.0;
                scaleX /= g51;
                scaleY /= g51;
                continue;  // words after G50 are read as words of their own, as the run reads them
            }
            if (Is(k, 'P')) ++k;
            // X and Y after G51 name the centre of the scaling: the run moves nothing.
            if (Is(k, 'X')) ++k;
            if (Is(k, 'Y')) ++k;
        } else if (OneOf(w, {CodeOf("G00"), CodeOf("G0"), CodeOf("G01"), CodeOf("G1")})) {
            modal = Linear;
            rapid = OneOf(w, {CodeOf("G00"), CodeOf("G0")});
            const int end = StraightReadTo(k + 1, rapid);
            if (LeftOver(end, false)) return next;
            // The words after the move are read on, as the run reads them (a G92 after it).
            if (LinearTest(k + 1)) return next;
            k = end;
        } else if (w >= CodeOf("G54") && w <= CodeOf("G59")) {
            // The head goes to the offset's zero: the offset, and the way there, within the reach.
            static const float* const kOffsets[6] = {g_workOffsetG54, g_workOffsetG55, g_workOffsetG56,
                                                     g_workOffsetG57, g_workOffsetG58, g_workOffsetG59};
            const float* offset = kOffsets[w - CodeOf("G54")];
            for (int a = 0; a < 5; ++a) {
                if (WithinReach(a, offset[a]) && WithinReach(a, static_cast<double>(offset[a]) - activeOffset[a])) continue;
                char named[40];
                std::snprintf(named, sizeof named, " %c%.3f", "XYZCA"[a], static_cast<double>(offset[a]));
                Report(Err::PastReach, k, k, named);
                return next;
            }
            std::copy(offset, offset + 6, activeOffset);
            ++k;
            prevX = prevY = 0;
            prevZ = prevC = prevA = prevB = 0;
            knownX = knownY = true;
            WroteX();
            WroteY();
        } else if (w == CodeOf("G92")) {
            // X and Y in either order; without either, both become 0.
            ++k;
            bool x = false, y = false;
            for (int n = 0; n < 2; ++n) {
                if (Is(k, 'X') && !x) {
                    prevX = Num(k), x = knownX = true;
                    if (XPast(k)) return next;
                    ++k;
                } else if (Is(k, 'Y') && !y) {
                    prevY = Num(k), y = knownY = true;
                    if (YPast(k)) return next;
                    ++k;
                }
            }
            if (!x && !y) prevX = prevY = 0, x = y = knownX = knownY = true;
            if (x) WroteX();
            if (y) WroteY();
        } else if (OneOf(w, {CodeOf("G06"), CodeOf("G16")})) {
            // Helix and spiral: the refusals the run would meet on this row.
            double r0 = 0, r1 = 0, pitch = 0;
            int j = k + 1;
            if (Is(j, 'R')) r0 = r1 = Num(j++);
            if (Is(j, 'R')) r1 = Num(j++);
            const int pitchAt = Is(j, 'P') ? j : -1;  // without a P word the line is named
            if (Is(j, 'P')) pitch = Num(j++);
            const bool spiral = w == CodeOf("G16");
            if (spiral && !(r0 > 0)) {
                Report(Err::SpiralFromZero, k, Is(k + 1, 'R') ? k + 1 : k);
                return next;
            }
            const bool runs = std::isfinite(pitch) && std::isfinite(r0) && std::isfinite(r1) && pitch >= 0 &&
                              (spiral ? r0 > 0 : r1 > 0);
            if (runs && pitch < curvepath::kMinPitch) {
                Report(Err::PitchZero, pitchAt);
                return next;
            }
            if (Is(j, 'F')) feed = std::min(Num(j) * feedUnit, static_cast<double>(g_rapidSpeed.load()));
            // The head ends the move away from its start, and the run's point with it.
            const curvepath::CurveEnd e =
                spiral ? curvepath::SpiralEnd(r0, r1, pitch, feed) : curvepath::HelixEnd(r0, r1, pitch, feed);
            prevX += e.x / scaleX;
            prevY += e.y / scaleY;
            prevC += e.c;
            if (!XPast(k)) YPast(k);  // where the curve ends, within the reach
            return next;
        } else if (OneOf(w, {CodeOf("G07"), CodeOf("G7")})) {
            // A point of a G07 run: the run's curve keeps within its points and ends on the last.
            ++k;
            if (Is(k, 'X') && (MoveX(Num(k)), XPast(k++))) return next;
            if (Is(k, 'Y') && (MoveY(Num(k)), YPast(k++))) return next;
            if (Is(k, 'U')) ++k;
            if (Is(k, 'F')) feed = Num(k++) * feedUnit;
        } else if (OneOf(w, {CodeOf("G08"), CodeOf("G8")})) {
            // The Bezier: its end, then its control points, each read as a move's end; the head
            // runs its chords from the point, each within the reach.
            const bool known = knownX && knownY;
            const double fromX = prevX, fromY = prevY;
            double tx[3] = {}, ty[3] = {};  // travels from the point: the end, the control points
            const int word = k++;
            for (int p = 0; p < 3; ++p) {
                if (Is(k, 'X')) {
                    const double v = Num(k++);
                    tx[p] = absolute() ? v - fromX : v;
                    if (p == 0) MoveX(v);
                }
                if (Is(k, 'Y')) {
                    const double v = Num(k++);
                    ty[p] = absolute() ? v - fromY : v;
                    if (p == 0) MoveY(v);
                }
            }
            if (Is(k, 'Z')) ++k;
            if (Is(k, 'F')) feed = Num(k++) * feedUnit;
            if (known) {
                const curvepath::Bezier curve{{0, tx[1] * scaleX, tx[2] * scaleX, tx[0] * scaleX},
                                              {0, ty[1] * scaleY, ty[2] * scaleY, ty[0] * scaleY}};
                const int n = feed > 0 ? std::min(curve.Chords(feed), 4000) : 1;
                for (int i = 1; i <= n; ++i) {
                    double x = 0, y = 0;
                    curve.At(i, n, x, y);
                    if (PastReach(0, fromX * scaleX + x, word) || PastReach(1, fromY * scaleY + y, word)) return next;
                }
            }
        } else if (OneOf(w, {CodeOf("G29"), CodeOf("G30")})) {
            // Moves whose end the check does not follow.
            PointUnknown();
            return next;
        } else if (w == CodeOf("G32")) {
            double v = std::trunc(Num(k + 1));
            if (std::fabs(v) > 75) {
                Report(Err::Bevel, k, k + 1);
                return next;
            }
            k += 2;
        } else if (OneOf(w, {CodeOf("G02"), CodeOf("G03"), CodeOf("G2"), CodeOf("G3")})) {
            modal = Arc;
            cwArc = OneOf(w, {CodeOf("G02"), CodeOf("G2")});
            const int end = g_turningLayout == 3 ? -1 : ArcReadTo(k + 1);
            if (end >= 0 && LeftOver(end, true)) return next;
            k = ArcTest(k + 1, cwArc);
            if (k >= 0 && end > k) k = end;
            if (k < 0) return next;
        } else if (OneOf(w, {CodeOf("G04"), CodeOf("G4")})) {
            // Its numbers are whole: the time in ms (the word after it, whatever its letter), and
            // after P the ramp's four numbers, which are the next words whatever their letters. A
            // fraction would be cut (P0.5, meant as half a second, is a ramp of 0 ms that lights
            // the laser): the run refuses it, and so does the check.
            const char a = r_.Letter(k + 1);
            const int end = std::min(k + (a == 'P' ? 6 : 2), r_.count);
            for (int j = k + 1; j < end; ++j) {
                const double v = Num(j);
                if (std::isfinite(v) && v != std::trunc(v)) {
                    Report(Err::G04Fraction, j, j, g_chineseUi.load() ? " 须为整数" : " must be a whole number");
                    return next;
                }
            }
            if (a == '\0' || !std::strchr("TPXW", a)) {
                Report(Err::G04Format, k);
                return next;
            }
            if (a == 'P')
                Note(row, prog::Lang("行: G04 P 打开激光(功率渐升), 不是暂停",
                                     "Line: G04 P switches the laser on (a power ramp), it is no dwell"));
            k = end;
        } else if (OneOf(w, {CodeOf("G12"), CodeOf("G13")})) {
            // The arc through a point ends on its last X, Y group (a lone group is the end).
            int j = k + 1;
            double v[2][2] = {};
            bool given[2][2] = {};
            for (int g = 0; g < 2 && (g == 0 || Is(j, 'X')); ++g) {
                for (char a : {'X', 'Y', 'Z'})
                    if (Is(j, a)) {
                        if (a != 'Z') v[g][a - 'X'] = Num(j), given[g][a - 'X'] = true;
                        ++j;
                    }
                if (g == 1) {
                    v[0][0] = v[1][0], v[0][1] = v[1][1];
                    given[0][0] = given[1][0], given[0][1] = given[1][1];
                }
            }
            if (given[0][0]) MoveX(v[0][0]);
            if (given[0][1]) MoveY(v[0][1]);
            if (!XPast(k)) YPast(k);  // its end within the reach
            return next;
        } else if (w == CodeOf("G33")) {
            PointUnknown();
            return next;
        } else if (w == CodeOf("G14")) {
            ++k;
            const char axes[6] = {'X', 'Y', 'Z', 'C', 'A', 'B'};
            for (int a = 0; a < 6; ++a)
                if (Is(k, axes[a])) SetG14(a, static_cast<float>(Num(k++)));
            return next;
        } else if (w == CodeOf("M07")) {
            LayerCode(k + 1);
            return next;
        } else if (OneOf(w, {CodeOf("M06"), CodeOf("M08"), CodeOf("M09"), CodeOf("M19")}) ||
                   (w >= CodeOf("M10") && w <= CodeOf("M16"))) {
            return next;
        } else if (OneOf(w, {CodeOf("M00"), CodeOf("M03"), CodeOf("M04"), CodeOf("M05")}) ||
                   (w >= CodeOf("M3") && w <= CodeOf("M9")) || (w >= CodeOf("M20") && w <= CodeOf("M29")) ||
                   (w >= CodeOf("M90") && w <= CodeOf("M99"))) {
            ++k;
        } else if (OneOf(w, {CodeOf("M02"), CodeOf("M2"), CodeOf("M30")})) {
            return -1;
        } else if ((c == 'X' || c == 'Y' || c == 'Z' || c == 'C') && modal == Linear) {
            const int end = StraightReadTo(k, rapid);
            if (LeftOver(end, false)) return next;
            if (LinearTest(k)) return next;
            k = end;
        } else if ((c == 'X' || c == 'Y' || c == 'I' || c == 'J') && modal == Arc) {
            // A row without a move word continues the arc, as the run inserts the arc word.
            const int end = g_turningLayout == 3 ? -1 : ArcReadTo(k);
            if (end >= 0 && LeftOver(end, true)) return next;
            k = ArcTest(k, cwArc);
            if (k >= 0 && end > k) k = end;
            if (k < 0) return next;
        } else if (c == 'L') {
            if (r_.HasChar('R')) {
                if (r_.Is(k, "L10")) PointUnknown();  // the circles of a file
                return next;
            }
            g_programCallsSubprogram = 1;
            char call[rowscan::kWordChars + 1];
            r_.Copy(k, call);
            int body = LabelRow(call);
            if (body < 0) {
                Report(Err::SubMissing, k);
                return next;
            }
            // The run repeats a body without a count of 1 or more until it is stopped.
            char after[rowscan::kWordChars + 1];
            r_.Copy(k + 1, after);
            int count = 0;
            if (std::from_chars(after, after + std::strlen(after), count).ec != std::errc{} || count < 1) {
                count = 0;
                Note(row, std::string(prog::Lang("行: L", "Line: L")) + (call + 1) +
                              prog::Lang(" 没有重复次数: 一直重复到停止", " has no repeat count: repeats until stopped"));
            }
            char callText[32];
            std::snprintf(callText, sizeof callText, count > 0 ? "%s %s" : "%s", call, after);
            // A subprogram that calls itself, directly or through others, would nest without end.
            bool recursive = false;
            for (int i = 0; i < callDepth; ++i) recursive = recursive || calls[i].bodyRow == body + 1;
            if (callDepth >= kMaxCalls || recursive) {
                Report(Err::TooDeep, k);
                return next;
            }
            // A call in a state already walked does what that walk did: each walk is checked once.
            std::string key = WalkKey(body + 1);
            if (const Walk* done = FindWalk(key)) {
                const Walk walk = *done;
                Replay(walk);
                RepeatPastReach(walk, count, row, callText);
                return next;
            }
            walking[callDepth] = Walk{};
            walking[callDepth].entryX = prevX;
            walking[callDepth].entryY = prevY;
            walkKey[callDepth] = std::move(key);
            Call& pending = calls[callDepth++];
            pending = {row + 1, body + 1, count, row, {}};
            std::snprintf(pending.callText, sizeof pending.callText, "%s", callText);
            return body + 1;
        } else if (w == CodeOf("M17")) {
            if (callDepth == 0) {
                Report(Err::ExtraM17, k);
                return next;
            }
            int d = --callDepth;
            FinishWalk(d);
            RepeatPastReach(walking[d], calls[d].count, calls[d].callRow, calls[d].callText);
            return calls[d].returnRow;
        } else if (OneOf(w, {CodeOf("G09"), CodeOf("G10"), CodeOf("G11"), CodeOf("G15")})) {
            return next;  // set-up words that read words of their own
        } else if (c == 'F') {
            if (FeedTest(k++)) return next;
        } else {
            ++k;  // a word the check does not use is passed over, as the run passes it
        }
    }
    return next;
}

int Checker::Run() {
    int last = g_lastLineIndex.load();
    // Walks done once are not walked again, so a check stays near the program's length; states
    // that keep changing could still walk without end, and such a check says where it stopped.
    long budget = std::max(static_cast<long>(kMaxCalls + 2) * (last + 1), 4'000'000L);
    // A program that moves before it says G90 runs incremental: a move written for absolute ends
    // elsewhere. Nothing is refused; the list says it.
    if (!t_quiet) {
        const int first = FirstMoveBeforeDistanceWord();
        if (first >= 0)
            Note(first, prog::Lang("行在G90或G91之前移动: 程序按增量(G91)运行",
                                   "Line: moves before any G90 or G91: the program runs incremental (G91)"));
    }
    row = 0;
    while (row >= 0 && row < last && row < kMaxProgramLines) {
        if (budget-- <= 0) {
            Report(Err::NotChecked);
            Totals();
            return Count();
        }
        int next = CheckRow();
        if (next < 0) {
            Totals();
            DrawNotes();
            return Count();
        }
        row = next;
    }
    if (errors > 0 && !t_quiet) prog::DrawMainText(300, 100, prog::Lang("程序校验结果: ", "Errors:"));
    DrawNotes();
    return Count();
}

}  // namespace

namespace {

void TakeFinding(const Checker& checker, CheckFinding& found) {
    if (checker.firstBlocking.row < 0) return;
    found.row = checker.firstBlocking.row;
    found.text = ErrorText(checker.firstBlocking.err);
    std::snprintf(found.word, sizeof found.word, "%s", checker.firstBlocking.word);
}

}  // namespace

int CheckProgram(CheckFinding* refusal) {
    g_distanceMode = 91;
    g_leftLayerCodeSeen = 0;
    g_rightLayerCodeSeen = 0;
    g_programCallsSubprogram = 0;
    if (refusal) *refusal = CheckFinding{};
    if (g_lastLineIndex.load() <= 0) return 0;
    static Checker checker;  // the call stack and state stay off the caller's stack
    checker.~Checker();
    new (&checker) Checker{};
    const int errors = checker.Run();
    if (refusal) TakeFinding(checker, *refusal);
    return errors;
}

int CheckProgramCommand() {
    const int errors = CheckProgram();
    if (errors == 0 && g_lastLineIndex.load() > 0) {
        // A check that finds nothing says so, where a count of errors would stand.
        prog::DrawMainText(300, 100, prog::Lang("程序校验结果: ", "Errors: "));
        prog::DrawMainText(300, 140, prog::Lang("错误总数:", "Total Errors:"));
        prog::DrawMainText(390, 140, "0");
    }
    return errors;
}

std::string RefusalText(const CheckFinding& found) {
    if (found.row < 0 || !found.text) return "";
    char text[240];
    std::snprintf(text, sizeof text, g_chineseUi.load() == 1 ? "第%d行 %s: %s" : "Line %d: %s: %s",
                  EditorLineNumber(found.row), found.text, FindingWords(found.row, found.word));
    return text;
}

namespace {

// A check that draws and shows nothing. What a check leaves behind belongs to the operator's own
// check and the load: the quiet check writes no layer value, station or park point, and the
// marks it sets are put back.
template <class Take>
void QuietCheck(Take take) {
    struct Kept {
        int mode, left, right;
        unsigned char calls;
    } kept;
    kept.mode = g_distanceMode.load();
    kept.left = g_leftLayerCodeSeen.load();
    kept.right = g_rightLayerCodeSeen.load();
    kept.calls = g_programCallsSubprogram.load();

    if (g_lastLineIndex.load() > 0) {
        t_quiet = true;
        g_distanceMode = 91;
        g_leftLayerCodeSeen = 0;
        g_rightLayerCodeSeen = 0;
        auto checker = std::make_unique<Checker>();
        checker->Run();
        t_quiet = false;
        take(*checker);
    }

    g_distanceMode = kept.mode;
    g_leftLayerCodeSeen = kept.left;
    g_rightLayerCodeSeen = kept.right;
    g_programCallsSubprogram = kept.calls;
}

}  // namespace

CheckFinding FirstCheckError() {
    CheckFinding found;
    QuietCheck([&](const Checker& checker) { TakeFinding(checker, found); });
    return found;
}

ProgramExtent CheckedExtent() {
    ProgramExtent extent;
    QuietCheck([&](const Checker& checker) { extent = checker.extent; });
    return extent;
}

int FirstMoveBeforeDistanceWord() {
    const int last = g_lastLineIndex.load();
    rowscan::CodeRow row;
    for (int r = 0; r <= last && r < kMaxProgramLines; ++r) {
        rowscan::ReadCodeRow(r, row);
        if (row.HasChar('%') || row.HasChar(':') || rowscan::MacroStatement(row)) continue;
        for (int i = 0; i < row.count; ++i) {
            const int w = WordCode(row, i);
            if (OneOf(w, {CodeOf("G90"), CodeOf("G91"), CodeOf("M02"), CodeOf("M2"), CodeOf("M30")})) return -1;
            if (OneOf(w, {CodeOf("G00"), CodeOf("G0"), CodeOf("G01"), CodeOf("G1"), CodeOf("G02"), CodeOf("G2"),
                          CodeOf("G03"), CodeOf("G3"), CodeOf("G12"), CodeOf("G13")}))
                return r;
        }
    }
    return -1;
}
