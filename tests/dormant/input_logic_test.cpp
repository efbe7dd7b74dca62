/*
 * Tests the debounced logic inputs and the small row language that reads them. Poll puts levels
 * into a fake port, PollLogicInputs turns them into counters, and TestLogicInput and RunInputLogic
 * judge an input by its settled state; outputs end up in g_outputWord. All of this lives in
 * globals, so SetUp clears them and installs the fake reader.
 */
#include "panel/input_logic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>

#include "core/card_link.h"
#include "core/settings.h"

namespace {

std::uint32_t g_port = 0;
// No real port number, so a poll that never read the port would be noticed.
int g_portRead = -1;

std::uint32_t FakePort(int port) {
    g_portRead = port;
    return g_port;
}

class InputLogic : public ::testing::Test {
protected:
    void SetUp() override {
        g_readPortDword = FakePort;
        g_portBase = 0x300;
        g_outputWord = 0;
        for (auto& c : g_logicInputCounters) c = 0;
        g_logicRowCount = 0;
    }
    void TearDown() override { g_readPortDword = nullptr; }
    void Rows(std::initializer_list<const char*> rows) {
        int n = 0;
        // snprintf cuts a row that is too long and still ends it with a zero.
        for (const char* r : rows) std::snprintf(g_logicRows[n++], kLogicRowChars, "%s", r);
        g_logicRowCount = n;
    }
    // Polls with input 16 (bit 3) and input 17 (bit 10) at the given levels.
    void Poll(bool in16, bool in17, int times = 9) {
        // The upper 16 bits are all ones, so using them by mistake would disturb the results. Nine
        // polls are the default because eight equal readings do not settle an input.
        g_port = (in16 ? 1u << 3 : 0) | (in17 ? 1u << 10 : 0) | 0xFFFF0000u;
        for (int i = 0; i < times; ++i) PollLogicInputs();
    }
};

TEST_F(InputLogic, PollDebouncesAndTogglingNeverTests) {
    Poll(true, false);
    EXPECT_EQ(g_portRead, 0x310);
    // 1 asks for settled on and -1 for settled off. Any input still changing fails both.
    EXPECT_TRUE(TestLogicInput(16, 1));
    EXPECT_FALSE(TestLogicInput(16, -1));
    EXPECT_TRUE(TestLogicInput(17, -1));
    EXPECT_FALSE(TestLogicInput(16, 0));
    EXPECT_FALSE(TestLogicInput(99, 1));
    Poll(true, false, 8);
    // Starts with on and ends with off at i = 19; that last reading counts towards the zeros
    // below.
    for (int i = 0; i < 20; ++i) Poll(i % 2 == 0, false, 1);
    EXPECT_FALSE(TestLogicInput(16, 1));
    EXPECT_FALSE(TestLogicInput(16, -1));
    Poll(false, false, 7);  // with the last toggle, 8 zeros in a row: not enough
    EXPECT_FALSE(TestLogicInput(16, -1));
}

TEST_F(InputLogic, Rows) {
    Poll(true, false);  // 16 reads 1, 17 reads 0
    // A result of 1 needs a true row that reaches STARTCNC. A false row does not end the run: in
    // the three-row case the second fails and the third still gives 1.
    const struct {
        std::initializer_list<const char*> rows;
        int result;
        int word;
    } cases[] = {
        {{}, 0, 0},
        {{"L A16 OUT13 STARTCNC"}, 1, 0x0040},
        {{"LN A16 OUT13 STARTCNC"}, 0, 0},            // false row runs no output
        {{"L A17 AND A16 OUT14 STARTCNC"}, 0, 0},     // false AND ends the row
        {{"L A16 ANDN A17 OUT33 OUT31 STARTCNC"}, 1, 0x0024},
        {{"L A16 OR A17 OUT31 STARTCNC"}, 1, 0x0020},  // true OR passes over two words
        {{"L A17 ORN A17,OUT33\tSTARTCNC"}, 1, 0x0004},
        {{"L A16 OUT13", "L A17 STARTCNC", "L A16 STARTCNC"}, 1, 0x0040},
        {{"L A16 A16 A16 A16 A16 A16 A16 A16 A16 A16 A16 A16 A16 A16 A16 A16 A16 A16 A16"}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows.size() ? *c.rows.begin() : "none");
        // Cleared so that bits set by the previous case cannot pass for this one's.
        g_outputWord = 0;
        Rows(c.rows);
        EXPECT_EQ(RunInputLogic(), c.result);
        EXPECT_EQ(g_outputWord.load(), c.word);
    }
}

TEST(FormatHexByte, LowByteTwoDigitsAndABlank) {
    EXPECT_STREQ(FormatHexByte(10), "0A ");
    EXPECT_STREQ(FormatHexByte(255), "FF ");
    EXPECT_STREQ(FormatHexByte(0), "00 ");
    // Only the low byte counts: 0x1AB loses its 1, and -1 has all bits set, hence FF.
    EXPECT_STREQ(FormatHexByte(0x1AB), "AB ");
    EXPECT_STREQ(FormatHexByte(-1), "FF ");
}

}  // namespace
