// Whole runs in the real window (offscreen) against the card emulator on loopback, measured by
// the segments the card ran: a program run three times in one session moves alike each time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/net/udp.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frontend.h"
#include "platform/ui/keys.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "tools/cardsim/server.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool OnUi(const std::function<bool()>& f) {
    bool r = false;
    ui::Invoke([&] { r = f(); });
    return r;
}

// A copy of the demo folder holding `text` as its program, the emulator in real time as its card,
// and File > Open answered with that program.
fs::path PrepareSession(const std::string& tag, const std::string& text, cardsim::Server& server) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder(tag);
    const fs::path program = dir / "part.cnc";
    { std::ofstream(program, std::ios::binary) << text; }
    EXPECT_TRUE(server.Start(0x7F000001u, 0));
    server.card().SetMode(cardsim::Mode::kRealTime);
    UseCardAndFolder(server.Port(), std::to_string(FreePort()), dir);
    SetFileChooser([program](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    return dir;
}

void EndSession(const fs::path& dir) {
    SetFileChooser(nullptr);
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

bool OpenWhenReady(const RealWindow& window, int row, const std::string& text) {
    if (!Eventually([&] { return window.Started() && OnUi([] { return g_operatePanel.IsCreated() && g_machineReady == 1; }); }))
        return false;
    if (!Eventually([] { return qtfront::TriggerMenuCommand(57601); })) return false;  // File > Open
    return Eventually([&] { return OnUi([&] { return std::string(g_programLines[row].text) == text; }); });
}

bool Idle() {
    return Eventually([] { return OnUi([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); }); },
                      120000ms);
}

// The segments the card ran since segment `from` (those a hold or stop dropped left out).
std::vector<cardsim::SegmentRun> RanSince(const cardsim::Card& card, size_t from) {
    std::vector<cardsim::SegmentRun> out;
    const auto runs = card.Runs();
    for (size_t i = from; i < runs.size(); ++i)
        if (runs[i].dropped == cardsim::Dropped::kNo) out.push_back(runs[i]);
    return out;
}

bool LaserOn(const cardsim::SegmentRun& r) { return r.gate != 0 || (r.word & 0x0004) != 0; }

// mm/min of a segment's X-Y path at 1 um per pulse.
double FeedOf(const cardsim::SegmentRun& r) {
    if (r.ticks <= 0) return 0;
    const double mm = std::hypot(static_cast<double>(r.pulses[0]), static_cast<double>(r.pulses[1])) / 1000.0;
    return mm / (r.ticks * 20e-9) * 60.0;
}

// Peak mm/min of each of three runs of the program in one session, by the kind of its segments:
// lit along X, lit along Y and dark (rapids).
struct Peaks {
    double litX = 0, litY = 0, dark = 0;
};
std::vector<Peaks> ThreeRuns(const std::string& tag, const std::string& text, int row, const std::string& rowText) {
    cardsim::Server server;
    const fs::path dir = PrepareSession(tag, text, server);
    RealWindow window;
    std::vector<Peaks> peaks;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(OpenWhenReady(window, row, rowText));
        for (int run = 0; run < 3; ++run) {
            const size_t from = server.card().Runs().size();
            ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRunWhole));
            ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 1; }));
            ASSERT_TRUE(Idle());
            Peaks p;
            for (const auto& r : RanSince(server.card(), from)) {
                double& peak = !LaserOn(r) ? p.dark : (r.pulses[1] == 0 ? p.litX : p.litY);
                peak = std::max(peak, FeedOf(r));
            }
            peaks.push_back(p);
        }
    });
    window.Show("test_run_session", operatorThread);
    EndSession(dir);
    for (size_t k = 0; k < peaks.size(); ++k)
        std::printf("run %zu: peaks lit X %.0f, lit Y %.0f, dark %.0f mm/min\n", k + 1, peaks[k].litX, peaks[k].litY,
                    peaks[k].dark);
    return peaks;
}

void ExpectAlike(const std::vector<Peaks>& peaks) {
    ASSERT_EQ(peaks.size(), 3u);
    for (size_t k = 1; k < 3; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_NEAR(peaks[k].litX, peaks[0].litX, 0.03 * peaks[0].litX);
        EXPECT_NEAR(peaks[k].litY, peaks[0].litY, 0.03 * peaks[0].litY);
        EXPECT_NEAR(peaks[k].dark, peaks[0].dark, 0.03 * peaks[0].dark);
    }
}

// A 5 mm circle at F1200: the ramp of the demo settings (start 300 mm/min, 83 pulses/s more each
// 10 ms step) reaches about 1,000 mm/min by half the circle, in every run.
TEST(RunSession, ACircleRunThreeTimesMovesAlike) {
    const auto peaks = ThreeRuns("circle3", "G90\nG00 X20 Y20\nM07\nG02 X20 Y20 I5 J0 F1200\nM08\nG00 X0 Y0\nM02\n", 3,
                                 "G02 X20 Y20 I5 J0 F1200");
    ExpectAlike(peaks);
    ASSERT_EQ(peaks.size(), 3u);
    for (const Peaks& p : peaks) EXPECT_GT(std::max(p.litX, p.litY), 900);
}

TEST(RunSession, ALongLineShortLinesAndRapidsThreeTimes) {
    std::string text = "G91\nM07\nG01 X150 F3000\n";
    for (int k = 0; k < 20; ++k) text += "G01 Y1\n";
    text += "M08\nG00 X-150 Y-20\nM02\n";
    const auto peaks = ThreeRuns("lines3", text, 2, "G01 X150 F3000");
    ExpectAlike(peaks);
}

}  // namespace
