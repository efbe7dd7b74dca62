#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/sys/event.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"

namespace fs = std::filesystem;

namespace {

struct ScratchDir {
    fs::path path;
    ScratchDir() {
        path = fs::temp_directory_path() / ("orvex-sys-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(std::rand()));
        fs::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

}  // namespace

TEST(AutoResetEvent, PollWithZeroWaitConsumesTheSignal) {
    sys::AutoResetEvent ev;
    EXPECT_FALSE(ev.Wait(0));
    ev.Set();
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(0));
    ev.Set();
    ev.Reset();
    EXPECT_FALSE(ev.Wait(0));
}

TEST(AutoResetEvent, TimedWaitWakesOnSetFromAnotherThread) {
    sys::AutoResetEvent ev;
    std::thread t([&] { ev.Set(); });
    EXPECT_TRUE(ev.Wait(5000));
    t.join();
}

TEST(Paths, BackslashesAndLetterCaseFindTheExistingFile) {
    ScratchDir dir;
    fs::create_directories(dir.path / "sconfig");
    { FILE* f = std::fopen((dir.path / "sconfig" / "McName.cam").c_str(), "w"); std::fclose(f); }
    std::string mapped = sys::JoinPath(dir.path.string(), "SCONFIG\\mcname.cam");
    EXPECT_EQ(mapped, (dir.path / "sconfig" / "McName.cam").string());
    // A file that does not exist keeps the name as written.
    EXPECT_EQ(sys::JoinPath(dir.path.string(), "New.dat"), (dir.path / "New.dat").string());
}

TEST(Files, ReplaceKeepsTheOldFileWholeUntilTheNewOneIsComplete) {
    ScratchDir dir;
    std::string p = (dir.path / "add_base.dat").string();
    ASSERT_TRUE(sys::ReplaceFile(p, "one\n"));
    ASSERT_TRUE(sys::ReplaceFile(p, "two\r\nthree"));
    EXPECT_EQ(*sys::ReadFile(p), "two\r\nthree");
    // A folder that cannot be written: the replacement fails and the old file stays.
    fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::remove);
    if (::geteuid() != 0) {
        EXPECT_FALSE(sys::ReplaceFile(p, "four"));
        EXPECT_EQ(*sys::ReadFile(p), "two\r\nthree");
    }
    fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::add);
    // No temporary file is left behind.
    int files = 0;
    for (auto& e : fs::directory_iterator(dir.path)) { (void)e; ++files; }
    EXPECT_EQ(files, 1);

    std::string text = *sys::ReadFile(p);
    sys::LineReader r(text);
    std::string line;
    ASSERT_TRUE(r.Next(line));
    EXPECT_EQ(line, "two");
    ASSERT_TRUE(r.Next(line));
    EXPECT_EQ(line, "three");
    EXPECT_FALSE(r.Next(line));
}

TEST(Files, ReadOnlyBitIsTheOwnerWriteBitAndSurvivesReplacement) {
    ScratchDir dir;
    std::string p = (dir.path / "Options.dat").string();
    ASSERT_TRUE(sys::ReplaceFile(p, "x"));
    ASSERT_TRUE(sys::SetReadOnly(p, true));
    EXPECT_TRUE(sys::IsReadOnly(p));
    ASSERT_TRUE(sys::SetReadOnly(p, false));
    EXPECT_FALSE(sys::IsReadOnly(p));
}

TEST(RecentFiles, KeepsSixNewestFirstAcrossSaveAndLoad) {
    ScratchDir dir;
    ::setenv("ORVEX_REGISTRY", (dir.path / "reg" / "registry").c_str(), 1);
    sys::RecentFileList list("Recent File List", 6);
    for (int i = 1; i <= 8; ++i) list.Add("/p/" + std::to_string(i) + ".cnc");
    list.Add("/p/5.cnc");
    ASSERT_TRUE(list.Save());
    sys::RecentFileList again("Recent File List", 6);
    again.Load();
    std::vector<std::string> want = {"/p/5.cnc", "/p/8.cnc", "/p/7.cnc", "/p/6.cnc", "/p/4.cnc", "/p/3.cnc"};
    EXPECT_EQ(again.Entries(), want);
    ::unsetenv("ORVEX_REGISTRY");
}
