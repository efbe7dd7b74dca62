// The generators' dialogs: data exchange, the light background, the checks made at OK, and the
// logic dialog's insertion of a snippet into the open program.
#include "programming/generator_dialogs.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/sys/files.h"
#include "program/document.h"
#include "program/report.h"
#include "program/row_patch.h"
#include "program/store.h"
#include "programming/generator_programs.h"
#include "programming/generators.h"

char g_snippetText[kSnippetChars + 1] = {};
std::atomic<int> g_snippetLine{1};

namespace {

constexpr ui::COLORREF kLight = ui::RGB(240, 255, 255);

void Refuse(const char* chinese, const char* english) { prog::ShowMessage(prog::Lang(chinese, english)); }

// The shared checks of the generators' fields, each refusal naming the field and what it takes.
// A size the cut is made of: 0 cuts nothing, below the programs' three decimals it is written as
// nothing, and past the longest length no table reaches it.
template <class T>
void Size(ui::DataExchange& dx, int id, T& member, double most = kLongestLengthMm) {
    ui::DDX_Text(dx, id, member);
    ui::DDV_Positive(dx, member);
    ui::DDV_AtLeast(dx, member, kLeastCutMm);
    ui::DDV_AtMost(dx, member, most);
}

// A length that may be 0 (a lift, a distance of a point).
template <class T>
void Length(ui::DataExchange& dx, int id, T& member, double most = kLongestLengthMm) {
    ui::DDX_Text(dx, id, member);
    ui::DDV_NotNegative(dx, member);
    ui::DDV_AtMost(dx, member, most);
}

// A value within a range that the other fields may set; the bounds as the member's type holds them.
void Between(ui::DataExchange& dx, int id, float& member, double lo, double hi) {
    ui::DDX_Text(dx, id, member);
    ui::DDV_MinMaxFloat(dx, member, static_cast<float>(lo), static_cast<float>(hi));
}

// Angle bounds at three decimals, inward.
double DegreesUp(double radians) { return std::ceil(radians * 57.29577951308232 * 1000 - 1e-6) / 1000; }
double DegreesDown(double radians) { return std::floor(radians * 57.29577951308232 * 1000 + 1e-6) / 1000; }

// The tubes' diameters: a tube program's coordinates reach about twice both radii over the sine
// of the angle, which must stay within the longest length.
constexpr double kLargestTubeMm = kLongestLengthMm / 4;

}  // namespace

void PaintLight(ui::Dialog& d) {
    d.SetBackColor(kLight);
    for (ui::Control* c : d.Controls()) c->SetColors(ui::CLR_INVALID, kLight);
}

// --- scribing ---

CScribeDlg::CScribeDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    AddCommand(1343, [this] { m_startTop = !m_startTop; });
    AddCommand(1344, [this] { m_keepLaserOn = !m_keepLaserOn; });
}

void CScribeDlg::DoDataExchange(ui::DataExchange& dx) {
    // The generator works in floats and writes the speed as a whole number: a value it cannot
    // hold, and a negative size or speed, are refused here, before anything is written. A sheet
    // or a piece of no size scribes nothing.
    auto size = [&dx](int id, double& member, bool positive) {
        ui::DDX_Text(dx, id, member);
        if (positive)
            ui::DDV_Positive(dx, member);
        else
            ui::DDV_NotNegative(dx, member);
        ui::DDV_AtMost(dx, member, kLongestLengthMm);
    };
    auto sizes = [&dx](int id, std::string& list) {
        ui::DDX_Text(dx, id, list);
        if (!dx.m_bSaveAndValidate) return;
        // The settings file holds 199 characters a list and the generator 50 values a list.
        if (list.size() > static_cast<size_t>(kScribeListChars) || CountListValues(list) > kScribeMaxValues)
            dx.Fail(prog::Lang("小片尺寸最多199个字符、50个数值", "A size list holds at most 199 characters and 50 values"));
        ui::DDV_Number(dx, ListHoldsOnlyNumbers(list));  // "abc" would scribe at 0
        for (double v : ListValues(list)) {
            ui::DDV_Positive(dx, v);
            ui::DDV_AtMost(dx, v, kLongestLengthMm);
        }
    };
    ui::DDX_Text(dx, 1237, m_speed);
    ui::DDV_Positive(dx, m_speed);
    ui::DDV_MinMaxDouble(dx, m_speed, 1, INT_MAX);
    sizes(1236, m_lengths);
    size(1229, m_lengthX, true);
    sizes(1234, m_widths);
    // The generator draws at most 49 lines a direction.
    ui::DDX_Text(dx, 1233, m_horizontal);
    ui::DDV_MinMaxInt(dx, m_horizontal, 0, kScribeMaxCount);
    size(1230, m_widthY, true);
    size(1231, m_overX, false);
    size(1232, m_overY, false);
    ui::DDX_Text(dx, 1235, m_vertical);
    ui::DDV_MinMaxInt(dx, m_vertical, 0, kScribeMaxCount);
    // Lines to draw need their spacings: an empty list would put them all at the edge.
    const auto needs = [&dx](int listId, const std::string& list, int count) {
        if (!dx.m_bSaveAndValidate || count <= 0 || CountListValues(list) > 0) return;
        dx.m_lastControl = listId;
        ui::DDV_Positive(dx, 0);
    };
    needs(1236, m_lengths, m_vertical);
    needs(1234, m_widths, m_horizontal);
    // No line either way scribes nothing.
    if (dx.m_bSaveAndValidate && m_horizontal == 0 && m_vertical == 0) {
        dx.m_lastControl = 1233;
        const std::string h = FieldName(1233), v = FieldName(1235);
        dx.Fail(prog::Lang((h + ": 与" + v + "不能都为 0").c_str(), (h + ": cannot be 0 while " + v + " is 0").c_str()));
    }
    ui::DDX_Radio(dx, 1117, m_order);
    ui::DDX_Check(dx, 1343, m_startTop);
    ui::DDX_Check(dx, 1344, m_keepLaserOn);
}

