// The download window with the real browser engine against a loopback web server: its
// captions, downloads through the save dialog, and the update run when it closes.
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>

#include <QDir>
#include <QLabel>
#include <QRegularExpression>

#include "drawn_text.h"
#include "frontend/program_end.h"
#include "frontend/qt_dialogs.h"
#include "msgbox/show_message_box.h"
#include "msgbox/twips.h"
#include "modal_answerer.h"
#include "net_test_support.h"
#include "scripted_dialogs.h"
#include "demo/demo_site.h"
#include "tests/support/loopback_http_server.h"
#include "netupdater/download_dialogs.h"
#include "netupdater/download_progress.h"
#include "netupdater/app_setup.h"
#include "netupdater/frm_main.h"
#include "netupdater/pictures.h"

using namespace nelvo;
using namespace nelvo::net;
using nelvo::nettest::ProductPrefix;
using nelvo::test::ShownMessage;

namespace {

// In milliseconds, so one minute. Waits end as soon as their condition holds, which is why a
// generous bound costs nothing in a passing run.
constexpr int kBound = 60000;  // upper bound of any wait; never reached when things work
const QString kPageTitle = QStringLiteral("עדכון Nelvo \u2013 הורדות");
const QString kWorking = QStringLiteral("Working...");

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

QByteArray fileBytes(const std::filesystem::path& p) { return QByteArray::fromStdString(test::readFile(p)); }

// `holdAfter` is the number of body bytes the server sends before it stops and waits for
// release(). The default of -1 sends the body in one go.
LoopbackHttpServer::Resource download(const QByteArray& body, const QString& name, qsizetype holdAfter = -1) {
    return {"application/octet-stream", body, name, holdAfter};
}

// 2 MB that differ from line to line, so a partial file cannot pass for the whole one.
QByteArray bigBody() {
    QByteArray b;
    // Stops at the first line that reaches 2097152 bytes, so the body is a few bytes over 2 MB at
    // most.
    for (int i = 0; b.size() < 2 * 1024 * 1024; ++i) b += "line " + QByteArray::number(i) + " of a long file\n";
    return b;
}

// One run of NelvoNet in the test process: its prefix, the vendor's server and FrmMain.
struct Session {
    // The order of the members matters: `recorded` wraps `dialogs` and `frm` is given `recorded`,
    // so each is built after what it uses, and `frm` is destroyed before them.
    ProductPrefix prefix;
    LoopbackHttpServer server;
    QtUserDialogs dialogs;
    test::RecordingDialogs recorded{dialogs};
    std::unique_ptr<FrmMain> frm;
    // Empty until FrmMain asks for the end of the program, then the exit code. The tests wait on
    // it to know that the update run is over.
    std::optional<int> endedWith;
    QStringList captions;

    explicit Session(bool withHost = true) {
        // Listening comes first, because the port is known only then and becomes part of the
        // download address.
        if (!server.listen()) qFatal("cannot listen on 127.0.0.1");
        UpdaterSettings settings;
        if (withHost) settings.downloadHost = QStringLiteral("http://127.0.0.1:%1").arg(server.port()).toStdString();
        frm = std::make_unique<FrmMain>(recorded, settings);
        // Takes the place of the real end of the program, which would stop the test process. It
        // has to be set before start().
        frm->setProgramEnd([this](int code) { endedWith = code; });
    }

    // Sets up only the page with a link for each name. The files behind the links need a
    // setResource of their own.
    void serve(const QStringList& names) {
        LoopbackHttpServer::Resource page{"text/html; charset=utf-8", downloadPage(names)};
        server.setResource(QStringLiteral("/download.html"), page);
    }

    // Opens the download window and notes each caption from then on. A caption set during startUp
    // itself comes before the connection and is not in the list. Null means that startUp refused
    // to go on.
    frmBrowser* start() {
        if (!frm->startUp()) return nullptr;
        frmBrowser* b = frm->browser();
        QObject::connect(b, &QWidget::windowTitleChanged, b, [this](const QString& t) { captions << t; });
        return b;
    }

    // Finds the link by its address, such as a[href="/INV.EXE"], and clicks it by script. The
    // script runs in the page's own process, so the call returns before the click has happened and
    // the caller has to wait for its effect.
    void click(frmBrowser* b, const QString& name) {
        b->brwWebBrowser->page()->runJavaScript(
            QStringLiteral("document.querySelector('a[href=\"/%1\"]').click()").arg(name));
    }
};

// Keeps the event loop running while it waits, which the page, the server and the downloads need
// to make progress. False means that the bound ran out.
bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kBound); }

