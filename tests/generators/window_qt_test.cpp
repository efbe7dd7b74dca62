// The generators as a new user meets them in the real window under the offscreen platform: each
// item chosen from the menu, its dimensions typed into the dialog, OK clicked; the program they
// make must be what the editor shows and what the preview draws.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/axis_counters.h"
#include "core/state.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/frontend.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/draw_view.h"
#include "program/preview.h"
#include "program/store.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "tools/cardsim/inprocess.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The preview's pixels as the window model holds them, and its handle.
struct Preview {
    ui::Hwnd hwnd = 0;
    int width = 0, height = 0;
    // Row by row, so the pixel at x, y sits at index y * width + x. Try turns an index back into a
    // screen position by that rule.
    std::vector<uint32_t> pixels;
};

// Finds the drawing view among the windows and copies its surface. The lambda fills p by
// reference, so this relies on Invoke having finished when it returns. With no such view the
// handle stays 0 and the pixels stay empty, which the start-up wait in the first test checks for.
Preview PreviewNow() {
    Preview p;
    ui::Invoke([&] {
        for (ui::Window* w : ui::AllWindows())
            if (auto* v = dynamic_cast<CCncDrawView*>(w)) {
                p.hwnd = v->GetSafeHwnd();
                p.pixels = v->GetSurface().Copy(&p.width, &p.height);
            }
    });
    return p;
}

// One menu item tried: what is typed into which edit, the buttons clicked before OK, and the
// program it must make.
struct Trial {
    const char* name;
    int command;
    int dialog;
    std::vector<std::pair<int, std::string>> typed;
    std::vector<int> clicks;
    const char* file;      // "temp" or "temp.n"
    // Searched for as a substring, so it may stop in mid-line, as the circle's "F" does, or span
    // two lines, as the logic trial's does.
    const char* expected;  // a line of the program
    bool changesDrawing = true;  // a logic snippet adds no move
    std::vector<std::pair<int, std::string>> remembered = {};  // what the dialog shows on opening
};

// What the user saw of one trial.
struct Seen {
    // The flags start as failures, so a trial cut short fails its checks. remembered starts true
    // because it is combined with each check and a trial may have none.
    bool dialogOpened = false, remembered = true, typed = false, closed = false, inEditor = false, shown = false;
    bool previewDrawn = false, previewShown = false, extents = false;
    std::string program, editor, path;
    std::vector<std::string> boxes;
};

// Plays the user from a second thread. Each step is a poll through WaitFor, since the window
// reacts in its own time, and what was observed goes into Seen for the test body to judge later.
class Operator {
public:
    explicit Operator(const fs::path& dir) : dir_(dir) {}

    // Waits for pred while answering every message box with OK and keeping its text.
    bool WaitFor(const std::function<bool()>& pred, Seen& seen, std::chrono::milliseconds limit = 30000ms) {
        return Eventually(
            [&] {
                // Boxes are answered before pred is looked at, because an open message box would
                // hold up the very thing pred waits for. The texts are kept, and the test fails if
                // there were any.
                for (const std::string& t : qtfront::OpenBoxTexts()) {
                    seen.boxes.push_back(t);
                    qtfront::AnswerNewestBox(ui::IDOK);
                }
                return pred();
            },
            limit);
    }

