// Every number field of every generator in the real window under the offscreen platform: nan,
// inf, 1e40, a text, -5, 0, 0.0004 and a value past the field's range typed in and OK clicked.
// What the field cannot make a program of is refused naming the field and what it takes, the
// dialog stays open with the typed text, and nothing in the working folder changes; the values at
// the ends of the ranges give a program that the load takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "program/teach_data.h"
#include "platform/qt/frontend.h"
#include "platform/ui/dialog.h"
#include "program/store.h"
#include "resources/ids.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"
#include "tools/cardsim/inprocess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A field; `takes` holds the letters of the values it makes a program of: '-' for -5, '0' for 0
// and 's' for 0.0004. The others, and `past`, must be refused.
struct Field {
    int id;
    const char* takes;
    const char* past;
};

using Typed = std::vector<std::pair<int, const char*>>;  // no text: the control is clicked

struct GeneratorCase {
    const char* name;
    int command;
    int dialog;
    std::vector<Field> fields;
    std::vector<Typed> taken;  // values at the ends of the ranges, each set a program the load takes
    const char* file;          // the program it writes
    std::vector<std::string> own = {};  // the dialog's own refusals where fields together go wrong
    std::vector<std::pair<Typed, const char*>> together = {};  // values refused together, and the box
};

void PrintTo(const GeneratorCase& c, std::ostream* os) { *os << c.name; }

const GeneratorCase kGenerators[] = {
    {"Scribe", res::kCmdScribeProgram, 149,
     {{1237, "", "3e9"}, {1236, "s", "100001"}, {1229, "", "100001"}, {1234, "s", "100001"}, {1233, "0", "50"},
      {1230, "", "100001"}, {1231, "0s", "100001"}, {1232, "0s", "100001"}, {1235, "0", "50"}},
     {{{1229, "100000"}, {1230, "100000"}, {1231, "0"}, {1232, "0"}, {1235, "2"}, {1236, "0.001 99999.999"}}},
     "temp",
     {"从左至右划片间距有误", "从下至上划片间距有误"}},
    {"RectWeld", res::kCmdRectWeldProgram, 156,
     {{1247, "", "100001"}, {1248, "", "100001"}, {1249, "0s", "26"}, {1250, "0s", "91"}},
     {{{1247, "0.001"}, {1248, "0.001"}, {1249, "0"}, {1250, "0"}},
      {{1247, "100000"}, {1248, "100000"}, {1249, "50000"}, {1250, "0"}},
      {{1247, "100"}, {1248, "50"}, {1249, "5"}, {1250, "90"}}},
     "temp"},
    {"CircleWeld", res::kCmdCircleWeldProgram, 158, {{1249, "", "50001"}, {1250, "0s", "361"}},
     {{{1249, "0.001"}, {1250, "0"}}, {{1249, "50000"}, {1250, "360"}}}, "temp"},
    {"PipeIntersect", res::kCmdPipeIntersectProgram, 182,
     {{1304, "", "61"}, {1305, "", "25001"}, {1306, "-0s", "11"}, {1279, "", "180"}, {1280, "0s", "362"}},
     {{{1304, "60"}, {1305, "60"}, {1306, "0"}, {1279, "0.069"}, {1280, "361"}},
      {{1304, "0.001"}, {1305, "25000"}, {1306, "-12499"}, {1279, "165.522"}, {1280, "0"}},
      {{1304, "40"}, {1305, "60"}, {1306, "10"}, {1279, "90"}, {1280, "5"}}},
     "temp",
     {},
     // The branch wider than the main pipe is named, not the eccentricity.
     {{{{1304, "100"}, {1305, "50"}, {1306, "0"}}, "支管直径mm ( d ): 须不大于 50"},
      {{{1304, "40"}, {1305, "60"}, {1306, "10.5"}}, "偏心距mm ( e ): 须在 -10 至 10 之间"},
      {{{1304, "40"}, {1305, "60"}, {1306, "0"}, {1279, "0.05"}}, "夹角 ( Q度 ): 须在 0.058 至 179.942 之间"}}},
    {"SquareTube", res::kCmdSquareTubeProgram, 142,
     {{1281, "", "100001"}, {1310, "", "100001"}, {1368, "0s", "90"}, {1249, "0s", "100001"}, {1250, "", "100001"}},
     {{{1281, "0.001"}, {1310, "0.001"}, {1368, "0"}, {1249, "0"}, {1250, "1"}},
      {{1281, "100000"}, {1310, "100000"}, {1368, "26.563"}, {1249, "100000"}, {1250, "100000"}}},
     "temp"},
    {"CylinderCut", res::kCmdCylinderCutProgram, 192, {{1333, "", "100001"}, {1334, "", "91"}},
     {{{1401, nullptr}, {1333, "0.001"}, {1334, "90"}}, {{1401, nullptr}, {1333, "100000"}, {1334, "45"}},
      {{1401, nullptr}, {1333, "80"}, {1334, "0.046"}}},
     "temp",
     {},
     {{{{1333, "80"}, {1334, "45"}}, "联动轴: 须选择一项"}}},
    {"ThreadWeld", res::kCmdBusbarWeldProgram, 138,
     {{1310, "", "100001"}, {1306, "s", "100001"}, {1311, "0s", "100001"}, {1312, "0s", "100001"},
      {1313, "0s", "100001"}, {1314, "0s", "100001"}},
     {{{1310, "0.001"}, {1306, "0.001"}}, {{1310, "100000"}, {1306, "90000"}}},
     "temp.n"},
    // The array of the loaded program: copies past the reach, or more lines than a program holds.
    {"Array", 32896, 130, {}, {}, "temp", {},
     {{{{1001, "1e30"}, {1003, "2"}, {1004, "1"}}, "X 距离 mm: 阵列超出行程范围 (±100000 mm)"},
      {{{1002, "-100001"}, {1003, "1"}, {1004, "2"}}, "Y 距离 mm: 阵列超出行程范围 (±100000 mm)"},
      {{{1001, "1000"}, {1003, "102"}, {1004, "1"}}, "X 方向数量: 阵列超出行程范围 (±100000 mm)"},
      {{{1001, "1"}, {1002, "1"}, {1003, "200"}, {1004, "200"}}, "Y 方向数量: 阵列超过 65535 行"}}},
    // A settings dialog: the overlap after a closed weld and the lift before the return home.
    {"SpecialProcess", res::kCmdSpecialProcess, res::kDlgSpecialProcess,
     {{1299, "0s", "100001"}, {1430, "0s", "100001"}}, {}, ""},
};