// Stands in for the user's own browser: takes the addresses that QDesktopServices::openUrl
// would hand to it.
class UsersBrowser : public QObject {
    Q_OBJECT
public:
    // The handlers hold for the whole process and call the slot by its name, so "open" must match
    // the slot below. The destructor removes them, or a later test would reach an object that is
    // gone.
    UsersBrowser() {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    ~UsersBrowser() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Clicks the element `id` of the page shown with the mouse, as the user does.
void clickElement(frmBrowser* b, const QString& id) {
    QVariant rect;
    bool done = false;
    // Asks the page for the middle of the element. For a block 60 pixels high at the top of the
    // page that is y = 30. The answer arrives through a callback that fills the local variables,
    // so the function waits for it before it reads them.
    b->brwWebBrowser->page()->runJavaScript(
        QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                       "return [r.left + r.width / 2, r.top + r.height / 2];})()")
            .arg(id),
        [&](const QVariant& v) {
            rect = v;
            done = true;
        });
    QVERIFY(waitFor([&] { return done; }));
    const QVariantList xy = rect.toList();
    QCOMPARE(xy.size(), 2);
    const QPoint at(qRound(xy[0].toDouble()), qRound(xy[1].toDouble()));
    // The web view passes its input to an inner widget, its focus proxy. A click sent to the view
    // itself would not arrive in the page.
    QWidget* surface = b->brwWebBrowser->focusProxy();
    QVERIFY(surface);
    QTest::mouseClick(surface, Qt::LeftButton, {}, at);
}

}  // namespace

// Each test opens a real window and puts prepared answers in place of the questions it would ask.
// A ModalGuard notes any dialog that opens all the same, and every test ends by checking that it
// saw none. The class is declared in a source file, so the generated test_browser.moc has to be
// included at its end.
class BrowserTest : public QObject {
    Q_OBJECT

private slots:
    // Set once for all tests. They expect the end through setProgramEnd, and one that missed it
    // would otherwise end the process quietly.
    void initTestCase() { nettest::failOnProgramEnd(); }

    // Qt Test calls this before each test function and each data row. The prepared answers are
    // static, so one left unused by a failed test would otherwise answer a question in the next.
    void init() {
        resetReportedFailures();
        QtUserDialogs::setNextSystemAnswer(std::nullopt);
        setNextMessageBoxAnswer(std::nullopt);
        SaveDialog::setNextAnswer(std::nullopt);
        RunningDownloadQuestion::setNextAnswer(std::nullopt);
    }

    void captionsWhileThePageLoadsAndAfter() {
        // No window may open: a hook answers every question.
        test::ModalGuard guard(0);
        Session s;
        LoopbackHttpServer::Resource page{"text/html; charset=utf-8", downloadPage({})};
        // The first 16 bytes end long before the title, so the page is certain to be loading
        // without a name until release() is called.
        page.holdAfter = 16;  // the title comes later
        s.server.setResource(QStringLiteral("/download.html"), page);
        s.server.setResource(QStringLiteral("/second.html"),
                             {"text/html; charset=utf-8",
                              "<html><head><title>Second</title></head><body>2</body></html>"});
        // Created before the window starts, so the signal cannot be missed.
        QSignalSpy held(&s.server, &LoopbackHttpServer::responseHeld);

        frmBrowser* b = s.start();
        QVERIFY(b);
        QVERIFY(b->isVisible());
        QVERIFY(b->windowState() & Qt::WindowMaximized);
        QVERIFY(b->timTimer->isActive());
        QCOMPARE(b->timTimer->interval(), 5);

        // From here the page is stuck halfway. The working caption can be checked without a race
        // against the end of the load.
        QVERIFY(waitFor([&] { return held.count() == 1; }));
        QTRY_COMPARE_WITH_TIMEOUT(b->windowTitle(), kWorking, kBound);
        QVERIFY(b->Busy());
        QVERIFY(b->timTimer->isActive());

        s.server.release();
        QTRY_COMPARE_WITH_TIMEOUT(b->windowTitle(), kPageTitle, kBound);
        QTRY_VERIFY_WITH_TIMEOUT(!b->timTimer->isActive(), kBound);
        QCOMPARE(b->LocationName(), kPageTitle);
        // Up to the first page title, each caption must be the working one, and there must be at
        // least one. A caption with the bare address or an empty title in between would fail here.
        const qsizetype first = s.captions.indexOf(kPageTitle);
        QVERIFY(first > 0);
        for (qsizetype i = 0; i < first; ++i) QCOMPARE(s.captions[i], kWorking);

        // The browser follows the screen but stays inside the window.
        const double dpiX = b->screen()->logicalDotsPerInchX(), dpiY = b->screen()->logicalDotsPerInchY();
        const QRect g = b->brwWebBrowser->geometry();
        // A twip is 1/1440 inch. At 96 dots per inch, 45 twips are 3 pixels and 15 twips are 1
        // pixel.
        QCOMPARE(g.topLeft(), QPoint(twipsToWholePixels(45, dpiX), twipsToWholePixels(15, dpiY)));
        const QSize fromScreen(b->screen()->size().width() - twipsToWholePixels(200, dpiX),
                               b->screen()->size().height() - twipsToWholePixels(300, dpiY));
        // boundedTo takes the smaller width and the smaller height separately. A window smaller
        // than the screen therefore cuts the browser down to what is left beyond its top left
        // corner.
        QCOMPARE(g.size(), fromScreen.boundedTo(b->size() - QSize(g.left(), g.top())));

        // Later pages change the caption through the load events alone; the timer stays off.
        s.captions.clear();
        b->brwWebBrowser->page()->runJavaScript(QStringLiteral("location.href = '/second.html'"));
        QTRY_COMPARE_WITH_TIMEOUT(b->windowTitle(), QStringLiteral("Second"), kBound);
        QCOMPARE(s.captions.first(), kWorking);
        QCOMPARE(s.captions.last(), QStringLiteral("Second"));
        QVERIFY(!b->timTimer->isActive());
        // Loading pages does not start an update; that belongs to closing the window.
        QCOMPARE(s.frm->updateRuns(), 0);
        QVERIFY2(guard.seen().isEmpty(), qPrintable(guard.seen().join('\n')));
    }

