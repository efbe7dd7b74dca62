// The generators' program texts: the lines each writes for the operator's dimensions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/settings.h"
#include "platform/sys/files.h"
#include "programming/generator_programs.h"

namespace {

// getline drops the newline that ends a line, so a text ending in a newline gives no empty last
// entry and back() is the last program line. The tests index this list from 0.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
}

// The search resumes one character after each hit, not after the whole match, and matches
// substrings: a code inside a longer word or a comment counts too.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A 100 by 50 plate with different overruns in X and Y, so that a swap of the two shows in the
// text. The line counts keep their defaults; a test sets those it needs together with the matching
// spacings.
ScribeSettings Plate() {
    ScribeSettings s;
    s.speed = 1500.7;
    s.lengthX = 100;
    s.widthY = 50;
    s.overX = 2;
    s.overY = 3;
    s.order = 0;
    return s;
}

// The frame starts one overrun left of the plate, at X-2. The speed 1500.7 comes out as F1500: the
// fraction is cut off, not rounded.
TEST(ScribeProgram, NoLinesGivesTheBareFrame) {
    ScribeResult r = BuildScribeProgram(Plate());
    ASSERT_TRUE(r.program);
    EXPECT_EQ(*r.program, "G90\nF1500\nG00 X-2.0000 Y0.0000\nM09\nM08\nG00 X0 Y0\nM10\nM02\n");
}

// The spacings are summed against the plate: 60 + 50 = 110 exceeds the length 100, and 30 + 30 =
// 60 exceeds the width 50. Comma, space and tab all separate the numbers.
TEST(ScribeProgram, SpacingsBeyondThePlateAreRefused) {
    ScribeSettings s = Plate();
    s.vertical = 2;
    s.lengths = "60,50";
    ScribeResult r = BuildScribeProgram(s);
    EXPECT_FALSE(r.program);
    EXPECT_STREQ(r.errorChinese, "从左至右划片间距有误");
    // Starting again from the plain plate drops the bad vertical spacings, so the next refusal can
    // only come from the horizontal ones.
    s = Plate();
    s.horizontal = 2;
    s.widths = "30 30";
    r = BuildScribeProgram(s);
    EXPECT_FALSE(r.program);
    EXPECT_STREQ(r.errorEnglish, "Distance error from down to up");
    s.widths = "25\t25";  // equal sums pass
    EXPECT_TRUE(BuildScribeProgram(s).program);
}

TEST(ScribeProgram, GridCutsBothPhasesAndKeepsTheLaserOnWhenAsked) {
    ScribeSettings s = Plate();
    s.horizontal = 2;
    s.widths = "10,20";
    s.vertical = 2;
    s.lengths = "30 40";
    ScribeResult r = BuildScribeProgram(s);
    ASSERT_TRUE(r.program);
    // Spacings add up: 10,20 cuts at Y10 and Y30, and 30 40 cuts at X30 and X70. Each cut runs
    // past the plate by the overrun, from X-2 to X102 or from Y53 to Y-3, and the next one comes
    // back the other way. The last M08 belongs to the closing frame, not to a cut.
    const std::vector<std::string> expected = {
        "G90", "F1500", "G00 X-2.0000 Y10.0000", "M09",
        "M07", "G01 X102.0000 Y10.0000", "M08", "G00 X102.0000 Y30.0000",
        "M07", "G01 X-2.0000 Y30.0000", "M08",
        "G00 X30.0000 Y53.0000",
        "G00 X30.0000 Y53.0000", "M07", "G01 X30.0000 Y-3.0000", "M08",
        "G00 X70.0000 Y-3.0000", "M07", "G01 X70.0000 Y53.0000", "M08",
        "M08", "G00 X0 Y0", "M10", "M02"};
    EXPECT_EQ(Lines(*r.program), expected);
    s.keepLaserOn = 1;
    // The four cuts lose their own M08, leaving only the one in the closing frame.
    EXPECT_EQ(Count(*BuildScribeProgram(s).program, "M08"), 1);
}

// Both signs flip against the usual pattern: the cut at Y10 ending at X102 becomes Y-10 ending at
// X-102, and the one at X30 ending at Y-3 becomes X-30 ending at Y3.
TEST(ScribeProgram, StartAtTopAndRightToLeftMirrorThePattern) {
    ScribeSettings s = Plate();
    s.horizontal = 1;
    s.widths = "10";
    s.vertical = 1;
    s.lengths = "30";
    s.order = 1;
    s.startTop = 1;
    const std::string p = *BuildScribeProgram(s).program;
    EXPECT_NE(p.find("G01 X-102.0000 Y-10.0000"), std::string::npos) << p;
    EXPECT_NE(p.find("G01 X-30.0000 Y3.0000"), std::string::npos) << p;
}

