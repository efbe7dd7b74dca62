// Button and toolbar faces drawn with Qt's text rendering (Chinese labels included).
#include "platform/qt/faces.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <map>
#include <tuple>

#include "platform/ui/resource.h"

namespace qtfront {

// The cache is keyed by the requested size, so a call without a size (-1 by -1) has its own entry.
// An unknown id returns before anything is stored and is looked up again next time.
QPixmap FacePixmap(int bitmapId, bool grey, QSize size) {
    static std::map<std::tuple<int, bool, int, int>, QPixmap> cache;  // Qt thread only
    auto key = std::make_tuple(bitmapId, grey, size.width(), size.height());
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    const ui::BitmapTemplate* b = ui::Resources().Bitmap(bitmapId);
    if (!b) return QPixmap();
    int w = std::max(b->width, 1), h = std::max(b->height, 1);
    if (size.isValid() && !size.isEmpty()) {
        w = size.width();
        h = size.height();
    }
    QPixmap pm(w, h);
    QColor plate(QRgb(0xFF000000u | b->plate)), ink(QRgb(0xFF000000u | b->ink));
    if (grey) {
        // Averaging each channel with 192 fades the plate: 0 becomes 96 and 255 becomes 223.
        plate = QColor((plate.red() + 192) / 2, (plate.green() + 192) / 2, (plate.blue() + 192) / 2);
        ink = QColor(128, 128, 128);
    }
    pm.fill(plate);
    QPainter p(&pm);
    p.setPen(Qt::white);
    // Light left and top edges against dark right and bottom ones make the face look raised.
    p.drawLine(0, h - 1, 0, 0);
    p.drawLine(0, 0, w - 1, 0);
    p.setPen(QColor(64, 64, 64));
    p.drawLine(w - 1, 0, w - 1, h - 1);
    p.drawLine(w - 1, h - 1, 0, h - 1);
    QFont f = p.font();
    // A face 24 high starts at 16 pixels and shrinks until the label fits; at 6 it stops, even if
    // the label is still too wide.
    int px = std::max(6, h - 8);
    f.setPixelSize(px);
    QString label = QString::fromUtf8(b->label.c_str());
    while (px > 6 && QFontMetrics(f).horizontalAdvance(label) > w - 4) f.setPixelSize(--px);
    p.setFont(f);
    p.setPen(ink);
    p.drawText(QRect(1, 1, w - 2, h - 2), Qt::AlignCenter, label);
    p.end();
    cache[key] = pm;
    return pm;
}

}  // namespace qtfront
