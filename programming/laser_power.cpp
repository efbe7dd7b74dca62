#include "programming/laser_power.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/card_link.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "platform/sys/files.h"
#include "program/checker.h"
#include "program/companion.h"
#include "program/document.h"
#include "program/report.h"
#include "program/row_patch.h"
#include "program/row_scan.h"
#include "program/store.h"
#include "programming/settings_dialogs.h"

std::atomic<float> g_pwmPulseWidth{0.0f};
std::atomic<int> g_pwmEquidistantOn{0};
std::atomic<int> g_psoTriggerOn{0};
std::atomic<int> g_lastStagePage{0};
std::atomic<float> g_stageLengthPrevStart{0.0f};
std::atomic<float> g_stageLengthPrevEnd{0.0f};
std::atomic<float> g_dotTimePrev{0.0f};

namespace {

constexpr ui::COLORREF kPale = ui::RGB(240, 255, 255);

// The tables hold two sides and five layers; a wire layer of 5..9 never indexes them.
int Side() {
    const int s = g_laserStation;
    return s < 0 || s >= kLaserSides ? 0 : s;
}
int Layer() {
    const int l = g_laserLayer;
    return l < 0 || l >= kLaserLayers ? 0 : l;
}

std::string Format(const char* fmt, double a) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, a);
    return buf;
}

int WholePart(double v) {
    if (!(v == v) || v >= static_cast<double>(INT_MAX) || v <= static_cast<double>(INT_MIN)) return 0;
    return static_cast<int>(v);
}

void PaintPale(ui::Dialog& d) {
    d.SetBackColor(kPale);
    for (ui::Control* c : d.Controls()) c->SetColors(ui::CLR_INVALID, kPale);
}

// What the sheet makes of a row, read word by word as the run reads it (comments are no words).
struct SheetRow {
    enum Kind { kOther, kLayer, kFeed } kind = kOther;
    int layer = 0;        // kLayer: 1..5
    int side = -1;        // kLayer: 0 for an L word, 1 for an R word (R wins), -1 neither
    bool exact = false;   // kLayer: nothing but M07, F, Z, P, N and L or R
    double f = 0, z = 0, p = 0;  // kLayer: the row's frequency, duty and DA power
    double feed = 0;      // kFeed
    bool labelA1 = false, labelA2 = false;  // a LABL A1 / LABL A2 statement
};

SheetRow ReadSheetRow(int r) {
    SheetRow s;
    rowscan::CodeRow row;
    rowscan::ReadCodeRow(r, row);
    if (row.Has(rowscan::kLABL)) {
        for (int i = 0; i < row.count; ++i) {
            s.labelA1 = s.labelA1 || row.Is(i, "A1");
            s.labelA2 = s.labelA2 || row.Is(i, "A2");
        }
        return s;
    }
    // A bare feed row holds its F word and nothing else.
    if (row.count == 1 && row.Letter(0) == 'F' && row.Len(0) > 1) {
        s.kind = SheetRow::kFeed;
        s.feed = row.Number(0);
        return s;
    }
    // A layer row: M07 with its own F, Z, P and layer N word (N1..N5), a station's L or R, and
    // perhaps a sequence number before the M07. A W word still names the layer, but it makes the
    // F a frequency of another kind, so that row is neither read nor rewritten.
    int i = 0;
    if (row.Letter(0) == 'N' && (row.Is(1, "M07") || row.Is(1, "M7"))) ++i;
    if (!(row.Is(i, "M07") || row.Is(i, "M7"))) return s;
    int f = 0, z = 0, p = 0, n = 0, w = 0, marks = 0;
    for (++i; i < row.count; ++i) {
        const char c = row.Letter(i);
        const int len = row.Len(i);
        if (len == 1 && (c == 'L' || c == 'R')) {
            ++marks;
            if (c == 'L' && s.side < 0) s.side = 0;
            if (c == 'R') s.side = 1;
        } else if (len > 1 && (c == 'F' || c == 'Z' || c == 'P' || c == 'W')) {
            (c == 'F' ? f : c == 'Z' ? z : c == 'P' ? p : w) += 1;
            (c == 'F' ? s.f : c == 'Z' ? s.z : c == 'P' ? s.p : s.feed) = row.Number(i);
        } else if (c == 'N' && len > 1 && row.Number(i) >= 1 && row.Number(i) <= kLaserLayers &&
                   row.Number(i) == static_cast<int>(row.Number(i))) {
            ++n;
            s.layer = static_cast<int>(row.Number(i));
        } else {
            return s;
        }
    }
    s.feed = 0;
    if (f != 1 || z != 1 || p != 1 || n != 1 || w > 1) return s;
    s.kind = SheetRow::kLayer;
    s.exact = w == 0 && marks <= 1;
    return s;
}

// The tables as the reading form left them, the sheet's starting point: a word is rewritten only
// where the sheet changed the value it would be written with.
struct ReadTables {
    bool valid = false;
    float speed[kLaserSides][kLaserSlots];
    float freq[kLaserSides][kLaserSlots];
    float duty[kLaserSides][kLaserSlots];
    float da[kLaserSides][kLaserSlots];
};
ReadTables g_read;

// The rows the reading form found, with the side and layer they belong to.
struct SheetRowAt {
    int row, side, layer;
    SheetRow::Kind kind;
};
std::vector<SheetRowAt> g_sheetRows;

bool Within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// What the processing-speed fields take: above this, at most the G00 speed.
constexpr float kLeastLayerSpeed = 0.01f;

// A value as a program word's number: the sheet's decimals, more where the value needs them to
// read back as stored.
std::string WordNumber(float v, int decimals) {
    const double d = ui::FloatAsTyped(v);
    char buf[64] = "";
    for (int dec = decimals; dec <= 12; ++dec) {
        std::snprintf(buf, sizeof buf, "%.*f", dec, d);
        float back = 0;
        const size_t n = std::strlen(buf);
        if (std::from_chars(buf, buf + n, back).ec == std::errc() && back == v) break;
    }
    return buf;
}

// The words of a line as written, outside its comments: where each starts and ends.
struct LineWord {
    size_t at, len;
    char letter;  // upper case
};

