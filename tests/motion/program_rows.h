// Puts a small program into the line store and the run state a look-ahead expects.
#pragma once
#include <cstring>
#include <initializer_list>

#include "core/card_link.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "program/store.h"

inline void LoadRows(std::initializer_list<const char*> rows) {
    int i = 0;
    for (const char* r : rows) SetProgramRow(i++, r);
    // The rows after the program read as empty, as after a load.
    for (int j = i; j < i + 20 && j < kMaxProgramLines; ++j) SetProgramRow(j, "");
    g_lastLineIndex = i - 1;
}

// A running cut: the look-ahead plans corners only then.
inline void EnterRunningCut() {
    g_operatingMode = kOperatingRun;
    g_motionBusy = 1;
    g_runMode = kRunWhole;
    g_laserOn = 1;
    g_lookAheadArmed = 1;
}
