// Jogging from the real window under the offscreen platform against the card emulator on
// loopback in real time: speed keys, a held arrow key with and without Shift, F5 for A, and
// single steps from the X+ button.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/jog.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/net/udp.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frontend.h"
#include "platform/ui/keys.h"
#include "resources/resources.h"
#include "tools/cardsim/server.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the card received on one axis since a frame index.
struct AxisSeen {
    // Taken as a difference of the card's running totals, so motion before the mark does not
    // count.
    long long pulses = 0;   // kept by the card, signed
    int maxCount = 0;       // largest count of one segment
    // Starts above any expected period so the first moving segment replaces it; with no motion it
    // stays 1073741824 and an exact comparison fails.
    int minPeriod = 1 << 30;  // shortest period of a moving segment
    // Stays true when nothing moved, so it means something only together with a check on pulses.
    bool allPlus = true;    // every moving segment had the axis's direction bit
    bool hold = false;      // a hold command was sent
};

// The caller takes from and kept0 at the same moment, before the motion. Pulses come from the
// card's totals, the rest from reading again each frame logged since then.
AxisSeen SeenSince(const cardsim::Card& card, size_t from, const cardsim::PulseTotals& kept0, int axis) {
    AxisSeen s;
    s.pulses = card.Kept().pulses[axis] - kept0.pulses[axis];
    const auto frames = card.Frames();
    for (size_t i = from; i < frames.size(); ++i) {
        // Command frames carry no segment, so they must be sorted out before Decode. One hold
        // among them is enough to set the flag for good.
        if (frames[i][2] == kCommandFrameTag) {
            s.hold = s.hold || frames[i][17] == kCardHold;
            continue;
        }
        const CardSegmentFrame f = CardSegmentFrame::Decode(frames[i].data());
        const int count = f.group[axis].count;
        // A segment in which this axis rests would bring in a count, period and direction bit that
        // say nothing about its motion.
        if (count == 0) continue;
        s.maxCount = std::max(s.maxCount, count);
        s.minPeriod = std::min(s.minPeriod, static_cast<int>(f.group[axis].period));
        // Direction bits start at 0x0100 for axis 0 and go up one bit per axis: axis 2 is tested
        // with 0x0400.
        s.allPlus = s.allPlus && (f.word & (0x0100 << axis)) != 0;
    }
    return s;
}