std::vector<LineWord> WordsOfLine(std::string_view line) {
    std::vector<LineWord> words;
    int depth = 0;
    auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const size_t first = line.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
    for (size_t i = first; i < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == ';' && depth == 0) break;
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        if (depth > 0 || c == ')' || !letter(c)) {
            i += c >= 0x80 && depth == 0 ? 2 : 1;  // a GBK character is no letter, nor its second byte
            continue;
        }
        size_t j = i + 1;
        while (j < line.size() && !letter(static_cast<unsigned char>(line[j])) && line[j] != ' ' && line[j] != ',' &&
               line[j] != '\t' && line[j] != '(' && line[j] != ';' && static_cast<unsigned char>(line[j]) < 0x80)
            ++j;
        words.push_back({i, j - i, static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c)});
        i = j;
    }
    return words;
}

// The line with the number of its one word of each letter given replaced; the letter, the other
// words, the comments and the blanks stay as written. False when a letter is not there once.
bool ReplaceNumbers(std::string& line, const std::vector<std::pair<char, std::string>>& numbers) {
    const std::vector<LineWord> words = WordsOfLine(line);
    std::vector<std::pair<LineWord, std::string>> changes;
    for (const auto& [letter, number] : numbers) {
        const LineWord* found = nullptr;
        int count = 0;
        for (const LineWord& w : words)
            if (w.letter == letter && w.len > 1) ++count, found = &w;
        if (count != 1) return false;
        changes.push_back({*found, number});
    }
    std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first.at > b.first.at; });
    for (const auto& [w, number] : changes) line.replace(w.at + 1, w.len - 1, number);
    return true;
}

}  // namespace

void ReadLaserLines() {
    g_sheetRows.clear();
    int side = 0;
    int layer = 0;
    const int last = std::min(g_lastLineIndex.load(), kMaxProgramLines - 1);
    for (int row = 0; row <= last; ++row) {
        const SheetRow sheet = ReadSheetRow(row);
        if (sheet.labelA1) side = 0;
        if (sheet.labelA2) side = 1;
        if (sheet.kind == SheetRow::kLayer) {
            if (sheet.side >= 0) side = sheet.side;
            layer = sheet.layer - 1;
            if (!sheet.exact) continue;
            // The sheet shows what the row says where its field would take it.
            if (Within(sheet.f, kPwmFrequencyMin, kPwmFrequencyMax))
                g_layerPwmFreq[side][layer] = static_cast<float>(sheet.f);
            if (Within(sheet.z, 0.0, 100.0)) g_layerPwmDuty[side][layer] = static_cast<float>(sheet.z);
            if (Within(sheet.p, 0.0, 10.0)) g_layerDaPower[side][layer] = static_cast<float>(sheet.p);
            g_sheetRows.push_back({row, side, layer, sheet.kind});
        } else if (sheet.kind == SheetRow::kFeed) {
            const double v = sheet.feed;
            if (v > 0.5 * g_startSpeed && v > kLeastLayerSpeed && v <= g_rapidSpeed)
                g_layerSpeed[side][layer] = static_cast<float>(v);
            g_sheetRows.push_back({row, side, layer, sheet.kind});
        }
    }
    std::copy(&g_layerSpeed[0][0], &g_layerSpeed[0][0] + kLaserSides * kLaserSlots, &g_read.speed[0][0]);
    std::copy(&g_layerPwmFreq[0][0], &g_layerPwmFreq[0][0] + kLaserSides * kLaserSlots, &g_read.freq[0][0]);
    std::copy(&g_layerPwmDuty[0][0], &g_layerPwmDuty[0][0] + kLaserSides * kLaserSlots, &g_read.duty[0][0]);
    std::copy(&g_layerDaPower[0][0], &g_layerDaPower[0][0] + kLaserSides * kLaserSlots, &g_read.da[0][0]);
    g_read.valid = true;
}

bool RewriteLaserLines(const std::string& path, std::vector<int>& tooLong) {
    tooLong.clear();
    if (!g_read.valid) return true;
    auto file = sys::ReadFile(path);
    if (!file) return false;
    const std::vector<FileLine> split = SplitFileLines(*file);
    std::vector<std::string> lines;
    for (const FileLine& l : split) lines.emplace_back(l.text);
    bool changed = false;
    for (const SheetRowAt& at : g_sheetRows) {
        const int s = at.side, l = at.layer;
        std::vector<std::pair<char, std::string>> numbers;
        if (at.kind == SheetRow::kLayer) {
            auto word = [&numbers](char letter, float now, float read, int decimals) {
                if (now != read) numbers.push_back({letter, WordNumber(now, decimals)});
            };
            word('F', g_layerPwmFreq[s][l], g_read.freq[s][l], 1);
            word('Z', g_layerPwmDuty[s][l], g_read.duty[s][l], 2);
            word('P', g_layerDaPower[s][l], g_read.da[s][l], 3);
        } else if (g_layerSpeed[s][l] != g_read.speed[s][l]) {
            numbers.push_back({'F', WordNumber(g_layerSpeed[s][l], 1)});
        }
        const int index = g_rowEditorLine[at.row];
        if (numbers.empty() || index < 0 || static_cast<size_t>(index) >= lines.size()) continue;
        std::string& written = lines[static_cast<size_t>(index)];
        std::string line = written;
        if (!ReplaceNumbers(line, numbers)) continue;
        // A row holds kProgramLineChars characters: a line the new numbers would push past
        // them stays as it was.
        if (line.size() > written.size() && line.size() > static_cast<size_t>(kProgramLineChars)) {
            tooLong.push_back(at.row);
            continue;
        }
        changed = changed || line != written;
        written = line;
    }
    if (!changed) return true;
    std::string out;
    out.reserve(file->size() + 64);
    for (size_t i = 0; i < split.size(); ++i) out += lines[i] + std::string(split[i].end);
    return sys::ReplaceFile(path, out);
}

namespace {

void ReportTooLong(const std::vector<int>& rows) {
    for (int row : rows) {
        char text[160];
        if (g_chineseUi == 0)
            std::snprintf(text, sizeof text, "Line %d would pass %d characters and was left as it was", EditorLineNumber(row),
                          kProgramLineChars);
        else
            std::snprintf(text, sizeof text, "第%d行改写后超过%d个字符，保持原样", EditorLineNumber(row), kProgramLineChars);
        ui::MessageBox(text);
    }
}

}  // namespace

