// Library loading against a user who shares the machine: files that appear, links that flip,
// a path whose links lead elsewhere, and a FIFO. A library's constructor leaves a mark, so the
// marks tell what was really loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/trust.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOther = 65534;  // the other user of the machine

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs a step over and over on a thread of its own until it goes out of scope.
class Attacker {
public:
    explicit Attacker(std::function<void()> step)
        : thread_([this, step = std::move(step)] {
              while (!stop_.load()) step();
          }) {}
    ~Attacker() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class TrustedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvex-library-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms(0755));
        marker_ = dir_ / "marker";
        ::setenv("LIBRARY_TEST_MARKER", marker_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("LIBRARY_TEST_MARKER");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A copy of a built library of its own (a new file, so loading it runs its constructor).
    fs::path Copy(const char* from, const fs::path& to, uid_t owner = ::geteuid()) {
        fs::copy_file(from, to);
        fs::permissions(to, fs::perms(0755));
        EXPECT_EQ(::chown(to.c_str(), owner, owner), 0);
        return to;
    }
    fs::path Folder(const fs::path& p, unsigned mode) {
        fs::create_directories(p);
        fs::permissions(p, fs::perms(mode));
        return p;
    }
    // The names of the libraries whose constructors ran, one a line.
    std::string Marks() const {
        std::ifstream in(marker_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_, marker_;
};

TEST_F(TrustedLibrary, TheFileLoadedIsTheFileChecked) {
    const fs::path good = Copy(GOOD_LIBRARY, Folder(dir_ / "lib", 0755) / "libplugin.so");
    fs::create_symlink("lib/libplugin.so", dir_ / "link.so");  // a link of our own is followed
    const sys::LibraryLoad load = sys::LoadTrustedLibrary((dir_ / "link.so").string(), RTLD_NOW);
    ASSERT_NE(load.handle, nullptr) << load.refusal << load.loaderError;
    EXPECT_EQ(::dlopen(good.c_str(), RTLD_NOW | RTLD_NOLOAD), load.handle);
    EXPECT_EQ(Marks(), "good\n");
    // Loaded again, it is the same library, and its constructor does not run twice.
    EXPECT_EQ(sys::LoadTrustedLibrary(good.string(), RTLD_NOW).handle, load.handle);

    // "into/.." is where the link leads and one up from there, whatever the text says: the
    // library beside dir_ is not the one that path names.
    Copy(GOOD_LIBRARY, dir_ / "libplugin.so");
    const fs::path open = Folder(dir_ / "open", 0777);
    Folder(open / "sub", 0755);
    Copy(EVIL_LIBRARY, open / "libplugin.so");
    fs::create_symlink(open / "sub", dir_ / "into");
    const std::string path = (dir_ / "into" / ".." / "libplugin.so").string();
    const sys::LibraryLoad other = sys::LoadTrustedLibrary(path, RTLD_NOW);
    EXPECT_EQ(other.handle, nullptr);
    EXPECT_TRUE(EndsWith(other.refusal, "/open: writable by group or others")) << other.refusal;
    EXPECT_EQ(Marks(), "good\n");
}

TEST_F(TrustedLibrary, AFileThatAppearsInASharedFolderIsNeverLoaded) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
    const fs::path shared = Folder(dir_ / "shared", 01777);
    const fs::path evil = Copy(EVIL_LIBRARY, dir_ / "evil.so", kOther);
    const fs::path target = shared / "libplugin.so";
    int refused = 0, missing = 0, loaded = 0;
    {
        // The other user's file comes and goes under the name being loaded.
        Attacker attacker([&] {
            ::link(evil.c_str(), target.c_str());
            ::unlink(target.c_str());
        });
        for (int i = 0; i < 100000 && (refused < 20 || missing < 20); ++i) {
            const sys::LibraryLoad load = sys::LoadTrustedLibrary(target.string(), RTLD_NOW);
            if (load.handle) {
                ++loaded;
            } else if (load.missing) {
                ++missing;
                EXPECT_EQ(load.refusal, target.string() + ": does not exist");
            } else {
                ++refused;
                EXPECT_TRUE(EndsWith(load.refusal, "/libplugin.so: owned by another user")) << load.refusal;
            }
        }
    }
    EXPECT_EQ(loaded, 0);
    EXPECT_GT(refused, 0);  // the file was there for some of the loads
    EXPECT_EQ(Marks(), "");
}

TEST_F(TrustedLibrary, ALinkOfAnotherUserIsNotFollowedWhileItFlips) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link of another user";
    const fs::path shared = Folder(dir_ / "shared", 01777);
    const fs::path good = Copy(GOOD_LIBRARY, dir_ / "good.so");
    const fs::path evil = Copy(EVIL_LIBRARY, dir_ / "evil.so", kOther);
    const fs::path link = shared / "libplugin.so", fresh = shared / "fresh";
    // A new link of the other user replaces the old one in one step, pointing at one library
    // and then at the other.
    bool toEvil = false;
    auto plant = [&] {
        ::unlink(fresh.c_str());
        if (::symlink((toEvil ? evil : good).c_str(), fresh.c_str()) == 0 && ::lchown(fresh.c_str(), kOther, kOther) == 0)
            ::rename(fresh.c_str(), link.c_str());
        toEvil = !toEvil;
    };
    plant();
    {
        Attacker attacker(plant);
        for (int i = 0; i < 300; ++i) {
            const sys::LibraryLoad load = sys::LoadTrustedLibrary(link.string(), RTLD_NOW);
            EXPECT_EQ(load.handle, nullptr);
            EXPECT_TRUE(EndsWith(load.refusal, "/libplugin.so: a link owned by another user")) << load.refusal;
        }
    }
    EXPECT_EQ(Marks(), "");
}

