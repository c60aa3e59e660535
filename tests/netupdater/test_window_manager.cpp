// The windows of both programs as a window manager sees them: an X server of the test's own
// (Xvfb, 1024 x 600, the size of a small netbook screen) with openbox on it. Captions are read
// from the X11 properties that the window manager draws, states and frames from what it sets.
// Pictures of the whole screen go to $NELVO_SCREENSHOTS (else ./screenshots).
#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWebEngineView>

#include "diskupdater/app_setup.h"
#include "frontend/program_end.h"
#include "frontend/qt_dialogs.h"
#include "msgbox/frm_message_box.h"
#include "net_test_support.h"
#include "netupdater/app_setup.h"
#include "netupdater/frm_main.h"
#include "x_session.h"

using namespace nelvo;
using namespace nelvo::net;

namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 600;
constexpr int kBound = 30000;  // upper bound of any wait; never reached when things work

test::XSession* g_session = nullptr;

QString xprop(const QWidget* w, const QString& properties) {
    return QString::fromStdString(
        test::runOnDisplay(g_session->display(),
                           QStringLiteral("xprop -id %1 %2").arg(w->winId()).arg(properties).toStdString()));
}

// The text of a text property as xprop prints it; empty when the property is missing or
// empty. `ok` tells whether xprop answered at all.
QString textProperty(const QString& xpropOutput, const QString& name) {
    const QRegularExpression re(QStringLiteral("^%1\\([^)]*\\) = \"(.*)\"$").arg(QRegularExpression::escape(name)),
                                QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = re.match(xpropOutput);
    return m.hasMatch() ? m.captured(1) : QString();
}

// openbox sets the frame's extents when it takes a window in.
bool managed(const QWidget* w) { return xprop(w, QStringLiteral("_NET_FRAME_EXTENTS")).contains(QLatin1String(" = ")); }

QList<int> cardinals(const QString& xpropOutput) {
    QList<int> values;
    const qsizetype eq = xpropOutput.indexOf(QLatin1String(" = "));
    if (eq < 0) return values;
    for (const QString& part : xpropOutput.mid(eq + 3).split(QLatin1Char(','))) values << part.trimmed().toInt();
    return values;
}

// The numbers of a property that xprop prints in hexadecimal.
QList<int> hexValues(const QString& xpropOutput) {
    QList<int> values;
    const qsizetype eq = xpropOutput.indexOf(QLatin1String(" = "));
    if (eq < 0) return values;
    for (const QString& part : xpropOutput.mid(eq + 3).split(QLatin1Char(',')))
        values << part.trimmed().toInt(nullptr, 16);
    return values;
}

int xwininfoValue(const QString& out, const QString& label) {
    const QRegularExpression re(QStringLiteral("%1:\\s*(-?\\d+)").arg(QRegularExpression::escape(label)));
    return re.match(out).captured(1).toInt();
}

// The client area of a window on the screen, as the X server has it.
QRect clientRect(const QWidget* w) {
    const QString info =
        QString::fromStdString(test::runOnDisplay(g_session->display(), "xwininfo -id " + std::to_string(w->winId())));
    return QRect(xwininfoValue(info, QStringLiteral("Absolute upper-left X")),
                 xwininfoValue(info, QStringLiteral("Absolute upper-left Y")),
                 xwininfoValue(info, QStringLiteral("Width")), xwininfoValue(info, QStringLiteral("Height")));
}

void shootScreen(const QString& name) {
    const QString folder = qEnvironmentVariable("NELVO_SCREENSHOTS", QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    // Let the window manager and the window finish drawing first.
    QTest::qWait(300);
    test::runOnDisplay(
        g_session->display(),
        QStringLiteral("import -window root '%1'").arg(QDir(folder).absoluteFilePath(name)).toStdString());
}

}  // namespace

class WindowManagerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!g_session->ok())
            QSKIP(qPrintable(
                QStringLiteral("no window manager to test under: %1").arg(QString::fromStdString(g_session->error()))));
        nettest::failOnProgramEnd();
    }

    void emptyCaptionsStayEmpty_data() {
        QTest::addColumn<QString>("window");
        QTest::newRow("final message of NelvoDisk") << QStringLiteral("disk message");
        QTest::newRow("final message of NelvoNet") << QStringLiteral("net message");
        QTest::newRow("NelvoNet main window after a failed start-up") << QStringLiteral("main window");
        QTest::newRow("download window before its first caption") << QStringLiteral("download window");
    }

    void emptyCaptionsStayEmpty() {
        QFETCH(QString, window);
        std::unique_ptr<frmMessageBox> message;
        std::unique_ptr<nettest::ProductPrefix> prefix;
        QtUserDialogs dialogs;
        std::unique_ptr<FrmMain> frm;
        std::unique_ptr<frmBrowser> browser;
        QWidget* shown = nullptr;
        if (window.endsWith(QLatin1String("message"))) {
            if (window.startsWith(QLatin1String("disk")))
                setUpDiskApplication();
            else
                setUpApplication();
            message = std::make_unique<frmMessageBox>();
            message->SetParam(QStringLiteral("עדכון בוצע בהצלחה"), 64, QString());
            message->show();
            shown = message.get();
        } else {
            setUpApplication();
            prefix = std::make_unique<nettest::ProductPrefix>(/*withStagingFolder=*/window ==
                                                              QLatin1String("download window"));
            if (window == QLatin1String("download window")) {
                // The window itself with no address to load: nothing has set its caption yet.
                // (NelvoNet without a download address loads a page that says so, and that
                // page's title becomes the caption.)
                browser = std::make_unique<frmBrowser>(QString::fromStdString(prefix->staging().string()), [] {});
                browser->Get_StartingAddress(QString());
                browser->show();
                shown = browser.get();
            } else {
                frm = std::make_unique<FrmMain>(dialogs, UpdaterSettings{});
                frm->setProgramEnd([](int) {});
                QVERIFY(!frm->startUp());
                shown = frm->window();
            }
        }
        QVERIFY(shown);
        QVERIFY(shown->windowTitle().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(managed(shown), kBound);
        shootScreen(
            QStringLiteral("wm-empty-caption-%1.png").arg(QString(window).replace(QLatin1Char(' '), QLatin1Char('-'))));
        const QString props = xprop(shown, QStringLiteral("_NET_WM_NAME WM_NAME"));
        QVERIFY2(props.contains(QLatin1String("WM_NAME")), qPrintable(props));
        QCOMPARE(textProperty(props, QStringLiteral("_NET_WM_NAME")), QString());
        QCOMPARE(textProperty(props, QStringLiteral("WM_NAME")), QString());
        // openbox itself draws "Unnamed Window" for a main window without a name (a dialog's
        // title bar stays empty); that is the window manager's word, not the program's.
        if (frm && frm->browser()) {
            frm->browser()->disconnect();
            delete frm->browser();
        }
    }

    void downloadWindowOpensMaximisedWithinTheScreen() {
        setUpApplication();
        nettest::ProductPrefix prefix;
        QtUserDialogs dialogs;
        FrmMain frm(dialogs, UpdaterSettings{});
        frm.setProgramEnd([](int) {});
        QVERIFY(frm.startUp());
        frmBrowser* b = frm.browser();
        // The window that was shown is the one the window manager keeps: a window made anew
        // once the browser engine's drawing surface joins it comes up restored.
        const WId shownWindow = b->winId();
        QTRY_VERIFY_WITH_TIMEOUT(managed(b), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(
            xprop(b, QStringLiteral("_NET_WM_STATE")).contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                xprop(b, QStringLiteral("_NET_WM_STATE")).contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_HORZ")),
            kBound);
        QVERIFY(b->windowState() & Qt::WindowMaximized);
        // The frame follows the maximised state when the window manager gets to it.
        const auto maximisedFrame = [&] {
            const QList<int> e = cardinals(xprop(b, QStringLiteral("_NET_FRAME_EXTENTS")));
            const QString state = xprop(b, QStringLiteral("_NET_WM_STATE"));
            return e.size() == 4 && state.contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                   QRect(0, 0, kScreenWidth, kScreenHeight).contains(clientRect(b).adjusted(-e[0], -e[2], e[1], e[3]));
        };
        QTRY_VERIFY_WITH_TIMEOUT(maximisedFrame(), kBound);
        shootScreen(QStringLiteral("wm-download-window-maximised.png"));

        // The frame as the window manager placed it lies inside the screen, and the window
        // has taken the size it was given.
        const QList<int> extents = cardinals(xprop(b, QStringLiteral("_NET_FRAME_EXTENTS")));
        QCOMPARE(extents.size(), 4);  // left, right, top, bottom
        QTRY_COMPARE_WITH_TIMEOUT(clientRect(b).size(), b->geometry().size(), kBound);
        const QRect client = clientRect(b);
        const QRect frame = client.adjusted(-extents[0], -extents[2], extents[1], extents[3]);
        const QRect screen(0, 0, kScreenWidth, kScreenHeight);
        QVERIFY2(screen.contains(frame),
                 qPrintable(
                     QStringLiteral("frame %1,%2 %3x%4 on a %5x%6 screen; %7")
                         .arg(frame.x())
                         .arg(frame.y())
                         .arg(frame.width())
                         .arg(frame.height())
                         .arg(kScreenWidth)
                         .arg(kScreenHeight)
                         .arg(xprop(b, QStringLiteral("WM_NORMAL_HINTS _NET_WM_ALLOWED_ACTIONS _NET_WM_STATE")))));
        // Maximised fills the screen's width (openbox keeps no panel on this screen).
        QCOMPARE(frame.width(), kScreenWidth);
        // The browser stays inside the window.
        QVERIFY(b->rect().contains(b->brwWebBrowser->geometry()));
        QVERIFY(b->brwWebBrowser->isVisible());
        QCOMPARE(b->winId(), shownWindow);
        b->disconnect();
        delete b;
    }

    // The message dialog has a fixed frame: it can be closed and moved, not minimised,
    // maximised or resized; alone, or over the window that was active (as the final message is).
    void messageDialogHasAFixedFrame_data() {
        QTest::addColumn<bool>("owned");
        QTest::newRow("over the update window") << true;
        QTest::newRow("alone") << false;
    }
    void messageDialogHasAFixedFrame() {
        QFETCH(bool, owned);
        setUpDiskApplication();
        QWidget owner;
        owner.setWindowTitle(QStringLiteral("עדכון"));
        owner.resize(453, 156);
        if (owned) {
            owner.show();
            QTRY_VERIFY_WITH_TIMEOUT(managed(&owner), kBound);
        }
        frmMessageBox d(owned ? &owner : nullptr);
        d.SetParam(QStringLiteral("לא ניתן לפתוח את הקובץ C:\\Program Files\\VORTELAN\\INVOICES.MDB"), 16, QString());
        d.show();
        QTRY_VERIFY_WITH_TIMEOUT(managed(&d), kBound);
        shootScreen(
            QStringLiteral("wm-message-dialog-%1.png").arg(owned ? QStringLiteral("owned") : QStringLiteral("alone")));
        // What the dialog asks of the window manager: move and close, no minimise or maximise
        // button or function.
        const QList<int> motif = hexValues(xprop(&d, QStringLiteral("_MOTIF_WM_HINTS")));
        QVERIFY2(motif.size() >= 3, qPrintable(xprop(&d, QStringLiteral("_MOTIF_WM_HINTS"))));
        constexpr int kFunctions = 0x1, kDecorations = 0x2;
        constexpr int kFuncMinimize = 0x8, kFuncMaximize = 0x10, kFuncClose = 0x20;
        constexpr int kDecorMinimize = 0x20, kDecorMaximize = 0x40;
        QVERIFY((motif[0] & kFunctions) && (motif[0] & kDecorations));
        QVERIFY(motif[1] & kFuncClose);
        QVERIFY(!(motif[1] & (kFuncMinimize | kFuncMaximize)));
        QVERIFY(!(motif[2] & (kDecorMinimize | kDecorMaximize)));
        // What the window manager grants. openbox keeps its minimise button on every dialog
        // ("don't let Motif hints kill any buttons"), so that one is not asked of it here.
        const QString actions = xprop(&d, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
        QVERIFY2(actions.contains(QLatin1String("_NET_WM_ACTION_CLOSE")), qPrintable(actions));
        for (const char* action :
             {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
            QVERIFY2(!actions.contains(QLatin1String(action)),
                     qPrintable(QStringLiteral("%1 in %2").arg(action, actions)));
    }
};

int main(int argc, char** argv) {
    test::XSession session(kScreenWidth, kScreenHeight);
    g_session = &session;
    if (session.ok()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", QByteArray::fromStdString(session.display()));
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    WindowManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_manager.moc"
