// What the card ran of a run against the emulator, judged on the sheet: the lit path, where lit
// frames stood, where the head ended, and the stretches of one run farther than a tolerance from
// another's; and the paused run that reads them while it runs.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/input_scan.h"
#include "core/machine_files.h"
#include "runner/runner.h"
#include "tests/run/cut_sheet.h"
#include "tests/run/paused_run.h"
#include "tests/waysout/ways_out.h"

namespace sheet {

using namespace cutsheet;

using waysout::Clock;

// A run paused against the emulator that reads where the card's head is while it runs.
class SheetRun : public PausedRun {
protected:
    // The head's way since frame `from` (mm along X, Y and Z, however it turned).
    double Travelled(size_t from) {
        const auto now = Clock::now();
        double mm = 0;
        for (const auto& r : server_.card().RunsSince(from)) {
            mm += RanShareBy(r, now) * std::hypot(static_cast<double>(r.pulses[kAxisX]), static_cast<double>(r.pulses[kAxisY]),
                                                  static_cast<double>(r.pulses[kAxisZ])) / 1000.0;
        }
        return mm;
    }
    // The program run without keys: what it cut, and that it counted its part.
    void RunPlainly(Sheet* plain) {
        cardsim::Card& card = server_.card();
        const size_t from = card.FrameCount();
        const cardsim::PulseTotals at = card.Kept();
        const int pieces = g_pieceCount.load();
        Press(res::kPanelRun);
        ASSERT_TRUE(RunEnded());
        ASSERT_TRUE(CardIdle());
        *plain = SheetSince(card, from, at);
        ASSERT_GT(plain->litMm, 10.0) << "the program never cut";
        ASSERT_EQ(g_pieceCount.load(), pieces + 1) << "the plain run counts its part";
    }
    // The run's state, for a failure's message.
    std::string State() {
        const cardsim::PulseTotals k = server_.card().Kept();
        return "line " + std::to_string(g_currentLine.load()) + ", direction " + std::to_string(g_runDirection.load()) +
               ", interrupt state " + std::to_string(g_moveInterruptState.load()) + ", manual ops " +
               std::to_string(g_manualOpsAllowed.load()) + ", head " + std::to_string(k.pulses[kAxisX]) + ", " +
               std::to_string(k.pulses[kAxisY]) + ", " + std::to_string(k.pulses[kAxisZ]);
    }
    bool Paused() {
        return Eventually([] { return g_continueFaceActive.load() == 1 && g_manualOpsAllowed.load() == 1; }, 60s) &&
               CardIdle();
    }
    // The head stands still and the run waits for the operator.
    bool Waiting(size_t from) {
        return Eventually([&] {
            if (g_manualOpsAllowed.load() != 1 || server_.card().QueueLevel() != 0) return false;
            const long long x = server_.card().Kept().pulses[kAxisX];
            std::this_thread::sleep_for(100ms);
            return server_.card().QueueLevel() == 0 && server_.card().Kept().pulses[kAxisX] == x &&
                   server_.card().FrameCount() > from;
        }, 60s);
    }
};

}  // namespace sheet
