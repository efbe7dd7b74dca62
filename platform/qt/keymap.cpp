// Qt keys to the model's virtual key codes.
#include "platform/qt/keymap.h"

#include <vector>

#include "platform/ui/keys.h"

namespace qtfront {

// Turns Qt key events into virtual key codes and back. VirtualKey maps the runs of digits, letters
// and F1 to F12 by their offset from the first key, and the rest through a switch; 0 means the key
// has no code. QtKey holds no reverse table: it feeds candidate keys through VirtualKey until one
// gives the wanted code, so the two directions agree.
int VirtualKey(const QKeyEvent* event) {
    int k = event->key();
    bool keypad = event->modifiers() & Qt::KeypadModifier;
    // Qt gives keypad digits the same key codes as the top row, so this test has to come before
    // the plain digit test. Keypad 7 becomes VK_NUMPAD0 + 7.
    if (keypad && k >= Qt::Key_0 && k <= Qt::Key_9) return ui::VK_NUMPAD0 + (k - Qt::Key_0);
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return ui::VK_0 + (k - Qt::Key_0);
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return ui::VK_A + (k - Qt::Key_A);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return ui::VK_F1 + (k - Qt::Key_F1);
    switch (k) {
        case Qt::Key_Escape: return ui::VK_ESCAPE;
        case Qt::Key_Return:
        case Qt::Key_Enter: return ui::VK_RETURN;
        case Qt::Key_Space: return ui::VK_SPACE;
        case Qt::Key_Tab: return ui::VK_TAB;
        case Qt::Key_Backspace: return ui::VK_BACK;
        case Qt::Key_Left: return ui::VK_LEFT;
        case Qt::Key_Right: return ui::VK_RIGHT;
        case Qt::Key_Up: return ui::VK_UP;
        case Qt::Key_Down: return ui::VK_DOWN;
        case Qt::Key_PageUp: return ui::VK_PRIOR;
        case Qt::Key_PageDown: return ui::VK_NEXT;
        case Qt::Key_Home: return ui::VK_HOME;
        case Qt::Key_End: return ui::VK_END;
        case Qt::Key_Insert: return ui::VK_INSERT;
        case Qt::Key_Delete: return ui::VK_DELETE;
        case Qt::Key_Shift: return ui::VK_SHIFT;
        case Qt::Key_Control: return ui::VK_CONTROL;
        case Qt::Key_Alt: return ui::VK_MENU;
        case Qt::Key_Pause: return ui::VK_PAUSE;
        case Qt::Key_CapsLock: return ui::VK_CAPITAL;
        case Qt::Key_NumLock: return ui::VK_NUMLOCK;
        case Qt::Key_ScrollLock: return ui::VK_SCROLL;
        case Qt::Key_Plus: return keypad ? ui::VK_ADD : ui::VK_OEM_PLUS;
        case Qt::Key_Minus: return keypad ? ui::VK_SUBTRACT : ui::VK_OEM_MINUS;
        case Qt::Key_Asterisk: return ui::VK_MULTIPLY;
        case Qt::Key_Slash: return keypad ? ui::VK_DIVIDE : 0;
        case Qt::Key_Period: return keypad ? ui::VK_DECIMAL : ui::VK_OEM_PERIOD;
        case Qt::Key_Comma: return ui::VK_OEM_COMMA;
        default: return 0;
    }
}

int QtKey(int vk) {
    // A key can only be found if it is listed here or in the loops below, so a new case in
    // VirtualKey's switch needs an entry here too.
    std::vector<int> keys = {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Backspace,
                             Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown,
                             Qt::Key_Home, Qt::Key_End, Qt::Key_Insert, Qt::Key_Delete, Qt::Key_Shift,
                             Qt::Key_Control, Qt::Key_Alt, Qt::Key_Pause, Qt::Key_Plus, Qt::Key_Minus,
                             Qt::Key_Period, Qt::Key_Comma};
    for (int k = Qt::Key_0; k <= Qt::Key_9; ++k) keys.push_back(k);
    for (int k = Qt::Key_A; k <= Qt::Key_Z; ++k) keys.push_back(k);
    for (int k = Qt::Key_F1; k <= Qt::Key_F12; ++k) keys.push_back(k);
    for (int k : keys) {
        // Without the keypad modifier, codes that only the keypad gives, such as VK_NUMPAD0 or
        // VK_ADD, match no candidate and end in 0.
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        if (VirtualKey(&e) == vk) return k;
    }
    return 0;
}

}  // namespace qtfront
