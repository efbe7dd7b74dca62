// Late card replies during a cut, over real datagrams against the emulator on loopback: late
// within the run's time-out they cost nothing; later than that the link is lost, the cut pauses
// dark, and it continues after the card answers with every pulse where it belongs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/wait.h"
#include "tests/motion/linear_fixture.h"
#include "tools/cardsim/server.h"

namespace {

using lintest::Frame;
using std::chrono::milliseconds;

class LateReplies : public lintest::LinearFixture {
protected:
    void SetUp() override {
        LinearFixture::SetUp();
        card_.reset();  // the socket, not the in-process card
        ASSERT_TRUE(server_.Start(0x7F000001, 0));
        server_.card().SetMode(cardsim::Mode::kRealTime);
        ::setenv("ORVEX_CARD_ADDRESS", "127.0.0.1", 1);
        ::setenv("ORVEX_CARD_PORT", std::to_string(server_.Port()).c_str(), 1);
        ::setenv("ORVEX_LOCAL_PORT", std::to_string(FreePort()).c_str(), 1);
        ASSERT_EQ(InitCardSocket(), 0);
        g_cardPresent = 1;
        g_linkLossNotice = [](const char*) { ++notices_; };
    }
    void TearDown() override {
        g_linkLossNotice = [](const char*) {};
        g_operatingMode = kOperatingNormal;
        CloseCardSocket();
        server_.Stop();
        card_ = std::make_unique<cardsim::InProcessCard>();
        LinearFixture::TearDown();
    }
    cardsim::Card& server() { return server_.card(); }
    // Pushes out what the delay line holds; the frames and totals count from here.
    void SettleOnServer() {
        SendSegment(MakeIdleSegment(g_outputWord.load()));
        SendSegment(MakeIdleSegment(g_outputWord.load()));
        base_ = server().Kept();
        skip_ = server().FrameCount();
    }

    cardsim::Server server_;
    static inline int notices_ = 0;
};

TEST_F(LateReplies, WithinTheTimeOutCostNothingAndLaterPauseTheCutUntilTheCardAnswers) {
    struct Case {
        int delayMs;
        bool lost;
    } cases[] = {{120, false}, {350, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delayMs);
        notices_ = 0;
        g_continueFaceActive = 0;
        g_moveFinished = 0;
        g_outputWord = 0x000C;
        g_laserOn = 1;
        ASSERT_TRUE(Eventually([&] { return server().QueueLevel() == 0; }, milliseconds(5000)));
        SettleOnServer();
        const int pos0 = g_posX.load();
        g_operatingMode = kOperatingRun;
        int result = -1;
        std::thread run([&] { result = ExecLinearMove(nullptr, 10, 0, 0, 0, 1200, 3, nullptr, 1); });

        ASSERT_TRUE(Eventually([&] { return server().FrameCount() >= skip_ + 15; }, milliseconds(5000)));
        const size_t faultFrame = server().FrameCount();
        const auto faultAt = std::chrono::steady_clock::now();
        server().SetReplyDelayMs(c.delayMs);
        size_t continueFrame = 0;
        if (c.lost) {
            EXPECT_TRUE(Eventually([] { return g_linkLost.load() == 1; }, milliseconds(5000)));
            server().SetReplyDelayMs(0);
            // The card answers again; the operator continues from the paused panel.
            EXPECT_TRUE(Eventually([] { return g_linkLost.load() == 0 && g_continueFaceActive.load() == 1; },
                                   milliseconds(5000)));
            continueFrame = server().FrameCount();
            g_operatePanel.OnContinue();
            if (g_continueFaceActive.load() == 1) g_continueEvent.Set();  // never hang the run
        } else {
            std::this_thread::sleep_for(milliseconds(3 * c.delayMs));
            server().SetReplyDelayMs(0);
        }
        run.join();
        g_operatingMode = kOperatingNormal;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(notices_, c.lost ? 1 : 0);
        if (c.lost) {
            std::vector<Frame> frames;
            for (const auto& raw : server().Frames()) frames.push_back(lintest::DecodeFrame(raw));
            // After the frame whose reply came too late (or the one before, if it was answered
            // before the delay), up to the continue.
            lintest::ExpectDarkAfterLoss(
                frames, faultFrame + 2, continueFrame, [&](size_t i) { return server().ArrivalTime(i); }, faultAt);
        }
        SendSegment(MakeIdleSegment(g_outputWord.load()));
        SendSegment(MakeIdleSegment(g_outputWord.load()));
        EXPECT_TRUE(Eventually([&] { return server().QueueLevel() == 0; }, milliseconds(5000)));
        EXPECT_EQ(server().Kept().pulses[kAxisX] - base_.pulses[kAxisX], 10000);
        EXPECT_EQ(g_posX.load() - pos0, 10000);
    }
    g_outputWord = 0;
    g_laserOn = 0;
}

}  // namespace