// --- page 0: power and frequency ---

namespace {
const int kDaIds[5] = {1441, 1449, 1450, 1457, 1458};
const int kFreqIds[5] = {1442, 1453, 1454, 1461, 1462};
const int kDutyIds[5] = {1443, 1451, 1452, 1459, 1460};
const int kWidthIds[5] = {1446, 1455, 1456, 1463, 1464};
const int kLayerRadios[5] = {1465, 1106, 1095, 1104, 1097};
const int kModeRadios[4] = {1117, 1118, 1119, 1121};
}  // namespace

CPropPage0::CPropPage0() : ui::PropertyPage(296) {
    LoadParams(Side());
    m_layer = 0;
    m_side = Side();
    m_widthMode = 0;
    m_pso = 0;
    for (int i = 0; i < 4; ++i)
        AddCommand(kModeRadios[i], [i] { g_powerMode[Side()][Layer()] = i; });
    for (int i = 0; i < 5; ++i) AddCommand(kLayerRadios[i], [this, i] { OnSelectLayer(i); });
    AddCommand(1467, [this] { OnSelectSide(0); });
    AddCommand(1120, [this] { OnSelectSide(1); });
    AddCommand(1468, [this] { OnSaveAs(0); });
    AddCommand(1469, [this] { OnSaveAs(1); });
    AddCommand(1448, [this] { OnPwmPulseWidth(); });
    for (int i = 0; i < 3; ++i)
        AddNotify(kWidthIds[i], ui::EN_KILLFOCUS, [this, i] { OnKillFocusPulseWidth(i); });
}

namespace {
// DA2 = DA1 x ratio is held at 4095 and DA1 never falls below 2: a larger ratio changes nothing.
constexpr double kDa2RatioMax = 4095.0 / 2.0;

// The DA powers are shown in percent and stored in tenths of it, as typed.
float Tenth(float percent) { return static_cast<float>(ui::FloatAsTyped(percent) / 10.0); }
float TenTimes(float stored) { return static_cast<float>(ui::FloatAsTyped(stored) * 10.0); }

// The longest pulse width of a frequency: a duty of 100 %.
float WidthMax(float freq) { return freq > 0.0f ? 1000.0f / freq : 0.0f; }
float DutyOfWidth(float freq, float width, float duty) {
    return freq > 0.00001f ? std::min(freq * width * 0.1f, 100.0f) : duty;
}
}  // namespace

void CPropPage0::DoDataExchange(ui::DataExchange& dx) {
    using ui::DDX_Text;
    // Every field refuses what the tables cannot use rather than store it otherwise: a frequency
    // the source does not take, a speed the head cannot move at or beyond the G00 speed, a
    // negative distance, a pulse width longer than the period (a duty above 100 %).
    for (int i = 0; i < 5; ++i) {
        DDX_Text(dx, kDaIds[i], m_da[i]);
        ui::DDV_MinMaxFloat(dx, m_da[i], 0.0f, 100.0f);
        DDX_Text(dx, kFreqIds[i], m_freq[i]);
        ui::DDV_MinMaxFloat(dx, m_freq[i], kPwmFrequencyMin, kPwmFrequencyMax);
        DDX_Text(dx, kDutyIds[i], m_duty[i]);
        ui::DDV_MinMaxFloat(dx, m_duty[i], 0.0f, 100.0f);
        DDX_Text(dx, kWidthIds[i], m_width[i]);
        if (m_widthMode && dx.m_bSaveAndValidate)
            ui::DDV_MinMaxFloat(dx, m_width[i], 0.0f, WidthMax(m_freq[i]));
        else
            ui::DDV_NotNegative(dx, m_width[i]);
        DDX_Text(dx, 1250 + i, m_speed[i]);
        ui::DDV_AboveAtMost(dx, m_speed[i], kLeastLayerSpeed, g_rapidSpeed.load());
        DDX_Text(dx, 1255 + i, m_distance[i]);
        ui::DDV_NotNegative(dx, m_distance[i]);
    }
    ui::DDX_Radio(dx, 1117, m_mode);
    DDX_Text(dx, 1444, m_cornerDa);
    ui::DDV_MinMaxFloat(dx, m_cornerDa, 0.0f, 100.0f);
    DDX_Text(dx, 1445, m_cornerDuty);
    ui::DDV_MinMaxFloat(dx, m_cornerDuty, 0.0f, 100.0f);
    ui::DDX_Check(dx, 1448, m_widthMode);
    DDX_Text(dx, 1447, m_footPedal);
    ui::DDV_MinMaxFloat(dx, m_footPedal, 0.0f, 100.0f);
    ui::DDX_Radio(dx, 1465, m_layer);
    ui::DDX_Radio(dx, 1467, m_side);
    ui::DDX_Check(dx, 1470, m_equidistant);
    ui::DDX_Check(dx, 1466, m_pso);
    DDX_Text(dx, 1472, m_da2Ratio);
    ui::DDV_AboveAtMost(dx, m_da2Ratio, 0.0, kDa2RatioMax);
}

bool CPropPage0::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    PaintPale(*this);
    m_widthMode = 0;
    for (int id : kWidthIds) GetDlgItem(id).EnableWindow(false);
    bool left = true, right = true;
    if (g_lastLineIndex > 3) {
        const bool l = g_leftLayerCodeSeen != 0, r = g_rightLayerCodeSeen != 0;
        if (l && !r) right = false;
        if (r && !l) left = false;
    }
    GetDlgItem(1467).EnableWindow(left);
    GetDlgItem(1120).EnableWindow(right);
    return true;
}

void CPropPage0::OnOK() { StoreParams(Side()); }

CPropPage0::Shown CPropPage0::Current(int side) const {
    Shown v;
    v.side = side;
    std::copy_n(m_da, 5, v.da);
    std::copy_n(m_freq, 5, v.freq);
    std::copy_n(m_duty, 5, v.duty);
    std::copy_n(m_width, 5, v.width);
    std::copy_n(m_speed, 5, v.speed);
    std::copy_n(m_distance, 5, v.distance);
    v.cornerDa = m_cornerDa;
    v.cornerDuty = m_cornerDuty;
    v.footPedal = m_footPedal;
    v.da2Ratio = m_da2Ratio;
    return v;
}

