// Settings dialogs that no command opens.
#include "programming/unreached_dialogs.h"

#include "platform/sys/secret.h"

// Backs three dialogs whose controls are tied to members by DoDataExchange: UpdateData(true) reads
// the controls into the members, UpdateData(false) writes them back. The servo dialog derives its
// combo row from a model text and shares the row through an atomic index. The soft-limit dialog
// only moves values between edits and members. The user-level dialog enables code edits according
// to the chosen radio, and opens the operator and engineer edits together once the administrator
// code matches the stored hash.
std::atomic<int> g_servoModelIndex{-1};
std::atomic<int> g_servoAxisCount{0};
std::string g_servoModelText;
std::string g_adminCodeHash;
std::unique_ptr<CUserLevelDlg> g_userLevelDlg;

namespace {

// Row order is the index ServoModelIndexOf returns, so a new or moved row needs the matching
// change there.
constexpr const char* kServoModels[] = {
    "松下伺服 MADLNO5BE", "汇川伺服 SV600EN  IS620N  SV630N", "禾川伺服 KS100E", "雷赛伺服 L6N",
    "伺服5", "伺服6", "伺服7", "伺服8", "伺服9", "伺服10", "伺服11", "伺服12"};

}  // namespace

// Looks for a marker anywhere in the text, case-sensitively, and the first hit wins: "SV630N"
// contains "630N" and gives row 1. Rows 4 to 11 have no marker and can only be picked by hand.
int ServoModelIndexOf(const std::string& model) {
    auto has = [&](const char* part) { return model.find(part) != std::string::npos; };
    if (has("5BE")) return 0;
    if (has("600EN") || has("620N") || has("630N")) return 1;
    if (has("KS100E")) return 2;
    if (has("L6N")) return 3;
    return -1;
}

CServoModelDlg::CServoModelDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    AddNotify(1484, ui::CBN_SELCHANGE, [this] { OnSelchangeModel(); });
}

void CServoModelDlg::DoDataExchange(ui::DataExchange& dx) {
    ui::DDX_CBIndex(dx, 1484, m_model);
    ui::DDX_Text(dx, 1357, m_static1357);
    ui::DDX_Text(dx, 1356, m_static1356);
    ui::DDX_Text(dx, 1355, m_static1355);
    ui::DDX_Text(dx, 1485, m_axisCount);
}

bool CServoModelDlg::OnInitDialog() {
    ui::Control& combo = GetDlgItem(1484);
    combo.ResetContent();
    // The rows must exist before UpdateData(false) below can select one by index.
    for (const char* model : kServoModels) combo.AddString(model);
    const bool r = ui::Dialog::OnInitDialog();
    m_model = ServoModelIndexOf(g_servoModelText);
    g_servoModelIndex = m_model;
    m_axisCount = g_servoAxisCount.load();
    UpdateData(false);
    return r;
}

// Publishes the pick at once; m_model keeps its old value until the next UpdateData(true).
void CServoModelDlg::OnSelchangeModel() { g_servoModelIndex = GetDlgItem(1484).GetCurSel(); }

CSoftLimitDlg::CSoftLimitDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    AddCommand(1110, [] {});
}

void CSoftLimitDlg::DoDataExchange(ui::DataExchange& dx) {
    static constexpr int kLimitIds[6][2] = {{1372, 1365}, {1373, 1366}, {1375, 1374},
                                            {1377, 1376}, {1379, 1378}, {1381, 1380}};
    ui::DDX_Check(dx, 1110, m_limitOn);
    ui::DDX_Text(dx, 1362, m_absY);
    ui::DDX_Text(dx, 1361, m_absX);
    // One row per axis, left column first: a = 2, side = 1 ties edit 1374 to m_limit[2][1].
    for (int a = 0; a < 6; ++a)
        for (int side = 0; side < 2; ++side) ui::DDX_Text(dx, kLimitIds[a][side], m_limit[a][side]);
    for (int z = 0; z < 5; ++z) ui::DDX_Text(dx, 1367 + z, m_exhaustZone[z]);
}

