// The G-code written for a shape: exact lines for a square, the gas codes of the keyword
// machines, later contours, the origin at the box corner, arcs and the "s" and "p" lines.
#include <cstring>
#include <string>

#include "fixture.h"
#include "shapes/gcode.h"
#include "shapes/shape_file.h"
#include "shapes/state.h"

namespace lintrum {
namespace {

using test::ShapeFolder;

// Loads shapes from text and compares the program BuildGCode makes of them. The text is the ten
// parameter lines from Params() followed by element lines, whose coordinates are relative to the
// point before. The builder also depends on the global g_machineName, so the test of the gas codes
// sets it first, and TearDown clears it and frees the element list.
class GCode : public ShapeFolder {
protected:
    void TearDown() override {
        g_machineName[0] = '\0';
        FreeElementList();
        ShapeFolder::TearDown();
    }
};

constexpr const char* kSquare = "M;0;0\nL;10;0\nL;0;10\nL;-10;0\nL;0;-10\n";

TEST_F(GCode, SquareOnPlainAndKeywordMachines) {
    ASSERT_TRUE(LoadShapeText(Params() + kSquare));
    std::strcpy(g_machineName, "LASER");
    EXPECT_EQ(BuildGCode(),
              "G90\nG00 X0.000 Y0.000\nM07\nG01 X10.000 Y0.000\nG01 X10.000 Y10.000\nG01 X0.000 Y10.000\n"
              "G01 X0.000 Y0.000\nM08\nM02\n");
    // The keyword counts inside a longer name too, and adds M09 before M07 and M10 before M08.
    std::strcpy(g_machineName, "A VELD_ORVEX 2");
    EXPECT_EQ(BuildGCode(),
              "G90\nG00 X0.000 Y0.000\nM09\nM07\nG01 X10.000 Y0.000\nG01 X10.000 Y10.000\nG01 X0.000 Y10.000\n"
              "G01 X0.000 Y0.000\nM10\nM08\nM02\n");
}

TEST_F(GCode, ContoursArcsAndTheBoxCorner) {
    // The box starts at x -5, so 5 is added to x: the second contour starts at 5+5 = 10.
    ASSERT_TRUE(LoadShapeText(Params() + "M;-5;0\nL;10;0\nM;0;5\nL;1;0\n"));
    EXPECT_EQ(BuildGCode(),
              "G90\nG00 X0.000 Y0.000\nM07\nG01 X10.000 Y0.000\nM08\nG00 X10.000 Y5.000\nM07\nG01 X11.000 Y5.000\n"
              "M08\nM02\n");
    ASSERT_TRUE(LoadShapeText(Params() + "M;10;0\nCC;0;10;0;5\nCW;0;-10;0;-5\n"));
    EXPECT_EQ(BuildGCode(),
              "G90\nG00 X10.000 Y0.000\nM07\nG03 X10.000 Y10.000  I0.000 J5.000\n"
              "G02 X10.000 Y0.000  I0.000 J-5.000\nM08\nM02\n");
}

TEST_F(GCode, SAndPLinesSkipTheFirstElement) {
    // The first S is dropped; in the second 3.9 is cut to 3 and A*1.5 is 2*1.5 = 3.000.
    ASSERT_TRUE(LoadShapeText(Params(2) + "S;1;first;1\nS;3.9;thick;A*1.5\nFM;ab;cd\nL;1;0\n"));
    EXPECT_EQ(BuildGCode(), "G90\ns  3  thick     3.000\np ab cd\nG01 X1.000 Y0.000\nM08\nM02\n");
}

TEST_F(GCode, TheFileIsReplacedWhole) {
    ASSERT_TRUE(LoadShapeText(Params() + kSquare));
    // Longer than the program, so a tail left behind would show.
    Write("temp.n", std::string(5000, 'x'));
    ASSERT_TRUE(WriteGCodeFile((dir_ / "temp.n").string()));
    EXPECT_EQ(Read("temp.n"), BuildGCode());
}

}  // namespace
}  // namespace lintrum
