// Shared fixture of the program tests: a scratch folder, a recorder of drawn texts and message
// boxes, and helpers that load a program text through the real loader.
#pragma once
#include <gtest/gtest.h>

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
