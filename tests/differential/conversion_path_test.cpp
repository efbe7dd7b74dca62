// The coordinate conversions: the converted program runs on the card along the path the operator's
// program ran, and ends where it ended. The commands that rewrite the operator's program (the
// conversions, the array) keep every line they do not change byte for byte, or refuse naming the
// line with the file as it was.
#include "platform/sys/files.h"
#include "platform/ui/dialog.h"
#include "program/convert.h"
#include "program/merge.h"
#include "resources/ids.h"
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
    // little differently after an absolute word than after an incremental one, and not at all
    // where a line that moves nothing (a G90 of its own) stands between the two moves.
    static constexpr double kTolerance = 30.0;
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


// One command on one operator's program: the file it leaves, or the box that refuses it with the
// file as it was. A conversion runs the path the program ran; an array runs the program's path,
// each copy moved, and back to the start. Each row is a test of its own.
struct Rewrite {
    const char* name;
    int command;            // res::kCmdToRelative, kCmdToAbsolute or kCmdArrayCopy
    std::string program;    // the operator's file
    std::string rewritten;  // the file the command leaves; empty when refused
    const char* box;        // the refusal, or ""
    ArraySettings array{};  // typed into the array's dialog
    bool readOnly = false;
};

void PrintTo(const Rewrite& r, std::ostream* os) { *os << r.name; }

ArraySettings Grid(float distX, int countX) {
    ArraySettings a;
    a.distX = distX;
    a.countX = countX;
    return a;
}

ArraySettings Ring(int count, float centreX) {
    ArraySettings a;
    a.ring = 1;
    a.ringCount = count;
    a.ringCenterX = centreX;
    return a;
}

const std::string kBom = "\xEF\xBB\xBF";