TEST(WeldPrograms, RectangleCornersFollowTheRadius) {
    const std::string sharp = BuildRectWeldProgram(100, 50, 0, 5);
    EXPECT_EQ(Count(sharp, "G64"), 0);
    EXPECT_EQ(Count(sharp, "G02"), 0);
    // The comparison is on text, so the minus signs of X-0.000 and Y-0.000 matter. After the
    // corner closes, the weld runs on by the overlap of 5 before M08.
    EXPECT_NE(sharp.find("G01 X100.000\nG01 X100.000 Y-50.000\nG01 X0 Y-50.000\nG01 X-0.000 Y-0.000\n"
                         "G01 X5.000 Y0\nM08\nG01 X0 Y0\nM10\nM02\n"),
              std::string::npos)
        << sharp;
    const std::string round = BuildRectWeldProgram(100, 50, 1, 5);
    EXPECT_EQ(Count(round, "G64"), 0);
    EXPECT_EQ(Count(round, "G02"), 4);
    // I0 J-1 puts the centre straight below the arc's start, so a quarter turn ending at X99 Y-1
    // starts at X98 Y0: the first side is 100 less two radii long.
    EXPECT_NE(round.find("G02 X99.000 Y-1.000 I0 J-1.000\n"), std::string::npos);
    EXPECT_EQ(Count(BuildRectWeldProgram(100, 50, 2, 5), "G64"), 1);
}

// An overlap of 0 or 360 ends where the circle closed, so only the full circle is written; 10 adds
// a second arc. The cases started from the centre carry no F900.
TEST(WeldPrograms, CircleOverlapArcOnlyWhenItMovesTheEnd) {
    struct Case {
        double overlap;
        bool centre;
        int arcs;
    } cases[] = {{0, false, 1}, {360, false, 1}, {10, false, 2}, {10, true, 2}, {0, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overlap);
        const std::string p = BuildCircleWeldProgram(20, c.overlap, 900, c.centre);
        EXPECT_EQ(Count(p, "G02"), c.arcs);
        EXPECT_EQ(Count(p, "F900"), c.centre ? 0 : 1);
        const std::string end = "M08\nG00 X0 Y0\nM10\nM02\n";
        EXPECT_EQ(p.substr(p.size() - end.size()), end);
    }
    EXPECT_NE(BuildCircleWeldProgram(20, 0, 900, true).find("G00 X-20.000\n"), std::string::npos);
}

TEST(TubePrograms, IntersectionPointsAndOverlap) {
    // The laser words are globals that outlive a test, so each test relying on them sets the
    // counts itself. One word each way here gives one M07 and one M08 line.
    g_laserOnWordCount = 1;
    std::snprintf(g_laserOnWords[0], kLaserWordChars, "M07");
    g_laserOffWordCount = 1;
    std::snprintf(g_laserOffWords[0], kLaserWordChars, "M08");
    // Equal pipes without eccentricity stay inside the main pipe.
    auto weld = BuildTubeProgram(50, 50, 90, 0, 5, 0, 0);
    ASSERT_TRUE(weld);
    const std::vector<std::string> l = Lines(*weld);
    // Three lines lead in, then 181 points from C0 to C360 in steps of 2 degrees fill l[3] to
    // l[183]. The overlap of 5 adds C360, C362 and C364 as l[184] to l[186], and three lines from
    // M08 on end the program.
    ASSERT_EQ(l.size(), 1u + 2 + 181 + 3 + 3);
    EXPECT_EQ(l[3], "G01 X0.000 C0.000");
    EXPECT_EQ(l[184], "G01 X0.000 C360.000");
    EXPECT_EQ(l[186].substr(l[186].size() - 9), " C364.000");
    EXPECT_EQ(l[187], "M08");
    EXPECT_EQ(l.back(), "M02");
    // An overlap of 0 still writes its first point, so C360 stands twice: once closing the turn
    // and once starting the overlap.
    EXPECT_EQ(Count(*BuildTubeProgram(50, 50, 90, 0, 0, 2, 0), " C360.000\n"), 1 + 1);
    // Here 16 + 20/2 = 26 is more than 50/2 = 25.
    EXPECT_FALSE(BuildTubeProgram(50, 20, 90, 16, 0, 0, 0));  // |e| + d/2 > D/2
    auto hole = BuildTubeProgram(50, 20, 90, 0, 0, 1, 1);
    ASSERT_TRUE(hole);
    EXPECT_EQ(hole->rfind("G00 X0 Y0\nM02\n"), hole->size() - 14);
}

