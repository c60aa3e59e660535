#include "netupdater/app_setup.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QTranslator>

#include "netupdater/pictures.h"

namespace nelvo::net {

void setUpApplication() {
    QApplication::setApplicationName(QStringLiteral("NelvoNet"));
    QApplication::setDesktopFileName(QStringLiteral("nelvo-net"));
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(updaterIcon(64))));
    QApplication::setLayoutDirection(Qt::RightToLeft);
    QApplication::setQuitOnLastWindowClosed(false);
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::Hebrew, QLocale::Israel), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    else
        delete translator;
}

}  // namespace nelvo::net
