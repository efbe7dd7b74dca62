// The headless UI thread, the card emulator in process (fast mode) at 1 µm per pulse, and helpers
// that read the frames it kept: for the table dialog's jogs and the panel's C index search.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/axis_counters.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "motion/tangential.h"
#include "panel/operate_panel.h"
#include "platform/ui/app.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "resources/resources.h"
#include "tests/common/wait.h"
#include "tests/link/link_fixture.h"
#include "tools/cardsim/inprocess.h"

namespace tabletest {

// Reply input bits as the card sends them: bytes 6..9, bit 0 of byte 9 is the X- limit.
struct Inputs {
    uint32_t bits = 0;
    void Apply(cardsim::Card& card) const {
        const uint8_t in[4] = {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                               static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
        card.SetInputs(in);
    }
};
constexpr uint32_t kXMinusLimit = 1u << 0;
constexpr uint32_t kXPlusLimit = 1u << 2;
constexpr uint32_t kEmergency = 1u << 31;

class CardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        linktest::ResetLinkState();
        ui::ClearKeyState();
        ui::SetResources(&OrvexResources());
        ui::SetResponder([this](const ui::Request& r) -> int {
            if (r.kind == ui::Request::Kind::MessageBox) {
                std::lock_guard lock(mutex_);
                boxes_.push_back(r.text);
            }
            return ui::IDOK;
        });
        app_.Start();
        sim_ = std::make_unique<cardsim::InProcessCard>();
        sim_->card().SetMode(cardsim::Mode::kFast);
        for (auto* e : {&g_stepEqX, &g_stepEqY, &g_stepEqZ, &g_stepEqC}) *e = 1.0f;
        for (auto* m : {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ, &g_mmPerPulseC}) *m = 0.001;
        g_moveStepEq = 1.0f;
        g_speedUnitMmPerSec = 0;
        g_startRateXY[0] = 1000;
        g_startRateC = 1000;
        g_accelStepX = 200;
        g_jogSpeedX = 600;  // mm/min: 10,000 pulses/s at 1 µm
        g_rapidSpeed = 6000.0f;
        g_limitEmergencyStop = 1;
        g_cardHold = 0;
        g_runMode = kRunWhole;
        g_machineType = kMachineLaser;
        g_chineseUi = 1;
        for (auto& p : g_inputPolarity) p = 0;
        g_stopEvent.Reset();
        // The straight-move executors: full feed, a straight path, no interrupted move.
        g_speedRatioCWork = g_speedRatioCDry = 1.0f;
        g_cornerSpeed = 600.0f;
        g_feedOverride = 1.0;
        g_pathControl = 60;
        g_modalMotion = 1;
        g_moveInterruptState = 3;
        g_runDirection = 1;
        g_continuePrev = 0;
        g_continueFaceActive = 1;
        ResetFeedOverride();
        for (auto& r : g_stepResidue) r = 0.0;
        Scan();
    }

    void TearDown() override {
        sim_.reset();
        app_.Quit();
        app_.Wait();
        ui::SetResponder(nullptr);
        ui::ClearKeyState();
    }

    cardsim::Card& Card() { return sim_->card(); }

    // A still exchange and a scan, so the input counters follow the bits the card sends now.
    void SetInputs(uint32_t bits, int scans = 2) {
        Inputs{bits}.Apply(Card());
        Scan(scans);
    }
    void Scan(int times = 1) {
        for (int i = 0; i < times; ++i) {
            SendSegmentPacket(MakeIdleSegment(g_outputWord.load()));
            ScanCardInputs();
        }
    }

    // Segment frames that move an axis, in arrival order.
    std::vector<CardSegmentFrame> Moves(int axis) {
        std::vector<CardSegmentFrame> out;
        for (const auto& f : Card().Frames()) {
            if (f[2] != kSegmentFrameTag) continue;
            const CardSegmentFrame s = CardSegmentFrame::Decode(f.data());
            if (s.group[axis].count > 0) out.push_back(s);
        }
        return out;
    }
    // Command frames of one code.
    int Commands(int code) {
        int n = 0;
        for (const auto& f : Card().Frames())
            if (f[2] == kCommandFrameTag && f[17] == code) ++n;
        return n;
    }
    std::vector<std::string> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }

    ui::App app_;
    std::unique_ptr<cardsim::InProcessCard> sim_;
    std::mutex mutex_;
    std::vector<std::string> boxes_;
};

}  // namespace tabletest
