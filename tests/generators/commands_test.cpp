// The generator commands headless on the UI thread, with the panel and the card emulator: the
// menu command in, the dialog answered, the files, messages, document and card frames out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/input_scan.h"
#include "platform/ui/frame.h"
#include "platform/ui/view.h"
#include "program/array_dialog.h"
#include "program/document.h"
#include "program/merge.h"
#include "programming/generator_dialogs.h"
#include "programming/generator_programs.h"
#include "programming/generators.h"
#include "resources/resources.h"
#include "tests/panel/panel_fixture.h"

namespace {

using paneltest::PanelFixture;
namespace fs = std::filesystem;

// Holds a frame with its editor view and a document on the UI thread, in a directory of its own. A
// test writes its input files, sets answer_ to play the operator, calls Command and then looks at
// the files, Boxes(), the editor text or the card's frames. answer_ runs while the dialog is open
// and may be asked again after a refusal, so what it refers to must live until Command returns.
class GeneratorTest : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        // The work folder and the settings files all point into dir_, so what the generators read
        // and write lies beside the test's own files.
        std::snprintf(g_workFolder, sizeof g_workFolder, "%s", dir_.c_str());
        g_squareCirclePath = (dir_ / "squre_cir.dat").string();
        g_cardDataPath = (dir_ / "carddata.dat").string();
        g_screwPath = (dir_ / "Screw.dat").string();
        g_chineseUi = 1;
        g_rapidSpeed = 6000;
        g_workFeed = 600;
        g_laserOnWordCount = 0;
        g_laserOffWordCount = 0;
        // Zeroed here so that the 3 two of the tests look for must come from the command.
        g_uiModalState = 0;
        // Boxes are recorded and acknowledged at once. A dialog goes to answer_, or is cancelled
        // when a test has set none; its template id is noted first, which lets a test prove that
        // no dialog came up.
        ui::SetResponder([this](const ui::Request& r) -> int {
            if (r.kind == ui::Request::Kind::MessageBox) {
                std::lock_guard lock(boxMutex_);
                boxes_.push_back(r.text);
                return ui::IDOK;
            }
            dialogs_.push_back(r.dialog ? r.dialog->TemplateId() : 0);
            return answer_ && r.dialog ? answer_(*r.dialog) : static_cast<int>(ui::IDCANCEL);
        });
        // The document is made after the view is active and before the commands are added, since
        // AddGeneratorCommands takes the document it acts on.
        ui::Invoke([this] {
            frame_.Create("Orvex");
            view_ = new COrvexView();
            view_->Create(&frame_);
            draw_.Create(&frame_);
            frame_.SetSplitter(view_, &draw_, 80);
            frame_.SetActiveView(view_);
            COrvexDoc::CreateNewDocument(frame_);
            AddGeneratorCommands(*g_document, frame_);
        });
    }
    void TearDown() override {
        // The windows go on the UI thread, children before the frame. view_ was made with new and
        // DestroyWindow does not delete it, so it is deleted after that, before the base fixture
        // shuts down.
        ui::Invoke([this] {
            view_->DestroyWindow();
            draw_.DestroyWindow();
            frame_.DestroyWindow();
        });
        delete view_;
        g_workFolder[0] = '\0';
        PanelFixture::TearDown();
    }
    // PostCommand only queues the id. The empty Invoke waits its turn behind it, so on return the
    // command has run to its end, dialogs included.
    void Command(int id) {
        ui::PostCommand(id);
        ui::Invoke([] {});
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // A missing file reads as an empty string, so tests that care use fs::exists.
    std::string Read(const std::string& name) {
        std::ifstream f(dir_ / name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string Editor() {
        std::string t;
        ui::Invoke([&] { t = view_->GetWindowText(); });
        return t;
    }
    // X steps of the emulator's segment frames since the last Clear, split by direction.
    struct Steps {
        long long forward = 0, back = 0;
        std::vector<std::pair<int, int>> segments;  // (period, count) of X
    };
    // Adds up group 0, the X axis, of the segment frames sent since mark_. Other frames are
    // skipped by length and tag, and a count of 0 is no X motion; bit 0x0100 of the word marks
    // forward. Segments of 2, 16 and 2 forward steps give forward = 20 and three pairs.
    Steps XSteps() {
        Steps s;
        const auto frames = card().Frames();
        for (size_t i = mark_; i < frames.size(); ++i) {
            const auto& bytes = frames[i];
            if (bytes.size() != kFrameBytes || bytes[2] != kSegmentFrameTag) continue;
            const CardSegmentFrame f = CardSegmentFrame::Decode(bytes.data());
            if (f.group[0].count == 0) continue;
            (f.word & 0x0100 ? s.forward : s.back) += f.group[0].count;
            s.segments.emplace_back(f.group[0].period, f.group[0].count);
        }
        return s;
    }

    ui::Frame frame_;
    COrvexView* view_ = nullptr;
    ui::View draw_;
    std::function<int(ui::Dialog&)> answer_;
    std::vector<int> dialogs_;
    size_t mark_ = 0;  // frames before this one are not counted
};

// Types the texts and presses OK. The dialog checks them only after this returns, so a refusal
// shows up as a box and not here.
int Ok(ui::Dialog& d, std::initializer_list<std::pair<int, const char*>> texts) {
    for (const auto& [id, text] : texts) d.SetDlgItemText(id, text);
    return ui::IDOK;
}

TEST_F(GeneratorTest, RectangleWithoutSettingsPathSaysSoTwiceAndStillWrites) {
    g_squareCirclePath.clear();  // "IOport.dat" was missing at start-up
    answer_ = [](ui::Dialog& d) { return Ok(d, {{1247, "100"}, {1248, "50"}, {1249, "0"}, {1250, "5"}}); };
    Command(32866);
    // Without its settings the speed is 0: the program is written, and its check refuses F0.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"cann't open file 'squre_cir.dat'", "cann't open file 'squre_cir.dat'",
                                                 "CNC程序中有语法错误，请先校验程序\n第5行 速度为0, 不能运行: F0.0"}));
    // The 100 typed in 1247 is the X, and the 50 in 1248 comes out as a negative Y.
    EXPECT_NE(Read("temp").find("G01 X100.000 Y-50.000\n"), std::string::npos);
    EXPECT_EQ(Editor(), Read("temp"));
    EXPECT_EQ(g_uiModalState.load(), 3);
}