constexpr std::pair<char, const char*> kValues[] = {{'n', "nan"}, {'i', "inf"}, {'b', "1e40"}, {'t', "abc"},
                                                   {'-', "-5"},  {'0', "0"},   {'s', "0.0004"}};

// The working folder's files, less the temporary files that a writer renames a moment later.
std::map<std::string, std::pair<std::string, int>> Folder(const fs::path& dir) {
    auto files = FolderFiles(dir);
    std::erase_if(files, [](const auto& f) { return fs::path(f.first).filename().string().rfind(".orvex-", 0) == 0; });
    return files;
}

class Operator {
public:
    explicit Operator(const fs::path& dir, const GeneratorCase& c) : dir_(dir), c_(c) {}

    // Waits for pred while keeping and answering the message boxes.
    bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20000ms) {
        return Eventually(
            [&] {
                for (const std::string& t : qtfront::OpenBoxTexts()) {
                    boxes_.push_back(t);
                    qtfront::AnswerNewestBox(ui::IDOK);
                }
                return pred();
            },
            limit);
    }

    ui::Hwnd Open() {
        if (!qtfront::TriggerMenuCommand(c_.command)) ui::PostCommand(c_.command);
        ui::Hwnd dlg = 0;
        WaitFor([&] { return (dlg = OpenModalDialog(c_.dialog)) != 0; });
        return dlg;
    }

    void Cancel(ui::Hwnd dlg) {
        WaitFor([&] { return qtfront::ClickControl(dlg, ui::IDCANCEL); });
        WaitFor([&] { return OpenModalDialog(c_.dialog) == 0; });
    }

    void Refusals(std::vector<std::string>& faults) {
        const auto before = Folder(dir_);
        const ui::Hwnd dlg = Open();
        if (!dlg) {
            faults.push_back("the dialog did not open");
            return;
        }
        for (const Field& f : c_.fields) {
            std::string name, was;
            OnUi([&] {
                if (auto* d = dynamic_cast<ui::Dialog*>(ui::FromHandle(dlg))) {
                    name = d->FieldName(f.id);
                    was = d->GetDlgItemText(f.id);
                }
                return true;
            });
            std::vector<std::string> values;
            for (const auto& [letter, text] : kValues)
                if (!std::strchr(f.takes, letter)) values.emplace_back(text);
            values.emplace_back(f.past);
            for (const std::string& v : values) {
                const std::string where = std::to_string(f.id) + " \"" + v + "\": ";
                boxes_.clear();
                WaitFor([&] { return qtfront::TypeText(dlg, f.id, v); });
                WaitFor([&] { return qtfront::ClickControl(dlg, ui::IDOK); });
                WaitFor([&] { return !boxes_.empty(); }, 5000ms);
                // One box, naming the field and what it takes; the dialog open with the typed text.
                const bool own = boxes_.size() == 1 && std::find(c_.own.begin(), c_.own.end(), boxes_[0]) != c_.own.end();
                if (!own && (boxes_.size() != 1 || boxes_[0].rfind(name + ": 须", 0) != 0))
                    faults.push_back(where + "says \"" + (boxes_.empty() ? std::string() : boxes_[0]) + "\"");
                if (OpenModalDialog(c_.dialog) != dlg) {
                    faults.push_back(where + "the dialog closed");
                    return;
                }
                if (const std::string shown = qtfront::ShownText(dlg, f.id); shown != v)
                    faults.push_back(where + "the field shows \"" + shown + "\"");
            }
            WaitFor([&] { return qtfront::TypeText(dlg, f.id, was); });
        }
        Cancel(dlg);
        if (const std::string changed = ChangedFiles(before, Folder(dir_)); !changed.empty())
            faults.push_back("refused, yet\n" + changed);
    }

    // Values that only together make nothing usable: the box names the field at fault.
    void Together(const Typed& typed, const std::string& box, std::vector<std::string>& faults) {
        const auto before = Folder(dir_);
        const ui::Hwnd dlg = Open();
        if (!dlg) {
            faults.push_back(box + ": the dialog did not open");
            return;
        }
        boxes_.clear();
        for (const auto& [id, text] : typed) WaitFor([&, id = id, text = text] { return qtfront::TypeText(dlg, id, text); });
        WaitFor([&] { return qtfront::ClickControl(dlg, ui::IDOK); });
        WaitFor([&] { return !boxes_.empty(); }, 5000ms);
        if (boxes_ != std::vector<std::string>{box})
            faults.push_back(box + ": says \"" + (boxes_.empty() ? std::string() : boxes_[0]) + "\"");
        if (OpenModalDialog(c_.dialog) != dlg) faults.push_back(box + ": the dialog closed");
        for (const auto& [id, text] : typed)
            if (qtfront::ShownText(dlg, id) != text) faults.push_back(box + ": " + std::to_string(id) + " lost the typed value");
        Cancel(dlg);
        if (const std::string changed = ChangedFiles(before, Folder(dir_)); !changed.empty())
            faults.push_back(box + ": refused, yet\n" + changed);
    }

    void Taken(const Typed& typed, std::vector<std::string>& faults) {
        std::string where;
        for (const auto& [id, text] : typed) where += std::to_string(id) + "=" + (text ? text : "clicked") + " ";
        const fs::path file = dir_ / c_.file;
        fs::remove(file);
        const ui::Hwnd dlg = Open();
        if (!dlg) {
            faults.push_back(where + ": the dialog did not open");
            return;
        }
        boxes_.clear();
        for (const auto& [id, text] : typed)
            WaitFor([&, id = id, text = text] { return text ? qtfront::TypeText(dlg, id, text) : qtfront::ClickControl(dlg, id); });
        WaitFor([&] { return qtfront::ClickControl(dlg, ui::IDOK); });
        if (!WaitFor([&] { return OpenModalDialog(c_.dialog) == 0; }, 5000ms)) {
            faults.push_back(where + ": refused, \"" + (boxes_.empty() ? std::string() : boxes_[0]) + "\"");
            Cancel(dlg);
            return;
        }
        // The command opens what it wrote: the load took it when it refused nothing and said nothing.
        std::string path, refusal;
        WaitFor([&] {
            OnUi([&] {
                path = g_programPath;
                refusal = ProgramRefusal() ? ProgramRefusal() : "";
                return true;
            });
            return fs::path(path) == file;
        }, 10000ms);
        std::this_thread::sleep_for(200ms);
        WaitFor([] { return true; });
        if (fs::path(path) != file) faults.push_back(where + ": \"" + path + "\" opened");
        if (!refusal.empty()) faults.push_back(where + ": the load refuses it: " + refusal);
        for (const std::string& b : boxes_) faults.push_back(where + ": says \"" + b + "\"");
    }

