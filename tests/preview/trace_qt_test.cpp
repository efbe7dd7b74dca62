// The run's trace in the real window under the offscreen platform, against the card emulator on
// loopback: what a run of the demo program and of a small rectangle draws must fall on the
// preview of the same program, at two zooms and after a pan, also after a pause, a back-run and
// a continue; repaints during the run keep it, and the head marker leaves nothing behind; after
// two pauses in one run of the demo every trace pixel lies on the path the card ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/axis_counters.h"
#include "core/geometry.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/frame.h"
#include "platform/ui/frontend.h"
#include "program/document.h"
#include "program/draw_view.h"
#include "program/preview.h"
#include "motion/motion_state.h"
#include "program/store.h"
#include "resources/ids.h"
#include "tools/cardsim/server.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> px;
    uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

Image ViewImage(ui::Hwnd* hwnd = nullptr) {
    Image img;
    ui::Invoke([&] {
        for (ui::Window* w : ui::AllWindows())
            if (auto* v = dynamic_cast<CCncDrawView*>(w)) {
                if (hwnd) *hwnd = v->GetSafeHwnd();
                img.px = v->GetSurface().Copy(&img.width, &img.height);
            }
    });
    return img;
}

// The preview as the view shows it once every paint asked for has been made.
Image SettledViewImage() {
    Image a, b;
    Eventually([&] {
        a = b;
        std::this_thread::sleep_for(100ms);
        b = ViewImage();
        return !b.px.empty() && a.px == b.px;
    });
    return b;
}

// The colours the run traces in besides red (blue, rapid, backward), as the surface holds them.
bool IsTrace(uint32_t p) { return p == 0x0000FFu || p == 0x0000A0u || p == 0x00FF00u; }
constexpr uint32_t kPreviewRed = 0xFF0000u;

// The same program with the laser-off words turned into words that keep the line solid, and a
// solid start: its preview has the same geometry, drawn without gaps to compare against.
std::string Solid(const std::string& program) {
    std::istringstream in(program);
    std::string out = "M09\n", line;
    while (std::getline(in, line)) out += (line == "M08" ? std::string("M09") : line) + "\n";
    return out;
}

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    void Add(int x, int y) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    std::string Text() const {
        return std::to_string(left) + "," + std::to_string(top) + " - " + std::to_string(right) + "," +
               std::to_string(bottom);
    }
};

// How the trace of one run lies on the preview.
struct Fit {
    int tracePixels = 0;
    int off = 0;             // trace pixels farther than 2 px from the preview
    std::string firstOff;  // where the first of them lies
    Box traced, expected;  // what the trace spans; what the program spans on the view
};

// A pixel the run drew: in one of its colours, or red where the program's own picture is not
// (a run traces in red or blue, by turns).
bool Traced(const Image& before, const Image& after, int x, int y) {
    const uint32_t p = after.At(x, y);
    return IsTrace(p) || (p == kPreviewRed && before.At(x, y) != kPreviewRed);
}

Fit Compare(const Image& reference, const Image& before, const Image& traced) {
    Fit f;
    // The window may still settle by a row meanwhile: the part all three show is compared.
    const int w = std::min({reference.width, before.width, traced.width});
    const int h = std::min({reference.height, before.height, traced.height});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!Traced(before, traced, x, y)) continue;
            ++f.tracePixels;
            f.traced.Add(x, y);
            bool near = false;
            for (int dy = -2; dy <= 2 && !near; ++dy)
                for (int dx = -2; dx <= 2 && !near; ++dx) {
                    const int u = x + dx, v = y + dy;
                    near = u >= 0 && v >= 0 && u < w && v < h && reference.At(u, v) == kPreviewRed;
                }
            if (!near && f.off++ == 0) f.firstOff = std::to_string(x) + "," + std::to_string(y);
        }
    return f;
}

struct Case {
    const char* name;
    std::string program;
    double maxXmm, maxYmm;  // the program's extents; its minimum is the zero it starts from
    bool steered = false;   // paused, run back a little, paused again and continued
    float g55X = 0, g55Y = 0;  // mm: the offset of `wcs`, in force when the run starts (G54 at 0 else)
    bool fromG54 = false;      // the run starts in G54 at 0 all the same: the program's word moves the head
    bool runBack = true;       // a steered run is run back a little while paused
    int wcs = 55;              // the work offset the program names
    // Zoomed after the run and set back: the preview is drawn afresh under the kept trace.
    bool redrawn = false;
};

