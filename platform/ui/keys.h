// Virtual key codes and the asynchronous key state table that jog and run loops read.
#pragma once

namespace ui {

enum : int {
    VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04,
    VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D,
    VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14,
    VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
    VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
    VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
    VK_INSERT = 0x2D, VK_DELETE = 0x2E,
    // '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A, as their ASCII codes.
    VK_0 = 0x30, VK_1, VK_2, VK_3, VK_4, VK_5, VK_6, VK_7, VK_8, VK_9,
    VK_A = 0x41, VK_B, VK_C, VK_D, VK_E, VK_F, VK_G, VK_H, VK_I, VK_J, VK_K, VK_L, VK_M,
    VK_N, VK_O, VK_P, VK_Q, VK_R, VK_S, VK_T, VK_U, VK_V, VK_W, VK_X, VK_Y, VK_Z,
    VK_NUMPAD0 = 0x60, VK_NUMPAD1, VK_NUMPAD2, VK_NUMPAD3, VK_NUMPAD4, VK_NUMPAD5,
    VK_NUMPAD6, VK_NUMPAD7, VK_NUMPAD8, VK_NUMPAD9,
    VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F,
    VK_F1 = 0x70, VK_F2, VK_F3, VK_F4, VK_F5, VK_F6, VK_F7, VK_F8, VK_F9, VK_F10, VK_F11, VK_F12,
    VK_NUMLOCK = 0x90, VK_SCROLL = 0x91,
    VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE,
};

constexpr int kKeyCount = 256;

// 0x8000 (as a short, so negative) while the key is down now; bit 0 when it went down since
// the previous query of that key (the query clears it). Any thread.
short GetAsyncKeyState(int vk);

// Same high bit without touching the "pressed since" bit, and bit 0 as the key's toggle state,
// which flips at every press (Caps Lock on or off); the framework's GetKeyState.
short GetKeyState(int vk);

// The front end (from our own windows' key and left-button events only) and tests write the
// table; VK_LBUTTON is the left mouse button. inText: the key went down (or repeats) while a
// text field, the program editor or an open dialog (its fields and its buttons alike) had the
// keyboard; it stays theirs until it is let go. "Text" below means all of these.
void SetKeyState(int vk, bool down, bool inText = false);

// The keyboard's repeat of a held key: down as it was, no new press and no toggle, however the
// repeat came (a release and a press at one time). inText as for SetKeyState; a repeat never
// hands back a key that text took.
void SetKeyRepeat(int vk, bool inText = false);

// The high bit of GetAsyncKeyState as a bool (its press taken off the table as that takes it),
// false for a key that text took: the panel's key commands read held keys on every message, and
// a letter typed into a field or a Space on a dialog's button is no command.
bool HeldOutsideText(int vk);

// GetAsyncKeyState for the run's waits: the high bit only while the key is down and not text's,
// bit 0 only for a press since the last query that went down outside any text field, the program
// editor and the dialogs. Takes the press off the table as that does. A Space or Return typed
// into the editor during a hold is text, not the operator's go-on.
short KeyStateOutsideText(int vk);

// Pressed since the last query or down now, either outside text (KeyStateOutsideText & 0x8001).
bool PressedOutsideText(int vk);

// The keys that jog an axis (arrows, Page Up/Down, Home, End, F5 to F8). Typed into a text field
// they are the field's: the front end keeps them out of the table while a field has the focus.
bool IsJogKey(int vk);

// All keys up, no pending presses, no toggles; for tests.
void ClearKeyState();

}  // namespace ui
