// A library to register: its DllRegisterServer answers FAKE_RESULT and counts its calls.
#include <atomic>
#include <cstdint>

namespace {
std::atomic<int> g_calls{0};
}

extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
    ++g_calls;
    return static_cast<int32_t>(FAKE_RESULT);
}

extern "C" __attribute__((visibility("default"))) int HolmsbyTestCalls() { return g_calls.load(); }
