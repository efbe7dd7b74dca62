// The coordinate conversions: the converted program runs on the card along the path the operator's
// program ran, and ends where it ended.
#include "program/convert.h"
#include "tests/differential/differential_fixture.h"

namespace difftest {
namespace {

// A program of moves in one mode (to relative: absolute after its G90; to absolute: incremental,
// now and then absolute for a while): lines with an axis word left out, centre and radius arcs
// and rows that continue them, arcs through a point, bare coordinates, layer lines, dwells,
// feeds, line numbers and comments, from a fixed seed.
std::string MovesProgram(unsigned seed, bool toRelative) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto num = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.3f", std::round(v * 1000.0) / 1000.0 + 0.0);
        return std::string(b) == "-0.000" ? std::string("0.000") : std::string(b);
    };
    bool absolute = toRelative;
    double x = 0, y = 0;  // mm, the program point
    std::string out = toRelative ? "G90\n" : (pick(2) ? "G91\n" : "");
    int arc = 0;  // the last move: 0 straight, 2 clockwise arc, 3 counter-clockwise
    bool moved = false;
    // An axis word for the point `to`; the program point follows the value as written.
    auto word = [&](char c, double to, double& at) {
        const std::string w = num(absolute ? to : to - at);
        at = absolute ? std::strtod(w.c_str(), nullptr) : at + std::strtod(w.c_str(), nullptr);
        return std::string(1, c) + w;
    };
    const int lines = 6 + pick(10);
    for (int l = 0; l < lines; ++l) {
        if (!toRelative && pick(10) == 0) {
            absolute = !absolute;
            out += absolute ? "G90\n" : "G91\n";
        }
        std::string line = pick(8) == 0 ? "N" + std::to_string(10 * (l + 1)) + " " : "";
        const int kind = pick(11);
        // (Bare coordinates only after a move word: the check before the run reads absolute ones
        // first in a program as no move.)
        if (kind <= 2 || (kind == 9 && arc == 0 && moved)) {
            const double nx = x + (pick(2001) - 1000) / 100.0, ny = y + (pick(2001) - 1000) / 100.0;
            const bool hasX = pick(5) != 0, hasY = pick(5) != 0 || !hasX;
            if (kind != 9) line += kind == 0 ? "G00 " : (pick(2) ? "G01 " : "G1 ");
            if (hasX) line += word('X', nx, x) + " ";
            if (hasY) line += word('Y', ny, y) + " ";
            if (kind != 0 && pick(2)) line += "F" + std::to_string(1000 + pick(4000));
            arc = 0;
        } else if (kind <= 6) {
            // About a centre from the start; the end on the circle.
            const bool cw = pick(2) != 0;
            const double ci = (pick(801) - 400) / 100.0, cj = (pick(801) - 400) / 100.0;
            const double r = std::hypot(ci, cj);
            if (r < 0.5) continue;
            const double cx = x + ci, cy = y + cj;
            const double a0 = std::atan2(-cj, -ci), a1 = a0 + (cw ? -1 : 1) * (0.3 + pick(250) / 100.0);
            if (kind == 6) {
                // Through a point halfway round.
                const double am = (a0 + a1) / 2;
                const double sx = x, sy = y;
                double px = sx, py = sy;
                line += std::string(cw ? "G02 " : "G03 ") + word('X', cx + r * std::cos(am), px) + " " +
                        word('Y', cy + r * std::sin(am), py) + " ";
                // The end counts from the start in either mode.
                double ex = absolute ? px : sx, ey = absolute ? py : sy;
                line += word('X', cx + r * std::cos(a1), ex) + " " + word('Y', cy + r * std::sin(a1), ey);
                x = ex;
                y = ey;
            } else {
                const bool bare = arc == (cw ? 2 : 3) && pick(3) == 0;
                if (!bare) line += cw ? "G02 " : "G03 ";
                line += word('X', cx + r * std::cos(a1), x) + " ";
                line += word('Y', cy + r * std::sin(a1), y);
                if (kind == 5) {
                    line += " R" + num(r);  // less than half a turn: the shorter arc
                } else {
                    line += " I" + num(ci) + " J" + num(cj);
                }
            }
            if (pick(2)) line += " F" + std::to_string(1000 + pick(4000));
            arc = cw ? 2 : 3;
        } else if (kind == 7) {
            line += pick(2) ? "M07 F500 Z50 P80 N1" : "M08";
        } else if (kind == 8) {
            line += pick(2) ? "G04 P100" : "F" + std::to_string(1000 + pick(4000));
        } else {
            continue;
        }
        moved = moved || kind <= 6;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (pick(6) == 0) line += pick(2) ? " (note)" : " ; note";
        out += line + "\n";
    }
    return out + "M02\n";
}

class ConversionPath : public Differential {
protected:
    // Pulses a point of one run may lie from the other run's path: the card blends a corner a
    // little differently after an absolute word than after an incremental one.
    static constexpr double kTolerance = 25.0;
    // Pulses the ends of the two runs may lie apart.
    static constexpr double kEndTolerance = 1.0;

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
        ASSERT_EQ(before.result, 0) << (before.boxes.empty() ? std::string() : before.boxes.back());
        ASSERT_FALSE(before.run.empty());
        const std::string converted = Converted(toRelative);
        SCOPED_TRACE("converted:\n" + converted);
        EXPECT_EQ(converted.rfind(toRelative ? "G91" : "G90", 0), 0u);
        const Outcome after = RunProgram(converted);
        ASSERT_EQ(after.result, 0) << (after.boxes.empty() ? std::string() : after.boxes.back());
        EXPECT_NEAR(after.keptX, before.keptX, kEndTolerance);
        EXPECT_NEAR(after.keptY, before.keptY, kEndTolerance);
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
    // The issue's program without its G92: it ends where it started; an absolute section after it.
    ExpectSamePath("G91\nG00 X10 Y10\nM07\nG01 X20 Y0 F6000\nG01 X0 Y10\nG02 X10 Y10 I10 J0\nX10 Y-10 I0 J-10\n"
                   "M08\nG00 X-40 Y-20\nG90\nG01 X5 Y5\nG01 Y8\nM02\n",
                   false);
}

// Generated programs, both ways.
TEST_F(ConversionPath, GeneratedProgramsRunTheSamePathBothWays) {
    for (unsigned seed = 0; seed < 24; ++seed) {
        SCOPED_TRACE(seed);
        ExpectSamePath(MovesProgram(seed, seed % 2 == 0), seed % 2 == 0);
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace difftest
