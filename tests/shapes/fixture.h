// A scratch shape folder with an etc/ library, message boxes recorded and answered.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/msgbox.h"
#include "shapes/state.h"

namespace lintrum::test {

namespace fs = std::filesystem;

// Gives a test its own folder under the temp directory and points g_etcFolder at the etc folder in
// it. SetUp also installs a responder that records the text and caption of requests and answers
// message boxes with answer_, which Answer() changes; other requests are cancelled. Write and Read
// take paths relative to the folder. The mutex guards the records and the answer, since the UI may
// ask from another thread than the test's.
class ShapeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Test name and pid keep test processes running side by side apart.
        dir_ = fs::temp_directory_path() /
               ("lintrum-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "etc");
        g_etcFolder = (dir_ / "etc").string() + "/";
        ui::SetResponder([this](const ui::Request& r) -> int {
            std::lock_guard lock(mutex_);
            boxes_.push_back(r.text);
            captions_.push_back(r.caption);
            return r.kind == ui::Request::Kind::MessageBox ? answer_ : ui::IDCANCEL;
        });
    }
    void TearDown() override {
        // The responder holds this, so it goes before the fixture does.
        ui::SetResponder(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void Write(const fs::path& rel, const std::string& text) {
        // The stream makes no folders: the parent must exist, or nothing is written.
        std::ofstream(dir_ / rel, std::ios::binary) << text;
    }
    std::string Read(const fs::path& rel) const {
        std::ifstream in(dir_ / rel, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    std::vector<std::string> Captions() {
        std::lock_guard lock(mutex_);
        return captions_;
    }
    void Answer(int button) {
        std::lock_guard lock(mutex_);
        answer_ = button;
    }
    // Ten parameter lines with A first.
    static std::string Params(double a = 0) {
        std::string s = "A  " + std::to_string(a) + "\n";
        for (char c = 'B'; c <= 'J'; ++c) s += std::string(1, c) + "  0\n";
        return s;
    }

    fs::path dir_;
    std::mutex mutex_;
    std::vector<std::string> boxes_, captions_;
    int answer_ = ui::IDOK;
};

}  // namespace lintrum::test
