// The hand pendant's 14-byte packet read into the jogs and keys it asks for; the panel acts on
// the result.
#pragma once
#include <cstddef>
#include <cstdint>

struct PendantState {
    int scale = 0;  // 1, 2 or 4
    int mode = 0;   // 1: joystick on X, Y, Z; 2: on A, B, C
    int value1 = 0, value2 = 0, value3 = 0;
    std::uint8_t packet[14] = {};
};

enum class PendantJog { kNone, kXPlus, kXMinus, kYPlus, kYMinus, kZPlus, kZMinus, kCPlus, kCMinus };

struct JogCall {
    PendantJog jog = PendantJog::kNone;
    int type = 0;
};

struct PendantActions {
    bool startKey = false;  // byte 8 bit 7: run or pause by the segment kind
    int segmentKind = 2;    // 1, -1 or 0 when a kind bit is set; 2 none
    JogCall stick[2];       // joystick jogs, in order
    JogCall key;            // the first key set, in mode 1 or 2
};

// -1 unless exactly 14 bytes; else stores the packet in the state and returns 1.
int DecodePendantPacket(const std::uint8_t* data, std::size_t size, int jogSpeedX, PendantState& state,
                        PendantActions& out);
