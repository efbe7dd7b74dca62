/*
 * Decodes a packet into jog requests without moving anything itself. Scale and mode live in the
 * caller's state, so a packet carrying none of their bits uses the last ones seen, while the
 * actions start afresh on each call. Stick values pass through the scale and the speed band before
 * their signs choose the jogs.
 */
#include "panel/pendant_packet.h"

#include <cstdlib>
#include <cstring>

namespace {

// The high byte is biased by 8: bytes 8, 100 give 100 and bytes 7, 255 give -1.
int Stick(const std::uint8_t* p, int at) { return (p[at] - 8) * 256 + p[at + 1]; }

// Integer division drops small deflections: 9 at speed 100 becomes 0, which asks for no jog.
int Band(int v, int speed) {
    if (speed >= 4000) return v * 8;
    if (speed >= 3000) return v * 6;
    if (speed >= 2000) return v * 4;
    if (speed >= 1000) return v * 3;
    if (speed >= 500) return v * 2;
    if (speed >= 300) return v;
    if (speed >= 150) return v / 2;
    return v / 10;
}

}  // namespace

int DecodePendantPacket(const std::uint8_t* data, std::size_t size, int jogSpeedX, PendantState& state,
                        PendantActions& out) {
    out = PendantActions{};
    if (data == nullptr || size != 14) return -1;
    std::memcpy(state.packet, data, 14);
    const std::uint8_t b8 = data[8], b9 = data[9];
    out.startKey = (b8 & 0x80) != 0;
    // With several scale bits set the last test wins. Until a first one arrives the scale is 0,
    // which keeps the stick values at 0.
    if (b9 & 0x01) state.scale = 1;
    if (b9 & 0x02) state.scale = 2;
    if (b9 & 0x04) state.scale = 4;
    if (b9 & 0x80) state.mode = 1;
    if (b8 & 0x01) state.mode = 2;
    state.value1 = Band(Stick(data, 2) * state.scale, jogSpeedX);
    state.value2 = Band(Stick(data, 4) * state.scale, jogSpeedX);
    state.value3 = Band(Stick(data, 6) * state.scale, jogSpeedX);
    if (b8 & 0x08) out.segmentKind = 1;
    else if (b8 & 0x10) out.segmentKind = -1;
    else if (b8 & 0x20) out.segmentKind = 0;

    using J = PendantJog;
    const int v1 = state.value1, v2 = state.value2, v3 = state.value3;
    if (state.mode == 2) {
        if (std::abs(v1) >= std::abs(v2)) {
            if (v1 != 0) out.stick[0] = {v1 > 0 ? J::kXPlus : J::kXMinus, 15};
        } else {
            // v2 cannot be 0 here, since its size exceeds that of v1.
            out.stick[0] = {v2 > 0 ? J::kXPlus : J::kXMinus, 16};
        }
        if (v3 != 0) out.stick[1] = {v3 > 0 ? J::kCPlus : J::kCMinus, 3};
    } else if (v1 > 0) {
        out.stick[0] = {J::kXPlus, v2 >= 0 ? 5 : 6};
    } else if (v1 < 0) {
        out.stick[0] = {J::kXMinus, v2 > 0 ? 5 : 6};
    } else if (v2 != 0) {
        // Reached only with v1 at 0; v3 in turn gets its jog only when v2 is 0 too.
        out.stick[0] = {v2 > 0 ? J::kXPlus : J::kXMinus, v2 > 0 ? 5 : 6};
    } else if (v3 != 0) {
        out.stick[0] = {v3 > 0 ? J::kZPlus : J::kZMinus, 3};
    }

    if (state.mode == 1 || state.mode == 2) {
        const bool m1 = state.mode == 1;
        if (b9 & 0x08) out.key = m1 ? JogCall{J::kZMinus, 11} : JogCall{J::kCMinus, 11};
        else if (b9 & 0x10) out.key = m1 ? JogCall{J::kZPlus, 11} : JogCall{J::kCPlus, 11};
        else if (b9 & 0x20) out.key = {J::kXMinus, m1 ? 11 : 21};
        else if (b9 & 0x40) out.key = {J::kXPlus, m1 ? 11 : 21};
        else if (b8 & 0x04) out.key = m1 ? JogCall{J::kYPlus, 11} : JogCall{J::kXPlus, 31};
        else if (b8 & 0x40) out.key = m1 ? JogCall{J::kYMinus, 11} : JogCall{J::kXMinus, 31};
    }
    return 1;
}
