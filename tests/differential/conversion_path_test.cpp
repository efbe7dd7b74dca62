// The coordinate conversions: the converted program runs on the card along the path the operator's
// program ran, and ends where it ended.
#include "program/convert.h"
#include "tests/differential/differential_fixture.h"

namespace difftest {
namespace {

class ConversionPath : public Differential {
protected:
    // Pulses a point of one run may lie from the other run's path.
    static constexpr double kTolerance = 3.0;

    // The program text after the conversion of the file the last run opened.
    std::string Converted(bool toRelative) {
        bool converted = false;
        ui::Invoke([&] { converted = ConvertProgramFile(toRelative); });
        EXPECT_TRUE(converted);
        std::ifstream in(dir_ / "part.cnc", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Every point of `a` lies on the path of `b`; the first point that does not, or "".
    static std::string OffPath(const std::vector<Point>& a, const std::vector<Point>& b) {
        std::vector<Point> line{{-1, 0, 0}};
        line.insert(line.end(), b.begin(), b.end());
        const std::vector<double> allow(line.size(), kTolerance);
        size_t hint = 0;
        for (const Point& p : a) {
            const double d = Beyond(p.x, p.y, line, allow, hint);
            if (d > 0) {
                std::ostringstream m;
                m << "(" << p.x << ", " << p.y << ") lies " << d + kTolerance << " pulses off";
                return m.str();
            }
        }
        return "";
    }

    void ExpectSamePath(const std::string& program, bool toRelative) {
        SCOPED_TRACE(program);
        const Outcome before = RunProgram(program);
        ASSERT_EQ(before.result, 0);
        ASSERT_FALSE(before.run.empty());
        const std::string converted = Converted(toRelative);
        SCOPED_TRACE("converted:\n" + converted);
        EXPECT_EQ(converted.rfind(toRelative ? "G91" : "G90", 0), 0u);
        const Outcome after = RunProgram(converted);
        ASSERT_EQ(after.result, 0);
        EXPECT_NEAR(after.keptX, before.keptX, kTolerance);
        EXPECT_NEAR(after.keptY, before.keptY, kTolerance);
        EXPECT_EQ(OffPath(after.run, before.run), "");
        EXPECT_EQ(OffPath(before.run, after.run), "");
    }
};

TEST_F(ConversionPath, ToRelativeRunsTheSamePath) {
    // Lines, a centre arc and the row that continues it, a radius arc, arcs through a point in the
    // plane and in space, a row of bare coordinates, a layer line and comments.
    ExpectSamePath("G90\nG00 X10 Y10\nM07 F5000 Z50 P80 N1 (layer)\nG01 X20 Y0 F6000\nG02 X30 Y10 I10 J0\n"
                   "X40 Y0 I0 J-10\nG03 X50 Y0 R5\nG02 X55 Y5 X60 Y0\nG12 X65 Y5 Z0 X70 Y0 Z0\nG01 X30 Y-5\n"
                   "X12.3456 Y-7.891\nM08\n"
                   "G00 X0 Y0\nM02\n",
                   true);
}

TEST_F(ConversionPath, ToAbsoluteRunsTheSamePath) {
    // The program without its G92: it ends where it started; an absolute section after it.
    ExpectSamePath("G91\nG00 X10 Y10\nM07\nG01 X20 Y0 F6000\nG01 X0 Y10\nG02 X10 Y10 I10 J0\nX10 Y-10 I0 J-10\n"
                   "M08\nG00 X-40 Y-20\nG90\nG01 X5 Y5\nG01 Y8\nM02\n",
                   false);
}

}  // namespace
}  // namespace difftest
