// Qt keys to the model's virtual key codes.
#pragma once
#include <QKeyEvent>

namespace qtfront {

// The virtual key of a Qt key event, or 0 when it has none.
int VirtualKey(const QKeyEvent* event);
// A Qt key that gives this virtual key (without modifiers), or 0.
int QtKey(int vk);

}  // namespace qtfront
