#include "programming/laser_power.h"

#include <algorithm>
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

std::string LayerRow(int side, int layer, const float (&freq)[kLaserSides][kLaserSlots],
                     const float (&duty)[kLaserSides][kLaserSlots], const float (&da)[kLaserSides][kLaserSlots]) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "M07 F%.1f Z%.2f P%.3f N%d", freq[side][layer], duty[side][layer], da[side][layer],
                  layer + 1);
    return buf;
}

// What the sheet makes of a row, read word by word as the run reads it (comments are no words).
struct SheetRow {
    enum Kind { kOther, kLayer, kFeed } kind = kOther;
    int layer = 0;        // kLayer: 1..5
    int side = -1;        // kLayer: 0 for an L word, 1 for an R word (R wins), -1 neither
    bool exact = false;   // kLayer: nothing but M07, F, Z, P, N and L or R, so the rewrite loses no word
    std::string sequence;  // kLayer: a leading sequence number, kept by the rewrite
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
    // perhaps a sequence number before the M07. A W word still names the layer, but the rewrite
    // would drop it, so that row is only read.
    int i = 0;
    if (row.Letter(0) == 'N' && (row.Is(1, "M07") || row.Is(1, "M7"))) {
        char number[rowscan::kWordChars + 1];
        row.Copy(i++, number);
        s.sequence = number;
    }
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
        } else if (c == 'N' && len > 1 && row.Number(i) >= 1 && row.Number(i) <= kLaserLayers &&
                   row.Number(i) == static_cast<int>(row.Number(i))) {
            ++n;
            s.layer = static_cast<int>(row.Number(i));
        } else {
            return s;
        }
    }
    if (f != 1 || z != 1 || p != 1 || n != 1 || w > 1) return s;
    s.kind = SheetRow::kLayer;
    s.exact = w == 0 && marks <= 1;
    return s;
}

// The tables as the reading form left them: a row is rewritten only where the sheet changed
// what it would be written with.
struct ReadTables {
    bool valid = false;
    float speed[kLaserSides][kLaserSlots];
    float freq[kLaserSides][kLaserSlots];
    float duty[kLaserSides][kLaserSlots];
    float da[kLaserSides][kLaserSlots];
};
ReadTables g_read;

}  // namespace

std::vector<int> RewriteLaserLines(bool reading) {
    std::vector<int> tooLong;
    int side = reading ? 0 : Side();
    int layer = 0;
    const int last = std::min(g_lastLineIndex.load(), kMaxProgramLines - 1);
    for (int row = 0; row <= last; ++row) {
        const SheetRow sheet = ReadSheetRow(row);
        if (sheet.labelA1) side = 0;
        if (sheet.labelA2) side = 1;
        std::string line;
        if (sheet.kind == SheetRow::kLayer) {
            if (sheet.side >= 0) side = sheet.side;
            layer = sheet.layer - 1;
            if (reading || !sheet.exact) continue;
            line = LayerRow(side, layer, g_layerPwmFreq, g_layerPwmDuty, g_layerDaPower);
            if (g_read.valid && line == LayerRow(side, layer, g_read.freq, g_read.duty, g_read.da)) continue;
            line += side == 0 ? " L" : " R";
            if (!sheet.sequence.empty()) line = sheet.sequence + " " + line;
        } else if (sheet.kind == SheetRow::kFeed) {
            if (reading) {
                const double v = sheet.feed;
                if (v > 0.5 * g_startSpeed && v < 1.2 * g_rapidSpeed) g_layerSpeed[side][layer] = static_cast<float>(v);
                continue;
            }
            line = Format("F%.1f", g_layerSpeed[side][layer]);
            if (g_read.valid && line == Format("F%.1f", g_read.speed[side][layer])) continue;
        } else {
            continue;
        }
        if (line.size() > static_cast<size_t>(kProgramLineChars)) {
            tooLong.push_back(row);
            continue;
        }
        SetProgramRow(row, line.c_str());  // rescans the row for its readers
    }
    if (reading) {
        std::copy(&g_layerSpeed[0][0], &g_layerSpeed[0][0] + kLaserSides * kLaserSlots, &g_read.speed[0][0]);
        std::copy(&g_layerPwmFreq[0][0], &g_layerPwmFreq[0][0] + kLaserSides * kLaserSlots, &g_read.freq[0][0]);
        std::copy(&g_layerPwmDuty[0][0], &g_layerPwmDuty[0][0] + kLaserSides * kLaserSlots, &g_read.duty[0][0]);
        std::copy(&g_layerDaPower[0][0], &g_layerDaPower[0][0] + kLaserSides * kLaserSlots, &g_read.da[0][0]);
        g_read.valid = true;
    }
    return tooLong;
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
}  // namespace

