// The panel's C index search and follower-output selectors against the card emulator.
#include "panel/c_index_search.h"

#include "tests/table/table_fixture.h"

namespace tabletest {
namespace {

class CIndexSearch : public CardFixture {
protected:
    void SetUp() override {
        CardFixture::SetUp();
        // 0.1 degree per pulse: the 176.5-degree pre-move is 1,765 pulses.
        g_mmPerPulseC = 0.1;
        g_stepEqC = 100.0f;
        g_accelStepC = 200;
    }
};
constexpr int kPreMove = 1765;  // pulses

long long KeptC(cardsim::Card& card) { return card.Kept().pulses[kAxisC]; }

TEST_F(CIndexSearch, StopsAfterTheLastSegmentWhenTheSwitchNeverShows) {
    Card().KeepFrames(false);  // 900,000 frames: count them, keep none
    g_posC = 0;
    g_operatingMode = kOperatingNormal;
    EXPECT_EQ(SearchCIndexPlus(nullptr), 0);
    EXPECT_EQ(g_posC.load(), kPreMove + 5LL * kCIndexSearchSegments);
    EXPECT_EQ(g_operatingMode.load(), kOperatingRun);
    // The card took every search segment but the one still held in the delay line.
    EXPECT_EQ(KeptC(Card()), kPreMove + 5LL * (kCIndexSearchSegments - 1));
}

TEST_F(CIndexSearch, EscStopsTheSearchWithinOneSegmentWithTheCardStoppedAndOutputsOff) {
    struct Case {
        const char* name;
        int sign;
        int how;  // 0 Esc, 1 stop event, 2 emergency stop
    } cases[] = {{"Esc, plus", 1, 0}, {"stop event, minus", -1, 1}, {"emergency stop, plus", 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.reset();  // one card at a time owns the link
        sim_ = std::make_unique<cardsim::InProcessCard>();
        Card().SetMode(cardsim::Mode::kFast);
        SetInputs(0);
        g_outputWord = 0x000C;  // laser and gas on
        g_laserOn = 1;
        g_posC = 0;
        // The search's own segments carry period 222 on X, which nothing else sends.
        std::atomic<long> searchFrames{0}, atTrigger{-1};
        const int how = c.how;
        Card().SetFrameHook([&](size_t, const uint8_t* f) {
            if (f[2] != kSegmentFrameTag) return;
            const CardSegmentFrame s = CardSegmentFrame::Decode(f);
            if (s.group[kAxisX].period != 222 || s.group[kAxisC].count == 0) return;
            if (++searchFrames == 100) {
                atTrigger = searchFrames.load();
                if (how == 0) ui::SetKeyState(ui::VK_ESCAPE, true);
                if (how == 1) g_stopEvent.Set();
                if (how == 2) Inputs{kEmergency}.Apply(Card());
            }
        });
        const int stopsBefore = Commands(kCardStop);
        if (c.sign > 0)
            SearchCIndexPlus(nullptr);
        else
            SearchCIndexMinus(nullptr);
        Card().SetFrameHook(nullptr);
        ui::ClearKeyState();
        // At most the segment already in the delay line reaches the card after the request.
        EXPECT_LE(searchFrames.load(), atTrigger.load() + 1);
        EXPECT_GE(Commands(kCardStop), stopsBefore + 1);
        EXPECT_EQ(g_outputWord.load() & 0x000C, 0);
        EXPECT_EQ(g_operatingMode.load(), kOperatingRun);
        EXPECT_EQ(KeptC(Card()) > 0, c.sign > 0);
        Inputs{0}.Apply(Card());
        Scan(2);
    }
}

TEST_F(CIndexSearch, IndexSwitchSlowsToOnePulseAndEndsAfterFiveScans) {
    // The switch is 200 pulses wide, just past the pre-move.
    Card().SetSwitch(kLimitCPlus, kPreMove + 1000 + 100, 100);
    g_posC = 0;
    SearchCIndexPlus(nullptr);
    const auto moves = Moves(kAxisC);
    ASSERT_GE(moves.size(), 6u);
    // Five 1-pulse segments on the switch, each after a stop: the sixth scan of it ends the search.
    int ones = 0;
    for (const auto& m : moves)
        if (m.group[kAxisX].period == 222 && m.group[kAxisC].count == 1) ++ones;
    EXPECT_GE(ones, 4);
    EXPECT_LT(g_posC.load(), kPreMove + 1000 + 300);
}

TEST_F(CIndexSearch, NothingInDryRunOrReturnToStart) {
    for (int mode : {int(kRunDry), int(kRunReturnToStart)}) {
        g_runMode = mode;
        const size_t before = Card().FrameCount();
        SearchCIndexPlus(nullptr);
        EXPECT_EQ(Card().FrameCount(), before);
    }
}

TEST_F(CIndexSearch, SelectorsSwitchTheFollowerPairAndSendTheWord) {
    g_outputWord = 0x0002;
    SelectOutputM03();
    EXPECT_EQ(g_outputWord.load() & 0x0003, 0x0001);
    SelectOutputM05();
    EXPECT_EQ(g_outputWord.load() & 0x0003, 0x0002);
    Scan();  // flushes the delay line
    const auto frames = Card().Frames();
    bool sawM03 = false;
    for (const auto& f : frames) {
        if (f[2] != kSegmentFrameTag) continue;
        const CardSegmentFrame s = CardSegmentFrame::Decode(f.data());
        if (s.group[kAxisX].period == 100 && (s.word & 0x0003) == 0x0001) sawM03 = true;
    }
    EXPECT_TRUE(sawM03);
}

}  // namespace
}  // namespace tabletest
