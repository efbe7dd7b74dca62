// The tools that write a program from the operator's (the conversions, the logic snippets, the
// two-station merge) keep every line they do not change byte for byte, or refuse naming the line
// or the field with nothing written; a converted program runs to where the operator's ended. A
// CAM line the run takes in any word order is taken by the check too, and a program whose end is
// no end word is refused naming the line. One table, each row a test of its own.
#include <optional>

#include "platform/sys/files.h"
#include "platform/ui/dialog.h"
#include "program/document.h"
#include "resources/ids.h"
#include "tests/differential/differential_fixture.h"

namespace difftest {
namespace {

enum class Tool { kToRelative, kToAbsolute, kSnippet, kMerge, kRun };

struct TextCase {
    const char* name;
    Tool tool;
    std::string program;  // the operator's file (for the merge: both stations' files)
    std::string written;  // the file the tool leaves (part.cnc, temp.n or temp); empty when refused
    std::string box;      // the refusal, or ""
    // The snippet: the position (0 a line, 1 before a contour, 2 after one), the 行 field as typed
    // and the snippet's text.
    int mode = 0;
    const char* line = "1";
    const char* snippet = "WAIT IN1";
    bool readOnly = false;
    long long endX = 0, endY = 0;  // kRun: pulses the run ends at
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

const std::string kBom = "\xEF\xBB\xBF";
const std::string kNote = "\xcb\xb5\xc3\xf7";  // GBK
const std::string kMergeHead = "LABL A0\nIF IN1 GOTO A1\nIF IN2 GOTO A2\nGOTO A0\nLABL A1\n";

TextCase Snippet(const char* name, std::string program, std::string written, std::string box, int mode,
                 const char* line, const char* snippet = "WAIT IN1") {
    TextCase c{name, Tool::kSnippet, std::move(program), std::move(written), std::move(box)};
    c.mode = mode;
    c.line = line;
    c.snippet = snippet;
    return c;
}

// The snippet put before the program's line `line` (1-based), as the editor numbers them.
std::string InsertedBefore(const std::string& program, int line, const std::string& snippet) {
    size_t at = 0;
    for (int l = 1; l < line; ++l) at = program.find('\n', at) + 1;
    return program.substr(0, at) + snippet + "\n" + program.substr(at);
}

// Three contours, each lit by its M07 alone: no gas-on, no gas-off.
const std::string kNoGas =
    "G90\nG00 X0 Y0\nM07\nG01 X10 F3000\nM08\nG00 X20 Y0\nM07\nG01 X30\nM08\nG00 X40 Y0\nM07\nG01 X50\nM08\nM02\n";
// Two contours, each with its own gas-on before and gas-off after.
const std::string kGasEach =
    "G90\nG00 X0 Y0\nM09\nM07\nG01 X10 F3000\nM08\nM10\nG00 X20 Y0\nM09\nM07\nG01 X30\nM08\nM10\nM02\n";
// The gas on once for both contours.
const std::string kGasOnce = "G90\nM09\nG00 X0 Y0\nM07\nG01 X10 F3000\nM08\nG00 X20 Y0\nM07\nG01 X30\nM08\nM10\nM02\n";

TextCase Contour(const char* name, const std::string& program, int mode, const char* k, int before) {
    return Snippet(name, program, InsertedBefore(program, before, "WAIT IN1"), "", mode, k);
}

TextCase Runs(const char* name, std::string program, long long x, long long y, std::string box = "") {
    TextCase c{name, Tool::kRun, std::move(program), "", std::move(box)};
    c.endX = x;
    c.endY = y;
    return c;
}

const TextCase kCases[] = {
    // The end word's line: only the words before it are converted.
    {"ToRelativeKeepsTheWordsAfterTheEndWord", Tool::kToRelative,
     "G90\nG00 X30 Y10\nG01 X40 Y10 F3000\nG00 X0 Y0 M02 G00 X5 Y5\n",
     "G91\nG00 X30.0000 Y10.0000\nG01 X10.0000 Y0.0000 F3000\nG00 X-40.0000 Y-10.0000 M02 G00 X5 Y5\n", ""},
    {"ToAbsoluteKeepsM30AndItsLineAsWritten", Tool::kToAbsolute, "G91\nG01 X5 Y5 F3000\nG00 X-5 Y-2 M30 X7 (end)\n",
     "G90\nG01 X5.0000 Y5.0000 F3000\nG00 X0.0000 Y3.0000 M30 X7 (end)\n", ""},
    {"ToRelativeKeepsSequenceNumbers", Tool::kToRelative,
     "N10 G90\nN20 G00 X10 Y10\nN30 G01 X20 Y10 F3000\nN40 G01 Y30\nN80 M02\n",
     "G91\nN10\nN20 G00 X10.0000 Y10.0000\nN30 G01 X10.0000 Y0.0000 F3000\nN40 G01 Y20.0000\nN80 M02\n", ""},
    {"ToRelativeNumberedGbkCrLfBom", Tool::kToRelative,
     kBom + "N1 G90 (" + kNote + ")\r\n\r\nN2 g01 x5 y5 f3000 ; " + kNote + "\r\nN3 M02\r\n",
     kBom + "G91\r\nN1 (" + kNote + ")\r\n\r\nN2 g01 x5.0000 y5.0000 f3000 ; " + kNote + "\r\nN3 M02\r\n", ""},
    // Only the numbers of the converted words change: the letters' case, the blanks, the comments
    // where they stand.
    {"ToRelativeKeepsSmallLettersAndBlanks", Tool::kToRelative,
     "n10 g90\nn20 g00 x10 y10\nn30 g01 x 20  y10 (cut) f3000\nn40 m02\n",
     "G91\nn10\nn20 g00 x10.0000 y10.0000\nn30 g01 x 10.0000  y0.0000 (cut) f3000\nn40 m02\n", ""},
    {"ToAbsoluteKeepsSmallLettersCrLf", Tool::kToAbsolute, "g91 ; rel\r\ng01 x5 y5 f3000\r\ng00 x-5 y-2\r\nm30\r\n",
     "G90\r\n; rel\r\ng01 x5.0000 y5.0000 f3000\r\ng00 x0.0000 y3.0000\r\nm30\r\n", ""},
    {"ToRelativeModeWordMidLine", Tool::kToRelative, "g90 g00 x10 y10 (a)\ng01 x20 f3000\nM02\n",
     "G91\ng00 x10.0000 y10.0000 (a)\ng01 x10.0000 f3000\nM02\n", ""},
    {"ToRelativePassesOverAProgramNumber", Tool::kToRelative, "G90\nO17\nO18 G01 X5 Y5 F3000 Q2 K3\nM02\n",
     "G91\nO17\nO18 G01 X5.0000 Y5.0000 F3000 Q2 K3\nM02\n", ""},
    {"ToAbsoluteLeavesALabelAfterTheEnd", Tool::kToAbsolute,
     "G91\nG01 X5 Y5 F3000\nM02\nQ7\nG01 X5 Y5 (never called)\nM17\n",
     "G90\nG01 X5.0000 Y5.0000 F3000\nM02\nQ7\nG01 X5 Y5 (never called)\nM17\n", ""},
    {"ToRelativeRefusesACallNamingItsLine", Tool::kToRelative, "G90\nG01 X5 Y5 F3000\nL7 1\nM02\nQ7\nG01 X6\nM17\n",
     "", "第3行的L7无法转换，程序未改变"},
    [] {
        TextCase c{"ToAbsoluteNamesAReadOnlyFile", Tool::kToAbsolute, "G91\r\nG01 X5 Y5 F3000 ; cut\r\nM02", "",
                   "part.cnc为只读文件，程序未改变"};
        c.readOnly = true;
        return c;
    }(),

    // The logic snippets go in between the operator's lines as written.
    Snippet("SnippetAtALineKeepsCommentsAndCase",
            "G90 (M07 in a comment)\ng00 x5 y5 ; M08 here\nM07\nG01 X10 Y5 F3000\nM08\nM02\n",
            "G90 (M07 in a comment)\nWAIT IN1\ng00 x5 y5 ; M08 here\nM07\nG01 X10 Y5 F3000\nM08\nM02\n", "", 0, "2"),
    Snippet("SnippetAfterAContourCrLfGbk",
            kBom + "(" + kNote + ")\r\nG90\r\nM07 ; M08 not yet\r\nG01 X10 Y5 F3000\r\nM08\r\nG00 X0 Y0\r\nM02",
            kBom + "(" + kNote + ")\r\nG90\r\nM07 ; M08 not yet\r\nG01 X10 Y5 F3000\r\nM08\r\nG00 X0 Y0\r\n"
                   "G04 T100\r\nM02",
            "", 2, "1", "G04 T100"),
    Snippet("SnippetBeforeAContourAfterACommentLine", "G90\n; first contour\nM07\nG01 X10 F3000\nM08\nM02\n",
            "G90\n; first contour\nLABL A1\nM07\nG01 X10 F3000\nM08\nM02\n", "", 1, "1", "LABL A1"),
    Snippet("SnippetAtTheEndOfAFileWithoutALineEnd", "G90\nG01 X10 F3000\nM02", "G90\nG01 X10 F3000\nM02\nGOTO A1\n",
            "", 0, "4", "GOTO A1"),
    // Each contour of programs with and without their gas words: before its gas-on or, without
    // one of its own, its laser-on; after its laser-off and gas-off, before the next contour and
    // the end word.
    Contour("BeforeContour1NoGas", kNoGas, 1, "1", 3),
    Contour("BeforeContour2NoGas", kNoGas, 1, "2", 7),
    Contour("BeforeContour3NoGas", kNoGas, 1, "3", 11),
    Contour("AfterContour1NoGas", kNoGas, 2, "1", 7),
    Contour("AfterContour3NoGas", kNoGas, 2, "3", 14),
    Contour("BeforeContour1GasEach", kGasEach, 1, "1", 3),
    Contour("BeforeContour2GasEach", kGasEach, 1, "2", 9),
    Contour("AfterContour1GasEach", kGasEach, 2, "1", 8),
    Contour("AfterContour2GasEach", kGasEach, 2, "2", 14),
    Contour("BeforeContour2GasOnce", kGasOnce, 1, "2", 8),
    Contour("BeforePastTheLastContourGasOnce", kGasOnce, 1, "5", 8),
    Snippet("SnippetRefusesALineThatIsNoNumber", "G90 (keep)\nG01 X10 F3000\nM02\n", "", "行: 须是一个整数", 0, "abc"),
    Snippet("SnippetRefusesALinePastTheProgram", "G90 (keep)\nG01 X10 F3000\nM02\n", "", "行号超出程序范围", 0, "5"),

    // Both stations' lines as written; the second's M03 and M04 become its own outputs.
    {"MergeKeepsTheStationsLines", Tool::kMerge,
     "G90 (M03 here)\ng00 x5 y5 ; m04 note\nm03\nG01 X10 F3000 M02 (done)\n(after the end)\n",
     kMergeHead +
         "G90 (M03 here)\ng00 x5 y5 ; m04 note\nm03\nG01 X10 F3000\nGOTO A0\nLABL A2\nG90 (M03 here)\n"
         "g00 x5 y5 ; m04 note\nm05\nG01 X10 F3000\nGOTO A0\nM02\n",
     ""},

    // A tool length line in each word order a CAM post writes; an end the load does not take.
    Runs("LengthOffsetAfterTheMoveWord", "G90\nG00 G43 H1 Z10. X5. Y5.\nG01 X8. F3000\nM02\n", 8000, 5000),
    Runs("LengthOffsetHBeforeZ", "G90\nG43 H1 Z10. X5. Y5.\nG01 X8. F3000\nM02\n", 8000, 5000),
    Runs("LengthOffsetZBeforeH", "G90\nG43 Z10. H1 X5. Y5.\nG01 X8. F3000\nM02\n", 8000, 5000),
    Runs("ShortEndWordNamesItsLine", "G90\nG01 X5 Y5 F3000\nM2\n", 0, 0, "程序必须以 M02 结束: 第3行的M2不结束程序"),
};

class OperatorText : public Differential, public ::testing::WithParamInterface<TextCase> {
protected:
    std::string Read(const std::string& name) { return ReadFileBytes(dir_ / name); }

