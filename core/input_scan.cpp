#include "core/input_scan.h"

#include "core/card_link.h"
#include "core/machine_files.h"

std::atomic<int> g_limitInputCount[kLimitInputs];
std::atomic<int>& g_startInput2Count = g_limitInputCount[kZeroZ];
std::atomic<int> g_emergencyCount{0};
std::atomic<int> g_limitCode{0};
std::atomic<int> g_limitStopped{0};

void ScanCardInputs() {
    CardReply reply = LastCardReply();
    // Inputs X- .. B+ sit in bytes 9, 8 and the low bits of 7, from bit 0 upwards.
    const uint32_t bits = reply.InputByte(3) | (reply.InputByte(2) << 8) | (reply.InputByte(1) << 16);
    for (int i = 0; i < kLimitInputs; ++i) {
        bool high = (bits >> i) & 1u;
        bool active = g_inputPolarity[i] == 1 ? !high : high;
        g_limitInputCount[i] = active ? g_limitInputCount[i] + 1 : 0;
    }
    bool emergency = (reply.InputByte(0) >> 7) & 1u;
    g_emergencyCount = emergency ? g_emergencyCount + 1 : 0;
}
