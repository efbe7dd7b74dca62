// The segment and command senders against the card model in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "core/log.h"
#include "tests/link/link_fixture.h"
#include "tools/cardsim/inprocess.h"

using namespace linktest;

namespace {

class CardLink : public ::testing::Test {
protected:
    void SetUp() override { ResetLinkState(); }
    std::vector<std::vector<uint8_t>> Frames() { return sim_.card().Frames(); }
    CardSegmentFrame LastSegment() { return Decode(Frames().back()); }
    cardsim::InProcessCard sim_;
};

TEST_F(CardLink, CountBeyondTheLimitIsSentAsZeroAndLoggedOnce) {
    const std::string folder = ::testing::TempDir() + "link_log_" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    SetLogFolder(folder);
    g_posZ = 7;
    EXPECT_EQ(SendSegmentPacket(Segment({{1000, 10}, {1000, 0}, {500, 60000}}, 0)), 0);
    const CardSegmentFrame f = LastSegment();
    EXPECT_EQ(f.group[0].count, 10);
    EXPECT_EQ(f.group[2].count, 0);
    EXPECT_EQ(f.group[2].period, 500);
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        log += ss.str();
    }
    EXPECT_NE(log.find("Z异常X,Y,Z,C, F3,  N3  =     0,     0,     7,     0,    500, 60000"), std::string::npos) << log;
    EXPECT_EQ(log.find("X异常"), std::string::npos);
    size_t lines = 0;
    for (char c : log) lines += c == '\n';
    EXPECT_EQ(lines, 1u);
    SetLogFolder("");
    std::filesystem::remove_all(folder);
}

TEST_F(CardLink, SixthChannelPeriodFollowsTheBlockKind) {
    struct Case {
        const char* name;
        CardSegment segment;
        int previousWord;
        int bPeriod;
    };
    const Case cases[] = {
        {"timed block without B steps", Segment({{1000, 5}, {1000, 0}, {1000, 0}, {1000, 0}, {1000, 0}, {3900, 0}}, 0, 1), 0, 3900},
        {"timed block with a short B period", Segment({{1000, 5}, {1000, 0}, {1000, 0}, {1000, 0}, {1000, 0}, {2, 0}}, 0, 1), 0, 780},
        {"normal block without B steps", Segment({{1000, 5}}, 0), 0, 10},
        {"output change without steps", Segment({}, 0x0004), 0, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLinkState();
        EXPECT_EQ(SendSegmentPacket(c.segment), 0);
        EXPECT_EQ(LastSegment().group[5].period, c.bPeriod);
    }
}

TEST_F(CardLink, ReversingAxesGetAShortPauseInTheirFirstStep) {
    EXPECT_EQ(SendSegmentPacket(Segment({{1000, 100}, {2000, 10}}, 0x0700)), 0);
    // X (dominant) and Y reverse; Z keeps its direction.
    EXPECT_EQ(SendSegmentPacket(Segment({{1000, 100}, {2000, 10}, {800, 4}}, 0x0400)), 0);
    const CardSegmentFrame f = LastSegment();
    EXPECT_EQ(f.group[0].period, 996);   // -400 / 100
    EXPECT_EQ(f.group[1].period, 1500);  // -5000 / 10
    EXPECT_EQ(f.group[2].period, 800);
    EXPECT_EQ(SendSegmentPacket(Segment({{1000, 100}, {2000, 10}}, 0x0000)), 0);
    EXPECT_EQ(LastSegment().group[1].period, 2000);  // Y's bit did not change again
    EXPECT_EQ(LastSegment().group[2].period, 1000);  // Z has no steps
}

TEST_F(CardLink, NoCardPausesAndSendsNothing) {
    g_cardPresent = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
    EXPECT_TRUE(Frames().empty());
}

TEST_F(CardLink, MissingRepliesAreCountedAndLoseTheHoming) {
    sim_.card().SetSilentFirst(17);
    // Idle frames: nothing moved, so the position stays known until the 17th failure.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(SendSegmentPacket(Segment({}, 0)), 1);
    EXPECT_EQ(g_homed.load(), 1);
    EXPECT_EQ(SendSegmentPacket(Segment({}, 0)), 1);
    // One message for the whole loss, however many exchanges failed.
    EXPECT_EQ(Messages(), std::vector<std::string>{"板卡网络通讯故障!!!"});
    EXPECT_EQ(g_homed.load(), 0);
    EXPECT_EQ(g_linkPositionUnknown.load(), 0);
    EXPECT_EQ(g_cardFailCount.load(), 17);
    EXPECT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 0);
    EXPECT_EQ(g_cardFailCount.load(), 0);
    // The next loss is told again; a frame that moved and got no answer may or may not have run.
    g_homed = 1;
    sim_.card().SetSilentFirst(1);
    EXPECT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 1);
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages()[1], "板卡网络通讯故障!!!\n位置未知: 请重新回零或对零");
    EXPECT_EQ(g_linkPositionUnknown.load(), 1);
    EXPECT_EQ(g_homed.load(), 0);
}

