// A line that leaves a blended corner and leads into an arc, end to end against the emulator's
// real-time queue: the line ends where the program puts it, the arc is cut on its own circle, and
// the run ends where the program ends, for the blending words, both distance modes, every kind of
// arc and lead-ins of several lengths. What the card ran is its pulses summed; the ends it is held
// to are the program's own arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/machine_files.h"
#include "tests/run/cut_sheet.h"
#include "tests/run/paused_run.h"

namespace {

struct Um {
    long long x, y, z;
};
constexpr Um kOrigin{0, 0, 0};

// The arc's circle in X-Y; every lead-in ends on its right, where the arc begins.
struct Circle {
    long long cx, cy, r;  // um
    Um Start() const { return {cx + r, cy, 0}; }
};
constexpr Circle kSmall{15000, 10000, 5000};

struct ArcCell {
    const char* name;
    std::string program;
    Um end;              // where the arc ends
    // The circle's leftmost (L), top (T) and bottom (B) points inside the arc's sweep; null for a
    // move that is no arc.
    const char* passes;
    Circle circle = kSmall;
    Um programEnd = kOrigin;  // where the run ends
};

// The first closed cut: a 6 x 4 rectangle from (2, 2), blended at its corners.
std::string FirstCut(const char* words, bool absolute) {
    std::string p = std::string(absolute ? "G90 G21\n" : "G91 G21\n") + words + "G00 X2 Y2\nM07\n";
    p += absolute ? "G01 X8 Y2 F1500\nG01 X8 Y6\nG01 X2 Y6\nG01 X2 Y2\n" : "G01 X6 F1500\nG01 Y4\nG01 X-6\nG01 Y-4\n";
    return p + "M08\n";
}

// After the first cut, the lead-in from (20 - lead, 10) to (20, 10), then `move` lit, then `home`.
std::string Absolute(const char* words, double lead, const std::string& move, const char* home = "G00 X0 Y0") {
    char rapid[64];
    std::snprintf(rapid, sizeof rapid, "G00 X%.3f Y10\n", 20 - lead);
    return FirstCut(words, true) + rapid + "M07\nG01 X20 Y10\n" + move + "\nM08\n" + home + "\nM30\n";
}
std::string Relative(const char* words, double lead, const std::string& move, const char* home) {
    char rapid[64], line[64];
    std::snprintf(rapid, sizeof rapid, "G00 X%.3f Y8\n", 18 - lead);
    std::snprintf(line, sizeof line, "G01 X%.3f\n", lead);
    return FirstCut(words, false) + rapid + "M07\n" + line + move + "\nM08\n" + home + "\nM30\n";
}

constexpr Um kRight{20000, 10000, 0}, kTop{15000, 15000, 0}, kBottom{15000, 5000, 0}, kLeft{10000, 10000, 0};

const std::vector<ArcCell>& Cells() {
    static const std::vector<ArcCell> cells = {
        // The larger part: a 30 x 20 rectangle, then the circle of radius 8 about (60, 20).
        {"G64_Absolute_CircleG03_Radius8",
         "G90 G21 G64\nG00 X5 Y5\nM07\nG01 X35 Y5 F1500\nG01 X35 Y25\nG01 X5 Y25\nG01 X5 Y5\nM08\n"
         "G00 X60 Y20\nM07\nG01 X68 Y20\nG03 X68 Y20 I-8 J0\nM08\nG00 X0 Y0\nM30\n",
         {68000, 20000, 0}, "LTB", {60000, 20000, 8000}},
        // Full circles with I and J, counter-clockwise and clockwise.
        {"G64_Absolute_CircleG03", Absolute("G64\n", 5, "G03 X20 Y10 I-5 J0"), kRight, "LTB"},
        {"G64_Relative_CircleG02", Relative("G64\n", 5, "G02 X0 Y0 I-5 J0", "G00 X-20 Y-10"), kRight, "LTB"},
        {"G60_Absolute_CircleG02", Absolute("G60\n", 5, "G02 X20 Y10 I-5 J0"), kRight, "LTB"},
        {"G60_Relative_CircleG03", Relative("G60\n", 5, "G03 X0 Y0 I-5 J0", "G00 X-20 Y-10"), kRight, "LTB"},
        {"G64P_Absolute_CircleG03", Absolute("G64 P0.01\n", 5, "G03 X20 Y10 I-5 J0"), kRight, "LTB"},
        {"G64P_Relative_CircleG02", Relative("G64 P0.01\n", 5, "G02 X0 Y0 I-5 J0", "G00 X-20 Y-10"), kRight, "LTB"},
        // Partial arcs with I and J, and with R (a negative R the longer way round).
        {"G64_Absolute_QuarterG02IJ", Absolute("G64\n", 5, "G02 X15 Y5 I-5 J0"), kBottom, ""},
        {"G64_Relative_QuarterG03IJ", Relative("G64\n", 5, "G03 X-5 Y5 I-5 J0", "G00 X-15 Y-15"), kTop, ""},
        {"G64_Absolute_QuarterG03R", Absolute("G64\n", 5, "G03 X15 Y15 R5"), kTop, ""},
        {"G60_Relative_QuarterG02R", Relative("G60\n", 5, "G02 X-5 Y-5 R5", "G00 X-15 Y-5"), kBottom, ""},
        {"G64P_Absolute_ThreeQuartersG02R", Absolute("G64 P0.01\n", 5, "G02 X15 Y15 R-5"), kTop, "BL"},
        // Helical arcs: Z climbs 2 mm over the quarter.
        {"G64_Absolute_HelicalG03", Absolute("G64\n", 5, "G03 X15 Y15 I-5 J0 Z2", "G00 X0 Y0 Z0"),
         {15000, 15000, 2000}, ""},
        {"G64_Relative_HelicalG02", Relative("G64\n", 5, "G02 X-5 Y-5 I-5 J0 Z2", "G00 X-15 Y-5 Z-2"),
         {15000, 5000, 2000}, ""},
        // Space arcs through a point; an F alone between them lets the corner's blend reach the arc.
        {"G64_Absolute_SpaceArcG12", Absolute("G64\n", 5, "F1500\nG12 X15 Y5 Z0 X10 Y10 Z0"), kLeft, "B"},
        {"G64_Relative_SpaceArcG13", Relative("G64\n", 5, "F1500\nG13 X-5 Y5 Z0 X-10 Y0 Z0", "G00 X-10 Y-10"), kLeft,
         "T"},
        // A move with a feed per axis takes nothing off what a line sends ahead either.
        {"G64_Absolute_FeedPerAxis", Absolute("G64\n", 5, "G01 Y15 F1500 Z1 F1500", "G00 X0 Y0 Z0"), {20000, 15000, 1000},
         nullptr},
        // Lead-ins of several lengths into the full circle.
        {"G64_Absolute_LeadIn0.5", Absolute("G64\n", 0.5, "G03 X20 Y10 I-5 J0"), kRight, "LTB"},
        {"G64_Absolute_LeadIn2", Absolute("G64\n", 2, "G03 X20 Y10 I-5 J0"), kRight, "LTB"},
        {"G64_Relative_LeadIn3.5", Relative("G64\n", 3.5, "G03 X0 Y0 I-5 J0", "G00 X-20 Y-10"), kRight, "LTB"},
        {"G64_Absolute_LeadIn12", Absolute("G64\n", 12, "G03 X20 Y10 I-5 J0"), kRight, "LTB"},
    };
    return cells;
}

std::string Name(const ArcCell& c) {
    std::string n = c.name;
    for (char& ch : n)
        if (ch == '.') ch = '_';
    return n;
}
void PrintTo(const ArcCell& c, std::ostream* os) { *os << Name(c); }

// The head after each frame that moved, pulses from where the run began; `lit` marks the frames
// that ran with the laser on.
struct Step {
    Um at;
    bool lit;
};
std::vector<Step> Path(const cardsim::Card& card, size_t from) {
    std::vector<Step> path;
    Um p{0, 0, 0};
    for (const auto& r : card.Runs()) {
        if (r.frame < from || r.dropped != cardsim::Dropped::kNo) continue;
        if (r.pulses[kAxisX] == 0 && r.pulses[kAxisY] == 0 && r.pulses[kAxisZ] == 0) continue;
        p = {p.x + r.pulses[kAxisX], p.y + r.pulses[kAxisY], p.z + r.pulses[kAxisZ]};
        path.push_back({p, cutsheet::LitRun(r)});
    }
    return path;
}

bool At(const Um& p, const Um& q) {
    return std::llabs(p.x - q.x) <= 1 && std::llabs(p.y - q.y) <= 1 && std::llabs(p.z - q.z) <= 1;
}
std::string Text(const Um& p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%lld, %lld, %lld)", p.x, p.y, p.z);
    return buf;
}

