// Where every frame the card ran ends, against the path the program draws: lit and dark arcs (I/J,
// R, full circles, helices, space arcs) entered at speed, short G01 chains that fit a curve, and
// lead-ins of 0.05 to 12 mm before every kind of arc, end to end against the emulator's real-time
// queue. A frame of an arc ends on its circle, one of a line on its line, within 1 um; where a
// corner between two lines blends, within the G64 P tolerance the program gives. Each lead-in ends
// on its point: some frame ends there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/run/cut_sheet.h"
#include "tests/run/paused_run.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(double k, V3 a) { return {k * a.x, k * a.y, k * a.z}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Norm(V3 a) { return std::sqrt(Dot(a, a)); }

// One piece of the path, in um from where the run begins: a line, or an arc of a circle (a helix
// climbs along the normal in step with the angle).
struct Piece {
    bool arc = false;
    V3 a, b;                  // a line's ends; an arc's start and end
    V3 c, u, v, n;            // an arc's centre, the unit vectors to its start and along it there, normal
    double r = 0, sweep = 0;  // um, rad (2 pi: a full circle)
    double climb = 0;         // um along n over the whole sweep

    double Distance(V3 p) const {
        if (!arc) {
            const V3 d = b - a;
            const double len2 = Dot(d, d);
            const double t = len2 > 0 ? std::clamp(Dot(p - a, d) / len2, 0.0, 1.0) : 0.0;
            return Norm(p - (a + t * d));
        }
        const V3 w = p - c;
        double phi = std::atan2(Dot(w, v), Dot(w, u));
        if (phi < 0) phi += 2 * kPi;
        if (phi > sweep + 1e-9) return std::min(Norm(p - a), Norm(p - b));  // beyond its ends
        const double inPlane = std::hypot(Dot(w, u), Dot(w, v));
        const double off = Dot(w, n) - climb * phi / sweep;
        return std::hypot(inPlane - r, off);
    }
};

// A program written and drawn at once: the text the run reads and the pieces the card should run.
// Absolute mm throughout; the run's origin is where the head stands.
class Path {
public:
    explicit Path(const std::string& head) : text_(head) {}
    Path& Words(const std::string& w) {
        text_ += w + "\n";
        return *this;
    }
    Path& Rapid(double x, double y, double z = 0) { return Line("G00", x, y, z, 0); }
    Path& Feed(double x, double y, double feed = 0) { return Line("G01", x, y, at_.z / 1000, feed); }
    Path& FeedZ(double x, double y, double z, double feed = 0) { return Line("G01", x, y, z, feed); }
    // A plane arc about (cx, cy), to (x, y), climbing to z: by I and J, or by R (negative: the
    // longer way round), or (x, y) the start again: a full circle.
    Path& Arc(bool cw, double x, double y, double cx, double cy, double z, bool byR = false, double feed = 0) {
        const V3 s = at_, e{x * 1000, y * 1000, z * 1000}, c{cx * 1000, cy * 1000, s.z};
        const double r = std::hypot(s.x - c.x, s.y - c.y);
        Piece p;
        p.arc = true;
        p.a = s;
        p.b = e;
        p.c = c;
        p.r = r;
        p.n = {0, 0, 1};
        p.u = (1.0 / r) * (s - c);
        p.u.z = 0;
        p.v = cw ? Cross(p.u, p.n) : Cross(p.n, p.u);
        const V3 we = e - c;
        double sweep = std::atan2(Dot(we, p.v), Dot(we, p.u));
        if (sweep <= 1e-9) sweep += 2 * kPi;
        p.sweep = sweep;
        p.climb = e.z - s.z;
        pieces_.push_back(p);
        char buf[160];
        if (byR) {
            const double rr = (sweep > kPi ? -r : r) / 1000;
            std::snprintf(buf, sizeof buf, "%s X%.3f Y%.3f R%.3f", cw ? "G02" : "G03", x, y, rr);
        } else {
            std::snprintf(buf, sizeof buf, "%s X%.3f Y%.3f I%.3f J%.3f", cw ? "G02" : "G03", x, y, (c.x - s.x) / 1000,
                          (c.y - s.y) / 1000);
        }
        std::string w = buf;
        if (p.climb != 0) {
            std::snprintf(buf, sizeof buf, " Z%.3f", z);
            w += buf;
        }
        w += FeedWord(feed);
        at_ = e;
        return Words(w);
    }
    // A space arc through (mx, my, mz) to (x, y, z).
    Path& SpaceArc(bool g12, double mx, double my, double mz, double x, double y, double z) {
        const V3 s = at_, m{mx * 1000, my * 1000, mz * 1000}, e{x * 1000, y * 1000, z * 1000};
        // The circle through the three points.
        const V3 ab = m - s, ac = e - s, n = Cross(ab, ac);
        const double n2 = Dot(n, n);
        const V3 toC = (1.0 / (2 * n2)) * (Dot(ac, ac) * Cross(n, ab) + Dot(ab, ab) * Cross(ac, n));
        Piece p;
        p.arc = true;
        p.a = s;
        p.b = e;
        p.c = s + toC;
        p.r = Norm(toC);
        p.n = (1.0 / std::sqrt(n2)) * n;  // from s through m to e turns about n
        p.u = (1.0 / p.r) * (s - p.c);
        p.v = Cross(p.n, p.u);
        const V3 we = e - p.c;
        double sweep = std::atan2(Dot(we, p.v), Dot(we, p.u));
        if (sweep <= 1e-9) sweep += 2 * kPi;
        p.sweep = sweep;
        pieces_.push_back(p);
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s X%.3f Y%.3f Z%.3f X%.3f Y%.3f Z%.3f", g12 ? "G12" : "G13", mx, my, mz, x, y,
                      z);
        at_ = e;
        return Words(buf);
    }
    // A point some frame of the card must end on.
    Path& Mark() {
        marks_.push_back(at_);
        return *this;
    }
    const std::string& Text() const { return text_; }
    const std::vector<Piece>& Pieces() const { return pieces_; }
    const std::vector<V3>& Marks() const { return marks_; }
    V3 At() const { return at_; }

