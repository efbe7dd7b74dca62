// Button and toolbar faces drawn with Qt's text rendering (Chinese labels included).
#pragma once
#include <QPixmap>

namespace qtfront {

// The face of a bitmap of the current resources; a null pixmap when it is unknown.
QPixmap FacePixmap(int bitmapId, bool grey = false);

}  // namespace qtfront