// The view after a run against the same view painted afresh: the same but for the head marker
// where it stands, which a fresh paint leaves out. Anything else is a marker or trace the view
// lost or left behind.
std::string Leftovers(const Image& run, const Image& repainted, int markX, int markY) {
    ui::Surface head;
    ui::RenderBitmap(res::kBmpToolHead, ui::FaceState::Normal, head);
    if (run.width != repainted.width || run.height != repainted.height) return "the view changed its size";
    const int left = markX - 8, top = markY - 37;
    auto inMarker = [&](int x, int y) {
        return x >= left && y >= top && x < left + head.Width() && y < top + head.Height();
    };
    bool markerShown = false, markerGone = true;
    int outside = 0;
    std::string first;
    for (int y = 0; y < run.height; ++y)
        for (int x = 0; x < run.width; ++x) {
            const uint32_t a = run.At(x, y), b = repainted.At(x, y);
            if (inMarker(x, y)) {
                const uint32_t ink = head.Pixel(x - left, y - top);
                markerShown = markerShown || (a ^ b) == ink;
                markerGone = markerGone && a == b;
                if ((a ^ b) != ink && a != b && first.empty()) first = "in the marker at " + std::to_string(x) + "," + std::to_string(y);
            } else if (a != b && outside++ == 0) {
                first = std::to_string(x) + "," + std::to_string(y);
            }
        }
    if (outside > 0) return std::to_string(outside) + " pixels off the marker differ, first at " + first;
    if (!first.empty()) return first;
    return markerShown || markerGone ? "" : "the marker is neither shown nor gone";
}


void PostToView(ui::Hwnd view, ui::MsgKind kind, int x, int y, int flags, int delta = 0) {
    ui::Message m;
    m.kind = kind;
    m.hwnd = view;
    m.x = x;
    m.y = y;
    m.code = flags;
    m.wparam = delta;
    ui::PostWindowMessage(std::move(m));
}

