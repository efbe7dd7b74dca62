// Whole runs in the real window (offscreen) against the card emulator on loopback, measured by
// the segments the card ran: a pause, back, pause and continue cut the rest of the contour lit,
// in a line or an arc; after a pause the marker stands at the head; a program run three times in
// one session moves alike each time.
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
#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/options.h"
#include "core/input_scan.h"
#include "core/machine_files.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/net/udp.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frontend.h"
#include "platform/ui/keys.h"
#include "platform/ui/dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/view.h"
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

// X-Y pulses travelled with the laser on.
long long LitTravel(const std::vector<cardsim::SegmentRun>& runs) {
    long long sum = 0;
    for (const auto& r : runs)
        if (LaserOn(r)) sum += std::llabs(r.pulses[0]) + std::llabs(r.pulses[1]);
    return sum;
}

// X-Y pulses travelled dark.
long long DarkTravel(const std::vector<cardsim::SegmentRun>& runs) {
    long long sum = 0;
    for (const auto& r : runs)
        if (!LaserOn(r)) sum += std::llabs(r.pulses[0]) + std::llabs(r.pulses[1]);
    return sum;
}

struct Point2 {
    long long x = 0, y = 0;
    bool operator==(const Point2&) const = default;
};
// Laser and gas bits every lit step of `runs` carries.
unsigned LitBits(const std::vector<cardsim::SegmentRun>& runs) {
    unsigned bits = 0x000C;
    for (const auto& r : runs)
        if (LaserOn(r) && (r.pulses[0] != 0 || r.pulses[1] != 0)) bits &= r.word;
    return bits;
}

Point2 CardAt(const cardsim::Card& card) { return {card.Kept().pulses[0], card.Kept().pulses[1]}; }
double Apart(Point2 a, Point2 b) { return std::hypot(static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y)); }

// Where the last lit step of `runs` left the card, which stood at `at` before them.
Point2 CutEnd(Point2 at, const std::vector<cardsim::SegmentRun>& runs) {
    Point2 end = at;
    for (const auto& r : runs) {
        at.x += r.pulses[0];
        at.y += r.pulses[1];
        if (LaserOn(r) && (r.pulses[0] != 0 || r.pulses[1] != 0)) end = at;
    }
    return end;
}

const char* const kRectangle =
    "G90\nG00 X20 Y20\nM07\nG01 X140 Y20 F1500\nG01 X140 Y100\nG01 X20 Y100\nG01 X20 Y20\nM08\n"
    "G00 X65 Y60\nM07\nG02 X65 Y60 I15 J0 F800\nM08\nG00 X0 Y0\nM02\n";

// A cut paused, taken back some way, paused on the way back and continued.
struct PauseBackCase {
    const char* name;
    const char* program;
    int row;  // a row of the program, to know it is open
    const char* rowText;
    bool (*pauseAt)(Point2 d);  // card pulses from the run's start at which F9 goes
    long long litAtLeast;       // X-Y pulses a run without the pause cuts
    long long rapidsAfter;      // X-Y pulses of the rapids after the pause
};

const PauseBackCase kPauseBackCases[] = {
    // Well into the rectangle's first side (the rapid to it is 20 mm of X; the card queues ahead).
    {"RectangleSide", kRectangle, 3, "G01 X140 Y20 F1500", [](Point2 d) { return d.x > 90000; }, 480000,
     85000 + 125000},
    // Past the right of the hole, clockwise from its left: back runs up over its right.
    {"Hole", "G90\nG00 X65 Y60\nM07\nG02 X65 Y60 I15 J0 F800\nM08\nG00 X0 Y0\nM02\n", 3, "G02 X65 Y60 I15 J0 F800",
     [](Point2 d) { return d.x > 80000 && d.y < 55000; }, 115000, 125000},
};

void PrintTo(const PauseBackCase& c, std::ostream* os) { *os << c.name; }

class PauseBackPauseContinue : public ::testing::TestWithParam<PauseBackCase> {};