const Rewrite kRewrites[] = {
    {"ToRelativeCommentHoldingTheEndWord", res::kCmdToRelative,
     "G90\n(part A: cut, then M02)\nG00 X10 Y10\nM07\nG01 X30 Y10 F6000\nG01 X30 Y20\nM08\nG00 X0 Y0\nM02\n",
     "G91\n(part A: cut, then M02)\nG00 X10.0000 Y10.0000\nM07\nG01 X20.0000 Y0.0000 F6000\nG01 X0.0000 Y10.0000\n"
     "M08\nG00 X-30.0000 Y-20.0000\nM02\n",
     ""},
    {"ToAbsoluteMoveCommentHoldingTheEndWord", res::kCmdToAbsolute,
     "G91\nG00 X10 Y10 (no M02 yet)\nG01 X20 Y0 F3000\nM02\n",
     "G90\nG00 X10.0000 Y10.0000 (no M02 yet)\nG01 X30.0000 Y10.0000 F3000\nM02\n", ""},
    {"ToRelativeEndWithoutLineEnd", res::kCmdToRelative, "G90\nG01 X5 Y5 F3000\nG01 X10 Y5\nM02",
     "G91\nG01 X5.0000 Y5.0000 F3000\nG01 X5.0000 Y0.0000\nM02", ""},
    {"ToAbsoluteM30WithoutLineEndCrLf", res::kCmdToAbsolute, "G91\r\nG01 X5 Y5 F3000\r\nG01 X5 Y0\r\nM30",
     "G90\r\nG01 X5.0000 Y5.0000 F3000\r\nG01 X10.0000 Y5.0000\r\nM30", ""},
    {"ToRelativeEndAndCommentWithoutLineEnd", res::kCmdToRelative, "G90\nG01 X5 Y5 F3000\nM02 (end)",
     "G91\nG01 X5.0000 Y5.0000 F3000\nM02 (end)", ""},
    {"ToAbsoluteCommentAfterTheEnd", res::kCmdToAbsolute, "G91\nG01 X5 Y5 F3000\nM02\n(end of part: keep me)\n",
     "G90\nG01 X5.0000 Y5.0000 F3000\nM02\n(end of part: keep me)\n", ""},
    {"ToRelativeGbkBomCrLf", res::kCmdToRelative,
     kBom + "G90\r\n(\xcb\xb5\xc3\xf7)\r\ng01 x5 y5 f3000 ; \xcb\xb5\r\nM02\r\n",
     kBom + "G91\r\n(\xcb\xb5\xc3\xf7)\r\ng01 x5.0000 y5.0000 f3000 ; \xcb\xb5\r\nM02\r\n", ""},
    {"ToRelativeRefusesG92NamingItsLine", res::kCmdToRelative,
     "G90\nG00 X10 Y10\nG92 X0 Y0\nG01 X20 Y0 F3000\nM02\n", "", "第3行的G92无法转换，程序未改变"},
    {"ToAbsoluteRefusesAReadOnlyProgram", res::kCmdToAbsolute, "G91\r\nG01 X5 Y5 F3000 ; cut\r\nM02", "", "part.cnc为只读文件，程序未改变",
     {}, true},
    {"ArrayOfOneCopyIsTheProgramAgainAndAgain", res::kCmdArrayCopy,
     "; plate\r\nG90\r\nG00 x10 Y 10 (start)\r\nG01 X20 Y10 F3000\r\nG01 X20 Y20\r\nM02\r\n",
     "; plate\r\nG90\r\nG00 x10 Y 10 (start)\r\nG01 X20 Y10 F3000\r\nG01 X20 Y20\r\nG00 X0 Y0 Z0 C0\r\nM02\r\n", "",
     Grid(0, 1)},
    {"ArrayOfTwoCopiesMovesOnlyTheNumbers", res::kCmdArrayCopy,
     "G90\nG00 X10 Y10\nG01 X20 Y10 F3000 ; cut\nG02 X20 Y30 I0 J10\nM02\n",
     "G90\nG00 X10 Y10\nG01 X20 Y10 F3000 ; cut\nG02 X20 Y30 I0 J10\nG00 X100.0000 Y0.0000\nG90\n"
     "G00 X110.0000 Y10.0000\nG01 X120.0000 Y10.0000 F3000 ; cut\nG02 X120.0000 Y30.0000 I0 J10\n"
     "G00 X0 Y0 Z0 C0\nM02\n",
     "", Grid(100, 2)},
    {"ArrayOfAnIncrementalProgramMovesNoIncrement", res::kCmdArrayCopy,
     "G91\nG00 X10 Y10\nG01 X10 Y0 F3000\nG02 X0 Y20 I0 J10\nM02\n",
     "G91\nG00 X10 Y10\nG01 X10 Y0 F3000\nG02 X0 Y20 I0 J10\nG90\nG00 X100.0000 Y0.0000\nG91\nG00 X10 Y10\n"
     "G01 X10 Y0 F3000\nG02 X0 Y20 I0 J10\nG90\nG00 X0 Y0 Z0 C0\nM02\n",
     "", Grid(100, 2)},
    {"RingOfAProgramWithoutAModeWordTurnsItsIncrements", res::kCmdArrayCopy, "G01 X10 Y5 F3000\nG01 X0 Y5\nM02\n",
     "G01 X10 Y5 F3000\nG01 X0 Y5\nG90\nG00 X100.0000 Y0.0000\nG91\nG01 X-10.0000 Y-5.0000 F3000\n"
     "G01 X0.0000 Y-5.0000\nG90\nG00 X0 Y0 Z0 C0\nM02\n",
     "", Ring(2, 50)},
    {"ArrayKeepsTheLinesAfterTheEndAsWritten", res::kCmdArrayCopy,
     "G90\nG01 X10 Y0 F3000\nM02\nQ1 (spare)\ng01 x5\nM17\n",
     "G90\nG01 X10 Y0 F3000\nG00 X100.0000 Y0.0000\nG90\nG01 X110.0000 Y0.0000 F3000\nG00 X0 Y0 Z0 C0\nM02\n"
     "Q1 (spare)\ng01 x5\nM17\n",
     "", Grid(100, 2)},
    {"ArrayKeepsTheWordsAroundTheEndWord", res::kCmdArrayCopy,
     "G90\nG00 X10 Y10 (start)\nG01 X20 Y10 F3000 (cut) M30 G00 X5 ; rest\n(after)\n",
     "G90\nG00 X10 Y10 (start)\nG01 X20 Y10 F3000 (cut)\nG00 X100.0000 Y0.0000\nG90\nG00 X110.0000 Y10.0000 (start)\n"
     "G01 X120.0000 Y10.0000 F3000 (cut)\nG00 X0 Y0 Z0 C0\nM30 G00 X5 ; rest\n(after)\n",
     "", Grid(100, 2)},
    {"ArrayRefusesASubprogramCallNamingItsLine", res::kCmdArrayCopy,
     "G90\nG00 X0 Y0\nL1 2\nM02\nQ1\nG91 G01 X10 F1500\nM17\n", "", "第3行的L1无法阵列，程序未改变", Grid(100, 2)},
    // The copies keep the operator's characters: small letters, blanks, comments where they
    // stand, each line's own end; only the numbers of X and Y move.
    {"ArrayCopiesKeepSmallLettersAndComments", res::kCmdArrayCopy,
     "g90\r\nn5 g00 x10 y 10 (start)\r\nn10 f800 g03 i-10 j0 x0 y20\r\nn15 g01 x60 y30 (go) ; cut\r\nm02\r\n",
     "g90\r\nn5 g00 x10 y 10 (start)\r\nn10 f800 g03 i-10 j0 x0 y20\r\nn15 g01 x60 y30 (go) ; cut\r\n"
     "G00 X100.0000 Y0.0000\r\ng90\r\nn5 g00 x110.0000 y 10.0000 (start)\r\nn10 f800 g03 i-10 j0 x100.0000 y20.0000\r\n"
     "n15 g01 x160.0000 y30.0000 (go) ; cut\r\nG00 X0 Y0 Z0 C0\r\nm02\r\n",
     "", Grid(100, 2)},
    {"RingCopiesKeepSmallLetters", res::kCmdArrayCopy, "g90\ng00 x10 y10\ng01 x20 f3000 (cut)\nm02\n",
     "g90\ng00 x10 y10\ng01 x20 f3000 (cut)\nG00 X100.0000 Y0.0000\ng90\ng00 x90.0000 y-10.0000\n"
     "g01 x80.0000 y-10.0000 f3000 (cut)\nG00 X0 Y0 Z0 C0\nm02\n",
     "", Ring(2, 50)},
    {"RingOfOneIsTheProgramAgainAndAgain", res::kCmdArrayCopy, "G90\nG00 X10 Y10 (start)\nG01 X20 Y10 F3000\nM02",
     "G90\nG00 X10 Y10 (start)\nG01 X20 Y10 F3000\nG00 X0 Y0 Z0 C0\nM02\n", "", Ring(1, 50)},
    {"RingOfTwoTurnsTheSecondCopy", res::kCmdArrayCopy, "G90\nG00 X10 Y10\nG01 X20 Y10 F3000\nG01 Y5\nM02\n",
     "G90\nG00 X10 Y10\nG01 X20 Y10 F3000\nG01 Y5\nG00 X100.0000 Y0.0000\nG90\nG00 X90.0000 Y-10.0000\n"
     "G01 X80.0000 Y-10.0000 F3000\nG01 X80.0000 Y-5.0000\nG00 X0 Y0 Z0 C0\nM02\n",
     "", Ring(2, 50)},
};

