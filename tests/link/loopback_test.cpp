// The link over real datagrams against the emulator on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/udp.h"
#include "tests/link/link_fixture.h"
#include "tools/cardsim/server.h"
#include "tests/common/wait.h"

using namespace linktest;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLinkState();
        g_chineseUi = 1;
        ASSERT_TRUE(server_.Start(kLoopback, 0));
        localPort_ = FreePort();
        setenv("ORVEX_CARD_ADDRESS", "127.0.0.1", 1);
        setenv("ORVEX_CARD_PORT", std::to_string(server_.Port()).c_str(), 1);
        setenv("ORVEX_LOCAL_PORT", std::to_string(localPort_).c_str(), 1);
    }
    void TearDown() override {
        CloseCardSocket();
        server_.Stop();
    }
    std::string FrameHex(size_t i) { return Hex(server_.card().Frames().at(i)); }

    cardsim::Server server_;
    uint16_t localPort_ = 0;
};

TEST_F(Loopback, EmulatorRefusesAddressesOutsideLoopback) {
    cardsim::Server other;
    EXPECT_FALSE(other.Start(0xCB007107, 0));  // 203.0.113.7, a documentation address
    EXPECT_FALSE(other.Start(0, 0));           // any interface
}

TEST_F(Loopback, StartUpProbeAndHoldArriveByteForByte) {
    ASSERT_EQ(InitCardSocket(), 0);
    g_cardPresent = 1;
    EXPECT_TRUE(ProbeCard());
    HoldCard();
    ASSERT_TRUE(server_.card().WaitForFrames(2, 2000));
    ASSERT_EQ(server_.card().FrameCount(), 2u);
    // The probe's SendSegment sends the idle segment held since start-up: X..A period 1000,
    // sixth-axis period 10 (no steps), DA1 at its floor 2, laser off, PWM off-time 5.
    EXPECT_EQ(FrameHex(0),
              "0000fd2b80008002000000050000000003e80000000003e80000000003e8"
              "0000000003e80000000003e800000000000a000000000000");
    EXPECT_EQ(FrameHex(1),
              "0000fc2b8000800080000000000000552b0300008000000a00008000000a"
              "00008000000a00008000000a000080000002000080000000");
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(g_cardPresent.load(), 1);
    // The probe block itself is held and goes out with the next segment.
    SendSegment(MakeIdleSegment(0));
    ASSERT_TRUE(server_.card().WaitForFrames(3, 2000));
    const CardSegmentFrame f = Decode(server_.card().Frames()[2]);
    EXPECT_EQ(f.group[0].period, 444);
    EXPECT_EQ(f.group[1].period, 100);
}

TEST_F(Loopback, SilentCardFoundOnTenthTry) {
    server_.card().SetSilentFirst(9);
    ASSERT_EQ(InitCardSocket(), 0);
    g_cardPresent = 1;
    EXPECT_TRUE(ProbeCard());
    EXPECT_EQ(server_.card().FrameCount(), 10u);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(g_cardPresent.load(), 1);
    // A try is its 100 ms wait and the reply's 1 s time-out, nothing more (a loaded machine
    // only adds, so the bound is loose).
    std::vector<std::chrono::steady_clock::duration> gaps;
    for (size_t i = 1; i < 10; ++i) gaps.push_back(server_.card().ArrivalTime(i) - server_.card().ArrivalTime(i - 1));
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], std::chrono::milliseconds(1400));
}

TEST_F(Loopback, NoEmulatorMeansNoNetCardAndASimulator) {
    server_.Stop();
    ASSERT_EQ(InitCardSocket(), 0);
    g_cardPresent = 1;
    EXPECT_FALSE(ProbeCard());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "网线卡连接失败");
    EXPECT_EQ(g_cardPresent.load(), 0);
    HoldCard();  // fails silently
    EXPECT_EQ(Messages().size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendSegment(Segment({{1000, 5}}, 0)), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(Loopback, EnglishProbeMessage) {
    server_.Stop();
    g_chineseUi = 0;
    ASSERT_EQ(InitCardSocket(), 0);
    g_cardPresent = 1;
    EXPECT_FALSE(ProbeCard());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "No Net Card");
}

// What cannot be the card's reply (another length, a queue level below 0, the unused bytes
// set) is dropped: the exchange has lost its reply as after a time-out, and says so; the
// datagram's input bits never reach the input scan; the true reply that follows it is not taken
// for the next frame's answer.
TEST_F(Loopback, WhatCannotBeTheCardsReplyIsDroppedAndTheReplyLost) {
    struct Case {
        const char* what;
        size_t size;
        int at;         // byte set in the garbage, -1 none
        uint8_t value;
    } cases[] = {
        {"another length", 20, -1, 0},
        {"queue level below 0", kReplyBytes, 5, 0xF0},
        {"byte 0 set", kReplyBytes, 0, 0x55},
        {"byte 1 set", kReplyBytes, 1, 0x01},
        {"byte 12 set", kReplyBytes, 12, 0x80},
        {"byte 13 set", kReplyBytes, 13, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetLinkState();
        net::UdpSocket card;
        ASSERT_TRUE(card.Open() && card.Bind(kLoopback, 0));
        setenv("ORVEX_CARD_PORT", std::to_string(card.LocalPort()).c_str(), 1);
        ASSERT_EQ(InitCardSocket(), 0);
        std::thread peer([&] {
            uint8_t buf[64];
            size_t n = 0;
            uint32_t from = 0;
            uint16_t port = 0;
            // The first frame: the garbage, every input bit set, then the true reply (level 3).
            if (card.Receive(buf, sizeof buf, n, 5000, &from, &port) != net::RecvStatus::kOk) return;
            uint8_t garbage[20];
            std::memset(garbage, 0, sizeof garbage);
            for (int i = 6; i <= 9; ++i) garbage[i] = 0xFF;
            if (c.at >= 0) garbage[c.at] = c.value;
            card.SendTo(garbage, c.size, from, port);
            uint8_t reply[kReplyBytes] = {};
            reply[5] = 3;
            card.SendTo(reply, sizeof reply, from, port);
            // The second frame: its own reply (level 7).
            if (card.Receive(buf, sizeof buf, n, 5000, &from, &port) != net::RecvStatus::kOk) return;
            reply[5] = 7;
            card.SendTo(reply, sizeof reply, from, port);
        });
        EXPECT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 1);
        EXPECT_EQ(g_cardFailCount.load(), 1);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(LastCardReply().InputByte(i), 0) << i;
        EXPECT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 0);
        EXPECT_EQ(g_cardQueueLevel.load(), 7);
        peer.join();
        // The frame moved and nobody knows whether the card took it.
        EXPECT_EQ(Messages(), std::vector<std::string>{"板卡网络通讯故障!!!\n位置未知: 请重新回零或对零"});
        CloseCardSocket();
    }
}