TEST(JogInRealWindow, KeysAndButtonsJogAgainstTheEmulator) {
    // The last argument 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder("jogqt");

    cardsim::Server server;
    // 0x7F000001 is 127.0.0.1. Port 0 leaves the choice to the system, so Port() is asked only
    // after the start.
    ASSERT_TRUE(server.Start(0x7F000001u, 0));
    server.card().SetMode(cardsim::Mode::kRealTime);
    UseCardAndFolder(server.Port(), std::to_string(FreePort()), dir);


    RealWindow window;

    // Filled on the operator's thread and compared after the window is done. A failed ASSERT in
    // the thread leaves only the lambda, and the later fields then keep these defaults.
    struct Seen {
        std::string speedText;
        AxisSeen right, shifted, a;
        long long step1 = 0, step2 = 0;
        std::vector<std::string> refusals, stepShown;
        std::vector<long long> stepsAfterRefusal;
        int maxQueue = 0;
        std::string xShown, xExpected;
        long long xMoved = 0;
    } seen;

    std::thread operatorThread([&] {
        // Declared first so that it is destroyed on every way out of the lambda, a failed ASSERT
        // included.
        const CloseWhenDone closer;
        ASSERT_TRUE(Eventually([&] { return window.Started() && g_operatePanel.IsCreated() && g_machineReady == 1; }));
        // 1 µm per pulse on X, Y and A; speeds in mm/min.
        ui::Invoke([] {
            for (auto* e : {&g_stepEqX, &g_stepEqY, &g_stepEqA}) *e = 1.0f;
            for (auto* m : {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseA}) *m = 0.001;
            g_speedUnitMmPerSec = 0;
            g_rapidSpeed = 6000.0f;
            g_digitKeysLocked = 0;
        });
        const ui::Hwnd panel = g_operatePanel.GetSafeHwnd();
        // The frame index and the totals form one baseline for SeenSince.
        auto mark = [&] { return std::make_pair(server.card().FrameCount(), server.card().Kept()); };
        auto hold = [&](int vk, std::chrono::milliseconds t) {
            qtfront::PressKey(panel, vk, true);
            std::this_thread::sleep_for(t);
            qtfront::PressKey(panel, vk, false);
        };
        // Also true before a jog has begun, so it proves an end only once the motion has had time
        // to start.
        auto idle = [] { return Eventually([] { return g_manualMoveBusy.load() == 0 && g_machineReady.load() == 1; }); };

        // The click that gives the panel the focus, then key 4.
        ASSERT_TRUE(qtfront::ClickControl(panel, 1414));
        ASSERT_TRUE(Eventually([] { return g_uiModalState.load() == 3; }));
        hold('4', 30ms);
        ASSERT_TRUE(Eventually([&] { return qtfront::ShownText(panel, 1169) == "500"; }));
        seen.speedText = qtfront::ShownText(panel, 1169);

        std::atomic<bool> watching{true};
        // Samples every 5 ms through the three held-key jogs; the single steps come after it has
        // stopped.
        std::thread queueWatch([&] {
            while (watching) {
                seen.maxQueue = std::max(seen.maxQueue, server.card().QueueLevel());
                std::this_thread::sleep_for(5ms);
            }
        });
        auto [f0, k0] = mark();
        const int posX0 = g_posX.load();
        hold(ui::VK_RIGHT, 2000ms);
        ASSERT_TRUE(idle());
        // The jog being over does not mean the card has run what it was sent; the totals are read
        // once its queue is empty.
        ASSERT_TRUE(Eventually([&] { return server.card().QueueLevel() == 0; }));
        seen.right = SeenSince(server.card(), f0, k0, kAxisX);
        seen.xMoved = g_posX.load() - posX0;
        char expected[32];
        // The display shows the absolute position, not the distance of this jog: 16000 counts give
        // "16.0000 " with the trailing space.
        std::snprintf(expected, sizeof expected, "%.4f ", g_posX.load() * 0.001);
        seen.xExpected = expected;
        ui::Invoke([&] { seen.xShown = g_positionBar.GetDlgItem(1326).GetWindowText(); });

        auto [f1, k1] = mark();
        // Shift goes down before the arrow and up after it, so the whole jog runs shifted.
        qtfront::PressKey(panel, ui::VK_SHIFT, true);
        hold(ui::VK_RIGHT, 1500ms);
        qtfront::PressKey(panel, ui::VK_SHIFT, false);
        ASSERT_TRUE(idle());
        seen.shifted = SeenSince(server.card(), f1, k1, kAxisX);

        auto [f2, k2] = mark();
        hold(ui::VK_F5, 800ms);
        ASSERT_TRUE(idle());
        seen.a = SeenSince(server.card(), f2, k2, kAxisA);
        watching = false;
        // After the join nobody writes maxQueue any more.
        queueWatch.join();

        // Single step: slot 1 holds 2.5 mm; each X+ press moves exactly that.
        ui::Invoke([] { g_operatePanel.GetDlgItem(1181).SetWindowText("2.5"); });
        ASSERT_TRUE(qtfront::ClickControl(panel, 1415));
        ASSERT_TRUE(Eventually([] { return g_jogMode.load() == 2; }));
        for (long long* step : {&seen.step1, &seen.step2}) {
            auto [fs0, ks0] = mark();
            ASSERT_TRUE(qtfront::ClickControl(panel, 1163));
            // Without this pause idle() could pass at once, before the click has started the step.
            std::this_thread::sleep_for(100ms);
            ASSERT_TRUE(idle());
            ASSERT_TRUE(Eventually([&] { return server.card().QueueLevel() == 0; }));
            *step = server.card().Kept().pulses[kAxisX] - ks0.pulses[kAxisX];
            (void)fs0;
        }

        // A step of -5 or 0 typed into slot 1 is refused naming the field, which shows the step
        // in force again; X+ then still moves that step.
        for (const char* typed : {"-5", "0"}) {
            ASSERT_TRUE(qtfront::ClickAsUser(panel, 1181));
            ASSERT_TRUE(Eventually([&] { return qtfront::TypeText(panel, 1181, typed); }));
            ASSERT_TRUE(qtfront::ClickAsUser(panel, 1415));
            ASSERT_TRUE(Eventually([] { return !qtfront::OpenBoxTexts().empty(); }));
            // Each box's text is kept before it is answered, so a second box for one entry makes
            // the list too long. The limit of 5 ends the loop if boxes keep coming.
            for (int i = 0; i < 5 && !qtfront::OpenBoxTexts().empty(); ++i) {
                seen.refusals.push_back(qtfront::OpenBoxTexts().back());
                qtfront::AnswerNewestBox(ui::IDOK);
                ui::Invoke([] {});
                std::this_thread::sleep_for(200ms);  // a box the focus change raises comes after it
            }
            // The result is not asserted: after a timeout the text read next shows what the field
            // held instead.
            Eventually([&] { return qtfront::ShownText(panel, 1181) == "2.5"; });
            seen.stepShown.push_back(qtfront::ShownText(panel, 1181));
            ASSERT_TRUE(Eventually([] { return g_jogMode.load() == 2; }));
            auto [fs0, ks0] = mark();
            ASSERT_TRUE(qtfront::ClickControl(panel, 1163));
            std::this_thread::sleep_for(100ms);
            ASSERT_TRUE(idle());
            ASSERT_TRUE(Eventually([&] { return server.card().QueueLevel() == 0; }));
            seen.stepsAfterRefusal.push_back(server.card().Kept().pulses[kAxisX] - ks0.pulses[kAxisX]);
            (void)fs0;
        }
    });

    // What follows reads seen without a lock, so the thread must have ended when this returns.
    window.Show("test_jog_window_qt", operatorThread);

    EXPECT_EQ(seen.speedText, "500");
    // 500 mm/min at 0.001 mm per pulse is about 8333 pulses a second, near 16700 in 2 s; the low
    // bound leaves room for ramps.
    EXPECT_GT(seen.right.pulses, 5000);
    EXPECT_LE(seen.right.maxCount, 84);
    EXPECT_EQ(seen.right.minPeriod, 6000);
    EXPECT_TRUE(seen.right.allPlus);
    EXPECT_TRUE(seen.right.hold);
    EXPECT_LE(seen.maxQueue, 75);
    EXPECT_EQ(seen.xMoved, seen.right.pulses);  // the counts follow what the card kept
    EXPECT_EQ(seen.xShown, seen.xExpected);
    // Half the period of the plain jog, so twice its top speed.
    EXPECT_EQ(seen.shifted.minPeriod, 3000);
    EXPECT_GT(seen.a.pulses, 0);
    // 2.5 mm / 0.001 mm per pulse.
    EXPECT_EQ(seen.step1, 2500);
    EXPECT_EQ(seen.step2, 2500);
    EXPECT_EQ(seen.refusals, (std::vector<std::string>{"单步 1: 须大于 0 且不大于 10000", "单步 1: 须大于 0 且不大于 10000"}));
    EXPECT_EQ(seen.stepShown, (std::vector<std::string>{"2.5", "2.5"}));
    EXPECT_EQ(seen.stepsAfterRefusal, (std::vector<long long>{2500, 2500}));

    std::error_code ec;
    // Leaves the folder before deleting it; with ec a failed cleanup throws nothing.
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

}  // namespace
