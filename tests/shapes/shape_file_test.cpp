// Shape description files: parameter defaults, element lines and their end points, and files
// that are missing, short or end without a line end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "shapes/draw.h"
#include "shapes/shape_file.h"
#include "shapes/state.h"

namespace lintrum {
namespace {

std::string Params(const char* first = "A  0") {
    std::string s = std::string(first) + "\n";
    for (char c = 'B'; c <= 'J'; ++c) s += std::string(1, c) + "  0\n";
    return s;
}

TEST(ShapeFile, EndPointsFollowTheElementLines) {
    ASSERT_TRUE(LoadShapeText("# comment\n@ another\n" + Params() + "M;20;30\nL;10;0\n#;a comment line\nCW;0;0;5;0\n"));
    ASSERT_EQ(g_elementList.size(), 4u);
    EXPECT_EQ(g_elementList[0].kind, "M");  // the head
    const double expected[3][2] = {{20, 30}, {30, 30}, {30, 30}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(g_elementList[i + 1].x, expected[i][0]);
        EXPECT_DOUBLE_EQ(g_elementList[i + 1].y, expected[i][1]);
    }
    // The last is a full circle about (35, 30) with radius 5.
    Extents e = GetShapeExtents();
    EXPECT_DOUBLE_EQ(e.maxX, 40);
    EXPECT_DOUBLE_EQ(e.minY, 0);  // the head's (0, 0) is part of every box
    EXPECT_DOUBLE_EQ(e.maxY, 35);
}

TEST(ShapeFile, FieldsByKindAndParameterDefaults) {
    ASSERT_TRUE(LoadShapeText(Params("A  12.5") + "T;1;2;hello\nFM;x;y\nS;3;name;4.5\nL;A;0\r\nV;7;A*2;0;0\n"));
    EXPECT_DOUBLE_EQ(g_paramValues[0], 12.5);
    ASSERT_EQ(g_elementList.size(), 6u);
    EXPECT_EQ(g_elementList[1].text3, "hello");
    EXPECT_EQ(g_elementList[1].text4, "0.00");
    EXPECT_EQ(g_elementList[2].text1, "x");
    EXPECT_EQ(g_elementList[2].text4, "0.00");
    EXPECT_EQ(g_elementList[3].text3, "4.5");
    // S and FM do not move; the CR LF line end is gone from the field.
    EXPECT_DOUBLE_EQ(g_elementList[4].x, 1 + 12.5);
    EXPECT_EQ(g_elementList[4].text2, "0");
    ASSERT_NE(VariableText(7), nullptr);
    EXPECT_EQ(*VariableText(7), "A*2");

    // New parameters move every end point.
    ParamEntry table[10];
    for (int i = 0; i < 10; ++i) table[i] = {static_cast<char>('A' + i), 0};
    table[0].value = 100;
    PropagateParams(table);
    EXPECT_DOUBLE_EQ(g_elementList[4].x, 101);
    EXPECT_DOUBLE_EQ(g_paramValues[0], 100);
}

TEST(ShapeFile, BrokenFilesGiveAnEmptyShapeNeverACrash) {
    // The last element line without a line end is lost.
    ASSERT_TRUE(LoadShapeText(Params() + "L;1;0\nL;0;1"));
    EXPECT_EQ(g_elementList.size(), 2u);
    // Short of the ten parameter lines: the head only.
    EXPECT_FALSE(LoadShapeText("A  1\nB  2\n"));
    EXPECT_EQ(g_elementList.size(), 1u);
    EXPECT_FALSE(LoadShapeText(""));
    EXPECT_EQ(g_elementList.size(), 1u);
    // Element lines short of fields, blank and overlong lines.
    ASSERT_TRUE(LoadShapeText(Params() + "CC\n\nL;5\n;;;\n" + std::string(600, 'L') + "\nL;1;1\n"));
    EXPECT_DOUBLE_EQ(g_elementList.back().x, 6);
    // A V line numbered outside 0 to 99 defines nothing.
    ASSERT_TRUE(LoadShapeText(Params() + "V;150;3;0;0\nV;-1;3;0;0\n"));
    for (int n = 0; n < 100; ++n) EXPECT_EQ(VariableText(n), nullptr);

    namespace fs = std::filesystem;
    g_etcFolder = (fs::temp_directory_path() / ("lintrum-missing-" + std::to_string(::getpid()))).string() + "/";
    EXPECT_FALSE(LoadShapeFile("nothing.a"));
    EXPECT_EQ(g_elementList.size(), 1u);
}

}  // namespace
}  // namespace lintrum
