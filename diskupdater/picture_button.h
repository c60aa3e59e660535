// A button that shows a picture of a button face instead of a caption.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QPixmap>

namespace nelvo {

// Draws a button face reading `text`, `size` logical pixels at `dpr` device pixels per pixel:
// a light raised face with a thin border and the text centred in `font`.
QPixmap drawButtonFace(const QString& text, QSize size, const QFont& font, qreal dpr);

class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    // `faceText` is what the picture reads; it is also the button's text for accessibility.
    PictureButton(const QString& faceText, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPixmap face_;
    QSize faceSize_;
    qreal faceDpr_ = 0;
};

}  // namespace nelvo
