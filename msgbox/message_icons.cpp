#include "msgbox/message_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "msgbox/message_box_layout.h"

namespace nelvo {

namespace {

constexpr int kSize = 32;

// Colours of the 16-colour palette the icons were made for.
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kMaroon(0x80, 0x00, 0x00);
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kNavy(0x00, 0x00, 0x80);
const QColor kBlack(0x00, 0x00, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);

void drawDisc(QPainter& p, const QColor& fill, const QColor& edge) {
    p.setPen(QPen(edge, 1.5));
    p.setBrush(fill);
    p.drawEllipse(QRectF(2, 2, 28, 28));
}

void drawError(QPainter& p) {
    drawDisc(p, kRed, kMaroon);
    p.setPen(QPen(kWhite, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11, 11), QPointF(21, 21));
    p.drawLine(QPointF(21, 11), QPointF(11, 21));
}

void drawWarning(QPainter& p) {
    QPainterPath triangle;
    triangle.moveTo(16, 2.5);
    triangle.lineTo(30, 28.5);
    triangle.lineTo(2, 28.5);
    triangle.closeSubpath();
    p.setPen(QPen(kBlack, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kYellow);
    p.drawPath(triangle);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlack);
    QPainterPath bar;
    bar.moveTo(14.2, 10);
    bar.lineTo(17.8, 10);
    bar.lineTo(16.9, 20.5);
    bar.lineTo(15.1, 20.5);
    bar.closeSubpath();
    p.drawPath(bar);
    p.drawEllipse(QPointF(16, 24.3), 1.9, 1.9);
}

void drawInformation(QPainter& p) {
    drawDisc(p, kBlue, kNavy);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(16, 9.5), 2.2, 2.2);
    p.drawRoundedRect(QRectF(14, 13.5, 4, 11), 1, 1);
}

void drawQuestion(QPainter& p) {
    drawDisc(p, kBlue, kNavy);
    QPainterPath hook;
    const QRectF arc(11.5, 7, 9, 9);
    hook.arcMoveTo(arc, 160);
    hook.arcTo(arc, 160, -235);
    hook.lineTo(16, 17.5);
    hook.lineTo(16, 19.5);
    p.setPen(QPen(kWhite, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(16, 24), 2, 2);
}

}  // namespace

QPixmap messageIcon(int resourceNumber) {
    void (*draw)(QPainter&) = nullptr;
    switch (resourceNumber) {
    case mbicon::Error:
        draw = drawError;
        break;
    case mbicon::Warning:
        draw = drawWarning;
        break;
    case mbicon::Information:
        draw = drawInformation;
        break;
    case mbicon::Question:
        draw = drawQuestion;
        break;
    default:
        return QPixmap();
    }
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    return QPixmap::fromImage(image);
}

}  // namespace nelvo
