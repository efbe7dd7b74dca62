// Orvex headless hands the machine over to a design program and takes its file back: the
// guards, the answer through the shared memory, names it must refuse, a memory that is taken,
// a program that is missing, and the real shape program closed without saving.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/mainframe.h"
#include "core/state.h"
#include "platform/sys/shm.h"
#include "platform/ui/app.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/store.h"
#include "programming/launch.h"
#include "runner/runner.h"
#include "resources/resources.h"
#include "shapes/handback.h"
#include "tools/cardsim/inprocess.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAutoProgram = 32823;
constexpr int kShapeLibrary = 32891;

// The pid of our child program of that name, or 0.
pid_t FindChild(const std::string& name) {
    DIR* d = ::opendir("/proc");
    if (!d) return 0;
    pid_t found = 0;
    while (dirent* e = ::readdir(d)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name stands in parentheses and may hold spaces or a ) itself, so the last ) ends it.
        size_t open = line.find('('), close = line.rfind(')');
        // A process that ended meanwhile leaves the line empty, and it is passed over here.
        if (open == std::string::npos || close == std::string::npos) continue;
        // From 42 (lintrum) S 17 the rest starts at S, giving state S and parent 17.
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && line.substr(open + 1, close - open - 1) == name) found = pid;
    }
    ::closedir(d);
    return found;
}

