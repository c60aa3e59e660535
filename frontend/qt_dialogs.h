// The user interface of the windows: the system message box, the message dialog, the date
// text and the progress window. Callable from a worker thread: each call is carried out on
// the thread that owns the object (the UI thread), and the caller waits for its answer; the
// UI thread must meanwhile be handling events (runEngineWork sees to it). Notes are not shown:
// LoggingDialogs writes them to the update log.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "engine/user_dialogs.h"

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

namespace nelvo {

class QtUserDialogs : public QObject, public UserDialogs {
    Q_OBJECT
public:
    // `owner` owns the message boxes and the progress window; may be null.
    explicit QtUserDialogs(QWidget* owner = nullptr);
    ~QtUserDialogs() override;

    // A modal QMessageBox captioned "Nelvo", right to left, its text drawn through displayText,
    // with the buttons, default button
    // and icon that the style chooses (engine/message_style.h) and the message dialog's Hebrew
    // captions. Returns the Windows result code of the button pressed (Escape or the close
    // button: Cancel where there is one, else the only button).
    int SystemMessage(const std::string& text, int style) override;
    // SystemMessage's box with a third button, "מה ישתנה", when `whatWillChange` is set: it
    // opens a PreviewReportWindow, and the question is asked again once that closes.
    int AskToInstall(const std::string& prompt, const std::function<std::string()>& whatWillChange) override;
    // The right-to-left message dialog of msgbox/.
    int ShowMessageBox(const std::string& prompt, int style, const std::string& title) override;
    // endProgram(exitStatus()), from whichever thread calls it.
    [[noreturn]] void EndProgram() override;
    // fileDateText: the Hebrew short date and time, whatever the locale.
    std::string DateText(FileTime t) override;
    // Shows the progress window (not modal) and updates it; hides it when step.finished.
    // Does not wait for the UI thread: only the latest step is shown.
    void Progress(const ProgressStep& step) override;

    // The password dialog, owned by the window; "remember" writes the password into the
    // settings file (UpdaterSettings::rememberInvoicesPassword) and says so when it cannot.
    std::optional<std::string> AskPassword(const std::string& reason) override;

    // Testing aid: the report window open over the version question, or null.
    QDialog* reportWindow() const;

    // The progress window, once created (null before the first Progress call).
    QDialog* progressWindow() const;

    // Testing aid: answers queued here are taken, in order, by the next SystemMessage calls
    // instead of showing a box. nullopt empties the queue.
    static void setNextSystemAnswer(std::optional<int> code);

private:
    int systemMessageHere(const std::string& text, int style, const std::function<std::string()>& whatWillChange = {});
    // One box; returns kReportAsked when the button put in `*report` (if `report`) was pressed.
    static constexpr int kReportAsked = -100;
    int systemMessageBox(const std::string& text, int style, QPushButton** report);
    std::optional<std::string> askPasswordHere(const std::string& reason);
    void showProgressHere();

    QPointer<QWidget> owner_;
    QPointer<QDialog> progress_;  // a ProgressWindow
    QPointer<QDialog> lastReport_;
    std::mutex progressMutex_;
    std::optional<ProgressStep> pendingStep_;
};

}  // namespace nelvo
