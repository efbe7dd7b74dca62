// What the card kept once a jog has settled, for the real-window jog tables.
#pragma once

#include <chrono>
#include <thread>

#include "core/jog.h"
#include "motion/motion_state.h"
#include "panel/jog_state.h"
#include "tools/cardsim/server.h"

// Nothing queued, no jog, and no change for 0.15 s (10 s at the most).
inline cardsim::PulseTotals SettledKept(cardsim::Server& server) {
    using namespace std::chrono_literals;
    cardsim::PulseTotals last = server.card().Kept();
    auto quietSince = std::chrono::steady_clock::now();
    const auto end = quietSince + 10s;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
        const cardsim::PulseTotals now = server.card().Kept();
        bool same = server.card().QueueLevel() == 0 && g_manualMoveBusy.load() == 0 && g_jogActive.load() == 0;
        for (int a = 0; a < kCardAxes; ++a) same = same && now.pulses[a] == last.pulses[a];
        if (!same) quietSince = std::chrono::steady_clock::now();
        last = now;
        if (std::chrono::steady_clock::now() - quietSince >= 150ms) break;
    }
    return last;
}