    static std::string ReadFileBytes(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The command as its menu item gives it; boxes are recorded, the logic dialog is answered as
    // the operator fills it in: position, snippet, 插入, then closed.
    void Command(int id, const TextCase& c) {
        ui::SetResponder([this, c](const ui::Request& r) {
            if (r.kind == ui::Request::Kind::MessageBox) {
                std::lock_guard lock(mutex_);
                boxes_.push_back(r.text);
                return ui::IDOK;
            }
            if (r.dialog == nullptr || r.dialog->TemplateId() != res::kDlgLogicProgram) return ui::IDCANCEL;
            ui::Dialog& d = *r.dialog;
            d.CheckRadioButton(1117, 1119, 1117 + c.mode);
            d.OnCommand(1117 + c.mode, ui::BN_CLICKED);
            d.SetDlgItemText(1428 + c.mode, c.line);  // 行, 轮廓前 or 轮廓后
            d.SetDlgItemText(1182, c.snippet);
            d.OnCommand(1432, ui::BN_CLICKED);
            return ui::IDCANCEL;
        });
        ui::PostCommand(id);
        ui::Invoke([] {});
        ui::Invoke([] {});
    }
};

TEST_P(OperatorText, KeepsTheOperatorsBytesOrRefusesWithNothingWritten) {
    const TextCase& c = GetParam();
    SCOPED_TRACE(c.program);
    const std::string part = (dir_ / "part.cnc").string();
    const Outcome before = RunProgram(c.program);
    if (c.tool == Tool::kRun) {
        if (c.box.empty()) {
            EXPECT_EQ(before.result, 0);
            EXPECT_EQ(before.boxes, std::vector<std::string>{});
            EXPECT_EQ(before.finding.row, -1);
            EXPECT_EQ(before.keptX, c.endX);
            EXPECT_EQ(before.keptY, c.endY);
            // The preview draws it where the run goes.
            ASSERT_FALSE(before.preview.empty());
            EXPECT_NEAR(before.preview.back().x * 1000.0 / kUmPerPulse, static_cast<double>(c.endX), 1.0);
            EXPECT_NEAR(before.preview.back().y * 1000.0 / kUmPerPulse, static_cast<double>(c.endY), 1.0);
        } else {
            EXPECT_EQ(before.result, 1);
            EXPECT_EQ(before.moveFrames, 0);
            ASSERT_FALSE(before.boxes.empty());
            for (const std::string& b : before.boxes) EXPECT_EQ(b, c.box);
        }
        return;
    }
    const bool converts = c.tool == Tool::kToRelative || c.tool == Tool::kToAbsolute;
    if (converts) {
        ASSERT_EQ(before.result, 0) << (before.boxes.empty() ? std::string() : before.boxes.back());
    }
    const std::string out = c.tool == Tool::kSnippet ? "temp.n" : c.tool == Tool::kMerge ? "temp" : "part.cnc";
    const std::string outBefore = Read(out);
    if (c.readOnly) {
        ASSERT_TRUE(sys::SetReadOnly(part, true));
    }
    const size_t boxesBefore = Boxes().size();
    if (c.tool == Tool::kMerge) {
        Write("a.nc", c.program);
        Write("b.nc", c.program);
        auto chosen = std::make_shared<int>(0);
        SetFileChooser([this, chosen](const std::string&, bool) -> std::optional<std::string> {
            return (dir_ / (++*chosen == 1 ? "a.nc" : "b.nc")).string();
        });
    }
    const int command = c.tool == Tool::kToRelative ? res::kCmdToRelative
                        : c.tool == Tool::kToAbsolute ? res::kCmdToAbsolute
                        : c.tool == Tool::kSnippet    ? res::kCmdLogicProgram
                                                      : res::kCmdMergeStations;
    Command(command, c);
    SetFileChooser(nullptr);
    if (c.readOnly) sys::SetReadOnly(part, false);
    const std::vector<std::string> all = Boxes();
    const std::vector<std::string> boxes(all.begin() + static_cast<long>(boxesBefore), all.end());
    if (!c.box.empty()) {
        EXPECT_EQ(boxes, std::vector<std::string>{c.box});
        EXPECT_EQ(Read("part.cnc"), c.program);
        EXPECT_EQ(Read(out), outBefore);
        return;
    }
    EXPECT_EQ(boxes, std::vector<std::string>{});
    ASSERT_EQ(Read(out), c.written);
    if (!converts) return;
    // The converted program runs to where the operator's ended.
    const Outcome after = RunProgram(c.written);
    ASSERT_EQ(after.result, 0) << (after.boxes.empty() ? std::string() : after.boxes.back());
    EXPECT_NEAR(after.keptX, before.keptX, 1.0);
    EXPECT_NEAR(after.keptY, before.keptY, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Table, OperatorText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace difftest
