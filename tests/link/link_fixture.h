// Shared set-up of the link tests: a known machine state, a message recorder and frame helpers.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"

namespace linktest {

// An inline function with a local static gives all test files of one program the same list, which
// ResetLinkState empties.
inline std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
}
inline void RecordMessage(const char* text) { Messages().push_back(text); }

// The state a freshly started program has, with a 50,000-step segment limit.
inline void ResetLinkState() {
    Messages().clear();
    // Link messages go to the list instead of a box, so a test can compare their texts and their
    // number. A test that puts in its own handler is undone by the next reset.
    g_linkMessageBox = RecordMessage;
    g_cardPresent = 1;
    g_cardModeFlag = 0;
    g_cardFailCount = 0;
    g_cardFailBoxShown = 0;
    g_cardQueueLevel = 0;
    g_maxSegmentPulses = 50000;
    g_queueStartArmed = 0;
    g_repliesSinceStart = 0;
    g_outputWord = 0;
    g_laserOn = 0;
    g_motionBusy = 0;
    // Homing starts as known, so that a test can see a stop or a lost link clear it.
    g_homed = 1;
    g_runMode = kRunWhole;
    g_machineType = kMachineLaser;
    g_wireFeedMode = 0;
    g_dualY = 0;
    g_swapXZOutput = 0;
    g_pwmPeriodTicks = 0;
    g_da2Ratio = 0.0f;
    g_laserGateMode = 0;
    g_laserPowerRatio = 1.0f;
    g_laserPowerPercent = 0.0f;
    g_pwmDutyPercent = 0.0f;
    g_daHold = 0;
    g_shuttingDown = 0;
    g_linkLost = 0;
    g_linkLossPending = 0;
    g_linkPositionUnknown = 0;
    AccountReset();
    g_limitStopped = 0;
    g_skipEmptyHeld = 0;
    g_blendState = 0;
    // The held values describe an axis at rest: a period of 1000 with no steps. The held, previous
    // and history rates all start equal, so no axis begins with a change of rate.
    for (int i = 0; i < kCardAxes; ++i) {
        g_heldPeriod[i] = 1000;
        g_heldCount[i] = 0;
        g_axisHeldRate[i] = g_axisPrevRate[i] = g_segmentHistoryRates[i] = 100.0;
        g_axisJumpRate[i] = 1500;
    }
    g_heldWord = 0;
    g_heldLaser = false;
    g_heldDuration = 424000;
    ResetSegmentHistory();
    // Positions and work pulses of X to B return to zero together, as the tests compare absolute
    // values after their steps.
    for (auto* c : {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB, &g_workPulsesX, &g_workPulsesY,
                    &g_workPulsesZ, &g_workPulsesC, &g_workPulsesA, &g_workPulsesB})
        *c = 0;
}

// A segment with the given X..B (period, count) pairs; the rest idle.
inline CardSegment Segment(std::initializer_list<std::pair<int, int>> axes, int word, int timed = 0) {
    // The idle segment fills the axes that the list does not name. Pairs are placed in order from
    // X, so reaching B takes a filler such as {1000, 0} for each axis before it, and the list may
    // not hold more pairs than there are axes.
    CardSegment s = MakeIdleSegment(word);
    int i = 0;
    for (auto [p, n] : axes) s.axis[i++] = {p, n, 0};
    s.timed = timed;
    return s;
}

// Decode receives a bare pointer without a length, so the vector must hold a whole frame.
inline CardSegmentFrame Decode(const std::vector<uint8_t>& frame) { return CardSegmentFrame::Decode(frame.data()); }

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

}  // namespace linktest
