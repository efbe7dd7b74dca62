// The input poll of a held move: machine buttons as continue, back and jogs.
#include <gtest/gtest.h>

#include "motion/run_input_poll.h"
#include "tests/motion/linear_fixture.h"

namespace {

using lintest::Frame;

constexpr int kStartBit = 19;
constexpr int kFastBit = 28;

class RunInputPoll : public lintest::LinearFixture {
protected:
    void SetUp() override {
        LinearFixture::SetUp();
        g_limitAsJogButtons = 1;
        for (auto& p : g_inputPolarity) p = 0;
        g_inputPolarity[kZeroZ] = 1;
        g_manualOpsAllowed = 1;  // a held move
        g_jogSpeedX = 600;  // the Z zero switch is not a second start button here
        g_pausedOutputWord = 0;
    }
    void TearDown() override {
        g_limitAsJogButtons = 0;
        g_inputPolarity[kZeroZ] = 0;
        LinearFixture::TearDown();
    }
    void Inputs(std::initializer_list<int> bits) {
        uint8_t in[4] = {0, 0, 0, 0};
        for (int b : bits) in[3 - b / 8] |= static_cast<uint8_t>(1u << (b % 8));
        card().SetInputs(in);
    }
    // The inputs as the next reply brings them.
    void Exchange() { SendSegment(MakeIdleSegment(g_outputWord.load())); }
    int Poll() { return PollRunInputs(nullptr, 0, 0, 0, 0, 1); }
};

TEST_F(RunInputPoll, WithoutJogButtonsNothingIsSent) {
    g_limitAsJogButtons = 0;
    Inputs({kStartBit});
    EXPECT_EQ(Poll(), 0);
    EXPECT_TRUE(Frames().empty());
}

TEST_F(RunInputPoll, AHeldStartButtonContinuesOnce) {
    Inputs({kStartBit});
    int threes = 0;
    for (int i = 0; i < 10; ++i) threes += Poll() == 3;
    EXPECT_EQ(threes, 1);
    Inputs({});
    EXPECT_EQ(Poll(), 0);  // released
    g_manualOpsAllowed = 1;  // held again by the next pause
    Inputs({kStartBit});
    threes = 0;
    for (int i = 0; i < 10; ++i) threes += Poll() == 3;
    EXPECT_EQ(threes, 1);
}

TEST_F(RunInputPoll, StartWithTheFastButtonRunsBack) {
    Inputs({kStartBit, kFastBit});
    int result = 0;
    for (int i = 0; i < 3 && result == 0; ++i) result = Poll();
    EXPECT_EQ(result, 2);
}

TEST_F(RunInputPoll, LaserTypeContinueRestoresThePausedWord) {
    g_pausedOutputWord = 0x000C;
    g_outputWord = 0;
    Inputs({kStartBit});
    int result = 0;
    for (int i = 0; i < 3 && result == 0; ++i) result = Poll();
    EXPECT_EQ(result, 3);
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0x000C);
    EXPECT_EQ(g_laserOn.load(), 1);
}

TEST_F(RunInputPoll, XMinusLimitInputJogsXPlus) {
    g_cardHold = 1;  // a held card: an active X limit does not block the jog away from it
    Inputs({kLimitXMinus});
    Exchange();
    Settle();
    // Let the input go after a while: the jog runs while it is held.
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (n == skip_ + 40) Inputs({});
    });
    EXPECT_EQ(Poll(), 0);
    card().SetFrameHook(nullptr);
    long long x = 0;
    for (const Frame& f : MoveFrames()) {
        EXPECT_NE(f.word & 0x0100, 0);  // X direction plus
        x += f.count[kAxisX];
    }
    EXPECT_GT(x, 0);
    EXPECT_EQ(Kept()[kAxisX], x);
    g_cardHold = 0;
}

TEST_F(RunInputPoll, WithoutThePedalOptionLaserAndGasStayOff) {
    g_outputWord = 0x000C;
    EXPECT_EQ(Poll(), 0);
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0);
}

}  // namespace
