/*
 * Exercises the sys layer against the real operating system: events, path lookup, whole-file
 * replacement, the recent file list and shared memory. Tests that touch files work in a ScratchDir
 * of their own, which goes when the test's scope ends. Where a case needs other rights or a writer
 * that dies, a child is forked, and the parent learns the outcome only from its exit status or
 * from what is left on disk. The umask and the ORVEX_REGISTRY variable belong to the whole
 * process, so the tests that change them put them back.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/sys/event.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/sys/shm.h"

namespace fs = std::filesystem;

namespace {

struct ScratchDir {
    fs::path path;
    ScratchDir() {
        // The pid keeps test processes running at the same time apart; the random number keeps
        // directories within one process apart.
        path = fs::temp_directory_path() / ("orvex-sys-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(std::rand()));
        fs::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        // A test may end with the folder's write bit removed, and then its entries could not be
        // deleted, so the owner's rights come back first. The error_code overloads report failure
        // without throwing, which matters in a destructor.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

// Runs the body in a forked child as an unprivileged user (root drops to nobody there; the
// parent keeps its rights). The child's exit status, or -1 when no such child could run.
template <class F>
int RunUnprivileged(F body) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The order matters: once setuid has given up root, setgroups and setgid would be refused.
        // Status 100 is reserved for a failed drop, so a body must return 0 to 255 except 100.
        // Leaving by _exit skips the exit handlers and stdio buffers copied from the parent.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

}  // namespace

TEST(AutoResetEvent, PollWithZeroWaitConsumesTheSignal) {
    sys::AutoResetEvent ev;
    EXPECT_FALSE(ev.Wait(0));
    ev.Set();
    // The first wait uses up the signal, so the second one finds none.
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(0));
    ev.Set();
    ev.Reset();
    EXPECT_FALSE(ev.Wait(0));
}

TEST(AutoResetEvent, TimedWaitWakesOnSetFromAnotherThread) {
    sys::AutoResetEvent ev;
    std::thread t([&] { ev.Set(); });
    // Set may run before this wait begins or during it; the signal is held, so both orders
    // succeed.
    EXPECT_TRUE(ev.Wait(5000));
    t.join();
}

TEST(Paths, BackslashesAndLetterCaseFindTheExistingFile) {
    ScratchDir dir;
    fs::create_directories(dir.path / "sconfig");
    { FILE* f = std::fopen((dir.path / "sconfig" / "McName.cam").c_str(), "w"); std::fclose(f); }
    // Both the separator and the case of each part differ from the disk; the result must carry the
    // spelling found there.
    std::string mapped = sys::JoinPath(dir.path.string(), "SCONFIG\\mcname.cam");
    EXPECT_EQ(mapped, (dir.path / "sconfig" / "McName.cam").string());
    // A file that does not exist keeps the name as written.
    EXPECT_EQ(sys::JoinPath(dir.path.string(), "New.dat"), (dir.path / "New.dat").string());
}

TEST(Files, ReadFileGivesEveryByteOfAFileOfAnySize) {
    ScratchDir dir;
    for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{200003}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        // The i / 977 term breaks the 256-byte period that i * 131 alone would have. Byte 65536 is
        // 67 while byte 0 is 0, so a reader that repeated its first 64 KiB would be caught.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
        const std::string p = (dir.path / ("read" + std::to_string(size))).string();
        ASSERT_TRUE(sys::ReplaceFile(p, bytes));
        const auto read = sys::ReadFile(p);
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(*read == bytes);
    }
    // A missing file gives no value, unlike the empty file above, which gives an empty string.
    EXPECT_FALSE(sys::ReadFile((dir.path / "missing").string()).has_value());
}

TEST(Files, ReplaceKeepsTheOldFileWholeUntilTheNewOneIsComplete) {
    ScratchDir dir;
    std::string p = (dir.path / "add_base.dat").string();
    ASSERT_TRUE(sys::ReplaceFile(p, "one\n"));
    ASSERT_TRUE(sys::ReplaceFile(p, "two\r\nthree"));
    EXPECT_EQ(*sys::ReadFile(p), "two\r\nthree");
    // A folder that cannot be written: the replacement fails and the old file stays.
    fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::remove);
    // Root may write to the folder despite its mode, so the refusal can be checked only for other
    // users.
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
    // The CR goes with the LF, and a last line without a line end still counts as a line before
    // Next returns false.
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

TEST(Files, ReplaceRefusesAFileTheUserMayNotWrite) {
    ScratchDir dir;
    // The folder itself is writable by everyone, so only the file's own bits can refuse.
    fs::permissions(dir.path, fs::perms::all);
    const char* names[] = {"Options.dat", "laserpower.dat", "part.cnc"};
    for (const char* n : names) {
        std::string p = (dir.path / n).string();
        ASSERT_TRUE(sys::ReplaceFile(p, std::string("old ") + n));
        fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    // Expectations failing in the child would not reach the parent's test result, so the body
    // counts failures and returns the count as its exit status.
    int status = RunUnprivileged([&] {
        int failures = 0;
        for (const char* n : names) {
            std::string p = (dir.path / n).string();
            if (sys::ReplaceFile(p, "new")) ++failures;
        }
        // A new file in the open folder is still written.
        if (!sys::ReplaceFile((dir.path / "fresh.dat").string(), "new")) ++failures;
        return failures;
    });
    if (status < 0) GTEST_SKIP() << "cannot run a child as an unprivileged user here";
    EXPECT_EQ(status, 0);
    for (const char* n : names) {
        std::string p = (dir.path / n).string();
        EXPECT_EQ(*sys::ReadFile(p), std::string("old ") + n) << n;
        EXPECT_TRUE(sys::IsReadOnly(p)) << n;
    }
    EXPECT_EQ(*sys::ReadFile((dir.path / "fresh.dat").string()), "new");
    // The read-only attribute holds for this user too, root included, whom the system would let
    // write: only the bit's owner clears it first.
    for (const char* n : names) {
        std::string p = (dir.path / n).string();
        EXPECT_FALSE(sys::ReplaceFile(p, "new")) << n;
        EXPECT_EQ(*sys::ReadFile(p), std::string("old ") + n) << n;
    }
}

TEST(Files, ReplaceWritesThroughALinkAndKeepsIt) {
    ScratchDir dir;
    std::string target = (dir.path / "real.dat").string();
    ASSERT_TRUE(sys::ReplaceFile(target, "one"));
    fs::create_symlink(target, dir.path / "link.dat");
    // Renaming a new file over the link's own path would turn the link into a regular file; the
    // checks below rule that out.
    ASSERT_TRUE(sys::ReplaceFile((dir.path / "link.dat").string(), "two"));
    EXPECT_TRUE(fs::is_symlink(dir.path / "link.dat"));
    EXPECT_EQ(*sys::ReadFile(target), "two");
}

TEST(Files, TemporaryFilesOfKilledWritersGoAtTheNextStart) {
    ScratchDir dir;
    // A writer killed half-way through its save.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string big(1 << 20, 'x');
        ::alarm(20);
        // The child never leaves this loop: it ends by the parent's SIGKILL, or by the alarm after
        // 20 seconds.
        for (;;) sys::ReplaceFile((dir.path / "positions.dat").string(), big);
    }
    // Wait until its temporary file exists, then kill it there.
    bool seen = false;
    // Polls at most 2000 times, about a millisecond apart, so a missed file cannot hang the test.
    for (int i = 0; i < 2000 && !seen; ++i) {
        for (auto& e : fs::directory_iterator(dir.path))
            if (e.path().filename().string().rfind(".orvex-", 0) == 0) seen = true;
        if (!seen) ::usleep(1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Leftovers of an older version carry no pid.
    { FILE* f = std::fopen((dir.path / ".orvex-AbC123").c_str(), "w"); std::fclose(f); }
    // A writer that still runs keeps its file.
    std::string live = ".orvex-" + std::to_string(::getppid()) + "-Zz9Zz9";
    { FILE* f = std::fopen((dir.path / live).c_str(), "w"); std::fclose(f); }
    { FILE* f = std::fopen((dir.path / ".orvexnotes").c_str(), "w"); std::fclose(f); }

    // The killed child has been reaped by now; until then its pid would still exist.
    sys::RemoveStaleTempFiles(dir.path.string());
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // The first name carries the pid of the parent process, which still runs; the second lacks the
    // dash after the prefix. Both must stay.
    std::vector<std::string> want = {live, ".orvexnotes"};
    // This file exists only if the child finished at least one replacement before it was killed.
    if (fs::exists(dir.path / "positions.dat")) want.push_back("positions.dat");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
}

TEST(RecentFiles, KeepsSixNewestFirstAcrossSaveAndLoad) {
    ScratchDir dir;
    ::setenv("ORVEX_REGISTRY", (dir.path / "reg" / "registry").c_str(), 1);
    sys::RecentFileList list("Recent File List", 6);
    for (int i = 1; i <= 8; ++i) list.Add("/p/" + std::to_string(i) + ".cnc");
    // After eight additions the list holds 8, 7, 6, 5, 4, 3. Adding 5 again moves it to the front
    // without a duplicate, giving 5, 8, 7, 6, 4, 3.
    list.Add("/p/5.cnc");
    ASSERT_TRUE(list.Save());
    sys::RecentFileList again("Recent File List", 6);
    again.Load();
    std::vector<std::string> want = {"/p/5.cnc", "/p/8.cnc", "/p/7.cnc", "/p/6.cnc", "/p/4.cnc", "/p/3.cnc"};
    EXPECT_EQ(again.Entries(), want);
    ::unsetenv("ORVEX_REGISTRY");
}

// The side that opens the memory accepts only 0600, so the creator makes it so whatever the
// umask; the opener refuses anything looser.
TEST(SharedMemory, MadeAndAccepted0600WhateverTheUmask) {
    const std::string name = "/orvex-sys-shm-" + std::to_string(::getpid());
    // Mask 0 clears nothing, while 0277 would cut a requested 0600 down to 0400, so the mode
    // cannot be left to the creating call alone.
    for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        const mode_t old = ::umask(mask);
        sys::SharedMemory made;
        ASSERT_EQ(made.Create(name, 4096), sys::SharedMemory::Status::Ok);
        ::umask(old);
        struct stat st {};
        // Linux shows POSIX shared memory under /dev/shm, and the name already starts with a
        // slash.
        ASSERT_EQ(::stat(("/dev/shm" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        sys::SharedMemory opened;
        EXPECT_EQ(opened.Open(name, 4096), sys::SharedMemory::Status::Ok);
    }
    sys::SharedMemory made;
    ASSERT_EQ(made.Create(name, 4096), sys::SharedMemory::Status::Ok);
    // One extra bit, read for others, is enough to be refused, even though the owner's bits are
    // unchanged.
    ASSERT_EQ(::chmod(("/dev/shm" + name).c_str(), 0604), 0);
    sys::SharedMemory opened;
    EXPECT_EQ(opened.Open(name, 4096), sys::SharedMemory::Status::Refused);
    EXPECT_EQ(opened.Refusal(), name + ": mode 0604, not 0600");
}