bool CSoftLimitDlg::OnInitDialog() {
    const bool r = ui::Dialog::OnInitDialog();
    // The box starts cleared at each opening, whatever the member held before.
    m_limitOn = 0;
    UpdateData(false);
    return r;
}

CUserLevelDlg::CUserLevelDlg(ui::Window* parent) : ui::Dialog(kTemplate, parent) {
    AddCommand(1117, [this] { OnOperator(); });
    AddCommand(1118, [this] { OnEngineer(); });
    AddCommand(1119, [this] { OnAdministrator(); });
    AddCommand(1324, [this] { OnChangePassword(); });
    AddNotify(1115, ui::EN_CHANGE, [this] { OnChangeAdminCode(); });
}

CUserLevelDlg::~CUserLevelDlg() {
    // Clears the typed codes before the strings release their memory.
    for (std::string* code : {&m_operatorCode, &m_engineerCode, &m_adminCode}) sys::WipeSecret(*code);
}

void CUserLevelDlg::DoDataExchange(ui::DataExchange& dx) {
    ui::DDX_Text(dx, 1113, m_operatorCode);
    ui::DDX_Text(dx, 1114, m_engineerCode);
    ui::DDX_Text(dx, 1115, m_adminCode);
    ui::DDX_Text(dx, 1116, m_startOffsetX);
    ui::DDX_Text(dx, 1120, m_startOffsetY);
    ui::DDX_Text(dx, 1121, m_cutLength);
    ui::DDX_Text(dx, 1125, m_cutDepth);
    ui::DDX_Text(dx, 1123, m_cutWidth);
    ui::DDX_Text(dx, 1124, m_totalThickness);
    ui::DDX_Text(dx, 1122, m_totalKerf);
}

bool CUserLevelDlg::OnInitDialog() {
    const bool r = ui::Dialog::OnInitDialog();
    EnableOnly(1113, false);
    // Matches the edit enabled just above: radio 1117 goes with edit 1113.
    CheckRadioButton(1117, 1119, 1117);
    return r;
}

void CUserLevelDlg::EnableOnly(int editId, bool button) {
    for (int id : {1113, 1114, 1115}) GetDlgItem(id).EnableWindow(id == editId);
    GetDlgItem(1324).EnableWindow(button);
}

void CUserLevelDlg::OnOperator() {
    EnableOnly(1113, false);
    // Reading first keeps what was typed; if the read fails, the controls are not overwritten with
    // older member values.
    if (UpdateData(true)) UpdateData(false);
}

void CUserLevelDlg::OnEngineer() {
    EnableOnly(1114, false);
    if (UpdateData(true)) UpdateData(false);
}

void CUserLevelDlg::OnAdministrator() {
    EnableOnly(1115, true);
    if (UpdateData(true)) UpdateData(false);
}

// The operator and engineer codes open only to the administrator code; an empty text or an
// empty stored hash never matches.
void CUserLevelDlg::OpenCodesIfAdmin() {
    if (m_adminCode.empty() || !sys::SecretMatches(m_adminCode, g_adminCodeHash)) return;
    // Bypasses EnableOnly, so edit 1115 keeps its state and all three can be open until a radio is
    // clicked.
    GetDlgItem(1113).EnableWindow(true);
    GetDlgItem(1114).EnableWindow(true);
}

void CUserLevelDlg::OnChangePassword() {
    // Set before the read, so even after a failed read later edits of the administrator code are
    // checked as they are typed.
    m_changeRequested = 1;
    if (!UpdateData(true)) return;
    OpenCodesIfAdmin();
}

void CUserLevelDlg::OnChangeAdminCode() {
    if (!UpdateData(true)) return;
    UpdateData(false);
    if (m_changeRequested) OpenCodesIfAdmin();
}
