// Shared fixture of the program tests: a scratch folder, a recorder of drawn texts and message
// boxes, and helpers that load a program text through the real loader.
#pragma once
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/state.h"
#include "program/report.h"
#include "program/store.h"

namespace progtest {

struct Drawn {
    int x, y;
    std::string text;
};

class Recorder : public prog::ReportSink {
public:
    void DrawText(int x, int y, std::string_view text) override { drawn.push_back({x, y, std::string(text)}); }
    void Message(std::string_view text) override { messages.emplace_back(text); }
    bool Drew(int x, int y, const std::string& text) const {
        for (const Drawn& d : drawn)
            if (d.x == x && d.y == y && d.text == text) return true;
        return false;
    }
    std::vector<Drawn> drawn;
    std::vector<std::string> messages;
};

// Runs the body in a forked child as an unprivileged user (root drops to nobody there). The
// child's exit status, or -1 when no such child could run.
template <class F>
int RunUnprivileged(F body) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvex_prog_XXXXXX";
        dir_ = mkdtemp(tmpl);
        prog::SetReportSink(&rec);
        g_chineseUi = 1;
        g_programPath[0] = '\0';
        g_lastLineIndex = -1;
        g_workFolder[0] = '\0';
    }
    void TearDown() override {
        prog::SetReportSink(nullptr);
        std::filesystem::remove_all(dir_);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }
    static std::string Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Loads a program text as the document does: blank fill, path, load.
    void Load(const std::string& text, const std::string& name = "prog.nc") {
        std::string p = Write(name, text);
        std::snprintf(g_programPath, sizeof g_programPath, "%s", p.c_str());
        BlankFillProgramLines();
        LoadProgramLines(p.c_str());
    }
    std::vector<std::string> StoreRows() const {
        std::vector<std::string> rows;
        for (int r = 0; r <= g_lastLineIndex.load(); ++r) rows.emplace_back(g_programLines[r].text);
        return rows;
    }
    Recorder rec;
    std::string dir_;
};

}  // namespace progtest
