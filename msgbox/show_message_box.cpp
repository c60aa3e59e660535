/*
 * Answers a prompt in one of three ways, tried in order: a preset answer, the default button's
 * code, or a modal dialog. The preset sits in a single slot guarded by a mutex and is emptied as
 * it is read, so it serves one call.
 */
#include "msgbox/show_message_box.h"

#include <mutex>

#include <QApplication>
#include <QPointer>

#include "msgbox/frm_message_box.h"
#include "msgbox/message_box_layout.h"

namespace nelvo {

namespace {

std::mutex g_mutex;
std::optional<int> g_nextAnswer;

std::optional<int> takeNextAnswer() {
    std::lock_guard lock(g_mutex);
    std::optional<int> answer = g_nextAnswer;
    g_nextAnswer.reset();
    return answer;
}

}  // namespace

int ShowMessageBox(const QString& prompt, int buttons, const QString& title) {
    if (const std::optional<int> answer = takeNextAnswer()) return *answer;
    // The cast also fails for a plain QCoreApplication, which cannot show widgets.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return messageBoxDefaultResult(buttons);

    QPointer<frmMessageBox> dialog = new frmMessageBox(QApplication::activeWindow());
    dialog->SetParam(prompt, buttons, title);
    dialog->exec();
    // The owner may have been destroyed meanwhile, and the dialog with it.
    int result = messageBoxDefaultResult(buttons);
    if (dialog) {
        result = dialog->m_Result;
        delete dialog;
    }
    return result;
}

void setNextMessageBoxAnswer(std::optional<int> code) {
    std::lock_guard lock(g_mutex);
    g_nextAnswer = code;
}

void clearNextMessageBoxAnswer() { setNextMessageBoxAnswer(std::nullopt); }

}  // namespace nelvo
