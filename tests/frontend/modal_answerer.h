// Answers the system message boxes that the code under test shows modally: a timer finds the
// active modal QMessageBox, notes what it shows and presses the button with the wanted caption.
// Bounded: a box that no wanted answer is left for, or that stays open, is rejected, and the
// answerer reports it, so no test can hang on a box.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace nelvo::test {

// What a box showed when it was answered.
struct SeenBox {
    QString title;
    QString text;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttonsRightToLeft;  // captions as they stand on screen, from the right
    QString defaultButton;
    bool onUiThread = false;
};

class ModalAnswerer : public QObject {
public:
    // Each entry is the caption to press in the next box; "<escape>" presses Escape and
    // "<close>" closes the box by its title bar.
    explicit ModalAnswerer(std::deque<QString> presses, std::function<void(QMessageBox*)> onShown = {})
        : presses_(std::move(presses)), onShown_(std::move(onShown)) {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
        timer_.start();
    }

    const std::vector<SeenBox>& seen() const { return seen_; }
    // A box had to be rejected because no answer was left or it would not close.
    bool forced() const { return forced_; }
    bool allUsed() const { return presses_.empty(); }

private:
    static constexpr int kMaxPollsOnOneBox = 3000;

    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        if (box == current_) {
            if (++polls_ > kMaxPollsOnOneBox) {
                forced_ = true;
                box->reject();
            }
            return;
        }
        current_ = box;
        polls_ = 0;
        SeenBox s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.direction = box->layoutDirection();
        s.icon = box->icon();
        s.onUiThread = box->thread() == QApplication::instance()->thread();
        QList<QAbstractButton*> buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
            return a->mapToGlobal(QPoint(0, 0)).x() > b->mapToGlobal(QPoint(0, 0)).x();
        });
        for (QAbstractButton* b : buttons) s.buttonsRightToLeft << b->text();
        if (box->defaultButton()) s.defaultButton = box->defaultButton()->text();
        seen_.push_back(s);
        if (onShown_) onShown_(box);
        if (presses_.empty()) {
            forced_ = true;
            box->reject();
            return;
        }
        const QString press = presses_.front();
        presses_.pop_front();
        if (press == QLatin1String("<escape>")) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &key);
        } else if (press == QLatin1String("<close>")) {
            box->close();
        } else {
            for (QAbstractButton* b : box->buttons())
                if (b->text() == press) {
                    b->click();
                    return;
                }
            forced_ = true;
            box->reject();
        }
    }

    std::deque<QString> presses_;
    std::function<void(QMessageBox*)> onShown_;
    std::vector<SeenBox> seen_;
    QTimer timer_;
    QPointer<QMessageBox> current_;  // null again once the box is gone, whatever its address
    int polls_ = 0;
    bool forced_ = false;
};

// A last line of defence for tests that answer boxes by hooks: any modal window that stays
// open for `bound` is closed, and tripped() says so, so a forgotten answer fails instead of
// hanging the test.
class ModalGuard : public QObject {
public:
    explicit ModalGuard(int boundMs = 30000) : bound_(boundMs) {
        timer_.setInterval(50);
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (w != seen_ || !w) {
                seen_ = w;
                elapsed_ = 0;
                return;
            }
            elapsed_ += timer_.interval();
            if (elapsed_ >= bound_) {
                tripped_ = true;
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
                else w->close();
            }
        });
        timer_.start();
    }
    bool tripped() const { return tripped_; }

private:
    QTimer timer_;
    QPointer<QWidget> seen_;
    int bound_;
    int elapsed_ = 0;
    bool tripped_ = false;
};

// The folder for rendered windows: $NELVO_SCREENSHOTS, else ./screenshots. Made if missing.
inline QString screenshotFolder() {
    QString folder = qEnvironmentVariable("NELVO_SCREENSHOTS", QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    return folder;
}

}  // namespace nelvo::test