bool CPropPage0::StoreParams(int side) {
    if (!UpdateData(true)) return false;
    if (side < 0 || side >= kLaserSides) side = 0;
    // A field left as it was shown leaves its table value exactly as it was; a typed one stores
    // the number typed.
    const Shown& was = m_loaded;
    const bool other = side != was.side;
    auto put = [other](float now, float shown, auto store) {
        if (other || now != shown) store(now);
    };
    put(m_cornerDa, was.cornerDa, [](float v) { g_cornerDaPower = Tenth(v); });
    put(m_cornerDuty, was.cornerDuty, [](float v) { g_cornerPwmDuty = v; });
    put(m_footPedal, was.footPedal, [](float v) { g_footPedalPower = v; });
    put(m_da2Ratio, was.da2Ratio, [](float v) { g_da2Ratio = v; });
    for (int l = 0; l < kLaserLayers; ++l) {
        // A pulse width typed in pulse-width mode gives its layer's duty, as leaving the field does.
        if (m_widthMode && l < 3 && (other || m_width[l] != was.width[l]))
            m_duty[l] = DutyOfWidth(m_freq[l], m_width[l], m_duty[l]);
        put(m_da[l], was.da[l], [&](float v) { g_layerDaPower[side][l] = Tenth(v); });
        put(m_freq[l], was.freq[l], [&](float v) { g_layerPwmFreq[side][l] = v; });
        put(m_duty[l], was.duty[l], [&](float v) { g_layerPwmDuty[side][l] = v; });
        put(m_width[l], was.width[l], [&](float v) { g_layerAuxValue[side][l] = v; });
        put(m_speed[l], was.speed[l], [&](float v) { g_layerSpeed[side][l] = v; });
        put(m_distance[l], was.distance[l], [&](float v) { g_laserTableL2[side * kLaserSlots + l] = v; });
    }
    g_psoTriggerOn = 0;
    g_pwmEquidistantOn = m_equidistant;
    m_loaded = Current(side);
    return true;
}

void CPropPage0::LoadParams(int side) {
    if (side < 0 || side >= kLaserSides) side = 0;
    // Shown as stored: a speed beyond the G00 speed is refused at OK, not lowered unseen.
    for (int l = 0; l < kLaserLayers; ++l) {
        m_da[l] = TenTimes(g_layerDaPower[side][l]);
        m_freq[l] = g_layerPwmFreq[side][l];
        m_duty[l] = g_layerPwmDuty[side][l];
        m_width[l] = g_layerAuxValue[side][l];
        m_speed[l] = g_layerSpeed[side][l];
        m_distance[l] = g_laserTableL2[side * kLaserSlots + l];
    }
    m_cornerDa = TenTimes(g_cornerDaPower);
    m_cornerDuty = g_cornerPwmDuty;
    m_footPedal = g_footPedalPower;
    m_da2Ratio = g_da2Ratio;
    m_pso = 0;
    m_equidistant = g_pwmEquidistantOn;
    m_mode = g_powerMode[side][0];
    m_loaded = Current(side);
}

void CPropPage0::OnSelectLayer(int layer) {
    m_layer = layer;
    g_laserLayer = layer;
    m_mode = g_powerMode[Side()][layer];
    for (int i = 0; i < 4; ++i) GetDlgItem(kModeRadios[i]).SetCheck(i == m_mode ? 1 : 0);
}

void CPropPage0::OnSelectSide(int side) {
    // A side whose fields hold what it cannot take stays chosen, its fields as typed.
    const int from = Side();
    if (side != from && !StoreParams(from)) {
        GetDlgItem(1467).SetCheck(from == 0 ? 1 : 0);
        GetDlgItem(1120).SetCheck(from == 1 ? 1 : 0);
        return;
    }
    m_side = side;
    g_laserStation = side;
    LoadParams(side);
    UpdateData(false);
}

void CPropPage0::OnSaveAs(int side) {
    if (side == 0 && Side() == 1) {
        ui::MessageBox("右送丝参数不能保存至左送丝");
        return;
    }
    if (side == 1 && Side() == 0) {
        ui::MessageBox("左送丝参数不能保存至右送丝");
        return;
    }
    StoreParams(side);
}

void CPropPage0::OnPwmPulseWidth() {
    m_widthMode = m_widthMode ? 0 : 1;
    const bool on = m_widthMode != 0;
    for (int id : kDutyIds) GetDlgItem(id).EnableWindow(!on);
    GetDlgItem(1445).EnableWindow(!on);
    for (int id : kWidthIds) GetDlgItem(id).EnableWindow(on);
}

void CPropPage0::OnKillFocusPulseWidth(int layer) {
    // Only a width and a frequency the fields take give a duty; anything else is refused at OK,
    // the field as typed. The other fields keep what is typed in them.
    float width = 0, freq = 0;
    if (m_widthMode == 0 || !ui::ReadsAs(GetDlgItem(kWidthIds[layer]).GetWindowText(), width) ||
        !ui::ReadsAs(GetDlgItem(kFreqIds[layer]).GetWindowText(), freq) ||
        !Within(freq, kPwmFrequencyMin, kPwmFrequencyMax) || !Within(width, 0.0, WidthMax(freq)))
        return;
    m_width[layer] = width;
    m_freq[layer] = freq;
    m_duty[layer] = DutyOfWidth(freq, width, m_duty[layer]);
    UpdateFields(false, [&](ui::DataExchange& dx) { ui::DDX_Text(dx, kDutyIds[layer], m_duty[layer]); });
}

// --- stage pages and curve editors ---

