// The shape program's window, headless: start-up in pick mode, paging, clicks on the grid,
// the parameter bar, and saving with and without the program that started it.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fixture.h"
#include "lintrum_window.h"
#include "platform/sys/shm.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "resources/lintrum.h"
#include "shapes/draw.h"
#include "shapes/frame.h"
#include "shapes/handback.h"
#include "shapes/shape_file.h"
#include "shapes/state.h"

namespace lintrum {
namespace {

using test::ShapeFolder;
namespace fs = std::filesystem;

TEST_F(LintrumWindow, StartsInPickModeWithPageOneDrawn) {
    Start();
    EXPECT_EQ(g_uiMode, kModePick);
    EXPECT_EQ(Frame().GetWindowText(), "Tobrel");
    EXPECT_TRUE(Frame().IsZoomed());
    EXPECT_TRUE(Frame().m_mainBar.IsWindowVisible());
    EXPECT_TRUE(Frame().m_pageBar.IsWindowVisible());
    EXPECT_FALSE(Frame().m_paramBar.IsWindowVisible());
    EXPECT_FALSE(g_libraryEditBar.IsWindowVisible());
    EXPECT_EQ(Frame().m_pageBar.GetDlgItem(kPageList).GetCurSel(), 0);
    EXPECT_EQ(Frame().m_pageBar.GetDlgItem(kPageList).GetCount(), 11);
    ASSERT_GT(g_cellWidth, 20);
    // The square of entry 1 is drawn in white in the first cell.
    int white = 0;
    const ui::Surface& s = g_view->GetSurface();
    for (int y = g_gridTop; y < g_gridTop + g_cellHeight; ++y)
        for (int x = g_gridLeft; x < g_gridLeft + g_cellWidth; ++x) white += s.Pixel(x, y) == 0xFFFFFF;
    EXPECT_GT(white, 50);
    EXPECT_EQ(std::string(g_machineName), "LASER");
}

TEST_F(LintrumWindow, PagingKeepsTheListAndTheGridTogether) {
    Start();
    ui::Dialog& bar = Frame().m_pageBar;
    bar.GetDlgItem(kPageList).UserSelect(2);
    ui::Invoke([] {});
    EXPECT_EQ(g_pageBase, 33);
    Press(bar, kBtnPageNext);
    EXPECT_EQ(g_pageBase, 49);
    EXPECT_EQ(bar.GetDlgItem(kPageList).GetCurSel(), 3);
    // The wrap is at the last listed page, both ways.
    bar.GetDlgItem(kPageList).UserSelect(10);
    ui::Invoke([] {});
    EXPECT_EQ(g_pageBase, 161);
    Press(bar, kBtnPageNext);
    EXPECT_EQ(g_pageBase, 1);
    EXPECT_EQ(bar.GetDlgItem(kPageList).GetCurSel(), 0);
    Press(bar, kBtnPagePrev);
    EXPECT_EQ(g_pageBase, 161);
    EXPECT_EQ(bar.GetDlgItem(kPageList).GetCurSel(), 10);
}

TEST_F(LintrumWindow, ClicksInLibraryEditShowTheNumber) {
    Start();
    ui::PostCommand(kCmdLibraryEdit);
    ui::Invoke([] {});
    EXPECT_EQ(g_uiMode, kModeLibraryEdit);
    EXPECT_TRUE(g_libraryEditBar.IsWindowVisible());
    EXPECT_FALSE(Frame().m_pageBar.IsWindowVisible());
    EXPECT_FALSE(g_libraryEditBar.GetDlgItem(kBtnAddPattern).IsWindowVisible());
    Press(g_libraryEditBar, kBtnEditShapes);
    EXPECT_TRUE(g_libraryEditBar.GetDlgItem(kBtnAddPattern).IsWindowVisible());
    Paint();
    // On the line between the first and second column: the first column.
    Click(g_gridLeft + g_cellWidth, g_gridTop + g_cellHeight + 5);
    EXPECT_EQ(g_selectedShape, 5);
    EXPECT_EQ(g_libraryEditBar.GetDlgItemText(kEditShapeNumber), "5");
    Click(2, 2);
    EXPECT_EQ(g_selectedShape, 0);
    EXPECT_EQ(g_libraryEditBar.GetDlgItemText(kEditShapeNumber), "0");
    // The buttons without an action change nothing.
    Press(g_libraryEditBar, kBtnEditExit);
    Press(Frame().m_mainBar, kCmdMain3D);
    EXPECT_EQ(g_uiMode, kModeLibraryEdit);
}

TEST_F(LintrumWindow, PickSizeAndSaveWhenStartedAlone) {
    Start();
    ClickShape(1);
    ASSERT_EQ(g_uiMode, kModeParams);
    CParamBar& bar = Frame().m_paramBar;
    EXPECT_TRUE(bar.IsWindowVisible());
    EXPECT_FALSE(Frame().m_pageBar.IsWindowVisible());
    EXPECT_EQ(bar.GetDlgItemText(kParamShapeNumber), "1");
    EXPECT_EQ(bar.GetDlgItemText(kParamEdits[0]), "100.000");
    EXPECT_EQ(bar.GetDlgItemText(kParamEdits[9]), "0.000");

    ui::Invoke([&] { bar.SetDlgItemText(kParamEdits[0], "25"); });
    Press(bar, kBtnApplyParams);
    EXPECT_DOUBLE_EQ(g_elementList[2].x, 25);
    Press(bar, kBtnSave);
    // No one to hand the name to: the file is written and the window stays.
    EXPECT_EQ(Read("temp.n"),
              "G90\nG00 X0.000 Y0.000\nM07\nG01 X25.000 Y0.000\nG01 X25.000 Y25.000\nG01 X0.000 Y25.000\n"
              "G01 X0.000 Y0.000\nM08\nM02\n");
    EXPECT_TRUE(uiApp_.Running());
    EXPECT_NE(g_mainFrame, nullptr);

    // "参数复原" brings the file's defaults back.
    Press(bar, kBtnRestoreParams);
    EXPECT_EQ(bar.GetDlgItemText(kParamEdits[0]), "100.000");
    EXPECT_DOUBLE_EQ(g_elementList[2].x, 100);
}

// A size that leaves a cut nothing to cut at the program's three decimals (the process would come
// on over one spot) is refused by its letter, the shape and its values as they were and nothing
// written; a size that leaves every cut moving is taken.
TEST_F(LintrumWindow, ASizeThatCutsNothingIsRefusedByItsLetter) {
    Start();
    struct Case {
        int shape, param;
        const char* typed;
        const char* box;  // "" when the program is written
    } cases[] = {
        {1, 0, "0", "A: 须大于 0"},                 // square.a: four moves of no length
        {3, 0, "0", "A: 须大于 0"},                 // circle.a: a circle of no radius
        {2, 2, "0", "C: 须大于 0"},                 // rect.a: the outline cuts, its hole of radius C does not
        {5, 0, "0", "A: 须大于 0"},                 // flange.a: the outline's radius is a variable of A
        {1, 0, "0.0004", "A: 须不小于 0.001"},      // square.a: four moves of X0.000 Y0.000
        {3, 0, "0.0008", "A: 须不小于 0.001"},      // circle.a: I0.000 J0.000
        {2, 2, "0.0001", "C: 须不小于 0.001"},      // rect.a: a hole of radius 0.000
        {3, 0, "-0.0008", "A: 须不大于 -0.001"},    // circle.a, drawn the other way
        {2, 0, "0", "A: 须大于 0"},                 // rect.a at A 0: two sides of no length
        {3, 0, "0.001", ""},                       // circle.a: radius 0.0005, written I0.001
        {1, 0, "-0.001", ""},                      // square.a, 0.001 the other way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shape) + " " + static_cast<char>('A' + c.param) + " " + c.typed);
        Press(Frame().m_paramBar, kBtnParamExit);
        Paint();  // the page's grid again, where the click is aimed
        ClickShape(c.shape);
        ASSERT_EQ(g_uiMode, kModeParams);
        CParamBar& bar = Frame().m_paramBar;
        const size_t before = Boxes().size();
        const double value = g_paramValues[c.param];
        std::vector<std::pair<double, double>> points;
        for (const ShapeElement& e : g_elementList) points.emplace_back(e.x, e.y);
        ui::Invoke([&] { bar.SetDlgItemText(kParamEdits[c.param], c.typed); });
        Press(bar, kBtnSave);
        if (*c.box) {
            ASSERT_EQ(Boxes().size(), before + 1);
            EXPECT_EQ(Boxes().back(), c.box);
            EXPECT_FALSE(fs::exists(dir_ / "temp.n"));
            EXPECT_EQ(g_paramValues[c.param], value);
            std::vector<std::pair<double, double>> after;
            for (const ShapeElement& e : g_elementList) after.emplace_back(e.x, e.y);
            EXPECT_EQ(after, points);
        } else {
            EXPECT_EQ(Boxes().size(), before) << Boxes().back();
            EXPECT_TRUE(fs::exists(dir_ / "temp.n"));
        }
        fs::remove(dir_ / "temp.n");
    }
}

TEST_F(LintrumWindow, ExitFromParametersWritesNothing) {
    Start();
    ClickShape(3);
    ASSERT_EQ(g_uiMode, kModeParams);
    Press(Frame().m_paramBar, kBtnParamExit);
    EXPECT_EQ(g_uiMode, kModePick);
    EXPECT_TRUE(Frame().m_pageBar.IsWindowVisible());
    EXPECT_FALSE(Frame().m_paramBar.IsWindowVisible());
    EXPECT_FALSE(fs::exists(dir_ / "temp.n"));
}

TEST_F(LintrumWindow, SaveHandsTheNameBackAndCloses) {
    sys::SharedMemory shm;
    ASSERT_EQ(shm.Create(memoryName_, kHandbackSize), sys::SharedMemory::Status::Ok);
    std::memset(shm.Data(), 'z', kHandbackSize);
    std::memcpy(shm.Data(), "NULL", 5);
    Start();
    ClickShape(1);
    Press(Frame().m_paramBar, kBtnSave);
    EXPECT_EQ(uiApp_.Wait(), 0);  // the frame closed itself
    EXPECT_STREQ(shm.Data(), "temp.n");
    EXPECT_EQ(shm.Data()[7], 'z');  // the bytes after the name are left as they were
    EXPECT_TRUE(fs::exists(dir_ / "temp.n"));
    shm.Unlink();
}

TEST_F(LintrumWindow, AMemoryTooSmallIsNotWrittenAndTheWindowStays) {
    int fd = ::shm_open(memoryName_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4), 0);  // mapping 4096 bytes of it would fault on the write
    ::close(fd);
    Start();
    ClickShape(1);
    Press(Frame().m_paramBar, kBtnSave);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"could not map view of file"});
    EXPECT_EQ(Captions(), std::vector<std::string>{"paraVeldCAM"});
    EXPECT_TRUE(uiApp_.Running());
    EXPECT_TRUE(fs::exists(dir_ / "temp.n"));
}