class OperatorsProgram : public ConversionPath, public ::testing::WithParamInterface<Rewrite> {
protected:
    // Answers the array's dialog with the row's values typed into it, as the operator does; every
    // box is recorded and answered OK, as the fixture does.
    void TypeIntoArrayDialog(const ArraySettings& a) {
        ui::SetResponder([this, a](const ui::Request& r) {
            if (r.kind == ui::Request::Kind::MessageBox) {
                std::lock_guard lock(mutex_);
                boxes_.push_back(r.text);
                return ui::IDOK;
            }
            if (r.dialog == nullptr || r.dialog->TemplateId() != res::kDlgArray) return ui::IDCANCEL;
            ui::Dialog& d = *r.dialog;
            if ((d.IsDlgButtonChecked(1458) != 0) != (a.ring != 0)) d.GetDlgItem(1458).UserClick();
            d.SetDlgItemText(1001, std::to_string(a.distX));
            d.SetDlgItemText(1002, std::to_string(a.distY));
            d.SetDlgItemText(1003, std::to_string(a.countX));
            d.SetDlgItemText(1004, std::to_string(a.countY));
            d.SetDlgItemText(1005, std::to_string(a.ringCount));
            d.SetDlgItemText(1006, std::to_string(a.ringCenterX));
            d.SetDlgItemText(1007, std::to_string(a.ringCenterY));
            d.CheckRadioButton(1360, 1361, 1360);
            d.CheckRadioButton(1362, 1363, 1362);
            d.CheckRadioButton(1364, 1365, 1364);
            d.CheckRadioButton(1366, 1367, a.endMode == 0 ? 1366 : 1367);
            return ui::IDOK;
        });
    }