namespace {

// Drag state shared by all editors of one kind.
struct DragState {
    int index = -1;
    ui::Point prev{0, 0}, picked{0, 0}, next{0, 0};
};
DragState g_drag[3];

struct Stage {
    float* pos;    // 8 (start, end) or 6 (dot) entries
    float* power;
    float* pwm;    // the PWM pair
    int entries;
    float* length;
};

Stage StageOf(int kind) {
    const int s = Side(), l = Layer();
    switch (kind) {
        case 0: return {g_startStagePos[s][l], g_startStagePower[s][l], g_curveTable3[s][l][kStartStageCurvePair], 8,
                        &g_startStageLength[s][l]};
        case 1: return {g_endStagePos[s][l], g_endStagePower[s][l], g_curveTable3[s][l][kEndStageCurvePair], 8,
                        &g_endStageLength[s][l]};
        default: return {g_dotStageB[s][l], g_dotStageA[s][l], g_curveTable3[s][l][kDotCurvePair], 6, &g_dotTime[s][l]};
    }
}

// Points drawn: start and end use n breakpoints, the dot stage m + 1; kept inside the row.
int PointCount(int kind) {
    if (kind == 0) return std::clamp(g_startBreakCount.load(), 1, 8);
    if (kind == 1) return std::clamp(g_endBreakCount.load(), 1, 8);
    return std::clamp(g_dotCount.load(), 0, 5) + 1;
}

// A stage as its editor shows it: the length raised to the least the plot can scale by, the
// fixed ends in place and the breakpoints kept apart. Showing it changes no table (the sheet's
// OK with nothing changed writes the file back as it was); a drop writes it back with the point
// dropped, as the operator saw it.
struct ShownStage {
    float span;
    int count;
    float pos[8];
};

ShownStage Shown(int kind) {
    Stage st = StageOf(kind);
    ShownStage shown{};
    shown.span = std::max(*st.length, kind == 2 ? 0.5f : 0.01f);
    shown.count = PointCount(kind);
    std::copy(st.pos, st.pos + st.entries, shown.pos);
    const int count = shown.count;
    float* pos = shown.pos;
    const float gap = kind == 2 ? 0.1f : 0.01f;
    if (kind == 2)
        for (int i = 0; i < count; ++i) pos[i] = std::max(pos[i], 0.1f * i);
    pos[0] = kind == 1 ? shown.span : 0.0f;
    pos[count - 1] = kind == 1 ? 0.0f : shown.span;
    for (int i = 0; i < count; ++i) {
        if (kind == 1) {
            if (i + 1 < count && pos[i] < pos[i + 1] + gap) pos[i] = pos[i + 1] + gap;
            if (i > 0 && pos[i] > pos[i - 1] - gap) pos[i] = pos[i - 1] - gap;
        } else {
            if (i + 1 < count && pos[i] > pos[i + 1] - gap) pos[i] = pos[i + 1] - gap;
            if (i > 0 && pos[i] < pos[i - 1] + gap) pos[i] = pos[i - 1] + gap;
        }
    }
    return shown;
}

ui::Point ToPixel(int kind, float x, float p, float span) {
    int px;
    if (kind == 1)
        px = span > 0.001f ? static_cast<int>(30 + 400 * (span - x) / span) : 30;
    else if (kind == 2)
        px = span > 0.00001f ? static_cast<int>(30 + 400 * x / span) : 30;
    else
        px = static_cast<int>(30 + 400 * x / span);
    int py = static_cast<int>(260 - 2 * p);
    if (kind != 2) px = std::clamp(px, 30, 430);
    if (kind == 1) py = std::clamp(py, 60, 260);
    return {px, py};
}

void Marker(ui::Dc& dc, ui::Point pt) {
    dc.MoveTo(pt.x, pt.y);
    dc.LineTo(pt.x + 5, pt.y - 5);
    dc.LineTo(pt.x - 5, pt.y - 5);
    dc.LineTo(pt.x, pt.y);
}

void Band(ui::Dc& dc, ui::Point a, ui::Point b, ui::Point c) {
    dc.MoveTo(a.x, a.y);
    dc.LineTo(b.x, b.y);
    dc.LineTo(c.x, c.y);
}

}  // namespace

int CCurveEditCtrl::DragIndex() const { return g_drag[m_kind].index; }

void CCurveEditCtrl::OnDraw(ui::Dc& dc) {
    dc.FillRect(GetClientRect(), ui::RGB(255, 255, 255));
    dc.SelectPen(ui::CreatePen(0, 1, ui::RGB(50, 50, 50)));
    Band(dc, {30, 60}, {430, 60}, {430, 260});
    Band(dc, {430, 260}, {30, 260}, {30, 60});
    for (int x = 70; x <= 390; x += 40) {
        dc.MoveTo(x, 60);
        dc.LineTo(x, 260);
    }
    for (int y = 100; y <= 220; y += 40) {
        dc.MoveTo(30, y);
        dc.LineTo(430, y);
    }
    dc.SetTextColor(ui::RGB(255, 0, 0));
    dc.TextOut(30, 40, "DA---");
    dc.SetTextColor(ui::RGB(0, 0, 255));
    dc.TextOut(80, 40, "PWM---");
    dc.SetTextColor(ui::RGB(0, 128, 0));
    const char* const yLabels[6] = {"100", "80", "60", "40", "20", "0"};
    for (int i = 0; i < 6; ++i) dc.TextOut(5, 55 + 40 * i, yLabels[i]);

    ShownStage shown = Shown(m_kind);
    const float span = shown.span;
    const int count = shown.count;
    Stage st = StageOf(m_kind);
    st.pos = shown.pos;  // drawn as shown, the table left as it is
    dc.SelectPen(ui::CreatePen(0, 2, ui::RGB(255, 0, 0)));
    dc.SetTextColor(ui::RGB(255, 0, 0));
    ui::Point prev = ToPixel(m_kind, st.pos[0], st.power[0], span);
    for (int i = 0; i < count; ++i) {
        ui::Point pt = ToPixel(m_kind, st.pos[i], st.power[i], span);
        if (m_kind == 2) {
            dc.MoveTo(prev.x, prev.y);
            dc.LineTo(pt.x, prev.y);
            dc.LineTo(pt.x, pt.y);
        } else {
            dc.MoveTo(prev.x, prev.y);
            dc.LineTo(pt.x, pt.y);
            Marker(dc, pt);
        }
        char text[48];
        std::snprintf(text, sizeof text, "%.1f,%.1f", st.pos[i], st.power[i]);
        dc.TextOut(pt.x, pt.y, text);
        prev = pt;
    }
    dc.SelectPen(ui::CreatePen(0, 2, ui::RGB(0, 0, 255)));
    dc.SetTextColor(ui::RGB(0, 255, 255));
    const int y1 = static_cast<int>(260 - 2 * st.pwm[0]), y2 = static_cast<int>(260 - 2 * st.pwm[1]);
    dc.TextOut(30, y1, Format("%.1f", st.pwm[0]));
    Marker(dc, {30, y1});
    dc.TextOut(430, y2, Format("%.1f", st.pwm[1]));
    dc.MoveTo(30, y1);
    dc.LineTo(430, y2);
    Marker(dc, {430, y2});
    dc.SetTextColor(ui::RGB(0, 0, 0));
    for (int k = 0; k <= 10; ++k) {
        if (m_kind == 0 && k == 0) continue;
        const int x = m_kind == 0 ? 15 + 40 * k : 15 + 40 * k;
        const float value = m_kind == 1 ? span * (10 - k) / 10.0f : span * k / 10.0f;
        dc.TextOut(x, 270, Format("%.1f", value));
    }
}

