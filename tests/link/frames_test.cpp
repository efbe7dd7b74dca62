// The datagram layouts, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "core/card_link.h"

namespace {

// Each byte becomes two lower-case digits; the third char of b holds the terminator snprintf
// writes.
std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST(CardFrames, CommandFrameCarriesItsCodeTwiceAndAnIdleTail) {
    uint8_t out[kFrameBytes];
    // The 0xAA fill makes a byte that Encode leaves unwritten show up as "aa" in the compared
    // text.
    std::memset(out, 0xAA, sizeof out);
    CardCommandFrame f;
    // Code 4 goes out in bytes 5 and 17, and the word fills the last two bytes, 52 and 53, high
    // byte first.
    f.code = 4;
    f.word = 0x1234;
    f.Encode(out);
    EXPECT_EQ(Hex(out, kFrameBytes),
              "0000fc2b2b04000000000000000000552b040000000003e80000000003e8"
              "0000000003e80000000003e8000000000002000000001234");
}

TEST(CardFrames, HoldFrameKeepsByteNineAndCapsTheCount) {
    uint8_t out[kFrameBytes];
    std::memset(out, 0xAA, sizeof out);
    // EncodeHoldFrame overwrites the whole buffer except this byte, so the expected text holds 5a
    // but no aa. In a segment frame the same byte carries pwmOffHigh.
    out[9] = 0x5A;  // left by the last segment frame
    EncodeHoldFrame(out, 200, 0x0104);
    // n = 200 goes out as 127 (byte 19).
    EXPECT_EQ(Hex(out, kFrameBytes),
              "0000fc2b80008000805a0000000000552b03007f8000000a00008000000a"
              "00008000000a00008000000a000080000002000080000104");
    // The count is held to 0..127 at both ends: 200 became 127 above, and -3 becomes 0.
    EncodeHoldFrame(out, -3, 0);
    EXPECT_EQ(out[19], 0);
}

TEST(CardFrames, SegmentFrameIsBigEndianWithDaMarkers) {
    CardSegmentFrame f;
    // Each DA value takes 12 bits under a marker nibble of 8: 0x123 goes out as 81 23 and 4095 as
    // 8f ff. Decode strips the marker again.
    f.da2 = 0x123;
    f.da1 = 4095;
    f.gate = 0x80;
    f.pwmOffHigh = 3;
    f.pwmOffLow = 0xFFFD;
    f.pwmOnHigh = 1;
    f.pwmOnLow = 0x0203;
    // Group g starts at byte 16 + 6 * g with period, count and two zero bytes. Group 5 thus starts
    // at byte 46 with 1005 (03ed) and 1500 (05dc), and the word follows at byte 52.
    for (int g = 0; g < kCardAxes; ++g) f.group[g] = {static_cast<uint16_t>(1000 + g), static_cast<uint16_t>(g * 300)};
    f.word = 0x2104;
    uint8_t out[kFrameBytes];
    f.Encode(out);
    EXPECT_EQ(Hex(out, 16), "0000fd2b81238fff8003fffd00010203");
    EXPECT_EQ(Hex(out + 16, 6), "03e800000000");
    EXPECT_EQ(Hex(out + 22, 6), "03e9012c0000");
    EXPECT_EQ(Hex(out + 46, 8), "03ed05dc00002104");
    const CardSegmentFrame back = CardSegmentFrame::Decode(out);
    EXPECT_EQ(back.da2, 0x123);
    EXPECT_EQ(back.da1, 4095);
    EXPECT_EQ(back.group[5].count, 1500);
    EXPECT_EQ(back.word, 0x2104);
}

TEST(CardFrames, ReplyDecodesCountersAndQueueLevel) {
    struct Case {
        uint8_t b2, b3, b4, b5, b10, b11;
        int a, b, level, c;
    };
    // Bytes 2 to 4 pack two 12-bit counters: 12 34 56 splits into 0x123 and 0x456. Byte 5 is a
    // signed level, so 0x80 reads -128, and bytes 10 and 11 form a signed 16-bit value, so ff fe
    // reads -2.
    const Case cases[] = {
        {0xFF, 0xFE, 0x00, 0x05, 0xFF, 0xFE, 4095, 0xE00, 5, -2},
        {0x12, 0x34, 0x56, 0x7F, 0x00, 0x01, 0x123, 0x456, 127, 1},
        {0x00, 0x0F, 0xFF, 0x80, 0x80, 0x00, 0, 0xFFF, -128, -32768},
    };
    for (const auto& c : cases) {
        CardReply r;
        r.bytes[2] = c.b2;
        r.bytes[3] = c.b3;
        r.bytes[4] = c.b4;
        r.bytes[5] = c.b5;
        r.bytes[10] = c.b10;
        r.bytes[11] = c.b11;
        SCOPED_TRACE(c.a);
        EXPECT_EQ(r.CounterA(), c.a);
        EXPECT_EQ(r.CounterB(), c.b);
        EXPECT_EQ(r.QueueLevel(), c.level);
        EXPECT_EQ(r.CounterC(), c.c);
        // Make must rebuild the bytes the accessors read. The comparison covers bytes 2 to 5 and
        // 10 to 11, the ones this test sets in r.
        const CardReply made = CardReply::Make(c.level, nullptr, c.a, c.b, c.c);
        EXPECT_EQ(std::memcmp(made.bytes + 2, r.bytes + 2, 4), 0);
        EXPECT_EQ(std::memcmp(made.bytes + 10, r.bytes + 10, 2), 0);
    }
}

}  // namespace
