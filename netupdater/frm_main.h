// NelvoNet's main window object: the start-up that opens the download window, and the
// update run CmdGo that the download window calls when it closes. The object owns the
// program's engine and outlives its window, which the user normally never sees.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QPointer>
#include <QWidget>

#include "engine/engine.h"
#include "frontend/net_update.h"
#include "frontend/updater_settings.h"
#include "netupdater/frm_browser.h"

class QLabel;
class QPushButton;

namespace nelvo::net {

// The main window as it shows after a failed start-up: a background picture, the button
// Command3 "סגור" and the icon Image1, laid out in twips at the screen's dpi.
class FrmMainWindow : public QWidget {
    Q_OBJECT
public:
    explicit FrmMainWindow(QWidget* parent = nullptr);

    QPushButton* Command3;
    QLabel* Image1;
    // Why start-up stopped, in Hebrew; empty until setReason.
    QLabel* lblReason;

    // Says in the window why start-up stopped.
    void setReason(const QString& text);

    // Called when the window closes, however it is closed; empty: nothing happens.
    std::function<void()> onClosed;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

class FrmMain {
public:
    // `ui` answers every message of the update run; it must outlive the object.
    FrmMain(UserDialogs& ui, UpdaterSettings settings);
    ~FrmMain();
    FrmMain(const FrmMain&) = delete;
    FrmMain& operator=(const FrmMain&) = delete;

    // Start-up: creates the main window invisibly, sets the folders, empties the staging
    // folder, opens the download window on the download page and closes the main window.
    // A failing step stops start-up there without a message (it is noted in the log) and
    // the main window is shown; its "סגור" ends the program. Returns true when start-up
    // went through. Needs a QApplication.
    bool startUp();

    // Deletes every file directly in the staging folder; subfolders stay. Throws Failure.
    void ClearStagingFolder();

    // True when the installation holds the record of an update that has not finished (or one
    // that cannot be read): the staging folder then holds that update's files, and is kept.
    bool unfinishedUpdateRecorded() const;
    // True when a file lies directly in the staging folder.
    bool stagingHoldsFiles() const;
    // True when start-up kept the staging folder for an interrupted update.
    bool keptInterruptedUpdate() const { return keptInterrupted_; }

    // Where the product was looked for, for the window that says it was not found.
    void setSearchedPlaces(std::string text) { searchedPlaces_ = std::move(text); }

    // The update run: checks that the product is installed, runs the version check and the
    // staged-file pass over the staging folder, with every message modal. Returns when the
    // run is over, unless the program ends inside it.
    void CmdGo();

    // With UpdatePublicKey set, asked as the download window closes: when files of the signed
    // update are missing or cut short, names them and asks whether to go back and download
    // them (false: the window stays open) or to close all the same (true).
    bool downloadsComplete();

    // How the program ends once its last window is gone: after the update run (with the exit
    // status) and after "סגור" on a failed start-up (with kExitFailure). Defaults to
    // leaving the application's event loop with that status.
    void setProgramEnd(std::function<void(int exitCode)> end);

    Engine& engine() { return update_.engine; }
    const std::string& installFolder() const { return update_.installFolder; }
    const std::string& stagingFolder() const { return update_.stagingFolder; }
    // The main window while it exists (null once closed).
    FrmMainWindow* window() const { return window_; }
    // The download window while it exists.
    frmBrowser* browser() const { return browser_; }
    // How many times CmdGo has run.
    int updateRuns() const { return updateRuns_; }

private:
    void endProgram(int exitCode);

    UserDialogs& ui_;
    UpdaterSettings settings_;
    NetUpdate update_;
    QPointer<FrmMainWindow> window_;
    QPointer<frmBrowser> browser_;
    std::function<void(int)> programEnd_;
    int updateRuns_ = 0;
    bool keptInterrupted_ = false;
    std::string searchedPlaces_;
};

}  // namespace nelvo::net