private:
    fs::path dir_;
    const GeneratorCase& c_;
    std::vector<std::string> boxes_;
};

// Runs the operator's steps in the real window on a copy of the demo folder against the card
// emulator; the faults they found fail the test.
void InRealWindow(const std::string& tag, const std::function<void(const fs::path&, std::vector<std::string>&)>& steps) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder(tag);
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);
    cardsim::InProcessCard card;
    RealWindow window;
    std::vector<std::string> faults;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        if (!Eventually([&] { return window.Started() && g_machineReady.load() == 1 && g_operatePanel.IsCreated(); })) {
            faults.push_back("the window did not start");
            return;
        }
        steps(dir, faults);
    });
    window.Show("test_generator_fields_qt", operatorThread);

    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << all;
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

class GeneratorFields : public ::testing::TestWithParam<GeneratorCase> {};

TEST_P(GeneratorFields, RefuseNamingTheFieldAndMakeWhatTheLoadTakes) {
    const GeneratorCase& c = GetParam();
    InRealWindow(std::string("genfields-") + c.name, [&c](const fs::path& dir, std::vector<std::string>& faults) {
        Operator user(dir, c);
        user.Refusals(faults);
        for (const auto& [typed, box] : c.together) user.Together(typed, box, faults);
        for (const Typed& t : c.taken) user.Taken(t, faults);
    });
}

