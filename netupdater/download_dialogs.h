// The two questions that downloads raise: where to save a file, and what to do with a
// download that is still running when the download window closes. Both sit behind a
// next-answer hook so that a test never meets a modal window it cannot answer.
#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace nelvo::net {

class SaveDialog {
public:
    // Asks where to save a download, proposing `proposedFile` (a native path). Returns the
    // chosen native path, or an empty text when the user cancels. An existing file is
    // replaced only after the user has confirmed it.
    static QString getSaveFileName(QWidget* parent, const QString& proposedFile);

    // The dialog that getSaveFileName shows, not yet shown; for tests and pictures of it.
    static QFileDialog* create(QWidget* parent, const QString& proposedFile);

    // Testing aid: the next getSaveFileName returns `answer` without showing anything;
    // an empty text answers Cancel. nullopt takes the hook away.
    static void setNextAnswer(std::optional<QString> answer);
    // Testing aid: the file that the last getSaveFileName proposed.
    static QString lastProposedFile();
};

class RunningDownloadQuestion {
public:
    enum Choice { Wait, CancelDownloads };

    // Asks whether to wait for the downloads `names` or to cancel them. Escape and the
    // close button mean Wait: nothing is lost, and the user may close again.
    static Choice ask(QWidget* parent, const QStringList& names);

    // The message box that ask shows, not yet shown; for tests and pictures of it.
    static QMessageBox* create(QWidget* parent, const QStringList& names);

    // Testing aid: the next ask returns `choice` without showing anything; `whileAsking`, if
    // given, runs first, as the user's time with the question open. nullopt takes the hook away.
    static void setNextAnswer(std::optional<Choice> choice, std::function<void()> whileAsking = {});
};

}  // namespace nelvo::net