    void downloadsAreSavedWhereTheUserSaysAndAppliedOnceOnClose() {
        test::ModalGuard guard(0);
        Session s;
        // The old date makes the downloaded INV.EXE the newer one. Otherwise there would be no
        // question about a new program and no copy.
        s.prefix.installFile("inv.exe", "installed program 7.2", nettest::oldDate());
        const QByteArray program = "new program 7.3";
        const QByteArray readme = "קראו אותי: מה חדש בגירסה";
        s.serve({QStringLiteral("INV.EXE"), QStringLiteral("readme.txt"), QStringLiteral("declined.txt")});
        s.server.setResource(QStringLiteral("/INV.EXE"), download(program, QStringLiteral("INV.EXE")));
        s.server.setResource(QStringLiteral("/readme.txt"), download(readme, QStringLiteral("readme.txt")));
        s.server.setResource(QStringLiteral("/declined.txt"), download("no", QStringLiteral("declined.txt")));

        frmBrowser* b = s.start();
        QVERIFY(b);
        QTRY_COMPARE_WITH_TIMEOUT(b->windowTitle(), kPageTitle, kBound);

        const QString staging = q(s.prefix.staging());
        int accepted = 0;
        for (const QString& name : {QStringLiteral("INV.EXE"), QStringLiteral("readme.txt")}) {
            // The answer has to be in place before the click, since the save dialog asks for it as
            // soon as the download arrives.
            SaveDialog::setNextAnswer(staging + QLatin1Char('/') + name);
            s.captions.clear();
            s.click(b, name);
            // `accepted` counts the downloads so far and is also the index of the next one, which
            // is appended at the end of the list.
            QVERIFY(waitFor([&] { return b->downloads().size() == accepted + 1; }));
            // Even though the answer is prepared, the proposal is checked: the dialog must suggest
            // the staging folder and the server's file name. Both sides are made absolute so that
            // different spellings of one path compare equal.
            QCOMPARE(QFileInfo(SaveDialog::lastProposedFile()).absoluteFilePath(),
                     QFileInfo(staging + QLatin1Char('/') + name).absoluteFilePath());
            QWebEngineDownloadRequest* d = b->downloads().at(accepted++);
            QVERIFY(waitFor([&] { return d->isFinished(); }));
            QCOMPARE(d->state(), QWebEngineDownloadRequest::DownloadCompleted);
            // Looked up in the recorded captions, because a small file is through too fast to
            // catch this one on the window.
            QVERIFY(s.captions.contains(QStringLiteral("FileDownload...")));
            QTRY_COMPARE_WITH_TIMEOUT(b->windowTitle(), kPageTitle, kBound);
        }
        QCOMPARE(fileBytes(s.prefix.staging() / "INV.EXE"), program);
        QCOMPARE(fileBytes(s.prefix.staging() / "readme.txt"), readme);

        // Cancel in the save dialog: the download is dropped.
        SaveDialog::setNextAnswer(QString());
        s.click(b, QStringLiteral("declined.txt"));
        // A declined download never enters the list, so the proposed name is the sign that the
        // dialog has been asked.
        QVERIFY(waitFor([&] { return SaveDialog::lastProposedFile().endsWith(QLatin1String("declined.txt")); }));
        QTRY_COMPARE_WITH_TIMEOUT(b->windowTitle(), kPageTitle, kBound);
        QCOMPARE(b->downloads().size(), 2);
        QVERIFY(!std::filesystem::exists(s.prefix.staging() / "declined.txt"));

        // Two answers are needed on closing: one for the system box about the newer program, one
        // for the closing message.
        QtUserDialogs::setNextSystemAnswer(mb::IdOk);  // install the newer program
        setNextMessageBoxAnswer(mb::IdOk);
        // A second close that arrives while the update runs must not start another run.
        QTimer::singleShot(0, b, &QWidget::close);
        b->close();
        QVERIFY(waitFor([&] { return s.endedWith.has_value(); }));
        QCOMPARE(*s.endedWith, kExitOk);
        QCOMPARE(s.frm->updateRuns(), 1);
        // The window goes away later than the end is reported. The count is checked again
        // afterwards, when the second close has had its chance to start a run.
        QTRY_VERIFY_WITH_TIMEOUT(s.frm->browser() == nullptr, kBound);
        QCOMPARE(s.frm->updateRuns(), 1);

        QCOMPARE(fileBytes(s.prefix.install() / "inv.exe"), program);
        QCOMPARE(fileBytes(s.prefix.install() / "readme.txt"), readme);
        QVERIFY(!std::filesystem::exists(s.prefix.install() / "declined.txt"));
        QVERIFY(!std::filesystem::exists(s.prefix.staging() / "declined.txt"));
        const std::vector<ShownMessage> shown = s.recorded.take();
        // Exactly two messages: the question whether to replace the program and the closing
        // report.
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(shown[0].style, mb::OkCancel);
        QVERIFY(QString::fromStdString(shown[0].text).startsWith(QStringLiteral("גירסא נוכחית על תאריך ")));
        QCOMPARE(shown[1].box, std::string("dialog"));
        QCOMPARE(QString::fromStdString(shown[1].text), QStringLiteral("עדכון בוצע בהצלחה"));
        QVERIFY2(guard.seen().isEmpty(), qPrintable(guard.seen().join('\n')));
    }