// The coordinates are increments, so adding up each axis gives the net travel: X, Y and Z must
// return to the start while C makes one full turn.
TEST(TubePrograms, SquareTubeMovesCloseOnThemselves) {
    const std::string p = BuildSquareTubeProgram(40, 30, 0, 5, 600);
    EXPECT_NE(p.find("G00 X5 Y0.0000 Z5.000 C0\n"), std::string::npos) << p;
    double sum[4] = {};
    for (const std::string& line : Lines(p)) {
        // Only G0x words followed by a space are moves; the length test comes before line[3] so
        // that a short line is not read past its end.
        if (line.rfind("G0", 0) != 0 || line.size() < 4 || line[3] != ' ') continue;
        const char* axes = "XYZC";
        for (int a = 0; a < 4; ++a) {
            size_t at = line.find(std::string(" ") + axes[a]);
            // Skips the space and the axis letter; atof then stops at the next space.
            if (at != std::string::npos) sum[a] += std::atof(line.c_str() + at + 2);
        }
    }
    EXPECT_NEAR(sum[0], 0, 0.01);
    EXPECT_NEAR(sum[1], 0, 0.01);
    EXPECT_NEAR(sum[2], 0, 0.01);
    EXPECT_NEAR(sum[3], 360, 0.01);
}

TEST(TubePrograms, CylinderAnglesPrintLeftAligned) {
    g_laserOnWordCount = 0;
    g_laserOffWordCount = 0;
    const std::vector<std::string> l = Lines(BuildCylinderProgram(45, 80, 0));
    // Entry l[1 + k] holds the angle 2k. At 45 degrees X is 40 * (1 - cos Y): 0.024 at 2, 40 at 90
    // and 80 at 180. The angle is padded on the right to three characters, so the trailing spaces
    // count.
    ASSERT_EQ(l.size(), 2u + 180 + 1);
    EXPECT_EQ(l[2], "G01 X0.024 Y2  ");
    EXPECT_EQ(l[1 + 45], "G01 X40.000 Y90 ");
    EXPECT_EQ(l[1 + 90], "G01 X80.000 Y180");
    EXPECT_EQ(Lines(BuildCylinderProgram(45, 80, -1)).size(), 3u);
    EXPECT_FALSE(CylinderAngleUsable(0));
    EXPECT_FALSE(CylinderAngleUsable(180));
    EXPECT_TRUE(CylinderAngleUsable(45));
}

// With a pitch of 2, X5 is 2.5 turns and gets 3 (Y1080), and X7.4 is 3.7 turns and gets 4 (Y1440).
// The end at X20 is exactly 10 turns, Y3600. The entry of 0.1 writes no point.
TEST(BusbarProgram, WholeTurnsToEachPoint) {
    const float l[4] = {5, 7.4f, 0.1f, 0};
    const float p[4] = {5, 7.4f, 0, 0};
    const std::string prog = BuildBusbarProgram(2, 20, l, p);
    EXPECT_NE(prog.find("G01 X5.000 Y1080\nG01 X7.400 Y1440\nG01 X20.000 Y3600.000\nM08\n"
                        "G01 X20.200 Y3636.000\nG60\nM10\nG01 X-0.5\nG01 X0\nM02\n"),
              std::string::npos)
        << prog;
    const float none[4] = {0.1f, 0, 0, 0};
    // The four are the end, the 0.2 past it, X-0.5 and X0: no point in between.
    EXPECT_EQ(Count(BuildBusbarProgram(1, 10, none, none), "G01 X"), 4);
}

TEST(LogicSnippets, InsertionLineByMode) {
    std::vector<std::string> prog;
    for (int i = 1; i <= 14; ++i) prog.push_back("N" + std::to_string(i));
    prog[2] = "M09";
    prog[3] = "M07";
    prog[9] = "M08";  // line 10 ends the first contour
    prog[11] = "M09";
    prog[12] = "M07";
    EXPECT_EQ(SnippetLine(2, 0, 0, 1, prog), 12);
    EXPECT_EQ(SnippetLine(2, 0, 0, 5, prog), 15);  // fewer contours: after the whole program
    EXPECT_EQ(SnippetLine(1, 0, 1, 0, prog), 3);
    EXPECT_EQ(SnippetLine(1, 0, 9, 0, prog), 12);  // before the last M09
    EXPECT_EQ(SnippetLine(0, 7, 1, 1, prog), 7);
    // The codes are words: one in a comment, or inside a longer word, is none.
    std::vector<std::string> decoy = prog;
    decoy[5] = "G01 X5 (M08 here)";
    decoy[6] = "M090";
    decoy[7] = "(M07) G01 X1";
    for (auto [mode, before, after] : {std::tuple{2, 0, 1}, {1, 1, 0}, {1, 9, 0}})
        EXPECT_EQ(SnippetLine(mode, 0, before, after, decoy), SnippetLine(mode, 0, before, after, prog));
    const std::string text = InsertSnippetText(prog, 12, "WAIT IN1");
    EXPECT_EQ(Lines(text)[11], "WAIT IN1");
    EXPECT_EQ(Lines(text)[10], "N11");
    EXPECT_EQ(InsertSnippetText({}, 1, "LABL A1"), "LABL A1\n");
    // A line one past the end appends.
    EXPECT_EQ(Lines(InsertSnippetText({"G00 X1", "M02"}, 3, "GOTO A1")).back(), "GOTO A1");
}

