// The handwheel-following line over real datagrams: the emulator on a loopback port turns its
// third handwheel counter forward with every frame it answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/net/udp.h"
#include "tests/relmoves/handwheel_fixture.h"
#include "tools/cardsim/server.h"
#include "tests/common/wait.h"

namespace {

// Runs one handwheel line through the card socket instead of the in-process card, with wheel
// deltas from ReadHandwheelDeltas instead of a script. The frame hook closes the loop: the move's
// own frames turn the wheel, and the turning wheel lets the move send more frames. The server must
// be up before the socket opens, because its port is known only then.
constexpr uint32_t kLoopback = 0x7F000001;

class HandwheelLoopback : public hwtest::HandwheelFixture {
protected:
    void SetUp() override {
        HandwheelFixture::SetUp();
        card_.reset();  // the socket, not the in-process exchange
        g_handwheelReader = ReadHandwheelDeltas;
        ASSERT_TRUE(server_.Start(kLoopback, 0));
        setenv("ORVEX_CARD_ADDRESS", "127.0.0.1", 1);
        setenv("ORVEX_CARD_PORT", std::to_string(server_.Port()).c_str(), 1);
        setenv("ORVEX_LOCAL_PORT", std::to_string(FreePort()).c_str(), 1);
        ASSERT_EQ(InitCardSocket(), 0);
        g_cardPresent = 1;
    }
    void TearDown() override {
        // The hook holds references to the test's locals, so it goes first, also when a failed
        // assertion left the test early.
        server_.card().SetFrameHook(nullptr);
        CloseCardSocket();
        server_.Stop();
        // SetUp released the in-process card; a new one is in place before the base class tears
        // down.
        card_ = std::make_unique<cardsim::InProcessCard>();
        HandwheelFixture::TearDown();
    }
    cardsim::Server server_;
};

TEST_F(HandwheelLoopback, ForwardTurningWheelSendsTheWholeLine) {
    server_.card().SetMode(cardsim::Mode::kFast);
    server_.card().SetCounters(0, 0, 0);
    SendSegment(MakeIdleSegment(0));
    // The counters are set and exchanged once before the base is taken, so the first delta does
    // not include an old reading.
    ResetHandwheelBase();
    const cardsim::PulseTotals before = server_.card().Kept();
    std::atomic<int> counter{0};
    server_.card().SetFrameHook([&](size_t, const uint8_t*) {
        counter += 20;
        // The counter is kept to 16 bits: after 3276 frames it stands at 65520, and the next one
        // wraps it to 4.
        server_.card().SetCounters(0, 0, counter.load() & 0xFFFF);
    });
    EXPECT_EQ(ExecHandwheelFollowMove(nullptr, 10, 0, 0, 0, 600, 3, 0, 1), 0);
    server_.card().SetFrameHook(nullptr);
    SendSegment(MakeIdleSegment(0));
    SendSegment(MakeIdleSegment(0));
    EXPECT_EQ(server_.card().Kept().pulses[kAxisX] - before.pulses[kAxisX], 10000);
    EXPECT_EQ(g_posX.load(), 10000);
}

}  // namespace
