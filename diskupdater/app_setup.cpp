#include "diskupdater/app_setup.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include "diskupdater/disk_icon.h"
#include "frontend/qt_application.h"

namespace nelvo {

void setUpDiskApplication() {
    QApplication::setApplicationName(QStringLiteral("NelvoDisk"));
    QApplication::setDesktopFileName(QStringLiteral("nelvo-disk"));
    QApplication::setLayoutDirection(Qt::RightToLeft);
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128}) icon.addPixmap(QPixmap::fromImage(drawDiskIcon(size)));
    QApplication::setWindowIcon(icon);
    installQtHebrew();
    keepEmptyCaptionsEmpty();
}

}  // namespace nelvo