private:
    static std::string FeedWord(double feed) {
        if (feed <= 0) return "";
        char buf[32];
        std::snprintf(buf, sizeof buf, " F%.0f", feed);
        return buf;
    }
    Path& Line(const char* g, double x, double y, double z, double feed) {
        const V3 e{x * 1000, y * 1000, z * 1000};
        Piece p;
        p.a = at_;
        p.b = e;
        pieces_.push_back(p);
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s X%.3f Y%.3f", g, x, y);
        std::string w = buf;
        if (e.z != at_.z) {
            std::snprintf(buf, sizeof buf, " Z%.3f", z);
            w += buf;
        }
        at_ = e;
        return Words(w + FeedWord(feed));
    }

    std::string text_;
    std::vector<Piece> pieces_;
    std::vector<V3> marks_;
    V3 at_;
};

struct Cell {
    const char* name;
    std::function<Path()> make;
    // um, every frame's end from the path: 1, and the half pulse a frame's whole steps round by;
    // where corners between lines blend, the G64 P the program gives.
    double tolerance = 1.5;
};

// --- the programs ---

// The R4 corner arc of a plate's edge, entered along a 32 mm cut: G64 with `words`, `lit` or a dry
// trace of the same path, at `feed`.
Path CornerArc(const char* words, bool lit, double feed) {
    Path p(std::string("G90 G21\n") + words + "\n");
    p.Rapid(9, 5);
    if (lit) p.Words("M07");
    p.Feed(41, 5, feed).Arc(false, 45, 9, 41, 9, 0).Feed(45, 26);
    if (lit) p.Words("M08");
    return p.Rapid(0, 0).Words("M30");
}

// A curve as a CAM post writes it: short G01 chords of `chord` mm on a circle of radius 30.
Path SplineFit(const char* words, double feed, double chord) {
    Path p(std::string("G90 G21\n") + words + "\n");
    p.Rapid(40, 10).Words("M07");
    p.Feed(40, 10.001, feed);
    const double step = 2 * std::asin(chord / 60);
    for (double a = step; a < kPi * 0.75; a += step) p.Feed(10 + 30 * std::cos(a), 10 + 30 * std::sin(a));
    return p.Words("M08").Rapid(0, 0).Words("M30");
}

enum class Kind { kIJ, kR, kCircle, kHelix, kSpace };

