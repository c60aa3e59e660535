#include "netupdater/download_progress.h"

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>

namespace nelvo::net {

namespace {

QString sizeText(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat); }

}  // namespace

DownloadProgressWindow::DownloadProgressWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName(QStringLiteral("downloadProgress"));
    setWindowTitle(QStringLiteral("הורדות"));
    setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(this);
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("notice"));
    notice_->setWordWrap(true);
    notice_->hide();
    layout->addWidget(notice_);
    rows_ = new QVBoxLayout;
    layout->addLayout(rows_);
    layout->addStretch(1);
    setMinimumWidth(360);
}

void DownloadProgressWindow::add(QWebEngineDownloadRequest* download, const QString& fileName) {
    Row row;
    row.name = new QLabel(fileName, this);
    QFont bold = row.name->font();
    bold.setBold(true);
    row.name->setFont(bold);
    row.bar = new QProgressBar(this);
    row.bar->setLayoutDirection(Qt::RightToLeft);
    row.state = new QLabel(this);
    rows_->addWidget(row.name);
    rows_->addWidget(row.bar);
    rows_->addWidget(row.state);
    byDownload_.insert(download, row);
    const QPointer<QWebEngineDownloadRequest> guard(download);
    const auto refresh = [this, guard] {
        if (guard) update(guard);
    };
    connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, refresh);
    connect(download, &QWebEngineDownloadRequest::totalBytesChanged, this, refresh);
    connect(download, &QWebEngineDownloadRequest::stateChanged, this, refresh);
    connect(download, &QObject::destroyed, this, [this, download] { byDownload_.remove(download); });
    update(download);
    show();
    raise();
}

void DownloadProgressWindow::setNotice(const QString& text) {
    notice_->setText(text);
    notice_->setVisible(!text.isEmpty());
}

QString DownloadProgressWindow::stateText(const QWebEngineDownloadRequest* download) const {
    const auto it = byDownload_.constFind(download);
    return it == byDownload_.constEnd() ? QString() : it->state->text();
}

void DownloadProgressWindow::update(QWebEngineDownloadRequest* d) {
    const auto it = byDownload_.constFind(d);
    if (it == byDownload_.constEnd()) return;
    const Row& row = *it;
    const qint64 total = d->totalBytes();
    const qint64 received = d->receivedBytes();
    if (total > 0) {
        // Scaled to kilobytes so that files over 2 GB fit the bar's int range.
        row.bar->setRange(0, int(qMax<qint64>(1, total / 1024)));
        row.bar->setValue(int(qMin(received, total) / 1024));
    } else {
        row.bar->setRange(0, 0);
    }
    switch (d->state()) {
    case QWebEngineDownloadRequest::DownloadRequested:
    case QWebEngineDownloadRequest::DownloadInProgress:
        row.state->setText(total > 0 ? QStringLiteral("בהורדה... %1 מתוך %2")
                                            .arg(sizeText(received), sizeText(total))
                                      : QStringLiteral("בהורדה... %1").arg(sizeText(received)));
        break;
    case QWebEngineDownloadRequest::DownloadCompleted:
        row.bar->setRange(0, 1);
        row.bar->setValue(1);
        row.state->setText(QStringLiteral("ההורדה הסתיימה"));
        break;
    case QWebEngineDownloadRequest::DownloadCancelled:
        row.bar->setRange(0, 1);
        row.bar->setValue(0);
        row.state->setText(QStringLiteral("ההורדה בוטלה; הקובץ החלקי נמחק"));
        break;
    case QWebEngineDownloadRequest::DownloadInterrupted:
        row.bar->setRange(0, 1);
        row.bar->setValue(0);
        row.state->setText(QStringLiteral("ההורדה נכשלה (%1); הקובץ החלקי נמחק").arg(d->interruptReasonString()));
        break;
    }
}

}  // namespace nelvo::net