    void closingDuringADownload_data() {
        QTest::addColumn<int>("choice");
        // The choice is stored as an int, which the data table can hold without registering the
        // enum as a type.
        QTest::newRow("cancel the download") << int(RunningDownloadQuestion::CancelDownloads);
        QTest::newRow("wait for the download") << int(RunningDownloadQuestion::Wait);
    }

    // INV.EXE is downloaded completely and big.txt stops partway, so the close meets one finished
    // and one running download. Both choices must apply INV.EXE once; they differ in what becomes
    // of big.txt.
    void closingDuringADownload() {
        QFETCH(int, choice);
        test::ModalGuard guard(0);
        Session s;
        s.prefix.installFile("inv.exe", "installed program 7.2", nettest::oldDate());
        const QByteArray big = bigBody();
        s.serve({QStringLiteral("INV.EXE"), QStringLiteral("big.txt")});
        s.server.setResource(QStringLiteral("/INV.EXE"), download("new program 7.3", QStringLiteral("INV.EXE")));
        // Held after 256 KB of about 2 MB, so the download stays under way for as long as the test
        // needs.
        s.server.setResource(QStringLiteral("/big.txt"), download(big, QStringLiteral("big.txt"), 256 * 1024));

        frmBrowser* b = s.start();
        QVERIFY(b);
        QTRY_COMPARE_WITH_TIMEOUT(b->windowTitle(), kPageTitle, kBound);
        const QString staging = q(s.prefix.staging());
        SaveDialog::setNextAnswer(staging + QStringLiteral("/INV.EXE"));
        s.click(b, QStringLiteral("INV.EXE"));
        QVERIFY(waitFor([&] { return b->downloads().size() == 1 && b->downloads()[0]->isFinished(); }));

        SaveDialog::setNextAnswer(staging + QStringLiteral("/big.txt"));
        s.click(b, QStringLiteral("big.txt"));
        QVERIFY(waitFor([&] { return b->downloads().size() == 2 && b->downloads()[1]->receivedBytes() > 0; }));
        QWebEngineDownloadRequest* running = b->downloads()[1];
        // The download goes with the window; keep how it ended.
        auto endState = std::make_shared<QWebEngineDownloadRequest::DownloadState>(running->state());
        connect(running, &QWebEngineDownloadRequest::stateChanged, this,
                [endState](QWebEngineDownloadRequest::DownloadState st) { *endState = st; });
        QCOMPARE(b->runningDownloads(), 1);
        // Part of the file is on disk now, under some name beside its own.
        const auto partialOnDisk = [&] {
            // Compares only the beginning of the name, so a temporary name with something added
            // after "big.txt" counts as well.
            for (const auto& e : std::filesystem::directory_iterator(s.prefix.staging()))
                if (e.path().filename().string().rfind("big.txt", 0) == 0) return true;
            return false;
        };
        // Makes sure that there is a partial file to clean up. Without this wait the cancel case
        // could pass simply because nothing had been written yet.
        QVERIFY(waitFor(partialOnDisk));

        RunningDownloadQuestion::setNextAnswer(RunningDownloadQuestion::Choice(choice));
        QtUserDialogs::setNextSystemAnswer(mb::IdOk);
        setNextMessageBoxAnswer(mb::IdOk);
        b->close();

        if (choice == RunningDownloadQuestion::Wait) {
            // The window stays until the file is whole; nothing has been applied yet.
            QCOMPARE(s.frm->updateRuns(), 0);
            QVERIFY(s.frm->browser() && s.frm->browser()->isVisible());
            QVERIFY(!running->isFinished());
            s.server.release();
            QVERIFY(waitFor([&] { return s.endedWith.has_value(); }));
            QCOMPARE(s.frm->updateRuns(), 1);
            // The copy in the product must equal the whole body. An update that ran too early
            // would have applied a shorter file.
            QCOMPARE(fileBytes(s.prefix.install() / "big.txt"), big);
        } else {
            QVERIFY(waitFor([&] { return s.endedWith.has_value(); }));
            QCOMPARE(s.frm->updateRuns(), 1);
            QCOMPARE(*endState, QWebEngineDownloadRequest::DownloadCancelled);
            // After a cancel the partial file must be gone from the staging folder, and the update
            // must not have carried it into the product under any name that starts the same.
            QVERIFY(!partialOnDisk());
            for (const auto& e : std::filesystem::directory_iterator(s.prefix.install()))
                QVERIFY2(e.path().filename().string().rfind("big.txt", 0) != 0, e.path().c_str());
        }
        // Holds for both choices: the finished download is applied whatever happened to the other.
        QCOMPARE(*s.endedWith, kExitOk);
        QCOMPARE(fileBytes(s.prefix.install() / "inv.exe"), QByteArray("new program 7.3"));
        QVERIFY2(guard.seen().isEmpty(), qPrintable(guard.seen().join('\n')));
    }