TEST_F(CardLink, FailedSendIsReportedAsAFailure) {
    int sends = 0;
    SetCardExchange([&](const uint8_t*, uint8_t*) {
        ++sends;
        return ExchangeResult::kSendFailed;
    });
    EXPECT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 1);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(g_cardFailCount.load(), 1);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "Marking 数据发送失败!");
    EXPECT_EQ(g_segmentHistory.count[kAxisX][kHistoryNewest], 0);  // nothing sent, nothing recorded
}

TEST_F(CardLink, FullQueueIsPolledUntilItDrains) {
    std::vector<int> codes;
    SetCardExchange([&](const uint8_t* frame, uint8_t* reply) {
        codes.push_back(frame[2] == kSegmentFrameTag ? -1 : frame[5]);
        const CardReply r = CardReply::Make(125, nullptr, 0, 0, 0);
        std::memcpy(reply, r.bytes, kReplyBytes);
        return ExchangeResult::kOk;
    });
    EXPECT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 0);
    ASSERT_EQ(codes.size(), 17u);
    for (size_t i = 1; i < codes.size(); ++i) EXPECT_EQ(codes[i], kCardStatus);
}

// The card's queue paces the exchanges: a cut's throttle holds the next segment back by its
// steps together (1, 3 or 7 ms), and a full queue is polled 5 ms apart, the first poll after
// the deep queue's extra 1 ms. Only the lower bounds are checked: a loaded machine only adds.
TEST_F(CardLink, QueueLevelsPaceTheExchanges) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        int levelBefore;             // the last reply's level when the segment leaves
        std::vector<int> replies;    // levels the card answers, in order
        std::vector<int> minGapsMs;  // from the call to the segment, then between the frames
        int minTailMs;               // from the last frame to the return
    };
    const Case cases[] = {
        {"below the throttle", 16, {0}, {0}, 0},
        {"throttle of 1 ms", 17, {0}, {1}, 0},
        {"throttle of 3 ms", 19, {0}, {3}, 0},
        {"throttle of 7 ms", 21, {0}, {7}, 0},
        {"deep queue", 0, {101}, {0}, 1},
        {"full queue", 0, {125, 125, 124}, {0, 6, 5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Clock::time_point> at;
        size_t n = 0;
        SetCardExchange([&](const uint8_t*, uint8_t* reply) {
            at.push_back(Clock::now());
            const CardReply r = CardReply::Make(c.replies[std::min(n++, c.replies.size() - 1)], nullptr, 0, 0, 0);
            std::memcpy(reply, r.bytes, kReplyBytes);
            return ExchangeResult::kOk;
        });
        g_motionBusy = 1;
        g_laserOn = 1;
        g_cardQueueLevel = static_cast<int8_t>(c.levelBefore);
        const auto start = Clock::now();
        EXPECT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 0);
        const auto end = Clock::now();
        g_motionBusy = 0;
        g_laserOn = 0;
        ASSERT_EQ(at.size(), c.minGapsMs.size());
        for (size_t i = 0; i < at.size(); ++i)
            EXPECT_GE(at[i] - (i == 0 ? start : at[i - 1]), std::chrono::milliseconds(c.minGapsMs[i])) << i;
        EXPECT_GE(end - at.back(), std::chrono::milliseconds(c.minTailMs));
    }
}