// F9 in the cut, F10 back along it, F9 on the way back, F11: the rest of the contour is cut lit,
// as in a run without the pause, and ends where that run ends.
TEST_P(PauseBackPauseContinue, CutsTheRestOfTheContourLit) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound steps are not run under ThreadSanitizer";
#endif
    const PauseBackCase& c = GetParam();
    cardsim::Server server;
    const fs::path dir = PrepareSession(std::string("pauseback") + c.name, c.program, server);
    RealWindow window;
    struct Seen {
        bool opened = false, paused = false, backing = false, pausedBack = false, ended = false;
        long long plainLit = 0, pausedLit = 0, darkAfterContinue = 0;
        unsigned plainBits = 0, continuedBits = 0;
        double back = 0;
        Point2 plainCutEnd, pausedCutEnd, plainEnd, pausedEnd;
    } seen;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        seen.opened = OpenWhenReady(window, c.row, c.rowText);
        ASSERT_TRUE(seen.opened);
        ui::Hwnd panel = 0;
        ui::Invoke([&] { panel = g_operatePanel.GetSafeHwnd(); });
        auto press = [&](int vk) {
            qtfront::PressKey(panel, vk, true);
            std::this_thread::sleep_for(30ms);
            qtfront::PressKey(panel, vk, false);
        };

        size_t from = server.card().Runs().size();
        Point2 start = CardAt(server.card());
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRunWhole));
        ASSERT_TRUE(Idle());
        seen.plainLit = LitTravel(RanSince(server.card(), from));
        seen.plainCutEnd = CutEnd(start, RanSince(server.card(), from));
        seen.plainEnd = CardAt(server.card());
        seen.plainBits = LitBits(RanSince(server.card(), from));

        from = server.card().Runs().size();
        start = CardAt(server.card());
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRunWhole));
        ASSERT_TRUE(Eventually([&] {
            const Point2 at = CardAt(server.card());
            return c.pauseAt({at.x - start.x, at.y - start.y});
        }));
        press(ui::VK_F9);
        seen.paused = Eventually([] { return g_manualOpsAllowed.load() == 1 && g_moveFinished.load() == 1; });
        const Point2 paused = CardAt(server.card());
        press(ui::VK_F10);
        seen.backing = Eventually([&] { return Apart(CardAt(server.card()), paused) > 5000; });
        std::this_thread::sleep_for(1000ms);  // the card has run some of the way back, not only queued it
        press(ui::VK_F9);
        seen.pausedBack = Eventually([] { return g_manualOpsAllowed.load() == 1 && g_moveFinished.load() == 1; });
        seen.back = Apart(CardAt(server.card()), paused);
        const size_t continuedAt = server.card().Runs().size();
        press(ui::VK_F11);
        seen.ended = Idle();
        const auto runs = RanSince(server.card(), from);
        seen.pausedLit = LitTravel(runs);
        seen.pausedCutEnd = CutEnd(start, runs);
        seen.pausedEnd = CardAt(server.card());
        seen.darkAfterContinue = DarkTravel(RanSince(server.card(), continuedAt));
        seen.continuedBits = LitBits(RanSince(server.card(), continuedAt));
    });
    window.Show("test_run_session", operatorThread);

    EXPECT_TRUE(seen.opened);
    EXPECT_TRUE(seen.paused);
    EXPECT_TRUE(seen.backing);
    EXPECT_TRUE(seen.pausedBack);
    EXPECT_TRUE(seen.ended);
    std::printf("back %.0f um; lit %lld um, %lld um paused; dark after continue %lld um; cut ends %lld,%lld and "
                "%lld,%lld; ends %lld,%lld and %lld,%lld\n",
                seen.back, seen.plainLit, seen.pausedLit, seen.darkAfterContinue, seen.plainCutEnd.x,
                seen.plainCutEnd.y, seen.pausedCutEnd.x, seen.pausedCutEnd.y, seen.plainEnd.x, seen.plainEnd.y,
                seen.pausedEnd.x, seen.pausedEnd.y);
    EXPECT_GT(seen.back, 2000);
    EXPECT_GT(seen.plainLit, c.litAtLeast);
    // The pause's ramps leave a few mm dark at most; after the continue only the rapids are dark.
    EXPECT_GT(seen.pausedLit, seen.plainLit - 5000);
    EXPECT_LT(seen.darkAfterContinue - c.rapidsAfter, 3000);
    EXPECT_EQ(seen.continuedBits, seen.plainBits) << "laser 0x4, gas 0x8";
    EXPECT_TRUE(seen.pausedCutEnd == seen.plainCutEnd);
    EXPECT_TRUE(seen.pausedEnd == seen.plainEnd);
    EndSession(dir);
}

