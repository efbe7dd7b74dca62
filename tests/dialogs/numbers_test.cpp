// Every dialog that takes a number, headless against the card emulator on the demo working
// folder: each field is given -5, 0, 1e40, 1e999, nan, inf, a text, nothing and, where the field
// has a range, a value beyond it, and OK pressed (on the panel: the field left). Typing raises
// no message; a value the field cannot use is refused at OK with a message that names the field,
// as no other field of the dialog is named, and says what it takes (or the dialog's own message
// where it checks a relation of fields); the dialog stays open, the working folder stays byte
// for byte and the field shows its old value again when the dialog opens next (on the panel: at
// once); the table holds, per field, which of the values are refused.
#include <gtest/gtest.h>
#include <crypt.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "program/teach_data.h"
#include "runner/runner.h"
#include "platform/sys/files.h"
#include "platform/sys/secret.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/propsheet.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"
#include "tools/cardsim/inprocess.h"

namespace fs = std::filesystem;

namespace {

// The values typed, each with the letter that stands for it in the table; a field with a range
// is given one value more beyond it, 'L'.
struct Typed {
    char letter;
    const char* text;
};
constexpr Typed kValues[] = {{'-', "-5"},    {'0', "0"},    {'b', "1e40"}, {'h', "1e999"},
                             {'n', "nan"},   {'i', "inf"},  {'t', "abc"},  {'e', ""}};

// A field, the letters of the values it refuses, and a value beyond its range.
struct Field {
    int id;
    const char* refuses;
    const char* large = nullptr;
};

struct DialogCase {
    const char* name;
    int command;        // 0: the operation panel's own field
    int templateId;     // the dialog that holds the fields (a page of the laser power sheet)
    const char* usual;  // what a field not listed refuses
    std::vector<Field> fields;
    std::vector<std::string> own;  // the dialog's own messages where it checks a relation of fields
    bool teach = false;            // the panel in its teach layout
};

constexpr const char* kNumber = "bhnite";        // any finite number a float holds
constexpr const char* kNotNegative = "-bhnite";  // a length, a time
constexpr const char* kPositive = "-0bhnite";    // a speed, a step equivalent, a count
constexpr const char* kText = "";                // a text field takes any text

// The homing dialog shows its speed only, and the I/O diagnosis takes no typed number: neither
// has a number field to type into.
const DialogCase kDialogs[] = {
    {"MotionParams", res::kCmdMotionParams, res::kDlgMotionParams, kNumber,
     {{1008, kPositive}, {1170, kPositive}, {1171, kPositive}, {1083, kPositive}, {1173, kPositive}, {1084, kPositive},
      {1010, kPositive}, {1012, kPositive}, {1109, kPositive}, {1011, kPositive}, {1172, kPositive}, {1009, kPositive},
      {1222, kPositive}, {1224, kPositive}, {1223, kPositive}, {1225, kPositive}, {1227, kPositive}, {1228, kPositive},
      {1226, kPositive}, {1341, kPositive}, {1016, kPositive}, {1243, kNotNegative}, {1013, kNotNegative},
      {1054, kNotNegative, "100001"}, {1055, kNotNegative, "100001"}, {1056, kNotNegative, "100001"},
      {1156, kNumber, "100001"}, {1157, kNumber, "-100001"}, {1159, kNumber, "100001"}, {1130, kNotNegative, "2"},
      {1131, kNotNegative, "2"}, {1132, kNotNegative, "2"}, {1133, kNotNegative, "2"}, {1134, kNotNegative, "2"},
      {1135, kNotNegative, "2"}, {1240, kPositive}, {1241, kPositive}, {1242, kNotNegative, "101"}, {1299, kNotNegative, "100001"}},
     {}},
    // M07, M92 and M08 take a negative time: the laser on during the move, the shutter closed
    // ahead, the laser off early.
    {"Delays", res::kCmdDelays, res::kDlgDelays, kNotNegative, {{1227, kNumber}, {1241, kNumber}, {1265, kNumber}}, {}},
    {"Camera", res::kCmdCameraParams, res::kDlgCamera, kNumber,
     {{1284, kPositive}, {1301, kPositive}, {1304, kNotNegative, "641"}, {1305, kNotNegative, "641"},
      {1306, kNotNegative, "641"}, {1307, kNotNegative, "641"}, {1294, kPositive, "256"}, {1295, kPositive, "256"},
      {1298, kNotNegative, "16"}, {1297, kPositive, "6"}},
     {}},
    {"SpecialProcess", res::kCmdSpecialProcess, res::kDlgSpecialProcess, kNumber,
     {{1300, kPositive}, {1301, kPositive}, {1302, kPositive}, {1303, kPositive}, {1304, kPositive}, {1305, kPositive},
      {1306, kPositive}, {1307, kPositive}, {1308, kPositive}, {1309, kPositive}, {1310, kPositive}, {1311, kPositive},
      {1312, kNotNegative, "2"}, {1313, kNotNegative, "2"}, {1314, kNotNegative, "2"}, {1315, kNotNegative, "2"},
      {1429, kNotNegative, "50001"}, {1431, kNotNegative}, {1432, kNotNegative}, {1433, kPositive, "1001"},
      {1434, kPositive, "1001"}, {1435, kNotNegative, "100001"}, {1242, kNotNegative, "101"}, {1244, kPositive, "31"},
      {1444, kPositive, "21"}, {1445, kPositive, "21"}, {1446, kPositive, "21"}, {1451, kPositive, "21"},
      {1452, kPositive, "21"}, {1453, kPositive, "21"},
      {1436, kNotNegative}, {1437, kNotNegative}, {1438, kNotNegative, "100001"}, {1439, kNotNegative}, {1440, kNotNegative},
      {1441, kNotNegative}, {1442, kNotNegative}, {1443, kNotNegative, "100001"}, {1447, kNotNegative, "100001"}, {1448, kNotNegative},
      {1449, kNotNegative}, {1450, kNotNegative}, {1299, kNotNegative, "100001"}, {1430, kNotNegative, "100001"}},
     {}},
    {"WorkCoords", res::kCmdWorkCoords, res::kDlgWorkCoords, kNumber, {}, {}},
    // Percents, frequencies the source takes, speeds up to the G00 speed (6000 in the demo), the
    // DA2 ratio; the pulse widths are off until their check is ticked.
    {"LaserPower", res::kCmdLaserPowerParams, res::kDlgPowerFrequency, kNotNegative,
     {{1441, kNotNegative, "101"}, {1449, kNotNegative, "101"}, {1450, kNotNegative, "101"},
      {1457, kNotNegative, "101"}, {1458, kNotNegative, "101"}, {1443, kNotNegative, "101"},
      {1451, kNotNegative, "101"}, {1452, kNotNegative, "101"}, {1459, kNotNegative, "101"},
      {1460, kNotNegative, "101"}, {1444, kNotNegative, "101"}, {1445, kNotNegative, "101"},
      {1447, kNotNegative, "101"}, {1442, kPositive, "50000"}, {1453, kPositive, "50000"},
      {1454, kPositive, "50000"}, {1461, kPositive, "50000"}, {1462, kPositive, "50000"},
      {1250, kPositive, "50000"}, {1251, kPositive, "50000"}, {1252, kPositive, "50000"},
      {1253, kPositive, "50000"}, {1254, kPositive, "50000"}, {1472, kPositive, "50000"}},
     {}},
    // The stage pages: lengths and a time, and counts within the rows of breakpoints.
    {"LaserStartStage", res::kCmdLaserPowerParams, res::kDlgStartStage, kNotNegative, {{1444, kPositive, "9"}}, {}},
    {"LaserEndStage", res::kCmdLaserPowerParams, res::kDlgEndStage, kNotNegative, {{1114, kPositive, "9"}}, {}},
    {"LaserDotStage", res::kCmdLaserPowerParams, res::kDlgDotStage, kNotNegative, {{1447, kNotNegative, "6"}}, {}},
    {"ArrayCopy", res::kCmdArrayCopy, res::kDlgArray, kNumber, {{1003, kPositive}, {1004, kPositive}, {1005, kPositive}}, {}},
    // A sheet or a piece of no size scribes nothing.
    {"Scribe", res::kCmdScribeProgram, 149, kNotNegative,
     {{1237, kPositive}, {1236, kPositive}, {1229, kPositive}, {1234, kPositive}, {1230, kPositive}},
     {"从左至右划片间距有误", "从下至上划片间距有误"}},
    {"RectWeld", res::kCmdRectWeldProgram, 156, kNumber,
     {{1247, kPositive, "100001"}, {1248, kPositive, "100001"}, {1249, kNotNegative}, {1250, kNotNegative}},
     {}},
    {"CircleWeld", res::kCmdCircleWeldProgram, 158, kNumber, {{1249, kPositive, "100001"}, {1250, kNotNegative, "361"}}, {}},
    {"PipeIntersect", res::kCmdPipeIntersectProgram, 182, kNumber,
     {{1304, kPositive, "25001"}, {1305, kPositive, "25001"}, {1306, kNumber, "100"}, {1279, kPositive, "180"},
      {1280, kNotNegative, "362"}},
     {}},
    // A tube of no section has nothing to cut, a lift below 0 lowers the head, a speed of 0 stands.
    {"SquareTube", res::kCmdSquareTubeProgram, 142, kNumber,
     {{1281, kPositive, "100001"}, {1310, kPositive, "100001"}, {1368, kNotNegative, "90"}, {1249, kNotNegative, "100001"},
      {1250, kPositive, "100001"}},
     {}},
    {"CylinderCut", res::kCmdCylinderCutProgram, 192, kPositive, {{1334, kPositive, "91"}, {1333, kPositive, "100001"}},
     {}},
    // A pitch of 0 turns without end and a weld of no length ends where it starts; a point at 0
    // is no point.
    {"BusbarWeld", res::kCmdBusbarWeldProgram, 138, kNotNegative,
     {{1310, kPositive, "100001"}, {1306, kPositive, "100001"}, {1311, kNotNegative, "100001"},
      {1312, kNotNegative, "100001"}, {1313, kNotNegative, "100001"}, {1314, kNotNegative, "100001"}},
     {}},
    {"LogicProgram", res::kCmdLogicProgram, res::kDlgLogicProgram, kNumber,
     {{1181, kText}, {1182, kText}, {1183, kText}, {1184, kText}, {1185, kText}, {1186, kText}, {1187, kText}},
     {}},
    {"PanelDwell", 0, res::kDlgPanel, kNotNegative, {{1325, kNotNegative}}, {}},
    {"PanelOverride", 0, res::kDlgPanel, kNumber, {{1113, "-bhnite", "500"}}, {}},  // a whole percent, 0 to 200
    // A step of 0 or less moves nothing; one over 10 m is a slip.
    {"PanelSteps", 0, res::kDlgPanel, kPositive,
     {{1181, kPositive, "1e30"}, {1182, kPositive, "10001"}, {1183, kPositive, "10001"}, {1184, kPositive, "10001"},
      {1180, kPositive, "10001"}}, {}},
    {"PanelSkew", 0, res::kDlgPanel, kNumber, {{res::kPanelSkewAngle, kNumber, "400"}}, {}},  // within a turn
    // Teach-in, editing the taught points: the step of each axis, the weld layer 1 to 5, the node.
    {"PanelTeach", 0, res::kDlgPanel, kPositive,
     {{1115, kPositive, "1e30"}, {1116, kPositive, "10001"}, {1117, kPositive, "10001"}, {1118, kPositive, "10001"},
      {1121, kPositive, "6"},
      {res::kPanelRecordField, kNotNegative}},
     {},
     true},
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

// A digest of the code at yescrypt's lowest cost: the prompt is answered hundreds of times.
std::string CheapDigest(const char* code) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", 1, nullptr, 0, salt, sizeof salt)) return {};
    crypt_data data{};
    const char* out = crypt_r(code, salt, &data);
    return out && out[0] != '*' ? out : "";
}

// The working folder's files, less the temporary files that a writer renames a moment later.
std::map<std::string, std::pair<std::string, int>> Folder(const fs::path& dir) {
    auto files = FolderFiles(dir);
    std::erase_if(files, [](const auto& f) { return fs::path(f.first).filename().string().rfind(".orvex-", 0) == 0; });
    return files;
}

// "<name>: <what it takes>", as the data exchange says it.
bool NamesTheField(const std::string& text, const std::string& name) {
    if (name.empty() || text.rfind(name + ": ", 0) != 0) return false;
    const std::string takes = text.substr(name.size() + 2);
    return takes.rfind("须", 0) == 0 || takes.rfind("must ", 0) == 0 || takes.rfind("不能超过", 0) == 0;
}

// A number of a message or of a typed text, as the C locale reads it; 1e999 is inf.
double Read(const std::string& text) {
    std::string t = text;
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    double v = std::numeric_limits<double>::quiet_NaN();
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc::result_out_of_range) return t[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return end == t.data() + t.size() ? v : std::numeric_limits<double>::quiet_NaN();
}

// Whether what the message says the field takes is a bound the typed number meets (inf is above
// 0), or, for nan, the floats' own range: the message would not tell the operator what is wrong.
bool SaysABoundItMeets(const std::string& text, const std::string& name, const std::string& typed) {
    if (text.rfind(name + ": ", 0) != 0) return false;
    const std::string takes = text.substr(name.size() + 2);
    const double v = Read(typed);
    std::vector<double> n;  // the message's numbers
    for (size_t i = 0; i < takes.size();) {
        const size_t end = takes.find_first_of(' ', i);
        const std::string word = takes.substr(i, end == std::string::npos ? std::string::npos : end - i);
        if (const double x = Read(word); !std::isnan(x)) n.push_back(x);
        if (end == std::string::npos) break;
        i = end + 1;
    }
    const auto starts = [&takes](const char* s) { return takes.rfind(s, 0) == 0; };
    if (std::isnan(v)) return !n.empty() && std::fabs(n.back()) > 3e38;
    if (n.size() == 2 && takes.find("且") != std::string::npos) return v > n[0] && v <= n[1];
    if (n.size() == 2) return v >= n[0] && v <= n[1];
    if (n.size() == 1 && starts("须大于")) return v > n[0];
    if (n.size() == 1 && starts("须不小于")) return v >= n[0];
    if (n.size() == 1 && starts("须不大于")) return v <= n[0];
    return false;
}

class DialogNumbers : public ::testing::TestWithParam<DialogCase> {
protected:
    void SetUp() override {
        dir_ = CopyDemoFolder(std::string("numbers-") + GetParam().name);
        ::setenv("ORVEX_LOCAL_PORT", "0", 1);
        ::setenv("ORVEX_REGISTRY", (dir_ / "registry").c_str(), 1);
        fs::current_path(dir_);
        ASSERT_TRUE(sys::ReplaceFile((dir_ / "sconfig" / "access.dat").string(), "other 0 4 " + CheapDigest(kCode) + "\n"));
        fs::permissions(dir_ / "sconfig" / "access.dat", fs::perms::owner_read | fs::perms::owner_write);
        ui::SetResources(&OrvexResources());
        ui::SetResponder([this](const ui::Request& r) -> int { return Respond(r); });
        app_ = std::make_unique<CCncApp>();
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        uiApp_.Start([&] {
            app_->InitInstance();
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
        lock.unlock();
        // The panel is made by a timer after start-up.
        if (GetParam().command == 0) {
            ASSERT_TRUE(Eventually([] { return g_operatePanel.IsCreated(); }));
            if (GetParam().teach)
                ui::Invoke([] {
                    g_operatingMode = kOperatingTeach;
                    g_teachEditMode = 1;
                    g_operatePanel.SetPanelMode(2);
                });
        }
    }

    void TearDown() override {
        ui::PostQuitMessage(0);
        uiApp_.Wait();
        app_->ExitInstance();
        ui::SetResponder(nullptr);
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(dir_, ec);
    }

    // The dialog under test: its own template, or the laser power sheet's page of it.
    static ui::Dialog* Target(ui::Dialog* d, int templateId) {
        if (auto* sheet = dynamic_cast<ui::PropertySheet*>(d)) {
            for (int i = 0; i < sheet->GetPageCount(); ++i)
                if (sheet->GetPage(i)->TemplateId() == templateId) {
                    sheet->SetActivePage(i);
                    return sheet->GetPage(i);
                }
            return nullptr;
        }
        return d->TemplateId() == templateId ? d : nullptr;
    }

    // What the panel's fields put in force, to see that a refused value was not taken.
    static std::vector<double> PanelInForce() {
        const COperatePanelDlg& p = g_operatePanel;
        std::vector<double> v = {g_timesF5.load(), g_feedOverride.load(), p.m_jogStep.load(),
                                 static_cast<double>(g_weldLayer.load()), g_coordRotation.load(),
                                 static_cast<double>(p.m_nodeNumber.load())};
        for (const auto& step : p.m_stepPresets) v.push_back(step.load());
        for (const auto& step : g_teachStep) v.push_back(step.load());
        return v;
    }

    // On the UI thread; a step's OK may raise a box, which comes back here.
    int Respond(const ui::Request& r) {
        if (r.kind == ui::Request::Kind::MessageBox) {
            std::lock_guard lock(mutex_);
            boxes_.push_back(r.text);
            return r.flags == ui::MB_YESNO ? ui::IDNO : ui::IDOK;
        }
        if (!r.dialog) return ui::IDCANCEL;
        if (r.dialog->TemplateId() == res::kDlgPassword) {
            r.dialog->GetDlgItem(1221).SetWindowText(kCode);
            return ui::IDOK;
        }
        ui::Dialog* target = Target(r.dialog, GetParam().templateId);
        std::function<int(ui::Dialog&, ui::Dialog&)> step;
        {
            std::lock_guard lock(mutex_);
            if (!target || !step_) return ui::IDCANCEL;
            step = std::move(step_);
            step_ = nullptr;
        }
        return step(*r.dialog, *target);
    }

    // Opens the dialog and runs step on it (on the UI thread); false when it did not open.
    bool WithDialog(std::function<int(ui::Dialog&, ui::Dialog&)> step) {
        {
            std::lock_guard lock(mutex_);
            step_ = std::move(step);
        }
        ui::PostCommand(GetParam().command);
        ui::Invoke([] {});
        ui::Invoke([] {});
        std::lock_guard lock(mutex_);
        const bool opened = !step_;
        step_ = nullptr;
        return opened;
    }

    // The editable number fields of the dialog, with the names its messages give them.
    std::vector<int> Fields() {
        std::vector<int> ids;
        if (GetParam().command == 0) {
            // The panel's 停留时间 and 速度调节 %, one per row.
            for (const Field& f : GetParam().fields) {
                ids.push_back(f.id);
                ui::Invoke([&] { names_[f.id] = g_operatePanel.FieldName(f.id); });
            }
            return ids;
        }
        WithDialog([&](ui::Dialog&, ui::Dialog& t) {
            for (ui::Control* c : t.Controls())
                if (c->Kind() == ui::ControlKind::Edit && c->IsWindowVisible() && c->IsWindowEnabled()) {
                    ids.push_back(c->GetDlgCtrlID());
                    names_[c->GetDlgCtrlID()] = t.FieldName(c->GetDlgCtrlID());
                }
            return ui::IDCANCEL;
        });
        return ids;
    }

    // What one typed value did.
    struct Outcome {
        bool refused = false;
        std::vector<std::string> said;    // the boxes its OK raised
        std::vector<std::string> typing;  // the boxes typing it raised
        std::string changed;              // the files a refusal changed anyway
        std::string kept;                 // on the panel: what the field shows after a refusal
    };

    // Types the values from `next` on into the field, pressing OK after each (on the panel:
    // leaving the field), while they are refused and the dialog stays open, as an operator
    // corrects a field; then Cancel. Returns after the first value taken (the dialog closed) or
    // the last; `next` moves past the values tried. The text the field showed comes back in
    // shown.
    std::vector<Outcome> TypeWhileRefused(int id, const std::vector<std::string>& values, size_t& next,
                                          std::string* shown) {
        std::vector<Outcome> outcomes;
        auto boxCount = [this] {
            std::lock_guard lock(mutex_);
            return boxes_.size();
        };
        auto boxesFrom = [this](size_t from, size_t to) {
            std::lock_guard lock(mutex_);
            return std::vector<std::string>(boxes_.begin() + static_cast<long>(from), boxes_.begin() + static_cast<long>(to));
        };
        auto typeAll = [&](ui::Dialog& t, const std::function<bool()>& okRefused) {
            ui::Control& c = t.GetDlgItem(id);
            if (shown) *shown = c.GetWindowText();
            while (next < values.size()) {
                const auto before = Folder(dir_);
                const std::string inForce = c.GetWindowText();
                Outcome o;
                // Typed as an operator types: the field's change handler sees the text.
                size_t boxes = boxCount();
                c.SetWindowText(values[next++]);
                t.OnCommand(id, ui::EN_CHANGE);
                o.typing = boxesFrom(boxes, boxCount());
                boxes = boxCount();
                o.refused = okRefused();
                o.said = boxesFrom(boxes, boxCount());
                if (o.refused) {
                    o.changed = ChangedFiles(before, Folder(dir_));
                    if (GetParam().command == 0 && c.GetWindowText() != inForce) o.kept = c.GetWindowText();
                }
                outcomes.push_back(o);
                if (!o.refused) break;
            }
        };
        if (GetParam().command == 0) {
            ui::Invoke([&] {
                typeAll(g_operatePanel, [&] {
                    const size_t boxes = boxCount();
                    const std::vector<double> inForce = PanelInForce();
                    g_operatePanel.OnCommand(id, ui::EN_KILLFOCUS);
                    const bool refused = boxCount() > boxes;
                    if (refused && PanelInForce() != inForce) {
                        std::lock_guard lock(mutex_);
                        boxes_.push_back("(the value was taken)");
                    }
                    return refused;
                });
            });
            return outcomes;
        }
        WithDialog([&](ui::Dialog& d, ui::Dialog& t) {
            typeAll(t, [&] {
                d.OnOK();
                return !d.Ended();
            });
            if (!d.Ended()) d.OnCancel();
            return ui::kNoAnswer;
        });
        return outcomes;
    }

    // The text the field shows when its dialog opens.
    std::string ShownOnOpening(int id) {
        std::string text;
        WithDialog([&](ui::Dialog&, ui::Dialog& t) {
            text = t.GetDlgItem(id).GetWindowText();
            return ui::IDCANCEL;
        });
        return text;
    }

    static constexpr const char* kCode = "k7w2";
    fs::path dir_;
    std::unique_ptr<CCncApp> app_;
    ui::App uiApp_;
    cardsim::InProcessCard card_;
    std::mutex mutex_;
    std::vector<std::string> boxes_;
    std::function<int(ui::Dialog&, ui::Dialog&)> step_;
    std::map<int, std::string> names_;
};

TEST_P(DialogNumbers, UnusableValuesAreRefusedNamingTheFieldAndNothingIsWritten) {
    const DialogCase& dc = GetParam();
    const std::vector<int> fields = Fields();
    ASSERT_FALSE(fields.empty()) << dc.name << ": no field found";
    std::vector<std::string> faults;
    // Each field has a name of its own.
    std::map<std::string, int> named;
    for (int id : fields) {
        const std::string& name = names_[id];
        if (name.empty()) faults.push_back(std::to_string(id) + ": no name");
        else if (!named.emplace(name, id).second)
            faults.push_back(std::to_string(id) + ": named \"" + name + "\" as " + std::to_string(named[name]));
    }
    std::string table;
    for (int id : fields) {
        std::string expected = dc.usual;
        std::vector<Typed> typed(std::begin(kValues), std::end(kValues));
        for (const Field& f : dc.fields)
            if (f.id == id) {
                expected = f.refuses;
                if (f.large) {
                    typed.push_back({'L', f.large});
                    expected += 'L';
                }
            }
        std::vector<std::string> values;
        for (const Typed& v : typed) values.push_back(v.text);
        std::string refusedLetters, shown;
        bool taken = false;
        for (size_t next = 0; next < values.size();) {
            const size_t first = next;
            std::string seen;
            const std::vector<Outcome> outcomes = TypeWhileRefused(id, values, next, &seen);
            if (first == 0) shown = seen;
            if (outcomes.empty()) {
                faults.push_back(std::to_string(id) + ": the dialog did not open");
                break;
            }
            for (size_t k = 0; k < outcomes.size(); ++k) {
                const Typed& v = typed[first + k];
                const Outcome& o = outcomes[k];
                const std::string name = std::to_string(id) + " \"" + v.text + "\"";
                for (const std::string& text : o.typing) faults.push_back(name + ": typing it says \"" + text + "\"");
                if (!o.refused) {
                    taken = true;
                    continue;
                }
                refusedLetters += v.letter;
                if (o.said.empty()) faults.push_back(name + ": refused without a word");
                for (const std::string& text : o.said)
                    if ((!NamesTheField(text, names_[id]) && std::find(dc.own.begin(), dc.own.end(), text) == dc.own.end()) ||
                        SaysABoundItMeets(text, names_[id], v.text))
                        faults.push_back(name + ": says \"" + text + "\"");
                if (!o.changed.empty()) faults.push_back(name + ": refused, yet\n" + o.changed);
                if (!o.kept.empty()) faults.push_back(name + ": refused, yet the field shows \"" + o.kept + "\"");
            }
        }
        // A value taken is put back as the demo holds it, for the fields after this one; the
        // field then opens with its old value, as it does after every refusal.
        if (taken) {
            size_t next = 0;
            TypeWhileRefused(id, {shown}, next, nullptr);
        }
        if (dc.command != 0) {
            const std::string now = ShownOnOpening(id);
            if (now != shown) faults.push_back(std::to_string(id) + ": opens with \"" + now + "\", not \"" + shown + "\"");
        }
        table += std::to_string(id) + ":" + refusedLetters + " ";
        if (refusedLetters != expected)
            faults.push_back(std::to_string(id) + ": refuses \"" + refusedLetters + "\", expected \"" + expected + "\"");
    }
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << dc.name << " " << table << "\n" << faults.size() << " faults:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(EveryDialog, DialogNumbers, ::testing::ValuesIn(kDialogs),
                         [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

}  // namespace