// The loads run in a child: one that waits on a FIFO can only be ended from outside.
TEST_F(TrustedLibrary, AFifoIsRefusedWithoutWaitingForAWriter) {
    const fs::path fifo = Folder(dir_ / "lib", 0755) / "libplugin.so";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int wrong = 0;
        auto check = [&](const sys::LibraryLoad& load, bool mayBeMissing) {
            const bool ok = load.handle == nullptr &&
                            (EndsWith(load.refusal, "/lib/libplugin.so: not a regular file") ||
                             (mayBeMissing && load.missing && EndsWith(load.refusal, ": does not exist")));
            if (!ok) std::fprintf(stderr, "wrong answer: %s\n", load.refusal.c_str());
            wrong += ok ? 0 : 1;
        };
        check(sys::LoadTrustedLibrary(fifo.string(), RTLD_NOW), false);
        {
            // Then a FIFO that comes and goes under the name.
            Attacker attacker([&] {
                ::unlink(fifo.c_str());
                ::mkfifo(fifo.c_str(), 0644);
            });
            for (int i = 0; i < 300; ++i) check(sys::LoadTrustedLibrary(fifo.string(), RTLD_NOW), true);
        }
        ::_exit(wrong == 0 ? 0 : 1);
    }
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 6000 && !ended; ++i) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "a load waited on the FIFO";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST_F(TrustedLibrary, EveryWayOfNotBeingThereOrNotBeingSafeIsNamed) {
    Folder(dir_ / "lib", 0755);
    fs::create_directory_symlink("/nonexistent-orvex-folder", dir_ / "gone");
    const struct {
        std::string path;
        std::string tail;
        bool missing;
    } cases[] = {
        {"libplugin.so", "libplugin.so: not an absolute path", false},
        {(dir_ / "lib" / "none.so").string(), "/lib/none.so: does not exist", true},
        {(dir_ / "gone" / "x.so").string(), "/nonexistent-orvex-folder: does not exist", true},
        {(dir_ / "lib").string(), "/lib: not a regular file", false},
        {(dir_ / "marker-free" / ".." / "lib" / ".").string(), ": does not exist", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const sys::LibraryLoad load = sys::LoadTrustedLibrary(c.path, RTLD_NOW);
        EXPECT_EQ(load.handle, nullptr);
        EXPECT_EQ(load.missing, c.missing);
        EXPECT_TRUE(EndsWith(load.refusal, c.tail)) << load.refusal;
    }
}

}  // namespace
