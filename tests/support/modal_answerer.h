// Answers the modal windows that the code under test opens, so that no test can hang on one:
// a timer looks at the active modal window on every turn of the event loop (a modal's own
// loop runs it too) and hands each new one to the test's answer. Bounded: a window that the
// answer leaves open (or is not ready for) longer than the bound is rejected, and forced()
// says so.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "screenshots.h"

namespace nelvo::test {

inline constexpr int kModalBoundMs = 30000;

class ModalAnswerer : public QObject {
public:
    // Called with each new modal window; returns false while the window is not ready for it
    // (it is offered again on the next turn). An empty answer leaves every window to the bound.
    using Answer = std::function<bool(QWidget*)>;

    explicit ModalAnswerer(Answer answer, int boundMs = kModalBoundMs) : answer_(std::move(answer)), bound_(boundMs) {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
        timer_.start();
    }

    // A window had to be closed: the answer did not close it within the bound.
    bool forced() const { return forced_; }
    // What each forced window showed: its title, and the text of its box or first label.
    const QStringList& closedByForce() const { return closed_; }

protected:
    // Closes a window the answer has nothing for, and counts it as forced.
    void force(QWidget* w) {
        forced_ = true;
        QString text = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w))
            text += QStringLiteral(": ") + box->text();
        else if (auto* label = w->findChild<QLabel*>())
            text += QStringLiteral(": ") + label->text();
        closed_ << text;
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        else
            w->close();
    }

private:
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        if (w != current_) {  // a QPointer: a new window at a freed one's address is new too
            current_ = w;
            answered_ = false;
            since_.start();
        }
        if (!answered_ && answer_) answered_ = answer_(w);
        if (current_ && current_->isVisible() && current_ == QApplication::activeModalWidget() &&
            since_.elapsed() >= bound_)
            force(current_);
    }

    Answer answer_;
    int bound_;
    QTimer timer_;
    QPointer<QWidget> current_;
    QElapsedTimer since_;
    bool answered_ = false;
    bool forced_ = false;
    QStringList closed_;
};

// Leaves every modal window to the bound: a forgotten answer fails a test instead of hanging
// it. A bound of 0 closes each window at once, for tests in which no window may open at all.
class ModalGuard : public ModalAnswerer {
public:
    explicit ModalGuard(int boundMs = kModalBoundMs) : ModalAnswerer({}, boundMs) {}
    bool tripped() const { return forced(); }
    const QStringList& seen() const { return closedByForce(); }
};

// Runs `action` once, on the first window of type W once it is the active window.
template <class W>
class AnswerOnce : public ModalAnswerer {
public:
    explicit AnswerOnce(std::function<void(W*)> action, int boundMs = kModalBoundMs)
        : ModalAnswerer(
              [this, action = std::move(action)](QWidget* w) {
                  if (acted_) return true;
                  auto* window = qobject_cast<W*>(w);
                  if (!window || !window->isActiveWindow()) return false;
                  acted_ = true;
                  action(window);
                  return true;
              },
              boundMs) {}
    bool acted() const { return acted_; }

private:
    bool acted_ = false;
};

// What a system message box showed when it was answered.
struct SeenBox {
    QString title;
    QString text;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttonsRightToLeft;  // captions as they stand on screen, from the right
    QString defaultButton;
    bool onUiThread = false;
};

// Presses a button in each QMessageBox in turn, noting what the box showed. Each entry is the
// caption to press; "<escape>" presses Escape and "<close>" closes the box by its title bar. A
// box that no entry is left for, or whose caption is missing, is rejected as forced.
class BoxAnswerer : public ModalAnswerer {
public:
    explicit BoxAnswerer(std::deque<QString> presses, std::function<void(QMessageBox*)> onShown = {})
        : ModalAnswerer([this](QWidget* w) { return answer(w); }),
          presses_(std::move(presses)),
          onShown_(std::move(onShown)) {}

    const std::vector<SeenBox>& seen() const { return seen_; }
    bool allUsed() const { return presses_.empty(); }

private:
    bool answer(QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) return false;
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
            force(box);
            return true;
        }
        const QString press = presses_.front();
        presses_.pop_front();
        if (press == QLatin1String("<escape>")) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &key);
        } else if (press == QLatin1String("<close>")) {
            box->close();
        } else {
            const QList<QAbstractButton*> all = box->buttons();
            auto found = std::find_if(all.begin(), all.end(), [&](QAbstractButton* b) { return b->text() == press; });
            if (found == all.end())
                force(box);
            else
                (*found)->click();
        }
        return true;
    }

    std::deque<QString> presses_;
    std::function<void(QMessageBox*)> onShown_;
    std::vector<SeenBox> seen_;
};

}  // namespace nelvo::test