void CPropPage0::DoDataExchange(ui::DataExchange& dx) {
    using ui::DDX_Text;
    // Every field refuses what the tables cannot use rather than store it clamped: a frequency
    // the source does not take, a speed the head cannot move at or beyond the G00 speed, a
    // negative width or distance.
    for (int i = 0; i < 5; ++i) {
        DDX_Text(dx, kDaIds[i], m_da[i]);
        ui::DDV_MinMaxFloat(dx, m_da[i], 0.0f, 100.0f);
        DDX_Text(dx, kFreqIds[i], m_freq[i]);
        ui::DDV_MinMaxFloat(dx, m_freq[i], kPwmFrequencyMin, kPwmFrequencyMax);
        DDX_Text(dx, kDutyIds[i], m_duty[i]);
        ui::DDV_MinMaxFloat(dx, m_duty[i], 0.0f, 100.0f);
        DDX_Text(dx, kWidthIds[i], m_width[i]);
        ui::DDV_NotNegative(dx, m_width[i]);
        DDX_Text(dx, 1250 + i, m_speed[i]);
        ui::DDV_AboveAtMost(dx, m_speed[i], 0.0, g_rapidSpeed.load());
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

bool CPropPage0::StoreParams(int side) {
    if (!UpdateData(true)) return false;
    if (side < 0 || side >= kLaserSides) side = 0;
    g_cornerDaPower = m_cornerDa / 10.0f;
    g_cornerPwmDuty = m_cornerDuty;
    g_footPedalPower = m_footPedal;
    g_da2Ratio = m_da2Ratio;
    for (int l = 0; l < kLaserLayers; ++l) {
        g_layerDaPower[side][l] = m_da[l] / 10.0f;
        g_layerPwmFreq[side][l] = m_freq[l];
        g_layerPwmDuty[side][l] = m_duty[l];
        g_layerAuxValue[side][l] = m_width[l];
    }
    for (int l = 0; l < kLaserLayers; ++l) g_layerSpeed[side][l] = m_speed[l];
    g_psoTriggerOn = 0;
    g_pwmEquidistantOn = m_equidistant;
    for (int l = 0; l < kLaserLayers; ++l) g_laserTableL2[side * kLaserSlots + l] = m_distance[l];
    return true;
}

void CPropPage0::LoadParams(int side) {
    if (side < 0 || side >= kLaserSides) side = 0;
    for (int l = 0; l < kLaserLayers; ++l) {
        m_da[l] = g_layerDaPower[side][l] * 10.0f;
        m_freq[l] = g_layerPwmFreq[side][l];
        m_duty[l] = g_layerPwmDuty[side][l];
        m_width[l] = g_layerAuxValue[side][l];
        if (g_layerSpeed[side][l] > g_rapidSpeed) g_layerSpeed[side][l] = g_rapidSpeed;
        m_speed[l] = g_layerSpeed[side][l];
        m_distance[l] = g_laserTableL2[side * kLaserSlots + l];
    }
    m_cornerDa = g_cornerDaPower * 10.0f;
    m_cornerDuty = g_cornerPwmDuty;
    m_footPedal = g_footPedalPower;
    m_da2Ratio = g_da2Ratio;
    m_pso = 0;
    m_equidistant = g_pwmEquidistantOn;
    m_mode = g_powerMode[side][0];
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
    if (m_widthMode == 0 || !UpdateData(true)) return;
    if (m_width[layer] < 0.00001f) m_width[layer] = 0.00001f;
    if (m_freq[layer] > 0.00001f) m_duty[layer] = m_freq[layer] * m_width[layer] * 0.1f;
    if (layer == 0) m_cornerDuty = m_duty[0];
    UpdateData(false);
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
    AddNotify(lengthId, ui::EN_KILLFOCUS, [this] {
        if (m_kind == 2)
            OnApply();
        else
            OnKillFocusLength();
    });
    AddNotify(countId, ui::EN_KILLFOCUS, [this] { OnKillFocusCount(); });
}

void CStagePage::DoDataExchange(ui::DataExchange& dx) {
    // A length or time below 0 has no stage; a count beyond its row of breakpoints is refused
    // rather than cut to the row.
    switch (m_kind) {
        case 0:
            ui::DDX_Text(dx, 1443, m_length);
            ui::DDV_NotNegative(dx, m_length);
            ui::DDX_Text(dx, 1444, m_count);
            ui::DDV_MinMaxInt(dx, m_count, 2, 8);
            break;
        case 1:
            ui::DDX_Text(dx, 1445, m_length);
            ui::DDV_NotNegative(dx, m_length);
            ui::DDX_Text(dx, 1114, m_count);
            ui::DDV_MinMaxInt(dx, m_count, 1, 8);
            break;
        default:
            ui::DDX_Text(dx, 1447, m_count);
            ui::DDV_MinMaxInt(dx, m_count, 0, 5);
            ui::DDX_Text(dx, 1446, m_length);
            ui::DDV_NotNegative(dx, m_length);
            break;
    }
}

bool CStagePage::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    PaintPale(*this);
    m_editor.Attach(*this, 1257);
    return true;
}

void CStagePage::OnOK() {
    if (m_kind != 0) {
        ui::PropertyPage::OnOK();
        return;
    }
    if (!UpdateData(true)) return;
    const int mode = g_powerMode[Side()][Layer()];
    if (mode == 1) {
        g_startStageLength[Side()][Layer()] = m_length;
        g_startBreakCount = m_count;
    } else if (mode == 2) {
        g_laserL1F8 = m_count;
    }
}

void CStagePage::OnApply() {
    if (!UpdateData(true)) return;
    Stage st = StageOf(m_kind);
    const int rowEntries = m_kind == 2 ? 5 : 8;
    float remembered;
    if (m_kind == 0) {
        m_count = std::min(m_count, 7);
        m_length = std::max(m_length, 0.1f);
        g_lastStagePage = 1;
        remembered = g_stageLengthPrevStart;
    } else if (m_kind == 1) {
        m_count = std::min(m_count, 8);
        g_lastStagePage = 2;
        remembered = g_stageLengthPrevEnd;
    } else {
        m_count = std::min(m_count, 5);
        g_lastStagePage = 3;
        remembered = g_dotTimePrev;
    }
    // Counts stay inside their rows.
    m_count = std::max(m_count, m_kind == 2 ? 0 : 1);
    const float floor = m_kind == 2 ? 0.001f : 0.01f;
    // With no remembered length there is nothing to scale by: the positions stay.
    const float ratio = remembered > floor ? m_length / remembered : 1.0f;
    *st.length = m_length;
    if (m_kind == 0)
        g_startBreakCount = m_count;
    else if (m_kind == 1)
        g_endBreakCount = m_count;
    else
        g_dotCount = m_count;
    for (int i = 0; i < rowEntries; ++i) st.pos[i] = std::min(st.pos[i] * ratio, m_length);
    if (m_kind == 0) st.pos[m_count - 1] = m_length;
    if (m_kind == 1) st.pos[0] = m_length;
    if (m_kind == 0) g_stageLengthPrevStart = m_length;
    if (m_kind == 1) g_stageLengthPrevEnd = m_length;
    if (m_kind == 2) g_dotTimePrev = m_length;
    m_editor.Invalidate(true);
    m_editor.UpdateWindow();
}

void CStagePage::OnSetFocusLength() {
    Stage st = StageOf(m_kind);
    m_length = *st.length;
    if (m_kind == 0) g_stageLengthPrevStart = m_length;
    if (m_kind == 1) g_stageLengthPrevEnd = m_length;
    if (m_kind == 2) g_dotTimePrev = m_length;
    UpdateData(false);
}

void CStagePage::OnKillFocusLength() {
    if (!UpdateData(true)) return;
    m_length = std::max(m_length, 0.1f);
    *StageOf(m_kind).length = m_length;
    UpdateData(false);
    OnApply();
}

void CStagePage::OnKillFocusCount() {
    if (!UpdateData(true)) return;
    if (m_kind == 0) {
        const int mode = g_powerMode[Side()][Layer()];
        if (mode == 1) g_startBreakCount = std::clamp(m_count, 1, 8);
        if (mode == 2) g_laserL1F8 = m_count;
    } else if (m_kind == 1) {
        g_endBreakCount = std::clamp(m_count, 1, 8);
    } else {
        g_dotCount = std::clamp(m_count, 0, 5);
    }
    OnApply();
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

// The rows no editor shows are padded from the ones it does, the counts fixed at 5 and the
// frequencies held to what the source takes, as every written laserpower.dat holds them.
void PadLaserTables() {
    g_laserL1F9 = 5;
    g_laserL1F8 = 5;
    g_dotCount = 5;
    g_endBreakCount = 5;
    g_startBreakCount = 5;
    for (int s = 0; s < kLaserSides; ++s) {
        for (int l = 0; l < kLaserLayers; ++l) {
            for (int k = 5; k < 8; ++k) {
                g_startStagePos[s][l][k] = g_startStageLength[s][l];
                g_startStagePower[s][l][k] = g_startStagePower[s][l][4];
                g_endStagePos[s][l][k] = 0.0f;
                g_endStagePower[s][l][k] = g_endStagePower[s][l][4];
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
    // and the rows rewritten for the sheet reach the file only on OK.
    std::vector<ProgramLine> kept;
    std::vector<std::string> loaded;  // the rows as the file gave them
    // The tables as the sheet finds them: an OK that leaves them so writes no laserpower.dat, nor
    // pads its rows (the operator's file comes back as it was).
    const std::string tablesBefore = LaserPowerText();
    if (g_lastLineIndex > 3) {
        if (g_document && g_document->View() && g_document->View()->GetModify()) g_document->OnFileSave();
        const int last = std::clamp(g_lastLineIndex.load(), 0, kMaxProgramLines - 1);
        kept.assign(g_programLines, g_programLines + last + 1);
        loaded = CopyProgramRows();
        g_programRewriteFlag = 1;
        ReportTooLong(RewriteLaserLines(true));
    }
    int result;
    {
        CPropSheet sheet;
        result = sheet.DoModal();
    }
    if (result != ui::IDOK && !kept.empty()) {
        std::copy(kept.begin(), kept.end(), g_programLines);
        rowscan::ScanRows(0, static_cast<int>(kept.size()) - 1);
    }
    const bool tablesKept = LaserPowerText() == tablesBefore && sys::FileExists(g_laserPowerPath);
    if (result == ui::IDOK) {
        if (!tablesKept) PadLaserTables();
        if (tablesKept || WriteLaserPower(g_laserPowerPath)) {
            if (g_layerSpeed[0][0] > 0.01f) g_workFeed = g_layerSpeed[0][0];
            float f = g_layerPwmFreq[0][0];
            if (f < 0.1f) f = 0.1f;
            int period = WholePart(50000000.0 / f);
            if (g_layerDaPower[0][0] < 0.01f) g_layerDaPower[0][0] = 0.01f;
            if (period < 10) period = 10;
            g_pwmPeriodSaved = period;
            g_pwmOnTicks = WholePart(g_layerPwmDuty[0][0] * 500000.0 / f);
            g_laserHeaderF1 = std::max(g_laserHeaderF1.load(), static_cast<float>(g_pwmOnTicks.load()));
            g_laserPowerRatio = g_layerDaPower[0][0] * 0.1f;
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
        g_laserPowerRatio = g_layerDaPower[0][0] * 0.1f;
        if (g_lastLineIndex > 3) {
            g_programRewriteFlag = 1;
            ReportTooLong(RewriteLaserLines(false));
            // Only the lines the rewrite changed reach the file; the rest stays the operator's
            // text, comments, case and blank lines included.
            if (!WriteChangedRows(sys::MapPath(g_programPath), loaded)) prog::ShowMessage("cannot open cnc file!");
            WriteCompanion(true);
            if (g_document) g_document->OnOpenDocument(g_programPath);
        }
        g_programRewriteFlag = 0;
        if (g_lastLineIndex > 3) WriteCompanion(false);
        ComputeEndStageTicks();
    }
    g_uiModalState = 3;
    if (g_operatePanel.IsCreated()) g_operatePanel.GotoDlgCtrl(1007);
}
