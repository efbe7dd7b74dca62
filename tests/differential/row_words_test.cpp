// A row is read by its words: a word inside a comment, or inside a longer word (Q12 for Q1, G40
// for G4, M80 for M8), does nothing. Each program runs against the card emulator beside its
// twin, the same rows without those words (or with a word in their place that holds none of
// them): the card's moves and its laser, where the head ends, what the check says and what the
// preview draws are the same.
#include <cstring>

#include "core/settings.h"
#include "tests/common/frame_power.h"
#include "tests/differential/differential_fixture.h"

namespace difftest {
namespace {

struct Twin {
    const char* name;
    const char* program;  // with the words in comments and in longer words
    const char* plain;    // its twin
    void (*settings)() = nullptr;  // delays that make the rows' tests count
    long long farX = 0;   // pulses: the farthest X the card reaches, where it matters (0: not asked)
};

void PrintTo(const Twin& t, std::ostream* os) { *os << t.name; }

// The laser-off lead and an M08 delay: the moves before an M08 row end their cut early, and the
// look-ahead stops before it.
void LaserOffLead() {
    g_laserOffLead = 100;
    g_laserOffLeadMs = 100;
    g_delayM08 = 20;
}

// An oxy-fuel machine.
void OxyFuel() { g_machineType = kMachineOxy; }

const Twin kTwins[] = {
    // L1 calls the row labelled Q1, not the first row that holds the text "Q1".
    {"CallRunsItsOwnLabel",
     "G90\nG00 X0 Y0\nL1 1\nG00 X0 Y0\nM02\nQ12\nG01 X50 F1500\nM17\nQ1\nG01 X10 F1500\nM17\n",
     "G90\nG00 X0 Y0\nL1 1\nG00 X0 Y0\nM02\nQ22\nG01 X50 F1500\nM17\nQ1\nG01 X10 F1500\nM17\n", nullptr, 10000},
    // A Q1 in a comment, or passed over beside a move's words, is no label.
    {"LabelInACommentOrBesideAMove",
     "G91\nG01 X5 F1500 (Q1)\nG01 Y5 Q1\nL1 2\nM02\nQ1\nG01 X1\nM17\n",
     "G91\nG01 X5 F1500 (Q2)\nG01 Y5 Q2\nL1 2\nM02\nQ1\nG01 X1\nM17\n"},
    // The compensation pass finds the same label.
    {"CallInTheCompensationPass",
     "G91\nL1 1\nG41 G01 X10 Y0 F600\nG01 X0 Y10\nG40\nM02\nQ12 (Q1)\nG01 X5 F600\nM17\nQ1\nG01 X3 F600\nM17\n",
     "G91\nL1 1\nG41 G01 X10 Y0 F600\nG01 X0 Y10\nG40\nM02\nQ22 (Q2)\nG01 X5 F600\nM17\nQ1\nG01 X3 F600\nM17\n"},
    // GOTO jumps to its LABL statement, not to a comment that names it; a comment before the
    // statement hides nothing.
    {"GotoJumpsToItsLabel",
     "G91\nG01 X5 F1500\nGOTO A1\n(LABL A1)\nG01 Y5\n(HERE) LABL A1\nG01 X2\nM02\n",
     "G91\nG01 X5 F1500\nGOTO A1\n(LABEL A1)\nG01 Y5\nLABL A1\nG01 X2\nM02\n"},
    // A P or F in the comment of a laser row is no power or feed of its: the first move after it
    // starts from the start rate, a line and an arc alike, and the cut start reads no layer.
    {"LaserRowCommentNamesNoPowerOrFeed",
     "G91\nG00 X5 Y5\nM07 (FAST PIERCE)\nG01 X20 F3000\nM08\nG00 X5\nM07 (PF)\nG02 X10 Y0 I5 J0 F3000\nM08\nM02\n",
     "G91\nG00 X5 Y5\nM07 (QUICK)\nG01 X20 F3000\nM08\nG00 X5\nM07 (QQ)\nG02 X10 Y0 I5 J0 F3000\nM08\nM02\n"},
    // The row after a cut move: an M08 in a comment, or an M80, is no laser off; a G60 or an M02
    // in a comment no exact stop; an I in a comment no arc centre.
    {"NextRowOfALineHoldsNoLaserOff",
     "G91\nM07\nG01 X20 F3000\nG01 Y10 (M08 NEXT)\nM80\nG01 X-10 (G60 M02)\nG01 Y-5 (INSIDE)\nM08\nM02\n",
     "G91\nM07\nG01 X20 F3000\nG01 Y10 (NEXT)\nM25\nG01 X-10 (NOTE)\nG01 Y-5 (OUT)\nM08\nM02\n", LaserOffLead},
    {"NextRowOfAnArcHoldsNoLaserOff",
     "G91\nM07\nG02 X10 Y0 I5 J0 F3000\nG03 X10 Y0 I5 J0 (M08 M92 NOT G3)\nM80\nG02 X10 Y0 I5 J0 (I)\nM08\nM02\n",
     "G91\nM07\nG02 X10 Y0 I5 J0 F3000\nG03 X10 Y0 I5 J0 (NEXT)\nM25\nG02 X10 Y0 I5 J0 (O)\nM08\nM02\n",
     LaserOffLead},
    // The same rules of the helical arc, the arc through a point and the spline.
    {"NextRowOfAHelicalArcHoldsNoLaserOff",
     "G91\nM07\nG02 X10 Y0 I5 J0 Z1 F3000\nG03 X10 Y0 I5 J0 Z-1 (M08 M92 G3)\nG01 X5 (INSIDE)\nM08\nM02\n",
     "G91\nM07\nG02 X10 Y0 I5 J0 Z1 F3000\nG03 X10 Y0 I5 J0 Z-1 (NEXT)\nG01 X5 (OUT)\nM08\nM02\n", LaserOffLead},
    {"NextRowOfAnArcThroughAPointHoldsNoLaserOff",
     "G91\nM07\nG12 X5 Y5 Z1 X10 Y0 Z2 F3000\nG01 X5 (M08 NEXT)\nM80\nG13 X5 Y-5 X10 Y0 (G3)\nM08\nM02\n",
     "G91\nM07\nG12 X5 Y5 Z1 X10 Y0 Z2 F3000\nG01 X5 (NEXT)\nM25\nG13 X5 Y-5 X10 Y0 (G0)\nM08\nM02\n",
     LaserOffLead},
    {"RowsAfterASplineHoldNoLaserOff",
     "G91\nM07\nG07 X1 Y0 F3000\nG07 X1 Y1\nG07 X1 Y2 (M08)\nG07 X1 Y3\nG01 X1 (M08 SOON)\nM08\nM02\n",
     "G91\nM07\nG07 X1 Y0 F3000\nG07 X1 Y1\nG07 X1 Y2 (M0)\nG07 X1 Y3\nG01 X1 (SOON)\nM08\nM02\n", LaserOffLead},
    // An oxy-fuel cut's end shuts the gases before the program's end, not before a comment.
    {"OxyCutEndBeforeNoEnd",
     "G91\nM07\nG01 X10 F3000\nM08\n(M02 SOON)\nG00 X5\nM07\nG01 Y5\nM08\nM02\n",
     "G91\nM07\nG01 X10 F3000\nM08\n(SOON)\nG00 X5\nM07\nG01 Y5\nM08\nM02\n", OxyFuel},
};

class RowWords : public Differential, public ::testing::WithParamInterface<Twin> {
protected:
    // Each segment frame that moved an axis or had an output on: its signed pulses, its laser and
    // the other outputs (gas, shutter, ...).
    struct Segment {
        long long pulses[kCardAxes] = {};
        framepower::Power power;
        unsigned outputs = 0;
        bool operator==(const Segment&) const = default;
    };
    struct Ran {
        Outcome o;
        std::vector<Segment> segments;
    };

