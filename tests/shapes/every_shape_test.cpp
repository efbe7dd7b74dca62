// Every shape of the demo library, each letter it reads typed with what an operator may type and
// saved: it is refused naming the letter, nothing written, or it writes a program that cuts and
// that the program load takes.
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "lintrum_window.h"
#include "program/report.h"
#include "program/store.h"
#include "shapes/draw.h"
#include "shapes/gcode.h"
#include "shapes/library.h"
#include "tests/program/fixture.h"

namespace lintrum {
namespace {

namespace fs = std::filesystem;

struct ShapeCase {
    int number;
    const char* file;
    const char* letters;  // the letters the shape reads
};

// demo/etc/lintr2.lib, entry by entry.
const ShapeCase kShapes[] = {
    {1, "square.a", "A"},   {2, "rect.a", "ABC"},   {3, "circle.a", "A"},     {4, "slot.a", "AB"},
    {5, "flange.a", "ABC"}, {6, "triangle.a", "AB"}, {7, "rounded.a", "ABC"}, {8, "star.pat", ""},
};

const char* const kTyped[] = {"nan", "inf", "1e40", "abc", "-5", "0", "0.0004", "2e6"};

// What the load made of a program: its refusal or its boxes, "" when it took it silently.
std::string LoadRefusal(const std::string& path) {
    progtest::Recorder rec;
    prog::SetReportSink(&rec);
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path.c_str());
    BlankFillProgramLines();
    LoadProgramLines(path.c_str());
    prog::SetReportSink(nullptr);
    std::string said;
    for (const std::string& m : rec.messages) said += m + "\n";
    if (const char* r = ProgramRefusal()) said += r;
    return said;
}

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.file; }

// A box that names the letter among those it names before ": " ("C: 须大于 0", "A、C: ...").
bool NamesLetter(const std::string& box, char letter) {
    const size_t colon = box.find(": ");
    if (colon == std::string::npos) return false;
    const std::string named = box.substr(0, colon);
    for (size_t i = 0; i < named.size();) {
        if (named[i] == letter && (i + 1 == named.size() || named.compare(i + 1, 3, "、") == 0)) return true;
        const size_t next = named.find("、", i);
        if (next == std::string::npos) return false;
        i = next + 3;
    }
    return false;
}

// A move that goes somewhere: a line or an arc.
bool Cuts(const std::string& program) {
    return program.find("G01 ") != std::string::npos || program.find("G02 ") != std::string::npos ||
           program.find("G03 ") != std::string::npos;
}

// The first line that ends where the move before it ended (the program writes X and Y on each).
std::string LineOfNoLength(const std::string& program) {
    std::istringstream in(program);
    std::string line, at;
    while (std::getline(in, line)) {
        if (line.size() < 4 || line[0] != 'G') continue;
        std::string to = line.substr(4, line.find(" I") == std::string::npos ? std::string::npos : line.find(" I") - 4);
        while (!to.empty() && to.back() == ' ') to.pop_back();
        if (line.rfind("G01 ", 0) == 0 && to == at) return line;
        at = to;
    }
    return "";
}

class EveryShape : public LintrumWindow {
protected:
    void Pick(int number) {
        Press(Frame().m_paramBar, kBtnParamExit);
        Paint();
        ClickShape(number);
    }
    // Types into the letter and saves; the box it raised, "" when it wrote temp.n.
    std::string Save(int letter, const std::string& typed) {
        fs::remove(dir_ / "temp.n");
        CParamBar& bar = Frame().m_paramBar;
        const size_t before = Boxes().size();
        if (letter >= 0) ui::Invoke([&] { bar.SetDlgItemText(kParamEdits[letter], typed); });
        Press(bar, kBtnSave);
        return Boxes().size() > before ? Boxes().back() : std::string();
    }
    // Types each size (letter, text) in turn, the last with 保存; the box it raised, "" when it
    // wrote temp.n.
    std::string SaveTyped(const std::vector<std::pair<char, const char*>>& typed) {
        for (size_t k = 0; k + 1 < typed.size(); ++k)
            ui::Invoke([&] { Frame().m_paramBar.SetDlgItemText(kParamEdits[typed[k].first - 'A'], typed[k].second); });
        return Save(typed.back().first - 'A', typed.back().second);
    }
};

class EachShape : public EveryShape, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(EachShape, EachLetterIsRefusedByNameOrWritesACutTheLoadTakes) {
    Start();
    std::vector<std::string> faults;
    {
        const ShapeCase& shape = GetParam();
        const std::string where = std::string(shape.file) + " ";
        // Its own values first, then each letter with each value, the shape picked anew each time.
        std::vector<std::pair<int, std::string>> trials = {{-1, ""}};
        for (const char* l = shape.letters; *l; ++l)
            for (const char* typed : kTyped) trials.emplace_back(*l - 'A', typed);
        for (const auto& [letter, typed] : trials) {
            Pick(shape.number);
            if (g_uiMode != kModeParams) {
                faults.push_back(where + "not picked");
                break;
            }
            const std::string name = where + (letter >= 0 ? std::string(1, static_cast<char>('A' + letter)) + "=" + typed : "as it is");
            const std::string box = Save(letter, typed);
            const bool written = fs::exists(dir_ / "temp.n");
            if (!box.empty()) {
                if (letter < 0 || !NamesLetter(box, static_cast<char>('A' + letter)))
                    faults.push_back(name + ": says \"" + box + "\"");
                if (written) faults.push_back(name + ": refused, yet temp.n is written");
                continue;
            }
            if (!written) {
                faults.push_back(name + ": neither refused nor written");
                continue;
            }
            const std::string program = Read("temp.n");
            if (!Cuts(program)) faults.push_back(name + ": writes no cut:\n" + program);
            if (const std::string l = LineOfNoLength(program); !l.empty()) faults.push_back(name + ": writes " + l);
            if (const std::string said = LoadRefusal((dir_ / "temp.n").string()); !said.empty())
                faults.push_back(name + ": the load says " + said + "\n" + program);
        }
    }
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(DemoLibrary, EachShape, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return "Entry" + std::to_string(info.param.number); });

