// Working values that the two phases of one look-ahead call hand to each other.
#pragma once

namespace lookahead {

constexpr double kPi = 3.1415926535897;
constexpr double kTwoPi = 6.2831853071794;
constexpr double kHalfPi = 1.57079632679485;
constexpr double kThreeHalfPi = 4.712388980384549;

struct CornerWork {
    double last[6];     // the call's own last absolute coordinates X..B
    bool absolute;      // the program is in absolute mode
    double L0;          // mm, six-axis length of the current straight move; 0 for an arc
    double L;           // mm, current length for the rules; the next move's once parsed
    int nextKind;       // 0 none, 1 straight, 2 clockwise arc, 3 counter-clockwise arc
    double nextRadius;  // mm, radius of the next arc; 100 when the next move is not an arc
    int nextLine;       // row of the next move
    int skipped;        // an M-code row was passed over to reach the next move
    bool nextTakesCarry; // the next move is a straight line that takes off what this one sends ahead
};

// The move ends at rest.
void StopResult();

// Second phase: corner severity, blend pulses and the speed horizon.
void CornerPhase(double feed, CornerWork& w);

}  // namespace lookahead
