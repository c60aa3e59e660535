// A small right-to-left window that lists the downloads saved from the download window,
// each with its progress and how it ended.
#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QVBoxLayout;
class QWebEngineDownloadRequest;

namespace nelvo::net {

class DownloadProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit DownloadProgressWindow(QWidget* parent = nullptr);

    // Adds a row for `download`, saved as `fileName`, that follows it until it ends, and
    // shows the window.
    void add(QWebEngineDownloadRequest* download, const QString& fileName);

    // The line above the rows: empty, or what the window is waiting for.
    void setNotice(const QString& text);

    // The state text of the row of `download` (for tests), or empty.
    QString stateText(const QWebEngineDownloadRequest* download) const;

private:
    struct Row {
        QLabel* name;
        QProgressBar* bar;
        QLabel* state;
    };
    void update(QWebEngineDownloadRequest* download);

    QLabel* notice_;
    QVBoxLayout* rows_;
    QHash<const QWebEngineDownloadRequest*, Row> byDownload_;
};

}  // namespace nelvo::net
