// A paused run and a card that fails it, through the runner against the emulator on loopback:
// the pace at which a paused run talks to the card, the outputs a continue brings back, the pace
// at which a lost card is asked again, and replies that cannot be the card's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "platform/net/udp.h"
#include "tests/runner/words_loopback.h"
#include "tools/cardsim/card_model.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool Moving(const uint8_t* raw) {
    if (raw[2] != kSegmentFrameTag) return false;
    const CardSegmentFrame f = CardSegmentFrame::Decode(raw);
    for (const auto& g : f.group)
        if (g.count) return true;
    return false;
}

uint16_t WordOf(const std::vector<uint8_t>& raw) { return static_cast<uint16_t>(raw[52] << 8 | raw[53]); }

class PausedRun : public WordsOnLoopback {
protected:
    void TearDown() override {
        if (run_.joinable()) {
            g_stopEvent.Set();
            run_.join();
        }
        WordsOnLoopback::TearDown();
    }

    // The whole program on a thread of its own; Finish() waits for its result.
    void Begin() {
        result_ = -1;
        run_ = std::thread([this] {
            g_runMode = kRunWhole;
            g_runStartLine = 0;
            result_ = RunPartProgram(nullptr, kRunWhole, 0, nullptr, 1);
        });
    }
    int Finish() {
        if (run_.joinable()) run_.join();
        return result_.load();
    }

    // Asks for the pause once the card has taken `frames` segments that move.
    void PauseAfter(int frames) {
        moving_ = 0;
        pauseAsked_ = false;
        server_.card().SetFrameHook([this, frames](size_t, const uint8_t* raw) {
            if (Moving(raw) && ++moving_ == frames) {
                g_pauseEvent.Set();
                pauseAsked_ = true;
            }
        });
    }
    // The pause was asked for, and the run is held in it: the move has stopped and the keys jog.
    bool HeldInThePause() {
        return Eventually([this] {
            return pauseAsked_.load() && g_moveFinished.load() == 1 && g_manualOpsAllowed.load() == 1;
        });
    }

    std::thread run_;
    std::atomic<int> result_{-1};
    std::atomic<int> moving_{0};
    std::atomic<bool> pauseAsked_{false};
};

const char* const kLine = "G91\nM07\nG01 X30 F1200\nM08\nM02\n";
const char* const kArc = "G91\nM07\nG02 X20 Y0 I10 J0 F1200\nM08\nM02\n";

// Paused, a run talks to the card tens of times a second, as the idle machine does, not as fast
// as the card answers.
TEST_F(PausedRun, PausedRunTalksToTheCardAtAnIdlePace) {
    struct Case {
        const char* move;
        const char* program;
    } cases[] = {{"line", kLine}, {"arc", kArc}};
    StartWith(kLine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.move);
        Reopen(c.program);
        PauseAfter(20);
        Begin();
        ASSERT_TRUE(HeldInThePause());
        const size_t before = server_.card().FrameCount();
        std::this_thread::sleep_for(1s);
        const size_t during = server_.card().FrameCount() - before;
        EXPECT_LT(during, 100u);
        server_.card().SetFrameHook(nullptr);
        g_continueEvent.Set();
        EXPECT_EQ(Finish(), 0);
    }
}

// Continue brings back the outputs the cut had when it paused, and only those: a program that
// switched the laser alone gets no gas, and every run ends with the outputs a run without a
// pause ends with.
TEST_F(PausedRun, ContinueSwitchesOnWhatWasOnAtThePauseAndTheRunEndsAsWithoutOne) {
    struct Case {
        const char* what;
        const char* program;
        uint16_t on;  // process outputs of the cut: laser 0x0004, gas 0x0008
    } cases[] = {
        {"laser alone, line", kLine, 0x0004},
        {"laser alone, arc", kArc, 0x0004},
        {"laser and gas, line", "G91\nM09\nM07\nG01 X30 F1200\nM08\nM10\nM02\n", 0x000C},
    };
    StartWith(kLine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen(c.program);
        Begin();
        ASSERT_EQ(Finish(), 0);
        const uint16_t endWithout = WordOf(server_.card().Frames().back()) & 0x00FF;

        PauseAfter(20);
        Begin();
        ASSERT_TRUE(HeldInThePause());
        server_.card().SetFrameHook(nullptr);
        const size_t resumedAt = server_.card().FrameCount();
        g_continueEvent.Set();
        ASSERT_EQ(Finish(), 0);
        const auto frames = server_.card().Frames();
        uint16_t afterContinue = 0;
        for (size_t i = resumedAt; i < frames.size(); ++i)
            if (Moving(frames[i].data())) afterContinue |= WordOf(frames[i]) & 0x000C;
        EXPECT_EQ(afterContinue, c.on);
        EXPECT_EQ(WordOf(frames.back()) & 0x00FF, endWithout);
        EXPECT_EQ(endWithout & 0x000C, 0);
    }
}