TEST(RunTrace, FallsOnThePreviewAtTwoZoomsAndAfterAPan) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string kSmall =
        "G90\nG00 X10 Y10\nM07\nG01 X30 Y10 F3000\nG01 X30 Y20\nG01 X10 Y20\nG01 X10 Y10\nM08\nG00 X0 Y0\nM02\n";
    const fs::path dir = CopyDemoFolder("traceqt");
    const std::vector<Case> cases = {
        {"demo", ReadFileBytes(dir / "demo.cnc"), 100, 40},
        {"small", kSmall, 30, 20},
        {"small paused, run back and continued", kSmall, 30, 20, true},
        // The program names the offset the run starts in: the head stays, the picture with it.
        {"small in G55", "G55\n" + kSmall, 30, 20, false, 40, 25},
        // G92 makes the head's point (-5, -5): the head stays, and the trace and the pen with it,
        // so the part lies 5 mm further on than its words on both axes; the last rapid goes back.
        {"small after G92",
         "G92 X-5 Y-5\nG90\nG00 X10 Y10\nM07\nG01 X30 Y10 F3000\nG01 X30 Y20\nG01 X10 Y20\nG01 X10 Y10\nM08\n"
         "G00 X-5 Y-5\nM02\n",
         35, 25},
        // The program's G55 moves the head to its zero; paused and continued, the picture stays.
        {"circle after a G55 word, paused and continued",
         "G55\nG90\nG00 X-20 Y5\nM07\nG02 X-20 Y5 I5 J0 F1200\nM08\nG00 X0 Y0\nM02\n", 30, 20, true, 30, 10, true,
         false, 55, true},
    };
    const fs::path program = dir / "trace.cnc", reference = dir / "reference.cnc";
    std::string next;
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return next; });

    cardsim::Server server;
    ASSERT_TRUE(server.Start(0x7F000001u, 0));
    server.card().SetMode(cardsim::Mode::kFast);
    UseCardAndFolder(server.Port(), std::to_string(FreePort()), dir);

    RealWindow window;
    bool simulationChecked = false, simulationCheckedAt1 = true;
    struct Seen {
        std::string what;
        bool ran = false, steered = true;
        Fit fit;
        std::string leftovers;
        std::string markerMoved;  // the head marker, redrawn after the run, off where the head stands
    };
    std::vector<Seen> seen;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Eventually([&] { return window.Started() && g_operatePanel.IsCreated() && g_machineReady == 1; }));
        ui::Hwnd view = 0;
        ViewImage(&view);
        // The Simulation item is checked while the zoom is 4.
        auto simulationItem = [](double zoom) {
            bool checked = false;
            ui::Invoke([&] {
                g_simZoom = zoom;
                ui::MainFrame()->UpdateCommandUI();
                checked = ui::MainFrame()->GetMenuState(res::kCmdSimulate).checked;
            });
            return checked;
        };
        simulationChecked = simulationItem(4.05);
        simulationCheckedAt1 = simulationItem(1.0);
        auto open = [&](const fs::path& file, const std::string& text) {
            { std::ofstream(file, std::ios::binary) << text; }
            next = file.string();
            if (!Eventually([] { return qtfront::TriggerMenuCommand(57601); })) return false;  // File > Open
            // The last row but the end word tells this program from the one before.
            std::string row = text.substr(0, text.rfind("M02"));
            row.pop_back();
            row = row.substr(row.rfind('\n') + 1);
            return Eventually([&] {
                bool found = false;
                ui::Invoke([&] {
                    if (file.string() != g_programPath) return;
                    for (int i = 0; i <= g_lastLineIndex.load() && i < kMaxProgramLines && !found; ++i)
                        found = g_programLines[i].text == row && i + 1 <= g_lastLineIndex.load() &&
                                std::string(g_programLines[i + 1].text).rfind("M02", 0) == 0;
                });
                return found;
            });
        };
        const auto settled = SettledViewImage;
        // Opening a program resets the pan: the view is set after each opening.
        auto setView = [&](bool zoomedAndPanned) {
            PostToView(view, ui::MsgKind::RButtonDown, 10, 10, ui::MK_RBUTTON);
            if (!zoomedAndPanned) return;
            // Two wheel notches in, then a drag of (40, -30) pixels.
            PostToView(view, ui::MsgKind::MouseWheel, 200, 150, 0, 120);
            PostToView(view, ui::MsgKind::MouseWheel, 200, 150, 0, 120);
            PostToView(view, ui::MsgKind::MouseMove, 100, 100, ui::MK_LBUTTON);
            PostToView(view, ui::MsgKind::MouseMove, 120, 85, ui::MK_LBUTTON);
            PostToView(view, ui::MsgKind::MouseMove, 140, 70, ui::MK_LBUTTON);
            PostToView(view, ui::MsgKind::MouseMove, 140, 70, 0);
        };
        for (const Case& c : cases)
            for (int view_ = 0; view_ < 2; ++view_) {
                Seen s;
                s.what = std::string(c.name) + (view_ == 0 ? " at zoom 1" : " zoomed in and panned");
                ui::Invoke([&] {
                    float* const offsets[6] = {g_workOffsetG54, g_workOffsetG55, g_workOffsetG56,
                                               g_workOffsetG57, g_workOffsetG58, g_workOffsetG59};
                    for (float* o : offsets) o[0] = o[1] = 0;
                    offsets[c.wcs - 54][0] = c.g55X;
                    offsets[c.wcs - 54][1] = c.g55Y;
                    const bool inG55 = (c.g55X != 0 || c.g55Y != 0) && !c.fromG54;
                    g_currentWcs = inG55 ? c.wcs : 54;
                    g_activeWcsOffset[0] = inG55 ? c.g55X : 0;
                    g_activeWcsOffset[1] = inG55 ? c.g55Y : 0;
                });
                if (!open(reference, Solid(c.program))) {
                    s.what += ": the reference did not open";
                    seen.push_back(s);
                    break;
                }
                setView(view_ == 1);
                const Image ref = settled();
                // The program's box on the view: from the origin's pixel (its zero) to its extents.
                Box box;
                ui::Invoke([&] {
                    const double scale = g_viewScale.load(), perMm = scale * 1000.0 / g_previewStepEq.load();
                    const double ox = (g_traceOriginX.load() - g_viewMinX.load()) * scale + 30;
                    const double oy = (g_traceOriginY.load() - g_viewMinY.load()) * scale;
                    box.Add(std::clamp(static_cast<int>(ox), 0, ref.width - 1),
                            std::clamp(static_cast<int>(oy), 0, ref.height - 1));
                    box.Add(std::clamp(static_cast<int>(ox + c.maxXmm * perMm), 0, ref.width - 1),
                            std::clamp(static_cast<int>(oy - c.maxYmm * perMm), 0, ref.height - 1));
                });
                if (!open(program, c.program)) {
                    s.what += ": the program did not open";
                    seen.push_back(s);
                    break;
                }
                setView(view_ == 1);
                const Image before = settled();
                const long long xAtStart = server.card().Kept().pulses[0];
                // Runs trace in red and blue by turns: this one in blue, which shows on the red
                // picture, however many runs (and continues) came before.
                g_plotColor = 0x0000FFu;
                if (!qtfront::TriggerMenuCommand(res::kCmdRunWhole)) break;  // F4
                s.ran = Eventually([] { return g_runLatch.load() == 1; });
                auto ended = [] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); };
                // The view is repainted, erased, all through the run: the trace must stay.
                std::atomic<bool> running{true};
                std::thread repainter([&] {
                    while (running.load()) {
                        ui::Post([view] {
                            if (ui::Window* w = ui::FromHandle(view)) w->Invalidate(true);
                        });
                        std::this_thread::sleep_for(40ms);
                    }
                });
                if (c.steered) {
                    auto held = [] { return g_moveFinished.load() == 1 && g_continueFaceActive.load() == 1; };
                    // Paused halfway along the first cut, run back to its start, continued.
                    const double halfway = 20 / g_mmPerPulseX.load();
                    s.steered = Eventually([&] { return server.card().Kept().pulses[0] - xAtStart > halfway; }) &&
                                (ui::Invoke([] { g_operatePanel.OnPause(); }), Eventually(held)) &&
                                (!c.runBack ||
                                 ((ui::Invoke([] { g_operatePanel.OnBefore(); }), true) &&
                                  (std::this_thread::sleep_for(300ms), ui::Invoke([] { g_operatePanel.OnPause(); }),
                                   Eventually([] { return g_continueFaceActive.load() == 1; })))) &&
                                (ui::Invoke([] { g_operatePanel.OnContinue(); }), true);
                }
                s.ran = s.ran && Eventually(ended);
                running = false;
                repainter.join();
                int endX = 0, endY = 0;
                if (c.redrawn) {
                    // Another zoom, then the same view again: drawn afresh each time.
                    settled();
                    endX = g_toolMarkX.load();
                    endY = g_toolMarkY.load();
                    PostToView(view, ui::MsgKind::MouseWheel, 200, 150, 0, 120);
                    settled();
                    setView(view_ == 1);
                }
                const Image afterRun = settled();
                // Drawn afresh, the marker stands where the head stands, as at the run's end.
                if (c.redrawn && (g_toolMarkX.load() != endX || g_toolMarkY.load() != endY))
                    s.markerMoved = "from " + std::to_string(endX) + "," + std::to_string(endY) + " to " +
                                    std::to_string(g_toolMarkX.load()) + "," + std::to_string(g_toolMarkY.load());
                s.fit = Compare(ref, before, afterRun);
                s.fit.expected = box;
                const int markX = g_toolMarkX.load(), markY = g_toolMarkY.load();
                ui::Invoke([view] {
                    if (ui::Window* w = ui::FromHandle(view)) {
                        w->Invalidate(true);
                        w->UpdateWindow();
                    }
                });
                s.leftovers = Leftovers(afterRun, ViewImage(), markX, markY);
                seen.push_back(s);
            }
    });
    window.Show("test_trace_qt", operatorThread);
    SetFileChooser(nullptr);

    EXPECT_TRUE(simulationChecked);
    EXPECT_FALSE(simulationCheckedAt1);
    EXPECT_EQ(seen.size(), 2 * cases.size());
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.what);
        EXPECT_TRUE(s.ran);
        EXPECT_TRUE(s.steered);
        EXPECT_EQ(s.leftovers, "");
        EXPECT_EQ(s.markerMoved, "") << "the head marker, drawn afresh after the run";
        EXPECT_EQ(s.fit.off, 0) << "of " << s.fit.tracePixels << " trace pixels; first at " << s.fit.firstOff;
        // The whole program is traced, not a piece of it; moves without the laser show every
        // 7th pixel, and the head marker covers where it ends.
        const Box& t = s.fit.traced;
        const Box& e = s.fit.expected;
        EXPECT_TRUE(std::abs(t.left - e.left) <= 10 && std::abs(t.right - e.right) <= 10 &&
                    std::abs(t.top - e.top) <= 10 && std::abs(t.bottom - e.bottom) <= 10)
            << "the trace spans " << t.Text() << ", the program " << e.Text();
    }
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

