// Input scan of the card's reply: debounce counters of the limit, zero-switch and machine
// inputs, and the limit state the move loops and the frame's banner timer share.
#pragma once
#include <atomic>

// Limit and zero-switch inputs, in the order of the polarity table.
enum LimitInput : int {
    kLimitXMinus, kZeroX, kLimitXPlus,
    kLimitYMinus, kZeroY, kLimitYPlus,
    kLimitZMinus, kZeroZ, kLimitZPlus,
    kLimitCMinus, kZeroC, kLimitCPlus,
    kLimitAMinus, kZeroA, kLimitAPlus,
    kLimitBMinus, kZeroB, kLimitBPlus,
    kLimitInputs
};

// Replies in a row in which each limit or zero input was active (0 at the first inactive one).
// The Z zero switch is also the second start input (g_startInput2Count).
extern std::atomic<int> g_limitInputCount[kLimitInputs];  // replies
extern std::atomic<int>& g_startInput2Count;              // replies, Z zero switch
extern std::atomic<int> g_emergencyCount;                 // replies with the emergency stop active
extern std::atomic<int> g_limitCode;     // last limit hit: -1/1 X, -2/2 Y, -3/3 Z, 4 emergency, -5/5 A, -6/6 B
extern std::atomic<int> g_limitStopped;  // a limit stopped the card

// Decodes the input bits of the last reply into the counters.
void ScanCardInputs();