// The UI thread and the test thread share boxes_, under mutex_. Members are destroyed from the
// last to the first, so app_ goes before uiApp_ and card_.
class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("orvex-handover-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        work_ = dir_ / "work";
        launch_ = dir_ / "bin";
        fs::create_directories(launch_);
        fs::copy(ORVEX_SOURCE_DIR "/demo", work_, fs::copy_options::recursive);
        fs::create_symlink(STANDIN_BINARY, launch_ / "quorbin");
        fs::create_symlink(LINTRUM_BINARY, launch_ / "lintrum");
        SetLaunchFolder(launch_.string());

        memoryName_ = "/LintrumRetStr-handover-" + std::to_string(::getpid());
        ::setenv("ORVEX_HANDBACK_NAME", memoryName_.c_str(), 1);
        ::shm_unlink(memoryName_.c_str());
        ::setenv("STANDIN_CWD_OUT", (dir_ / "cwd.txt").c_str(), 1);
        // TearDown leaves these set, so an answer of an earlier test is cleared here.
        for (const char* v : {"STANDIN_FILE", "STANDIN_CONTENT", "STANDIN_RELEASE", "STANDIN_ANSWER"}) ::unsetenv(v);
        ::setenv("ORVEX_HEADLESS", "1", 1);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        ::setenv("ORVEX_LOCAL_PORT", "0", 1);
        ::setenv("ORVEX_REGISTRY", (dir_ / "registry").c_str(), 1);

        ui::SetResources(&OrvexResources());
        ui::SetResponder([this](const ui::Request& r) -> int {
            std::lock_guard lock(mutex_);
            if (r.kind == ui::Request::Kind::MessageBox) boxes_.push_back(r.text);
            return r.kind == ui::Request::Kind::MessageBox ? ui::IDOK : ui::IDCANCEL;
        });
        fs::current_path(work_);
        app_ = std::make_unique<CCncApp>();
        bool done = false;
        std::mutex m;
        std::condition_variable cv;
        uiApp_.Start([&] {
            app_->InitInstance();
            // Setting done under m means the waiter cannot miss it, and notifying before m is
            // released keeps cv alive until the call is over.
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
        ASSERT_EQ(g_machineReady.load(), 1);
        ASSERT_EQ(g_chineseUi.load(), 1);
        {
            std::lock_guard blk(mutex_);
            boxes_.clear();
        }
    }
    void TearDown() override {
        // The UI loop ends first, ExitInstance comes after it, and the responder, which holds
        // this, is taken away once neither can ask it anything.
        ui::PostQuitMessage(0);
        uiApp_.Wait();
        app_->ExitInstance();
        ui::SetResponder(nullptr);
        SetLaunchFolder("");
        ::shm_unlink(OwnMemory().c_str());
        ::unsetenv("ORVEX_HANDBACK_NAME");
        std::error_code ec;
        // The process steps out of work_ before it is deleted, or the next test would begin in a
        // folder that is gone.
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(dir_, ec);
    }
    static std::string Read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::vector<std::string> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    // Runs a command on the UI thread and waits until it is done.
    static void Command(int id) {
        // The command is queued first and the empty Invoke after it, so Invoke returns when the
        // command, with the program it launched, is done.
        ui::PostCommand(id);
        ui::Invoke([] {});
    }
    // Opens a program of our own, so a change of document shows.
    void OpenOwnProgram() {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is opened.
        std::ofstream(work_ / "own.cnc") << "G90\nG01 X1 Y1\nM02\n";
        ui::Invoke([this] { g_document->OnOpenDocument((work_ / "own.cnc").c_str()); });
        ASSERT_EQ(g_document->GetTitle(), "own.cnc");
    }
    // The memory of a launch from this process.
    std::string OwnMemory() const { return memoryName_ + "." + std::to_string(::getpid()); }
    bool MemoryExists() const { return MemoryExists(OwnMemory()); }
    static bool MemoryExists(const std::string& name) {
        // Without O_CREAT the look never makes the memory; an open that fails for another reason
        // counts as absent too.
        int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }

    fs::path dir_, work_, launch_;
    std::string memoryName_;
    cardsim::InProcessCard card_;
    ui::App uiApp_;
    std::unique_ptr<CCncApp> app_;
    std::mutex mutex_;
    std::vector<std::string> boxes_;
};

TEST_F(HandOver, GuardsKeepTheProgramsFromStarting) {
    // One condition is broken at a time and put back, so a refusal can have only that cause.
    g_chineseUi = 0;
    Command(kShapeLibrary);  // the shape library is for the Chinese interface only
    g_chineseUi = 1;
    g_motionBusy = 1;
    Command(kAutoProgram);  // the CAM program waits for the machine
    g_motionBusy = 0;
    g_machineReady = 0;
    Command(kAutoProgram);
    g_machineReady = 1;
    EXPECT_FALSE(fs::exists(dir_ / "cwd.txt"));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(HandOver, TheReturnedFileBecomesTheDocument) {
    OpenOwnProgram();
    const std::string program = "G90\nG00 X0 Y0\nM07\nG01 X10 Y0\nG01 X10 Y10\nM08\nM02\n";
    ::setenv("STANDIN_FILE", "temp.n", 1);
    ::setenv("STANDIN_CONTENT", program.c_str(), 1);
    ::setenv("STANDIN_ANSWER", "temp.n", 1);
    Command(kAutoProgram);
    // The text after << is built only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    // Started in Orvex's working folder, which holds the shape library.
    EXPECT_EQ(fs::path(Read(dir_ / "cwd.txt")), fs::canonical(work_));
    EXPECT_EQ(g_document->GetPathName(), (work_ / "temp.n").string());
    EXPECT_EQ(ui::MainFrame()->GetWindowText(), "temp.n");
    EXPECT_EQ(g_document->View()->GetWindowText(), program);
    EXPECT_FALSE(g_document->View()->IsReadOnly());
    EXPECT_STREQ(g_programLines[3].text, "G01 X10 Y0");
    EXPECT_TRUE(fs::exists(work_ / "temp.npa"));  // the companion written by the save
    EXPECT_TRUE(ui::MainFrame()->IsWindowVisible());
    EXPECT_TRUE(ui::MainFrame()->IsZoomed());
    EXPECT_FALSE(MemoryExists());  // unlinked once read
}

TEST_F(HandOver, NullLeavesTheDocumentAndBringsTheWindowBackMaximised) {
    OpenOwnProgram();
    // Shown at normal size first, so being zoomed at the end is the work of the return.
    ui::Invoke([] { ui::MainFrame()->ShowWindow(ui::SW_SHOWNORMAL); });
    // The rotation has to be reset even when no new file is opened.
    g_coordRotation = 0.5;
    Command(kAutoProgram);
    EXPECT_TRUE(fs::exists(dir_ / "cwd.txt"));  // it ran
    EXPECT_EQ(g_document->GetTitle(), "own.cnc");
    EXPECT_EQ(g_document->View()->GetWindowText(), "G90\nG01 X1 Y1\nM02\n");
    EXPECT_TRUE(ui::MainFrame()->IsWindowVisible());
    EXPECT_TRUE(ui::MainFrame()->IsZoomed());
    EXPECT_EQ(g_coordRotation.load(), 0.0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(MemoryExists());
}

TEST_F(HandOver, NamesOutsideTheShapeFolderAreRefusedWithNothingWritten) {
    OpenOwnProgram();
    std::ofstream(dir_ / "x") << "outside\n";
    fs::create_directories(work_ / "sub");
    std::ofstream(work_ / "sub" / "temp.n") << "G90\nM02\n";
    fs::create_symlink(dir_ / "x", work_ / "link.n");
    const std::string outside = (dir_ / "x").string();
    // Among these are a path that climbs out, an absolute one, one into a subfolder, a link
    // leading outside, plain folders and a file that does not exist.
    const char* answers[] = {"../x", outside.c_str(), "sub/temp.n", "link.n", "..", "sub", "none.n", "@unterminated"};
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        ::setenv("STANDIN_ANSWER", answer, 1);
        size_t before = Boxes().size();
        Command(kAutoProgram);
        ASSERT_EQ(Boxes().size(), before + 1);
        EXPECT_NE(Boxes().back().find("无法打开文件"), std::string::npos) << Boxes().back();
        EXPECT_EQ(g_document->GetTitle(), "own.cnc");
    }
    EXPECT_EQ(Read(dir_ / "x"), "outside\n");
    // The save names its companion by adding pa, as temp.n gives temp.npa; x would give xpa.
    EXPECT_FALSE(fs::exists(dir_ / "xpa"));
    EXPECT_FALSE(fs::exists(work_ / "link.npa"));
    EXPECT_EQ(Read(work_ / "sub" / "temp.n"), "G90\nM02\n");
}

TEST_F(HandOver, AMemoryOfAnotherUserGivesItsMessageAndNothingStarts) {
    sys::SharedMemory other;
    ASSERT_EQ(other.Create(OwnMemory(), lintrum::kHandbackSize), sys::SharedMemory::Status::Ok);
    {
        int fd = ::shm_open(OwnMemory().c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        const bool handedAway = ::fchown(fd, 4321, 4321) == 0;  // only root can
        ::close(fd);
        if (!handedAway) GTEST_SKIP() << "needs root to make another user's memory";
    }
    Command(kAutoProgram);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"文件映像对象已经存在"});
    EXPECT_TRUE(MemoryExists());  // another user's memory is left alone
    EXPECT_FALSE(fs::exists(dir_ / "cwd.txt"));  // and nothing was started to hide behind
    other.Unlink();
}

// Orvex killed while a design program was open leaves its memory behind; a later Orvex, even
// one that got the same pid, launches as usual and clears what dead processes of its user left.
TEST_F(HandOver, StaleMemoriesOfDeadProcessesNoLongerBlockTheLaunch) {
    const pid_t dead = ::fork();
    // _exit keeps the child from running the exit handlers and flushing the buffers it copied from
    // the test.
    if (dead == 0) ::_exit(0);
    // The child is reaped right after this; as a zombie its pid would still count as a process.
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string deadName = memoryName_ + "." + std::to_string(dead);
    const std::string liveName = memoryName_ + "." + std::to_string(::getppid());  // a running creator
    std::vector<std::unique_ptr<sys::SharedMemory>> left;
    // Three leftovers: under our own pid as if reused, of a dead process, and of a live one, which
    // must survive.
    for (const std::string& name : {OwnMemory(), deadName, liveName}) {
        left.push_back(std::make_unique<sys::SharedMemory>());
        ASSERT_EQ(left.back()->Create(name, lintrum::kHandbackSize), sys::SharedMemory::Status::Ok);
        // Eight bytes take the terminator along; a launch that read this leftover would be given
        // stale.n, not temp.n.
        std::memcpy(left.back()->Data(), "stale.n", 8);
        // Unmap ends the mapping but leaves the name, as a killed process would.
        left.back()->Unmap();
    }
    OpenOwnProgram();
    const std::string program = "G90\nG00 X0 Y0\nM07\nG01 X20 Y0\nM08\nM02\n";
    ::setenv("STANDIN_FILE", "temp.n", 1);
    ::setenv("STANDIN_CONTENT", program.c_str(), 1);
    ::setenv("STANDIN_ANSWER", "temp.n", 1);
    Command(kAutoProgram);
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    EXPECT_EQ(g_document->GetPathName(), (work_ / "temp.n").string());  // the answer is not lost
    EXPECT_EQ(g_document->View()->GetWindowText(), program);
    EXPECT_FALSE(MemoryExists());
    EXPECT_FALSE(MemoryExists(deadName));
    EXPECT_TRUE(MemoryExists(liveName));
    ::shm_unlink(liveName.c_str());
}

TEST_F(HandOver, AMissingProgramIsReported) {
    fs::remove(launch_ / "quorbin");
    Command(kAutoProgram);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"没找到零件图形设计软件"});
    EXPECT_FALSE(MemoryExists());
}

TEST_F(HandOver, TheRealShapeProgramClosedWithoutSavingOpensNothing) {
    OpenOwnProgram();
    // Posted without waiting: the UI thread is held until the program ends, and Command() would
    // wait for a close that only this test sends.
    ui::PostCommand(kShapeLibrary);
    pid_t child = 0;
    for (int i = 0; i < 500 && !child; ++i) {
        child = FindChild("lintrum");
        if (!child) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(child, 0) << "lintrum did not start";
    EXPECT_FALSE(ui::MainFrame()->IsWindowVisible());  // hidden while it runs
    // Give it time to build its window, then close it as the desktop would.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    // Returns once the UI thread is free again, after the program has ended and its answer was
    // handled.
    ui::Invoke([] {});
    EXPECT_EQ(g_document->GetTitle(), "own.cnc");
    EXPECT_TRUE(ui::MainFrame()->IsWindowVisible());
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    EXPECT_FALSE(fs::exists(work_ / "temp.n"));
}

}  // namespace
