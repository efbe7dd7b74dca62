// Homing in the whole program against the emulator on loopback: Ctrl+E, 回零, with the X and Y
// zero switches already made; with Y unticked after a move, Y keeps where the card holds it.
#include <cstdlib>
#include <mutex>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "panel/homing.h"
#include "platform/net/udp.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"
#include "tests/common/card_on_loopback.h"
#include "tests/core/startup_fixture.h"
#include "tools/cardsim/server.h"
#include "tests/common/wait.h"

namespace {

class HomingOnLoopback : public CardOnLoopback {
protected:
    void SetUp() override {
        CardOnLoopback::SetUp();
        server_.card().SetMode(cardsim::Mode::kRealTime);
    }

    // Ctrl+E; the homing dialog's handle once it shows, 0 if it never does. The responder stays
    // for the rest of the test, so what it writes lives in the fixture.
    ui::Hwnd OpenHomingDialog() {
        ui::SetResponder([this](const ui::Request& r) {
            if (r.kind == ui::Request::Kind::ModalDialog) {
                std::lock_guard lock(dialogMutex_);
                dialog_ = r.dialog->GetSafeHwnd();
                return static_cast<int>(ui::kRunDialogLoop);
            }
            return static_cast<int>(ui::IDOK);
        });
        ui::PostCommand(32785);  // Ctrl+E
        const bool shown = Eventually([this] {
            std::lock_guard lock(dialogMutex_);
            return dialog_ != 0;
        });
        std::lock_guard lock(dialogMutex_);
        return shown ? dialog_ : 0;
    }

    std::mutex dialogMutex_;
    ui::Hwnd dialog_ = 0;
};

TEST_F(HomingOnLoopback, SwitchesMadeMoveXAndYAwayThenHomingEndsAtZero) {
    ASSERT_TRUE(Start());
    ASSERT_EQ(g_cardPresent.load(), 1);
    ASSERT_DOUBLE_EQ(g_mmPerPulseX.load(), 0.001);
    ASSERT_TRUE(Eventually([] { return g_machineReady.load() == 1 && g_motionBusy.load() == 0; }));
    const int dirs[6] = {-1, -1, 0, 0, 0, 0};  // only X and Y home, at the minus side
    for (int a = 0; a < 6; ++a) g_homingDir[a] = dirs[a];
    for (auto& p : g_inputPolarity) p = 0;
    for (int a = 0; a < 6; ++a) g_homeOffset[a] = 0.0f;
    const uint8_t inputs[4] = {0, 0, 0, (1 << 1) | (1 << 4)};  // X0 and Y0 made
    server_.card().SetInputs(inputs);

    const cardsim::PulseTotals base = server_.card().Kept();
    const ui::Hwnd dialog = OpenHomingDialog();
    ASSERT_NE(dialog, 0);
    ui::PostMessage(dialog, ui::WM_COMMAND, 1129);  // 回零
    ASSERT_TRUE(Eventually([&] {
        bool gone = false;
        ui::Invoke([&] { gone = ui::FromHandle(dialog) == nullptr; });
        return gone;
    }));
    const cardsim::PulseTotals kept = server_.card().Kept();
    EXPECT_EQ(kept.pulses[kAxisX] - base.pulses[kAxisX], 4100);
    EXPECT_EQ(kept.pulses[kAxisY] - base.pulses[kAxisY], 4100);
    for (int a : {kAxisZ, kAxisC, kAxisA, kAxisB}) EXPECT_EQ(kept.pulses[a] - base.pulses[a], 0) << a;
    EXPECT_EQ(g_homed.load(), 1);
    EXPECT_EQ(BarText(1326), "0.0000 ");
    EXPECT_EQ(BarText(1327), "0.0000 ");
}

TEST_F(HomingOnLoopback, OnlyTheTickedAxesAreZeroed) {
    ASSERT_TRUE(Start());
    ASSERT_DOUBLE_EQ(g_mmPerPulseY.load(), 0.001);
    ASSERT_TRUE(Eventually([] { return g_machineReady.load() == 1 && g_motionBusy.load() == 0; }));
    const int dirs[6] = {-1, -1, 0, 0, 0, 0};
    for (int a = 0; a < 6; ++a) g_homingDir[a] = dirs[a];
    for (auto& p : g_inputPolarity) p = 0;
    for (int a = 0; a < 6; ++a) g_homeOffset[a] = 0.0f;
    for (auto& v : g_homingG10Offsets) v = 0.0f;
    g_homingOrder = 0;
    const cardsim::PulseTotals start = server_.card().Kept();
    const int absY = g_absPulsesY.load();
    ASSERT_EQ(ExecLinearMove(nullptr, 30, 10, 0, 0, 3000, 3, nullptr, 1), 0);
    ASSERT_TRUE(Eventually(
        [&] { return server_.card().Kept().pulses[kAxisY] - start.pulses[kAxisY] == 10000; }, std::chrono::milliseconds(3000)))
        << server_.card().KeptLine();
    const int posY = g_posY.load();
    server_.card().SetSwitch(1, server_.card().Kept().pulses[kAxisX] - 10000, 500);  // X0, 10 mm to the minus side

    const cardsim::PulseTotals base = server_.card().Kept();
    const ui::Hwnd dialog = OpenHomingDialog();
    ASSERT_NE(dialog, 0);
    ui::PostMessage(dialog, ui::WM_COMMAND, 1336);  // untick Y
    ui::PostMessage(dialog, ui::WM_COMMAND, 1129);  // 回零
    ASSERT_TRUE(Eventually([&] {
        bool gone = false;
        // Its handle may be taken by a window made after it: gone is no dialog there.
        ui::Invoke([&] { gone = dynamic_cast<ui::Dialog*>(ui::FromHandle(dialog)) == nullptr; });
        return gone;
    }));
    const cardsim::PulseTotals kept = server_.card().Kept();
    EXPECT_NE(kept.pulses[kAxisX] - base.pulses[kAxisX], 0);
    EXPECT_EQ(kept.pulses[kAxisY] - base.pulses[kAxisY], 0);
    EXPECT_EQ(g_posX.load(), 0);
    EXPECT_EQ(g_posY.load(), posY);
    EXPECT_EQ(g_absPulsesY.load(), absY + 10000);
    EXPECT_FLOAT_EQ(g_savedAbsPosY.load(), static_cast<float>((absY + 10000) * 0.001));
    EXPECT_EQ(BarText(1326), "0.0000 ");
    char y[32];
    std::snprintf(y, sizeof y, "%.4f ", posY * 0.001);
    EXPECT_EQ(BarText(1327), y);
}

}  // namespace
