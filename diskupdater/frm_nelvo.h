// FrmNelvo: the update window of NelvoDisk.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "diskupdater/common_dialog.h"
#include "frontend/disk_update.h"
#include "frontend/qt_dialogs.h"
#include "frontend/update_log.h"
#include "frontend/updater_settings.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace nelvo {

class PictureButton;

class FrmNelvo : public QWidget {
    Q_OBJECT
public:
    enum class State {
        Idle,      // ready for an action
        Waiting,   // a started program runs; its folder is read when it ends
        Updating,  // the version check and the pass run
        Ended,     // a test's ending hook ended the program
    };

    // Given the window's own dialogs, what the messages go through instead (kept alive by the
    // caller): a test's watch on them.
    using DialogsLayer = std::function<UserDialogs&(UserDialogs& windowDialogs)>;

    // Opens with the values of a fresh window. Every message is also written to `log`, if any.
    explicit FrmNelvo(const UpdaterSettings& settings, UpdateLog* log = nullptr, QWidget* parent = nullptr,
                      const DialogsLayer& layer = {});
    ~FrmNelvo() override;

    QGroupBox* Frame1;
    QLabel* Label1;
    QLineEdit* Text1;
    PictureButton* ComOut;
    PictureButton* CmdGo;
    PictureButton* ComExit;
    PictureButton* CmdRestore;  // puts the previous release back
    CommonDialog CommonDialog1;

    // The window's values and its engine.
    DiskUpdate& values() { return update_; }
    QtUserDialogs& dialogs() { return qtDialogs_; }
    State state() const { return state_; }
    // The exit code, when a test's ending hook ended the program.
    std::optional<int> endedWith() const { return endedWith_; }

    // Layout: twips at the screen's resolution (15 twips a pixel at 96 dpi).
    int twips(int value) const;

    static const char* const kLabelText;
    static const char* const kWaitingText;  // followed by the started file's name and "..."
    static const char* const kUpdatingText;
    static const char* const kRestoringText;

public slots:
    // The start action.
    void CmdGo_Click();
    // The browse action.
    void ComOut_Click();
    void ComExit_Click();
    // Puts back the program and the databases that the last update changed; asks first when
    // some of them changed since.
    void CmdRestore_Click();

signals:
    // An action has come back to the idle window, or ended the program.
    void actionFinished();
    void programEnded(int exitCode);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void guarded(const std::function<void()>& step);
    void awaitProgram(std::unique_ptr<platform::StartedProcess> process, const QString& name);
    void checkStarted();
    void afterLaunch();
    void setState(State state, const QString& waitingFor = {});

    QtUserDialogs qtDialogs_;
    UserDialogs* layered_;
    std::unique_ptr<LoggingDialogs> logging_;
    UserDialogs* ui_;
    DiskUpdate update_;
    State state_ = State::Idle;
    std::optional<int> endedWith_;
    std::unique_ptr<platform::StartedProcess> started_;
    QTimer* startedTimer_;
};

// The window's font: Arial bold, or a font with the same metrics and Hebrew glyphs where
// Arial is missing.
QFont arialBold(qreal pointSize);

}  // namespace nelvo
