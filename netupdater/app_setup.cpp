/*
 * Sets the names, icon, direction and quitting policy through QApplication's static setters, then
 * calls two helpers.
 */
#include "netupdater/app_setup.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include "frontend/qt_application.h"
#include "netupdater/pictures.h"

namespace nelvo::net {

void setUpApplication() {
    QApplication::setApplicationName(QStringLiteral("NelvoNet"));
    QApplication::setDesktopFileName(QStringLiteral("nelvo-net"));
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(updaterIcon(64))));
    QApplication::setLayoutDirection(Qt::RightToLeft);
    // Closing the last window leaves the event loop running, so ending it takes an explicit quit.
    QApplication::setQuitOnLastWindowClosed(false);
    installQtHebrew();
    keepEmptyCaptionsEmpty();
}

}  // namespace nelvo::net