// A card fallen silent mid-cut is asked again about every 90 ms, not every 0.45 s.
TEST_F(PausedRun, LostCardIsAskedAgainAtTheIdlePollsPace) {
    auto* const notice = g_linkLossNotice;
    g_linkLossNotice = [](const char*) {};
    StartWith("G91\nM07\nG01 X60 F1200\nM08\nM02\n");
    std::atomic<size_t> silentFrom{0};
    constexpr int kSilentMs = 3000;
    moving_ = 0;
    server_.card().SetFrameHook([&](size_t n, const uint8_t* raw) {
        if (Moving(raw) && ++moving_ == 20) {
            silentFrom = n;
            server_.card().SilenceFor(kSilentMs);
        }
    });
    Begin();
    ASSERT_TRUE(Eventually([] { return g_linkLost.load() == 1; }));
    ASSERT_TRUE(Eventually([] { return g_linkLost.load() == 0; }));
    server_.card().SetFrameHook(nullptr);
    g_stopEvent.Set();
    Finish();

    // The questions the silent card received (holds of its whole queue: nobody knows what it kept).
    const auto frames = server_.card().Frames();
    const auto silentAt = server_.card().ArrivalTime(silentFrom.load() - 1);
    std::vector<Clock::time_point> asked;
    for (size_t i = silentFrom.load(); i < frames.size(); ++i) {
        const auto at = server_.card().ArrivalTime(i);
        if (at - silentAt >= std::chrono::milliseconds(kSilentMs)) break;
        if (frames[i][2] == kCommandFrameTag && (frames[i][17] == kCardStatus || frames[i][17] == kCardHold))
            asked.push_back(at);
    }
    ASSERT_GE(asked.size(), 3u);
    EXPECT_LE(asked.size(), static_cast<size_t>(kSilentMs / 90 + 2));  // never faster than the pace
    std::vector<Clock::duration> gaps;
    for (size_t i = 1; i < asked.size(); ++i) gaps.push_back(asked[i] - asked[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], 300ms);  // and mostly at it (a loaded machine only adds)
    g_linkLossNotice = notice;
}

// A card stand-in on loopback: the emulator's card behind a socket of its own, whose replies
// turn to garbage for a number of frames once told: every input bit set (the emergency stop,
// the stop input, every limit) and the unused bytes 0 and 12 set.
class GarblingCard {
public:
    bool Start() {
        card_.SetMode(cardsim::Mode::kRealTime);
        if (!socket_.Open() || !socket_.Bind(0x7F000001u, 0)) return false;
        thread_ = std::thread([this] {
            uint8_t buf[128];
            while (!stop_.load()) {
                size_t n = 0;
                uint32_t from = 0;
                uint16_t port = 0;
                if (socket_.Receive(buf, sizeof buf, n, 50, &from, &port) != net::RecvStatus::kOk) continue;
                uint8_t reply[kReplyBytes];
                if (!card_.Answer(buf, n, reply)) continue;
                if (garble_.load() > 0) {
                    --garble_;
                    reply[0] = 0x5A;
                    for (int i = 6; i <= 9; ++i) reply[i] = 0xFF;
                    reply[12] = 0xA5;
                }
                socket_.SendTo(reply, sizeof reply, from, port);
            }
        });
        return true;
    }
    ~GarblingCard() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint16_t Port() const { return socket_.LocalPort(); }
    cardsim::Card& card() { return card_; }
    void Garble(int replies) { garble_ = replies; }
    int GarbleLeft() const { return garble_.load(); }

private:
    cardsim::Card card_;
    net::UdpSocket socket_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> garble_{0};
};

// Replies that cannot be the card's, in the middle of a cut: dropped and taken as a lost card
// (the run pauses dark and the operator is told), and their input bits never act.
TEST_F(PausedRun, GarbageRepliesMidCutAreALostCardAndTheirInputsNeverAct) {
    static std::vector<std::string> notices;
    static std::mutex noticesMutex;
    notices.clear();
    auto* const notice = g_linkLossNotice;
    g_linkLossNotice = [](const char* text) {
        std::lock_guard lock(noticesMutex);
        notices.push_back(text);
    };
    GarblingCard standIn;
    ASSERT_TRUE(standIn.Start());
    ::setenv("ORVEX_CARD_PORT", std::to_string(standIn.Port()).c_str(), 1);
    StartWith("G91\nM07\nG01 X60 F1200\nM08\nM02\n");
    std::atomic<int> moving{0};
    standIn.card().SetFrameHook([&](size_t, const uint8_t* raw) {
        if (Moving(raw) && ++moving == 20) standIn.Garble(12);
    });
    Begin();
    ASSERT_TRUE(Eventually([] { return g_linkLost.load() == 1; }));
    int emergency = 0, stopInput = 0;
    Eventually([&] {
        emergency = std::max(emergency, g_emergencyCount.load());
        stopInput = std::max(stopInput, g_stopInputCount.load());
        return standIn.GarbleLeft() == 0 && g_linkLost.load() == 0;
    });
    EXPECT_EQ(standIn.GarbleLeft(), 0);
    EXPECT_EQ(g_linkLost.load(), 0);
    EXPECT_EQ(emergency, 0);
    EXPECT_LE(stopInput, 0);
    {
        std::lock_guard lock(noticesMutex);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("板卡网络通讯故障!!!"), std::string::npos) << notices[0];
    }
    // Dark from the first garbage on: no moving frame carries the laser after the loss.
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0);
    standIn.card().SetFrameHook(nullptr);
    g_stopEvent.Set();
    Finish();
    g_linkLossNotice = notice;
}

}  // namespace
