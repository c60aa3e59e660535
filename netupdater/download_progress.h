// The downloads panel at the foot of the download window: one right-to-left row per saved
// file with its progress and how it ended, and a line for what the window waits for.
#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;
class QWebEngineDownloadRequest;

namespace nelvo::net {

class DownloadProgressWindow : public QWidget {
    Q_OBJECT
public:
    // A child of the download window, hidden until the first download.
    explicit DownloadProgressWindow(QWidget* parent);

    // Shows `download`, saved as `path` (a native path), in the row of that file: a new row,
    // or the row of an earlier download of the same file, which it replaces. Shows the panel.
    void add(QWebEngineDownloadRequest* download, const QString& path);

    // The line above the rows: empty, or what the window is waiting for.
    void setNotice(const QString& text);

    // The state text of the row of `download` (for tests), or empty.
    QString stateText(const QWebEngineDownloadRequest* download) const;

    // The height the panel takes at the foot of a window `windowHeight` high: what its rows
    // need, at most four rows and never more than a quarter of the window; 0 while hidden.
    int heightIn(int windowHeight) const;

signals:
    // The panel's wanted height has changed; the window lays itself out again.
    void heightChanged();

private:
    struct Row {
        QWidget* box;
        QLabel* name;
        QProgressBar* bar;
        QLabel* state;
        QPointer<QWebEngineDownloadRequest> download;
    };
    void update(QWebEngineDownloadRequest* download);
    Row* rowOf(const QWebEngineDownloadRequest* download);
    const Row* rowOf(const QWebEngineDownloadRequest* download) const;

    QLabel* notice_;
    QScrollArea* scroll_;
    QWidget* rowsBox_;
    QVBoxLayout* rows_;
    QHash<QString, Row> byPath_;
};

}  // namespace nelvo::net
