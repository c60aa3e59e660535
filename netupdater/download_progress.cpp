/*
 * Keeps one row of name, bar and state text per target file. add() finds or makes the row in
 * byPath_, points it at the request and connects the request's signals to update(), which looks
 * the row up by request and rewrites its bar and text. The panel does not place itself:
 * heightChanged tells the owner to ask heightIn() again and set the geometry.
 */
#include "netupdater/download_progress.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>

#include "msgbox/display_text.h"

namespace nelvo::net {

namespace {

constexpr int kMostRowsShown = 4;

// Counts in steps of 1024 with one decimal, so 1536 bytes read as 1.5 kilobytes in the default
// locale's wording.
QString sizeText(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat); }

}  // namespace

DownloadProgressWindow::DownloadProgressWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("downloadProgress"));
    setLayoutDirection(Qt::RightToLeft);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    auto* heading = new QLabel(QStringLiteral("הורדות"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("notice"));
    notice_->setWordWrap(true);
    notice_->hide();
    layout->addWidget(notice_);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowsBox_ = new QWidget(scroll_);
    rows_ = new QVBoxLayout(rowsBox_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(2);
    // The stretch stays the last item and add() inserts rows just before it, which keeps them
    // packed at the top.
    rows_->addStretch(1);
    scroll_->setWidget(rowsBox_);
    layout->addWidget(scroll_, 1);
    // An explicit hide keeps the panel closed when its parent is shown; isHidden() holds until
    // add() calls show().
    hide();
}

int DownloadProgressWindow::heightIn(int windowHeight) const {
    if (isHidden()) return 0;
    int rowHeight = 0;
    for (const Row& r : byPath_) rowHeight = qMax(rowHeight, r.box->sizeHint().height());
    // Six rows 20 pixels high count as four: 8 for the margins plus 4 * (20 + 2) gives 96, before
    // the line, heading and notice are added. The remaining rows are reached by scrolling.
    const int rowsShown = qBound(1, int(byPath_.size()), kMostRowsShown);
    const QMargins m = layout()->contentsMargins();
    int wanted = m.top() + m.bottom() + rowsShown * (rowHeight + rows_->spacing());
    for (int i = 0; i < layout()->count(); ++i) {
        const QWidget* w = layout()->itemAt(i)->widget();
        // The scroll area is skipped because its rows are already counted, and a hidden notice
        // takes no room.
        if (w && w != scroll_ && !w->isHidden()) wanted += w->sizeHint().height() + layout()->spacing();
    }
    return qMin(wanted, windowHeight / 4);
}

void DownloadProgressWindow::add(QWebEngineDownloadRequest* download, const QString& path) {
    // With the absolute path as key, a repeated download of a file finds its earlier row, while
    // equal names in two folders get separate rows.
    const QString key = QFileInfo(path).absoluteFilePath();
    auto it = byPath_.find(key);
    if (it == byPath_.end()) {
        Row row;
        row.box = new QWidget(rowsBox_);
        auto* line = new QHBoxLayout(row.box);
        line->setContentsMargins(0, 0, 0, 0);
        row.name = new QLabel(isolatedName(QFileInfo(path).fileName()), row.box);
        row.name->setObjectName(QStringLiteral("downloadName"));
        QFont bold = row.name->font();
        bold.setBold(true);
        row.name->setFont(bold);
        row.name->setMinimumWidth(160);
        row.bar = new QProgressBar(row.box);
        row.bar->setLayoutDirection(Qt::RightToLeft);
        row.bar->setTextVisible(false);
        row.bar->setMaximumWidth(240);
        row.state = new QLabel(row.box);
        row.state->setObjectName(QStringLiteral("downloadState"));
        line->addWidget(row.name);
        line->addWidget(row.bar, 1);
        line->addWidget(row.state, 2);
        rows_->insertWidget(rows_->count() - 1, row.box);
        it = byPath_.insert(key, row);
    } else if (it->download && it->download != download) {
        // The row now belongs to the new request, so the replaced one must no longer reach this
        // panel.
        it->download->disconnect(this);
    }
    it->download = download;
    // The pointer turns null when the request is destroyed, and refresh then does nothing.
    const QPointer<QWebEngineDownloadRequest> guard(download);
    const auto refresh = [this, guard] {
        if (guard) update(guard);
    };
    connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, refresh);
    connect(download, &QWebEngineDownloadRequest::totalBytesChanged, this, refresh);
    connect(download, &QWebEngineDownloadRequest::stateChanged, this, refresh);
    // Fills the row at once instead of at the first signal. It must follow the assignment of
    // it->download, through which rowOf() finds the row.
    update(download);
    show();
    // The newest row in sight.
    scroll_->ensureWidgetVisible(it->box);
    emit heightChanged();
}