    Ran Run(const char* program) {
        cardsim::Card& card = card_->card();
        card.KeepFrames(true);
        const size_t before = card.Frames().size();
        Ran r;
        r.o = RunProgram(program);
        const std::vector<std::vector<uint8_t>> frames = card.Frames();
        for (size_t k = before; k < frames.size(); ++k) {
            if (frames[k].size() != kFrameBytes || frames[k][2] != kSegmentFrameTag) continue;
            const CardSegmentFrame f = CardSegmentFrame::Decode(frames[k].data());
            Segment s;
            bool moved = false;
            for (int a = 0; a < kCardAxes; ++a) {
                const long long n = f.group[a].count;
                s.pulses[a] = (f.word >> (8 + a)) & 1 ? n : -n;
                moved = moved || n != 0;
            }
            s.power = framepower::PowerOf(f);
            s.outputs = f.word & 0x00FFu;  // the bits above are the directions
            if (moved || s.outputs != 0 || s.power.gate != 0) r.segments.push_back(s);
        }
        return r;
    }

    static std::string Describe(const std::vector<Segment>& segments, size_t from) {
        std::ostringstream out;
        for (size_t k = from; k < segments.size() && k < from + 4; ++k)
            out << " [" << segments[k].pulses[0] << " " << segments[k].pulses[1] << " " << segments[k].power
                << " outputs " << segments[k].outputs << "]";
        return out.str();
    }
};

TEST_P(RowWords, RunsAsItsTwin) {
    const Twin& t = GetParam();
    if (t.settings) ui::Invoke(t.settings);
    // A run leaves fractions and curve state to the next: both start after the twin has run once.
    Run(t.plain);
    const Ran twin = Run(t.plain);
    const Ran ran = Run(t.program);
    SCOPED_TRACE(std::string(t.program) + "\n-- beside --\n" + t.plain);
    // The twin runs to its end; so does the program, to the same place.
    EXPECT_EQ(twin.o.finding.row, -1) << (twin.o.finding.text ? twin.o.finding.text : "");
    EXPECT_EQ(twin.o.result, 0);
    EXPECT_EQ(ran.o.finding.row, twin.o.finding.row) << (ran.o.finding.text ? ran.o.finding.text : "");
    EXPECT_EQ(ran.o.listed, twin.o.listed);
    EXPECT_EQ(ran.o.result, twin.o.result);
    EXPECT_EQ(ran.o.keptX, twin.o.keptX);
    EXPECT_EQ(ran.o.keptY, twin.o.keptY);
    if (t.farX != 0) {
        EXPECT_EQ(twin.o.maxX, t.farX);
    }
    EXPECT_EQ(ran.o.maxX, twin.o.maxX);
    // The card took the same moves with the same laser, segment by segment; a cut lit the laser.
    if (std::strstr(t.plain, "M07")) {
        EXPECT_TRUE(std::any_of(twin.segments.begin(), twin.segments.end(), [](const Segment& s) { return s.power.laser; }));
    }
    size_t k = 0;
    while (k < ran.segments.size() && k < twin.segments.size() && ran.segments[k] == twin.segments[k]) ++k;
    EXPECT_TRUE(k == ran.segments.size() && k == twin.segments.size())
        << "segment " << k << " of " << ran.segments.size() << " / " << twin.segments.size() << ":"
        << Describe(ran.segments, k) << " against" << Describe(twin.segments, k);
    // The preview draws the same rows at the same points.
    ASSERT_EQ(ran.o.preview.size(), twin.o.preview.size());
    for (size_t i = 0; i < ran.o.preview.size(); ++i) {
        EXPECT_EQ(ran.o.preview[i].row, twin.o.preview[i].row) << "visit " << i;
        EXPECT_DOUBLE_EQ(ran.o.preview[i].x, twin.o.preview[i].x) << "visit " << i;
        EXPECT_DOUBLE_EQ(ran.o.preview[i].y, twin.o.preview[i].y) << "visit " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RowWords, ::testing::ValuesIn(kTwins),
                         [](const ::testing::TestParamInfo<Twin>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace difftest