// Sizes that make the cut cross itself, in every shape with such a limit: a side shorter than
// twice its corner's radius, a slot's straight side below 0, a hole past its outline or another
// hole, a triangle too flat for three decimals; each refused naming the letters together with
// nothing written. The sizes at the limit are taken.
TEST_F(EveryShape, SizesThatCrossTheCutAreRefusedNamingTheirLetters) {
    Start();
    struct Case {
        int shape;
        std::vector<std::pair<char, const char*>> typed;
        const char* box;  // "" when written
    } cases[] = {
        {7, {{'C', "15"}, {'A', "0"}}, "A、C: 切割路径自相交"},  // rounded rectangle
        {7, {{'C', "15"}, {'A', "0.0004"}}, "A、C: 切割路径自相交"},
        {7, {{'C', "15"}, {'A', "10"}}, "A、C: 切割路径自相交"},
        {7, {{'C', "15"}, {'A', "29.999"}}, "A、C: 切割路径自相交"},
        {7, {{'C', "15"}, {'B', "10"}}, "B、C: 切割路径自相交"},
        {7, {{'A', "10"}, {'B', "10"}, {'C', "15"}}, "A、B、C: 切割路径自相交"},
        {7, {{'A', "30"}, {'B', "30"}, {'C', "15"}}, ""},  // a circle of four corners
        {4, {{'A', "-5"}}, "A、B: 切割路径自相交"},          // slot
        {5, {{'C', "55"}}, "A、B、C: 切割路径自相交"},        // flange: the holes past the outline
        {5, {{'B', "30"}}, "A、B、C: 切割路径自相交"},        // and into each other
        {5, {{'C', "50"}}, ""},
        {2, {{'C', "60"}}, "A、B、C: 切割路径自相交"},        // rectangle: the hole past its sides
        {2, {{'C', "49"}}, ""},
        {6, {{'B', "0.0004"}}, "A、B: 切割路径自相交"},       // triangle: back over its base
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shape) + " " + c.box);
        Pick(c.shape);
        EXPECT_EQ(SaveTyped(c.typed), c.box);
        EXPECT_EQ(fs::exists(dir_ / "temp.n"), !*c.box);
        if (!*c.box) {
            EXPECT_EQ(LoadRefusal((dir_ / "temp.n").string()), "");
        }
    }
}

// The sizes that made no cut: each named by its letter; a rounded corner's straight side of no
// length is left out, and the pattern is drawn from its program and comes back as written.
TEST_F(EveryShape, SizesThatMoveNothingAreNamedAndThePatternIsItsOwnProgram) {
    Start();
    struct Case {
        int shape;
        std::vector<std::pair<char, const char*>> typed;
        const char* box;  // "" when written
    } cases[] = {
        {4, {{'B', "0"}}, "B: 须大于 0"},            // slot: half circles of no radius
        {7, {{'C', "0"}}, "C: 须大于 0"},            // rounded rectangle: corners of no radius
        {2, {{'A', "0"}}, "A: 须大于 0"},            // rectangle: two sides of no length
        {2, {{'B', "0"}}, "B: 须大于 0"},
        {4, {{'A', "0"}}, "A: 须大于 0"},            // slot: straight sides of no length
        {6, {{'A', "0"}}, "A: 须大于 0"},            // triangle: a base of no length
        {7, {{'C', "0.0004"}}, "C: 须不小于 0.001"},  // corners written with a radius of 0.000
        {7, {{'A', "30"}, {'C', "15"}}, ""},        // no straight top and bottom side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shape) + " " + c.box);
        Pick(c.shape);
        EXPECT_EQ(SaveTyped(c.typed), c.box);
        EXPECT_EQ(fs::exists(dir_ / "temp.n"), !*c.box);
        if (!*c.box) {
            const std::string program = Read("temp.n");
            EXPECT_EQ(program.find("G01 X30.000 Y0.000\nG01 X30.000 Y0.000"), std::string::npos) << program;
            EXPECT_EQ(LoadRefusal((dir_ / "temp.n").string()), "");
        }
    }
    // The star: its preview draws its program's moves, and 保存 writes the program as it is.
    Pick(8);
    Extents box;
    ui::Invoke([&] { box = GetShapeExtents(); });
    EXPECT_NEAR(box.maxX - box.minX, 131, 1e-6);
    EXPECT_NEAR(box.maxY - box.minY, 85.1 + 38.2, 1e-6);
    EXPECT_EQ(Save(-1, ""), "");
    EXPECT_EQ(Read("temp.n"), Read("etc/star.pat"));
}

}  // namespace
}  // namespace lintrum
