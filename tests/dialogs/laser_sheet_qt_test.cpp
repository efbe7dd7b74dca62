// 参数 > 激光电源参数 in the real window under the offscreen platform, on a copy of the demo folder:
// an OK that changes nothing writes no file, one changed value rewrites one word of the program,
// and every number field of every page stores what is typed (it shows it again after the sheet
// reopens and after laserpower.dat is read again as at start-up) or refuses it at OK, naming
// itself and what it takes, with the typed text still in the field and no file written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/card_link.h"
#include "core/settings.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "platform/qt/frontend.h"
#include "platform/sys/files.h"
#include "platform/ui/beep.h"
#include "platform/ui/propsheet.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/ids.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"
#include "tools/cardsim/inprocess.h"

namespace fs = std::filesystem;

namespace {

bool Ready(const RealWindow& window) {
    return Eventually([&] { return window.Started() && g_machineReady.load() == 1 && g_operatePanel.IsCreated(); });
}

void Settle() {
    ui::Invoke([] {});
    ui::Invoke([] {});
}

ui::PropertySheet* SheetOf(ui::Hwnd h) { return dynamic_cast<ui::PropertySheet*>(ui::FromHandle(h)); }

// The sheet opened by the menu, or 0.
ui::Hwnd OpenSheet() {
    if (!qtfront::TriggerMenuCommand(res::kCmdLaserPowerParams)) return 0;
    ui::Hwnd sheet = 0;
    Eventually([&] { return (sheet = NewestModalDialog()) != 0 && SheetOf(sheet) != nullptr; });
    return sheet;
}

// The page of that index, shown by a click on its tab.
ui::Hwnd ShowPage(ui::Hwnd sheet, int index) {
    ui::Hwnd page = 0;
    Eventually([&] {
        qtfront::ClickControl(sheet, ui::PropertySheet::kFirstTab + index);
        Settle();
        bool shown = false;
        ui::Invoke([&] {
            ui::PropertySheet* s = SheetOf(sheet);
            if (!s) return;
            page = s->GetPage(index)->GetSafeHwnd();
            shown = s->GetActiveIndex() == index && s->GetPage(index)->IsWindowVisible();
        });
        return shown;
    });
    return page;
}

bool Enabled(ui::Hwnd dialog, int id) {
    bool enabled = false;
    ui::Invoke([&] {
        if (auto* d = dynamic_cast<ui::Dialog*>(ui::FromHandle(dialog))) enabled = d->GetDlgItem(id).IsWindowEnabled();
    });
    return enabled;
}

std::string FieldText(ui::Hwnd dialog, int id) {
    std::string text;
    ui::Invoke([&] {
        if (auto* d = dynamic_cast<ui::Dialog*>(ui::FromHandle(dialog))) text = d->GetDlgItem(id).GetWindowText();
    });
    return text;
}

std::string FieldName(ui::Hwnd dialog, int id) {
    std::string name;
    ui::Invoke([&] {
        if (auto* d = dynamic_cast<ui::Dialog*>(ui::FromHandle(dialog))) name = d->FieldName(id);
    });
    return name;
}

// OK clicked: the sheet closed (nullopt), or the text of the box it raised, answered.
std::optional<std::string> ClickOk(ui::Hwnd sheet) {
    std::string box;
    const bool settled = Eventually([&] {
        if (NewestModalDialog() == sheet && qtfront::OpenBoxTexts().empty()) qtfront::ClickControl(sheet, ui::IDOK);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::vector<std::string> open = qtfront::OpenBoxTexts();
        if (!open.empty()) box = open.back();
        return !open.empty() || NewestModalDialog() == 0;
    });
    if (!settled) return std::string("(the sheet neither closed nor said a word)");
    if (box.empty()) {
        Settle();
        return std::nullopt;
    }
    qtfront::AnswerNewestBox(ui::IDOK);
    Eventually([] { return qtfront::OpenBoxTexts().empty(); });
    Settle();
    return box;
}

// Two texts of the same float ("0.0004" and "4e-04").
bool SameNumber(const std::string& a, const std::string& b) {
    char* endA = nullptr;
    char* endB = nullptr;
    const float x = std::strtof(a.c_str(), &endA), y = std::strtof(b.c_str(), &endB);
    return *endA == '\0' && *endB == '\0' && !a.empty() && x == y;
}

void CancelSheet(ui::Hwnd sheet) {
    Eventually([&] {
        if (NewestModalDialog() == sheet) qtfront::ClickControl(sheet, ui::IDCANCEL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return NewestModalDialog() == 0;
    });
    Settle();
}

// The operator's program of layers: layer 1's power beyond what its field takes, so the sheet
// shows the table's; its feeds and the rest of its words what the program says.
const std::string kProgram =
    "G90\r\nM07 F5000 Z50 P80 N1\r\nF2500 (layer one speed)\r\nG01 X10 Y0\r\nM08\r\n"
    "N120 M07 F4000 Z40 P70 N2 (layer two N1)\r\nF1800\r\nG01 X0 Y0\r\nM08\r\nM02\r\n";

TEST(LaserSheetInRealWindow, AnOkThatChangesNothingWritesNothingAndOneChangeRewritesOneWord) {
    DemoFolderSession folder("lsheetok");
    cardsim::InProcessCard card;
    const fs::path program = folder.dir / "prog.cnc";
    { std::ofstream(program, std::ios::binary) << kProgram; }
    SetFileChooser([program](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    RealWindow window;
    std::string untouched = "not run", shown, afterChange, changedFiles;
    std::optional<std::string> firstOk = "not run", secondOk = "not run", widthOk = "not run";
    std::string afterWidth;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Ready(window));
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdFileOpen));
        ASSERT_TRUE(Eventually([] { return g_lastLineIndex.load() > 3; }));
        Settle();
        const auto before = FolderFiles(folder.dir);
        ui::Hwnd sheet = OpenSheet();
        ASSERT_NE(sheet, 0);
        const ui::Hwnd page0 = ShowPage(sheet, 0);
        for (int id : {1441, 1442, 1443, 1250, 1449, 1453, 1451, 1251}) shown += FieldText(page0, id) + " ";
        // Every page shown, and the start stage's 分段数 entered and left: no value changes.
        for (int index : {1, 2, 3}) ShowPage(sheet, index);
        const ui::Hwnd page1 = ShowPage(sheet, 1);
        ui::Invoke([&] {
            auto* d = dynamic_cast<ui::Dialog*>(ui::FromHandle(page1));
            d->OnCommand(1444, ui::EN_SETFOCUS);
            d->OnCommand(1444, ui::EN_KILLFOCUS);
            d->OnCommand(1443, ui::EN_SETFOCUS);
            d->OnCommand(1443, ui::EN_KILLFOCUS);
        });
        firstOk = ClickOk(sheet);
        untouched = ChangedFiles(before, FolderFiles(folder.dir));

        // Layer 2's DA power changed: its P word alone is rewritten.
        sheet = OpenSheet();
        ASSERT_NE(sheet, 0);
        const ui::Hwnd powers = ShowPage(sheet, 0);
        ASSERT_TRUE(Eventually([&] { return qtfront::TypeText(powers, 1449, "50"); }));
        secondOk = ClickOk(sheet);
        afterChange = ReadFileBytes(program);
        changedFiles = ChangedFiles(before, FolderFiles(folder.dir), true);

        // Layer 1's pulse width typed in pulse-width mode gives its duty; the corner duty the
        // operator set stays.
        sheet = OpenSheet();
        ASSERT_NE(sheet, 0);
        const ui::Hwnd page = ShowPage(sheet, 0);
        ASSERT_TRUE(Eventually([&] {
            if (!Enabled(page, 1446)) qtfront::ClickControl(page, 1448);
            Settle();
            return Enabled(page, 1446);
        }));
        ASSERT_TRUE(Eventually([&] { return qtfront::TypeText(page, 1446, "0.0004"); }));
        ui::Invoke([&] { dynamic_cast<ui::Dialog*>(ui::FromHandle(page))->OnCommand(1446, ui::EN_KILLFOCUS); });
        widthOk = ClickOk(sheet);
        sheet = OpenSheet();
        ASSERT_NE(sheet, 0);
        const ui::Hwnd again = ShowPage(sheet, 0);
        for (int id : {1446, 1443, 1445}) afterWidth += FieldText(again, id) + " ";
        CancelSheet(sheet);
    });
    window.Show("test_laser_sheet_qt", operatorThread);
    EXPECT_EQ(firstOk, std::nullopt);
    EXPECT_EQ(untouched, "");
    EXPECT_EQ(shown, "60 5000 50 2500 70 4000 40 1800 ");
    EXPECT_EQ(secondOk, std::nullopt);
    std::string expected = kProgram;
    expected.replace(expected.find("P70"), 3, "P5.000");
    EXPECT_EQ(afterChange, expected);
    EXPECT_EQ(changedFiles, "Options.dat rewritten\nlaserpower.dat rewritten\nprog.cnc rewritten\nprog.cncpa added\n");
    EXPECT_EQ(widthOk, std::nullopt);
    EXPECT_EQ(afterWidth, "4e-04 0.2 30 ");  // 5000 Hz, as the program says
}

