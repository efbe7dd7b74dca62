/*
 * Makes a beep by telling the installed listener and then sleeping on the calling thread for the
 * tone's length, unless the listener returned false; a mutex guards the swap of listeners.
 */
#include "platform/ui/beep.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace ui {

namespace {
std::mutex g_beepMutex;
BeepListener g_beepListener;
}  // namespace

void Beep(int frequency, int ms) {
    BeepListener listener;
    {
        std::lock_guard lock(g_beepMutex);
        // Copied so that the listener runs without the lock and may itself call SetBeepListener.
        listener = g_beepListener;
    }
    bool wait = true;
    if (listener) wait = listener(frequency, ms);
    if (wait && ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetBeepListener(BeepListener listener) {
    std::lock_guard lock(g_beepMutex);
    g_beepListener = std::move(listener);
}

}  // namespace ui
