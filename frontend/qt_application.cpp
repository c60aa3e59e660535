#include "frontend/qt_application.h"

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>
#include <QWidget>

#if defined(NELVO_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace nelvo {

namespace {

#if defined(NELVO_HAVE_XCB) && QT_CONFIG(xcb)
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// The X11 properties that window managers draw as the caption, emptied again after Qt has
// filled them with the program's name.
void clearCaption(QWidget* w) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    const auto window = static_cast<xcb_window_t>(w->winId());
    static const xcb_atom_t netWmName = internAtom(c, "_NET_WM_NAME");
    static const xcb_atom_t utf8String = internAtom(c, "UTF8_STRING");
    if (netWmName != XCB_ATOM_NONE && utf8String != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netWmName, utf8String, 8, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
}
#else
void clearCaption(QWidget*) {}
#endif

class EmptyCaptionKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        const QEvent::Type t = e->type();
        if ((t == QEvent::Show || t == QEvent::WindowTitleChange || t == QEvent::WinIdChange) &&
            watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            // Qt has written the caption by the time these arrive: at creation, before the
            // window is first shown, and on every change.
            if (w->isWindow() && w->windowTitle().isEmpty() && w->testAttribute(Qt::WA_WState_Created)) clearCaption(w);
        }
        return false;
    }
};

}  // namespace

bool installQtHebrew() {
    static bool installed = false;
    if (installed) return true;
    auto* translator = new QTranslator(qApp);
    if (!translator->load(QStringLiteral("qtbase_he"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QApplication::installTranslator(translator);
    installed = true;
    return true;
}

void keepEmptyCaptionsEmpty() {
    static QPointer<EmptyCaptionKeeper> keeper;
    if (keeper) return;
    keeper = new EmptyCaptionKeeper(qApp);
    qApp->installEventFilter(keeper);
}

}  // namespace nelvo
