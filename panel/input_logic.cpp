/*
 * Evaluates text rows of contact logic against debounced input bits and switches machine outputs
 * for the rows that come out true. PollLogicInputs turns each port reading into signed run
 * counters, and TestLogicInput reads a contact from those counters, not from the port.
 * RunInputLogic splits a row into words, works out its result from left to right and hands the
 * output words to ExecuteLogicOutput. An operand can turn true only after nine like polls, so
 * polling has to run ahead of the rows.
 */
#include "panel/input_logic.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/card_link.h"
#include "core/outputs.h"
#include "core/settings.h"

char g_logicRows[kMaxLogicRows][kLogicRowChars] = {};
std::atomic<int> g_logicRowCount{0};
std::atomic<int> g_logicInputCounters[16] = {};
std::uint32_t (*g_readPortDword)(int port) = nullptr;

namespace {

// The number is what a row writes after "A", the bit its place in the polled word. The index in
// kInputs is also the index in g_logicInputCounters: A16 is entry 1, bit 3, counter 1.
struct LogicInput {
    int number, bit;
};
constexpr LogicInput kInputs[16] = {{8, 14},  {16, 3},  {17, 10}, {18, 13}, {19, 12}, {30, 4},
                                    {35, 11}, {36, 9},  {37, 8},  {41, 7},  {42, 2},  {43, 1},
                                    {44, 0},  {45, 15}, {46, 6},  {48, 5}};

constexpr int kSlots = 20;  // words of one row, as a program line has

// The row's words in a table of its own: the runner's word table is not touched.
struct Words {
    std::string slot[kSlots];
    // An index past the row reads as an empty word, so the evaluation can step beyond the last
    // slot without a bounds test of its own.
    const std::string& operator[](int w) const {
        static const std::string none;
        return w >= 0 && w < kSlots ? slot[w] : none;
    }
};

Words Split(const char* row) {
    Words words;
    int n = 0;
    std::string cur;
    for (const char* p = row; *p != '\0' && n < kSlots; ++p) {
        if (*p == ' ' || *p == ',' || *p == '\t') {
            if (!cur.empty()) words.slot[n++] = std::move(cur);
            // The string was moved from; clearing it gives it a defined empty state before the
            // next word.
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty() && n < kSlots) words.slot[n] = cur;
    return words;
}

bool Has(const std::string& w, const char* part) { return w.find(part) != std::string::npos; }

bool Operand(const Words& words, int& w, int sign, bool& r) {
    if (words[w].empty() || words[w][0] != 'A') return false;
    r = TestLogicInput(std::atoi(words[w].c_str() + 1), sign);
    ++w;
    return true;
}

}  // namespace

std::uint32_t ReadPortDword(int port) { return g_readPortDword ? g_readPortDword(port) : 0; }

// With sign -1 a run of zeros counts as true: counter -9 gives 9 > 8. A number missing from
// kInputs is false for both signs.
bool TestLogicInput(int input, int sign) {
    for (int i = 0; i < 16; ++i)
        if (kInputs[i].number == input) return sign * g_logicInputCounters[i].load() > 8;
    return false;
}

void PollLogicInputs() {
    const std::uint32_t word = ReadPortDword(g_portBase.load() + 16) & 0xFFFF;
    for (int i = 0; i < 16; ++i) {
        // A reading that differs from the run restarts the count at 1 or -1, so 12 ones and then a
        // zero give -1, not 11.
        const int c = g_logicInputCounters[i].load();
        if (word >> kInputs[i].bit & 1)
            g_logicInputCounters[i] = c >= 0 ? c + 1 : 1;
        else
            g_logicInputCounters[i] = c <= 0 ? c - 1 : -1;
    }
}

void ExecuteLogicOutput(const char* word) {
    const std::string w = word;
    const struct {
        const char* word;
        void (*act)();
    } actions[] = {
        {"OUT11", [] { M77On(); }},
        {"OUTN11", [] { M79Off(); }},
        {"OUT13", [] { g_outputWord.fetch_or(0x0040); }},
        {"OUTN13", [] { g_outputWord.fetch_and(~0x0040); }},
        {"OUT14", [] { g_outputWord.fetch_or(0x0008); }},
        {"OUTN14", [] { M10GasOff(); }},
        {"OUT15", [] { M05On(); }},
        {"OUTN15", [] { M06Off(); }},
        {"OUT31", [] { g_outputWord.fetch_or(0x0020); }},
        {"OUTN31", [] { g_outputWord.fetch_and(~0x0020); }},
        {"OUT33", [] { g_outputWord.fetch_or(0x0004); }},
        {"OUTN33", [] { g_outputWord.fetch_and(~0x0004); }},
        {"OUT34", [] { M03On(); }},
        {"OUTN34", [] { M04Off(); }},
    };
    for (const auto& a : actions)
        if (Has(w, a.word)) {
            a.act();
            return;
        }
}

int RunInputLogic() {
    int s = 0;
    bool r = false;
    const int rows = std::min(g_logicRowCount.load(), kMaxLogicRows);
    for (int row = 0; row < rows; ++row) {
        // A row may fill its 64 characters with no terminator; the extra zero ends it for Split.
        char copy[kLogicRowChars + 1] = {};
        std::memcpy(copy, g_logicRows[row], kLogicRowChars);
        const Words words = Split(copy);
        int w = 0;
        if (!words[0].empty() && words[0][0] == 'L') {
            s = Has(words[0], "N") ? -1 : 1;
            w = 1;
        }
        Operand(words, w, s, r);
        bool ended = false;
        for (int k = 0; k < 4 && !ended; ++k) {
            const std::string& a = words[w];
            if (!a.empty() && a[0] == 'A' && Has(a, "AND")) {
                // A false result at an AND ends the row, so an OR further on is not looked at.
                if (!r) {
                    ended = true;
                    break;
                }
                s = Has(a, "ANDN") ? -1 : 1;
                ++w;
            }
            const std::string& o = words[w];
            if (!o.empty() && o[0] == 'O' && Has(o, "OR")) {
                if (r) {
                    w += 2;
                } else {
                    s = Has(o, "N") ? -1 : 1;
                    ++w;
                }
            }
            Operand(words, w, s, r);
        }
        if (ended) continue;
        for (int k = 0; k < 3 && !ended; ++k) {
            const std::string& o = words[w];
            if (!o.empty() && o[0] == 'O' && Has(o, "OUT")) {
                if (!r) {
                    ended = true;
                    break;
                }
                ExecuteLogicOutput(o.c_str());
                ++w;
            }
        }
        if (ended) continue;
        const std::string& last = words[w];
        // The first true STARTCNC returns at once and the rows below it are not run.
        if (!last.empty() && last[0] == 'S' && Has(last, "STARTCNC") && r) return 1;
    }
    return 0;
}

const char* FormatHexByte(int value) {
    static char buffer[4];
    // The mask keeps the text to three characters and the terminator, which fill the buffer: 266
    // is 0x10A and gives "0A ".
    const unsigned v = static_cast<unsigned>(value) & 0xFFu;
    std::snprintf(buffer, sizeof buffer, "%02X ", v);
    return buffer;
}
