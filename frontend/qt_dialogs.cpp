#include "frontend/qt_dialogs.h"

#include <climits>
#include <deque>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "frontend/date_text.h"
#include "frontend/password_dialog.h"
#include "frontend/preview_report.h"
#include "frontend/updater_settings.h"
#include "frontend/program_end.h"
#include "msgbox/display_text.h"
#include "msgbox/message_box_layout.h"
#include "msgbox/show_message_box.h"

namespace nelvo {

namespace {

std::mutex g_hookMutex;
std::deque<int> g_nextAnswers;

std::optional<int> takeNextAnswer() {
    std::lock_guard lock(g_hookMutex);
    if (g_nextAnswers.empty()) return std::nullopt;
    const int a = g_nextAnswers.front();
    g_nextAnswers.pop_front();
    return a;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

QMessageBox::Icon iconOf(int style) {
    switch (messageBoxIconResource(style)) {
    case mbicon::Information:
        return QMessageBox::Information;
    case mbicon::Warning:
        return QMessageBox::Warning;
    case mbicon::Question:
        return QMessageBox::Question;
    case mbicon::Error:
        return QMessageBox::Critical;
    default:
        return QMessageBox::NoIcon;
    }
}

}  // namespace

class ProgressWindow : public QDialog {
public:
    explicit ProgressWindow(QWidget* owner) : QDialog(owner) {
        setObjectName(QStringLiteral("ProgressWindow"));
        setWindowTitle(QStringLiteral("Nelvo"));
        setLayoutDirection(Qt::RightToLeft);
        setModal(false);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        setWindowFlag(Qt::WindowCloseButtonHint, false);
        auto* layout = new QVBoxLayout(this);
        heading = new QLabel(QStringLiteral("מעדכן את מסדי הנתונים, נא להמתין..."), this);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        database = new QLabel(this);
        database->setObjectName(QStringLiteral("database"));
        path = new QLabel(this);
        path->setObjectName(QStringLiteral("path"));
        path->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
        company = new QLabel(this);
        company->setObjectName(QStringLiteral("company"));
        table = new QLabel(this);
        table->setObjectName(QStringLiteral("table"));
        rowsText = new QLabel(this);
        rowsText->setObjectName(QStringLiteral("rowsText"));
        rows = new QProgressBar(this);
        rows->setObjectName(QStringLiteral("rows"));
        // The styles draw a bar's own text badly in a right-to-left bar; the label says it.
        rows->setTextVisible(false);
        for (QWidget* w : {static_cast<QWidget*>(heading), static_cast<QWidget*>(database), static_cast<QWidget*>(path),
                           static_cast<QWidget*>(company), static_cast<QWidget*>(table),
                           static_cast<QWidget*>(rowsText), static_cast<QWidget*>(rows)})
            layout->addWidget(w);
        setFixedWidth(440);
    }

    void showStep(const ProgressStep& s) {
        if (s.finished) {
            hide();
            return;
        }
        if (s.databaseCount > 0)
            database->setText(QStringLiteral("מסד נתונים %1 מתוך %2").arg(s.databaseIndex).arg(s.databaseCount));
        else
            database->setText(QStringLiteral("מסד נתונים"));
        // The path reads left to right whatever the window's direction.
        path->setText(QChar(0x202A) + path->fontMetrics().elidedText(q(s.database), Qt::ElideMiddle, 400) +
                      QChar(0x202C));
        company->setVisible(s.companyCount > 0 || !s.company.empty());
        if (s.companyCount > 0)
            company->setText(
                QStringLiteral("חברה %1 מתוך %2: %3").arg(s.companyIndex).arg(s.companyCount).arg(q(s.company)));
        else
            company->setText(QStringLiteral("חברה: %1").arg(q(s.company)));
        table->setText(s.table.empty() ? QString() : QStringLiteral("טבלה: %1").arg(q(s.table)));
        const std::int64_t total = std::max<std::int64_t>(s.rowsTotal, 0);
        const std::int64_t done = std::clamp<std::int64_t>(s.rowsDone, 0, total > 0 ? total : s.rowsDone);
        if (total <= 0) {
            rows->setRange(0, 0);  // unknown: a busy bar
        } else if (total <= INT_MAX) {
            rows->setRange(0, static_cast<int>(total));
            rows->setValue(static_cast<int>(done));
        } else {
            rows->setRange(0, 1000);
            rows->setValue(static_cast<int>(done * 1000 / total));
        }
        rowsText->setText(total > 0 ? QStringLiteral("שורות: %1 מתוך %2").arg(done).arg(total)
                                    : QStringLiteral("שורות: %1").arg(done));
        if (!isVisible()) show();
    }

