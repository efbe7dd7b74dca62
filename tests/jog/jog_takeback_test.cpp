// The stop of a continuous jog against the card model with its real-time queue: when the hold
// reaches the card late, the counted position must still match the pulses the card kept.
#include <array>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "tests/common/wait.h"
#include "tests/jog/jog_fixture.h"

namespace jogtest {
namespace {

class JogTakeBack : public JogFixture {
protected:
    void SetUp() override {
        JogFixture::SetUp();
        // The card model answers again, its queue draining by the clock.
        SetCardExchange([this](const uint8_t* frame, uint8_t* reply) {
            return card().Answer(frame, kFrameBytes, reply) ? ExchangeResult::kOk : ExchangeResult::kNoReply;
        });
        Restart();
    }
    // An empty queue and counters at 0, for each case. The card first runs out what the last
    // case left queued: emptied from outside, it would be a card that restarted.
    void Restart() {
        card().SetFrameHook(nullptr);
        ASSERT_TRUE(Eventually([this] { return card().QueueLevel() == 0; }, 10s));
        card().SetMode(cardsim::Mode::kRealTime);
        g_posX = 0;
        for (auto& p : g_teachPulses) p = 0;
        for (auto& p : g_jogPulses) p = 0;
        base_ = card().Kept();
    }
    void TearDown() override {
        card().SetFrameHook(nullptr);
        JogFixture::TearDown();
    }

    // Calls act(k) on the UI thread as the k-th segment with steps goes out.
    void OnMovingFrame(std::function<void(int)> act) {
        moves_ = 0;
        card().SetFrameHook([this, act](size_t, const uint8_t* frame) {
            if (frame[2] == kCommandFrameTag) return;
            const CardSegmentFrame s = CardSegmentFrame::Decode(frame);
            bool steps = false;
            for (const auto& g : s.group) steps = steps || g.count > 0;
            if (steps) act(moves_++);
        });
    }
    long long KeptX() const { return card_->card().Kept().pulses[kAxisX] - base_.pulses[kAxisX]; }
    // The counted X position, the teach counter and the jog's own count against the card.
    void ExpectCountsMatchCard(bool exact) {
        if (!exact) {
            EXPECT_EQ(g_linkPositionUnknown.load(), 1);
            AccountPositionKnown();  // as homing or zeroing does
            return;
        }
        EXPECT_EQ(g_linkPositionUnknown.load(), 0);
        const long long tolerance = 0;
        const long long kept = KeptX();
        EXPECT_GT(kept, 0);
        EXPECT_NEAR(g_posX.load(), kept, tolerance);
        EXPECT_NEAR(g_teachPulses[kAxisX].load(), kept, tolerance);
        EXPECT_NEAR(g_jogPulses[kAxisX].load(), kept, tolerance);
    }

    cardsim::PulseTotals base_;
    int moves_ = 0;
};

// The hold comes 400 ms late: 40 of the card's segments run meanwhile. Late on the question of
// the queue (skip 0: the drop is then exact) or on the hold that drops (skip 1: the card ran dry
// and dropped all it had, which nobody can count: the position is unknown, and the operator is
// told so).
constexpr std::array<std::pair<int, bool>, 2> kLateHolds = {{{0, true}, {1, false}}};
constexpr int kDeepEnough = 65;  // segments queued: 40 run late, 18 stay after the cut

TEST_F(JogTakeBack, LateHoldOnAButtonJogKeepsTheCountOnTheCard) {
    for (const auto& [skip, exact] : kLateHolds) {
        SCOPED_TRACE(skip);
        Restart();
        ui::SetKeyState(ui::VK_LBUTTON, true);
        bool released = false;
        OnMovingFrame([this, skip = skip, &released](int k) {
            // Released once the card queues enough for 40 segments to run in the late hold's
            // time and still leave more than the jog keeps after a cut: a loaded machine may
            // fill the queue slower than usual.
            if (k >= 100 && !released && card().QueueLevel() >= kDeepEnough) {
                released = true;
                card().DelayNextHold(400, skip);
                ui::SetKeyState(ui::VK_LBUTTON, false);
            }
        });
        OnUi([] { g_operatePanel.JogXPlus(2); });
        card().SetFrameHook(nullptr);
        EXPECT_GT(g_jogStepCount.load(), 0);  // the queue was deep enough to cut
        ExpectCountsMatchCard(exact);
    }
}

TEST_F(JogTakeBack, LateHoldOnAnInputJogKeepsTheCountOnTheCard) {
    g_limitAsJogButtons = 1;
    for (const auto& [skip, exact] : kLateHolds) {
        SCOPED_TRACE(skip);
        Restart();
        const uint8_t pressed[4] = {0, 0, 0, 1u << kBitLimitXMinus};  // the X- limit input is the X+ button
        const uint8_t released[4] = {0, 0, 0, 0};
        card().SetInputs(pressed);
        Scan(2);
        base_ = card().Kept();
        OnMovingFrame([this, skip = skip, released](int k) {
            if (k == 150) {
                card().DelayNextHold(400, skip);
                card().SetInputs(released);
            }
        });
        OnUi([] { g_operatePanel.MonitorExternalInputs(); });
        card().SetFrameHook(nullptr);
        ExpectCountsMatchCard(exact);
    }
}

}  // namespace
}  // namespace jogtest