TEST_F(GeneratorTest, ReadOnlyTempLeavesDocumentAndSettingsAlone) {
    // The \r\n at the end and the exact compare below would show up a file that was rewritten with
    // the same values but a plain \n.
    const std::string settings = "1.000000,2.000000,0.000000,0.000000,100,3.000000,0.000000,100\r\n";
    Write("squre_cir.dat", settings);
    Write("temp", "G00 X1\nM02\n");
    ASSERT_EQ(::chmod((dir_ / "temp").c_str(), 0444), 0);
    Write("mine.nc", "G01 X7\nM02\n");
    ui::Invoke([&] { g_document->OnOpenDocument((dir_ / "mine.nc").c_str()); });
    for (int id : {32866, 32867}) {
        SCOPED_TRACE(id);
        // A rectangle whose seam does not cross itself, so that only the file can refuse it.
        answer_ = [id](ui::Dialog& d) {
            return id == 32866 ? Ok(d, {{1247, "100"}, {1248, "50"}, {1249, "9"}}) : Ok(d, {{1249, "9"}});
        };
        Command(id);
        EXPECT_EQ(Boxes().back(), "temp为只读文件，请删除");
        EXPECT_EQ(Read("squre_cir.dat"), settings);
        EXPECT_EQ(Read("temp"), "G00 X1\nM02\n");
        EXPECT_EQ(g_document->GetPathName(), (dir_ / "mine.nc").string());
    }
}

TEST_F(GeneratorTest, CircleRemembersItsValuesInTheSettingsFile) {
    // The sixth value is the radius, 3 here, which the dialog must show on opening. On OK it
    // becomes 20 and the seventh 10; the other values survive, though the file is written anew
    // with its own number format.
    Write("squre_cir.dat", "1,2,0,0,100,3,0,100\n4,5,6,7,8,1,2\n9,10,11,12,13,1\n");
    answer_ = [](ui::Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(1249), "3");
        return Ok(d, {{1249, "20"}, {1250, "10"}});
    };
    Command(32867);
    EXPECT_EQ(Read("squre_cir.dat"),
              "1.000000,2.000000,0.000000,0.000000,100,20.000000,10.000000,100\n"
              "4.000000,5.000000,6.000000,7.000000,8.000000,1,2\n"
              "9.000000,10.000000,11.000000,12.000000,13.000000,1\n");
    EXPECT_NE(Read("temp").find("G02 X0 Y0 I20.000 J0 F100\n"), std::string::npos);
}

