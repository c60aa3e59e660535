/*
 * Builds two right-to-left dialogs and lets a preset answer stand in for either. In both classes
 * create() only builds, while the asking method shows the dialog modally, reads the answer and
 * deletes it. The presets are globals without a lock, so set them and ask on the same thread.
 */
#include "netupdater/download_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace nelvo::net {

namespace {

// An empty text held here is still an answer (Cancel); only nullopt lets the dialog open.
std::optional<QString> nextSaveAnswer;
QString lastProposal;
std::optional<RunningDownloadQuestion::Choice> nextChoice;
std::function<void()> whileAskingHook;

}  // namespace

QFileDialog* SaveDialog::create(QWidget* parent, const QString& proposedFile) {
    // For /home/a/x.zip the dialog opens in /home/a with x.zip as the file name.
    const QFileInfo proposed(proposedFile);
    auto* dialog = new QFileDialog(parent, QStringLiteral("שמירת קובץ"), proposed.absolutePath());
    dialog->setObjectName(QStringLiteral("saveDialog"));
    // The desktop's own dialog may not follow the layout direction or the labels below.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // AcceptSave brings Qt's own question before an existing file is replaced, as long as
    // DontConfirmOverwrite stays unset.
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLayoutDirection(Qt::RightToLeft);
    dialog->setNameFilter(QStringLiteral("כל הקבצים (*)"));
    dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("שמירה בתיקייה:"));
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("שם הקובץ:"));
    dialog->setLabelText(QFileDialog::FileType, QStringLiteral("סוג הקובץ:"));
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("שמור"));
    dialog->setLabelText(QFileDialog::Reject, QStringLiteral("ביטול"));
    dialog->selectFile(proposed.fileName());
    return dialog;
}

QString SaveDialog::getSaveFileName(QWidget* parent, const QString& proposedFile) {
    // Recorded before the preset is looked at, so the proposal can be read back whether or not the
    // dialog opens.
    lastProposal = proposedFile;
    if (nextSaveAnswer) return *std::exchange(nextSaveAnswer, std::nullopt);
    QFileDialog* dialog = create(parent, proposedFile);
    dialog->setWindowModality(Qt::ApplicationModal);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // Copied out before the dialog is deleted. The list may hold an entry even after a cancel, so
    // the result depends on accepted as well.
    const QStringList files = dialog->selectedFiles();
    delete dialog;
    return accepted && !files.isEmpty() ? files.first() : QString();
}

void SaveDialog::setNextAnswer(std::optional<QString> answer) { nextSaveAnswer = std::move(answer); }

QString SaveDialog::lastProposedFile() { return lastProposal; }

QMessageBox* RunningDownloadQuestion::create(QWidget* parent, const QStringList& names) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("runningDownloadQuestion"));
    box->setWindowTitle(QStringLiteral("Nelvo"));
    box->setLayoutDirection(Qt::RightToLeft);
    box->setIcon(QMessageBox::Question);
    QString text = names.size() == 1 ? QStringLiteral("הורדת הקובץ הזה עדיין לא הסתיימה:")
                                     : QStringLiteral("הורדת הקבצים האלה עדיין לא הסתיימה:");
    for (const QString& name : names) text += QStringLiteral("\n") + name;
    box->setText(text);
    box->setInformativeText(
        QStringLiteral("קובץ שלא הורד עד סופו לא יותקן.\n"
                       "להמתין לסיום ההורדה, או לבטל אותה ולהמשיך בעדכון?"));
    QPushButton* wait = box->addButton(QStringLiteral("המתן לסיום"), QMessageBox::AcceptRole);
    wait->setObjectName(QStringLiteral("waitButton"));
    QPushButton* cancel = box->addButton(QStringLiteral("בטל את ההורדה"), QMessageBox::DestructiveRole);
    // ask() recognises this button by its object name, so the two strings must stay equal.
    cancel->setObjectName(QStringLiteral("cancelDownloadButton"));
    box->setDefaultButton(wait);
    box->setEscapeButton(wait);
    return box;
}

RunningDownloadQuestion::Choice RunningDownloadQuestion::ask(QWidget* parent, const QStringList& names) {
    if (nextChoice) {
        // The hook is moved out first, so it runs once, and it runs before the answer is returned,
        // so downloads can end while the question counts as open.
        if (const auto hook = std::exchange(whileAskingHook, {})) hook();
        return *std::exchange(nextChoice, std::nullopt);
    }
    QMessageBox* box = create(parent, names);
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    // No clicked button counts as Wait.
    const bool cancel =
        box->clickedButton() && box->clickedButton()->objectName() == QLatin1String("cancelDownloadButton");
    delete box;
    return cancel ? CancelDownloads : Wait;
}

void RunningDownloadQuestion::setNextAnswer(std::optional<Choice> choice, std::function<void()> whileAsking) {
    nextChoice = choice;
    // ask() runs the hook only beside a preset choice, so without a choice it is dropped.
    whileAskingHook = choice ? std::move(whileAsking) : std::function<void()>();
}

}  // namespace nelvo::net