class BlendIntoArc : public PausedRun, public ::testing::WithParamInterface<ArcCell> {};

TEST_P(BlendIntoArc, TheMoveStartsAndEndsWhereTheProgramPutsIt) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const ArcCell& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(c.program));
    cardsim::Card& card = server_.card();
    const size_t from = card.FrameCount();
    const int pieces = g_pieceCount.load();
    Press(res::kPanelRun);
    ASSERT_TRUE(RunEnded());
    ASSERT_TRUE(CardIdle());
    EXPECT_EQ(g_pieceCount.load(), pieces + 1) << "the run counts its part";

    const std::vector<Step> path = Path(card, from);
    const std::string ran = cutsheet::Stretches(card, from);
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(At(path.back().at, c.programEnd)) << "the run ends at " << Text(path.back().at) << ran;

    // The last cut, lit from the frame after the last dark one: the lead-in and the arc.
    size_t first = path.size(), last = path.size();
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i].lit && last == path.size()) last = i;
        if (last != path.size() && !path[i].lit) break;
        if (path[i].lit) first = i;
    }
    ASSERT_LT(last, path.size()) << "nothing lit" << ran;
    const Circle& k = c.circle;
    const Um start = k.Start();
    // The lead-in reaches the arc's start: nothing of the cut goes farther along X, or falls short.
    long long farthest = path[first].at.x;
    for (size_t i = first; i <= last; ++i) farthest = std::max(farthest, path[i].at.x);
    EXPECT_NEAR(farthest, start.x, 1) << "the lead-in's end" << ran;
    EXPECT_TRUE(At(path[last].at, c.end)) << "the move ends at " << Text(path[last].at) << ran;
    if (!c.passes) return;

    // The arc from where it leaves the lead-in's line: its circle stands where the program puts it,
    // its leftmost, top and bottom points where it sweeps them, else its ends.
    size_t from0 = first;
    while (from0 < last && std::llabs(path[from0].at.y - start.y) <= 1 && path[from0].at.z == 0) ++from0;
    ASSERT_GT(last - from0, 5u) << "the arc's frames" << ran;
    long long box[4] = {start.x, start.x, start.y, start.y};  // min x, max x, min y, max y
    double chord = 0;
    for (size_t i = from0; i <= last; ++i) {
        const Um& p = path[i].at;
        box[0] = std::min(box[0], p.x);
        box[1] = std::max(box[1], p.x);
        box[2] = std::min(box[2], p.y);
        box[3] = std::max(box[3], p.y);
        const Um& q = path[i - 1].at;
        chord = std::max(chord, std::hypot(static_cast<double>(p.x - q.x), static_cast<double>(p.y - q.y)));
    }
    const std::string passes = c.passes;
    auto has = [&](char p) { return passes.find(p) != std::string::npos; };
    const long long want[4] = {has('L') ? k.cx - k.r : std::min(start.x, c.end.x), start.x,
                               has('B') ? k.cy - k.r : std::min(start.y, c.end.y),
                               has('T') ? k.cy + k.r : std::max(start.y, c.end.y)};
    const char* names[4] = {"leftmost X", "rightmost X", "lowest Y", "highest Y"};
    // The arcs' frames end within a few um of their circle (a space arc's up to 12 um inside it
    // where it runs fastest); an extreme between two frames lies up to their chord's sagitta beyond.
    const double tol = 5 + chord * chord / (8.0 * static_cast<double>(k.r));
    for (int b = 0; b < 4; ++b)
        EXPECT_NEAR(static_cast<double>(box[b]), static_cast<double>(want[b]), tol) << "the arc's " << names[b] << ran;
}

INSTANTIATE_TEST_SUITE_P(Cells, BlendIntoArc, ::testing::ValuesIn(Cells()),
                         [](const ::testing::TestParamInfo<ArcCell>& info) { return Name(info.param); });

}  // namespace
