// The whole program's start-up against the emulator on loopback: the probe and the hold on the
// wire, a late card, no card, and the coordinate bar following the step routines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/machine_files.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/net/udp.h"
#include "platform/sys/private_lock.h"
#include "platform/ui/app.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "tests/core/startup_fixture.h"
#include "tools/cardsim/server.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// The idle segment held since start-up, as the probe's first SendSegment sends it.
const char* const kFirstProbeFrame =
    "0000fd2b80008002000000050000000003e80000000003e80000000003e8"
    "0000000003e80000000003e800000000000a000000000000";
// The probe block itself (X period 444, the others 100), which the later tries send.
const char* const kProbeBlockFrame =
    "0000fd2b80008002000000050000000001bc000000000064000000000064"
    "0000000000640000000000640000000000" "0a000000000000";
const char* const kHoldFrame =
    "0000fc2b8000800080000000000000552b0300008000000a00008000000a"
    "00008000000a00008000000a000080000002000080000000";

class StartupOnLoopback : public StartupFixture {
protected:
    void SetUp() override {
        StartupFixture::SetUp();
        CopyDemo();
        ::setenv("ORVEX_CARD_ADDRESS", "127.0.0.1", 1);
        ::setenv("ORVEX_LOCAL_PORT", std::to_string(FreePort()).c_str(), 1);
    }

    void TearDown() override {
        StartupFixture::TearDown();
        server_.Stop();
    }

    void UseEmulator() {
        ASSERT_TRUE(server_.Start(kLoopback, 0));
        ::setenv("ORVEX_CARD_PORT", std::to_string(server_.Port()).c_str(), 1);
    }

    cardsim::Server server_;
};

TEST_F(StartupOnLoopback, ProbeAndHoldArriveByteForByte) {
    UseEmulator();
    ASSERT_TRUE(Start());
    const auto frames = server_.card().Frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(Hex(frames[0]), kFirstProbeFrame);
    EXPECT_EQ(Hex(frames[1]), kHoldFrame);
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    EXPECT_EQ(g_cardPresent.load(), 1);
}

TEST_F(StartupOnLoopback, SilentCardFoundOnTenthTry) {
    UseEmulator();
    server_.card().SetSilentFirst(9);
    ASSERT_TRUE(Start());
    const auto frames = server_.card().Frames();
    ASSERT_GE(frames.size(), 11u);
    EXPECT_EQ(Hex(frames[0]), kFirstProbeFrame);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(Hex(frames[i]), kProbeBlockFrame) << i;
    EXPECT_EQ(Hex(frames[10]), kHoldFrame);
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    EXPECT_EQ(g_cardPresent.load(), 1);
}

// A card that never answers gets its ten tries all the same.
TEST_F(StartupOnLoopback, SilentCardGetsTenProbesAndNoNetCard) {
    UseEmulator();
    server_.card().SetSilentFirst(1000000);
    ASSERT_TRUE(Start());
    const auto frames = server_.card().Frames();
    ASSERT_GE(frames.size(), 10u);
    EXPECT_EQ(Hex(frames[0]), kFirstProbeFrame);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(Hex(frames[i]), kProbeBlockFrame) << i;
    for (size_t i = 10; i < frames.size(); ++i) EXPECT_NE(frames[i][2], kSegmentFrameTag) << i;
    EXPECT_EQ(Boxes(), std::vector<std::string>{"网线卡连接失败"});
    EXPECT_EQ(g_cardPresent.load(), 0);
}

// One program per card: while another holds the card (another Orvex in another folder), a
// second one says so and ends before a single frame; a started one holds its card.
TEST_F(StartupOnLoopback, SecondProgramOnTheSameCardIsRefusedBeforeItSendsAnything) {
    UseEmulator();
    if (sys::PrivateLockFolder().empty()) GTEST_SKIP() << "no private folder for locks here";
    {
        sys::PrivateLock other;
        ASSERT_EQ(other.Take(CardLockName()), sys::PrivateLock::Result::kTaken);
        EXPECT_FALSE(Start());
        EXPECT_EQ(Boxes(), std::vector<std::string>{"板卡 127.0.0.1:" + std::to_string(server_.Port()) +
                                                    " 已被另一个 Orvex 使用"});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(server_.card().FrameCount(), 0u);
    }
    // Another card is free: the lock is the card's, not the program's.
    ::setenv("ORVEX_CARD_PORT", std::to_string(server_.Port() == 65535 ? 1 : server_.Port() + 1).c_str(), 1);
    sys::PrivateLock elsewhere;
    EXPECT_EQ(elsewhere.Take(CardLockName()), sys::PrivateLock::Result::kTaken);
}

TEST_F(StartupOnLoopback, StartedProgramHoldsItsCard) {
    UseEmulator();
    if (sys::PrivateLockFolder().empty()) GTEST_SKIP() << "no private folder for locks here";
    ASSERT_TRUE(Start());
    sys::PrivateLock second;
    EXPECT_EQ(second.Take(CardLockName()), sys::PrivateLock::Result::kBusy);
}