TEST_F(CardLink, QueuedStartIsReleasedOnTheThirtyFirstReply) {
    g_queueStartArmed = 1;
    g_repliesSinceStart = 0;
    auto commands = [&] {
        int n = 0;
        for (const auto& f : Frames()) n += f[2] == kCommandFrameTag && f[5] == kCardQueuedStart;
        return n;
    };
    for (int i = 0; i < 30; ++i) SendSegmentPacket(Segment({{1000, 5}}, 0));
    EXPECT_EQ(commands(), 0);
    SendSegmentPacket(Segment({{1000, 5}}, 0));
    EXPECT_EQ(commands(), 1);
    for (int i = 0; i < 5; ++i) SendSegmentPacket(Segment({{1000, 5}}, 0));
    EXPECT_EQ(commands(), 1);
}

// A run's own commands (the question of a full queue, the queued start) are watched as its
// segments are: a card that does not answer in the run's time, or answers with its queue lost,
// pauses the run and leaves the position unknown; the full queue's wait then ends.
TEST_F(CardLink, ARunsCommandsSeeASilentOrRestartedCard) {
    struct Case {
        const char* name;
        bool queuedStart;  // else the question of a full queue
        bool restart;      // the command is answered with an empty queue; else not at all
    };
    const Case cases[] = {
        {"question of a full queue, no answer", false, false},
        {"question of a full queue, restarted", false, true},
        {"queued start, no answer", true, false},
        {"queued start, restarted", true, true},
    };
    void (*const notice)(const char*) = g_linkLossNotice;
    g_linkLossNotice = [](const char*) {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLinkState();
        g_pauseEvent.Reset();
        g_operatingMode = kOperatingRun;
        g_motionBusy = 1;
        g_queueStartArmed = c.queuedStart ? 1 : 0;
        const int segments = c.queuedStart ? 31 : 125;
        int sent = 0;
        bool commandAsked = false;
        SetCardExchange([&](const uint8_t* frame, uint8_t* reply) {
            const bool command = frame[2] == kCommandFrameTag && frame[17] != kCardHold;
            if (command) commandAsked = true;
            if (commandAsked && !c.restart) return ExchangeResult::kNoReply;
            if (frame[2] == kSegmentFrameTag) ++sent;
            // Each 10 ms segment stays queued: the card runs nothing in the test's short time.
            const CardReply r = CardReply::Make(commandAsked ? 0 : sent, nullptr, 0, 0, 0);
            std::memcpy(reply, r.bytes, kReplyBytes);
            return ExchangeResult::kOk;
        });
        for (int i = 0; i < segments; ++i) EXPECT_EQ(SendSegmentPacket(Segment({{1000, 500}}, 0x0100)), 0);
        EXPECT_TRUE(commandAsked);
        EXPECT_EQ(g_linkLost.load(), 1);
        EXPECT_TRUE(g_pauseEvent.Wait(0)) << "the run was not paused";
        EXPECT_EQ(g_linkPositionUnknown.load(), 1);
        EXPECT_EQ(g_cardQueueLevel.load(), 0);
        // The start that never reached a card which answers again still goes to it.
        if (c.queuedStart) {
            EXPECT_EQ(g_queueStartArmed.load(), 1);
        }
        SetCardExchange(nullptr);
        g_operatingMode = kOperatingNormal;
        g_motionBusy = 0;
    }
    g_linkLossNotice = notice;
}

