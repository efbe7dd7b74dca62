// The panel on a headless UI thread with a scripted card: every frame is recorded, each reply
// carries the queue level and input bits the test sets, and a script may change keys and
// inputs as the moving segments go out.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "panel/jog_state.h"
#include "tests/panel/panel_fixture.h"

namespace jogtest {

using namespace std::chrono_literals;

// Input bits of the reply (bit i of the 32 the scan reads).
enum : int {
    kBitLimitXMinus = 0, kBitLimitXPlus = 2, kBitLimitYMinus = 3, kBitLimitZMinus = 6, kBitLimitZPlus = 8,
    kBitStart = 19, kBitReturn = 21, kBitSelectB = 22 /* IN1 */, kBitSelectY = 26 /* IN5 */, kBitFast = 28,
    kBitEmergency = 31,
};

struct Frame {
    bool command = false;
    int code = 0;   // command code
    int holdN = 0;  // segments a hold drops
    CardSegmentFrame seg;
};

class JogFixture : public paneltest::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        ui::Invoke([] { g_operatePanel.KillTimer(3); });  // the test drives the poll itself
        queue_ = 0;
        inputs_ = 0;
        moving_ = 0;
        keepFrames_ = true;
        script_ = nullptr;
        SetCardExchange([this](const uint8_t* frame, uint8_t* reply) {
            Frame f;
            f.command = frame[2] == kCommandFrameTag;
            if (f.command) {
                f.code = frame[17];
                f.holdN = frame[19];
            } else {
                f.seg = CardSegmentFrame::Decode(frame);
            }
            bool moves = false;
            for (const auto& g : f.seg.group) moves = moves || (!f.command && g.count > 0);
            int index = -1;
            if (moves) index = moving_++;
            {
                std::lock_guard lock(framesMutex_);
                if (keepFrames_) frames_.push_back(f);
            }
            if (index >= 0 && script_) script_(index);
            const uint32_t bits = inputs_.load();
            const uint8_t in[4] = {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                                   static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
            const CardReply r = CardReply::Make(queue_.load(), in, 0, 0, 0);
            std::memcpy(reply, r.bytes, kReplyBytes);
            return ExchangeResult::kOk;
        });

        // 1 µm per pulse on every axis, a small ramp, jogs at 500 mm/min.
        for (auto* e : {&g_stepEqX, &g_stepEqY, &g_stepEqZ, &g_stepEqC, &g_stepEqA, &g_stepEqB}) *e = 1.0f;
        for (auto* m : {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ, &g_mmPerPulseC, &g_mmPerPulseA, &g_mmPerPulseB})
            *m = 0.001;
        for (auto* s : {&g_jogSpeedX, &g_jogSpeedY, &g_jogSpeedZ, &g_jogSpeedC, &g_jogSpeedA, &g_jogSpeedB}) *s = 500;
        g_speedUnitMmPerSec = 0;
        g_startRateXY[0] = 1000;
        g_startRateC = 1000;
        g_accelStepX = 200;
        g_accelStepC = 200;
        g_jerkPercent = 100;
        g_jogMode = 1;
        g_jogSlowMode = 0;
        g_jogByKey = 0;
        g_jogShiftFast = 0;
        g_moveFinished = 1;
        g_machineReady = 1;
        g_manualJogEnabled = 1;
        g_panelDestroyed = 0;  // the last test's panel window went; this one's stands
        g_manualOpsAllowed = 1;
        g_limitAsJogButtons = 0;
        g_hasTeachPendant = 0;
        g_hasHandwheel = 0;
        g_pin18PedalLaser = 0;
        g_panelCard = 1;
        g_cardModeFlag = 0;
        g_uiModalState = 3;
        g_limitCode = 0;
        g_speedUnitMmPerSec = 0;
        g_rapidSpeed = 6000.0f;
        g_digitKeysLocked = 0;
        g_panelEditFocus = 0;
        for (int i = 0; i < kLimitInputs; ++i) g_inputPolarity[i] = 0;
        Scan();
    }

    void TearDown() override {
        script_ = nullptr;
        ui::ClearKeyState();
        PanelFixture::TearDown();
    }

    // One idle exchange and a scan, so the counters follow the input bits set now.
    void Scan(int times = 1) {
        for (int i = 0; i < times; ++i) {
            SendSegmentPacket(MakeStillSegment(1000));
            ScanCardInputs();
        }
    }
    void SetInput(int bit, bool on) {
        if (on)
            inputs_.fetch_or(1u << bit);
        else
            inputs_.fetch_and(~(1u << bit));
    }
    std::vector<Frame> Frames() {
        std::lock_guard lock(framesMutex_);
        return frames_;
    }
    void ClearFrames() {
        std::lock_guard lock(framesMutex_);
        frames_.clear();
        moving_ = 0;
    }
    // Steps of one axis over all segment frames.
    long long Steps(int axis) {
        long long n = 0;
        for (const Frame& f : Frames())
            if (!f.command) n += f.seg.group[axis].count;
        return n;
    }
    // Runs fn on the UI thread and waits until it returns.
    void OnUi(const std::function<void()>& fn) { ui::Invoke(fn); }

    std::atomic<int> queue_{0};
    std::atomic<uint32_t> inputs_{0};
    std::atomic<int> moving_{0};
    std::atomic<bool> keepFrames_{true};
    // Called on the UI thread with the index of each moving segment as it goes out.
    std::function<void(int)> script_;
    std::mutex framesMutex_;
    std::vector<Frame> frames_;
};

}  // namespace jogtest
