#include "netupdater/frm_browser.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickWidget>
#include <QScreen>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "msgbox/twips.h"
#include "netupdater/download_dialogs.h"
#include "netupdater/download_progress.h"
#include "netupdater/pictures.h"

namespace nelvo::net {

namespace {

const QString kWorking = QStringLiteral("Working...");
const QString kFileDownload = QStringLiteral("FileDownload...");

struct Dpi {
    double x = 96.0, y = 96.0;
};

Dpi dpiOf(const QWidget* w) {
    const QScreen* s = w->screen();
    return s ? Dpi{s->logicalDotsPerInchX(), s->logicalDotsPerInchY()} : Dpi{};
}

}  // namespace

frmBrowser::frmBrowser(QString proposedFolder, std::function<void()> onClosing, QWidget* parent)
    : QWidget(parent), proposedFolder_(std::move(proposedFolder)), onClosing_(std::move(onClosing)) {
    setObjectName(QStringLiteral("frmBrowser"));
    setWindowTitle(QString());
    setWindowIcon(QIcon(QPixmap::fromImage(updaterIcon(64))));
    const Dpi dpi = dpiOf(this);
    const auto twx = [&](int t) { return twipsToWholePixels(t, dpi.x); };
    const auto twy = [&](int t) { return twipsToWholePixels(t, dpi.y); };
    // The restored place of the design, kept on the screen: on a small screen (a netbook's
    // 1024 x 600) it would reach past the screen's edges.
    QRect restored(twx(3060), twy(3345), twx(11790), twy(9945));
    if (const QScreen* s = screen()) {
        const QRect room = s->availableGeometry();
        restored.setSize(restored.size().boundedTo(room.size()));
        restored.moveRight(qMin(restored.right(), room.right()));
        restored.moveBottom(qMin(restored.bottom(), room.bottom()));
    }
    setGeometry(restored);

    // Lies behind the browser, which covers it where the two overlap.
    picAddress = new QWidget(this);
    picAddress->setObjectName(QStringLiteral("picAddress"));
    picAddress->setGeometry(0, 0, width(), twy(675));

    // The browser draws through a Qt Quick widget, and Qt makes a window anew when the first
    // such child joins it after it is shown: the new window comes up restored, and the window
    // manager may leave it so. The browser's own one arrives only after the first show; this
    // hidden one of the same kind makes the window fit for it from its creation.
    auto* surfaceHost = new QQuickWidget(this);
    surfaceHost->setObjectName(QStringLiteral("surfaceHost"));
    surfaceHost->hide();

    // A private, off-the-record profile: no cookies, cache or downloads list outlive the run.
    profile_ = new QWebEngineProfile(this);
    brwWebBrowser = new QWebEngineView(this);
    brwWebBrowser->setObjectName(QStringLiteral("brwWebBrowser"));
    page_ = new QWebEnginePage(profile_, brwWebBrowser);
    brwWebBrowser->setPage(page_);
    brwWebBrowser->setGeometry(twx(45), twy(15), twx(11640), twy(9840));

    timTimer = new QTimer(this);
    timTimer->setObjectName(QStringLiteral("timTimer"));
    timTimer->setInterval(5);
    connect(timTimer, &QTimer::timeout, this, &frmBrowser::timTimer_Timer);

    connect(page_, &QWebEnginePage::loadStarted, this, [this] { setWindowTitle(kWorking); });
    connect(page_, &QWebEnginePage::loadFinished, this, [this] {
        navigating_ = false;
        setWindowTitle(LocationName());
    });
    // What the user downloads is protected by the certificate checks: an error is refused.
    connect(page_, &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError& error) {
        QWebEngineCertificateError refused(error);
        refused.rejectCertificate();
        ++refusedCertificates_;
    });
    connect(page_, &QWebEnginePage::newWindowRequested, this, &frmBrowser::onNewWindowRequested);
    connect(profile_, &QWebEngineProfile::downloadRequested, this, &frmBrowser::onDownloadRequested);
}

frmBrowser::~frmBrowser() {
    // Deleting the profile cancels what still runs; by then nothing here may hear of it.
    for (const Download& d : downloadList_)
        if (d.request) d.request->disconnect();
    profile_->disconnect(this);
    delete downloads_;
    downloads_ = nullptr;
    // The pages must go before their profile.
    for (const QPointer<QWebEnginePage>& p : unseenPages_) delete p.data();
    delete brwWebBrowser;
    brwWebBrowser = nullptr;
}

