// Every dialog of every program, opened on the Qt front end under the offscreen platform and read
// back from the laid-out widgets: no two controls overlap unless a group box frames the other,
// every text fits its control in the font in use, every control lies inside its dialog, and every
// dialog fits a 1600x1000 screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/frontend.h"
#include "platform/ui/ui.h"
#include "resources/companions.h"
#include "resources/lintrum.h"
#include "resources/resources.h"
#include "tests/common/wait.h"

namespace {

// Holds the set by reference, so &p.set below hands ui::SetResources the address of the original
// set and not of a copy inside the vector.
struct Program {
    const char* name;
    const ui::ResourceSet& set;
};

std::string Name(const qtfront::LaidControl& c) { return std::to_string(c.id) + " \"" + c.text + "\""; }

// Shared edges count as inside, so a control exactly as large as its group box is still framed by
// it.
bool Inside(const qtfront::LaidControl& outer, const qtfront::LaidControl& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

// The comparisons are strict, so controls that only touch do not overlap: with a at x 0, 10 wide,
// and b at x 10, the test 10 < 10 fails.
bool Overlap(const qtfront::LaidControl& a, const qtfront::LaidControl& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// What is wrong with one dialog as shown, one line each.
std::vector<std::string> Faults(const std::vector<qtfront::LaidControl>& controls, int width, int height) {
    std::vector<std::string> out;
    const int group = static_cast<int>(ui::ControlKind::GroupBox);
    for (size_t i = 0; i < controls.size(); ++i) {
        const qtfront::LaidControl& a = controls[i];
        // A fault even where the text fits, since the fit would then be shown for another font.
        if (a.family != "WenQuanYi Micro Hei") out.push_back(Name(a) + " is shown in " + a.family);
        if (a.x < 0 || a.y < 0 || a.x + a.w > width || a.y + a.h > height)
            out.push_back(Name(a) + " reaches out of the dialog");
        if (a.needW > a.w || a.needH > a.h)
            out.push_back(Name(a) + " needs " + std::to_string(a.needW) + "x" + std::to_string(a.needH) + ", has " +
                          std::to_string(a.w) + "x" + std::to_string(a.h));
        // Starting at i + 1 reports each pair once and never compares a control with itself.
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const qtfront::LaidControl& b = controls[j];
            if (!Overlap(a, b)) continue;
            // Either of the two may be the frame, so both ways are tried. The other must lie
            // wholly within: in a group box at x 10, 100 wide, a control at x 90, 30 wide, ends at
            // 120, past 110, and is reported.
            if ((a.kind == group && Inside(a, b)) || (b.kind == group && Inside(b, a))) continue;
            out.push_back(Name(a) + " and " + Name(b) + " overlap");
        }
    }
    return out;
}

// The operation panel shows one of two layouts; the controls each layout hides, as the panel
// hides them, share their places with the other layout's.
struct Layout {
    const char* name;
    std::vector<int> hidden;
};
std::vector<Layout> Layouts(int templateId) {
    // One unnamed layout that hides nothing, so the caller's loop opens any other template exactly
    // once.
    if (templateId != 131) return {{"", {}}};
    // Ids in both lists, such as 1362 and 1223, are shown in neither layout, so the checks do not
    // reach them.
    return {{" run layout", {1449, 1457, 1458, 1459, 1461, 1462, 1463, 1362, 1114, 1455, 1115, 1116, 1117, 1118,
                             11465, 11467, 11468, 11469, 1120, 1460, 1121, 1466, 1470, 1340, 1223}},
            {" teach layout", {1461, 11471, 1325, 1282, 1244, 1245, 1451, 1452, 1453, 1243, 1454, 1362, 1114, 1470,
                               1340, 1204, 1473, 1113, 1001, 1002, 1000, 1223}}};
}

TEST(DialogLayout, EveryDialogOfEveryProgramIsReadable) {
    // The 0 keeps a platform already set in the environment. This has to come before Qt starts,
    // and before other threads run, as setenv is not safe beside readers of the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::vector<Program> programs = {{"Orvex", OrvexResources()},
                                           {"Lintrum", LintrumResources()},
                                           {"Holmsby", HolmsbyResources()},
                                           {"Ternwick", TernwickResources()}};
    ui::SetResources(&programs[0].set);
    ui::Frame frame;
    ui::App app;
    ui::SetFrontendPending(true);
    app.Start([&] {
        frame.Create("Orvex");
        frame.ShowWindow(ui::SW_SHOWMAXIMIZED);
    });

    std::vector<std::string> faults;
    int opened = 0, templates = 0;
    // The walk needs its own thread because the main one is held in qtfront::Run. It touches the
    // dialogs through ui::Invoke, and waits for the layout outside it.
    std::thread tester([&] {
        for (const Program& p : programs) {
            ui::Invoke([&] { ui::SetResources(&p.set); });
            for (const ui::DialogTemplate& t : p.set.dialogs)
                for (const Layout& layout : Layouts(t.id)) {
                    // Counts openings, not templates: 131 adds two, one for each layout.
                    ++templates;
                    std::unique_ptr<ui::Dialog> d;
                    ui::Hwnd h = 0;
                    int width = 0, height = 0, shown = 0;
                    ui::Invoke([&] {
                        d = std::make_unique<ui::Dialog>(t.id);
                        d->Create(t.id, &frame);
                        // Hidden before the count below, so that shown holds only what this layout
                        // leaves visible. An id the dialog lacks is skipped.
                        for (int id : layout.hidden)
                            if (ui::Control* c = d->FindDlgItem(id)) c->ShowWindow(ui::SW_HIDE);
                        h = d->GetSafeHwnd();
                        // The client area leaves out the title bar, hence the 40 taken off the
                        // screen height further down: 960 passes, 961 does not.
                        const ui::WinRect r = d->GetClientRect();
                        width = r.Width();
                        height = r.Height();
                        for (ui::Control* c : d->Controls()) shown += c->IsWindowVisible() ? 1 : 0;
                    });
                    std::vector<qtfront::LaidControl> laid;
                    // Polls until Qt reports as many controls as the dialog has visible. On a
                    // timeout laid keeps the last reading, which is still checked for faults.
                    const bool up = Eventually([&] {
                        laid = qtfront::ShownLayout(h);
                        return static_cast<int>(laid.size()) == shown;
                    });
                    const std::string where = std::string(p.name) + " dialog " + std::to_string(t.id) + layout.name +
                                              " \"" + t.caption.Get(true) + "\": ";
                    if (!up) faults.push_back(where + "not shown");
                    else ++opened;
                    for (const std::string& f : Faults(laid, width, height)) faults.push_back(where + f);
                    // Room for it, with a title bar, on the smallest screen an operator station has.
                    if (width > 1600 || height > 1000 - 40)
                        faults.push_back(where + std::to_string(width) + "x" + std::to_string(height) +
                                         " does not fit a 1600x1000 screen");
                    // Destroyed on the UI thread, where it was made, and before the next pass, so
                    // only one of these dialogs exists at a time.
                    ui::Invoke([&] {
                        d->DestroyWindow();
                        d.reset();
                    });
                }
        }
        // Posted after the last dialog is gone; nothing else in this test asks the program to end.
        ui::PostMessage(frame.GetSafeHwnd(), ui::WM_CLOSE);
    });
    int argc = 1;
    // A writable, null-ended argv as main gets it, since Qt may remove the arguments it
    // recognises.
    char name[] = "test_dialog_layout_qt";
    char* argv[] = {name, nullptr};
    qtfront::Run(argc, argv);
    // Once joined, the tester's counters and faults can be read without a lock.
    tester.join();
    app.Wait();

    // Guards against an empty pass: with no templates there would be no faults and the other two
    // checks would hold.
    EXPECT_GE(templates, 40);  // every template was tried
    EXPECT_EQ(opened, templates);
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << all;
}

}  // namespace