// Memory another user made, or one others may read or write, gets no name: whoever made it
// would learn what is opened, or hand back a name of their own.
TEST_F(LintrumWindow, AMemoryNotTheUsersOwnOrNot0600IsNotWritten) {
    Start();
    ClickShape(1);
    const struct {
        unsigned mode;
        bool otherUser;
        const char* reason;
    } cases[] = {
        {0666, false, "mode 0666, not 0600"},
        {0640, false, "mode 0640, not 0600"},
        {0600, true, "owned by another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        if (c.otherUser && ::geteuid() != 0) continue;  // only root can hand an object away
        const int fd = ::shm_open(memoryName_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kHandbackSize), 0);
        ASSERT_EQ(::fchmod(fd, c.mode), 0);
        if (c.otherUser) {
            ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
        }
        ASSERT_EQ(::pwrite(fd, "NULL", 5, 0), 5);
        const size_t before = Boxes().size();
        Press(Frame().m_paramBar, kBtnSave);
        ASSERT_EQ(Boxes().size(), before + 1);
        EXPECT_EQ(Boxes().back(), "temp.n is not handed back: " + memoryName_ + ": " + c.reason);
        char head[5] = {};
        EXPECT_EQ(::pread(fd, head, 5, 0), 5);
        EXPECT_STREQ(head, "NULL");
        EXPECT_TRUE(uiApp_.Running());
        ::close(fd);
        ::shm_unlink(memoryName_.c_str());
    }
}

