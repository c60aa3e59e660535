/*
 * Turns the plain files of one folder into a small download site on a LoopbackHttpServer. Each
 * file is read into memory and registered under its name, and the names so served become the links
 * of a Hebrew page. The page is built last, from that same list, so it links only registered
 * files. Listening is left to the caller.
 */
#include "demo/demo_site.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "tests/support/loopback_http_server.h"

namespace nelvo::net {

namespace {

// The name is compared in upper case, so "Inv.exe" and "INV.EXE" get the same text; a name outside
// the list gets the general one at the end.
QString describe(const QString& name) {
    const QString upper = name.toUpper();
    if (upper == QLatin1String("INV.EXE")) return QStringLiteral("התוכנה המעודכנת");
    if (upper == QLatin1String("INVOICES.MDB")) return QStringLiteral("מבנה חדש למאגר החשבוניות ולמאגרי החברות");
    if (upper == QLatin1String("USERS.MDB")) return QStringLiteral("מבנה חדש למאגר המשתמשים");
    if (upper == QLatin1String("SELECT_VALUES.MDB")) return QStringLiteral("מבנה חדש למאגר הערכים המשותפים");
    if (upper == QLatin1String("NELVO-UPDATE.MANIFEST")) return QStringLiteral("רשימת קבצי העדכון");
    if (upper == QLatin1String("NELVO-UPDATE.MANIFEST.SIG")) return QStringLiteral("חתימת הספק על רשימת הקבצים");
    return QStringLiteral("קובץ נלווה");
}

}  // namespace

QByteArray downloadPage(const QStringList& files) {
    QString rows;
    for (const QString& name : files) {
        // The link is percent-encoded and the visible name HTML-escaped: "a b.mdb" gives href
        // "/a%20b.mdb". One arg call fills all three places at once, so that "%20" is not taken
        // for a place marker. The demo server's fetch command finds links by href in double
        // quotes, so that form has to stay.
        rows += QStringLiteral("<li><a href=\"/%1\" download><bdi>%2</bdi></a> &mdash; %3</li>\n")
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(name)), name.toHtmlEscaped(), describe(name));
    }
    const QString page =
        QStringLiteral(
            "<!DOCTYPE html>\n"
            "<html lang=\"he\" dir=\"rtl\">\n"
            "<head>\n"
            "<meta charset=\"utf-8\">\n"
            "<title>עדכון Nelvo &ndash; הורדות</title>\n"
            "<style>\n"
            "body { font-family: 'DejaVu Sans', 'Noto Sans Hebrew', Arial, sans-serif; margin: 2em;"
            " background: #f4f7f2; color: #223; }\n"
            "h1 { font-size: 1.5em; color: #235; }\n"
            "ol { line-height: 2; }\n"
            "a { font-weight: bold; color: #15c; }\n"
            ".note { background: #fff; border: 1px solid #cdd; padding: 0.8em 1em; max-width: 44em; }\n"
            "</style>\n"
            "</head>\n"
            "<body>\n"
            "<h1>עדכון גירסה למערכת החשבוניות</h1>\n"
            "<p class=\"note\">לחצו על כל אחד מהקבצים שלמטה ושמרו אותו בתיקייה שהתוכנה מציעה"
            " (תיקיית העדכון Nelvo). כשכל הקבצים הורדו, סגרו את החלון: העדכון יותקן מיד.</p>\n"
            "<ol>\n%1</ol>\n"
            "</body>\n"
            "</html>\n")
            .arg(rows);
    return page.toUtf8();
}

QStringList serveFolder(LoopbackHttpServer& server, const QString& folder) {
    const QDir dir(folder);
    // A missing folder registers nothing, not even the page. A folder without readable files also
    // returns an empty list, but its page is registered, with no links.
    if (!dir.exists()) return {};
    QStringList served;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : entries) {
        QFile file(info.absoluteFilePath());
        // A file that cannot be opened is left out of both the server and the page; the others are
        // still served.
        if (!file.open(QIODevice::ReadOnly)) continue;
        LoopbackHttpServer::Resource r;
        r.contentType = "application/octet-stream";
        r.body = file.readAll();
        r.attachmentName = info.fileName();
        server.setResource(QLatin1Char('/') + info.fileName(), r);
        served << info.fileName();
    }
    LoopbackHttpServer::Resource page;
    page.contentType = "text/html; charset=utf-8";
    page.body = downloadPage(served);
    server.setResource(QStringLiteral("/download.html"), page);
    return served;
}

}  // namespace nelvo::net