TEST_F(CardLink, PowerAndPwmFollowTheLaser) {
    struct Case {
        const char* name;
        int laserOn, gateMode, periodTicks;
        float percent, ratio, duty, da2Ratio;
        int da1, da2, gate, onTicks, offTicks;
    };
    const Case cases[] = {
        {"laser off", 0, 0, 1000, 50, 1.0f, 30, 0.5f, 2, 1, 0x00, 0, 1000},
        {"laser on", 1, 0, 1000, 50, 1.0f, 30, 0.5f, 2047, 1023, 0x80, 300, 700},
        {"gate mode 1", 1, 1, 1000, 100, 0.5f, 100, 0.0f, 2047, 0, 0xC0, 1000, 0},
        {"full power is held at 4095", 1, 0, 1000, 100, 2.0f, 50, 2.0f, 4095, 4095, 0x80, 500, 500},
        {"long period", 1, 0, 0x30000, 100, 1.0f, 0, 0.0f, 4095, 0, 0x80, 0, 0x30000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_laserOn = c.laserOn;
        g_laserGateMode = c.gateMode;
        g_pwmPeriodTicks = c.periodTicks;
        g_laserPowerPercent = c.percent;
        g_laserPowerRatio = c.ratio;
        g_pwmDutyPercent = c.duty;
        g_da2Ratio = c.da2Ratio;
        ASSERT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 0);
        const CardSegmentFrame f = LastSegment();
        EXPECT_EQ(f.da1, c.da1);
        EXPECT_EQ(f.da2, c.da2);
        EXPECT_EQ(f.gate, c.gate);
        EXPECT_EQ(f.pwmOnHigh << 16 | f.pwmOnLow, c.onTicks);
        EXPECT_EQ(f.pwmOffHigh << 16 | f.pwmOffLow, c.offTicks);
    }
    EXPECT_FLOAT_EQ(g_laserPowerPercent.load(), 100.0f);
    g_laserOn = 0;
    SendSegmentPacket(Segment({{1000, 5}}, 0));
    EXPECT_FLOAT_EQ(g_laserPowerPercent.load(), 0.01f);  // off leaves the percent at its floor
}

TEST_F(CardLink, HoldFrameKeepsTheOffTimeHighBitsOfTheLastSegment) {
    g_pwmPeriodTicks = 0x50000;  // off-time 0x50000: byte 9 = 5
    SendSegmentPacket(Segment({{1000, 5}}, 0));
    ASSERT_EQ(Frames().back()[9], 5);
    g_outputWord = 0x0040;
    SendHoldCommand(200);
    const auto hold = Frames().back();
    EXPECT_EQ(hold[2], kCommandFrameTag);
    EXPECT_EQ(hold[9], 5);
    EXPECT_EQ(hold[19], 127);
    EXPECT_EQ(hold[53], 0x40);
    EXPECT_EQ(g_cardQueueLevel.load(), 0);
}

TEST_F(CardLink, SwappedOutputsCarryZInTheFirstGroupAndDualYRepeatsY) {
    g_swapXZOutput = 1;
    g_dualY = 1;
    SendSegmentPacket(Segment({{1000, 10}, {2000, 20}, {3000, 30}, {4000, 40}, {5000, 99999}}, 0));
    const CardSegmentFrame f = LastSegment();
    EXPECT_EQ(f.group[0].period, 3000);
    EXPECT_EQ(f.group[2].period, 1000);
    EXPECT_EQ(f.group[4].period, 2000);
    EXPECT_EQ(f.group[4].count, 20);
}

TEST_F(CardLink, CountersOfTheReplyReachTheHandwheel) {
    sim_.card().SetCounters(0x123, 0x456, -2);
    g_handwheelAxis = 0;
    SendSegmentPacket(Segment({{1000, 5}}, 0));
    EXPECT_EQ(g_handwheelCounterA.load(), 0x123);
    EXPECT_EQ(g_handwheelCounterB.load(), 0x456);
    EXPECT_EQ(g_handwheelCounterC.load(), -2);
    EXPECT_EQ(g_handwheelBaseA.load(), 0x123);
    g_handwheelAxis = 1;
    sim_.card().SetCounters(0x200, 0, 0);
    SendSegmentPacket(Segment({{1000, 5}}, 0));
    EXPECT_EQ(g_handwheelBaseA.load(), 0x123);  // held while an axis is selected
}

TEST_F(CardLink, CardModeCommandSetsTheFlagAndSkipsTheHistory) {
    SendCardCommand(kCardEnterCardMode);
    EXPECT_EQ(g_cardModeFlag.load(), 1);
    EXPECT_EQ(Frames().back()[5], kCardEnterCardMode);
    EXPECT_EQ(Frames().back()[17], kCardEnterCardMode);
    SendSegmentPacket(Segment({{1000, 5}, {1000, 0}, {1000, 0}, {1000, 0}, {1000, 0}, {2, 0}}, 0));
    EXPECT_EQ(g_segmentHistory.count[kAxisX][kHistoryNewest], 0);
    EXPECT_EQ(LastSegment().group[5].period, 2);  // sixth-channel rules are off in card mode
}