// A sanitizer reserves terabytes of address space up front, so there only the child's peak
// resident size tells; elsewhere the child also runs under an address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr const char* kHugeChild = "LINTRUM_TEST_HUGE_CHILD";

// Values no rectangle can be drawn at, typed for each of its parameters: the number message,
// nothing drawn or written, and the program keeps running. The work happens in a child of
// this test binary, whose memory is watched from here.
TEST_F(LintrumWindow, HugeValuesTypedForTheRectangleKeepItRunningInBoundedMemory) {
    if (!std::getenv(kHugeChild)) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string filter =
            std::string("--gtest_filter=") + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
            "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        ::setenv(kHugeChild, "1", 1);
        const pid_t child = ::fork();
        if (child == 0) {
            if (!kSanitized) {
                const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};  // 1 GiB of address space
                ::setrlimit(RLIMIT_AS, &limit);
            }
            ::execv(self.c_str(), argv.data());
            ::_exit(127);
        }
        ::unsetenv(kHugeChild);
        ASSERT_GT(child, 0);
        int status = 0;
        rusage usage{};
        ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        EXPECT_LT(usage.ru_maxrss, 768L * 1024) << "peak resident KiB";  // the fault took 1.8 GB
        return;
    }
    Start();
    ClickShape(2);  // rect.a: A x B with a hole of radius C
    ASSERT_EQ(g_uiMode, kModeParams);
    CParamBar& bar = Frame().m_paramBar;
    const ShapeElement corner = g_elementList[2];
    for (int param = 0; param < 3; ++param)
        for (const char* typed : {"1e40", "1e308", "-1e308", "nan"}) {
            SCOPED_TRACE(std::string(1, static_cast<char>('A' + param)) + "=" + typed);
            const size_t before = Boxes().size();
            ui::Invoke([&] { bar.SetDlgItemText(kParamEdits[param], typed); });
            Press(bar, kBtnApplyParams);
            ASSERT_EQ(Boxes().size(), before + 1);
            // No number at all is the field's own number message; a number too big, the range.
            if (std::string(typed) != "nan") {
                EXPECT_NE(Boxes().back().find("1000000"), std::string::npos) << Boxes().back();
            }
            Press(bar, kBtnSave);
            EXPECT_FALSE(fs::exists(dir_ / "temp.n"));
            ui::Invoke([&] { bar.SetDlgItemText(kParamEdits[param], param == 0 ? "160" : param == 1 ? "100" : "20"); });
        }
    EXPECT_DOUBLE_EQ(g_elementList[2].x, corner.x);
    // The limit itself is a size the rectangle can take.
    const size_t before = Boxes().size();
    ui::Invoke([&] {
        bar.SetDlgItemText(kParamEdits[0], "1000000");
        bar.SetDlgItemText(kParamEdits[1], "1000000");
    });
    Press(bar, kBtnApplyParams);
    EXPECT_EQ(Boxes().size(), before) << Boxes().back();
    EXPECT_DOUBLE_EQ(g_elementList[2].x, 1000000);
    // Bypassing the dialog, the drawing itself stays bounded as well.
    ui::Invoke([] {
        ParamEntry table[10];
        for (int i = 0; i < 10; ++i) table[i] = {static_cast<char>('A' + i), i < 3 ? 1e308 : 0.0};
        PropagateParams(table);
        DrawPreviewFrame();
        RedrawPreview();
        ShowPreview();
    });
    EXPECT_TRUE(uiApp_.Running());
    EXPECT_FALSE(fs::exists(dir_ / "temp.n"));
}

TEST_F(LintrumWindow, MachineNameLosesOnlyItsLineEnd) {
    struct Case {
        const char* file;
        const char* name;
    } cases[] = {{"VELD_ORVEX", "VELD_ORVEX"}, {"VELD_ORVEX\r\n", "VELD_ORVEX"}, {"AB\nCD\n", "AB"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Write("sconfig/mcname.cam", c.file);
        InitPaths();
        EXPECT_EQ(std::string(g_machineName), c.name);
        EXPECT_EQ(g_etcFolder, fs::current_path().string() + "/etc/");
    }
}

}  // namespace
}  // namespace lintrum