INSTANTIATE_TEST_SUITE_P(RunSession, PauseBackPauseContinue, ::testing::ValuesIn(kPauseBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A cut (at F1500 where the move keeps to its feed) and where F9 goes in it.
struct MarkerCase {
    const char* name;
    const char* program;
    const char* rowText;  // the cut's row of the program
    int row = 2;
};
const MarkerCase kMarkerCases[] = {
    {"Line", "G91\nM07\nG01 X150 F1500\nM08\nM02\n", "G01 X150 F1500"},
    {"Arc", "G91\nM07\nG02 X0 Y0 I40 J0 F1500\nM08\nM02\n", "G02 X0 Y0 I40 J0 F1500"},
    {"HelicalArc", "G91\nM07\nG02 X0 Y0 I40 J0 Z5 F1500\nM08\nM02\n", "G02 X0 Y0 I40 J0 Z5 F1500"},
    {"DashedArc", "G91\nG09 L5 D3\nM07\nG02 X0 Y0 I40 J0 F1500\nM08\nM02\n", "G02 X0 Y0 I40 J0 F1500", 3},
    {"Spiral", "G91\nM07\nG16 R5 R60 P30 F3000\nM08\nM02\n", "G16 R5 R60 P30 F3000"},
    {"Helix", "G91\nM07\nG06 R5 R100 P50 F3000\nM08\nM02\n", "G06 R5 R100 P50 F3000"},
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class MarkerAfterPause : public ::testing::TestWithParam<MarkerCase> {};

// F9 during a cut, 40 mm from its start: the card drops what it had queued ahead, and
// the head marker on the preview stands where the head stopped, not where the queue would have
// taken it.
TEST_P(MarkerAfterPause, StandsWhereTheHeadIs) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound steps are not run under ThreadSanitizer";
#endif
    const MarkerCase& c = GetParam();
    cardsim::Server server;
    const fs::path dir = PrepareSession(std::string("pausemark") + c.name, c.program, server);
    RealWindow window;
    struct Seen {
        bool paused = false;
        Point2 card, counters;
        int markX = 0, markY = 0, headPixelX = 0, headPixelY = 0;
        double pixelsPerMm = 0;
    } seen;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(OpenWhenReady(window, c.row, c.rowText));
        ui::Hwnd panel = 0;
        ui::Invoke([&] { panel = g_operatePanel.GetSafeHwnd(); });
        const Point2 card0 = CardAt(server.card());
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRunWhole));
        ASSERT_TRUE(Eventually([&] { return Apart(CardAt(server.card()), card0) > 40000; }));
        qtfront::PressKey(panel, ui::VK_F9, true);
        std::this_thread::sleep_for(30ms);
        qtfront::PressKey(panel, ui::VK_F9, false);
        // (The helical arc's pause leaves the move unfinished for the panel: the held state is enough.)
        seen.paused = Eventually([] { return g_manualOpsAllowed.load() == 1; });
        std::this_thread::sleep_for(300ms);
        ui::Invoke([&] {
            const Point2 card = CardAt(server.card());
            seen.card = {card.x - card0.x, card.y - card0.y};
            seen.counters = {g_posX.load(), g_posY.load()};  // from 0 at the run's start
            seen.markX = g_toolMarkX.load();
            seen.markY = g_toolMarkY.load();
            seen.pixelsPerMm = 1000.0 * g_stepRatioXY.load() * g_viewScale.load();
            seen.headPixelX = static_cast<int>((g_tracePulseX.load() * g_stepRatioXY.load() - g_viewMinX.load()) *
                                               g_viewScale.load()) + 30;
            seen.headPixelY = static_cast<int>((g_tracePulseY.load() - g_viewMinY.load()) * g_viewScale.load());
        });
        ASSERT_TRUE(qtfront::ClickControl(panel, res::kPanelEnd));
        Idle();
    });
    window.Show("test_run_session", operatorThread);
    EndSession(dir);

    EXPECT_TRUE(seen.paused);
    std::printf("card %lld,%lld um, counters %lld,%lld um, marker %d,%d px, head %d,%d px, %.3f px/mm\n",
                seen.card.x, seen.card.y, seen.counters.x, seen.counters.y, seen.markX, seen.markY, seen.headPixelX, seen.headPixelY,
                seen.pixelsPerMm);
    ASSERT_GT(seen.pixelsPerMm, 0.5);  // 26 mm stand far apart on the screen
    // The counters follow the card; the marker follows the moves in 8-pixel strides, and after
    // the take-back it is at the head.
    EXPECT_TRUE(seen.counters == seen.card);
    EXPECT_LE(std::abs(seen.markX - seen.headPixelX), 1);
    EXPECT_LE(std::abs(seen.markY - seen.headPixelY), 1);
}