// The panel's step fields, left after typing: a step of less than a pulse moves nothing.
TEST(PanelStepFields, RefuseNamingTheFieldAndShowTheStepInForce) {
    InRealWindow("panelsteps", [](const fs::path&, std::vector<std::string>& faults) {
        const ui::Hwnd panel = g_operatePanel.GetSafeHwnd();
        auto fields = [&](const std::vector<int>& ids) {
            for (size_t k = 0; k < ids.size(); ++k) {
                const int id = ids[k], away = ids[(k + 1) % ids.size()];
                std::string name, was;
                OnUi([&] {
                    name = g_operatePanel.FieldName(id);
                    was = g_operatePanel.GetDlgItemText(id);
                    return true;
                });
                for (const char* typed : {"nan", "inf", "1e40", "abc", "-5", "0", "0.0004", "10001"}) {
                    const std::string where = std::to_string(id) + " \"" + typed + "\": ";
                    qtfront::ClickAsUser(panel, id);
                    Eventually([&] { return qtfront::TypeText(panel, id, typed); });
                    qtfront::ClickAsUser(panel, away);
                    std::vector<std::string> boxes;
                    Eventually([&] {
                        for (const std::string& t : qtfront::OpenBoxTexts()) {
                            boxes.push_back(t);
                            qtfront::AnswerNewestBox(ui::IDOK);
                        }
                        return !boxes.empty();
                    }, 5000ms);
                    if (boxes.size() != 1 || boxes[0].rfind(name + ": 须", 0) != 0)
                        faults.push_back(where + "says \"" + (boxes.empty() ? std::string() : boxes[0]) + "\"");
                    if (!Eventually([&] { return qtfront::ShownText(panel, id) == was; }, 3000ms))
                        faults.push_back(where + "the field shows \"" + qtfront::ShownText(panel, id) + "\"");
                }
            }
        };
        fields({1180, 1181, 1182, 1183, 1184});
        ui::Invoke([] {
            g_operatingMode = kOperatingTeach;
            g_teachEditMode = 1;
            g_operatePanel.SetPanelMode(2);
        });
        fields({1115, 1116, 1117, 1118});
    });
}

INSTANTIATE_TEST_SUITE_P(EveryGenerator, GeneratorFields, ::testing::ValuesIn(kGenerators),
                         [](const ::testing::TestParamInfo<GeneratorCase>& info) { return std::string(info.param.name); });

}  // namespace