TEST_F(GeneratorTest, ScribingChecksItsFileAndItsLists) {
    // Without the file the command stops before any dialog opens.
    Command(32854);
    EXPECT_EQ(Boxes().back(), "cann't open file 'carddata.dat'");
    EXPECT_TRUE(dialogs_.empty());

    // A plate of 100 by 50 with margins of 1.
    Write("carddata.dat", "1000,0,0,100.000000,50.000000,1.000000,1.000000,0\n\n\n");
    // 200 characters, one past the limit. The temporary string lives until the whole return
    // expression is done, which is after Ok has used it.
    answer_ = [](ui::Dialog& d) { return Ok(d, {{1236, std::string(200, '1').c_str()}}); };
    Command(32854);
    EXPECT_EQ(Boxes().back(), "小片尺寸最多199个字符、50个数值");
    EXPECT_FALSE(fs::exists(dir_ / "temp"));
    answer_ = [](ui::Dialog& d) { return Ok(d, {{1235, "50"}, {1236, "1"}}); };
    Command(32854);
    EXPECT_EQ(Boxes().back(), "垂直线数: 须是 0 至 49 之间的整数");

    // Spacings beyond the plate are refused before the settings are written.
    answer_ = [](ui::Dialog& d) { return Ok(d, {{1235, "2"}, {1236, "60 50"}}); };
    Command(32854);
    EXPECT_EQ(Boxes().back(), "从左至右划片间距有误");
    EXPECT_EQ(Read("carddata.dat"), "1000,0,0,100.000000,50.000000,1.000000,1.000000,0\n\n\n");
    EXPECT_FALSE(fs::exists(dir_ / "temp"));

    // 60 + 40 is exactly the plate's 100 and passes, where 60 + 50 = 110 did not. The line at X60
    // runs from Y-1 to Y51, the width of 50 plus the margin of 1 at each end.
    answer_ = [](ui::Dialog& d) { return Ok(d, {{1235, "2"}, {1236, "60 40"}}); };
    Command(32854);
    EXPECT_NE(Read("temp").find("G00 X-1.0000 Y-1.0000\nG00 X60.0000 Y-1.0000\nM07\nG01 X60.0000 Y51.0000\n"), std::string::npos) << Read("temp");
    EXPECT_EQ(Editor(), Read("temp"));
}