    // The command on the document, as its menu item gives it; the file it leaves.
    std::string Command(int command, const std::string& file) {
        ui::PostCommand(command);
        ui::Invoke([] {});
        ui::Invoke([] {});
        return ReadBytes(file);
    }

    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The run of an array of the program: each copy from its own start, turned about the ring's
    // centre or moved along the grid's row, and back to the start, pulses.
    static std::vector<Point> ArrayPath(const std::vector<Point>& run, const ArraySettings& a) {
        std::vector<Point> path;
        const int copies = a.ring ? a.ringCount : a.countX;
        for (int m = 0; m < copies; ++m) {
            const double angle = a.ring ? 2 * M_PI * m / copies : 0.0, c = std::cos(angle), s = std::sin(angle);
            const double cx = a.ringCenterX * 1000.0 / kUmPerPulse, shift = m * a.distX * 1000.0 / kUmPerPulse;
            // The rapid to the copy's own start.
            path.push_back(a.ring ? Point{-1, cx - c * cx, -s * cx} : Point{-1, shift, 0});
            for (Point p : run) {
                if (a.ring) p = {p.row, cx + c * (p.x - cx) - s * p.y, s * (p.x - cx) + c * p.y};
                else p.x += shift;
                path.push_back(p);
            }
        }
        path.push_back({-1, 0, 0});
        return path;
    }
};

TEST_P(OperatorsProgram, KeepsTheRowsAndThePathOrRefusesWithTheFileAsItWas) {
    const Rewrite& c = GetParam();
    SCOPED_TRACE(c.program);
    const std::string part = (dir_ / "part.cnc").string();
    const Outcome before = RunProgram(c.program);
    ASSERT_EQ(before.result, 0) << (before.boxes.empty() ? std::string() : before.boxes.back());
    ASSERT_EQ(ReadBytes(part), c.program);
    if (c.command == res::kCmdArrayCopy) TypeIntoArrayDialog(c.array);
    if (c.readOnly) {
        ASSERT_TRUE(sys::SetReadOnly(part, true));
    }
    const size_t boxesBefore = Boxes().size();
    const std::string file = c.command == res::kCmdArrayCopy ? (dir_ / "temp").string() : part;
    const std::string rewritten = Command(c.command, file);
    const std::vector<std::string> all = Boxes();
    const std::vector<std::string> boxes(all.begin() + static_cast<long>(boxesBefore), all.end());
    if (c.readOnly) sys::SetReadOnly(part, false);
    if (*c.box) {
        EXPECT_EQ(boxes, std::vector<std::string>{c.box});
        EXPECT_EQ(ReadBytes(part), c.program);
        return;
    }
    EXPECT_EQ(boxes, std::vector<std::string>{});
    ASSERT_EQ(rewritten, c.rewritten);

    if (c.command == res::kCmdArrayCopy) {
        // The same array on the array of one copy gives the same file.
        const bool oneCopy = (c.array.ring ? c.array.ringCount : c.array.countX * c.array.countY) == 1;
        if (oneCopy) {
            EXPECT_EQ(Command(c.command, file), c.rewritten);
        }
    }
    const Outcome after = RunProgram(c.rewritten);
    ASSERT_EQ(after.result, 0) << (after.boxes.empty() ? std::string() : after.boxes.back());
    EXPECT_EQ(after.boxes, std::vector<std::string>{});
    if (c.command == res::kCmdArrayCopy) {
        const std::vector<Point> copies = ArrayPath(before.run, c.array);
        EXPECT_EQ(after.keptX, 0);
        EXPECT_EQ(after.keptY, 0);
        EXPECT_EQ(OffPath(after.run, copies), "");
        EXPECT_EQ(OffPath(copies, after.run), "");
    } else {
        EXPECT_NEAR(after.keptX, before.keptX, kEndTolerance);
        EXPECT_NEAR(after.keptY, before.keptY, kEndTolerance);
        EXPECT_EQ(OffPath(after.run, before.run), "");
        EXPECT_EQ(OffPath(before.run, after.run), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OperatorsProgram, ::testing::ValuesIn(kRewrites),
                         [](const ::testing::TestParamInfo<Rewrite>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace difftest