    QLabel* heading;
    QLabel* database;
    QLabel* path;
    QLabel* company;
    QLabel* table;
    QLabel* rowsText;
    QProgressBar* rows;
};

QtUserDialogs::QtUserDialogs(QWidget* owner) : owner_(owner) {}

QtUserDialogs::~QtUserDialogs() {
    // The window belongs to the owner when there is one.
    if (progress_ && !progress_->parent()) delete progress_.data();
}

int QtUserDialogs::SystemMessage(const std::string& text, int style) {
    if (QThread::currentThread() == thread()) return systemMessageHere(text, style);
    int answer = 0;
    QMetaObject::invokeMethod(
        this, [&] { answer = systemMessageHere(text, style); }, Qt::BlockingQueuedConnection);
    return answer;
}

QDialog* QtUserDialogs::reportWindow() const { return lastReport_; }

int QtUserDialogs::AskToInstall(const std::string& prompt, const std::function<std::string()>& whatWillChange) {
    if (!whatWillChange) return SystemMessage(prompt, mb::OkCancel);
    if (QThread::currentThread() == thread()) return systemMessageHere(prompt, mb::OkCancel, whatWillChange);
    int answer = 0;
    QMetaObject::invokeMethod(
        this, [&] { answer = systemMessageHere(prompt, mb::OkCancel, whatWillChange); }, Qt::BlockingQueuedConnection);
    return answer;
}

int QtUserDialogs::systemMessageHere(const std::string& text, int style,
                                     const std::function<std::string()>& whatWillChange) {
    noteMessageShown(style);
    if (std::optional<int> next = takeNextAnswer()) return *next;
    // The report opens over the question, which is asked again when it closes.
    for (;;) {
        QPushButton* report = nullptr;
        const int answer = systemMessageBox(text, style, whatWillChange ? &report : nullptr);
        if (answer != kReportAsked) {
            PreviewReportWindow::waitForUnfinishedReports();
            return answer;
        }
        PreviewReportWindow window(whatWillChange, owner_ ? owner_->window() : QApplication::activeWindow());
        lastReport_ = &window;
        window.exec();
        lastReport_ = nullptr;
    }
}

int QtUserDialogs::systemMessageBox(const std::string& text, int style, QPushButton** report) {
    QWidget* parent = owner_ ? owner_->window() : QApplication::activeWindow();
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("SystemMessage"));
    box.setWindowTitle(QStringLiteral("Nelvo"));
    box.setLayoutDirection(Qt::RightToLeft);
    box.setIcon(iconOf(style));
    box.setTextFormat(Qt::PlainText);
    box.setText(displayText(q(text)));
    box.setWindowModality(Qt::ApplicationModal);

    const MessageBoxButtonSet set = messageBoxButtonSet(style);
    std::vector<std::pair<QPushButton*, int>> buttons;
    // All buttons in one role keep the Windows order: the first stands at the right.
    for (int i = 0; i < set.count; ++i)
        buttons.emplace_back(box.addButton(set.captions[i], QMessageBox::ActionRole), set.codes[i]);
    box.setDefaultButton(buttons[messageBoxDefaultButton(style)].first);
    QPushButton* escape = nullptr;
    for (auto& [button, code] : buttons)
        if (code == mb::IdCancel) escape = button;
    if (!escape && buttons.size() == 1) escape = buttons[0].first;
    if (escape) box.setEscapeButton(escape);

