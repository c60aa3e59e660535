// The demo's download site: a Hebrew page "download.html" that links the files of an
// update folder, and each of those files as a download.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace nelvo::net {

class LoopbackHttpServer;

// The page (UTF-8, right to left) that links each of `files` at "/<name>".
QByteArray downloadPage(const QStringList& files);

// Serves downloadPage at "/download.html" and every plain file directly in `folder` at
// "/<name>", read once now. Returns the names served, or an empty list when the folder
// cannot be read.
QStringList serveFolder(LoopbackHttpServer& server, const QString& folder);

}  // namespace nelvo::net
