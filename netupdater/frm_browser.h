// The download window: an embedded browser on the vendor's download page. The user saves
// the update's files through it; closing it runs the update run once.
#pragma once

#include <functional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QTimer;
class QWebEngineDownloadRequest;
class QWebEngineNewWindowRequest;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace nelvo::net {

class DownloadProgressWindow;

class frmBrowser : public QWidget {
    Q_OBJECT
public:
    // `proposedFolder` (a native path) is where the save dialog proposes to save downloads.
    // `onClosing` is the update run: called once, inside the closing, and waited for.
    frmBrowser(QString proposedFolder, std::function<void()> onClosing, QWidget* parent = nullptr);
    ~frmBrowser() override;

    // Asked when the window closes, once no download runs, before the update run: false keeps
    // the window open (the user has been told what is still to download). Empty: it closes.
    void setCloseCheck(std::function<bool()> check) { closeCheck_ = std::move(check); }

    // Without a download address: shows, in place of a blank page, a Hebrew page that says no
    // address is set and where to set it (`settingsFile`). Call before the window is shown.
    void showNoAddress(const QString& settingsFile);

    // Stores the start address (despite its name, which is the product's own, it gets nothing);
    // call before the window is shown.
    void Get_StartingAddress(QString AdrStr);

    // True from a navigation's start until its page has finished loading.
    bool Busy() const;
    // The name of the page shown: its title.
    QString LocationName() const;

    // How many accepted downloads have not ended yet.
    int runningDownloads() const;
    // Every download accepted so far, in order.
    QList<QWebEngineDownloadRequest*> downloads() const;
    // The downloads panel at the window's foot, once a download has been accepted.
    DownloadProgressWindow* downloadsWindow() const { return downloads_; }
    QWebEngineProfile* profile() const { return profile_; }
    // The pages of other hosts that the page opened in a new window, handed to the user's own
    // browser, in order.
    const QList<QUrl>& openedElsewhere() const { return openedElsewhere_; }
    // How many certificate errors the window has refused.
    int refusedCertificates() const { return refusedCertificates_; }

    QWebEngineView* brwWebBrowser;
    QTimer* timTimer;
    QWidget* picAddress;

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Download {
        QPointer<QWebEngineDownloadRequest> request;
        QString path;        // the chosen native path
        bool existedBefore;  // a file was at `path` when the download was accepted
        bool ended = false;
    };

    void Form_Load();
    void Navigate(const QString& address);
    void timTimer_Timer();
    static bool sameHost(const QUrl& a, const QUrl& b);
    void onNewWindowRequested(QWebEngineNewWindowRequest& request);
    void onDownloadRequested(QWebEngineDownloadRequest* download);
    void onDownloadStateChanged(QWebEngineDownloadRequest* download);
    // Lets the closing go on now (true), or arranges for it to go on once every running
    // download has ended (false).
    bool settleDownloadsBeforeClosing();
    void fitBrowser();

    QString startAddress_;
    QString noAddressHtml_;  // the page shown when there is no start address
    QString proposedFolder_;
    std::function<void()> onClosing_;
    std::function<bool()> closeCheck_;
    QWebEngineProfile* profile_;
    QWebEnginePage* page_;
    DownloadProgressWindow* downloads_ = nullptr;
    QList<Download> downloadList_;
    QList<QUrl> openedElsewhere_;
    QList<QPointer<QWebEnginePage>> unseenPages_;  // other hosts' windows, loaded unseen
    QSize browserSize_;                            // from the screen, set by the load steps
    int refusedCertificates_ = 0;
    bool loaded_ = false;
    bool navigating_ = false;
    bool closeWhenDownloadsEnd_ = false;
    bool updateRunning_ = false;
    bool updateRunDone_ = false;
};

}  // namespace nelvo::net
