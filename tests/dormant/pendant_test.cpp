/*
 * Checks the decoder that turns one 14-byte pendant packet into actions and a remembered state.
 * The tests start from a centred packet, change a few bytes, decode it into fresh state and read
 * back the jog, type and values. The two stick values are pairs of a high and a low byte around 8,
 * 0, that is 2048.
 */
#include "panel/pendant_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A centred packet in mode 1 (byte 9 bit 7) at scale 1 (bit 0).
std::vector<std::uint8_t> Packet() { return {0, 0, 8, 0, 8, 0, 8, 0, 0x00, 0x81, 0, 0, 0, 0}; }

// A refused length returns -1 and leaves the state alone: mode is still 0 until the 14-byte call
// sets it.
TEST(Pendant, OnlyFourteenBytesAreAPacket) {
    PendantState s;
    PendantActions a;
    auto p = Packet();
    p.push_back(0);
    EXPECT_EQ(DecodePendantPacket(p.data(), 15, 1000, s, a), -1);
    EXPECT_EQ(DecodePendantPacket(p.data(), 13, 1000, s, a), -1);
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(DecodePendantPacket(p.data(), 14, 1000, s, a), 1);
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(a.stick[0].jog, PendantJog::kNone);
}

TEST(Pendant, JoystickAndKeys) {
    const struct {
        std::uint8_t v1h, v1l, v2h, v2l, b8;
        PendantJog jog;
        int type;
        int value2;
    } cases[] = {
        {8, 0, 8, 20, 0x00, PendantJog::kXPlus, 5, 60},    // second value alone: X with Y plus
        {8, 0, 7, 236, 0x00, PendantJog::kXMinus, 6, -60},  // and minus
        {8, 5, 7, 236, 0x00, PendantJog::kXPlus, 6, -60},
        {7, 251, 8, 20, 0x00, PendantJog::kXMinus, 5, 60},
        {8, 5, 8, 20, 0x01, PendantJog::kXPlus, 16, 60},   // mode 2: the larger value picks the axis
        {8, 30, 8, 20, 0x01, PendantJog::kXPlus, 15, 60},
    };
    for (const auto& c : cases) {
        auto p = Packet();
        // Bytes 8, 20 are 2068, 20 above the centre, and 20 x 3 = 60; bytes 7, 236 are 2028, 20
        // below it, giving -60.
        p[2] = c.v1h, p[3] = c.v1l, p[4] = c.v2h, p[5] = c.v2l, p[8] = c.b8;
        PendantState s;
        PendantActions a;
        ASSERT_EQ(DecodePendantPacket(p.data(), 14, 1000, s, a), 1);  // band x 3
        EXPECT_EQ(a.stick[0].jog, c.jog);
        EXPECT_EQ(a.stick[0].type, c.type);
        EXPECT_EQ(s.value2, c.value2);
    }
    auto p = Packet();
    // Both keys are down at once, and only one jog may come out.
    p[9] = 0x81 | 0x08 | 0x40;  // Z- before X+
    p[8] = 0x80 | 0x10;
    PendantState s;
    PendantActions a;
    DecodePendantPacket(p.data(), 14, 100, s, a);
    EXPECT_EQ(a.key.jog, PendantJog::kZMinus);
    EXPECT_EQ(a.key.type, 11);
    EXPECT_TRUE(a.startKey);
    EXPECT_EQ(a.segmentKind, -1);
}

}  // namespace
