// A row is read by its words: a word inside a comment, or inside a longer word (Q12 for Q1, G40
// for G4, M80 for M8), does nothing. Each program runs against the card emulator beside its
// twin, the same rows without those words (or with a word in their place that holds none of
// them): the card's moves and its laser, where the head ends, what the check says and what the
// preview draws are the same.
#include <array>

#include "core/settings.h"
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
    // GOTO jumps to its LABL statement, not to a comment that names it.
    {"GotoJumpsToItsLabel",
     "G91\nG01 X5 F1500\nGOTO A1\n(LABL A1)\nG01 Y5\nLABL A1\nG01 X2\nM02\n",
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
    // The rows after a cut's end: an M02 in a comment ends nothing, nor does an M22.
    {"CutEndBeforeNoEnd",
     "G91\nM07\nG01 X10 F3000\nM08\n(M02 SOON)\nM22\nG00 X5\nM07\nG01 Y5\nM08\nM02\n",
     "G91\nM07\nG01 X10 F3000\nM08\n(SOON)\nM25\nG00 X5\nM07\nG01 Y5\nM08\nM02\n"},
};

class RowWords : public Differential, public ::testing::WithParamInterface<Twin> {
protected:
    // Each segment the card took that moved or lit: its pulses on the six axes and its laser.
    using Segment = std::array<long long, 7>;
    struct Ran {
        Outcome o;
        std::vector<Segment> segments;
    };

    Ran Run(const char* program) {
        cardsim::Card& card = card_->card();
        card.KeepFrames(true);
        const size_t before = card.Runs().size();
        Ran r;
        r.o = RunProgram(program);
        const std::vector<cardsim::SegmentRun> runs = card.Runs();
        for (size_t k = before; k < runs.size(); ++k) {
            Segment s{};
            bool moved = false;
            for (int a = 0; a < 6; ++a) moved = moved || (s[static_cast<size_t>(a)] = runs[k].pulses[a]) != 0;
            s[6] = runs[k].Lit() ? 1 : 0;
            if (moved || s[6]) r.segments.push_back(s);
        }
        card.KeepFrames(false);
        return r;
    }

    static std::string Describe(const std::vector<Segment>& segments, size_t from) {
        std::ostringstream out;
        for (size_t k = from; k < segments.size() && k < from + 6; ++k)
            out << " [" << segments[k][0] << " " << segments[k][1] << (segments[k][6] ? " lit]" : "]");
        return out.str();
    }
};

TEST_P(RowWords, RunsAsItsTwin) {
    const Twin& t = GetParam();
    if (t.settings) ui::Invoke(t.settings);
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
    // The card took the same moves with the same laser, segment by segment.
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
