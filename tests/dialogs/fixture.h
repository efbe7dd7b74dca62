// A scratch working folder, the UI thread headless, a recorder in place of the card, and a
// responder that hands each modal dialog to the test.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/card_link.h"
#include "core/state.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/msgbox.h"
#include "resources/resources.h"

// Queues test-supplied handlers in answers_ and gives them, oldest first, to the modal dialogs
// raised while a test runs; message boxes get OK by themselves. Box texts, template ids and card
// frames collect in vectors guarded by mutex_, and the accessors return copies, so a test can
// inspect them while the app is still running. Answer has to come before the call that opens its
// dialog, because a dialog that finds the queue empty is cancelled.
class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        dir_ = fs::temp_directory_path() / ("orvex-dialogs-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sconfig");
        std::snprintf(g_workFolder, sizeof g_workFolder, "%s", dir_.c_str());
        ui::SetResources(&OrvexResources());
        ui::SetResponder([this](const ui::Request& r) -> int {
            // Taken from the queue under the lock but called after its release: a handler may call
            // Answer or Boxes, or raise another box, and each of these locks the non-recursive
            // mutex_ again.
            std::function<int(ui::Dialog&)> handler;
            {
                std::lock_guard lock(mutex_);
                // Returns before the queue is touched, so a message box never uses up an answer
                // meant for a dialog.
                if (r.kind == ui::Request::Kind::MessageBox) {
                    boxes_.push_back(r.text);
                    return ui::IDOK;
                }
                // Recorded even when no answer is queued; 0 marks a request without a dialog
                // object.
                dialogs_.push_back(r.dialog ? r.dialog->TemplateId() : 0);
                if (!answers_.empty()) {
                    handler = answers_.front();
                    answers_.erase(answers_.begin());
                }
            }
            if (!handler || !r.dialog) return ui::IDCANCEL;
            return handler(*r.dialog);
        });
        SetCardExchange([this](const uint8_t frame[kFrameBytes], uint8_t reply[kReplyBytes]) {
            std::lock_guard lock(mutex_);
            frames_.push_back(std::vector<uint8_t>(frame, frame + kFrameBytes));
            std::memcpy(reply, reply_, kReplyBytes);
            return ExchangeResult::kOk;
        });
        app_.Start();
    }

    void TearDown() override {
        // The app is stopped before the hooks are cleared, since both lambdas capture this and use
        // its members.
        app_.Quit();
        app_.Wait();
        SetCardExchange(nullptr);
        ui::SetResponder(nullptr);
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The next modal dialog is answered by fn.
    void Answer(std::function<int(ui::Dialog&)> fn) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(fn));
    }
    void Run(const std::function<void()>& fn) { ui::Invoke(fn); }

    std::vector<std::string> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    std::vector<int> Dialogs() {
        std::lock_guard lock(mutex_);
        return dialogs_;
    }
    std::vector<std::vector<uint8_t>> Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    void ClearFrames() {
        std::lock_guard lock(mutex_);
        frames_.clear();
    }
    // The output word of a recorded segment frame (bytes 52, 53, big-endian).
    static int Word(const std::vector<uint8_t>& f) { return f[52] << 8 | f[53]; }

    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::string Read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
    ui::App app_;
    std::mutex mutex_;
    std::vector<std::function<int(ui::Dialog&)>> answers_;
    std::vector<std::string> boxes_;
    std::vector<int> dialogs_;
    std::vector<std::vector<uint8_t>> frames_;
    uint8_t reply_[kReplyBytes] = {};
};
