// A card recorder in place of the socket: keeps every frame, answers with the input bits the
// test sets, and lets a test act when a frame of some kind goes out.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/card_link.h"
#include "core/log.h"
#include "core/segment_pipeline.h"
#include "core/state.h"

namespace iotest {

// What a frame on the wire is, as the tests name it.
enum class Kind : char {
    kStill = 'I',    // segment frame without steps
    kBlock5 = 'T',   // timed block of 5 ms (B period 3900)
    kBlock10 = 'D',  // timed block of 10 ms (B period 7800)
    kDot = 'P',      // dot-sequence block (B period 1950)
    kWordChange = 'W',  // no steps and a new output word: the link sends it with B period 70
    kMove = 'M',     // segment frame with steps
    kCommand = 'C',  // command frame
};

struct Recorded {
    std::array<uint8_t, kFrameBytes> raw{};
    CardSegmentFrame seg;
    Kind kind = Kind::kStill;
};

class Recorder {
public:
    Recorder() {
        g_cardPresent = 1;
        SetCardExchange([this](const uint8_t frame[kFrameBytes], uint8_t reply[kReplyBytes]) {
            Recorded r;
            std::copy(frame, frame + kFrameBytes, r.raw.begin());
            r.seg = CardSegmentFrame::Decode(frame);
            r.kind = Classify(frame, r.seg);
            size_t count;
            std::function<void(const Recorded&, size_t)> hook;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back(r);
                count = frames_.size();
                hook = onFrame;
                for (int i = 0; i < kReplyBytes; ++i) reply[i] = 0;
                for (int i = 0; i < 4; ++i) reply[6 + i] = inputs_[i];
            }
            if (hook) hook(r, count);
            return ExchangeResult::kOk;
        });
    }
    ~Recorder() { SetCardExchange({}); }

    // Reply bytes 6..9 from now on; byte.bit as the input table writes it (6.7 the emergency stop).
    void SetInput(int byte, int bit, bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint8_t& b = inputs_[byte - 6];
        b = static_cast<uint8_t>(on ? (b | (1u << bit)) : (b & ~(1u << bit)));
    }
    void ClearInputs() {
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_ = {};
    }

    std::vector<Recorded> Frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
    }
    // Leaves the delay line holding a still segment with word 0, the history's newest word 0 and
    // a reply of this recorder as the last one, so that each test starts from the same wire
    // state; nothing recorded.
    void Settle() {
        g_outputWord = 0;
        SendSegment(MakeIdleSegment(0));
        SendSegment(MakeIdleSegment(0));
        Clear();
    }
    // The kinds of the frames in order, one letter each ("I" + "TTT" ...).
    std::string Kinds() const {
        std::string s;
        for (const Recorded& r : Frames()) s.push_back(static_cast<char>(r.kind));
        return s;
    }
    size_t CountKind(Kind k) const {
        size_t n = 0;
        for (const Recorded& r : Frames()) n += r.kind == k;
        return n;
    }

    // Runs on the sending thread after each frame, once its reply is made: inputs set here
    // show from the next reply on. Set it before the frames go out.
    std::function<void(const Recorded&, size_t)> onFrame;

private:
    static Kind Classify(const uint8_t* frame, const CardSegmentFrame& f) {
        if (frame[2] == kCommandFrameTag) return Kind::kCommand;
        for (const auto& g : f.group)
            if (g.count != 0) return Kind::kMove;
        switch (f.group[5].period) {
            case 3900: return Kind::kBlock5;
            case 7800: return Kind::kBlock10;
            case 1950: return Kind::kDot;
            case 70: return Kind::kWordChange;
            default: return Kind::kStill;
        }
    }

    mutable std::mutex mutex_;
    std::vector<Recorded> frames_;
    std::array<uint8_t, 4> inputs_{};
};

// Log lines go to a scratch folder of the test's own.
inline void UseScratchLog() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("orvex_io_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::create_directories(dir);
    SetLogFolder(dir.string());
    // Removed when the test process ends, so runs leave no folders behind.
    static struct Scratch {
        std::vector<std::filesystem::path> dirs;
        ~Scratch() {
            std::error_code ec;
            for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
        }
    } scratch;
    scratch.dirs.push_back(dir);
}

inline std::string Repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace iotest