TEST(GeneratorDemoFiles, ReadAndWriteBackUnchanged) {
    const std::string demo = ORVEX_SOURCE_DIR "/demo/";
    const auto out = std::filesystem::temp_directory_path() / ("orvex-gen-demo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(out);
    // The square and circle values pass from reader to writer through shared state, not through an
    // argument as the scribe settings do.
    ASSERT_TRUE(ReadSquareCircle(demo + "squre_cir.dat"));
    ASSERT_TRUE(WriteSquareCircle((out / "squre_cir.dat").string()));
    EXPECT_EQ(sys::ReadFile((out / "squre_cir.dat").string()), sys::ReadFile(demo + "squre_cir.dat"));
    ScribeSettings s;
    ASSERT_TRUE(ReadCardData(demo + "carddata.dat", s));
    ASSERT_TRUE(WriteCardData((out / "carddata.dat").string(), s));
    EXPECT_EQ(sys::ReadFile((out / "carddata.dat").string()), sys::ReadFile(demo + "carddata.dat"));
    EXPECT_TRUE(BuildScribeProgram(s).program);  // the shipped spacings fit the plate
    std::filesystem::remove_all(out);
}

// Rewritten in place from a file with awkward bytes, each file reads back as what was written:
// a second write gives the same file.
TEST(GeneratorDemoFiles, AFileWrittenFromAnAwkwardOneReadsBackTheSame) {
    const std::string demo = ORVEX_SOURCE_DIR "/demo/";
    const auto out = std::filesystem::temp_directory_path() / ("orvex-gen-awkward-" + std::to_string(::getpid()));
    std::filesystem::create_directories(out);
    ScribeSettings scribe;
    const struct {
        const char* name;
        std::function<bool(const std::string&)> read, write;
    } files[] = {
        {"squre_cir.dat", ReadSquareCircle, WriteSquareCircle},
        {"carddata.dat", [&](const std::string& p) { return ReadCardData(p, scribe); },
         [&](const std::string& p) { return WriteCardData(p, scribe); }},
    };
    const struct {
        const char* what;
        std::function<std::string(std::string)> edit;
    } edits[] = {
        {"CR and NUL before the last line end", [](std::string t) { return t.insert(t.size() - 1, std::string("\r\0", 2)); }},
        {"two CRs before the last line end", [](std::string t) { return t.insert(t.size() - 1, "\r\r"); }},
        {"CR at the end of the text", [](std::string t) { return t + "\r"; }},
        {"NUL inside a line", [](std::string t) { return t.insert(t.size() / 3, std::string(1, '\0')); }},
        {"CR LF line ends", [](std::string t) {
             std::string o;
             for (char c : t) o += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return o;
         }},
        {"nan", [](std::string t) { return t.replace(t.find_first_of("0123456789"), 1, "nan"); }},
    };
    for (const auto& f : files) {
        const std::string path = (out / f.name).string(), text = *sys::ReadFile(demo + f.name);
        for (const auto& e : edits) {
            SCOPED_TRACE(std::string(f.name) + ", " + e.what);
            // Loading the demo file first gives every edit the same starting values, so nothing
            // left by the previous edit can leak into this one.
            ASSERT_TRUE(f.read(demo + f.name));
            ASSERT_TRUE(sys::ReplaceFile(path, e.edit(text)));
            ASSERT_TRUE(f.read(path));
            ASSERT_TRUE(f.write(path));
            // The first rewrite may differ from the awkward input; what must hold is that reading
            // and writing it again changes nothing.
            const std::string once = *sys::ReadFile(path);
            ASSERT_TRUE(f.read(path));
            ASSERT_TRUE(f.write(path));
            EXPECT_EQ(*sys::ReadFile(path), once);
        }
    }
    std::filesystem::remove_all(out);
}

}  // namespace