void CCurveEditCtrl::OnLButtonDown(int px, int py, int) {
    DragState& drag = g_drag[m_kind];
    ShownStage shown = Shown(m_kind);
    const float span = shown.span;
    const int count = shown.count;
    Stage st = StageOf(m_kind);
    float* const table = st.pos;
    st.pos = shown.pos;  // picked as shown
    if (m_kind != 2) px = std::clamp(px, 30, 430);
    py = std::clamp(py, 60, 260);
    const float x = m_kind == 1 ? (430 - px) * span * 0.0025f : (px - 30) * span * 0.0025f;
    const float p = (260 - py) * 0.5f;
    const float g = 0.02f * span;

    if (!m_dragging) {
        auto distance = [&](float dx, float dp) {
            return m_kind == 2 ? dx * dx + 0.1f * dp * dp : 100.0f * dx * dx + dp * dp;
        };
        const float limit = m_kind == 0 ? 500.0f : (m_kind == 1 ? 400.0f : 1500.0f);
        int best = -1;
        float bestDistance = limit;
        for (int i = 0; i < count; ++i) {
            const float d = distance(x - st.pos[i], p - st.power[i]);
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        // The two ends of the PWM line: at the left and right edges of the plot.
        const float toLeft = m_kind == 1 ? span - x : x;
        const float toRight = m_kind == 1 ? x : span - x;
        const float d11 = distance(toLeft, p - st.pwm[0]), d12 = distance(toRight, p - st.pwm[1]);
        if (d11 < bestDistance) {
            bestDistance = d11;
            best = 11;
        }
        if (d12 < bestDistance) best = 12;
        drag.index = best;
        if (best < 0) return;
        if (best >= 11) {
            drag.prev = {30, static_cast<int>(260 - 2 * st.pwm[0])};
            drag.picked = drag.prev;
            drag.next = {430, static_cast<int>(260 - 2 * st.pwm[1])};
        } else {
            auto at = [&](int i) { return ToPixel(m_kind, st.pos[i], st.power[i], span); };
            drag.prev = at(best > 0 ? best - 1 : best);
            drag.picked = at(best);
            drag.next = best + 1 < count ? at(best + 1) : (m_kind == 2 ? at(best) : at(best > 0 ? best - 1 : best));
        }
        ui::Dc dc = GetDC();
        dc.SelectPen(ui::CreatePen(0, 1, ui::RGB(255, 0, 0)));
        Band(dc, drag.prev, drag.picked, drag.next);
        dc.SetTextColor(ui::RGB(255, 0, 0));
        m_moveX = drag.prev.x;
        m_moveY = drag.prev.y;
        m_dragging = true;
        Invalidate(false);
        return;
    }

    const int i = drag.index;
    const int last = count - 1;
    // A drop the editor takes edits the stage as it was shown: that becomes the table's.
    const bool taken = i == 11 || i == 12 || (m_kind != 2 && i >= 0 && i < 8) ||
                       (m_kind == 2 && i >= 0 && i < 6 && g_lastStagePage == 3);
    if (taken) {
        *st.length = span;
        std::copy(shown.pos, shown.pos + st.entries, table);
        st.pos = table;
    }
    if (i == 11 || i == 12) {
        st.pwm[i - 11] = p;
    } else if (m_kind == 0 && i >= 0 && i < 8) {
        float* pos = st.pos;
        float* pw = st.power;
        pos[i] = x;
        pw[i] = p;
        pos[0] = 0.0f;
        pos[1] = std::max(pos[1], g);
        if (i == 0) pw[0] = std::min(pw[0], pw[1]);
        if (i > 0 && i < 4) {
            pos[i] = std::min(pos[i], pos[i + 1] - g);
            pw[i] = std::min(pw[i], pw[i + 1]);
            pos[i] = std::max(pos[i], pos[i - 1] + g);
            pw[i] = std::max(pw[i], pw[i - 1]);
        }
        if (i == 4) pw[4] = std::max(pw[4], pw[3]);
        if (i == count - 2) pos[i] = std::min(pos[i], span - 0.01f);
        if (i == last)
            for (int k = i; k < 8; ++k) pos[k] = span;
    } else if (m_kind == 1 && i >= 0 && i < 8) {
        float* pos = st.pos;
        float* pw = st.power;
        pos[i] = x;
        pw[i] = p;
        pos[0] = span;
        pos[1] = std::min(pos[1], span - g);
        if (i == 0) pw[0] = std::max(pw[0], pw[1]);
        if (i > 0 && i < 4) {
            pos[i] = std::max(pos[i], pos[i + 1] + g);
            pw[i] = std::max(pw[i], pw[i + 1]);
            pos[i] = std::min(pos[i], pos[i - 1] - g);
            pw[i] = std::min(pw[i], pw[i - 1]);
        }
        if (i == 4) pw[4] = std::min(pw[4], pw[3]);
        if (i == count - 2) pos[i] = std::max(pos[i], 0.01f);
        if (i == last)
            for (int k = i; k < 8; ++k) pos[k] = 0.0f;
    } else if (m_kind == 2 && i >= 0 && i < 6 && g_lastStagePage == 3) {
        float* t = st.pos;
        float* pw = st.power;
        t[i] = x;
        pw[i] = p;
        t[0] = 0.0f;
        t[1] = std::max(t[1], 0.1f);
        if (i > 0 && i < 5) {
            t[i] = std::max(t[i], t[i - 1] + g);
            t[i] = std::min(t[i], t[i + 1] - g);
        }
        if (i == last) t[i] = std::min(t[i], span - 0.1f);
        if (i > last)
            for (int k = i + 1; k < 6; ++k) t[k] = span;
        if (i == 5)
            pw[4] = pw[5];
        else
            pw[5] = pw[4];
    }
    drag.index = -1;
    m_dragging = false;
    Invalidate(true);
}

void CCurveEditCtrl::OnMouseMove(int px, int py, int) {
    DragState& drag = g_drag[m_kind];
    if (drag.index == -1) return;
    if (m_kind != 2) px = std::clamp(px, 30, 430);
    py = std::clamp(py, 60, 260);
    ui::Dc dc = GetDC();
    const int old = dc.SetROP2(ui::R2_NOTXORPEN);
    dc.SelectPen(ui::CreatePen(0, 1, ui::RGB(255, 0, 0)));
    Band(dc, drag.prev, {m_moveX, m_moveY}, drag.next);
    m_moveX = px;
    m_moveY = py;
    Band(dc, drag.prev, {m_moveX, m_moveY}, drag.next);
    dc.SetROP2(old);
    Invalidate(false);
}

CStagePage::CStagePage(int kind, int templateId) : ui::PropertyPage(templateId), m_editor(kind), m_kind(kind) {
    Stage st = StageOf(kind);
    m_length = *st.length;
    m_count = kind == 0 ? g_startBreakCount.load() : (kind == 1 ? g_endBreakCount.load() : g_dotCount.load());
    g_drag[kind].index = -1;
    m_editor.m_dragging = false;
    const int lengthId = kind == 0 ? 1443 : (kind == 1 ? 1445 : 1446);
    const int countId = kind == 0 ? 1444 : (kind == 1 ? 1114 : 1447);
    AddCommand(1324, [this] { OnApply(); });
    AddNotify(lengthId, ui::EN_SETFOCUS, [this] { OnSetFocusLength(); });
    AddNotify(lengthId, ui::EN_KILLFOCUS, [this] { OnKillFocusLength(); });
    AddNotify(countId, ui::EN_KILLFOCUS, [this] { OnKillFocusCount(); });
}

int CStagePage::LengthId() const { return m_kind == 0 ? 1443 : (m_kind == 1 ? 1445 : 1446); }
int CStagePage::CountId() const { return m_kind == 0 ? 1444 : (m_kind == 1 ? 1114 : 1447); }
int CStagePage::CountMin() const { return m_kind == 0 ? kStartCountMin : (m_kind == 1 ? kEndCountMin : kDotCountMin); }
int CStagePage::CountMax() const { return m_kind == 0 ? kStartCountMax : (m_kind == 1 ? kEndCountMax : kDotCountMax); }

int CStagePage::CountInForce() const {
    return m_kind == 0 ? g_startBreakCount.load() : (m_kind == 1 ? g_endBreakCount.load() : g_dotCount.load());
}

void CStagePage::DoDataExchange(ui::DataExchange& dx) {
    // A length or time below 0 has no stage; a count outside what the page keeps is refused
    // rather than cut to it.
    if (m_kind == 2) {
        ui::DDX_Text(dx, CountId(), m_count);
        ui::DDV_MinMaxInt(dx, m_count, CountMin(), CountMax());
    }
    ui::DDX_Text(dx, LengthId(), m_length);
    ui::DDV_NotNegative(dx, m_length);
    if (m_kind != 2) {
        ui::DDX_Text(dx, CountId(), m_count);
        ui::DDV_MinMaxInt(dx, m_count, CountMin(), CountMax());
    }
    if (!dx.m_bSaveAndValidate) {
        m_shownLength = m_length;
        m_shownCount = m_count;
    }
}

bool CStagePage::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    PaintPale(*this);
    m_editor.Attach(*this, 1257);
    return true;
}

