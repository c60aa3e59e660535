#include "diskupdater/disk_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace nelvo {

QImage drawDiskIcon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    // Rounded tile.
    QLinearGradient tile(0, 0, 0, 64);
    tile.setColorAt(0, QColor(0x2f, 0x6f, 0xc6));
    tile.setColorAt(1, QColor(0x1b, 0x45, 0x8a));
    QPainterPath tilePath;
    tilePath.addRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.fillPath(tilePath, tile);

    // The disk.
    QRadialGradient disk(QPointF(32, 38), 22);
    disk.setColorAt(0.0, QColor(0xff, 0xff, 0xff));
    disk.setColorAt(0.7, QColor(0xdd, 0xe6, 0xf2));
    disk.setColorAt(1.0, QColor(0xa9, 0xb9, 0xd0));
    p.setPen(QPen(QColor(0x10, 0x2c, 0x5a), 1.2));
    p.setBrush(disk);
    p.drawEllipse(QPointF(32, 38), 20, 20);
    p.setBrush(QColor(0x1b, 0x45, 0x8a));
    p.drawEllipse(QPointF(32, 38), 5, 5);

    // The arrow: the update going into the disk.
    QPainterPath arrow;
    arrow.moveTo(27, 6);
    arrow.lineTo(37, 6);
    arrow.lineTo(37, 20);
    arrow.lineTo(45, 20);
    arrow.lineTo(32, 33);
    arrow.lineTo(19, 20);
    arrow.lineTo(27, 20);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0x7a, 0x3d, 0x00), 1.2));
    p.setBrush(QColor(0xf5, 0x9e, 0x1b));
    p.drawPath(arrow);
    p.end();
    return img;
}

}  // namespace nelvo