void frmBrowser::showNoAddress(const QString& settingsFile) {
    const QString title = QStringLiteral("עדכון Nelvo: לא הוגדרה כתובת להורדה");
    const QString html =
        QStringLiteral("<!DOCTYPE html><html dir=\"rtl\" lang=\"he\"><head><meta charset=\"utf-8\"><title>") +
        title.toHtmlEscaped() +
        QStringLiteral(
            "</title><style>body{font-family:Arial,'Liberation Sans','DejaVu Sans',sans-serif;"
            "margin:3em;font-size:16px;line-height:1.6}code{direction:ltr;unicode-bidi:embed;"
            "background:#eee;padding:0 .3em}</style></head><body><h2>לא הוגדרה כתובת להורדת העדכון</h2>"
            "<p>לא נקבע שרת שממנו מורידים את העדכון, ולכן אין דף להציג ולא הורד דבר.</p>"
            "<p>יש לרשום את כתובת השרת במפתח <code>DownloadHost</code> בסעיף <code>[Nelvo]</code> "
            "של קובץ ההגדרות:</p><p><code id=\"settings\">") +
        settingsFile.toHtmlEscaped() +
        QStringLiteral(
            "</code></p><p>למשל: <code>DownloadHost=www.example.com</code></p>"
            "<p>לאחר מכן יש לסגור חלון זה ולהפעיל את העדכון שוב. סגירת החלון עכשיו לא תשנה דבר.</p>"
            "</body></html>");
    // The caption comes from the page's title, as for any page the window loads.
    noAddressHtml_ = html;
}

void frmBrowser::Get_StartingAddress(QString AdrStr) { startAddress_ = std::move(AdrStr); }

bool frmBrowser::Busy() const { return navigating_ || page_->isLoading(); }

QString frmBrowser::LocationName() const { return page_->title(); }

int frmBrowser::runningDownloads() const {
    int n = 0;
    for (const Download& d : downloadList_) n += (!d.ended && d.request) ? 1 : 0;
    return n;
}

QList<QWebEngineDownloadRequest*> frmBrowser::downloads() const {
    QList<QWebEngineDownloadRequest*> list;
    for (const Download& d : downloadList_)
        if (d.request) list << d.request.data();
    return list;
}

void frmBrowser::setVisible(bool visible) {
    if (visible && !loaded_) {
        loaded_ = true;
        Form_Load();
    }
    QWidget::setVisible(visible);
}

void frmBrowser::Form_Load() {
    setWindowState(windowState() | Qt::WindowMaximized);
    const Dpi dpi = dpiOf(this);
    const QSize screenSize = screen() ? screen()->size() : QSize(1024, 768);
    browserSize_ = QSize(screenSize.width() - twipsToWholePixels(200, dpi.x),
                         screenSize.height() - twipsToWholePixels(300, dpi.y));
    fitBrowser();
    if (startAddress_.isEmpty()) {
        if (!noAddressHtml_.isEmpty()) page_->setHtml(noAddressHtml_);
        return;
    }
    timTimer->start();
    Navigate(startAddress_);
}

void frmBrowser::Navigate(const QString& address) {
    const QUrl url(address);
    if (!url.isValid()) return;
    navigating_ = true;
    brwWebBrowser->load(url);
}

void frmBrowser::timTimer_Timer() {
    if (Busy()) {
        setWindowTitle(kWorking);
        return;
    }
    setWindowTitle(LocationName());
    timTimer->stop();
}

void frmBrowser::fitBrowser() {
    // The downloads panel takes the window's foot; the page keeps the rest.
    const int panel = downloads_ ? downloads_->heightIn(height()) : 0;
    if (panel > 0) downloads_->setGeometry(0, height() - panel, width(), panel);
    if (browserSize_.isEmpty()) return;
    const Dpi dpi = dpiOf(this);
    const QPoint origin(twipsToWholePixels(45, dpi.x), twipsToWholePixels(15, dpi.y));
    // The size follows the screen, but never reaches past the window: a maximised window is
    // smaller than the screen, and the page's lower edge and scroll bar must stay in sight.
    const QSize room(qMax(0, width() - origin.x()), qMax(0, height() - panel - origin.y()));
    brwWebBrowser->setGeometry(QRect(origin, browserSize_.boundedTo(room)));
}

void frmBrowser::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    picAddress->setGeometry(0, 0, width(), picAddress->height());
    fitBrowser();
}

