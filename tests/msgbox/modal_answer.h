// Answers the message dialog that the code under test shows modally, so that no test can
// hang on it: a timer looks for the dialog as the active modal window and runs an action on
// it once it is active. Every wait is bounded; a dialog still open at the end of the bound
// is rejected and the answer reports it.
#pragma once

#include <functional>

#include <QApplication>
#include <QTimer>

#include "msgbox/frm_message_box.h"

class ModalAnswer : public QObject {
public:
    using Action = std::function<void(nelvo::frmMessageBox*)>;

    explicit ModalAnswer(Action action) : action_(std::move(action)) {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, &ModalAnswer::poll);
        timer_.start();
    }

    // The action ran on an active dialog.
    bool acted() const { return acted_; }
    // A dialog had to be rejected by the guard (never became active, or the action left it open).
    bool forced() const { return forced_; }

private:
    static constexpr int kMaxPolls = 1000;

    void poll() {
        auto* dialog = qobject_cast<nelvo::frmMessageBox*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (acted_ || ++polls_ > kMaxPolls) timer_.stop();
            return;
        }
        if (!acted_ && dialog->isActiveWindow()) {
            acted_ = true;
            polls_ = 0;
            action_(dialog);
            return;
        }
        if (++polls_ > kMaxPolls) {
            forced_ = true;
            dialog->reject();
        }
    }

    Action action_;
    QTimer timer_;
    int polls_ = 0;
    bool acted_ = false;
    bool forced_ = false;
};
