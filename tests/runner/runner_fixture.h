// A runner under test: the card recorder in place of the socket, a recorder in place of the
// move executors (it moves the position counters as an executor would), message boxes
// answered and kept, 1 µm per pulse on every axis and a quiet machine.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/machine_files.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "program/checker.h"
#include "motion/tokenizer.h"
#include "panel/panel_state.h"
#include "platform/ui/msgbox.h"
#include "program/preview.h"
#include "program/store.h"
#include "runner/run_moves.h"
#include "runner/runner.h"
#include "tests/io/io_fixture.h"

namespace runnertest {

using runner::RunnerMove;

inline void QuietMachine() {
    for (auto* m : {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ, &g_mmPerPulseC, &g_mmPerPulseA, &g_mmPerPulseB})
        *m = 0.001;
    g_stepRatioXY = 1.0;
    g_moveStepEq = 1.0f;
    g_rapidSpeed = 6000.0f;
    g_workFeed = 600.0f;
    g_startRateXY[0] = 100;
    g_speedUnitMmPerSec = 0;
    g_machineType = kMachineLaser;
    g_chineseUi = 1;
    g_runMode = kRunWhole;
    g_softLimitOn = 0;
    g_homingPending = 0;
    g_firstRunPending = 0;
    g_timesF5 = 0.0f;
    g_repeatCount = 1;
    g_headParkSlot = -1;
    g_parkOffsetX = 0;
    g_parkOffsetY = 0;
    g_m77AtEnd = 0;
    g_wireFeedMode = 0;
    g_hasHandwheel = 0;
    g_delayM50 = 0.0f;
    g_delayM03 = 0;
    g_returnLiftZ = 0.0f;
    g_cardFailCount = 0;
    g_emergencyCount = 0;
    g_stopInputCount = 0;
    g_runElapsedSec = 5;  // not a short run: no extra idle segments at its end
    g_runElapsedMin = 0;
    g_runElapsedHours = 0;
    g_outputWord = 0;
    g_laserOn = 0;
    g_stopEvent.Reset();
    g_pauseEvent.Reset();
    g_axisScaleX = 1.0;
    g_axisScaleY = 1.0;
    g_g10PassCount = 0;
    g_currentWcs = 54;
    g_pieceCount = 0;
    g_totalCount = 0;
    g_laserStation = 0;
    g_laserLayer = 0;
    g_programPath[0] = '\0';
    for (int i = 0; i < 6; ++i) {
        g_activeWcsOffset[i] = 0;
        for (float* o : {g_workOffsetG54, g_workOffsetG55, g_workOffsetG56, g_workOffsetG57, g_workOffsetG58,
                         g_workOffsetG59})
            o[i] = 0;
    }
    for (auto& v : g_logicalInputs) v = 0;
    for (auto& v : g_inputLatch) v = 0;
    for (auto& p : g_inputPolarity) p = 0;
    for (auto* p : {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB}) *p = 0;
}

// Moves that travel.
inline std::vector<RunnerMove> Travelling(const std::vector<RunnerMove>& moves) {
    std::vector<RunnerMove> out;
    for (const auto& m : moves)
        for (double d : m.d)
            if (std::fabs(d) > 1e-9) {
                out.push_back(m);
                break;
            }
    return out;
}

// Rows of the program store; the last row is the program's end line.
template <class Rows>
void SetProgramRows(const Rows& rows) {
    int r = 0;
    for (const char* t : rows) SetProgramRow(r++, t);
    SetProgramRow(r, "");
    g_lastLineIndex = r - 1;
}
inline void SetProgram(std::initializer_list<const char*> rows) { SetProgramRows(rows); }

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QuietMachine();
        runner::SetMoveHook([this](const RunnerMove& m) {
            moves.push_back(m);
            if (onMove) onMove(m);
            if (applyMoves) Apply(m);
            return moveResult;
        });
        ui::SetResponder([this](const ui::Request& r) {
            boxes.push_back(r.text);
            return ui::IDOK;
        });
        card.Settle();
    }
    void TearDown() override {
        runner::SetMoveHook({});
        ui::SetResponder({});
    }

    // The executor's effect on the position counters.
    static void Apply(const RunnerMove& m) {
        std::atomic<int>* const pos[6] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
        for (int k = 0; k < 6; ++k) *pos[k] += static_cast<int>(std::lround(m.d[k] / 0.001));
    }

    // Runs fn when the card-start command of the run goes out: after the entry's input scan,
    // before the first line.
    void AtCardStart(std::function<void()> fn) {
        card.onFrame = [fn, done = std::make_shared<bool>(false)](const iotest::Recorded& r, size_t) {
            if (*done || r.kind != iotest::Kind::kCommand) return;
            *done = true;
            fn();
        };
    }

    int Run(int mode, int startLine = 0) { return RunPartProgram(nullptr, mode, startLine, nullptr, 1); }

    iotest::Recorder card;
    std::vector<RunnerMove> moves;
    std::vector<std::string> boxes;
    std::function<void(const RunnerMove&)> onMove;
    bool applyMoves = true;
    int moveResult = 0;
};

}  // namespace runnertest