// A refusal names the field and what it takes; a sheet or a piece of no size, and no line
// either way, would scribe nothing.
TEST_F(GeneratorTest, ScribingRefusesNumbersItCannotUseBeforeWritingAnything) {
    // Valid as it stands, so each refusal below comes from the text typed over it.
    const std::string card = "1000,2,0,100.000000,50.000000,1.000000,1.000000,0\n60 40\n\n";
    Write("carddata.dat", card);
    // 1e40 is too large for a float but still counts as a number and gets the upper limit; 1e999
    // does not fit a double and is reported as no number; abc is refused with the same words as 0.
    const struct {
        int id;
        const char* text;
        const char* box;
    } cases[] = {
        {1236, "60 1e40", "小片长: 须不大于 100000"},  // beyond any table
        {1236, "60 1e999", "小片长: 须是一个数字"},                            // beyond a double
        {1236, "-60 40", "小片长: 须大于 0"},
        {1236, "60 0", "小片长: 须大于 0"},
        {1234, "0", "小片宽 (从下至上): 须大于 0"},
        {1229, "1e40", "片长(X): 须不大于 100000"},
        {1229, "0", "片长(X): 须大于 0"},
        {1230, "abc", "片宽(Y): 须大于 0"},
        {1230, "0", "片宽(Y): 须大于 0"},
        {1231, "-1", "X方向(左=右=): 须不小于 0"},
        {1233, "2.5", "水平线数: 须是 0 至 49 之间的整数"},
        {1237, "-5", "划片速度 (mm/min): 须大于 0"},
        {1237, "1e40", "划片速度 (mm/min): 须在 1 至 2147483647 之间"},
    };
    // answer_ keeps a reference to typed, which may be gone once this returns; the next call sets
    // answer_ anew before it runs a command.
    auto refused = [&](const std::vector<std::pair<int, const char*>>& typed, const char* box) {
        answer_ = [&typed](ui::Dialog& d) {
            for (const auto& [id, text] : typed) d.SetDlgItemText(id, text);
            return ui::IDOK;
        };
        Command(32854);
        ASSERT_FALSE(Boxes().empty());
        EXPECT_EQ(Boxes().back(), box);
        EXPECT_EQ(Read("carddata.dat"), card);
        EXPECT_FALSE(fs::exists(dir_ / "temp"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        refused({{c.id, c.text}}, c.box);
    }
    // One of the two counts may be 0, which means no lines that way, but not both.
    refused({{1233, "0"}, {1235, "0"}}, "水平线数: 与垂直线数不能都为 0");
}

TEST_F(GeneratorTest, CircleWithoutARadiusIsRefused) {
    const std::string settings = "1.000000,2.000000,0.000000,0.000000,100,3.000000,0.000000,100\n";
    Write("squre_cir.dat", settings);
    for (const char* radius : {"-5", "0"}) {
        SCOPED_TRACE(radius);
        answer_ = [radius](ui::Dialog& d) { return Ok(d, {{1249, radius}}); };
        Command(32867);
        ASSERT_FALSE(Boxes().empty());
        EXPECT_EQ(Boxes().back(), "圆半径 ( mm ): 须大于 0");
        EXPECT_FALSE(fs::exists(dir_ / "temp"));
        EXPECT_EQ(Read("squre_cir.dat"), settings);
    }
}

TEST_F(GeneratorTest, ArrayRefusesADistanceBeyondAFloatAndKeepsComments) {
    const std::string program = "; plate\nG90\nG00 X10 Y10 (go to start)\nM07\nG01 X20 Y10 F1200 ; cut\nM08\nM02\n";
    Write("mine.nc", program);
    ui::Invoke([&] { g_document->OnOpenDocument((dir_ / "mine.nc").c_str()); });
    answer_ = [](ui::Dialog& d) { return Ok(d, {{1001, "1e40"}}); };
    Command(32896);
    ASSERT_FALSE(Boxes().empty());
    // The range named is that of a float: 1e40 is a valid double but past 3.4e38.
    EXPECT_EQ(Boxes().back(), "X 距离 mm: 须在 -3.40282e+38 至 3.40282e+38 之间");
    EXPECT_FALSE(fs::exists(dir_ / "temp"));

    // The dialog's values as they stand, twice: the second works on the first's "temp".
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        answer_ = [](ui::Dialog& d) { return Ok(d, {{1001, "0"}}); };
        Command(32896);
        const std::string temp = Read("temp");
        EXPECT_NE(temp.find("; plate\n"), std::string::npos) << temp;
        // The copy in place is the operator's rows as written, comments included.
        EXPECT_NE(temp.find("\nG00 X10 Y10 (go to start)\n"), std::string::npos) << temp;
        EXPECT_NE(temp.find("F1200 ; cut\n"), std::string::npos) << temp;
        // This is what the bracketed comment would turn into if it were squeezed and upper-cased
        // like code.
        EXPECT_EQ(temp.find("GOTOSTART"), std::string::npos) << temp;
    }
}

TEST_F(GeneratorTest, TubeRefusalsLeaveTheOldTemp) {
    Write("temp", "OLD\n");
    const std::string stored = Read("squre_cir.dat");
    // The branch lies within the main pipe: off its axis by what is left, no wider than it.
    answer_ = [](ui::Dialog& d) { return Ok(d, {{1304, "20"}, {1305, "50"}, {1306, "16"}, {1279, "90"}}); };
    Command(32887);
    // A branch of 20 in a pipe of 50 leaves (50 - 20) / 2 = 15 each way, so 16 is refused.
    EXPECT_EQ(Boxes().back(), "偏心距mm ( e ): 须在 -15 至 15 之间");
    EXPECT_EQ(Read("temp"), "OLD\n");
    answer_ = [](ui::Dialog& d) { return Ok(d, {{1304, "100"}, {1305, "50"}, {1306, "0"}, {1279, "90"}}); };
    Command(32887);
    EXPECT_EQ(Boxes().back(), "支管直径mm ( d ): 须不大于 50");
    answer_ = [](ui::Dialog& d) { return Ok(d, {{1304, "20"}, {1305, "50"}, {1306, "0"}, {1279, "90"}, {1280, "400"}}); };
    Command(32887);
    EXPECT_EQ(Boxes().back().substr(Boxes().back().find(':')), ": 须在 0 至 361 之间");
    EXPECT_EQ(Read("temp"), "OLD\n");
    EXPECT_EQ(Read("squre_cir.dat"), stored);  // refused values are not kept
    answer_ = [](ui::Dialog& d) { return Ok(d, {{1304, "20"}, {1305, "50"}, {1306, "0"}, {1279, "90"}, {1280, "5"}}); };
    Command(32887);
    EXPECT_EQ(Read("temp").substr(0, 4), "G90\n");
    // The values are stored in an order of their own: main pipe 50, branch 20, angle 90, offset 0,
    // then the 5 from 1280.
    EXPECT_NE(Read("squre_cir.dat").find("50.000000,20.000000,90.000000,0.000000,5.000000"), std::string::npos);
}

TEST_F(GeneratorTest, SquareTubeAndCylinder) {
    answer_ = [](ui::Dialog& d) { return Ok(d, {{1281, "40"}, {1310, "30"}, {1250, "600"}}); };
    Command(32905);
    EXPECT_EQ(Read("temp").substr(0, 8), "G91\nG64\n");
    EXPECT_EQ(Editor(), Read("temp"));

    // Counts how often the dialog is answered. The first time its defaults are checked and a 0 is
    // typed; each later time OK is pressed on whatever is in the fields, so the refusals go on
    // until the dialog is cancelled.
    int asked = 0;
    answer_ = [&asked](ui::Dialog& d) {
        if (asked++) return Ok(d, {});
        EXPECT_EQ(d.GetDlgItemText(1334), "45");
        EXPECT_EQ(d.GetDlgItemText(1333), "80");
        return Ok(d, {{1334, "0"}});
    };
    // Still the square tube program, which the refused cylinder must leave in place.
    const std::string before = Read("temp");
    Command(32893);
    EXPECT_EQ(Boxes().back().substr(Boxes().back().find(':')), ": 须在 0.046 至 90 之间");  // at the radius 80
    EXPECT_EQ(Read("temp"), before);  // cancelled after the refusals: the old "temp" reopened
    answer_ = [](ui::Dialog& d) {
        static_cast<CCylinderCutDlg&>(d).CheckDlgButton(1401, 1);
        return ui::IDOK;
    };
    Command(32893);
    EXPECT_NE(Read("temp").find("G01 X0.024 Y2  \n"), std::string::npos);
    EXPECT_EQ(Editor(), Read("temp"));
}

TEST_F(GeneratorTest, LogicDialogInsertsSnippetsIntoTheOpenProgram) {
    Write("p.nc", "G00 X1\nM07\nG01 X2\nM08\nM02\n");
    ui::Invoke([&] { g_document->OnOpenDocument((dir_ / "p.nc").c_str()); });
    answer_ = [](ui::Dialog& d) {
        d.SetDlgItemText(1181, "WAIT IN3");  // typed, not yet exchanged
        d.OnCommand(1427, ui::BN_CLICKED);
        d.CheckDlgButton(1117, 0);
        d.CheckDlgButton(1119, 1);
        d.OnCommand(1119, ui::BN_CLICKED);
        d.OnCommand(1432, ui::BN_CLICKED);
        d.SetDlgItemText(1428, "9");
        d.CheckDlgButton(1119, 0);
        d.CheckDlgButton(1117, 1);
        d.OnCommand(1117, ui::BN_CLICKED);
        d.UpdateData(true);
        d.OnCommand(1436, ui::BN_CLICKED);  // line 9 of a program of 7 lines: refused
        return ui::IDOK;
    };
    Command(32904);
    EXPECT_EQ(Read("temp.n"), "WAIT IN3\nG00 X1\nM07\nG01 X2\nM08\nLABL A1\nM02\n");  // before the end word
    EXPECT_EQ(Boxes().back(), "行号超出程序范围");
    EXPECT_EQ(Editor(), Read("temp.n"));
    EXPECT_EQ(g_uiModalState.load(), 3);
}

TEST_F(GeneratorTest, LogicSnippetIntoANewDocumentIsTheWholeProgram) {
    Write("p.nc", "G00 X1\nM02\n");
    ui::Invoke([&] {
        g_document->OnOpenDocument((dir_ / "p.nc").c_str());
        g_document->OnNewDocument();  // File > New: the rows left blank
    });
    answer_ = [](ui::Dialog& d) {
        // WAIT IN1 is the dialog's own text, as nothing was typed for it.
        d.OnCommand(1427, ui::BN_CLICKED);
        d.SetDlgItemText(1182, std::string(72, 'L').c_str());
        d.OnCommand(1432, ui::BN_CLICKED);  // would come back cut on loading
        return ui::IDOK;
    };
    Command(32904);
    // Only the first snippet is there; the 72 characters of the second were refused and left no
    // part in the file.
    EXPECT_EQ(Read("temp.n"), "WAIT IN1\n");
    EXPECT_EQ(Boxes().back(), "指令过长");
}

TEST_F(GeneratorTest, ReadOnlyTempNIsLeftAsItWas) {
    Write("temp.n", "G00 X1\nM02\n");
    ASSERT_EQ(::chmod((dir_ / "temp.n").c_str(), 0444), 0);
    Write("p.nc", "G00 X2\nM02\n");
    ui::Invoke([&] { g_document->OnOpenDocument((dir_ / "p.nc").c_str()); });
    answer_ = [](ui::Dialog& d) {
        d.OnCommand(1427, ui::BN_CLICKED);
        return ui::IDOK;
    };
    Command(32904);
    EXPECT_EQ(Boxes().back(), "temp.n为只读文件，请删除");
    EXPECT_EQ(g_document->GetPathName(), (dir_ / "p.nc").string());
    // Now a second command that writes temp.n, with the English texts. Pitch 2 and length 10 pass
    // the dialog's checks, so the file alone stands in the way.
    answer_ = [](ui::Dialog&) { return static_cast<int>(ui::IDOK); };
    g_chineseUi = 0;
    g_threadPitch = 2;
    g_threadTotalLength = 10;
    Command(32894);
    const std::vector<std::string> boxes = Boxes();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "File temp.n is read only, Please cancel it"), boxes.end());
    EXPECT_EQ(Read("temp.n"), "G00 X1\nM02\n");
}