bool frmBrowser::sameHost(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

void frmBrowser::onNewWindowRequested(QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    // A window of the page's own host opens here, the only browser there is.
    if (sameHost(url, page_->url())) {
        request.openIn(page_);
        return;
    }
    // Another host's page is never shown in this window: without an address bar it would
    // pass for the vendor's page. A page may not open windows by itself.
    if (!request.isUserInitiated()) return;
    // It is loaded unseen, without scripts, only so that a file it offers still comes through
    // the save dialog into the staging folder; a page goes to the user's own browser.
    auto* unseen = new QWebEnginePage(profile_, this);
    unseenPages_ << unseen;
    unseen->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    unseen->setAudioMuted(true);
    // Nothing that page does may put another window here.
    connect(unseen, &QWebEnginePage::newWindowRequested, unseen, [](QWebEngineNewWindowRequest&) {});
    connect(unseen, &QWebEnginePage::certificateError, unseen, [](const QWebEngineCertificateError& error) {
        QWebEngineCertificateError refused(error);
        refused.rejectCertificate();
    });
    connect(unseen, &QWebEnginePage::loadFinished, this, [this, unseen, url](bool ok) {
        // A download ends the load without a page; the download itself lives in the profile.
        if (!ok) return;
        const QUrl shown = unseen->url().isEmpty() ? url : unseen->url();
        unseen->deleteLater();
        openedElsewhere_ << shown;
        QDesktopServices::openUrl(shown);
    });
    request.openIn(unseen);
}

void frmBrowser::onDownloadRequested(QWebEngineDownloadRequest* download) {
    setWindowTitle(kFileDownload);
    if (updateRunning_ || updateRunDone_) {
        // The update run is reading the folder: nothing may be added to it now.
        download->cancel();
        return;
    }
    QString name = QFileInfo(download->suggestedFileName()).fileName();
    if (name.isEmpty()) name = download->downloadFileName();
    const QString chosen = SaveDialog::getSaveFileName(this, QDir(proposedFolder_).filePath(name));
    if (chosen.isEmpty()) {
        download->cancel();
        if (runningDownloads() == 0) setWindowTitle(LocationName());
        return;
    }
    const QFileInfo target(chosen);
    downloadList_.append(Download{download, target.absoluteFilePath(), target.exists()});
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    // The state changes before the download counts as finished: follow both.
    connect(download, &QWebEngineDownloadRequest::stateChanged, this,
            [this, download] { onDownloadStateChanged(download); });
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this,
            [this, download] { onDownloadStateChanged(download); });
    download->accept();
    if (!downloads_) {
        downloads_ = new DownloadProgressWindow(this);
        connect(downloads_, &DownloadProgressWindow::heightChanged, this, &frmBrowser::fitBrowser);
    }
    downloads_->add(download, target.absoluteFilePath());
}

void frmBrowser::onDownloadStateChanged(QWebEngineDownloadRequest* download) {
    if (!download->isFinished()) return;
    for (Download& d : downloadList_) {
        if (d.request != download || d.ended) continue;
        d.ended = true;
        if (download->state() != QWebEngineDownloadRequest::DownloadCompleted) {
            // A file that did not arrive whole must never be applied: remove what was
            // written of it. A complete file that was there before stays.
            QFile::remove(d.path + QStringLiteral(".download"));
            QFile::remove(d.path + QStringLiteral(".crdownload"));
            if (!d.existedBefore) QFile::remove(d.path);
        }
    }
    if (runningDownloads() > 0) return;
    setWindowTitle(LocationName());
    if (closeWhenDownloadsEnd_) {
        closeWhenDownloadsEnd_ = false;
        if (downloads_) downloads_->setNotice(QString());
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

bool frmBrowser::settleDownloadsBeforeClosing() {
    QStringList running;
    for (const Download& d : downloadList_)
        if (!d.ended && d.request) running << QFileInfo(d.path).fileName();
    if (running.isEmpty()) return true;
    if (RunningDownloadQuestion::ask(this, running) == RunningDownloadQuestion::Wait) {
        // The downloads went on while the question was open; what ended meanwhile asked
        // nobody to close, so nothing would close the window later.
        if (runningDownloads() == 0) return true;
        closeWhenDownloadsEnd_ = true;
        if (downloads_) downloads_->setNotice(QStringLiteral("העדכון יתחיל כשההורדה תסתיים."));
        return false;
    }
    closeWhenDownloadsEnd_ = false;
    for (const Download& d : downloadList_)
        if (!d.ended && d.request) d.request->cancel();
    if (runningDownloads() == 0) return true;
    closeWhenDownloadsEnd_ = true;
    return false;
}

void frmBrowser::closeEvent(QCloseEvent* event) {
    if (updateRunDone_) {
        event->accept();
        return;
    }
    event->ignore();
    if (updateRunning_) return;
    if (!settleDownloadsBeforeClosing()) return;
    if (closeCheck_ && !closeCheck_()) return;
    updateRunning_ = true;
    if (onClosing_) onClosing_();
    updateRunning_ = false;
    updateRunDone_ = true;
    event->accept();
}

}  // namespace nelvo::net