    // The download ends while the question about it is still open. "Wait" then has nothing left
    // to wait for: the update run goes on at once, and no notice is left on the screen.
    void downloadEndsWhileTheQuestionIsOpen() {
        test::ModalGuard guard(0);
        Session s;
        // No product installed: the update run says so and ends, which is all this needs.
        const QByteArray big = bigBody();
        s.serve({QStringLiteral("big.txt")});
        s.server.setResource(QStringLiteral("/big.txt"), download(big, QStringLiteral("big.txt"), 256 * 1024));
        frmBrowser* b = s.start();
        QVERIFY(b);
        QTRY_COMPARE_WITH_TIMEOUT(b->windowTitle(), kPageTitle, kBound);
        SaveDialog::setNextAnswer(q(s.prefix.staging()) + QStringLiteral("/big.txt"));
        s.click(b, QStringLiteral("big.txt"));
        QVERIFY(waitFor([&] { return b->downloads().size() == 1 && b->downloads()[0]->receivedBytes() > 0; }));
        QWebEngineDownloadRequest* running = b->downloads()[0];

        bool endedWhileAsking = false;
        // The second argument runs while the question is open. It lets the server finish and waits
        // for the download, so by the time "Wait" is returned nothing is running any more.
        RunningDownloadQuestion::setNextAnswer(RunningDownloadQuestion::Wait, [&] {
            s.server.release();
            endedWhileAsking = waitFor([&] { return running->isFinished(); });
        });
        QtUserDialogs::setNextSystemAnswer(mb::IdOk);
        b->close();
        QVERIFY(endedWhileAsking);
        // A shorter bound than elsewhere, 10 seconds. The file is already complete, so a wait this
        // long can only mean that the window hangs.
        QVERIFY2(QTest::qWaitFor([&] { return s.endedWith.has_value(); }, 10000),
                 "the window waits for a download that has already ended");
        QCOMPARE(s.frm->updateRuns(), 1);
        // A failure is the expected end here, as there is no program to update. It still shows
        // that the update run was started, and exactly once.
        QCOMPARE(*s.endedWith, kExitFailure);
        QCOMPARE(fileBytes(s.prefix.staging() / "big.txt"), big);
        const std::vector<ShownMessage> shown = s.recorded.take();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(QString::fromStdString(shown[0].text), QStringLiteral("ציין את המסלול"));
        QVERIFY2(guard.seen().isEmpty(), qPrintable(guard.seen().join('\n')));
    }

