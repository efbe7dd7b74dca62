// The asynchronous key state table: written by the front end and tests, read by any thread.
#include "platform/ui/keys.h"

#include <atomic>

namespace ui {

namespace {
std::atomic<bool> g_keyDown[kKeyCount];     // down now
// Presses since the last query: kPressed any, kPressedOutside one that went down outside text.
enum : unsigned char { kPressed = 1, kPressedOutside = 2 };
std::atomic<unsigned char> g_keyPresses[kKeyCount];
std::atomic<bool> g_keyToggled[kKeyCount];  // flips at every press (Caps Lock's light)
std::atomic<bool> g_keyInText[kKeyCount];   // went down in a text field, still down
bool Valid(int vk) { return vk >= 0 && vk < kKeyCount; }
}  // namespace

short GetAsyncKeyState(int vk) {
    if (!Valid(vk)) return 0;
    unsigned r = g_keyDown[vk].load() ? 0x8000u : 0u;
    if (g_keyPresses[vk].exchange(0) != 0) r |= 1u;
    return static_cast<short>(r);
}

short GetKeyState(int vk) {
    if (!Valid(vk)) return 0;
    unsigned r = g_keyDown[vk].load() ? 0x8000u : 0u;
    if (g_keyToggled[vk].load()) r |= 1u;
    return static_cast<short>(r);
}

void SetKeyState(int vk, bool down, bool inText) {
    if (!Valid(vk)) return;
    // Marked before the key shows as down, so no reader sees it held and unmarked.
    if (down && inText)
        g_keyInText[vk].store(true);
    else if (down && !g_keyDown[vk].load())
        g_keyInText[vk].store(false);  // a fresh press outside any field
    bool was = g_keyDown[vk].exchange(down);
    if (down && !was) {
        g_keyPresses[vk].fetch_or(inText ? kPressed : kPressed | kPressedOutside);
        g_keyToggled[vk].store(!g_keyToggled[vk].load());
    }
    if (!down) g_keyInText[vk].store(false);
}

void SetKeyRepeat(int vk, bool inText) {
    if (!Valid(vk)) return;
    if (inText) g_keyInText[vk].store(true);
    g_keyDown[vk].store(true);
}

bool HeldOutsideText(int vk) {
    if (GetAsyncKeyState(vk) >= 0) return false;
    return !g_keyInText[vk].load();
}

short KeyStateOutsideText(int vk) {
    if (!Valid(vk)) return 0;
    // Down, unmarked, and still down: the mark is set before a key in text shows as down and
    // cleared only after it is let go, so neither edge reads as held outside text.
    const bool down = g_keyDown[vk].load() && !g_keyInText[vk].load() && g_keyDown[vk].load();
    unsigned r = down ? 0x8000u : 0u;
    if ((g_keyPresses[vk].exchange(0) & kPressedOutside) != 0) r |= 1u;
    return static_cast<short>(r);
}

bool PressedOutsideText(int vk) { return KeyStateOutsideText(vk) != 0; }

bool IsJogKey(int vk) {
    return (vk >= VK_PRIOR && vk <= VK_DOWN) || (vk >= VK_F5 && vk <= VK_F8);
}

void ClearKeyState() {
    for (int i = 0; i < kKeyCount; ++i) {
        g_keyDown[i].store(false);
        g_keyPresses[i].store(0);
        g_keyToggled[i].store(false);
        g_keyInText[i].store(false);
    }
}

}  // namespace ui