INSTANTIATE_TEST_SUITE_P(RunSession, MarkerAfterPause, ::testing::ValuesIn(kMarkerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// F4 after homing (Ctrl+E, 回零) and the work coordinates dialog closed with OK or Cancel starts
// the run, with the focus where the dialog left it, on an edit of the panel or in the program's
// text; also when Ctrl was let go while the homing dialog blocked the main window.
TEST(RunSession, F4RunsAfterHomingAndTheWorkCoordinatesDialog) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound steps are not run under ThreadSanitizer";
#endif
    cardsim::Server server;
    const fs::path dir = PrepareSession("f4afterg54", "G91\nG01 X5 F600\nM02\n", server);
    RealWindow window;
    enum class Focus { kLeft, kPanelEdit, kProgramText };
    struct Round {
        const char* how;
        int closeWith;
        Focus focus;
        bool opened = false, closed = false, moved = false, ended = false;
    };
    Round rounds[] = {
        {"OK, focus left", ui::IDOK, Focus::kLeft},
        {"Cancel, focus left", ui::IDCANCEL, Focus::kLeft},
        {"OK, focus on the dwell edit", ui::IDOK, Focus::kPanelEdit},
        {"Cancel, focus on the dwell edit", ui::IDCANCEL, Focus::kPanelEdit},
        {"OK, focus in the program text", ui::IDOK, Focus::kProgramText},
        {"Cancel, focus in the program text", ui::IDCANCEL, Focus::kProgramText},
    };
    bool opened = false, homed = false;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        opened = OpenWhenReady(window, 1, "G01 X5 F600");
        ASSERT_TRUE(opened);
        ui::Hwnd panel = 0;
        ui::Invoke([&] {
            panel = g_operatePanel.GetSafeHwnd();
            // X and Y home at the minus side, their zero switches already made.
            const int dirs[6] = {-1, -1, 0, 0, 0, 0};
            for (int a = 0; a < 6; ++a) g_homingDir[a] = dirs[a];
            for (auto& p : g_inputPolarity) p = 0;
        });
        const uint8_t inputs[4] = {0, 0, 0, (1 << 1) | (1 << 4)};
        server.card().SetInputs(inputs);
        auto dialogGone = [](int templateId) { return Eventually([=] { return OpenModalDialog(templateId) == 0; }); };

        // Ctrl+E, Ctrl let go only once the homing dialog shows: the release goes to the main
        // window, which the dialog blocks.
        qtfront::PressKey(panel, ui::VK_CONTROL, true);
        ASSERT_TRUE(qtfront::TypeKey(panel, ui::VK_E, ui::MK_CONTROL));
        ui::Hwnd homing = 0;
        ASSERT_TRUE(Eventually([&] { return (homing = OpenModalDialog(res::kDlgHoming)) != 0; }));
        ASSERT_TRUE(Eventually([&] { return qtfront::Shown(homing).visible; }));
        qtfront::PressKey(panel, ui::VK_CONTROL, false);
        ASSERT_TRUE(Eventually([&] { return qtfront::ClickControl(homing, 1129); }));  // 回零
        homed = dialogGone(res::kDlgHoming) &&
                Eventually([] { return g_homed.load() == 1 && g_motionBusy.load() == 0; });
        ASSERT_TRUE(homed);

        for (Round& r : rounds) {
            ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdWorkCoords));
            ui::Hwnd g54 = 0;
            r.opened = Eventually([&] { return (g54 = OpenModalDialog(res::kDlgWorkCoords)) != 0; });
            if (!r.opened) continue;
            r.closed = Eventually([&] { return qtfront::ClickControl(g54, r.closeWith); }) &&
                       dialogGone(res::kDlgWorkCoords);
            // A box the OK may raise about saving the origins is answered as the operator does.
            while (!qtfront::OpenBoxTexts().empty()) qtfront::AnswerNewestBox(ui::IDOK);
            ui::Invoke([&] {
                if (r.focus == Focus::kPanelEdit) g_operatePanel.GotoDlgCtrl(res::kPanelDwellEdit);
                if (r.focus == Focus::kProgramText && g_document && g_document->View())
                    g_document->View()->SetFocus();
            });
            std::this_thread::sleep_for(200ms);  // the front end moves the keyboard there
            const long long x0 = server.card().Kept().pulses[0];
            qtfront::PressKeyAsTyped(ui::VK_F4, true);
            std::this_thread::sleep_for(30ms);
            qtfront::PressKeyAsTyped(ui::VK_F4, false);
            r.moved = Eventually([&] { return server.card().Kept().pulses[0] - x0 > 0; });
            r.ended = Idle();
        }
    });
    window.Show("test_run_session", operatorThread);
    EndSession(dir);

    EXPECT_TRUE(opened);
    EXPECT_TRUE(homed);
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.how);
        EXPECT_TRUE(r.opened);
        EXPECT_TRUE(r.closed);
        EXPECT_TRUE(r.moved);
        EXPECT_TRUE(r.ended);
    }
}

