// The panel's input-logic rows ("LN A16 ANDN A17 OUT13 STARTCNC"), the poll of their input
// port with its debounce counters, and the byte formatter of the pendant's packets.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int kLogicRowChars = 64;
constexpr int kMaxLogicRows = 64;
extern char g_logicRows[kMaxLogicRows][kLogicRowChars];
extern std::atomic<int> g_logicRowCount;           // rows in use; nothing fills them yet
extern std::atomic<int> g_logicInputCounters[16];  // + polls read 1 in a row, - polls read 0

// The 32-bit read of an I/O port; tests set it. Unset, every read gives 0.
extern std::uint32_t (*g_readPortDword)(int port);
std::uint32_t ReadPortDword(int port);

// 1 when a true row ends in "STARTCNC", else 0.
int RunInputLogic();
bool TestLogicInput(int input, int sign);
void ExecuteLogicOutput(const char* word);
// One poll of the port at g_portBase + 16.
void PollLogicInputs();

// "0A " for 10: two upper-case digits of the low byte and a blank, in a shared buffer.
const char* FormatHexByte(int value);