    Seen Try(const Trial& t) {
        Seen seen;
        // Both the old picture and the old file bytes must be taken before the command is sent.
        // They are the only means of telling this trial's results from those of the trial before.
        const Preview before = PreviewNow();
        const fs::path file = dir_ / t.file;
        const std::string old = ReadFileBytes(file);
        // The square tube has no menu item: its command arrives as routed.
        if (!qtfront::TriggerMenuCommand(t.command)) ui::PostCommand(t.command);
        ui::Hwnd dlg = 0;
        seen.dialogOpened = WaitFor([&] { return (dlg = OpenModalDialog(t.dialog)) != 0; }, seen);
        // closed is still false here, so the loop over the trials stops as well.
        if (!seen.dialogOpened) return seen;
        // Plain pairs, not structured bindings: clang 14 cannot capture those in a lambda.
        for (const auto& shown : t.remembered)
            seen.remembered =
                WaitFor([&] { return qtfront::ShownText(dlg, shown.first) == shown.second; }, seen, 5000ms) && seen.remembered;
        seen.typed = true;
        // The wait stands on the left of && so that the remaining fields are still typed after one
        // has failed. One failure is enough to leave seen.typed false.
        for (const auto& typed : t.typed)
            seen.typed = WaitFor([&] { return qtfront::TypeText(dlg, typed.first, typed.second); }, seen) && seen.typed;
        for (int id : t.clicks) seen.typed = WaitFor([&] { return qtfront::ClickControl(dlg, id); }, seen) && seen.typed;
        // The result is not kept: a click that did not work shows up as a dialog that stays open.
        WaitFor([&] { return qtfront::ClickControl(dlg, ui::IDOK); }, seen);
        seen.closed = WaitFor([&] { return OpenModalDialog(t.dialog) == 0; }, seen);
        // A dialog left open is cancelled from inside Invoke. The cast gives null if the handle no
        // longer belongs to a dialog, and then nothing is done.
        if (!seen.closed) ui::Invoke([&] {
            if (auto* d = dynamic_cast<ui::Dialog*>(ui::FromHandle(dlg))) d->EndDialog(ui::IDCANCEL);
        });

        // The program on disk is the document: in the window model's editor and on the screen.
        ui::Hwnd editor = 0;
        seen.inEditor = WaitFor(
            [&] {
                seen.program = ReadFileBytes(file);
                ui::Invoke([&] {
                    seen.editor = g_document->View()->GetWindowText();
                    editor = g_document->View()->GetSafeHwnd();
                    seen.path = g_programPath;
                });
                // File and editor are read afresh in each poll and must agree, so a half-written
                // file or an editor not yet reloaded only means another round. A trial must also
                // change its file: one that wrote the same bytes again would time out here.
                return seen.program != old && seen.editor == seen.program;
            },
            seen, 10000ms);
        seen.shown = WaitFor([&] { return qtfront::ShownText(editor, 0) == seen.program; }, seen, 10000ms);

        // The preview drew it, in the model and on the screen. The pane may have been laid out
        // anew since the last look; at the same size the drawing must differ from the last one.
        const uint32_t blank = ui::ToPixel(kDrawViewBackground) & 0xFFFFFF;
        Preview after;
        // Declared outside the predicate because the index at which the search stops is used again
        // for the look at the screen.
        size_t probe = 0;
        seen.previewDrawn = WaitFor(
            [&] {
                after = PreviewNow();
                const bool sameSize = after.pixels.size() == before.pixels.size();
                if (t.changesDrawing && sameSize && after.pixels == before.pixels) return false;
                // Looks for a pixel that is not background and, where the sizes match, was not the
                // same before. An old line still in place therefore does not count as the new
                // drawing. If the pane changed size the old indices mean nothing, and any drawn
                // pixel will do.
                for (probe = 0; probe < after.pixels.size(); ++probe)
                    if ((after.pixels[probe] & 0xFFFFFF) != blank &&
                        (!t.changesDrawing || !sameSize || after.pixels[probe] != before.pixels[probe]))
                        return true;
                return false;
            },
            seen, 10000ms);
        // One axis with some width is enough, so a program that draws a single straight line still
        // passes.
        seen.extents = g_viewMaxX.load() > g_viewMinX.load() || g_viewMaxY.load() > g_viewMinY.load();
        if (seen.previewDrawn) {
            // With a width of 400, index 1203 is x 3, y 3. A pixel was found, so the width is not
            // zero.
            const int x = static_cast<int>(probe % after.width), y = static_cast<int>(probe / after.width);
            // The model is copied again in each poll, since the view may have been redrawn or
            // resized after the pixel was found. The bound on probe covers a pane that has become
            // smaller.
            seen.previewShown = WaitFor(
                [&] {
                    const Preview now = PreviewNow();
                    return probe < now.pixels.size() &&
                           (qtfront::ShownPixel(after.hwnd, x, y) & 0xFFFFFF) == (now.pixels[probe] & 0xFFFFFF);
                },
                seen, 10000ms);
        }
        return seen;
    }

private:
    fs::path dir_;
};