// One number field of a page: what it says it takes after its name, what it is given beyond its
// range and in it, and the letters of the values it refuses.
struct SheetField {
    int page, id;
    const char* takes;
    const char* past;   // a value past its range, or none
    const char* valid;  // a value in range the sheet would not show by itself, or none
    const char* refuses;
    const char* pageName = nullptr;  // the page a field of the same label on other pages is named by
};

// What the field says to a probe: what it takes, or, for inf and 1e40 where that bound is one the
// value meets (above 0), the bound it breaks.
std::string Says(const SheetField& f, char probe) {
    const std::string takes = f.takes;
    const bool lowerOnly = takes.rfind("须不小于", 0) == 0 || (takes.rfind("须大于", 0) == 0 && takes.find("且") == std::string::npos);
    if (lowerOnly && probe == 'i') return "须是一个有限的数字";
    if (lowerOnly && probe == 'b') return "须在 -3.40282e+38 至 3.40282e+38 之间";
    return takes;
}

// The values typed, each with its letter; 'L' the field's value past its range, 'v' its valid one.
struct Probe {
    char letter;
    std::string text;
};

std::vector<Probe> ProbesOf(const SheetField& f) {
    std::vector<Probe> p = {{'n', "nan"}, {'i', "inf"}, {'b', "1e40"}, {'t', "abc"},
                            {'-', "-5"},  {'0', "0"},   {'s', "0.0004"}};
    if (f.past) p.push_back({'L', f.past});
    if (f.valid) p.push_back({'v', f.valid});
    return p;
}