TEST_F(StartupOnLoopback, NoCardRunsAsASimulator) {
    ::setenv("ORVEX_CARD_PORT", std::to_string(FreePort()).c_str(), 1);  // nobody listens
    ASSERT_TRUE(Start());
    EXPECT_EQ(Boxes(), std::vector<std::string>{"网线卡连接失败"});
    EXPECT_EQ(g_cardPresent.load(), 0);
    EXPECT_EQ(g_machineReady.load(), 1);
    EXPECT_EQ(SendSegment(MakeIdleSegment(0)), 1);  // a 1 ms pause, nothing sent
    EXPECT_EQ(Boxes().size(), 1u);
}

// A card that answers only after the program started (powered on late): while none answers, the
// status bar and the title say so and F4 runs on the screen only, counting no part; once it answers
// it is taken up, and F4 runs the program on it and counts the part.
TEST_F(StartupOnLoopback, CardThatAnswersLateIsTakenUp) {
    UseEmulator();
    server_.card().SetSilentFirst(1000000);
    Write("cut.cnc", "G90\nM07\nG01 X20 Y0 F1200\nM08\nM02\n");
    ASSERT_TRUE(Start());
    ASSERT_EQ(g_cardPresent.load(), 0);
    const std::string path = (dir_ / "cut.cnc").string();
    ui::Invoke([&] { g_document->OnOpenDocument(path.c_str()); });
    ASSERT_TRUE(Eventually([] {
        bool ready = false;
        ui::Invoke([&] { ready = g_machineReady.load() == 1 && g_operatePanel.IsCreated(); });
        return ready;
    }, std::chrono::seconds(60)));
    auto shown = [] {
        std::pair<std::string, std::string> s;
        ui::Invoke([&] { s = {g_mainFrame->GetPaneText(3), g_mainFrame->GetWindowText()}; });
        return s;
    };
    EXPECT_TRUE(Eventually([&] { return shown().first == "板卡未连接"; })) << "status bar: " << shown().first;
    EXPECT_EQ(shown().second, "cut.cnc - Orvex - 板卡未连接");

    auto runF4 = [] {
        const int pieces = g_pieceCount.load();
        ui::PostCommand(32784);  // F4
        ui::Invoke([] {});
        EXPECT_TRUE(Eventually([] {
            bool idle = false;
            ui::Invoke([&] { idle = g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
            return idle;
        }, std::chrono::seconds(60)));
        return g_pieceCount.load() - pieces;
    };
    auto segmentsSince = [this](size_t from) {
        const auto frames = server_.card().Frames();
        size_t n = 0;
        for (size_t i = from; i < frames.size(); ++i) n += frames[i][2] == kSegmentFrameTag ? 1 : 0;
        return n;
    };
    size_t before = server_.card().FrameCount();
    EXPECT_EQ(runF4(), 0) << "a run that reached no card counted a part";
    EXPECT_EQ(segmentsSince(before), 0u);
    EXPECT_GT(server_.card().FrameCount(), before) << "nobody looked for the card";

    server_.card().SetSilentFirst(0);  // the card is up
    ASSERT_TRUE(Eventually([] { return g_cardPresent.load() == 1; })) << "the card was never taken up";
    EXPECT_TRUE(Eventually([&] { return shown().first.empty(); })) << "status bar: " << shown().first;
    EXPECT_EQ(shown().second, "cut.cnc - Orvex");
    before = server_.card().FrameCount();
    EXPECT_EQ(runF4(), 1);
    size_t moving = 0;
    const auto frames = server_.card().Frames();
    for (size_t i = before; i < frames.size(); ++i) {
        const CardSegmentFrame f = CardSegmentFrame::Decode(frames[i].data());
        moving += frames[i][2] == kSegmentFrameTag && f.group[0].count != 0 ? 1 : 0;
    }
    EXPECT_GT(moving, 0u) << "F4 did not run on the card";
}

TEST_F(StartupOnLoopback, CoordinateBarFollowsTheStepRoutines) {
    UseEmulator();
    ASSERT_TRUE(Start());
    const double mmX = g_mmPerPulseX.load(), mmZ = g_mmPerPulseZ.load();
    ASSERT_GT(mmX, 0.0);
    g_stepCounter = 0;
    const int x0 = g_posX.load(), z0 = g_posZ.load();
    StepXPlus(nullptr, 1500, 0);
    StepZMinus(nullptr, 250);
    char x[32], z[32];
    std::snprintf(x, sizeof x, "%.4f ", (x0 + 1500) * mmX);
    std::snprintf(z, sizeof z, "%.4f ", (z0 - 250) * mmZ);
    EXPECT_EQ(BarText(1326), x);
    EXPECT_EQ(BarText(1328), z);
}

}  // namespace