// After a first cut, for each lead-in length a cut of its own: a rapid to `lead` mm before the
// arc's start, the lead-in along X (its end marked), the arc of radius 5 about a centre 5 mm
// beyond, the laser off and on to the next.
Path LeadIns(Kind kind, const char* words, bool lit, double feed, std::vector<double> leads) {
    Path p(std::string("G90 G21\n") + words + "\n");
    double y = 10;
    for (double lead : leads) {
        const double sx = 20;
        p.Rapid(sx - lead - 3, y - 3).Rapid(sx - lead, y);
        if (lit) p.Words("M07");
        p.Feed(sx, y, feed).Mark();
        switch (kind) {
            case Kind::kIJ: p.Arc(true, sx + 5, y - 5, sx + 5, y, 0); break;
            case Kind::kR: p.Arc(false, sx + 5, y + 5, sx + 5, y, 0, true); break;
            case Kind::kCircle: p.Arc(false, sx, y, sx + 5, y, 0); break;
            case Kind::kHelix: p.Arc(true, sx + 10, y, sx + 5, y, 1.5); break;
            case Kind::kSpace: p.SpaceArc(true, sx + 5, y - 5, 2, sx + 10, y, 0); break;
        }
        if (lit) p.Words("M08");
        if (kind == Kind::kHelix) p.Rapid(p.At().x / 1000, p.At().y / 1000, 0);
        y += 14;
    }
    return p.Rapid(0, 0).Words("M30");
}

// The straight lead-in up into a quarter arc that leaves along it, after a cut along X.
Path TangentLeadIn(const char* words, bool lit, double feed) {
    Path p(std::string("G90 G21\n") + words + "\n");
    if (lit) p.Words("M07");
    p.Feed(6, 0, feed).Feed(6, 0.3).Mark().Arc(true, 11, 5.3, 11, 0.3, 0);
    if (lit) p.Words("M08");
    return p.Rapid(0, 0).Words("M02");
}

const std::vector<double> kLeads = {0.05, 0.3, 2, 12};

const std::vector<Cell>& Cells() {
    static const std::vector<Cell> cells = {
        // The corner arc entered at speed, lit and dark, blended plainly and within a tolerance.
        {"CornerArc_G64_Lit_F1200", [] { return CornerArc("G64", true, 1200); }},
        {"CornerArc_G64_Lit_F3000", [] { return CornerArc("G64", true, 3000); }},
        {"CornerArc_G64P_Lit_F3000", [] { return CornerArc("G64 P0.01", true, 3000); }},
        {"CornerArc_G64P_Lit_F6000", [] { return CornerArc("G64 P0.01", true, 6000); }},
        {"CornerArc_G64_Dark_F3000", [] { return CornerArc("G64", false, 3000); }},
        {"CornerArc_G64_Lit_F6000", [] { return CornerArc("G64", true, 6000); }},
        // Chains of short lines that fit a curve.
        {"SplineFit_G64P0_01_F1200", [] { return SplineFit("G64 P0.01", 1200, 0.8); }, 10},
        {"SplineFit_G64P0_01_F3000", [] { return SplineFit("G64 P0.01", 3000, 1.5); }, 10},
        {"SplineFit_G64P0_005_F3000", [] { return SplineFit("G64 P0.005", 3000, 0.6); }, 5},
        {"SplineFit_G64P0_01_F6000", [] { return SplineFit("G64 P0.01", 6000, 1.2); }, 10},
        {"SplineFit_G64P0_02_F6000", [] { return SplineFit("G64 P0.02", 6000, 2.5); }, 20},
        // Without a tolerance the look-ahead's own blend rounds each corner by a few um.
        {"SplineFit_G64_F3000", [] { return SplineFit("G64", 3000, 1.5); }, 20},
        {"SplineFit_G64_F6000", [] { return SplineFit("G64", 6000, 2.5); }, 40},
        // The tangent lead-in into a quarter arc, every blending word.
        {"TangentLeadIn_G64_Lit", [] { return TangentLeadIn("G64", true, 3000); }},
        {"TangentLeadIn_G60_Lit", [] { return TangentLeadIn("G60", true, 3000); }},
        {"TangentLeadIn_Plain_Lit", [] { return TangentLeadIn("", true, 3000); }},
        {"TangentLeadIn_G64_Dark", [] { return TangentLeadIn("G64", false, 3000); }},
        // Lead-ins of every length before every kind of arc, lit and dark.
        {"LeadIns_IJ_Lit_F3000", [] { return LeadIns(Kind::kIJ, "G64", true, 3000, kLeads); }},
        {"LeadIns_R_Lit_F1200", [] { return LeadIns(Kind::kR, "G64 P0.01", true, 1200, kLeads); }},
        {"LeadIns_Circle_Lit_F6000", [] { return LeadIns(Kind::kCircle, "G64", true, 6000, kLeads); }},
        {"LeadIns_Helix_Lit_F3000", [] { return LeadIns(Kind::kHelix, "G64", true, 3000, kLeads); }},
        {"LeadIns_Space_Lit_F3000", [] { return LeadIns(Kind::kSpace, "G64", true, 3000, kLeads); }},
        {"LeadIns_IJ_Dark_F6000", [] { return LeadIns(Kind::kIJ, "G64", false, 6000, kLeads); }},
        {"LeadIns_R_Dark_F3000", [] { return LeadIns(Kind::kR, "G64", false, 3000, kLeads); }},
        {"LeadIns_Helix_Dark_F6000", [] { return LeadIns(Kind::kHelix, "G64 P0.01", false, 6000, kLeads); }},
        {"LeadIns_Circle_Dark_F3000", [] { return LeadIns(Kind::kCircle, "G64", false, 3000, kLeads); }},
        {"LeadIns_Space_Dark_F1200", [] { return LeadIns(Kind::kSpace, "G64", false, 1200, kLeads); }},
    };
    return cells;
}