void CStagePage::OnOK() {
    // A length or count typed and not yet applied is taken as leaving its field takes it.
    if (!UpdateData(true)) return;
    if (m_kind == 0 && m_count != m_shownCount && g_powerMode[Side()][Layer()] == 2) g_laserL1F8 = m_count;
    if (m_length != m_shownLength || m_count != m_shownCount)
        ApplyValues(m_length != m_shownLength ? m_length : *StageOf(m_kind).length,
                    m_count != m_shownCount ? m_count : CountInForce());
}

void CStagePage::OnApply() {
    if (!UpdateData(true)) return;
    ApplyValues(m_length, m_count);
}

void CStagePage::ApplyValues(float length, int count) {
    Stage st = StageOf(m_kind);
    const int rowEntries = m_kind == 2 ? 5 : 8;
    float remembered;
    if (m_kind == 0) {
        g_lastStagePage = 1;
        remembered = g_stageLengthPrevStart;
    } else if (m_kind == 1) {
        g_lastStagePage = 2;
        remembered = g_stageLengthPrevEnd;
    } else {
        g_lastStagePage = 3;
        remembered = g_dotTimePrev;
    }
    const float floor = m_kind == 2 ? 0.001f : 0.01f;
    // With no remembered length there is nothing to scale by: the positions stay.
    float ratio = remembered > floor ? length / remembered : 1.0f;
    if (!std::isfinite(ratio)) ratio = 1.0f;
    *st.length = length;
    if (m_kind == 0)
        g_startBreakCount = count;
    else if (m_kind == 1)
        g_endBreakCount = count;
    else
        g_dotCount = count;
    for (int i = 0; i < rowEntries; ++i) st.pos[i] = std::min(st.pos[i] * ratio, length);
    if (m_kind == 0) st.pos[count - 1] = length;
    if (m_kind == 1) st.pos[0] = length;
    if (m_kind == 0) g_stageLengthPrevStart = length;
    if (m_kind == 1) g_stageLengthPrevEnd = length;
    if (m_kind == 2) g_dotTimePrev = length;
    m_length = m_shownLength = length;
    m_count = m_shownCount = count;
    m_editor.Invalidate(true);
    m_editor.UpdateWindow();
}

void CStagePage::OnSetFocusLength() {
    const float length = *StageOf(m_kind).length;
    if (m_kind == 0) g_stageLengthPrevStart = length;
    if (m_kind == 1) g_stageLengthPrevEnd = length;
    if (m_kind == 2) g_dotTimePrev = length;
    // The field shows the stage's length unless the operator typed into it: that text stays.
    float shown = 0;
    const bool typed = !ui::ReadsAs(GetDlgItem(LengthId()).GetWindowText(), shown) || shown != m_shownLength;
    if (length == m_shownLength || typed) return;
    m_length = m_shownLength = length;
    UpdateFields(false, [this](ui::DataExchange& dx) { ui::DDX_Text(dx, LengthId(), m_length); });
}