ScribeSettings CScribeDlg::Settings() const {
    ScribeSettings s;
    s.speed = m_speed;
    s.lengths = m_lengths;
    s.lengthX = m_lengthX;
    s.widths = m_widths;
    s.horizontal = m_horizontal;
    s.widthY = m_widthY;
    s.overX = m_overX;
    s.overY = m_overY;
    s.vertical = m_vertical;
    s.order = m_order;
    s.startTop = m_startTop;
    s.keepLaserOn = m_keepLaserOn;
    return s;
}

void CScribeDlg::OnOK() {
    if (!UpdateData(true)) return;
    // Spacings beyond the plate are refused while the operator's values are still here.
    if (const ScribeResult r = BuildScribeProgram(Settings()); !r.program) {
        Refuse(r.errorChinese, r.errorEnglish);
        GotoDlgCtrl(r.errorChinese == std::string("从左至右划片间距有误") ? 1236 : 1234);
        return;
    }
    EndDialog(ui::IDOK);
}

// --- rectangle and circle welds ---

CRectWeldDlg::CRectWeldDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {}

void CRectWeldDlg::DoDataExchange(ui::DataExchange& dx) {
    // The sides first: the corner radius fits half the shorter one, and the overlap the straight
    // top edge; anything else draws a seam that crosses itself.
    Size(dx, 1247, m_length);
    Size(dx, 1248, m_height);
    Between(dx, 1249, m_radius, 0, std::min(m_length, m_height) / 2);
    Between(dx, 1250, m_overlap, 0, m_length - 2 * m_radius);
    ui::DDX_Text(dx, 1251, m_speed);
    ui::DDV_Positive(dx, m_speed);  // the weld's feed
}

void CRectWeldDlg::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(ui::IDOK);
}

bool CRectWeldDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    PaintLight(*this);
    return true;
}

CCircleWeldDlg::CCircleWeldDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    AddCommand(1110, [this] { m_startAtCentre = !m_startAtCentre; });
}

void CCircleWeldDlg::DoDataExchange(ui::DataExchange& dx) {
    // The overlap welds on past the start, at most one more turn; below 0 it would stop short.
    Between(dx, 1250, m_overlap, 0, 360);
    // The circle reaches across its diameter from where it starts.
    Size(dx, 1249, m_radius, kLongestLengthMm / 2);
    ui::DDX_Text(dx, 1251, m_speed);
    ui::DDV_Positive(dx, m_speed);
    ui::DDX_Check(dx, 1110, m_startAtCentre);
}

bool CCircleWeldDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    PaintLight(*this);
    return true;
}

// --- tubes and cylinder ---

CTubeIntersectDlg::CTubeIntersectDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    const struct {
        int id;
        int* member;
        int value;
    } radios[] = {{1307, &m_axis, 0}, {1118, &m_axis, 1}, {1308, &m_process, 0}, {1119, &m_process, 1}};
    for (const auto& r : radios)
        AddCommand(r.id, [this, member = r.member, value = r.value] {
            *member = value;
            if (UpdateData(true)) UpdateData(false);
        });
}

