// Run > Run caret line in the real window (offscreen) against the card emulator on loopback:
// the pulses the card keeps through a plain run, a pause and continue, a pause, back and
// continue, and an Esc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "core/card_link.h"
#include "core/axis_counters.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "platform/net/udp.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frontend.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/resources.h"
#include "tools/cardsim/server.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void Tap(int vk) {
    ui::SetKeyState(vk, true);
    ui::SetKeyState(vk, false);
}

struct Outcome {
    long long keptX = 0;
    long long keptA = 0;
    long long moveFrames = 0;
    int lastX = -1, lastA = -1;   // index of the last frame with X (A) steps
    bool ended = false;
    std::vector<int> periods;     // X periods of the frames with X steps, in order
    size_t movesAfterEsc = 0;
};

TEST(RunCaretLine, CardKeepsTheLineThroughPauseBackAndEsc) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder("caretline");
    const fs::path program = dir / "line.cnc";
    std::ofstream(program) << "G01 X10 F600\nG01 X10 A90 F600\nG00 U5\nM02\n";

    cardsim::Server server;
    server.card().SetMode(cardsim::Mode::kRealTime);
    ASSERT_TRUE(server.Start(*net::ParseIPv4("127.0.0.1"), 0));
    UseCardAndFolder(server.Port(), "0", dir);

    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });

    RealWindow window;

    // One caret-line run; `act` sees every frame the card answers (count since the run began).
    auto runLine = [&](std::function<void(size_t, bool)> act, Outcome& out, int editorLine = 0) {
        ui::Invoke([&] {
            const int at = g_document->View()->LineIndex(editorLine);
            g_document->View()->SetSel(at, at);
        });
        const cardsim::PulseTotals base = server.card().Kept();
        const size_t first = server.card().FrameCount();
        std::atomic<size_t> moves{0};
        server.card().SetFrameHook([&](size_t, const uint8_t* f) {
            bool steps = false;
            for (int g = 0; g < 6; ++g) steps = steps || f[18 + 6 * g] != 0 || f[19 + 6 * g] != 0;
            if (f[2] == kSegmentFrameTag && steps) ++moves;
            if (act) act(moves.load(), steps);
        });
        EXPECT_TRUE(qtfront::TriggerMenuCommand(32792));
        ui::Invoke([] {});  // runs once the UI thread is back from the caret-line run
        out.ended = Eventually([] { return g_motionBusy.load() == 0 && g_machineReady.load() == 1; });
        // The panel's idle polling pushes out the segment the delay line held.
        Eventually([&] { return server.card().FrameCount() > first + 5 && server.card().Kept().pulses[0] - base.pulses[0] != 0; }, 3000ms);
        std::this_thread::sleep_for(300ms);
        server.card().SetFrameHook(nullptr);
        out.keptX = server.card().Kept().pulses[0] - base.pulses[0];
        out.keptA = server.card().Kept().pulses[4] - base.pulses[4];
        out.moveFrames = static_cast<long long>(server.card().Kept().moveFrames - base.moveFrames);
        const auto frames = server.card().Frames();
        for (size_t i = first; i < frames.size(); ++i) {
            const auto& f = frames[i];
            if (f[2] != kSegmentFrameTag) continue;
            const int count = f[18] << 8 | f[19];
            if (count > 0) out.periods.push_back(f[16] << 8 | f[17]);
            if (count > 0) out.lastX = static_cast<int>(i);
            if ((f[18 + 24] << 8 | f[19 + 24]) > 0) out.lastA = static_cast<int>(i);
        }
    };

    Outcome plain, pauseContinue, pauseBackContinue, esc, withA, extra;
    int posU = -1;
    std::mutex boxMutex;
    std::string extraBox;  // guarded by boxMutex
    auto close = [] {
        ui::Post([] {
            if (ui::Frame* f = ui::MainFrame()) f->OnClose();
        });
    };
    std::thread operatorThread([&] {
        const bool ready = Eventually([&] { return window.Started() && g_machineReady.load() == 1; });
        const bool menu = ready && Eventually([] { return qtfront::TriggerMenuCommand(57601); });  // File > Open
        bool opened = menu && Eventually([] { return g_lastLineIndex.load() >= 3; }, 10000ms);
        if (opened) {
            ui::Invoke([] {});  // the open has ended on the UI thread; its rows stay as they are
            opened = std::strcmp(g_programLines[0].text, "G01 X10 F600") == 0;
        }
        EXPECT_TRUE(opened) << ready << menu << " rows " << g_lastLineIndex.load() << " card " << g_cardPresent.load();
        if (!opened) return close();

        runLine(nullptr, plain);

        bool paused = false, continued = false;
        runLine([&](size_t moves, bool) {
            if (!paused && moves == 20) {
                Tap(ui::VK_F9);
                paused = true;
            } else if (paused && !continued && g_manualOpsAllowed.load() == 1) {
                Tap(ui::VK_F11);
                continued = true;
            }
        }, pauseContinue);

        int stage = 0;
        runLine([&](size_t moves, bool) {
            if (stage == 0 && moves == 20) {
                Tap(ui::VK_F9);
                stage = 1;
            } else if (stage == 1 && g_manualOpsAllowed.load() == 1) {
                Tap(ui::VK_F10);  // back along the line to its start
                stage = 2;
            } else if (stage == 2 && g_manualOpsAllowed.load() == 0) {
                stage = 3;  // running back
            } else if (stage == 3 && g_manualOpsAllowed.load() == 1) {
                Tap(ui::VK_F11);  // waiting at the start of the cut: forward again
                stage = 4;
            }
        }, pauseBackContinue);

        size_t escAt = 0;
        std::atomic<size_t> after{0};
        runLine([&](size_t moves, bool steps) {
            if (escAt == 0 && moves == 20) {
                ui::SetKeyState(ui::VK_ESCAPE, true);
                escAt = moves;
            } else if (escAt != 0 && steps) {
                ++after;
            }
        }, esc);
        ui::SetKeyState(ui::VK_ESCAPE, false);
        esc.movesAfterEsc = after.load();

        runLine(nullptr, withA, 1);
        // The second card's move says where the run stopped; the box is answered here.
        ui::SetResponder([&](const ui::Request& r) {
            std::lock_guard lock(boxMutex);
            if (r.kind == ui::Request::Kind::MessageBox) extraBox = r.text;
            return ui::IDOK;
        });
        runLine(nullptr, extra, 2);
        ui::SetResponder(nullptr);
        posU = g_posU.load();
        close();
    });

    window.Show("test_run_caret_line", operatorThread);
    SetFileChooser(nullptr);

    EXPECT_TRUE(plain.ended);
    EXPECT_EQ(plain.keptX, 10000);
    // The periods ramp down from the start rate and up again towards the end.
    ASSERT_GT(plain.periods.size(), 10u);
    EXPECT_GT(plain.periods.front(), plain.periods[plain.periods.size() / 2]);
    EXPECT_GT(plain.periods.back(), plain.periods[plain.periods.size() / 2]);
    EXPECT_EQ(plain.periods[plain.periods.size() / 2], 5000);  // 600 mm/min on 1 um pulses

    EXPECT_TRUE(pauseContinue.ended);
    EXPECT_EQ(pauseContinue.keptX, 10000);
    EXPECT_TRUE(pauseBackContinue.ended);
    EXPECT_EQ(pauseBackContinue.keptX, 10000);
    EXPECT_TRUE(esc.ended);
    // After Esc only the short stop ramp moves, never the card's queue at full feed.
    EXPECT_LT(esc.movesAfterEsc, 30u);
    EXPECT_LT(esc.keptX, 10000);

    // G01 X10 A90 F600: both axes in full, ending in the same frame.
    EXPECT_TRUE(withA.ended);
    EXPECT_EQ(withA.keptX, 10000);
    EXPECT_EQ(withA.keptA, std::llround(90 / g_mmPerPulseA.load()));
    EXPECT_EQ(withA.lastX, withA.lastA);
    // G00 U5: the second card never answers; nothing moves on the first.
    EXPECT_TRUE(extra.ended);
    EXPECT_EQ(extra.moveFrames, 0);
    EXPECT_EQ(posU, 0);
    std::lock_guard lock(boxMutex);
    EXPECT_EQ(extraBox, "第3行 第二块运动卡(U、V、W、H轴)没有连接: G00 U5");

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

}  // namespace
