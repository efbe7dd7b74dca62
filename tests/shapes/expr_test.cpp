// Field texts: plain numbers, parameter and variable substitution, the evaluator's grammar and
// the guards that keep a bad field from hanging or crashing the program.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <climits>
#include <string>

#include "shapes/expr.h"
#include "shapes/shape_file.h"

namespace lintrum {
namespace {

// Checks how field texts turn into numbers, through EvaluateField for the value alone and
// ExpandParamReferences for a status with the value. Both read shared globals: the parameter
// values and the variables of the loaded shape. SetUp zeroes the parameters and frees the shape,
// so a test starts without variables; TearDown frees it again. Variables() loads a new shape,
// which brings its own A to J, so a test sets g_paramValues after it, not before.
class FieldTexts : public ::testing::Test {
protected:
    void SetUp() override {
        for (double& v : g_paramValues) v = 0;
        FreeElementList();
    }
    void TearDown() override { FreeElementList(); }
    // Loads a shape whose element lines define variables.
    static void Variables(const std::string& lines) {
        std::string text;
        for (int i = 0; i < 10; ++i) text += std::string(1, static_cast<char>('A' + i)) + "  0\n";
        ASSERT_TRUE(LoadShapeText(text + lines));
    }
};

TEST_F(FieldTexts, ValuesOfTheOperatorsTable) {
    g_paramValues[0] = 10;  // A
    // Odd texts still give a number: fact(4.7) is 4! = 24, sqrt(-9) drops the sign, the unclosed
    // (3+4 gives 7 and 3+x keeps the 3.
    struct Case {
        const char* text;
        double value;
        double tolerance;
    } cases[] = {
        {"2*A+3", 23, 0},        {"sin(30)", 0.5, 1e-6},   {"abs(-4)", 4, 0},   {"sqrt(-9)", 3, 0},
        {"fact(4.7)", 24, 0},    {"ip(0)", 3.1415927, 1e-6}, {"1\"", 25.4, 1e-5}, {"25.4:", 1, 1e-6},
        {"(3+4", 7, 0},          {"3+", 3, 0},             {"3+x", 3, 0},       {"2*.5", 0, 0},
        {"3,*2", 6, 0},          {"3,5", 35, 0},           {"+3,5", 3, 0},      {"@+4", 0, 0},
        {"5+@", 5, 0},           {"+5", 5, 0},             {"5", 5, 0},         {" 1,000.5", 1000.5, 1e-9},
        {"ABS(-2)", 2, 0},       {"fact(-3)", 1, 0},       {"2^3", 8, 1e-5},    {"-2*3", -6, 0},
        {"", 0, 0},              {"   ", 0, 0},            {"-1.5", -1.5, 0},   {"7-2-1+0", 4, 0},  {"7-2-1", -721, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(EvaluateField(c.text), c.value, c.tolerance);
    }
    // NaN equals nothing, so EXPECT_NEAR in the table could not pass for it.
    EXPECT_TRUE(std::isnan(EvaluateField("-2^2")));  // the minus belongs to the base
}

TEST_F(FieldTexts, StatusNamesWhereTheEvaluationStopped) {
    struct Case {
        const char* text;
        int status;
    } cases[] = {{"(3+4", 0}, {"3+", 0}, {"3+x", 3}, {"2*.5", 3}, {"+3,5", 3}, {"@", 1}, {"3*2", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double v = -1;
        EXPECT_EQ(ExpandParamReferences(c.text, v), c.status);
    }
}

TEST_F(FieldTexts, VariablesAreSubstitutedBeforeParameters) {
    Variables("V;3;A/2;0;0\nV;4;V3+1;0;0\n");
    // A changes after the load, yet V3 gives 8/2 = 4 and V4 gives 5: variables are worked out when
    // used, not when loaded.
    g_paramValues[0] = 8;
    EXPECT_DOUBLE_EQ(EvaluateField("V3*2"), 8);
    EXPECT_DOUBLE_EQ(EvaluateField("v4"), 5);
}

TEST_F(FieldTexts, BadVariablesGiveStatusOneAndZeroInsteadOfLooping) {
    Variables("V;1;V2+1;0;0\nV;2;V1*2;0;0\nV;5;V5;0;0\nV;150;7;0;0\n");
    const char* bad[] = {"V1", "V5+3", "V100", "V150", "V9"};  // a cycle, itself, past 99, never defined
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // Starts off zero, so the check below proves that the call wrote the 0.
        double v = -1;
        EXPECT_EQ(ExpandParamReferences(text, v), 1);
        EXPECT_EQ(v, 0);
    }
    // The table goes with the shape it came from.
    FreeElementList();
    EXPECT_EQ(VariableText(1), nullptr);
}

TEST_F(FieldTexts, HostileTextsEndWithoutCrashOrHang) {
    double v = 0;
    std::string deep(5000, '(');
    deep += "1";
    EXPECT_NO_FATAL_FAILURE(ExpandParamReferences(deep.c_str(), v));
    EXPECT_EQ(ExpandParamReferences(std::string(20000, '1').c_str(), v), 1);  // overlong
    // Every parameter grows to "%f" text: a long run of them passes the bound.
    std::string many(3000, 'A');
    // 1e300 prints as 301 digits, a point and six decimals, 308 characters, so 3000 of them would
    // need 924000.
    g_paramValues[0] = 1e300;
    EXPECT_EQ(ExpandParamReferences(many.c_str(), v), 1);
    // A double overflows past 170!, so infinity is the answer, and multiplying 10^12 factors would
    // hang.
    EXPECT_TRUE(std::isinf(EvaluateField("fact(1000000000000)")));
    EXPECT_EQ(EvaluateField("fact(0)"), 1);
    EXPECT_EQ(SaturateToInt(1e300), INT_MAX);
    EXPECT_EQ(SaturateToInt(-1e300), INT_MIN);
    EXPECT_EQ(SaturateToInt(std::nan("")), 0);
    EXPECT_EQ(SaturateToInt(-2.9), -2);
}

TEST_F(FieldTexts, NumbersIgnoreTheUserLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // A later setlocale may overwrite the returned text, so it is copied first.
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    // A decimal comma would print A as 1,500000, and the table above reads 3,5 as 35.
    g_paramValues[0] = 1.5;
    EXPECT_NEAR(EvaluateField("1.25*2"), 2.5, 1e-6);
    EXPECT_NEAR(EvaluateField("A*2"), 3, 1e-6);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace lintrum