void PrintTo(const Cell& c, std::ostream* os) { *os << c.name; }

class PathFrames : public PausedRun, public ::testing::WithParamInterface<Cell> {};

TEST_P(PathFrames, EveryFrameEndsOnThePath) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const Cell& c = GetParam();
    const Path path = c.make();
    ASSERT_NO_FATAL_FAILURE(Open(path.Text()));
    cardsim::Card& card = server_.card();
    const size_t from = card.FrameCount();
    Press(res::kPanelRun);
    ASSERT_TRUE(RunEnded());
    ASSERT_TRUE(CardIdle());

    // Every frame that moved, from where the run began.
    std::vector<V3> ends;
    V3 at;
    for (const auto& r : card.Runs()) {
        if (r.frame < from || r.dropped != cardsim::Dropped::kNo) continue;
        if (r.pulses[kAxisX] == 0 && r.pulses[kAxisY] == 0 && r.pulses[kAxisZ] == 0) continue;
        at = at + V3{static_cast<double>(r.pulses[kAxisX]), static_cast<double>(r.pulses[kAxisY]),
                     static_cast<double>(r.pulses[kAxisZ])};
        ends.push_back(at);
    }
    const std::string ran = cutsheet::Stretches(card, from);
    ASSERT_FALSE(ends.empty());
    EXPECT_LE(Norm(ends.back() - path.At()), 1.0) << "the run ends off its end" << ran;

    double worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
        double d = 1e18;
        for (const Piece& p : path.Pieces()) d = std::min(d, p.Distance(ends[i]));
        if (d > worst) worst = d, worstAt = i;
    }
    std::printf("[path] %s: %zu frames, worst %.2f um at frame %zu (%.0f, %.0f, %.0f)\n", c.name, ends.size(), worst,
                worstAt, ends[worstAt].x, ends[worstAt].y, ends[worstAt].z);
    EXPECT_LE(worst, c.tolerance) << "frame " << worstAt << " ends off the path" << ran;

    for (const V3& m : path.Marks()) {
        double nearest = 1e18;
        for (const V3& e : ends) nearest = std::min(nearest, Norm(e - m));
        std::printf("[path] %s: lead-in end (%.0f, %.0f): nearest frame end %.2f um\n", c.name, m.x, m.y, nearest);
        EXPECT_LE(nearest, 1.0) << "the lead-in to (" << m.x << ", " << m.y << ") ends off its point" << ran;
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, PathFrames, ::testing::ValuesIn(Cells()),
                         [](const ::testing::TestParamInfo<Cell>& info) { return std::string(info.param.name); });

}  // namespace