TEST_F(Loopback, DatagramFromAnotherPortIsIgnored) {
    ASSERT_EQ(InitCardSocket(), 0);
    g_cardPresent = 1;
    server_.card().SetReplyDelayMs(300);
    server_.card().SetCounters(0, 0, 77);
    std::thread intruder([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        net::UdpSocket s;
        s.Open();
        s.Bind(kLoopback, 0);
        const CardReply fake = CardReply::Make(99, nullptr, 0, 0, -5);
        s.SendTo(fake.bytes, kReplyBytes, kLoopback, localPort_);
        uint8_t odd[20] = {};
        s.SendTo(odd, sizeof odd, kLoopback, localPort_);
    });
    const int result = SendSegmentPacket(Segment({{1000, 5}}, 0));
    intruder.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_handwheelCounterC.load(), 77);
    EXPECT_EQ(g_cardQueueLevel.load(), 1);  // the card's own level: its one real-time segment
}

TEST_F(Loopback, LateReplyIsNeverTakenForTheNextAnswer) {
    ASSERT_EQ(InitCardSocket(), 0);
    g_cardPresent = 1;
    server_.card().SetMode(cardsim::Mode::kFast);
    server_.card().SetReplyDelayMs(1300);
    server_.card().SetCounters(0, 0, 11);
    EXPECT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 1);  // times out
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the late reply lands meanwhile
    server_.card().SetReplyDelayMs(0);
    server_.card().SetCounters(0, 0, 22);
    EXPECT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 0);
    EXPECT_EQ(g_handwheelCounterC.load(), 22);
    ASSERT_EQ(Messages().size(), 1u);
}

TEST_F(Loopback, ReplyLateBeyondItsTimeOutIsNotTheNextFramesAnswer) {
    ASSERT_EQ(InitCardSocket(), 0);
    g_cardPresent = 1;
    server_.card().SetMode(cardsim::Mode::kFast);
    server_.card().SetReplyDelayMs(1250);  // after the time-out and its pause, before the next reply
    server_.card().SetCounters(0, 0, 11);
    EXPECT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 1);  // times out
    server_.card().SetReplyDelayMs(0);
    for (int c : {22, 33}) {
        SCOPED_TRACE(c);
        server_.card().SetCounters(0, 0, c);
        EXPECT_EQ(SendSegmentPacket(Segment({{1000, 5}}, 0)), 0);
        EXPECT_EQ(g_handwheelCounterC.load(), c);
    }
    EXPECT_EQ(server_.card().FrameCount(), 3u);
    ASSERT_EQ(Messages().size(), 1u);
}

TEST_F(Loopback, RealTimeCardReportsItsQueue) {
    ASSERT_EQ(InitCardSocket(), 0);
    g_cardPresent = 1;
    // Ten 120 ms segments sent at once: the level climbs one per segment (a loaded machine may
    // take a while to send them, so each lasts long enough not to drain meanwhile).
    for (int i = 0; i < 10; ++i) ASSERT_EQ(SendSegmentPacket(Segment({{60000, 100}}, 0)), 0);
    EXPECT_GE(g_cardQueueLevel.load(), 8);
    EXPECT_LE(g_cardQueueLevel.load(), 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    SendCardCommand(kCardStatus);
    EXPECT_EQ(g_cardQueueLevel.load(), 0);
}

// A switch the head reaches reads on only once the card has run to it, however far ahead the
// frames went: X- at -150 pulses and X+ at -50 (on from the start) on two minus segments of 100.
TEST_F(Loopback, SwitchAtFollowsWhatTheCardRanNotWhatItQueues) {
    ASSERT_EQ(InitCardSocket(), 0);
    g_cardPresent = 1;
    server_.card().SetSwitchAt(0, -150);
    server_.card().SetSwitchAt(2, -50);
    auto bit = [](int input) { return (LastCardReply().InputByte(3) >> input & 1) != 0; };
    // 120 ms each; the card has run little of the first when the second's reply leaves.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(SendSegmentPacket(Segment({{60000, 100}}, 0)), 0);
    EXPECT_EQ(server_.card().Kept().pulses[0], -200);
    EXPECT_FALSE(bit(0)) << "on by the queued pulses";
    EXPECT_TRUE(bit(2));
    const long long midway = server_.card().Position().pulses[0];
    EXPECT_LE(midway, 0);
    EXPECT_GT(midway, -200);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(SendSegmentPacket(Segment({{1000, 0}}, 0)), 0);
    EXPECT_TRUE(bit(0));
    EXPECT_FALSE(bit(2));
    EXPECT_EQ(server_.card().Position().pulses[0], -200);
}

}  // namespace
