// Button and toolbar faces drawn with Qt's text rendering (Chinese labels included).
#pragma once
#include <QPixmap>

namespace qtfront {

// The face of a bitmap of the current resources, at its own size or at the size given (a
// button larger than its face shows the face filling it); a null pixmap when it is unknown.
QPixmap FacePixmap(int bitmapId, bool grey = false, QSize size = QSize());

}  // namespace qtfront
