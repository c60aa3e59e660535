#include "netupdater/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace nelvo::net {

namespace {

// A hill line across the whole width: a sum of two gentle waves.
QPainterPath hill(double w, double h, double base, double amp, double phase, double waves) {
    QPainterPath p;
    p.moveTo(0, h);
    const int steps = 64;
    for (int i = 0; i <= steps; ++i) {
        const double x = w * i / steps;
        const double t = double(i) / steps;
        const double y = base - amp * (0.65 * std::sin(t * waves * M_PI + phase) +
                                       0.35 * std::sin(t * waves * 2.3 * M_PI + phase * 1.7));
        p.lineTo(x, y);
    }
    p.lineTo(w, h);
    p.closeSubpath();
    return p;
}

}  // namespace

QImage backgroundPicture(QSize size) {
    QImage img(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    const double w = img.width(), h = img.height();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0.0, QColor(214, 230, 243));
    sky.setColorAt(0.55, QColor(240, 243, 238));
    sky.setColorAt(1.0, QColor(247, 241, 226));
    p.fillRect(img.rect(), sky);

    QRadialGradient sun(w * 0.78, h * 0.28, std::max(w, h) * 0.35);
    sun.setColorAt(0.0, QColor(255, 250, 228, 210));
    sun.setColorAt(0.25, QColor(255, 244, 214, 110));
    sun.setColorAt(1.0, QColor(255, 244, 214, 0));
    p.fillRect(img.rect(), sun);

    // Haze clouds: flattened soft ellipses.
    for (const auto& [cx, cy, rx, ry] :
         {std::tuple{0.18, 0.22, 0.20, 0.06}, {0.45, 0.12, 0.16, 0.045}, {0.62, 0.34, 0.22, 0.05}}) {
        QRadialGradient c(0, 0, 1);
        c.setColorAt(0.0, QColor(255, 255, 255, 150));
        c.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.save();
        p.translate(w * cx, h * cy);
        p.scale(w * rx, h * ry * 2.0);
        p.setBrush(c);
        p.drawEllipse(QPointF(0, 0), 1.0, 1.0);
        p.restore();
    }

    p.setBrush(QColor(196, 211, 222));
    p.drawPath(hill(w, h, h * 0.62, h * 0.10, 0.6, 1.6));
    p.setBrush(QColor(190, 214, 196));
    p.drawPath(hill(w, h, h * 0.72, h * 0.08, 2.1, 2.2));

    QLinearGradient lake(0, h * 0.78, 0, h);
    lake.setColorAt(0.0, QColor(206, 224, 232));
    lake.setColorAt(1.0, QColor(226, 236, 236));
    p.setBrush(lake);
    p.drawRect(QRectF(0, h * 0.80, w, h * 0.20));

    p.setBrush(QColor(201, 221, 190));
    p.drawPath(hill(w, h, h * 0.90, h * 0.07, 4.0, 1.3));
    p.end();
    return img;
}

QImage updaterIcon(int pixels) {
    const int n = std::max(pixels, 8);
    QImage img(n, n, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(n / 48.0, n / 48.0);

    // Globe.
    QRadialGradient sea(QPointF(19, 15), 22);
    sea.setColorAt(0.0, QColor(120, 190, 240));
    sea.setColorAt(1.0, QColor(30, 100, 175));
    p.setPen(QPen(QColor(20, 70, 130), 1.2));
    p.setBrush(sea);
    p.drawEllipse(QPointF(22, 20), 17, 17);
    p.setPen(QPen(QColor(230, 244, 255, 200), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(22, 20), 7, 17);
    p.drawLine(QPointF(5, 20), QPointF(39, 20));
    p.drawLine(QPointF(8, 11.5), QPointF(36, 11.5));
    p.drawLine(QPointF(8, 28.5), QPointF(36, 28.5));

    // Tray.
    p.setPen(QPen(QColor(40, 90, 40), 1.2));
    p.setBrush(QColor(120, 185, 90));
    p.drawRoundedRect(QRectF(18, 38, 28, 8), 2, 2);

    // Arrow down into the tray.
    QPainterPath arrow;
    arrow.moveTo(28, 17);
    arrow.lineTo(36, 17);
    arrow.lineTo(36, 30);
    arrow.lineTo(42, 30);
    arrow.lineTo(32, 41);
    arrow.lineTo(22, 30);
    arrow.lineTo(28, 30);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(150, 70, 0), 1.2));
    p.setBrush(QColor(250, 160, 40));
    p.drawPath(arrow);
    p.end();
    return img;
}

}  // namespace nelvo::net