TEST_F(CardLink, StopClearsTheHomingAndHoldSetsTheFlag) {
    StopCard();
    EXPECT_EQ(Frames().back()[5], kCardStop);
    EXPECT_EQ(g_homed.load(), 0);
    HoldCard();
    EXPECT_EQ(g_cardHold.load(), 1);
    EXPECT_EQ(Frames().back()[17], kCardHold);
    EXPECT_EQ(Frames().back()[19], 0);
    g_limitEmergencyStop = 0;
    EXPECT_EQ(ClearHoldFlag(), 0);
    EXPECT_EQ(g_cardHold.load(), 1);
    g_limitEmergencyStop = 1;
    EXPECT_EQ(ClearHoldFlag(), 1);
    EXPECT_EQ(g_cardHold.load(), 0);
}

}  // namespace

namespace {

std::atomic<int> g_boxes{0};

TEST_F(CardLink, FailureBoxIsShownOutsideTheLink) {
    // While the failing thread's box is up, another thread still gets its exchange done.
    sim_.card().SetSilentFirst(1);
    g_linkMessageBox = [](const char*) {
        ++g_boxes;
        auto other = std::async(std::launch::async, [] { return SendSegmentPacket(Segment({{1000, 5}}, 0)); });
        ASSERT_EQ(other.wait_for(std::chrono::seconds(3)), std::future_status::ready);
        EXPECT_EQ(other.get(), 0);
    };
    EXPECT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 1);
    EXPECT_EQ(g_boxes.load(), 1);
    EXPECT_EQ(sim_.card().FrameCount(), 2u);
}

TEST_F(CardLink, WireFeedRetractsAndFeedsAgainOnTheSixthChannel) {
    g_wireFeedMode = 1;
    g_motionBusy = 1;
    g_laserOn = 1;
    g_currentLayer = 0;
    g_mmPerPulseB = 0.001;
    g_wireFeedSpeed[0] = 10.0f;      // 5000 ticks per wire step
    g_wireRetractSpeed[0] = 20.0f;   // 2500 ticks per wire step
    g_wireRetractLen[0] = 1.0f;
    g_wirePrefeedLen[0] = 1.0f;
    g_wireRetractMs = 50;   // 1 mm at 20 mm/s
    g_wirePrefeedMs = 58;   // the same, plus 8 ms
    g_wireDelayMs[0] = 0;
    g_stageDone = 0;
    const CardSegment cut = Segment({{5000, 100}, {1000, 0}, {1000, 0}, {1000, 0}, {1000, 0}, {100, 0}}, 0);
    SendSegmentPacket(cut);  // 10 ms: 100 wire steps, the first frame softened to a third
    CardSegmentFrame f = LastSegment();
    EXPECT_EQ(f.word & 0x2000, 0x2000);
    EXPECT_EQ(f.group[5].count, 33);
    EXPECT_EQ(f.group[5].period, 15000 - 5000 / 33);  // its direction bit just changed
    SendSegmentPacket(cut);
    EXPECT_EQ(LastSegment().group[5].count, 100);
    EXPECT_EQ(LastSegment().group[5].period, 5000);

    g_stageDone = 1;  // the laser went off: retract, then feed the wire back
    g_laserOn = 0;
    g_outputWord = 0x2000;
    int retracted = 0, fed = 0, frames = 0;
    while (!g_wirePrefeedDone.load() && frames < 50) {
        SendSegmentPacket(cut);
        f = LastSegment();
        if (f.word & 0x2000) fed += f.group[5].count;
        else retracted += f.group[5].count;
        ++frames;
    }
    EXPECT_EQ(g_outputWord.load() & 0x2000, 0);
    EXPECT_EQ(g_wireRetractDone.load(), 1);
    EXPECT_EQ(g_wirePrefeedDone.load(), 1);
    EXPECT_GT(retracted, 0);
    EXPECT_EQ(fed, 1000) << frames << " frames";  // the pre-feed gives back the 1 mm set
    EXPECT_EQ(g_wireRetractPulses.load(), 0);

}

}  // namespace