// Zoomed in and panned during a pause, the run goes on: what ran before the pause and what runs
// after it are traced solid on the preview as it is now shown.
TEST(RunTrace, ZoomAndPanDuringAPauseKeepTheWholeRunOnThePreview) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the pause must land while the first cut runs; the race checker slows the run too much";
#endif
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string kCut =
        "G90\nG00 X10 Y10\nM07\nG01 X70 Y10 F600\nG01 X70 Y40\nG01 X10 Y40\nG01 X10 Y10\nM08\nG00 X0 Y0\nM02\n";
    const fs::path dir = CopyDemoFolder("tracezoom");
    const fs::path program = dir / "cut.cnc", reference = dir / "reference.cnc";
    { std::ofstream(program, std::ios::binary) << kCut; }
    { std::ofstream(reference, std::ios::binary) << Solid(kCut); }
    std::string next;
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return next; });
    cardsim::Server server;
    ASSERT_TRUE(server.Start(0x7F000001u, 0));
    server.card().SetMode(cardsim::Mode::kRealTime);
    UseCardAndFolder(server.Port(), std::to_string(FreePort()), dir);
    RealWindow window;
    bool opened = false, paused = false, ended = false;
    Fit fit;
    int gaps = 0, cutLength = 0;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Eventually([&] { return window.Started() && g_operatePanel.IsCreated() && g_machineReady == 1; }));
        ui::Hwnd view = 0;
        ViewImage(&view);
        auto open = [&](const fs::path& file) {
            next = file.string();
            if (!Eventually([] { return qtfront::TriggerMenuCommand(57601); })) return false;
            return Eventually([&] {
                bool same = false;
                ui::Invoke([&] { same = file.string() == g_programPath && g_lastLineIndex.load() > 8; });
                return same;
            });
        };
        const auto settled = SettledViewImage;
        auto reset = [&] { PostToView(view, ui::MsgKind::RButtonDown, 10, 10, ui::MK_RBUTTON); };
        // Two wheel notches in and a drag of (40, -30) pixels.
        auto zoomAndPan = [&] {
            PostToView(view, ui::MsgKind::MouseWheel, 200, 150, 0, 120);
            PostToView(view, ui::MsgKind::MouseWheel, 200, 150, 0, 120);
            PostToView(view, ui::MsgKind::MouseMove, 100, 100, ui::MK_LBUTTON);
            PostToView(view, ui::MsgKind::MouseMove, 120, 85, ui::MK_LBUTTON);
            PostToView(view, ui::MsgKind::MouseMove, 140, 70, ui::MK_LBUTTON);
            PostToView(view, ui::MsgKind::MouseMove, 140, 70, 0);
        };
        opened = open(program);
        ASSERT_TRUE(opened);
        reset();
        settled();
        const long long xAtStart = server.card().Kept().pulses[0];
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRunWhole));
        // Paused a third of the way along the first cut, zoomed and panned, continued.
        const double third = 30 / g_mmPerPulseX.load();
        paused = Eventually([&] { return server.card().Kept().pulses[0] - xAtStart > third; }) &&
                 (ui::Invoke([] { g_operatePanel.OnPause(); }),
                  Eventually([] { return g_moveFinished.load() == 1 && g_continueFaceActive.load() == 1; }));
        zoomAndPan();
        settled();
        ui::Invoke([] { g_operatePanel.OnContinue(); });
        ended = Eventually([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
        const Image afterRun = settled();
        // The same view of the program without a trace, and of its solid twin.
        ASSERT_TRUE(open(reference));
        ASSERT_TRUE(open(program));
        reset();
        zoomAndPan();
        const Image before = settled();
        ASSERT_TRUE(open(reference));
        reset();
        zoomAndPan();
        const Image ref = settled();
        fit = Compare(ref, before, afterRun);
        // The whole first cut is traced without a gap: its start, before the pause, too.
        int fromX = 0, toX = 0, cutY = 0;
        ui::Invoke([&] {
            const double scale = g_viewScale.load(), perMm = scale * 1000.0 / g_previewStepEq.load();
            const double ox = (g_traceOriginX.load() - g_viewMinX.load()) * scale + 30;
            const double oy = (g_traceOriginY.load() - g_viewMinY.load()) * scale;
            // Zoomed in, the part may reach past the view: the view's edge ends what can show.
            auto inView = [&](double x, double y) {
                fit.expected.Add(std::clamp(static_cast<int>(x), 0, afterRun.width - 1),
                                 std::clamp(static_cast<int>(y), 0, afterRun.height - 1));
            };
            inView(ox, oy);
            inView(ox + 70 * perMm, oy - 40 * perMm);
            fromX = static_cast<int>(ox + 10 * perMm) + 3;
            toX = static_cast<int>(ox + 70 * perMm) - 3;
            cutY = static_cast<int>(oy - 10 * perMm);
        });
        for (int x = std::max(fromX, 0); x <= toX && x < afterRun.width; ++x) {
            bool traced = false;
            for (int y = cutY - 2; y <= cutY + 2 && !traced; ++y)
                traced = y >= 0 && y < afterRun.height && Traced(before, afterRun, x, y);
            gaps += traced ? 0 : 1;
        }
        cutLength = toX - fromX;
    });
    window.Show("test_trace_qt", operatorThread);
    SetFileChooser(nullptr);

    EXPECT_TRUE(opened);
    EXPECT_TRUE(paused);
    EXPECT_TRUE(ended);
    EXPECT_EQ(fit.off, 0) << "of " << fit.tracePixels << " trace pixels; first at " << fit.firstOff;
    EXPECT_GT(cutLength, 100);
    EXPECT_EQ(gaps, 0) << "along " << cutLength << " pixels of the first cut";
    const Box& t = fit.traced;
    const Box& e = fit.expected;
    // The rapid back to the zero shows every 7th pixel, under the head marker where it ends.
    EXPECT_TRUE(std::abs(t.left - e.left) <= 10 && std::abs(t.right - e.right) <= 3 && std::abs(t.top - e.top) <= 3 &&
                std::abs(t.bottom - e.bottom) <= 10)
        << "the trace spans " << t.Text() << ", the cut " << e.Text();
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

