// Word orders and trailing comments as operators and CAM programs write them: every line must
// end where its G-code means (the generator's own account of it, not the preview's), to one
// pulse, in the run and in the preview, or the check refuses the program before it moves,
// naming the line. And each form an operator met running as something else, as a case of its own.
#include "tests/differential/differential_fixture.h"

namespace difftest {
namespace {

// A program and where the head must stand after each of its rows, in pulses.
struct Meant {
    std::string text;
    std::vector<std::pair<long long, long long>> after;  // the head, and the preview's pen with it
};

// Moves, arcs, G92, distance and unit words with their words in any order, bare rows that
// continue the move, and comments behind the words or alone on their rows. After a unit word
// every number is in its unit, measured from where the head stands.
Meant GenerateForms(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto chance = [&](int percent) { return pick(100) < percent; };
    auto num = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.3f", v);
        std::string s = b;
        return s == "-0.000" ? std::string("0.000") : s;
    };
    auto um = [](double mm) { return static_cast<long long>(std::llround(mm * 1000.0)); };
    // The programmed point P (what absolute words and G92 speak of) and the head H = P + offset, mm.
    double px = 0, py = 0, ox = 0, oy = 0;
    double unit = 1.0;  // mm per program unit: 25.4 after G20
    auto inUnit = [&](double mm) { return std::round(mm / unit * 1000.0) / 1000.0; };
    auto value = [](const std::string& word) { return std::strtod(word.c_str(), nullptr); };
    bool absolute = chance(50);
    enum { kNone, kStraight, kArc } modal = kNone;
    Meant m;
    std::ostringstream out;
    auto row = [&](std::string line) {
        if (chance(25)) {
            static const char* const kNotes[] = {" (cut)", " (CUT HERE)", " ; a note", ";Z5 next", "(X99)"};
            line += kNotes[pick(5)];
        }
        out << line << "\n";
        m.after.push_back({um(px + ox), um(py + oy)});
    };
    auto joined = [&](std::vector<std::string> words, bool shuffle) {
        if (shuffle) std::shuffle(words.begin(), words.end(), rng);
        std::string s;
        for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
        return s;
    };
    row(absolute ? "G90 G21 F3000" : "G91 G21 F3000");
    const int lines = 6 + pick(10);
    for (int l = 0; l < lines; ++l) {
        const int kind = pick(100);
        if (kind < 6) {
            out << (chance(50) ? "(a note)" : "; only a note") << "\n";
            m.after.push_back({um(px + ox), um(py + oy)});
        } else if (kind < 14) {
            absolute = chance(50);
            row(absolute ? "G90" : "G91");
        } else if (kind < 21) {
            // A change of unit, alone or beside a distance word; the point stays where it is.
            unit = unit == 1.0 ? 25.4 : 1.0;
            std::vector<std::string> words{unit == 1.0 ? "G21" : "G20"};
            if (chance(30)) {
                absolute = chance(50);
                words.push_back(absolute ? "G90" : "G91");
            }
            row(joined(words, true));
        } else if (kind < 30) {
            // G92 with one axis or both, in either order; the head stays, and the pen with it.
            std::vector<std::string> words;
            const double x = pick(41) - 20, y = pick(41) - 20;
            const int axes = pick(3);
            if (axes != 1) words.push_back("X" + num(x));
            if (axes != 0) words.push_back("Y" + num(y));
            if (axes != 1) ox += px - x * unit, px = x * unit;
            if (axes != 0) oy += py - y * unit, py = y * unit;
            row("G92 " + joined(words, true));
        } else if (kind < 62) {
            // A straight move; the words in any order, F anywhere.
            const double dx = inUnit((pick(3001) - 1500) / 100.0), dy = inUnit((pick(3001) - 1500) / 100.0);
            const int axes = pick(4);  // 0 X, 1 Y, else both
            std::vector<std::string> words;
            const std::string xw = num(absolute ? px / unit + dx : dx), yw = num(absolute ? py / unit + dy : dy);
            if (axes != 1) words.push_back("X" + xw);
            if (axes != 0) words.push_back("Y" + yw);
            const bool rapid = chance(25);
            const bool bare = modal == kStraight && chance(30);
            if (!rapid && chance(60)) words.push_back("F" + std::to_string(2000 + pick(3000)));
            if (axes != 1) px = absolute ? value(xw) * unit : px + dx * unit;
            if (axes != 0) py = absolute ? value(yw) * unit : py + dy * unit;
            std::string line = joined(words, true);
            // Now and then the unit word leads the move's own row.
            std::string lead = "";
            if (!bare && chance(10)) lead = unit == 1.0 ? "G21 " : "G20 ";
            row(bare ? line : lead + std::string(rapid ? "G00 " : "G01 ") + line);
            modal = kStraight;
        } else {
            // An arc: the end on its circle to a micrometre; I and J, or R, in any order.
            // Its geometry in the unit in force.
            const bool cw = chance(50);
            const double ci = inUnit((pick(801) - 400) / 100.0), cj = inUnit((pick(801) - 400) / 100.0);
            double r = std::hypot(ci, cj);
            const double a0 = std::atan2(-cj, -ci);
            const double a1 = a0 + (cw ? -1 : 1) * (0.3 + pick(250) / 100.0);
            const double ex = std::round((ci + r * std::cos(a1)) * 1000.0) / 1000.0;
            const double ey = std::round((cj + r * std::sin(a1)) * 1000.0) / 1000.0;
            std::vector<std::string> words;
            const std::string xw = num(absolute ? px / unit + ex : ex), yw = num(absolute ? py / unit + ey : ey);
            words.push_back("X" + xw);
            words.push_back("Y" + yw);
            if (r * unit < 0.5 || chance(25)) {
                const double chord = std::hypot(ex, ey);
                if (chord * unit < 0.05) continue;
                words.push_back("R" + num(chord * (0.5 + pick(100) / 100.0) + 0.01));
            } else {
                words.push_back("I" + num(ci));
                words.push_back("J" + num(cj));
            }
            if (chance(50)) words.push_back("F" + std::to_string(2000 + pick(3000)));
            px = absolute ? value(xw) * unit : px + ex * unit;
            py = absolute ? value(yw) * unit : py + ey * unit;
            const bool bare = modal == kArc && chance(30);
            std::string line = joined(words, true);
            row(bare ? line : std::string(cw ? "G02 " : "G03 ") + line);
            modal = kArc;
        }
    }
    out << "M02\n";
    m.text = out.str();
    return m;
}

class WordForms : public Differential {
protected:
    // Every line ends where it means, in the run and in the preview; or the check refused the
    // program before it moved, naming the line. Returns the lines compared.
    int CompareWithMeaning(const std::string& name, const Meant& m, const Outcome& o) {
        SCOPED_TRACE(name + ":\n" + m.text);
        if (o.finding.row >= 0) {
            EXPECT_EQ(o.result, 1);
            EXPECT_TRUE(o.starts.empty()) << "the run took line " << o.starts.front().row + 1;
            EXPECT_EQ(o.moveFrames, 0);
            const std::string named = "第" + std::to_string(o.finding.row + 1) + "行";
            bool said = false;
            for (const auto& b : o.boxes) said = said || b.find(named) != std::string::npos;
            EXPECT_TRUE(said) << named;
            return 0;
        }
        EXPECT_EQ(o.result, 0);
        std::vector<Point> ends;
        for (size_t k = 0; k + 1 < o.starts.size(); ++k)
            ends.push_back({o.starts[k].row, o.starts[k + 1].x, o.starts[k + 1].y});
        if (!o.starts.empty()) ends.push_back({o.starts.back().row, double(o.keptX), double(o.keptY)});
        // The loader keeps no row for a line that is only a ";" comment: rows are mapped to the
        // lines of the text they came from.
        auto meant = [&](int row, std::pair<long long, long long>& at) {
            if (row < 0 || row >= kMaxProgramLines) return false;
            const int line = g_rowEditorLine[row];
            if (line < 0 || line >= static_cast<int>(m.after.size())) return false;
            at = m.after[static_cast<size_t>(line)];
            return true;
        };
        int compared = 0;
        for (const Point& e : ends) {
            std::pair<long long, long long> at;
            if (!meant(e.row, at)) continue;
            const auto [x, y] = at;
            if (std::fabs(e.x - double(x)) > 1.0 || std::fabs(e.y - double(y)) > 1.0) {
                ADD_FAILURE() << "line " << e.row + 1 << " \"" << g_programLines[e.row].text << "\": the run ends at ("
                              << e.x << ", " << e.y << ") pulses, the G-code means (" << x << ", " << y << ")";
                return compared;
            }
            ++compared;
        }
        for (const Point& p : o.preview) {
            std::pair<long long, long long> at;
            if (!meant(p.row, at)) continue;
            const auto [x, y] = at;
            if (std::fabs(p.x * 1000.0 - double(x)) > 1.0 || std::fabs(p.y * 1000.0 - double(y)) > 1.0) {
                ADD_FAILURE() << "line " << p.row + 1 << " \"" << g_programLines[p.row].text << "\": the preview ends at ("
                              << p.x << ", " << p.y << ") mm, the G-code means (" << x << ", " << y << ") um";
                return compared;
            }
        }
        return compared;
    }
};

class GeneratedForms : public WordForms, public ::testing::WithParamInterface<unsigned> {};

constexpr unsigned kFormPrograms = 25;

TEST_P(GeneratedForms, EveryLineEndsWhereItsGCodeMeans) {
    int compared = 0, refused = 0;
    for (unsigned i = 0; i < kFormPrograms; ++i) {
        const unsigned seed = 1000 + GetParam() * kFormPrograms + i;
        const Meant m = GenerateForms(seed);
        const Outcome o = RunProgram(m.text);
        compared += CompareWithMeaning("seed " + std::to_string(seed), m, o);
        if (o.finding.row >= 0) ++refused;
        if (HasFailure()) return;
    }
    EXPECT_GT(compared, static_cast<int>(kFormPrograms) * 4);
    // These are right programs: the check has no reason to refuse one.
    EXPECT_EQ(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(SeedRange, GeneratedForms, ::testing::Range(0u, 4u));

// The forms an operator met running as something else than written.
struct Form {
    const char* name;
    const char* program;
    long long x, y;       // pulses the card keeps at the end; unused when refused
    int refusedRow;       // the row the check names before anything moves (1-based), or 0
    bool straightPath;    // the one move of the program runs on its straight line
    const char* said = "";  // what the refusal says after the line's number
    double z = 0;           // mm the head's Z ends from where it began
    const char* listed = nullptr;  // a line of the check's list: its number and text
    int endlessRow = 0;  // the line of a call the run repeats until stopped (1-based), or 0
};

const Form kForms[] = {
    {"CentreBeforeEnd", "G91 G21\nG02 I5 J0 X10 Y0 F2000\nG01 X5\nM02\n", 15000, 0, 0, false},
    {"JBeforeI", "G91 G21\nG02 X10 Y0 J0 I5 F2000\nM02\n", 10000, 0, 0, false},
    {"FeedBeforeCentre", "G91 G21\nG02 X10 Y0 F2000 I5 J0\nM02\n", 10000, 0, 0, false},
    {"FeedBetweenCentre", "G91 G21\nG03 X10 Y0 I5 F2000 J0\nM02\n", 10000, 0, 0, false},
    {"TrailingComment", "G91 G21\nG01 X10 Y5 F2000 (cut)\nG01 X10 ; and on\nM02\n", 20000, 5000, 0, false},
    {"YBeforeX", "G91 G21\nG01 Y10 X20 F2000\nM02\n", 20000, 10000, 0, true},
    {"G92OneAxis", "G90 G21\nG00 X10 Y10\nG92 X0\nG00 X5\nM02\n", 15000, 10000, 0, false},
    {"G92BothAxes", "G90 G21\nG00 X10 Y10\nG92 X0 Y0\nG00 X5\nM02\n", 15000, 10000, 0, false},
    {"G92YBeforeX", "G90 G21\nG00 X10 Y10\nG92 Y2 X1\nG00 X5 Y3\nM02\n", 14000, 11000, 0, false},
    {"G92InIncremental", "G91 G21\nG00 X10 Y10\nG92 Y0\nG90\nG00 X15\nM02\n", 15000, 10000, 0, false},
    {"RArcAfterIncrementalMoves", "G91 G21\nG00 X20 Y0\nG90\nG02 X30 Y0 R5 F2000\nM02\n", 30000, 0, 0, false},
    {"CentreArcAfterG92", "G90 G21\nG00 X10 Y10\nG92 X0 Y0\nG02 X10 Y0 I5 J0 F2000\nM02\n", 20000, 10000, 0, false},
    {"ScaleZeroAfterAMove", "G91 G21\nG01 X10 Y10 F2000\nG51 P0\nM02\n", 0, 0, 3, false},
    {"SpiralFromZeroAfterAMove", "G91 G21\nG01 X10 Y10 F2000\nG16 R0 R5 P1\nM02\n", 0, 0, 3, false},
    {"PitchZeroAfterAMove", "G91 G21\nG01 X10 Y10 F2000\nG06 R5 P0\nM02\n", 0, 0, 3, false},
    {"RTooSmallAfterAMove", "G91 G21\nG01 X10 Y10 F2000\nG02 X10 Y0 R2\nM02\n", 0, 0, 3, false,
     " G02、G03圆弧半径错误: R2"},
    // In inches as in mm: the feed above the rapid speed runs at the rapid speed.
    {"InchArcByCentre", "G20 G91\nG03 X0 Y0 I0.2954 J0.0276 F2400\nM02\n", 0, 0, 0, false},
    {"InchArcByRadius", "G20 G91\nG02 R0.6345 X-0.4793 Y0.6445 F1500\nM02\n", -12174, 16370, 0, false},
    {"ProgramNumber", "O1001 (PART-7)\nO100\nG91 G21\nG01 X10 F2000\nM02\n", 10000, 0, 0, false},
    {"CamHeader", "G21 G90 G94 G17 G40 G49 G80\nG91.1\nG00 X10 Y5\nG02 X20 Y5 I5 J0 F2000\nM02\n", 20000, 5000, 0,
     false},
    {"G28Refused", "G91 G21\nG01 X5 F2000\nG90 G28 X0 Y0\nM02\n", 0, 0, 3, false, " 不识别代码: G28"},
    {"G90Point1Refused", "G21 G90.1\nG91 G01 X5 F2000\nM02\n", 0, 0, 1, false, " 不识别代码: G90.1"},
    {"WireFeedFirst", "G91 G21\nS1000 M03\nG01 X5 F2000\nM02\n", 0, 0, 2, false, " 代码顺序错误: S1000 应在行末"},
    // The run would refuse it after the move: refused before.
    {"StrayM17", "G91 G21\nG01 X5 F2000\nM17\nM02\n", 0, 0, 3, false, " 存在多余的M17代码: M17"},
    // A tool length word: the offset number is passed over, its Z moves as written.
    {"ToolLengthOffset", "G90 G21\nG00 X10 Y5\nG43 H1 Z5.\nG01 X20 F1500\nM02\n", 20000, 5000, 0, false, "", 5},
    {"ToolLengthOffsetAfterToolChange", "G90 G21\nT1 M06\nG00 X10 Y5\nG43 H1 Z5.\nG01 X20 F1500\nM02\n", 20000,
     5000, 0, false, "", 5},
    {"ToolLengthOffsetZFirst", "G91 G21\nG01 X10 F1500\nG44 Z-2 H3 F1200\nX5\nM02\n", 15000, 0, 0, false, "", -2},
    {"ToolLengthOffsetAlone", "G90 G21\nG00 X10 Y5\nG43 H1\nG01 X20 F1500\nM02\n", 20000, 5000, 0, false},
    // A call without a count repeats until the run is stopped (the test stops it); the check's
    // list and the preview say so.
    {"CallWithoutCount", "G91 G21\nG01 X10 Y10 F2000\nL1\nG01 X5\nM02\nQ1\nG01 X1\nM17\n", 0, 0, 0, false, "", 0,
     "3行: L1 没有重复次数: 一直重复到停止", 3},
    {"CallWithACount", "G91 G21\nG01 X10 Y10 F2000\nL1 3\nG01 X5\nM02\nQ1\nG01 X1\nM17\n", 18000, 10000, 0, false},
    // A half circle whose words are rounded to their last decimal: its chord may pass 2R by that.
    {"InchHalfCircleToFourDecimals", "G20 G90\nG00 X0.3937 Y0.1574\nG02 X0.3937 Y0.6299 R0.2362 F40\nM02\n", 10000,
     15999, 0, false},
    {"MillimetreHalfCircle", "G21 G90\nG00 X10 Y4\nG02 X10 Y16 R6 F1000\nM02\n", 10000, 16000, 0, false},
    {"RadiusShortByMoreThanItsRounding", "G91 G21\nG01 X10 Y10 F2000\nG02 X10 Y0 R4.99\nM02\n", 0, 0, 3, false,
     " G02、G03圆弧半径错误: R4.99"},
    // Words a straight move does not read are passed over.
    {"WordsAStraightMovePassesOver", "G91 G21\nG01 X10 F1500 Q2 K3\nG01 Y5 J4 R2 T7\nG01 X5\nM02\n", 15000, 5000, 0,
     false},
    // A program that moves before G90 or G91: the check's list says it runs incremental.
    {"MoveBeforeDistanceWord", "G21\nG01 X10 Y5 F2000\nG90\nG01 X20\nM02\n", 20000, 5000, 0, false, "", 0,
     "2行在G90或G91之前移动: 程序按增量(G91)运行"},
    // G04's numbers are whole ms (and a ramp's whole percent and Hz): a dwell in seconds, as CAM
    // posts write it, would be cut to 0 ms, and after P light the laser.
    {"DwellInSeconds", "G21 G90\nG00 X5 Y5\nG04 P0.5\nG01 X20 F1500\nG00 X30\nM02\n", 0, 0, 3, false,
     " G04格式错误: P0.5 须为整数"},
    {"DwellOffInSeconds", "G91 G21\nG01 X5 F1500\nG4 X0.5\nM02\n", 0, 0, 3, false, " G04格式错误: X0.5 须为整数"},
    {"PlainDwellInSeconds", "G91 G21\nG01 X5 F1500\nG04 K2.5\nM02\n", 0, 0, 3, false, " G04格式错误: K2.5 须为整数"},
    {"RampNumberWithAFraction", "G91 G21\nG01 X5 F1500\nG04 P100 A50 B80.5 C1000 D2000\nM02\n", 0, 0, 3, false,
     " G04格式错误: B80.5 须为整数"},
    {"DwellWholeWithAPoint", "G91 G21\nG01 X5 F1500\nG04 T100.\nG01 X5\nM02\n", 10000, 0, 0, false},
    {"RampUpListed", "G91 G21\nG01 X5 F1500\nG04 P10\nG04 X10\nG01 X5\nM02\n", 10000, 0, 0, false, "", 0,
     "3行: G04 P 打开激光(功率渐升), 不是暂停"},
    // The ramp's four numbers are its own, whatever their letters: no move.
    {"RampNumbersMoveNothing", "G91 G21\nG01 X5 F1500\nG04 P10 A50 B80 X1000 Y2000\nG04 X10\nG01 X5\nM02\n", 10000,
     0, 0, false},
    // A straight move word with U, V, W or H right after it moves the second card, which is never
    // connected: refused before anything moves. The same letters elsewhere are passed over.
    {"SecondCardAfterAMove", "G21 G90\nG00 X5 Y5\nG01 X10 F1200\nG01 U10 F1000\nG01 X20\nM02\n", 0, 0, 4, false,
     " 第二块运动卡(U、V、W、H轴)没有连接: U10"},
    {"SecondCardRapid", "G91 G21\nG01 X5 F1200\nG00 V3\nM02\n", 0, 0, 3, false,
     " 第二块运动卡(U、V、W、H轴)没有连接: V3"},
    {"SecondCardAfterItsFeed", "G91 G21\nG01 X5 F1200\nG1 F1000 W2\nM02\n", 0, 0, 3, false,
     " 第二块运动卡(U、V、W、H轴)没有连接: W2"},
    {"SecondCardH", "G91 G21\nG01 X5 F1200\nG01 H5 (a fourth axis)\nM02\n", 0, 0, 3, false,
     " 第二块运动卡(U、V、W、H轴)没有连接: H5"},
    {"HAlonePassedOver", "G91 G21\nG01 X5 F1500\nH5\nG01 X5\nM02\n", 10000, 0, 0, false},
    {"HAfterAMovePassedOver", "G91 G21\nG01 X5 F1500 H5\nG01 X5\nM02\n", 10000, 0, 0, false},
    {"EllipseWordsAfterAMove", "G91 G21\nG01 X5 F1500\nD20 H10\nG01 X5\nM02\n", 10000, 0, 0, false},
    // G92 moves nothing: the preview's pen and the run's trace stay with the head, on its path.
    {"G92ThenIncrementalMoves", "G21 G91\nG01 X10 Y0 F1500\nG92 Y5\nG01 Y-5\nG01 X10\nM02\n", 20000, -5000, 0,
     false},
    {"G92ThenAbsoluteMoves", "G21 G90\nG01 X10 Y0 F1500\nG92 Y5\nG01 Y0\nG01 X20\nM02\n", 20000, -5000, 0, false},
    {"G92InInchesAbsolute", "G20 G90\nG01 X0.5 Y0 F60\nG92 X1 Y0.2\nG01 X2 Y0.2\nM02\n", 38100, 0, 0, false},
    {"G92InInchesIncremental", "G20 G91\nG01 X0.5 F60\nG92 X3 Y-1\nG01 Y0.25\nG01 X0.25\nM02\n", 19050, 6350, 0,
     false},
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class FormCases : public WordForms, public ::testing::WithParamInterface<Form> {};

TEST_P(FormCases, RunsAsWrittenOrIsRefusedBeforeItMoves) {
    const Form& f = GetParam();
    SCOPED_TRACE(f.program);
    cardsim::Card& card = card_->card();
    card.KeepFrames(f.straightPath);
    const size_t runsBefore = card.Runs().size();
    const long long zBefore = card.Kept().pulses[kAxisZ];
    const Outcome o = RunProgram(f.program);
    if (f.refusedRow > 0) {
        EXPECT_EQ(o.finding.row + 1, f.refusedRow);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.moveFrames, 0);
        const std::string named = "第" + std::to_string(f.refusedRow) + "行" + f.said;
        bool said = false, loadSaid = false;
        for (const auto& b : o.boxes) {
            said = said || b.find(named) != std::string::npos;
            loadSaid = loadSaid || (b.rfind("CNC程序中有语法错误", 0) == 0 && b.find(named) != std::string::npos);
        }
        EXPECT_TRUE(said) << named;
        EXPECT_TRUE(loadSaid) << "the load's box: " << named;
        // The check's list names the same words as the boxes (its texts may set two blanks).
        if (*f.said) {
            auto single = [](std::string t) {
                for (size_t at; (at = t.find("  ")) != std::string::npos;) t.erase(at, 1);
                return t;
            };
            const std::string line = std::to_string(f.refusedRow) + "行:" + f.said;
            bool listed = false;
            for (const std::string& l : o.listed) listed = listed || single(l) == line;
            EXPECT_TRUE(listed) << line << " / " << (o.listed.empty() ? std::string("nothing listed") : o.listed.front());
        }
        return;
    }
    // Every line starts with the card holding each step handed in before it: a move's last frame
    // goes out when the move ends, not when a move starts again, but where the line's own move
    // goes on at once and blends with it. The run's trace lies on the card's path there, and at
    // the end, within 0.05 mm.
    ASSERT_EQ(o.cardStarts.size(), o.starts.size());
    ASSERT_EQ(o.goesOn.size(), o.starts.size());
    ASSERT_FALSE(o.starts.empty());
    const Point trace0 = o.traceStarts.front(), head0 = o.starts.front();
    auto traceNear = [&](const Point& t, double x, double y) {
        EXPECT_NEAR(t.x - trace0.x, x - head0.x, 50) << "the trace's X";
        EXPECT_NEAR(t.y - trace0.y, y - head0.y, 50) << "the trace's Y";
    };
    for (size_t k = 0; k < o.starts.size(); ++k) {
        SCOPED_TRACE("line " + std::to_string(o.starts[k].row + 1));
        if (!o.goesOn[k]) {
            EXPECT_EQ(o.cardStarts[k].x, o.starts[k].x);
            EXPECT_EQ(o.cardStarts[k].y, o.starts[k].y);
        }
        traceNear(o.traceStarts[k], o.starts[k].x, o.starts[k].y);
    }
    EXPECT_EQ(o.finding.row, -1) << (o.finding.text ? o.finding.text : "");
    if (f.listed) {
        EXPECT_NE(std::find(o.listed.begin(), o.listed.end(), f.listed), o.listed.end())
            << f.listed << " / " << (o.listed.empty() ? std::string("nothing listed") : o.listed.front());
    }
    EXPECT_EQ(o.previewEndlessRow + 1, f.endlessRow);
    if (f.endlessRow > 0) {
        // Stopped by the test after the body had run many times over.
        EXPECT_EQ(o.result, 1);
        EXPECT_GT(o.starts.size(), o.preview.size() * 2);
        Compare(f.name, f.program, o);
        return;
    }
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.keptX, f.x);
    EXPECT_EQ(o.keptY, f.y);
    traceNear(o.traceEnd, double(o.keptX), double(o.keptY));
    // A head that drops or rises where the program does not say so can crash.
    EXPECT_EQ(card.Kept().pulses[kAxisZ] - zBefore, std::llround(f.z / g_mmPerPulseZ.load()));
    // The load raised no box either.
    for (const std::string& b : o.boxes) EXPECT_EQ(b.find("CNC程序中有语法错误"), std::string::npos) << b;
    // The preview draws the rows where the run takes them.
    Compare(f.name, f.program, o);
    if (f.straightPath) {
        // Every segment ends on the line from the start to the end, within a few pulses.
        const std::vector<cardsim::SegmentRun> runs = card.Runs();
        long long x = 0, y = 0, worst = 0;
        for (size_t k = runsBefore; k < runs.size(); ++k) {
            x += runs[k].pulses[kAxisX];
            y += runs[k].pulses[kAxisY];
            const double off = std::fabs(double(x) * double(f.y) - double(y) * double(f.x)) / std::hypot(f.x, f.y);
            worst = std::max(worst, static_cast<long long>(off));
        }
        EXPECT_LE(worst, 5) << "pulses off the straight line";
        card.KeepFrames(false);
    }
}

INSTANTIATE_TEST_SUITE_P(Issue, FormCases, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace difftest