TEST(GeneratorsInRealWindow, EachItemOpensItsProgramInTheEditorAndThePreview) {
    // The last argument 0 keeps a platform already chosen in the environment, so the test can be
    // watched on a real screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The process id keeps runs at the same time apart. A folder left by an earlier process with
    // the same id is removed first, so the copy starts from nothing.
    fs::path dir = fs::temp_directory_path() / ("orvex-genqt-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(ORVEX_SOURCE_DIR "/demo", dir, fs::copy_options::recursive);
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);

    // Built before the window and, by the reverse order of destruction, torn down after it.
    cardsim::InProcessCard card;
    RealWindow window;

    // The order counts: the array works on the rectangle that the trial before it left in "temp",
    // and the arc count at the end refers to it by index 2. For the rectangle, length 120 less two
    // corner radii of 5 gives the expected X110.
    const std::vector<Trial> trials = {
        {"scribing", res::kCmdScribeProgram, 149,
         {{1237, "600"}, {1229, "100"}, {1230, "50"}, {1231, "2"}, {1232, "2"}, {1233, "1"}, {1234, "25"},
          {1235, "1"}, {1236, "50"}},
         {1117}, "temp", "G01 X102.0000 Y25.0000\n", true, {{1229, "100"}, {1236, "50"}}},
        {"rectangle", res::kCmdRectWeldProgram, 156, {{1247, "120"}, {1248, "80"}, {1249, "5"}, {1250, "3"}}, {},
         "temp", "G01 X110.000\n", true, {{1247, "100"}, {1249, "5"}}},
        {"array", res::kCmdArrayCopy, 130, {{1001, "150"}, {1002, "0"}, {1003, "2"}, {1004, "1"}},
         {1360, 1362, 1364, 1366}, "temp", "G00 X150.0000 Y0.0000\n"},
        {"circle", res::kCmdCircleWeldProgram, 158, {{1249, "40"}, {1250, "10"}}, {}, "temp", "G02 X0 Y0 I40.000 J0 F"},
        {"tube", res::kCmdPipeIntersectProgram, 182, {{1304, "40"}, {1305, "60"}, {1306, "0"}, {1279, "90"}, {1280, "5"}},
         {1307, 1308}, "temp", "G01 X0.000 C0.000\n"},
        {"square tube", res::kCmdSquareTubeProgram, 142,
         {{1281, "40"}, {1310, "30"}, {1368, "30"}, {1249, "5"}, {1250, "600"}}, {}, "temp", "G00 X0 Y0 Z-5.000 C0\n"},
        {"cylinder", res::kCmdCylinderCutProgram, 192, {{1334, "45"}, {1333, "80"}}, {1401}, "temp", "G01 X0.024 Y2  \n"},
        {"busbar", res::kCmdBusbarWeldProgram, 138, {{1310, "2"}, {1306, "20"}, {1311, "10"}}, {1189}, "temp.n",
         "G01 X20.000 Y3600.000\n"},
        {"logic", res::kCmdLogicProgram, 145, {{1182, "LABL B7"}}, {1432}, "temp.n", "LABL B7\nG90\n", false},
    };
    // Sized in advance so that the operator thread only fills existing elements. Trials never
    // reached keep their defaults and fail below.
    std::vector<Seen> seen(trials.size());
    bool squareTubeHasNoItem = false;

    std::thread operatorThread([&] {
        // Declared first and so destroyed last, on every way out of the thread, including the one
        // where the window never became ready.
        const CloseWhenDone closer;
        Operator user(dir);
        if (Eventually([&] { return window.Started() && g_machineReady.load() == 1; }) &&
            Eventually([] { return PreviewNow().hwnd != 0 && !PreviewNow().pixels.empty(); })) {
            // The same call that Try makes before falling back on PostCommand. A false result
            // proves that the square tube really takes that second way.
            squareTubeHasNoItem = !qtfront::TriggerMenuCommand(res::kCmdSquareTubeProgram);
            for (size_t i = 0; i < trials.size(); ++i) {
                seen[i] = user.Try(trials[i]);
                // Another command sent while a modal dialog is still up would say nothing about
                // its own item.
                if (!seen[i].closed) break;
            }
        }
    });

    // The thread is not joined in this body, so Show is relied on to do it before the results are
    // read.
    window.Show("test_generators_qt", operatorThread);

    EXPECT_TRUE(squareTubeHasNoItem);
    for (size_t i = 0; i < trials.size(); ++i) {
        const Trial& t = trials[i];
        const Seen& s = seen[i];
        SCOPED_TRACE(t.name);
        EXPECT_TRUE(s.dialogOpened);
        EXPECT_TRUE(s.remembered);
        EXPECT_TRUE(s.typed);
        EXPECT_TRUE(s.closed);
        // The message after << is evaluated only on failure, when there is a first box to print.
        EXPECT_TRUE(s.boxes.empty()) << s.boxes.front();
        EXPECT_NE(s.program.find(t.expected), std::string::npos) << s.program;
        EXPECT_TRUE(s.inEditor) << s.editor;
        EXPECT_TRUE(s.shown);
        EXPECT_EQ(fs::path(s.path).filename(), t.file);
        EXPECT_TRUE(s.previewDrawn);
        EXPECT_TRUE(s.previewShown);
        EXPECT_TRUE(s.extents);
    }
    // The array repeats the rectangle: its four corner arcs twice.
    size_t arcs = 0;
    // Two columns by one row make two copies, with four arcs each: 8. The search goes on at at + 1
    // so that the same arc is not found again.
    for (size_t at = seen[2].program.find("G02"); at != std::string::npos; at = seen[2].program.find("G02", at + 1))
        ++arcs;
    EXPECT_EQ(arcs, 8u) << seen[2].program;

    std::error_code ec;
    // The folder is left before it is deleted, as it is the working directory. The error_code
    // forms keep a failed tidy-up from throwing.
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

// A rectangle whose seam would cross itself is refused at OK with a message: the dialog stays
// open and "temp" is not written.
TEST(GeneratorsInRealWindow, RectangleWeldRefusesDimensionsThatCrossTheSeam) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder("genrect");
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);
    cardsim::InProcessCard card;
    RealWindow window;
    struct Case {
        const char* name;
        const char *length, *height, *radius, *overlap;
    };
    // Each case departs from 100, 50, 5, 2 in one value. Radius 30 exceeds half of 50, which is
    // 25. Overlap 95 exceeds the 90 that remain of the length after two radii of 5.
    const Case cases[] = {
        {"negative length", "-1", "50", "5", "2"},  {"zero height", "100", "0", "5", "2"},
        {"negative radius", "100", "50", "-1", "2"}, {"radius over half the height", "100", "50", "30", "2"},
        {"negative overlap", "100", "50", "5", "-2"}, {"overlap past the top edge", "100", "50", "5", "95"},
    };
    std::vector<std::string> faults;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        // A failed ASSERT returns from this lambda only. That ends the thread, and closer is still
        // destroyed.
        ASSERT_TRUE(Eventually([&] { return window.Started() && g_machineReady.load() == 1; }));
        for (const Case& c : cases) {
            const std::string temp = ReadFileBytes(dir / "temp");
            ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRectWeldProgram));
            ui::Hwnd dlg = 0;
            ASSERT_TRUE(Eventually([&] { return (dlg = OpenModalDialog(156)) != 0; }));
            const std::pair<int, const char*> typed[] = {{1247, c.length}, {1248, c.height}, {1249, c.radius}, {1250, c.overlap}};
            for (const auto& t : typed) ASSERT_TRUE(Eventually([&] { return qtfront::TypeText(dlg, t.first, t.second); }));
            ASSERT_TRUE(qtfront::ClickControl(dlg, ui::IDOK));
            const bool told = Eventually([] { return !qtfront::OpenBoxTexts().empty(); }, 10000ms);
            while (!qtfront::OpenBoxTexts().empty()) qtfront::AnswerNewestBox(ui::IDOK);
            // An empty round trip through the window's thread, so that what follows the answered
            // box has had its turn before the dialog is looked at.
            ui::Invoke([] {});
            if (!told) faults.push_back(std::string(c.name) + ": no message");
            // An accepted dialog has closed, so the lookup no longer gives this handle.
            if (OpenModalDialog(156) != dlg) faults.push_back(std::string(c.name) + ": accepted");
            ui::Invoke([&] {
                // Ended is asked first so that a dialog which already closed with a result is not
                // ended a second time.
                if (auto* d = dynamic_cast<ui::Dialog*>(ui::FromHandle(dlg)); d && !d->Ended()) d->EndDialog(ui::IDCANCEL);
            });
            // Without this wait the next case could find the old dialog and type into it.
            ASSERT_TRUE(Eventually([] { return OpenModalDialog(156) == 0; }));
            ui::Invoke([] {});
            if (ReadFileBytes(dir / "temp") != temp) faults.push_back(std::string(c.name) + ": temp written");
        }
    });
    window.Show("test_generators_qt", operatorThread);
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

}  // namespace