constexpr const char* kPercent = "须在 0 至 100 之间";
constexpr const char* kFrequency = "须在 5 至 40000 之间";
constexpr const char* kSpeed = "须大于 0.01 且不大于 6000";
constexpr const char* kNotNegative = "须不小于 0";

struct Column {
    const char* name;
    std::vector<SheetField> fields;
};

std::vector<SheetField> Layers(const int (&ids)[5], const char* takes, const char* past, const char* refuses) {
    std::vector<SheetField> out;
    for (int id : ids) out.push_back({0, id, takes, past, nullptr, refuses});
    return out;
}

// Page 0 in its columns (the pulse widths in pulse-width mode, at the demo's 1000 Hz at most
// 1 ms), then the stage pages.
const std::vector<Column> kColumns = {
    {"DaPower", Layers({1441, 1449, 1450, 1457, 1458}, kPercent, "101", "nibt-L")},
    {"Frequency", Layers({1442, 1453, 1454, 1461, 1462}, kFrequency, "50000", "nibt-0sL")},
    {"Duty", Layers({1443, 1451, 1452, 1459, 1460}, kPercent, "101", "nibt-L")},
    {"PulseWidth", Layers({1446, 1455, 1456, 1463, 1464}, "须在 0 至 1 之间", "2", "nibt-L")},
    {"Speed", Layers({1250, 1251, 1252, 1253, 1254}, kSpeed, "6001", "nibt-0sL")},
    {"Distance", Layers({1255, 1256, 1257, 1258, 1259}, kNotNegative, nullptr, "nibt-")},
    {"Single",
     {{0, 1444, kPercent, "101", nullptr, "nibt-L"},
      {0, 1445, kPercent, "101", nullptr, "nibt-L"},
      {0, 1447, kPercent, "101", nullptr, "nibt-L"},
      {0, 1472, "须大于 0 且不大于 2047.5", "2048", nullptr, "nibt-0L"}}},
    {"StartStage",
     {{1, 1443, kNotNegative, nullptr, nullptr, "nibt-"},
      {1, 1444, "须是 2 至 7 之间的整数", "8", "3", "nibt-0sL", "开始阶段"}}},
    {"EndStage",
     {{2, 1445, kNotNegative, nullptr, nullptr, "nibt-"},
      {2, 1114, "须是 1 至 8 之间的整数", "9", "1", "nibt-0sL", "收尾阶段"}}},
    {"DotStage",
     {{3, 1446, kNotNegative, nullptr, nullptr, "nibt-"},
      {3, 1447, "须是 0 至 5 之间的整数", "6", "2", "nibt-sL", "打点阶段"}}},
};