// An array whose copies would pass the reach, or that would write more lines than a program holds,
// is refused at OK naming the field, with nothing written; one just within is written.
TEST_F(GeneratorTest, ArrayPastTheReachOrTheProgramLinesIsRefusedNamingTheField) {
    for (auto* m : {&g_mmPerPulseX, &g_mmPerPulseY}) *m = 0.001;
    const std::string program = "G90\nG00 X5 Y5\nM07\nG01 X15 Y5 F1500\nM08\nG00 X0 Y0\nM02\n";
    Write("mine.nc", program);
    // A single step past the reach blames the distance; when it takes several, the count is
    // blamed. The program reaches X15, so 101 copies at 1000 end at 100 x 1000 + 15 = 100015 and
    // are refused, while at 999.8 they end at 99995. In a ring the far copy is about twice the
    // centre distance away: 60000 gives 120000, 40000 only 80000.
    struct Case {
        const char* name;
        std::vector<std::pair<int, const char*>> fields;
        bool ring;
        const char* said;  // "" for an array that is written
    } cases[] = {
        {"distance 1e30", {{1001, "1e30"}, {1003, "2"}, {1004, "1"}}, false, "X 距离 mm: 阵列超出行程范围 (±100000 mm)"},
        {"distance below", {{1001, "-100001"}, {1003, "2"}, {1004, "1"}}, false, "X 距离 mm: 阵列超出行程范围 (±100000 mm)"},
        {"count by a distance", {{1001, "100001"}, {1003, "100001"}, {1004, "1"}}, false,
         "X 距离 mm: 阵列超出行程范围 (±100000 mm)"},
        {"count that goes on too far", {{1001, "1000"}, {1003, "101"}, {1004, "1"}}, false,
         "X 方向数量: 阵列超出行程范围 (±100000 mm)"},
        {"Y count", {{1002, "-2000"}, {1003, "1"}, {1004, "60"}}, false, "Y 方向数量: 阵列超出行程范围 (±100000 mm)"},
        {"a distance unused by one copy", {{1001, "1e30"}, {1003, "1"}, {1004, "1"}}, false, ""},
        {"copies within", {{1001, "999.8"}, {1003, "101"}, {1004, "1"}}, false, ""},
        {"more lines than a program holds", {{1001, "1"}, {1002, "1"}, {1003, "100"}, {1004, "100"}}, false,
         "Y 方向数量: 阵列超过 65535 行"},
        {"a row of too many", {{1001, "0.001"}, {1003, "10000"}, {1004, "1"}}, false, "X 方向数量: 阵列超过 65535 行"},
        {"the most lines", {{1001, "0.001"}, {1003, "6553"}, {1004, "1"}}, false, ""},
        {"ring centre far", {{1005, "4"}, {1006, "60000"}, {1007, "0"}}, true, "起点到距阵列中心 X: 阵列超出行程范围 (±100000 mm)"},
        {"ring centre Y far", {{1005, "4"}, {1006, "0"}, {1007, "-60000"}}, true, "起点到距阵列中心 Y: 阵列超出行程范围 (±100000 mm)"},
        {"ring of too many", {{1005, "7500"}, {1006, "10"}, {1007, "10"}}, true, "加工数量: 阵列超过 65535 行"},
        {"ring within", {{1005, "4"}, {1006, "40000"}, {1007, "0"}}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted case writes temp, opens it and may leave its values in g_arraySettings, so
        // all three are put back before the next one.
        fs::remove(dir_ / "temp");
        g_arraySettings = ArraySettings{};
        ui::Invoke([&] { g_document->OnOpenDocument((dir_ / "mine.nc").c_str()); });
        // Boxes() keeps growing over the cases, so only what comes after this count belongs to the
        // current one.
        const size_t boxes = Boxes().size();
        answer_ = [&c](ui::Dialog& d) {
            if (c.ring) {
                d.CheckDlgButton(1458, 1);
                d.OnCommand(1458, ui::BN_CLICKED);
            }
            for (const auto& [id, text] : c.fields) d.SetDlgItemText(id, text);
            return ui::IDOK;
        };
        Command(32896);
        if (*c.said) {
            ASSERT_GT(Boxes().size(), boxes);
            // The first new box is compared, since a refused dialog may be answered again and add
            // more.
            EXPECT_EQ(Boxes()[boxes], c.said);
            EXPECT_FALSE(fs::exists(dir_ / "temp"));
        } else {
            EXPECT_EQ(Boxes().size(), boxes) << Boxes().back();
            ASSERT_TRUE(fs::exists(dir_ / "temp"));
            const std::string temp = Read("temp");
            EXPECT_LE(std::count(temp.begin(), temp.end(), '\n'), 65535);
        }
    }
}

TEST_F(GeneratorTest, ArrayDialogRingSwitchAndUnchosenRadios) {
    // Clicks on 1458 take turns: the first greys the row and column fields and leaves the ring
    // ones, the second does the reverse and puts m_ring back to 0.
    answer_ = [](ui::Dialog& d) {
        auto& a = static_cast<CArrayCutDlg&>(d);
        EXPECT_EQ(a.m_countX, 0);
        EXPECT_EQ(a.m_orderX, -1);
        EXPECT_TRUE(a.GetDlgItem(1005).IsWindowEnabled());  // all enabled at opening
        a.OnCommand(1458, ui::BN_CLICKED);
        EXPECT_FALSE(a.GetDlgItem(1001).IsWindowEnabled());
        EXPECT_TRUE(a.GetDlgItem(1006).IsWindowEnabled());
        a.OnCommand(1458, ui::BN_CLICKED);
        EXPECT_TRUE(a.GetDlgItem(1004).IsWindowEnabled());
        EXPECT_FALSE(a.GetDlgItem(1007).IsWindowEnabled());
        EXPECT_EQ(a.m_ring, 0);
        // A count below 1 is refused: the copies asked for are typed.
        a.SetDlgItemText(1003, "1");
        a.SetDlgItemText(1004, "1");
        return ui::IDOK;
    };
    int orderX = 0, endMode = 0;
    // The dialog is run directly, not by its command, so that its members can be read after
    // DoModal.
    ui::Invoke([&] {
        CArrayCutDlg dlg(&frame_);
        EXPECT_EQ(dlg.DoModal(), ui::IDOK);
        orderX = dlg.m_orderX;
        endMode = dlg.m_endMode;
    });
    EXPECT_EQ(orderX, -1);
    EXPECT_EQ(endMode, -1);
}

// 1 µm per pulse, a small ramp.
void OneMicronPerPulse() {
    // At 0.001 mm a pulse the step counts read as microns: 10 mm is 10000 pulses.
    for (auto* e : {&g_stepEqX, &g_stepEqY, &g_stepEqZ, &g_stepEqC, &g_stepEqA, &g_stepEqB}) *e = 1.0f;
    for (auto* m : {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ, &g_mmPerPulseC, &g_mmPerPulseA, &g_mmPerPulseB})
        *m = 0.001;
    g_speedUnitMmPerSec = 0;
    g_startRateXY[0] = 1000;
    g_startRateC = 1000;
    g_accelStepX = 200;
    g_accelStepC = 200;
    g_jerkPercent = 100;
}

// A pitch of 0 is refused at OK naming the field (it would turn without end), not taken as 1;
// the limit ahead refuses the jog toward it.
TEST_F(GeneratorTest, BusbarRefusesAPitchOf0AndTheLimitRefusesItsJog) {
    OneMicronPerPulse();
    g_threadPitch = 2;
    g_threadTotalLength = 10;
    for (auto& p : g_screwParams) p = 0;
    Steps plus, minus;
    bool refused = false;
    answer_ = [&](ui::Dialog& d) {
        d.SetDlgItemText(1310, "0");
        // With the plus limit closed, the plus jog must send no X steps, while the minus jog still
        // sends its 2. mark_ is moved before each click so that each XSteps covers one move.
        g_limitXPlusCount = 1;
        mark_ = card().FrameCount();
        d.OnCommand(1187, ui::BN_CLICKED);
        plus = XSteps();
        mark_ = card().FrameCount();
        d.OnCommand(1185, ui::BN_CLICKED);  // away from the limit
        minus = XSteps();
        g_limitXPlusCount = 0;
        // OnOK is called directly so that the dialog can be seen to stay open on a pitch of 0. The
        // second OnOK ends it, so kNoAnswer is returned in place of a button.
        d.OnOK();
        refused = !d.Ended();
        d.SetDlgItemText(1310, "1");
        d.OnOK();
        return ui::kNoAnswer;
    };
    Command(32894);
    EXPECT_TRUE(plus.segments.empty());
    EXPECT_EQ(minus.segments, (std::vector<std::pair<int, int>>{{25000, 2}}));
    EXPECT_EQ(minus.back, 2);
    EXPECT_TRUE(refused);
    const std::vector<std::string> boxes = Boxes();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "螺距 H (mm): 须不小于 0.001"), 1);
    // 10 mm at a pitch of 1 is ten turns, 3600 degrees; the 0.1 mm beyond it adds 36.
    EXPECT_NE(Read("temp.n").find("G01 X10.000 Y3600.000\nM08\nG01 X10.100 Y3636.000\n"), std::string::npos)
        << Read("temp.n");
    EXPECT_FLOAT_EQ(g_threadPitch.load(), 1.0f);
}

