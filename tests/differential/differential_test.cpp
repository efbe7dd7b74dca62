// One reading of every line: each program is previewed, checked and run through the runner against
// the card emulator, and the run must end every line where the preview ends it (to one pulse)
// and take the path the preview draws between (point by point, against the card's frames),
// and refuse before any motion a line the checker refuses. The golden corpus and generated
// programs that mix set-up, unit, plane, mode, scale, mirror, offset and move words on one line.
#include "tests/differential/differential_fixture.h"

namespace difftest {
namespace {

// --- the generated programs ---

// A program of set-up, unit, plane, mode, scale, mirror, offset and move words in random order
// on single lines (fixed seed), with comments and blank lines. Its moves stay short whatever
// the scale, and its arcs end on their circles.
std::string Generate(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto chance = [&](int percent) { return pick(100) < percent; };
    auto num = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.3f", v);
        std::string s = b;
        return s == "-0.000" ? std::string("0.000") : s;
    };
    bool absolute = false;
    double lastX = 0, lastY = 0;  // the program point, mm (unscaled): a unit word leaves it where it is
    double unitMm = 1.0;          // mm per program unit (G20, G21, G22)
    double scale = 1.0, g51 = 1.0;
    bool linear = true;  // the modal motion is straight: a bare X Y continues it
    std::ostringstream out;
    // The forms CAM post-processors write: a byte-order mark, a header of set-up words, a comment
    // that names an end word.
    if (chance(10)) out << "\xEF\xBB\xBF";
    if (chance(15)) out << "(part for M30 bolts)\n";
    if (chance(30)) {
        static const char* const kHeaders[] = {"G17 G90 G21", "G90 G21", "G21 G90 G17", "G17 G91 G21", "G20 G91"};
        const std::string h = kHeaders[pick(5)];
        out << h << "\n";
        absolute = h.find("G90") != std::string::npos;
        if (h.find("G20") != std::string::npos) scale = unitMm = 25.4;
    }
    const int lines = 6 + pick(10);
    for (int l = 0; l < lines; ++l) {
        if (chance(5)) {
            out << (chance(50) ? "\n" : "(a note)\n");
            continue;
        }
        // A change of unit on a row of its own, as a program joined from two files has it.
        if (chance(6)) {
            const bool inch = unitMm != 25.4;
            out << (inch ? "G20" : "G21") << "\n";
            scale = unitMm = inch ? 25.4 : 1.0;
            continue;
        }
        std::vector<std::string> setup;
        const int nSetup = pick(3);
        // A distance word shares a row with a move now and then (the preview draws no move there).
        const bool modeRow = chance(20);
        if (modeRow) setup.push_back(chance(50) ? "G90" : "G91");
        for (int s = 0; s < nSetup; ++s) {
            switch (pick(12)) {
                case 0:
                case 1:
                    if (chance(15)) setup.push_back(chance(50) ? "G90" : "G91");
                    break;
                case 2: setup.push_back("G21"); break;
                case 3: setup.push_back(chance(50) ? "G20" : "G22"); break;
                case 4: setup.push_back(chance(50) ? "G51 P2" : "G51 P0.5"); break;
                case 5: setup.push_back("G50"); break;
                case 6: setup.push_back(std::string("G1") + static_cast<char>('7' + pick(3))); break;
                case 7: setup.push_back(chance(50) ? "G24" : "G25"); break;
                case 8:
                    if (chance(30)) setup.push_back("G92 X" + num(pick(20)) + " Y" + num(pick(20)));
                    break;
                case 9:
                    if (chance(40)) setup.push_back(std::string("G5") + static_cast<char>('4' + pick(6)));
                    break;
                case 10: setup.push_back("G64"); break;
                default: setup.push_back("G60"); break;
            }
        }
        std::shuffle(setup.begin(), setup.end(), rng);
        // The set-up words before the move act on it: the generator follows them in order.
        const int movePos = pick(static_cast<int>(setup.size()) + 1);
        auto apply = [&](const std::string& w) {
            if (w == "G90") absolute = true;
            if (w == "G91") absolute = false;
            if (w == "G21") scale = unitMm = 1.0;
            if (w == "G20") scale = unitMm = 25.4;
            if (w == "G22") scale = unitMm = 0.001;
            if (w.rfind("G51", 0) == 0) {
                g51 = std::strtod(w.c_str() + 5, nullptr);
                scale *= g51;
            }
            if (w == "G50") scale /= g51;
            if (w.rfind("G92", 0) == 0) {
                lastX = std::strtod(w.c_str() + 5, nullptr) * unitMm;
                lastY = std::strtod(w.c_str() + w.find('Y') + 1, nullptr) * unitMm;
            }
            if (w.rfind("G5", 0) == 0 && w.size() == 3 && w[2] >= '4') lastX = lastY = 0;
        };
        std::string line;
        if (chance(10)) line += "N" + std::to_string(10 * (l + 1)) + " ";
        for (int s = 0; s <= static_cast<int>(setup.size()); ++s) {
            if (s == movePos && !(modeRow && chance(80)) && !(s > 0 && setup[s - 1].rfind("G51", 0) == 0)) {
                // A move of up to 15 mm whatever the scale: its words in program units.
                const double unit = 1.0 / scale;
                int kind = pick(linear ? 6 : 5);
                // Most arcs lead their row: the preview leaves the sixth word of an arc row unread.
                if ((kind == 2 || kind == 3 || kind == 4) && s > 0 && chance(70)) kind = 1;
                auto target = [&](double dx, double dy, std::string& xs, std::string& ys) {
                    const double px = std::round(dx * unit * 1000.0) / 1000.0;
                    const double py = std::round(dy * unit * 1000.0) / 1000.0;
                    // An absolute word: the point in the unit in force, and the travel.
                    xs = num(absolute ? lastX / unitMm + px : px);
                    ys = num(absolute ? lastY / unitMm + py : py);
                    if (absolute) {
                        lastX = std::strtod(xs.c_str(), nullptr) * unitMm;
                        lastY = std::strtod(ys.c_str(), nullptr) * unitMm;
                    }
                    return std::pair<double, double>(px, py);
                };
                std::string xs, ys;
                const double dx = (pick(3001) - 1500) / 100.0, dy = (pick(3001) - 1500) / 100.0;
                if (kind <= 1 || kind == 5) {
                    target(dx / 2, dy / 2, xs, ys);
                    const std::string feed = std::to_string(2000 + pick(3000));
                    if (kind == 5) {
                        line += "X" + xs + " Y" + ys + " ";
                    } else if (kind == 0) {
                        line += "G00 X" + xs + " Y" + ys + " ";
                    } else if (s == 0 && chance(15)) {
                        // The G word after the axes, or F first: the G word governs the row.
                        line += chance(50) ? "X" + xs + " Y" + ys + " G01 F" + feed + " " : "F" + feed + " G01 X" + xs + " Y" + ys + " ";
                    } else {
                        // Now and then a blank between F and its number.
                        line += "G01 X" + xs + " Y" + ys + (chance(10) ? " F " : " F") + feed + " ";
                    }
                    linear = true;
                } else {
                    // An arc: a centre, an angle, the end on the circle.
                    const bool cw = chance(50);
                    const double ci = (pick(801) - 400) / 100.0, cj = (pick(801) - 400) / 100.0;
                    const double r = std::hypot(ci, cj);
                    const double a0 = std::atan2(-cj, -ci);
                    const double a1 = a0 + (cw ? -1 : 1) * (0.3 + pick(250) / 100.0);
                    const double ax = ci + r * std::cos(a1), ay = cj + r * std::sin(a1);
                    const auto [px, py] = target(ax, ay, xs, ys);
                    line += std::string(cw ? "G02" : "G03") + " X" + xs + " Y" + ys;
                    const double pi = std::round(ci * unit * 1000.0) / 1000.0, pj = std::round(cj * unit * 1000.0) / 1000.0;
                    if (kind == 4 || r * unit < 0.5) {
                        // The R form; now and then a radius the run cannot place.
                        const double chord = std::hypot(px, py);
                        const double rr = chance(8) ? chord * 0.3 : chord * (0.5 + pick(100) / 100.0) + 0.01;
                        // A negative R is the longer arc.
                        line += " R" + num(chance(25) ? -rr : rr);
                    } else {
                        // The end rounded to a micrometre: the centre is taken from the words.
                        line += " I" + num(pi) + " J" + num(pj);
                    }
                    if (chance(50)) line += " F" + std::to_string(2000 + pick(3000));
                    line += " ";
                    linear = false;
                }
            }
            if (s < static_cast<int>(setup.size())) {
                apply(setup[static_cast<size_t>(s)]);
                line += setup[static_cast<size_t>(s)] + " ";
            }
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (line.empty()) line = "G17";
        // Words the run passes over or cannot run: a wire feed ends its row, an unknown word is
        // refused before anything moves.
        if (chance(5)) line += " S" + std::to_string(500 + pick(1000));
        if (chance(2)) line += chance(50) ? " G77" : " E3";
        if (chance(10)) line += " ; a comment";
        else if (chance(5)) line += " (M30 hole)";
        out << line << "\n";
    }
    out << "M02\n";
    return out.str();
}

// The generated programs in seed ranges: CTest runs each range on its own.
class Generated : public Differential, public ::testing::WithParamInterface<unsigned> {};

constexpr unsigned kProgramsPerRange = 130;

TEST_P(Generated, RunEndsEveryLineWhereThePreviewDoes) {
    int compared = 0, refused = 0;
    for (unsigned i = 0; i < kProgramsPerRange; ++i) {
        const unsigned seed = GetParam() * kProgramsPerRange + i;
        const std::string text = Generate(seed);
        const Outcome o = RunProgram(text);
        compared += Compare("seed " + std::to_string(seed), text, o);
        if (o.finding.row >= 0) ++refused;
        if (HasFailure()) return;
    }
    // Most lines are compared; a few programs are refused by the check.
    EXPECT_GT(compared, static_cast<int>(kProgramsPerRange));
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, static_cast<int>(kProgramsPerRange) / 2);
}

INSTANTIATE_TEST_SUITE_P(SeedRange, Generated, ::testing::Range(0u, 8u));

TEST_F(Differential, GoldenCorpusRunsWhereItIsDrawn) {
    int compared = 0;
    for (const auto& e : fs::directory_iterator(fs::path(ORVEX_SOURCE_DIR) / "tests/golden/corpus")) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Outcome o = RunProgram(text);
        compared += Compare(e.path().filename().string(), text, o);
    }
    EXPECT_GT(compared, 50);
}

