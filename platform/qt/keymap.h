// Qt keys to the model's virtual key codes.
#pragma once
#include <QKeyEvent>

namespace qtfront {

// The virtual key of a Qt key event, or 0 when it has none.
int VirtualKey(const QKeyEvent* event);

}  // namespace qtfront
