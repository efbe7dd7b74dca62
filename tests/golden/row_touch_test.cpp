// Opening a small program touches the row stores only as far as its rows: measured in a fresh
// process, since any earlier test may have touched them.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/options.h"
#include "motion/tokenizer.h"
#include "program/checker.h"
#include "program/row_scan.h"
#include "program/store.h"

extern char** environ;

namespace {

// Bytes of [p, p + n) that are resident.
long ResidentBytes(const void* p, size_t n) {
    const long page = sysconf(_SC_PAGESIZE);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + n;
    std::vector<unsigned char> v((end - begin + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, v.data()) != 0) return -1;
    long pages = 0;
    for (unsigned char c : v) pages += c & 1;
    return pages * page;
}

// Pages a table may hold beyond its rows: a huge page each when the system backs them so.
long Slack() {
    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    std::getline(thp, mode);
    // Otherwise a page at each end, which other data may share.
    return mode.find("[always]") != std::string::npos ? 2 * 2048 * 1024L : 4 * sysconf(_SC_PAGESIZE);
}

constexpr int kRows = 1000;

// Run in the fresh process only: loads a program of kRows rows and writes what it touched.
TEST(RowTouchChild, DISABLED_LoadAndReport) {
    const char* out = std::getenv("ORVEX_TOUCH_REPORT");
    ASSERT_NE(out, nullptr);
    const std::string path = std::string(out) + ".nc";
    {
        std::ofstream f(path);
        f << "G90\n";
        for (int i = 0; i < kRows - 2; ++i) f << "G01 X" << i << " Y" << i % 7 << " F1000\n";
        f << "M02\n";
    }
    g_rapidSpeed = 6000;
    LoadProgramLines(path.c_str());
    std::remove(path.c_str());
    std::ofstream r(out);
    r << g_lastLineIndex.load() << ' ' << ResidentBytes(g_programLines, sizeof g_programLines) << ' '
      << ResidentBytes(g_spacedLines, sizeof g_spacedLines) << ' '
      << ResidentBytes(rowscan::RecordTable(), rowscan::RecordTableBytes()) << '\n';
}

TEST(RowTouch, SmallProgramTouchesOnlyItsOwnRows) {
    char tmpl[] = "/tmp/orvex_touch_XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    ASSERT_GT(n, 0);
    self.resize(static_cast<size_t>(n));
    std::vector<std::string> args = {self, "--gtest_filter=RowTouchChild.*", "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("ORVEX_TOUCH_REPORT", tmpl, 1);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    unsetenv("ORVEX_TOUCH_REPORT");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(tmpl);
    long last = 0, rows = -1, spaced = -1, records = -1;
    in >> last >> rows >> spaced >> records;
    std::remove(tmpl);
    ASSERT_EQ(last, kRows);  // the rows and the empty row after M02
    ASSERT_GE(rows, 0) << "mincore unavailable";
    const long slack = Slack();
    EXPECT_LE(rows, static_cast<long>((kRows + 1) * sizeof(ProgramLine)) + slack);
    EXPECT_LE(spaced, slack);  // the check splits no row into the spaced copy
    EXPECT_LE(records, static_cast<long>((kRows + 1) * 72) + slack);
}

}  // namespace
