// Late card replies during a cut, over real datagrams against the emulator on loopback: late
// within the run's time-out they cost nothing; later than that the link is lost, the cut pauses
// dark, and it continues after the card answers with every pulse where it belongs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/input_scan.h"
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
    // A lit cut about to start on an idle card, its frames and totals counted from here.
    void PrepareLitCut() {
        g_continueFaceActive = 0;
        g_moveFinished = 0;
        g_outputWord = 0x000C;
        g_laserOn = 1;
        ASSERT_TRUE(Eventually([&] { return server().QueueLevel() == 0; }, milliseconds(5000)));
        SettleOnServer();
        g_operatingMode = kOperatingRun;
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
        ASSERT_NO_FATAL_FAILURE(PrepareLitCut());
        const int pos0 = g_posX.load();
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

// A late reply pauses the cut with nobody at the panel: the e-stop or a limit must end it there as
// it ends a moving cut, with the card stopped and nothing moved after the input.
TEST_F(LateReplies, TheEStopOrALimitEndsACutALateReplyPaused) {
    struct Case {
        const char* name;
        int bit;  // input bit i sits in reply byte 9 - i / 8
    } cases[] = {{"e-stop", 31}, {"X+ limit", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_linkPositionUnknown = 0;
        ASSERT_NO_FATAL_FAILURE(PrepareLitCut());
        std::atomic<int> result{-1};
        std::thread run([&] { result = ExecLinearMove(nullptr, 10, 0, 0, 0, 1200, 3, nullptr, 1); });
        ASSERT_TRUE(Eventually([&] { return server().FrameCount() >= skip_ + 15; }, milliseconds(5000)));
        server().SetReplyDelayMs(350);
        EXPECT_TRUE(Eventually([] { return g_linkLost.load() == 1; }, milliseconds(5000)));
        server().SetReplyDelayMs(0);
        EXPECT_TRUE(Eventually([] { return g_linkLost.load() == 0 && g_continueFaceActive.load() == 1; },
                               milliseconds(5000)));
        const cardsim::PulseTotals atInput = server().Kept();
        uint8_t inputs[4] = {};
        inputs[3 - c.bit / 8] = static_cast<uint8_t>(1u << (c.bit % 8));
        server().SetInputs(inputs);
        const bool ended = Eventually([&] { return result.load() != -1; }, milliseconds(5000));
        EXPECT_TRUE(ended) << "the paused cut did not end";
        if (!ended) g_stopEvent.Set();  // never hang the run
        run.join();
        g_operatingMode = kOperatingNormal;
        EXPECT_EQ(result.load(), 1);
        EXPECT_EQ(g_outputWord.load() & 0x000C, 0);
        EXPECT_TRUE(Eventually([&] { return server().QueueLevel() == 0; }, milliseconds(5000)));
        EXPECT_EQ(server().Kept().pulses[kAxisX], atInput.pulses[kAxisX]) << "the card moved after the input";
        const uint8_t none[4] = {};
        server().SetInputs(none);
        g_emergencyCount = 0;  // the counts follow the inputs only while something scans them
        g_limitXPlusCount = 0;
        g_limitStopped = 0;
        g_continueFaceActive = 0;
        g_stopEvent.Reset();
    }
    g_outputWord = 0;
    g_laserOn = 0;
}

}  // namespace