void DownloadProgressWindow::setNotice(const QString& text) {
    notice_->setText(text);
    // An empty text hides the label, so heightIn() leaves it out. The signal comes last so that
    // the owner measures the new state.
    notice_->setVisible(!text.isEmpty());
    emit heightChanged();
}

DownloadProgressWindow::Row* DownloadProgressWindow::rowOf(const QWebEngineDownloadRequest* download) {
    // The hash is keyed by path, so finding a request means a walk over the rows. A replaced
    // request is no longer found.
    for (Row& r : byPath_)
        if (r.download == download) return &r;
    return nullptr;
}

const DownloadProgressWindow::Row* DownloadProgressWindow::rowOf(const QWebEngineDownloadRequest* download) const {
    for (const Row& r : byPath_)
        if (r.download == download) return &r;
    return nullptr;
}

QString DownloadProgressWindow::stateText(const QWebEngineDownloadRequest* download) const {
    const Row* row = rowOf(download);
    return row ? row->state->text() : QString();
}

void DownloadProgressWindow::update(QWebEngineDownloadRequest* d) {
    Row* found = rowOf(d);
    if (!found) return;
    const Row& row = *found;
    const qint64 total = d->totalBytes();
    const qint64 received = d->receivedBytes();
    // A total of zero or less is taken as unknown.
    if (total > 0) {
        // Scaled to kilobytes so that files over 2 GB fit the bar's int range.
        row.bar->setRange(0, int(qMax<qint64>(1, total / 1024)));
        // qMin keeps the value in range if more arrives than was announced. A 500-byte file has
        // the range 0 to 1 and shows 0 until the completed case fills it.
        row.bar->setValue(int(qMin(received, total) / 1024));
    } else {
        // Equal limits make the bar a busy indicator.
        row.bar->setRange(0, 0);
    }
    QString text;
    switch (d->state()) {
    case QWebEngineDownloadRequest::DownloadRequested:
    case QWebEngineDownloadRequest::DownloadInProgress:
        text = total > 0 ? QStringLiteral("בהורדה... %1 מתוך %2").arg(sizeText(received), sizeText(total))
                         : QStringLiteral("בהורדה... %1").arg(sizeText(received));
        break;
    case QWebEngineDownloadRequest::DownloadCompleted:
        // Each end state sets a fixed range, which also stops a busy indicator left by an unknown
        // total.
        row.bar->setRange(0, 1);
        row.bar->setValue(1);
        text = QStringLiteral("ההורדה הסתיימה (%1)").arg(sizeText(received));
        break;
    case QWebEngineDownloadRequest::DownloadCancelled:
        row.bar->setRange(0, 1);
        row.bar->setValue(0);
        // The panel only reports the removal; frmBrowser::onDownloadStateChanged() carries it out.
        text = QStringLiteral("ההורדה בוטלה; הקובץ החלקי נמחק");
        break;
    case QWebEngineDownloadRequest::DownloadInterrupted:
        row.bar->setRange(0, 1);
        row.bar->setValue(0);
        text = QStringLiteral("ההורדה נכשלה (%1); הקובץ החלקי נמחק").arg(d->interruptReasonString());
        break;
    }
    // Each size reads number first, unit after, inside the Hebrew sentence.
    row.state->setText(displayText(text));
}

}  // namespace nelvo::net