// Peak mm/min of each of three runs of the program in one session, by the kind of its segments:
// lit along X, lit along Y and dark (rapids); lit segments moving both axes count as Y.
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
            // The speed the ten fastest segments of a kind reach: one odd short segment at a
            // move's end does not make a peak.
            std::vector<double> feeds[3];
            for (const auto& r : RanSince(server.card(), from))
                feeds[!LaserOn(r) ? 2 : (r.pulses[1] == 0 ? 0 : 1)].push_back(FeedOf(r));
            double top[3] = {};
            for (int k = 0; k < 3; ++k) {
                std::sort(feeds[k].begin(), feeds[k].end(), std::greater<>());
                if (!feeds[k].empty()) top[k] = feeds[k][std::min<size_t>(9, feeds[k].size() - 1)];
            }
            peaks.push_back({top[0], top[1], top[2]});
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

// At M00 a Space typed into the program editor is text: the head stays. Space on the panel goes on.
TEST(RunSession, M00GoesOnForSpaceOnThePanelNotForSpaceTypedIntoTheEditor) {
    cardsim::Server server;
    const fs::path dir = PrepareSession("m00keys", "G90\nG00 X20 Y0\nM00\nG00 X40 Y0\nM02\n", server);
    RealWindow window;
    struct Seen {
        bool opened = false, held = false, heldAfterTyping = false, ended = false;
        long long endX = 0;
    } seen;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        const UnmodifiedWhenDone unmodified;  // the Space typed into the editor changed the program
        seen.opened = OpenWhenReady(window, 3, "G00 X40 Y0");
        ASSERT_TRUE(seen.opened);
        ui::Hwnd panel = 0, editor = 0;
        ui::Invoke([&] {
            panel = g_operatePanel.GetSafeHwnd();
            editor = g_document->View()->GetSafeHwnd();
        });
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRunWhole));
        seen.held = Eventually([&] { return CardAt(server.card()).x == 20000; }, 60000ms);
        std::this_thread::sleep_for(300ms);  // the wait has begun and discarded earlier presses
        qtfront::PressKey(editor, ui::VK_SPACE, true, " ");
        std::this_thread::sleep_for(30ms);
        qtfront::PressKey(editor, ui::VK_SPACE, false);
        std::this_thread::sleep_for(1500ms);
        seen.heldAfterTyping = CardAt(server.card()).x == 20000 && g_runLatch.load() != 0;
        qtfront::PressKey(panel, ui::VK_SPACE, true);
        std::this_thread::sleep_for(30ms);
        qtfront::PressKey(panel, ui::VK_SPACE, false);
        seen.ended = Idle();
        seen.endX = CardAt(server.card()).x;
    });
    window.Show("test_run_session", operatorThread);
    EXPECT_TRUE(seen.opened);
    EXPECT_TRUE(seen.held);
    EXPECT_TRUE(seen.heldAfterTyping);
    EXPECT_TRUE(seen.ended);
    EXPECT_EQ(seen.endX, 40000);
    EndSession(dir);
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
