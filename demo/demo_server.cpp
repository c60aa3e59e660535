// The demo's web server, and a fetcher that saves what a download page links.
//   nelvo-demo-server serve FOLDER [--port=N]  serves FOLDER's files and a Hebrew
//       "/download.html" on 127.0.0.1; prints "http://127.0.0.1:PORT" on the first line
//   nelvo-demo-server fetch URL FOLDER         saves every file that the page at URL links on
//       the same server into FOLDER (each written beside its name, then renamed)
#include <cstdio>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include "demo/demo_site.h"
#include "tests/support/loopback_http_server.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: nelvo-demo-server serve FOLDER [--port=N]\n"
                 "       nelvo-demo-server fetch URL FOLDER\n");
    return 2;
}

int serve(const QString& folder, quint16 port) {
    nelvo::net::LoopbackHttpServer server;
    const QStringList files = nelvo::net::serveFolder(server, folder);
    if (files.isEmpty()) {
        std::fprintf(stderr, "nelvo-demo-server: no files to serve in %s\n", qPrintable(folder));
        return 1;
    }
    if (!server.listen(port)) {
        std::fprintf(stderr, "nelvo-demo-server: cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    std::printf("http://127.0.0.1:%u\n", unsigned(server.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Waits for `reply` (bounded by the manager's transfer timeout) and returns its body, or
// prints why not and returns nothing.
std::optional<QByteArray> wait(QNetworkReply* reply) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        std::fprintf(stderr, "nelvo-demo-server: %s: %s\n", qPrintable(reply->url().toString()),
                     qPrintable(reply->errorString()));
        return std::nullopt;
    }
    return reply->readAll();
}

int fetch(const QUrl& pageUrl, const QString& folder) {
    QNetworkAccessManager manager;
    manager.setTransferTimeout(30000);
    const auto page = wait(manager.get(QNetworkRequest(pageUrl)));
    if (!page) return 1;
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]+)\""));
    QSet<QString> seen;
    int saved = 0;
    for (const auto& m : href.globalMatch(QString::fromUtf8(*page))) {
        const QUrl url = pageUrl.resolved(QUrl(m.captured(1)));
        const QString name = QFileInfo(url.path()).fileName();
        if (url.host() != pageUrl.host() || url.port() != pageUrl.port() || name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        const auto body = wait(manager.get(QNetworkRequest(url)));
        if (!body) return 1;
        QSaveFile out(QDir(folder).filePath(name));
        if (!out.open(QIODevice::WriteOnly) || out.write(*body) != body->size() || !out.commit()) {
            std::fprintf(stderr, "nelvo-demo-server: cannot write %s\n", qPrintable(out.fileName()));
            return 1;
        }
        std::printf("saved %s\n", qPrintable(name));
        ++saved;
    }
    return saved > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("serve")) {
        quint16 port = 0;
        for (const QString& a : args.mid(3)) {
            bool ok = false;
            if (!a.startsWith(QLatin1String("--port="))) return usage();
            port = a.mid(7).toUShort(&ok);
            if (!ok) return usage();
        }
        return serve(args[2], port);
    }
    if (args.size() == 4 && args[1] == QLatin1String("fetch")) return fetch(QUrl(args[2]), args[3]);
    return usage();
}