// The rows of the report, each as the operator met it: the card's totals at the end.
TEST_F(Differential, SetUpWordsTogetherMoveAsPreviewed) {
    struct Case {
        const char* program;
        long long x, y;  // pulses the card kept
    } cases[] = {
        {"G21 G90 G01 F1200\nG01 X10 Y10\nG01 X20 Y0\nM02\n", 20000, 0},
        {"G90 G21\nG01 X10 Y10 F1200\nG01 X20 Y0\nM02\n", 20000, 0},
        {"G17 G90\nG01 X10 Y10 F1200\nG01 X20 Y0\nM02\n", 20000, 0},
        {"G91\nG01 X5 F1200\nG21 G92 X0 Y0\nG90\nG01 X10\nM02\n", 15000, 0},
        {"G91\nG01 X5 F1200\nG92 X0 Y0\nG90\nG01 X10\nM02\n", 15000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const Outcome o = RunProgram(c.program);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.keptX, c.x);
        EXPECT_EQ(o.keptY, c.y);
        Compare("case", c.program, o);
    }
}

// A spiral, a helix, a helical arc and the arcs through a point leave the head away from where
// they started: the run's point, the check's and the preview's follow it there, so the absolute
// moves after them (an arc that fits only from the true end among them) land where written.
TEST_F(Differential, AbsoluteMovesAfterCurvesLandWhereWritten) {
    struct Case {
        const char* program;
        long long x, y, z;  // pulses the card kept
    } cases[] = {
        // The spiral ends at (4.992, -0.095) from its start.
        {"G90\nG00 X50 Y50\nM07\nG16 R5 R10 P5 F2000\nM08\nG00 X100 Y50\nG01 X120 Y50 F2000\nG00 X0 Y0\nM02\n",
         0, 0, 0},
        {"G90\nG00 X50 Y50\nG16 R5 R10 P5 F2000\nG03 X64.992 Y49.905 I5 J0\nG00 X0 Y0\nM02\n", 0, 0, 0},
        // The helix moves X out by 19.996 while C turns.
        {"G90\nG00 X10\nG06 R20 R40 P10 F2000\nG00 X0\nM02\n", 0, 0, 0},
        {"G90\nG00 X10\nG06 R20 R40 P10 F2000\nG02 X39.996 Y0 I5 J0\nG00 X0\nM02\n", 0, 0, 0},
        {"G90\nG00 X35 Y60\nG02 X65 Y60 I15 J0 Z5 F2000\nG00 X0 Y0 Z0\nM02\n", 0, 0, 0},
        {"G90\nG00 X10 Y10\nG12 X15 Y15 Z2 X20 Y10 Z4 F2000\nG00 X0 Y0 Z0\nM02\n", 0, 0, 0},
        {"G90\nG00 X10 Y10\nG13 X15 Y5 X20 Y10 F2000\nG02 X30 Y10 I5 J0\nG00 X0 Y0\nM02\n", 0, 0, 0},
        {"G91\nG12 X5 Y5 Z1 X10 Y0 Z2 F2000\nG90\nG00 X25 Y0 Z0\nM02\n", 25000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const cardsim::PulseTotals before = card_->card().Kept();
        const Outcome o = RunProgram(c.program);
        const cardsim::PulseTotals after = card_->card().Kept();
        EXPECT_EQ(o.finding.row, -1) << "the check refused line " << o.finding.row + 1;
        EXPECT_EQ(o.result, 0);
        EXPECT_NEAR(o.keptX, c.x, 1);
        EXPECT_NEAR(o.keptY, c.y, 1);
        EXPECT_NEAR(after.pulses[kAxisZ] - before.pulses[kAxisZ], c.z, 1);
        EXPECT_GT(Compare("case", c.program, o), 0);
    }
}

// A line the runner refuses ends a failed run; where the check sees it, before anything moves.
TEST_F(Differential, RefusedLinesFailTheRunNamingTheLine) {
    struct Case {
        const char* program;
        const char* box;
        bool beforeMotion;
    } cases[] = {
        {"G91\nG51 P0\nG01 X10 F600\nM02\n", "第2行 比例为0: G51 P0", true},
        {"G91\nG16 R0 R5 P0\nM02\n", "第2行 螺旋线起始半径为0: G16 R0", true},
        {"G91\nG01 X5 F1200\nG02 X10 Y0 R2\nM02\n", "第3行 G02、G03圆弧半径错误: R2", true},
        {"G91\nG01 X5 F1200\nG51 P0\nM02\n", "第3行 比例为0: G51 P0", true},
        // No second card is ever connected: its move is refused before anything moves.
        {"G91\nG01 X5 F1200\nG01 U5\nM02\n", "第3行 第二块运动卡(U、V、W、H轴)没有连接: U5", true},
        // Only the run finds this one, after the move: the move's last frame is on the card when
        // the box comes, not held back behind it.
        {"G91\nG01 X5.0237 F1200\nG04 P99999999999\nM02\n", "第3行 数值超出范围: P99999999999", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const Outcome o = RunProgram(c.program);
        EXPECT_EQ(o.result, 1);  // a failed run: the panel counts no piece
        bool said = false;
        for (const auto& b : o.boxes) said = said || b == c.box;
        EXPECT_TRUE(said) << (o.boxes.empty() ? std::string("no box") : o.boxes.back());
        if (c.beforeMotion) {
            EXPECT_EQ(o.moveFrames, 0);
        }
        ASSERT_FALSE(o.cardAtBox.empty());
        for (size_t k = 0; k < o.cardAtBox.size(); ++k) {
            EXPECT_EQ(o.cardAtBox[k].x, o.countersAtBox[k].x) << "pulses handed in but held back from the card";
            EXPECT_EQ(o.cardAtBox[k].y, o.countersAtBox[k].y);
        }
        EXPECT_EQ(g_machineReady.load(), 1);
    }
}

// A stop asked while the run reads lines that move nothing ends the run there: no later line
// starts, whatever word those lines hold.
TEST_F(Differential, StopOnALineThatMovesNothingEndsTheRun) {
    stopAtLine_ = 2;
    const Outcome o = RunProgram("G91 G21\nG01 X5 F1200\nG43 H1\nG92 X0 Y0\nG01 X5\nM02\n");
    stopAtLine_ = -1;
    EXPECT_EQ(o.result, 1);
    for (const Point& s : o.starts) EXPECT_LE(s.row, 2) << "the run went on to line " << s.row + 1;
    // The first move had reached the card whole when the line that moves nothing started.
    ASSERT_FALSE(o.cardStarts.empty());
    EXPECT_EQ(o.cardStarts.back().row, 2);
    EXPECT_EQ(o.cardStarts.back().x, 5000);
    // The stop takes back what the card still queued of the first move; the last never starts.
    EXPECT_LE(o.keptX, 5000);
    EXPECT_GT(o.keptX, 0);
}

// Esc that closed a menu before F4 is no request to the run that F4 starts: it runs at once
// and to its end, and the panel is idle again after it.
TEST_F(Differential, EscBeforeF4LeavesTheRunAlone) {
    ui::SetKeyState(ui::VK_ESCAPE, true);
    ui::SetKeyState(ui::VK_ESCAPE, false);
    const Outcome o = RunProgram("G91\nG01 X5 F1200\nG01 Y5\nM02\n");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.keptX, 5000);
    EXPECT_EQ(o.keptY, 5000);
    EXPECT_EQ(g_runLatch.load(), 0);
    EXPECT_EQ(g_machineReady.load(), 1);
}

}  // namespace
}  // namespace difftest