// Leaving a field applies what it holds when the field takes it and it changed; anything else
// waits for OK, which refuses it naming the field.
void CStagePage::OnKillFocusLength() {
    float length = 0;
    if (!ui::ReadsAs(GetDlgItem(LengthId()).GetWindowText(), length) || !(length >= 0.0f) || length == m_shownLength)
        return;
    ApplyValues(length, CountInForce());
}

void CStagePage::OnKillFocusCount() {
    int count = 0;
    if (!ui::ReadsAs(GetDlgItem(CountId()).GetWindowText(), count) || count < CountMin() || count > CountMax() ||
        count == m_shownCount)
        return;
    if (m_kind == 0 && g_powerMode[Side()][Layer()] == 2) g_laserL1F8 = count;
    ApplyValues(*StageOf(m_kind).length, count);
}

CPropSheet::CPropSheet() : ui::PropertySheet("Laser Power", nullptr, 0) {
    AddPage(&m_page0);
    AddPage(&m_page1);
    AddPage(&m_page2);
    AddPage(&m_page3);
}

// --- the command ---

namespace {

bool WriteCompanion(bool reportFailure) {
    const std::string path = CompanionPath(g_programPath);
    const bool ok = WriteCompanionFile(path);
    if (!ok && reportFailure) ui::MessageBox("cann't open file 'laserpower.dat'");
    return ok;
}

// The rows no editor shows are padded from the ones it does: a start or end stage's entries past
// its count from its last breakpoint, the rows no computation reads from their fifth entry; the
// frequencies held to what the source takes, as every written laserpower.dat holds them.
void PadLaserTables() {
    g_laserL1F9 = 5;
    g_laserL1F8 = 5;
    const int start = std::clamp(g_startBreakCount.load(), 1, 8), end = std::clamp(g_endBreakCount.load(), 1, 8);
    for (int s = 0; s < kLaserSides; ++s) {
        for (int l = 0; l < kLaserLayers; ++l) {
            for (int k = start; k < 8; ++k) {
                g_startStagePos[s][l][k] = g_startStageLength[s][l];
                g_startStagePower[s][l][k] = g_startStagePower[s][l][start - 1];
            }
            for (int k = end; k < 8; ++k) {
                g_endStagePos[s][l][k] = 0.0f;
                g_endStagePower[s][l][k] = g_endStagePower[s][l][end - 1];
            }
            for (int k = 5; k < 8; ++k) {
                g_stageIntTableB[s][l][k] = static_cast<int>(g_workFeed);
                g_stageFloatTableB[s][l][k] = g_stageFloatTableB[s][l][4];
                g_stageIntTableA[s][l][k] = 0;
                g_stageFloatTableA[s][l][k] = g_stageFloatTableA[s][l][4];
            }
            g_layerPwmFreq[s][l] = std::clamp(g_layerPwmFreq[s][l], kPwmFrequencyMin, kPwmFrequencyMax);
        }
    }
}

}  // namespace

void OnLaserPowerParams() {
    if (g_machineType == kMachineJet || g_motionBusy == 1) return;
    g_uiModalState = 1;
    g_laserLayer = 0;
    // The program file is the operator's: the sheet saves an edited text as File > Save does,
    // and reads the program's layer values and feeds into what it shows.
    const bool program = g_lastLineIndex > 3;
    if (program) {
        if (g_document && g_document->View() && g_document->View()->GetModify()) g_document->OnFileSave();
        g_programRewriteFlag = 1;
        ReadLaserLines();
    }
    // What the sheet shows before the operator touches it: an OK that leaves the tables so
    // writes no file (neither laserpower.dat, Options.dat, the program nor its companion).
    const std::string shown = LaserPowerText();
    int result;
    {
        CPropSheet sheet;
        result = sheet.DoModal();
    }
    if (result == ui::IDOK && LaserPowerText() != shown) {
        PadLaserTables();
        if (WriteLaserPower(g_laserPowerPath)) {
            if (g_layerSpeed[0][0] > 0.01f) g_workFeed = g_layerSpeed[0][0];
            float f = g_layerPwmFreq[0][0];
            if (f < 0.1f) f = 0.1f;
            int period = WholePart(50000000.0 / f);
            if (period < 10) period = 10;
            g_pwmPeriodSaved = period;
            g_pwmOnTicks = WholePart(g_layerPwmDuty[0][0] * 500000.0 / f);
            g_laserHeaderF1 = std::max(g_laserHeaderF1.load(), static_cast<float>(g_pwmOnTicks.load()));
            g_pwmFrequency = f;
            g_layerValue = g_layerPwmDuty[0][0];
            g_pwmDutyPercent = g_layerPwmDuty[0][0];
            g_pwmPulseWidth = g_layerAuxValue[0][0];
            g_pwmPeriodTicks = period;
            WriteOptions();
        } else {
            ui::MessageBox("cann't open file 'laserpower.dat'");
            if (sys::FileExists(g_optionsPath)) sys::SetReadOnly(g_optionsPath, true);
        }
        g_laserPowerRatio = LiveDaPower(g_layerDaPower[0][0]) * 0.1f;
        if (program) {
            g_programRewriteFlag = 1;
            // Only the words of the values the sheet changed are rewritten; every other byte
            // stays the operator's, comments, case and blank lines included.
            std::vector<int> tooLong;
            if (!RewriteLaserLines(sys::MapPath(g_programPath), tooLong)) prog::ShowMessage("cannot open cnc file!");
            ReportTooLong(tooLong);
            WriteCompanion(true);
            if (g_document) g_document->OnOpenDocument(g_programPath);
        }
        g_programRewriteFlag = 0;
        if (g_lastLineIndex > 3) WriteCompanion(false);
    }
    if (result == ui::IDOK) {
        g_programRewriteFlag = 0;
        ComputeEndStageTicks();
    }
    g_uiModalState = 3;
    if (g_operatePanel.IsCreated()) g_operatePanel.GotoDlgCtrl(1007);
}