void CTubeIntersectDlg::DoDataExchange(ui::DataExchange& dx) {
    // A pipe of no diameter has no intersection to cut; the branch meets the main pipe only while
    // it lies within it: no wider, and off its axis by what is left.
    Size(dx, 1304, m_branchD, kLargestTubeMm);
    Size(dx, 1305, m_mainD, kLargestTubeMm);
    if (dx.m_bSaveAndValidate) Size(dx, 1304, m_branchD, m_mainD);
    const double room = (static_cast<double>(m_mainD) - m_branchD) / 2;
    Between(dx, 1306, m_ecc, -room, room);
    // At 0 and 180 degrees the pipes never meet; near them the cut runs off any table.
    const double reach = std::min(1.0, (static_cast<double>(m_mainD) + m_branchD) / (kLongestLengthMm - 2));
    const double least = std::max(kLeastCutMm, DegreesUp(std::asin(reach)));
    Between(dx, 1279, m_angle, least, 180 - least);
    ui::DDX_Radio(dx, 1307, m_axis);
    // The overlap runs over the 181 points of one turn at most.
    Between(dx, 1280, m_overlap, 0, 361);
    ui::DDX_Radio(dx, 1308, m_process);
}

void CTubeIntersectDlg::OnOK() {
    if (!UpdateData(true)) return;
    // Built here as the command builds it: a point that leaves the main pipe is refused while the
    // operator's values are still in the dialog.
    if (!BuildTubeProgram(m_mainD, m_branchD, m_angle, m_ecc, m_overlap, m_axis, m_process)) {
        Refuse("数据设置不合理(可能偏心e大于主管内径),请修正", "The data are not usable (the eccentricity may exceed the main pipe), please correct them");
        GotoDlgCtrl(1306);
        return;
    }
    EndDialog(ui::IDOK);
}

CSquareTubeDlg::CSquareTubeDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {}

void CSquareTubeDlg::DoDataExchange(ui::DataExchange& dx) {
    // A tube of no section has nothing to cut, a lift below 0 lowers the head into the tube and
    // a speed that writes F0 never moves. The angle's tangent carries Y across the section: near
    // 90 degrees it runs off any table, and below 0 it would be taken as 0.
    Size(dx, 1281, m_width);
    Size(dx, 1310, m_height);
    Between(dx, 1368, m_angle, 0, DegreesDown(std::atan(kLongestLengthMm / (2 * static_cast<double>(m_width) + 10))));
    Length(dx, 1249, m_lift);
    ui::DDX_Text(dx, 1250, m_speed);
    ui::DDV_Positive(dx, m_speed);
    ui::DDV_AtLeast(dx, m_speed, 1);
    ui::DDV_AtMost(dx, m_speed, kLongestLengthMm);
    ui::DDX_Radio(dx, 1307, m_mode);
}

CCylinderCutDlg::CCylinderCutDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {}

void CCylinderCutDlg::DoDataExchange(ui::DataExchange& dx) {
    // The cut reaches the radius over the angle's tangent: at 0 it never meets the axis, and past
    // 90 degrees the tangent turns.
    Size(dx, 1333, m_radius);
    Between(dx, 1334, m_angle,
            std::max(kLeastCutMm, DegreesUp(std::atan(static_cast<double>(m_radius) / kLongestLengthMm))), 90);
    ui::DDX_Radio(dx, 1401, m_axes);
}

void CCylinderCutDlg::OnOK() {
    if (!UpdateData(true)) return;
    // Without its axes the program would cut nothing.
    if (m_axes < 0) {
        prog::ShowMessage(FieldName(1401) + prog::Lang(": 须选择一项", ": one must be chosen"));
        GotoDlgCtrl(1401);
        return;
    }
    if (!CylinderAngleUsable(m_angle)) {
        Refuse("夹角a不合理，请修正", "Angle a is not usable, please correct it");
        return;
    }
    EndDialog(ui::IDOK);
}

// --- logic snippets ---

CLogicProgramDlg::CLogicProgramDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    const struct {
        int button, edit;
        std::string CLogicProgramDlg::*member;
    } inserts[] = {
        {1427, 1181, &CLogicProgramDlg::m_waitIn},   {1432, 1182, &CLogicProgramDlg::m_label},
        {1434, 1183, &CLogicProgramDlg::m_ifGoto},   {1436, 1184, &CLogicProgramDlg::m_delay},
        {1433, 1185, &CLogicProgramDlg::m_goto},     {1431, 1186, &CLogicProgramDlg::m_waitNotIn},
        {1435, 1187, &CLogicProgramDlg::m_ifNotGoto},
    };
    for (const auto& i : inserts)
        AddCommand(i.button, [this, edit = i.edit, member = i.member] { OnInsert(edit, this->*member); });
    for (int id : {1181, 1428, 1429, 1430}) AddNotify(id, ui::EN_CHANGE, [this] { OnFieldChanged(); });
    AddCommand(1117, [this] { m_mode = 0; });
    AddCommand(1118, [this] { m_mode = 1; });
    AddCommand(1119, [this] { m_mode = 2; });
}