void PrintTo(const Column& c, std::ostream* os) { *os << c.name; }

class LaserSheetFields : public ::testing::TestWithParam<Column> {};

TEST_P(LaserSheetFields, EachValueIsStoredAsTypedOrRefusedNamingTheFieldAndNothingIsWritten) {
    const Column& column = GetParam();
    DemoFolderSession folder(std::string("lsheet") + column.name);
    cardsim::InProcessCard card;
    RealWindow window;
    std::vector<std::string> faults;
    std::string table;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Ready(window));
        ui::Hwnd sheet = 0, page = 0;
        // The sheet open on the field's page, in pulse-width mode for a width.
        auto open = [&](const SheetField& f) {
            sheet = OpenSheet();
            if (sheet == 0) return false;
            page = ShowPage(sheet, f.page);
            const bool width = f.id == 1446 || f.id == 1455 || f.id == 1456 || f.id == 1463 || f.id == 1464;
            if (f.page == 0 && width)
                Eventually([&] {
                    if (Enabled(page, f.id)) return true;
                    qtfront::ClickControl(page, 1448);
                    Settle();
                    return Enabled(page, f.id);
                });
            Settle();
            return page != 0;
        };
        for (const SheetField& f : column.fields) {
            const std::string at = std::to_string(f.id) + " ";
            std::string refused;
            if (!open(f)) {
                faults.push_back(at + "the sheet did not open");
                break;
            }
            const std::string name = FieldName(page, f.id);
            if (f.pageName && name != std::string(f.pageName) + " 分段数") faults.push_back(at + "named \"" + name + "\"");
            for (const Probe& probe : ProbesOf(f)) {
                const std::string what = at + "\"" + probe.text + "\": ";
                const auto before = FolderFiles(folder.dir);
                if (!Eventually([&] { return qtfront::TypeText(page, f.id, probe.text); }, std::chrono::seconds(5))) {
                    faults.push_back(what + "could not be typed");
                    continue;
                }
                const std::optional<std::string> box = ClickOk(sheet);
                if (box) {
                    refused += probe.letter;
                    const std::string says = name + ": " + Says(f, probe.letter);
                    if (*box != says) faults.push_back(what + "says \"" + *box + "\", not \"" + says + "\"");
                    const std::string changed = ChangedFiles(before, FolderFiles(folder.dir));
                    if (!changed.empty()) faults.push_back(what + "refused, yet " + changed);
                    if (FieldText(page, f.id) != probe.text)
                        faults.push_back(what + "refused, yet the field shows \"" + FieldText(page, f.id) + "\"");
                    continue;
                }
                // Taken: the reopened sheet shows it, and so does it after laserpower.dat is read
                // again as start-up reads it.
                for (const bool reread : {false, true}) {
                    if (reread) ui::Invoke([] { ReadLaserPower(g_laserPowerPath); });
                    if (!open(f)) {
                        faults.push_back(what + "the sheet did not open again");
                        break;
                    }
                    const std::string now = FieldText(page, f.id);
                    if (!SameNumber(now, probe.text))
                        faults.push_back(what + "taken, then shown as \"" + now + "\"" + (reread ? " after reading the file" : ""));
                    if (!reread) CancelSheet(sheet);
                }
            }
            CancelSheet(sheet);
            table += at + refused + " ";
            if (refused != f.refuses)
                faults.push_back(at + "refuses \"" + refused + "\", expected \"" + f.refuses + "\"");
        }
    });
    window.Show("test_laser_sheet_qt", operatorThread);
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << column.name << " " << table << "\n" << faults.size() << " faults:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(EveryPage, LaserSheetFields, ::testing::ValuesIn(kColumns),
                         [](const ::testing::TestParamInfo<Column>& info) { return std::string(info.param.name); });

}  // namespace
