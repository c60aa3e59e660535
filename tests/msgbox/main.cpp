/*
 * Runs the three message box suites one after another under a single QApplication and exits with 1
 * if one of them fails.
 */
#include <QApplication>

#include "suites.h"

int main(int argc, char** argv) {
    // Real windows, but never on a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int status = 0;
    status |= runMessageBoxLayoutTests(argc, argv);
    status |= runFrmMessageBoxTests(argc, argv);
    status |= runMessageBoxScreensTests(argc, argv);
    return status == 0 ? 0 : 1;
}
