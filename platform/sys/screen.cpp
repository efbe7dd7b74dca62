/*
 * Keeps one process-wide atomic flag, false at first; setting it notifies nobody, so readers must
 * ask.
 */
#include "platform/sys/screen.h"

#include <atomic>

namespace sys {

namespace {
std::atomic<bool> g_inhibit{false};
}

void SetScreenBlankInhibit(bool hold) { g_inhibit = hold; }
bool ScreenBlankInhibited() { return g_inhibit.load(); }

}  // namespace sys
