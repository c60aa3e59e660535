/*
 * Serves responses from memory, one request per connection. Incoming bytes gather in onReadyRead
 * until the header is complete; the request line is checked there, and a GET goes on to answer(),
 * which sends the resource whole or parks its tail in held_. release(), called directly or by the
 * hold timer, sends those tails. Each socket carries its own progress in two dynamic properties.
 * The work is driven by Qt signals, so the thread needs a running event loop.
 */
#include "tests/support/loopback_http_server.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace nelvo::net {

namespace {

// A request header larger than this is refused; the server only ever sees small GETs.
constexpr qsizetype kMaxRequestBytes = 16 * 1024;

QByteArray statusLine(int code) {
    switch (code) {
    case 200:
        return "HTTP/1.1 200 OK\r\n";
    case 400:
        return "HTTP/1.1 400 Bad Request\r\n";
    case 405:
        return "HTTP/1.1 405 Method Not Allowed\r\n";
    default:
        return "HTTP/1.1 404 Not Found\r\n";
    }
}

QByteArray plainResponse(int code, const QByteArray& text) {
    return statusLine(code) +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(text.size()) +
           "\r\nConnection: close\r\n\r\n" + text;
}

// RFC 6266 form: an ASCII fallback and the UTF-8 name.
QByteArray dispositionOf(const QString& name) {
    // A space, quote, backslash or non-ASCII unit becomes an underscore: "é 1.txt" gives "__1.txt"
    // as the fallback and %C3%A9%201.txt as the UTF-8 name.
    QByteArray ascii;
    for (QChar c : name)
        ascii += (c.unicode() > 0x20 && c.unicode() < 0x7f && c != '"' && c != '\\') ? char(c.unicode()) : '_';
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + QUrl::toPercentEncoding(name);
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QObject(parent), holdTimer_(new QTimer(this)) {
    holdTimer_->setSingleShot(true);
    holdTimer_->setInterval(60000);
    connect(holdTimer_, &QTimer::timeout, this, &LoopbackHttpServer::release);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    for (const Held& h : held_)
        if (h.socket) h.socket->abort();
}

bool LoopbackHttpServer::listen(quint16 port) {
    server_ = std::make_unique<QTcpServer>();
    return startListening(port);
}

bool LoopbackHttpServer::listenTls(const QSslCertificate& certificate, const QSslKey& key, quint16 port) {
    auto tls = std::make_unique<QSslServer>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    tls->setSslConfiguration(config);
    server_ = std::move(tls);
    return startListening(port);
}

bool LoopbackHttpServer::startListening(quint16 port) {
    // A TLS server offers a connection only once its handshake is done.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &LoopbackHttpServer::onNewConnection);
    return server_->listen(QHostAddress::LocalHost, port);
}

quint16 LoopbackHttpServer::port() const { return server_ ? server_->serverPort() : 0; }

QUrl LoopbackHttpServer::url(const QString& path) const {
    const bool tls = dynamic_cast<const QSslServer*>(server_.get()) != nullptr;
    // The path goes in last, so an escape such as %20 in it cannot be taken for a place marker by
    // a later arg().
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(tls ? "https" : "http").arg(port()).arg(path));
}

void LoopbackHttpServer::setResource(const QString& path, Resource resource) {
    resources_.insert(path, std::move(resource));
}

// On a running timer this starts the wait over with the new limit.
void LoopbackHttpServer::setHoldLimit(int milliseconds) { holdTimer_->setInterval(milliseconds); }

// Counts only GETs for a known path; a 404 or a HEAD leaves the number alone.
int LoopbackHttpServer::requests(const QString& path) const { return requests_.value(path); }

void LoopbackHttpServer::release() {
    // Nothing sets this back: once release() has run, even by the timer, later responses go out
    // whole.
    released_ = true;
    holdTimer_->stop();
    // Emptying held_ first means that a release() entered again from a socket's signal finds
    // nothing to send twice.
    const QList<Held> held = std::exchange(held_, {});
    for (const Held& h : held) {
        if (!h.socket) continue;
        h.socket->write(h.rest);
        h.socket->disconnectFromHost();
    }
}

void LoopbackHttpServer::onNewConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // Deleting the socket also clears its QPointer in held_, which release() tests before
        // writing.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    }
}

void LoopbackHttpServer::onReadyRead(QTcpSocket* socket) {
    // Bytes that follow the first request are read and dropped, since the connection has had its
    // one answer.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // The header may arrive in pieces; searching the joined bytes also finds a blank line split
    // between two reads.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    const qsizetype end = request.indexOf("\r\n\r\n");
    if (end < 0) {
        if (request.size() > kMaxRequestBytes) {
            socket->setProperty("answered", true);
            socket->write(plainResponse(400, "request too large\n"));
            socket->disconnectFromHost();
        } else {
            socket->setProperty("request", request);
        }
        return;
    }
    socket->setProperty("answered", true);
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    if (words.size() != 3 || !words[2].startsWith("HTTP/1.")) {
        socket->write(plainResponse(400, "bad request\n"));
        socket->disconnectFromHost();
        return;
    }
    if (words[0] != "GET" && words[0] != "HEAD") {
        socket->write(plainResponse(405, "method not allowed\n"));
        socket->disconnectFromHost();
        return;
    }
    // path() drops the query and decodes escapes: /a%20b?x=1 looks up "/a b", so setResource()
    // needs the decoded form.
    const QString path = QUrl(QString::fromLatin1(words[1])).path();
    if (words[0] == "HEAD") {
        // Only the headers: answer as GET would, without a body.
        const auto it = resources_.constFind(path);
        socket->write(it == resources_.constEnd() ? statusLine(404) + "Connection: close\r\n\r\n"
                                                  : statusLine(200) + "Content-Type: " + it->contentType +
                                                        "\r\nContent-Length: " + QByteArray::number(it->body.size()) +
                                                        "\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    answer(socket, path);
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const QString& path) {
    const auto it = resources_.constFind(path);
    if (it == resources_.constEnd()) {
        socket->write(plainResponse(404, "not found\n"));
        socket->disconnectFromHost();
        return;
    }
    ++requests_[path];
    const Resource& r = *it;
    // Content-Length gives the full size even for a held response, so the client knows that more
    // will come.
    QByteArray head = statusLine(200) + "Content-Type: " + r.contentType +
                      "\r\nContent-Length: " + QByteArray::number(r.body.size()) + "\r\nCache-Control: no-store\r\n";
    if (!r.attachmentName.isEmpty()) head += "Content-Disposition: " + dispositionOf(r.attachmentName) + "\r\n";
    head += "Connection: close\r\n\r\n";
    // With a body of 10 bytes, holdAfter 4 sends 4 and keeps 6, 0 sends the headers alone, and 10
    // or more leaves nothing to hold.
    if (r.holdAfter < 0 || r.holdAfter >= r.body.size() || released_) {
        socket->write(head + r.body);
        socket->disconnectFromHost();
        return;
    }
    socket->write(head + r.body.left(r.holdAfter));
    socket->flush();
    held_.append({socket, r.body.mid(r.holdAfter)});
    // The first held response starts the clock for all: with a limit of 60 s, one held 50 s later
    // waits only 10 s.
    if (!holdTimer_->isActive()) holdTimer_->start();
    // Emitted last, so a slot may call release() or setResource(): the tail is already in held_
    // and r is no longer used.
    emit responseHeld(path);
}

}  // namespace nelvo::net