    // The list of downloads is part of the download window: a panel at its foot that leaves the
    // page whole, one row per saved file (a file saved again keeps its one row), never taller
    // than its bound, with sizes and names that read right in a right-to-left row.
    void downloadsListIsAPanelOfTheWindow() {
        test::ModalGuard guard(0);
        Session s;
        // Ten names in all, the two from the first part and eight to overfill the list. big.txt is
        // kept apart, because its download has to stay unfinished.
        QStringList names{QStringLiteral("readme.txt"), QStringLiteral("INV.EXE")};
        for (int i = 0; i < 8; ++i) names << QStringLiteral("extra%1.txt").arg(i);
        s.serve(names + QStringList{QStringLiteral("big.txt")});
        for (const QString& name : names) s.server.setResource(QLatin1Char('/') + name, download("x", name));
        s.server.setResource(QStringLiteral("/big.txt"), download(bigBody(), QStringLiteral("big.txt"), 256 * 1024));
        frmBrowser* b = s.start();
        QVERIFY(b);
        QTRY_COMPARE_WITH_TIMEOUT(b->windowTitle(), kPageTitle, kBound);
        const QString staging = q(s.prefix.staging());
        // Returns once the download is in the list, which is before it has finished. Callers that
        // need the file itself wait for that separately.
        const auto save = [&](const QString& name) {
            const qsizetype before = b->downloads().size();
            SaveDialog::setNextAnswer(staging + QLatin1Char('/') + name);
            s.click(b, name);
            return waitFor([&] { return b->downloads().size() == before + 1; });
        };
        // Collects the rows by the object name of their labels. isVisibleTo asks whether a row is
        // hidden, not whether it is scrolled out of sight, so all rows of a long list are counted.
        const auto rowNames = [&] {
            QStringList shown;
            for (QLabel* l : b->findChildren<QLabel*>(QStringLiteral("downloadName")))
                if (l->isVisibleTo(b)) shown << nelvo::test::readText(l->text());
            shown.sort();
            return shown;
        };
        // readme.txt comes twice: three downloads have to give two rows.
        for (const QString& name :
             {QStringLiteral("readme.txt"), QStringLiteral("INV.EXE"), QStringLiteral("readme.txt")}) {
            QVERIFY(save(name));
            QVERIFY(waitFor([&] { return b->downloads().last()->isFinished(); }));
        }
        DownloadProgressWindow* panel = b->downloadsWindow();
        QVERIFY(panel && panel->isVisible());
        // The panel's window is the download window itself, so it is a child widget and not a
        // window of its own that could lie over the page.
        QCOMPARE(panel->window(), static_cast<QWidget*>(b));
        QCOMPARE(rowNames(), (QStringList{QStringLiteral("INV.EXE"), QStringLiteral("readme.txt")}));
        // Both rectangles must lie inside the window and share no pixel, so the list does not
        // cover any part of the page.
        const auto apart = [&] {
            const QRect page = b->brwWebBrowser->geometry();
            const QRect list = panel->geometry();
            return b->rect().contains(page) && b->rect().contains(list) && !page.intersects(list);
        };
        QVERIFY(apart());

        // Many files: the list scrolls instead of growing over the page.
        const int pageHeight = b->brwWebBrowser->height();
        for (int i = 0; i < 8; ++i) QVERIFY(save(QStringLiteral("extra%1.txt").arg(i)));
        QVERIFY(waitFor([&] { return b->runningDownloads() == 0; }));
        QCOMPARE(rowNames().size(), 10);
        QVERIFY(apart());
        // The panel may take up to a quarter of the window. In a window 1000 pixels high it stays
        // within 250, and the page loses no more than that.
        QVERIFY2(panel->height() <= b->height() / 4, qPrintable(QString::number(panel->height())));
        QVERIFY(b->brwWebBrowser->height() >= pageHeight - b->height() / 4);

        // A download under way: its sizes read "256 KB of 2 MB", each number before its unit.
        QVERIFY(save(QStringLiteral("big.txt")));
        QWebEngineDownloadRequest* big = b->downloads().last();
        // The total must be known too, since the text names both what has arrived and the whole
        // size.
        QVERIFY(waitFor([&] { return big->receivedBytes() > 0 && big->totalBytes() > 0; }));
        QTRY_VERIFY_WITH_TIMEOUT(panel->stateText(big).contains(QStringLiteral("מתוך")), kBound);
        const QString state = panel->stateText(big);
        const nelvo::test::DrawnText drawn(state, panel->font());
        // A number of two or more characters, then a unit that ends in B. "256 KB" and "2.0 MB"
        // match, a single digit does not, and the count of two below depends on that.
        const QRegularExpression size(QStringLiteral("(\\d[\\d.,]+)\\s*(\\S+B)\\b"));
        auto it = size.globalMatch(drawn.readable());
        int sizes = 0;
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            ++sizes;
            // Compares where the characters are drawn, not their order in the string. In a
            // right-to-left row the two can differ, and a unit could end up left of its number.
            QVERIFY2(drawn.place(m.capturedStart(1)) < drawn.place(m.capturedStart(2)), qPrintable(state));
        }
        QCOMPARE(sizes, 2);
        const QString folder = qEnvironmentVariable("NELVO_SCREENSHOTS", QStringLiteral("screenshots"));
        // The folder may not exist yet, and saving a picture does not create it.
        QDir().mkpath(folder);
        QVERIFY(b->grab().save(QDir(folder).filePath(QStringLiteral("net-downloads-panel.png"))));
        // Only now may the download go on; the picture and the checks above needed it halfway.
        s.server.release();
        QVERIFY(waitFor([&] { return big->isFinished(); }));
        QVERIFY2(guard.seen().isEmpty(), qPrintable(guard.seen().join('\n')));
    }

    void aCertificateErrorIsRefused() {
        test::ModalGuard guard(0);
        // Correct in form but signed by itself, so the browser engine has a reason to object, and
        // the window's answer to that is what is tested.
        const auto [certificate, key] = nettest::selfSignedCertificate();
        QVERIFY(!certificate.isNull() && !key.isNull());
        LoopbackHttpServer https;
        QVERIFY(https.listenTls(certificate, key));
        https.setResource(QStringLiteral("/download.html"), {"text/html; charset=utf-8", downloadPage({"INV.EXE"})});
        nettest::ProductPrefix prefix;
        QtUserDialogs dialogs;
        UpdaterSettings settings;
        // The address comes from the server with its https scheme and port. The check after it
        // makes sure that the settings keep both when they build the download address.
        settings.downloadHost = https.url(QString()).toString().toStdString();
        QVERIFY(QString::fromStdString(settings.downloadUrl()).startsWith(QLatin1String("https://127.0.0.1:")));
        FrmMain frm(dialogs, settings);
        frm.setProgramEnd([](int) {});
        QVERIFY(frm.startUp());
        frmBrowser* b = frm.browser();
        // Waits for both, the counted refusal and the end of loading, so the request count and the
        // caption are read when nothing more is under way.
        QVERIFY(waitFor([&] { return b->refusedCertificates() > 0 && !b->Busy(); }));
        // The page never came: the server was not even asked for it.
        QCOMPARE(https.requests(QStringLiteral("/download.html")), 0);
        QVERIFY(b->windowTitle() != kPageTitle);
        QVERIFY2(guard.seen().isEmpty(), qPrintable(guard.seen().join('\n')));
    }

    // A page's new window of another host never shows in the download window, which has no
    // address bar: a page goes to the user's own browser, and a file it offers still comes
    // through the save dialog. A new window of the page's own host opens in the window.
    void newWindowsOfOtherHostsOpenInTheUsersBrowser() {
        test::ModalGuard guard(0);
        UsersBrowser usersBrowser;
        Session s;
        const QString other = QStringLiteral("http://localhost:%1").arg(s.server.port());
        // Three links as blocks of 60 pixels with no margin, so their middles lie at y = 30, 90
        // and 150 and a click cannot hit the wrong one. Each asks for a new window.
        const QByteArray page =
            QStringLiteral(
                "<html><head><meta charset='utf-8'><title>%1</title></head><body style='margin:0'>"
                "<a id='elsewhere' target='_blank' href='%2/lookalike.html' style='display:block;height:60px'>x</a>"
                "<a id='file' target='_blank' href='%2/OTHER.TXT' style='display:block;height:60px'>f</a>"
                "<a id='own' target='_blank' href='/second.html' style='display:block;height:60px'>s</a>"
                "</body></html>")
                .arg(kPageTitle, other)
                .toUtf8();
        s.server.setResource(QStringLiteral("/download.html"), {"text/html; charset=utf-8", page});
        s.server.setResource(QStringLiteral("/lookalike.html"),
                             {"text/html; charset=utf-8", "<html><head><title>Lookalike</title></head></html>"});
        s.server.setResource(QStringLiteral("/second.html"),
                             {"text/html; charset=utf-8", "<html><head><title>Second</title></head></html>"});
        s.server.setResource(QStringLiteral("/OTHER.TXT"), download("from another host", QStringLiteral("OTHER.TXT")));
        frmBrowser* b = s.start();
        QVERIFY(b);
        QTRY_COMPARE_WITH_TIMEOUT(b->windowTitle(), kPageTitle, kBound);

        clickElement(b, QStringLiteral("elsewhere"));
        QVERIFY(waitFor([&] { return !usersBrowser.opened.isEmpty(); }));
        // Exactly one address must have gone out, and the window's own list must agree with it.
        // The page on show stays where it was.
        QCOMPARE(usersBrowser.opened, (QList<QUrl>{QUrl(other + QStringLiteral("/lookalike.html"))}));
        QCOMPARE(b->openedElsewhere(), usersBrowser.opened);
        QCOMPARE(b->brwWebBrowser->url(), s.server.url(QStringLiteral("/download.html")));
        QCOMPARE(b->windowTitle(), kPageTitle);

        const QString staging = q(s.prefix.staging());
        SaveDialog::setNextAnswer(staging + QStringLiteral("/OTHER.TXT"));
        clickElement(b, QStringLiteral("file"));
        // The file comes from the other host as well, but ends up in the staging folder. The count
        // of 1 below shows that its address was not also handed to the user's browser.
        QVERIFY(waitFor([&] { return b->downloads().size() == 1 && b->downloads().at(0)->isFinished(); }));
        QCOMPARE(b->downloads().at(0)->state(), QWebEngineDownloadRequest::DownloadCompleted);
        QCOMPARE(fileBytes(s.prefix.staging() / "OTHER.TXT"), QByteArray("from another host"));
        QCOMPARE(usersBrowser.opened.size(), 1);

        // The counterpart: with the page's own host, the link opens in this window and nothing
        // more goes to the user's browser.
        clickElement(b, QStringLiteral("own"));
        QTRY_COMPARE_WITH_TIMEOUT(b->windowTitle(), QStringLiteral("Second"), kBound);
        QCOMPARE(b->brwWebBrowser->url(), s.server.url(QStringLiteral("/second.html")));
        QCOMPARE(usersBrowser.opened.size(), 1);
        QVERIFY2(guard.seen().isEmpty(), qPrintable(guard.seen().join('\n')));
    }

    void emptyStartAddressSaysWhyAndClosesWithoutAClaim() {
        test::ModalGuard guard(0);
        Session s(/*withHost=*/false);
        frmBrowser* b = s.start();
        QVERIFY(b);
        QVERIFY(b->isVisible());
        QVERIFY(b->windowState() & Qt::WindowMaximized);
        // With no page to wait for, the timer that sets the caption has nothing to do.
        QVERIFY(!b->timTimer->isActive());
        // No address: no request leaves, and the window says why, in Hebrew, with a caption.
        QTRY_VERIFY_WITH_TIMEOUT(!b->Busy(), kBound);
        QVERIFY(b->brwWebBrowser->url().scheme() != QLatin1String("http"));
        QTRY_VERIFY_WITH_TIMEOUT(b->windowTitle().contains(QStringLiteral("לא הוגדרה כתובת להורדה")), kBound);
        // The page's text comes back later, perhaps after this function: kept where it can land.
        auto text = std::make_shared<QString>();
        // Each round asks for the text again and looks at what earlier requests have brought. The
        // page must name the setting and the path of the configuration file, so the user knows
        // what to fill in and where.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                b->brwWebBrowser->page()->toPlainText([text](const QString& t) { *text = t; });
                return text->contains(QStringLiteral("DownloadHost")) &&
                       text->contains(QString::fromStdString(UpdaterSettings::configPath().string()));
            }(),
            kBound);
        QVERIFY2(text->contains(QStringLiteral("לא הוגדרה כתובת להורדת העדכון")), qPrintable(*text));
        b->grab().save(test::screenshotFolder() + QStringLiteral("/net-no-download-address.png"));

        // Closing runs no update: nothing was looked at, so nothing is said of newer versions.
        b->close();
        QVERIFY(waitFor([&] { return s.endedWith.has_value(); }));
        QCOMPARE(s.frm->updateRuns(), 0);
        // Without an address the run counts as failed, though no message box is shown for it; the
        // page has already given the reason.
        QCOMPARE(*s.endedWith, kExitFailure);
        QVERIFY(s.recorded.take().empty());
        QVERIFY2(guard.seen().isEmpty(), qPrintable(guard.seen().join('\n')));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Prepares the application as the updater does, before the first window is created.
    nelvo::net::setUpApplication();
    BrowserTest test;
    // The result is the number of failed tests, so zero means that all of them passed.
    return QTest::qExec(&test, argc, argv);
}

#include "test_browser.moc"
