// The registry store's keyed values: round trips, key removal, the first form of the store and
// several writers at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/sys/files.h"
#include "platform/sys/registry.h"

namespace fs = std::filesystem;

namespace {

// Runs the store's set, get, delete and listing calls, and the recent file list built on them,
// against a store file of each test's own. ORVEX_REGISTRY carries the file's path, and a forked
// child inherits it, so both processes work on the same file. Children leave through _exit, which
// keeps them out of TearDown, where they would delete the folder under the parent. Concurrent
// writers use separate keys, so a lost update shows up as a short count.
class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvex-reg-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
        fs::create_directories(dir_);
        // The folder "sub" is not created here, so the first write has to make it; a test that
        // writes the file by hand creates it itself.
        path_ = (dir_ / "sub" / "registry").string();
        ::setenv("ORVEX_REGISTRY", path_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("ORVEX_REGISTRY");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    std::string path_;
};

}  // namespace

TEST_F(RegistryStore, ValuesSurviveAnyTextAndKeysIgnoreLetterCase) {
    // A tab splits the fields and a newline ends an entry in the store's file, as the first-form
    // test shows, so both must survive inside names and values.
    const std::string odd = "tab\there\r\nnew line 100% 中文";
    ASSERT_TRUE(sys::RegSetValue("CLSID\\{ABC}\\InprocServer32", "", "/lib/x.so"));
    ASSERT_TRUE(sys::RegSetValue("CLSID\\{ABC}\\InprocServer32", "ThreadingModel", "Apartment"));
    ASSERT_TRUE(sys::RegSetValue("Odd", "name\twith tab", odd));
    EXPECT_EQ(sys::RegGetValue("clsid\\{abc}\\inprocserver32"), "/lib/x.so");
    EXPECT_EQ(sys::RegGetValue("CLSID\\{ABC}\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(sys::RegGetValue("Odd", "name\twith tab"), odd);
    // This key exists only as the parent of InprocServer32: it has no default value of its own,
    // yet the next check finds it.
    EXPECT_FALSE(sys::RegGetValue("CLSID\\{ABC}", "").has_value());
    EXPECT_TRUE(sys::RegKeyExists("CLSID\\{ABC}"));
    EXPECT_FALSE(sys::RegKeyExists("CLSID\\{AB"));  // a prefix of a name is not the key
    // Setting again replaces, never duplicates.
    ASSERT_TRUE(sys::RegSetValue("CLSID\\{ABC}\\InprocServer32", "", "/lib/y.so"));
    // The two entries are the default value and ThreadingModel; a third would mean the second set
    // had added a line.
    EXPECT_EQ(sys::RegEntriesUnder("CLSID\\{ABC}").size(), 2u);
    EXPECT_EQ(sys::RegGetValue("CLSID\\{ABC}\\InprocServer32"), "/lib/y.so");
}

TEST_F(RegistryStore, DeletingAKeyTakesItsSubkeysAndNothingElse) {
    ASSERT_TRUE(sys::RegSetValue("CLSID\\{A}", "", "a"));
    ASSERT_TRUE(sys::RegSetValue("CLSID\\{A}\\Sub", "", "b"));
    // Shares its leading text with the deleted key but is a sibling, so deletion must match whole
    // key names.
    ASSERT_TRUE(sys::RegSetValue("CLSID\\{A}2", "", "c"));
    ASSERT_TRUE(sys::RegDeleteKey("clsid\\{a}"));
    EXPECT_FALSE(sys::RegKeyExists("CLSID\\{A}"));
    EXPECT_EQ(sys::RegGetValue("CLSID\\{A}2"), "c");
    // Deleting a key that is not there counts as success.
    EXPECT_TRUE(sys::RegDeleteKey("Never\\There"));
}

TEST_F(RegistryStore, RecentFilesWrittenInTheFirstFormStillLoad) {
    fs::create_directories(fs::path(path_).parent_path());
    // In this form a line is the key path with the value's name as its last part, then a tab and
    // the value.
    ASSERT_TRUE(sys::ReplaceFile(path_, "App\\Recent File List\\File1\t/p/a.cnc\nApp\\Recent File List\\File2\t/p/b.cnc\n"));
    sys::RecentFileList list("App\\Recent File List", 6);
    list.Load();
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"/p/a.cnc", "/p/b.cnc"}));
    list.Add("/p/c.cnc");
    ASSERT_TRUE(list.Save());
    // Writing an unrelated key after the save must carry the list along; the second load then
    // gives the newest file first.
    ASSERT_TRUE(sys::RegSetValue("Other", "", "kept"));
    sys::RecentFileList again("App\\Recent File List", 6);
    again.Load();
    EXPECT_EQ(again.Entries(), (std::vector<std::string>{"/p/c.cnc", "/p/a.cnc", "/p/b.cnc"}));
    EXPECT_EQ(sys::RegGetValue("Other"), "kept");
}

TEST_F(RegistryStore, AStoreThatCannotBeReadIsNeverReplaced) {
    ASSERT_TRUE(sys::RegSetValue("Keep", "", "me"));
    fs::permissions(path_, fs::perms::none);
    // The refusal needs a user the file's rights apply to: as root, a child drops to nobody.
    fs::permissions(fs::path(path_).parent_path(), fs::perms::all);
    // With both folders open to everyone, replacing the file by a rename could succeed despite its
    // own rights. The refusal therefore has to come from the store itself.
    fs::permissions(dir_, fs::perms::all);
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, since after setuid the process may no longer change it. The
            // child exits with 2 when it cannot drop its rights, 1 when the write went through and
            // 0 when it was refused.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            ::_exit(sys::RegSetValue("New", "", "x") ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop to the nobody user here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "an unreadable store was replaced";
    } else {
        EXPECT_FALSE(sys::RegSetValue("New", "", "x"));
    }
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(sys::RegGetValue("Keep"), "me");
    EXPECT_FALSE(sys::RegGetValue("New").has_value());
}

TEST_F(RegistryStore, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kEach = 40;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const char* who = child == 0 ? "child" : "parent";
    bool ok = true;
    // The write stands to the left of &&, so one failure does not skip the remaining writes.
    for (int i = 0; i < kEach; ++i) ok = sys::RegSetValue(std::string(who) + "\\" + std::to_string(i), "", "v") && ok;
    if (child == 0) ::_exit(ok ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(ok);
    // A writer that read the file, changed it and put it back without a lock would drop the
    // other's entries, leaving fewer than 40 here.
    EXPECT_EQ(sys::RegEntriesUnder("child").size(), static_cast<size_t>(kEach));
    EXPECT_EQ(sys::RegEntriesUnder("parent").size(), static_cast<size_t>(kEach));
}

// POSIX record locks belong to the process and do not hold off its own threads, so passing the
// two-process test would not prove this case.
TEST_F(RegistryStore, TwoThreadsWritingAtOnceLoseNothing) {
    auto writer = [](const char* who) {
        for (int i = 0; i < 30; ++i) sys::RegSetValue(std::string(who) + "\\" + std::to_string(i), "", "v");
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    // The threads ignore the results of their writes, so these counts, taken after both joins, are
    // what reveals a failed or lost one.
    EXPECT_EQ(sys::RegEntriesUnder("a").size(), 30u);
    EXPECT_EQ(sys::RegEntriesUnder("b").size(), 30u);
}
