// A small HTTP/1.1 server on 127.0.0.1 for the demo and the browser tests. It answers GET
// for the paths it has been given and 404 for every other path; it never reads the disk.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <memory>

class QSslCertificate;
class QSslKey;
class QTcpSocket;
class QTimer;

namespace nelvo::net {

class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    struct Resource {
        QByteArray contentType;  // e.g. "text/html; charset=utf-8"
        QByteArray body;
        QString attachmentName{};  // when set, sent as an attachment of that name (a download)
        // When >= 0, only this many bytes of the body are sent at first; the rest waits
        // until release() or until the hold limit runs out.
        qsizetype holdAfter = -1;
    };

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // Listens on 127.0.0.1 at `port` (0: any free port). Returns false when it cannot.
    bool listen(quint16 port = 0);
    // The same over TLS with `certificate` and `key` (https).
    bool listenTls(const QSslCertificate& certificate, const QSslKey& key, quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:PORT" (or https) followed by `path`.
    QUrl url(const QString& path) const;

    // Serves `resource` at `path` (which starts with "/"; a query is ignored).
    void setResource(const QString& path, Resource resource);

    // Sends the rest of every response that is being held, and stops holding new ones.
    void release();
    // A held response is sent in full after this many milliseconds at the latest, so that
    // nothing waits for ever (default 60 s).
    void setHoldLimit(int milliseconds);

    // How many requests for `path` have been answered (fully or held).
    int requests(const QString& path) const;

signals:
    // A response was held after its first part had been written to the socket.
    void responseHeld(const QString& path);

private:
    struct Held {
        QPointer<QTcpSocket> socket;
        QByteArray rest;
    };
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QString& path);

    bool startListening(quint16 port);

    std::unique_ptr<QTcpServer> server_;
    QHash<QString, Resource> resources_;
    QHash<QString, int> requests_;
    QList<Held> held_;
    QTimer* holdTimer_;
    bool released_ = false;
};

}  // namespace nelvo::net