void CLogicProgramDlg::DoDataExchange(ui::DataExchange& dx) {
    ui::DDX_Text(dx, 1181, m_waitIn);
    ui::DDX_Text(dx, 1182, m_label);
    ui::DDX_Text(dx, 1183, m_ifGoto);
    ui::DDX_Text(dx, 1184, m_delay);
    ui::DDX_Text(dx, 1185, m_goto);
    ui::DDX_Text(dx, 1186, m_waitNotIn);
    ui::DDX_Text(dx, 1187, m_ifNotGoto);
    ui::DDX_Radio(dx, 1117, m_mode);
    ui::DDX_Text(dx, 1428, m_line);
    ui::DDX_Text(dx, 1429, m_before);
    ui::DDX_Text(dx, 1430, m_after);
}

void CLogicProgramDlg::OnFieldChanged() {
    // Every field is taken as the insert buttons use them; a position field is read as it is
    // typed into and refuses nothing there: an emptied field is a number on its way, and the
    // one before stays until it reads.
    const std::pair<int, std::string*> texts[] = {{1181, &m_waitIn},    {1182, &m_label},     {1183, &m_ifGoto},
                                                  {1184, &m_delay},     {1185, &m_goto},      {1186, &m_waitNotIn},
                                                  {1187, &m_ifNotGoto}};
    for (const auto& [id, member] : texts) *member = GetDlgItemText(id);
    const std::pair<int, int*> numbers[] = {{1428, &m_line}, {1429, &m_before}, {1430, &m_after}};
    for (const auto& [id, member] : numbers) ui::ReadsAs(GetDlgItemText(id), *member);
}

bool CLogicProgramDlg::OnInitDialog() {
    m_mode = 0;
    m_line = 1;
    m_before = 1;
    m_after = 1;
    ui::Dialog::OnInitDialog();
    PaintLight(*this);
    return true;
}

void CLogicProgramDlg::OnInsert(int editId, std::string& member) {
    // A position that is no number is refused, naming its field, before anything is written.
    if (!UpdateData(true)) return;
    // The button inserts what its own edit shows, not an earlier exchange of it.
    member = GetDlgItemText(editId);
    if (member.size() > static_cast<size_t>(kSnippetChars)) {
        Refuse("指令过长", "The instruction is too long");
        return;
    }
    std::snprintf(g_snippetText, sizeof g_snippetText, "%s", member.c_str());
    InsertSnippet();
}

bool CLogicProgramDlg::InsertSnippet() {
    // The program as the store holds it; the row after the last line end is no line of it, nor
    // is the blank row that a new document leaves.
    std::vector<std::string> lines;
    const int last = std::min(g_lastLineIndex.load(), kMaxProgramLines - 1);
    for (int r = 0; r <= last; ++r) lines.emplace_back(g_programLines[r].text);
    if (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();

    // The operator's file, when the program came from one: the snippet goes in between its lines
    // as written. A line number counts the file's lines, as the editor shows them; a contour is
    // found by the rows' words and stands at its row's line.
    const std::optional<std::string> file = g_programPath[0] ? sys::ReadFile(sys::MapPath(g_programPath)) : std::nullopt;
    size_t fileLines = 0;
    if (file) fileLines = SplitFileBody(*file).lines.size();
    const int at = SnippetLine(m_mode, m_line, m_before, m_after, lines);
    const int count = file && m_mode == 0 ? static_cast<int>(fileLines) : static_cast<int>(lines.size());
    if (at < 1 || at > count + 1) {
        Refuse("行号超出程序范围", "The line number lies outside the program");
        return false;
    }
    const std::string snippet = g_snippetText;
    // A loaded line keeps 71 characters: a longer one would come back cut.
    if (snippet.size() > static_cast<size_t>(kProgramLineChars)) {
        Refuse("指令过长", "The instruction is too long");
        return false;
    }
    g_snippetLine = at;
    const std::string path = GeneratedFilePath("temp.n");
    std::string text;
    if (!file) {
        text = InsertSnippetText(lines, at, snippet);
    } else {
        size_t before = static_cast<size_t>(at - 1);
        if (m_mode != 0) before = at <= static_cast<int>(lines.size()) ? static_cast<size_t>(g_rowEditorLine[at - 1]) : fileLines;
        text = InsertFileLine(*file, before, snippet);
    }
    if (!WriteGeneratedProgram(path, text, true)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path.c_str());
    if (!g_document) {
        prog::ShowMessage("无加工程序");
        return false;
    }
    g_document->UpdateAllViews();
    return g_document->OnOpenDocument(g_programPath);
}