TEST_F(GeneratorTest, BusbarTeachesPointsWithTheCardAndOpensTempN) {
    OneMicronPerPulse();
    g_threadPitch = 2;
    g_threadTotalLength = 20;
    // The first click moves by this 10 mm, the 10000 pulses expected below.
    g_screwParams[0] = 10;
    g_screwParams[1] = g_screwParams[2] = g_screwParams[3] = 0;
    Steps next, jog, fast, back;
    answer_ = [&](ui::Dialog& d) {
        mark_ = card().FrameCount();
        d.OnCommand(1189, ui::BN_CLICKED);
        next = XSteps();
        EXPECT_FALSE(d.GetDlgItem(1311).IsWindowEnabled());
        mark_ = card().FrameCount();
        d.OnCommand(1187, ui::BN_CLICKED);
        jog = XSteps();
        // The ticked box makes one jog 20 pulses in place of 2, ramped as 2 + 16 + 2.
        d.CheckDlgButton(1110, 1);
        d.OnCommand(1110, ui::BN_CLICKED);
        mark_ = card().FrameCount();
        d.OnCommand(1187, ui::BN_CLICKED);
        fast = XSteps();
        g_emergencyCount = 1;
        mark_ = card().FrameCount();
        d.OnCommand(1187, ui::BN_CLICKED);
        EXPECT_TRUE(XSteps().segments.empty());
        g_emergencyCount = 0;
        // Set last, so that back holds only the moves made after OK.
        mark_ = card().FrameCount();
        return ui::IDOK;
    };
    Command(32894);
    back = XSteps();
    // The executor's own rounding of a ramped move may keep a few pulses.
    EXPECT_NEAR(static_cast<double>(next.forward), 10000, 10);
    EXPECT_EQ(next.back, 0);
    EXPECT_EQ(jog.segments, (std::vector<std::pair<int, int>>{{25000, 2}}));
    EXPECT_EQ(fast.segments, (std::vector<std::pair<int, int>>{{25000, 2}, {10000, 16}, {25000, 2}}));
    EXPECT_EQ(fast.forward, 20);
    // P1 = 10 + 0.002 + 0.02 mm: back by it and 0.5, forward by 0.5.
    EXPECT_NEAR(static_cast<double>(back.back), 10522, 10);
    EXPECT_NEAR(static_cast<double>(back.forward), 500, 10);
    const std::string program = Read("temp.n");
    // The two jogs shift the taught point in X only: 10.022 mm keeps Y1800, five whole turns at
    // pitch 2, and the full 20 mm is ten turns, 3600.
    EXPECT_NE(program.find("G01 X10.022 Y1800\nG01 X20.000 Y3600.000\n"), std::string::npos) << program;
    EXPECT_EQ(Editor(), program);
    // The 10 is stored as it was set, without the 0.022 jogged on top.
    EXPECT_NE(Read("Screw.dat").find("2.000000,20.000000,10.000000"), std::string::npos);
    // The moves gave the machine back: the document took the program into the store.
    EXPECT_EQ(g_motionBusy.load(), 0);
    EXPECT_EQ(g_machineReady.load(), 1);
    EXPECT_STREQ(g_programLines[0].text, "G90");
}

}  // namespace