    // Left of OK and Cancel, as a third choice that answers nothing.
    if (report) {
        *report = box.addButton(QString::fromUtf8(kWhatWillChangeCaption), QMessageBox::ActionRole);
        (*report)->setObjectName(QStringLiteral("WhatWillChange"));
    }

    box.exec();
    if (report && box.clickedButton() == *report) return kReportAsked;
    // Escape and the close button count as the escape button.
    QAbstractButton* pressed = box.clickedButton() ? box.clickedButton() : escape;
    int answer = buttons[0].second;
    for (auto& [button, code] : buttons)
        if (pressed == button) answer = code;
    return answer;
}

int QtUserDialogs::ShowMessageBox(const std::string& prompt, int style, const std::string& title) {
    if (QThread::currentThread() != thread()) {
        int answer = 0;
        QMetaObject::invokeMethod(
            this, [&] { answer = ShowMessageBox(prompt, style, title); }, Qt::BlockingQueuedConnection);
        return answer;
    }
    noteMessageShown(style);
    return nelvo::ShowMessageBox(q(prompt), style, q(title));
}

std::optional<std::string> QtUserDialogs::AskPassword(const std::string& reason) {
    if (QThread::currentThread() == thread()) return askPasswordHere(reason);
    std::optional<std::string> answer;
    QMetaObject::invokeMethod(
        this, [&] { answer = askPasswordHere(reason); }, Qt::BlockingQueuedConnection);
    return answer;
}

std::optional<std::string> QtUserDialogs::askPasswordHere(const std::string& reason) {
    const QString settingsFile = QString::fromStdString(UpdaterSettings::configPath().string());
    PasswordDialog dialog(q(reason), settingsFile, owner_ ? owner_->window() : QApplication::activeWindow());
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.password().isEmpty()) return std::nullopt;
    const std::string password = dialog.password().toStdString();
    if (dialog.remember()) {
        std::string error;
        if (!UpdaterSettings::rememberInvoicesPassword(password, error))
            systemMessageHere("לא ניתן היה לשמור את הסיסמה בקובץ " + settingsFile.toStdString() +
                                  "; העדכון ימשיך בסיסמה שהוקלדה, ובפעם הבאה היא תישאל שוב.\n" + error,
                              mb::Exclamation);
    }
    return password;
}

void QtUserDialogs::EndProgram() { endProgram(exitStatus()); }

std::string QtUserDialogs::DateText(FileTime t) { return fileDateText(t); }

void QtUserDialogs::Progress(const ProgressStep& step) {
    bool post;
    {
        std::lock_guard lock(progressMutex_);
        post = !pendingStep_.has_value();
        pendingStep_ = step;
    }
    if (QThread::currentThread() == thread())
        showProgressHere();
    else if (post)
        QMetaObject::invokeMethod(
            this, [this] { showProgressHere(); }, Qt::QueuedConnection);
}

void QtUserDialogs::showProgressHere() {
    std::optional<ProgressStep> step;
    {
        std::lock_guard lock(progressMutex_);
        step.swap(pendingStep_);
    }
    if (!step) return;
    if (!progress_) {
        if (step->finished) return;
        progress_ = new ProgressWindow(owner_ ? owner_->window() : nullptr);
    }
    static_cast<ProgressWindow*>(progress_.data())->showStep(*step);
}

QDialog* QtUserDialogs::progressWindow() const { return progress_; }

void QtUserDialogs::setNextSystemAnswer(std::optional<int> code) {
    std::lock_guard lock(g_hookMutex);
    if (code)
        g_nextAnswers.push_back(*code);
    else
        g_nextAnswers.clear();
}

}  // namespace nelvo