// Where the card went in a run: its position after each segment it ran (those a hold dropped
// left out), from where it stood when the run began, in pulses.
struct CardPath {
    std::vector<std::pair<long long, long long>> points;
};
CardPath PathSince(const cardsim::Card& card, size_t from, long long x0, long long y0) {
    CardPath p;
    p.points.push_back({x0, y0});
    const auto runs = card.Runs();
    for (size_t i = from; i < runs.size(); ++i) {
        if (runs[i].dropped != cardsim::Dropped::kNo) continue;
        if (runs[i].pulses[0] == 0 && runs[i].pulses[1] == 0) continue;
        p.points.push_back({p.points.back().first + runs[i].pulses[0], p.points.back().second + runs[i].pulses[1]});
    }
    return p;
}

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// A pause of the demo run: when it goes (card pulses from the run's start), and whether the
// operator steps back (F10) and pauses again before continuing.
struct PausePoint {
    bool (*at)(long long x, long long y);
    bool back = false;
};
struct TwoPauseCase {
    const char* name;
    PausePoint first, second;
};

// Two pauses and continues in one run of the demo: every pixel of the trace lies on the path the
// card ran (the segments it kept, mapped onto the view), so the trace shows no line the head
// never went along.
TEST(RunTrace, TwoPausesKeepTheTraceOnTheCardsPath) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the pauses must land at their places; the race checker slows the run too much";
#endif
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const TwoPauseCase cases[] = {
        {"just past two corners", {[](long long x, long long y) { return x > 59000 && y > 11000; }},
         {[](long long x, long long y) { return x < 59000 && y > 39000 && x > 20000; }}},
        {"in the ramp and in the row's last segment", {[](long long x, long long y) { return x > 10300 && y < 10500; }},
         {[](long long x, long long y) { return x > 59300 && y < 10500; }}},
        {"past a corner with a step back, then in the circle",
         {[](long long x, long long y) { return x > 59000 && y > 12000; }, true},
         {[](long long x, long long y) { return x > 90000 && y < 20000; }}},
    };
    const fs::path dir = CopyDemoFolder("tracepauses");
    const std::string demo = ReadFileBytes(dir / "demo.cnc");
    const fs::path program = dir / "demo.cnc";
    std::string next = program.string();
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return next; });
    cardsim::Server server;
    ASSERT_TRUE(server.Start(0x7F000001u, 0));
    server.card().SetMode(cardsim::Mode::kRealTime);
    UseCardAndFolder(server.Port(), std::to_string(FreePort()), dir);
    RealWindow window;
    struct Seen {
        std::string what;
        bool paused[2] = {false, false};
        bool ended = false;
        int tracePixels = 0, off = 0;
        std::string firstOff;
    };
    std::vector<Seen> seen;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Eventually([&] { return window.Started() && g_operatePanel.IsCreated() && g_machineReady == 1; }));
        ui::Hwnd view = 0;
        ViewImage(&view);
        const auto settled = SettledViewImage;
        auto held = [] { return g_moveFinished.load() == 1 && g_continueFaceActive.load() == 1; };
        for (const TwoPauseCase& c : cases) {
            Seen s;
            s.what = c.name;
            // Opened afresh: the view shows the program without a trace, at zoom 1.
            if (!Eventually([] { return qtfront::TriggerMenuCommand(57601); })) break;
            PostToView(view, ui::MsgKind::RButtonDown, 10, 10, ui::MK_RBUTTON);
            const Image before = settled();
            const size_t from = server.card().Runs().size();
            const long long x0 = server.card().Kept().pulses[0], y0 = server.card().Kept().pulses[1];
            if (!qtfront::TriggerMenuCommand(res::kCmdRunWhole)) break;  // F4
            int k = 0;
            for (const PausePoint& p : {c.first, c.second}) {
                const bool reached = Eventually([&] {
                    return p.at(server.card().Kept().pulses[0] - x0, server.card().Kept().pulses[1] - y0);
                });
                ui::Invoke([] { g_operatePanel.OnPause(); });
                s.paused[k] = reached && Eventually(held);
                if (s.paused[k] && p.back) {
                    ui::Invoke([] { g_operatePanel.OnBefore(); });
                    std::this_thread::sleep_for(700ms);
                    ui::Invoke([] { g_operatePanel.OnPause(); });
                    s.paused[k] = Eventually(held);
                }
                std::this_thread::sleep_for(200ms);
                ui::Invoke([] { g_operatePanel.OnContinue(); });
                ++k;
            }
            s.ended = Eventually([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); }, 120s);
            const Image after = settled();
            // The card's path on the view: its zero where the program's is.
            double ox = 0, oy = 0, perPulse = 0;
            ui::Invoke([&] {
                const double scale = g_viewScale.load();
                ox = (g_traceOriginX.load() - g_viewMinX.load()) * scale + 30;
                oy = (g_traceOriginY.load() - g_viewMinY.load()) * scale;
                perPulse = scale * 1000.0 / g_previewStepEq.load() * g_mmPerPulseX.load();
            });
            const CardPath path = PathSince(server.card(), from, 0, 0);
            const int w = std::min(before.width, after.width), h = std::min(before.height, after.height);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (!Traced(before, after, x, y)) continue;
                    ++s.tracePixels;
                    double best = 1e9;
                    for (size_t i = 0; i + 1 < path.points.size() && best > 2.5; ++i)
                        best = std::min(best, DistanceToSegment(x, y, ox + path.points[i].first * perPulse,
                                                                oy - path.points[i].second * perPulse,
                                                                ox + path.points[i + 1].first * perPulse,
                                                                oy - path.points[i + 1].second * perPulse));
                    if (best > 2.5 && s.off++ == 0) s.firstOff = std::to_string(x) + "," + std::to_string(y);
                }
            seen.push_back(s);
        }
    });
    window.Show("test_trace_qt", operatorThread);
    SetFileChooser(nullptr);
    EXPECT_EQ(seen.size(), std::size(cases));
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.what);
        EXPECT_TRUE(s.paused[0]);
        EXPECT_TRUE(s.paused[1]);
        EXPECT_TRUE(s.ended);
        EXPECT_GT(s.tracePixels, 300);
        EXPECT_EQ(s.off, 0) << "of " << s.tracePixels << " trace pixels; first at " << s.firstOff;
    }
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

}  // namespace
