/*
 * Paints a push button from a cached picture of its face. The face is rendered once at the
 * screen's device resolution and kept until the size or pixel ratio changes; each paint then adds
 * the disabled, pressed and focused looks on top without touching the cache. Mouse and key
 * handling stay with QAbstractButton, except that Enter also clicks.
 */
#include "diskupdater/picture_button.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace nelvo {

QPixmap drawButtonFace(const QString& text, QSize size, const QFont& font, qreal dpr) {
    // The pixmap holds device pixels, but its ratio lets the painter work in logical ones: 100 x
    // 25 at a ratio of 2 is stored as 200 x 50 and still drawn on as 100 x 25.
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel border on whole pixels: at 0.5 it covers 0 to 1,
    // neither blurred nor cut off at the edge.
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0.0, QColor(0xfd, 0xfd, 0xfb));
    fill.setColorAt(0.5, QColor(0xec, 0xeb, 0xe6));
    fill.setColorAt(1.0, QColor(0xd2, 0xd0, 0xc8));
    QPainterPath path;
    path.addRoundedRect(r, 3, 3);
    p.fillPath(path, fill);
    p.setPen(QPen(QColor(0x7a, 0x78, 0x70), 1));
    p.drawPath(path);
    // A highlight along the top edge gives the face its raised look.
    p.setPen(QPen(QColor(255, 255, 255, 200), 1));
    p.drawLine(QPointF(r.left() + 3, r.top() + 1.5), QPointF(r.right() - 3, r.top() + 1.5));
    p.setPen(QColor(0x1a, 0x1a, 0x1a));
    p.setFont(font);
    p.setLayoutDirection(Qt::RightToLeft);
    p.drawText(QRectF(QPointF(0, 0), QSizeF(size)), Qt::AlignCenter, text);
    return pm;
}

PictureButton::PictureButton(const QString& faceText, QWidget* parent) : QAbstractButton(parent) {
    setText(faceText);
    setAccessibleName(faceText);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

// Asks for the size it already has, so the geometry given by the owner stands.
QSize PictureButton::sizeHint() const { return size(); }

void PictureButton::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    if (face_.isNull() || faceSize_ != size() || faceDpr_ != dpr) {
        face_ = drawButtonFace(text(), size(), font(), dpr);
        faceSize_ = size();
        faceDpr_ = dpr;
    }
    QPainter p(this);
    QPixmap shown = face_;
    if (!isEnabled()) {
        QStyleOption option;
        option.initFrom(this);
        // Derived afresh from the face at each paint, so enabling the button again needs no redraw
        // of the cache.
        shown = style()->generatedIconPixmap(QIcon::Disabled, face_, &option);
    }
    // Pressed: the picture moves down and right, as a picture button's does.
    const QPoint offset = isDown() ? QPoint(1, 1) : QPoint(0, 0);
    p.drawPixmap(offset, shown);
    if (isDown()) {
        p.setPen(QColor(0, 0, 0, 60));
        // An outline drawn with a one-pixel pen reaches one pixel past its rectangle's right and
        // bottom, hence the -1.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

void PictureButton::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused button, as on Windows.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

}  // namespace nelvo
