// The Qt user interface: the real system message box, the message dialog, the progress window,
// and the engine's calls from a worker thread carried over to the UI thread.
#include <sstream>
#include <thread>

#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QtTest>

#include "engine/user_message.h"
#include "frontend/engine_runner.h"
#include "frontend/program_end.h"
#include "frontend/qt_dialogs.h"
#include "drawn_text.h"
#include "frontend/silent_dialogs.h"
#include "modal_answerer.h"
#include "msgbox/show_message_box.h"
#include "scripted_dialogs.h"

using nelvo::QtUserDialogs;
using nelvo::test::BoxAnswerer;
using nelvo::test::RecordingDialogs;

// Checks QtUserDialogs from both sides: what the user sees in the box or progress window, and what
// the caller gets back. A system message blocks its caller until it is answered, so a BoxAnswerer
// is set up beforehand to press the named button and, where asked, to examine the open box.
// RecordingDialogs wraps the dialogs and keeps each message's text, style, answer and kind of box.
// Tests that need a worker go through runEngineWork, which lets the work run on another thread
// while its boxes appear on this one. Exit status, queued answers and the end hook outlive a
// single test, so they are reset around each one.
class TestQtDialogs : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and before each data row. Tests that expect a real box need
    // no system answer left in the queue, because a queued one is returned with nothing shown.
    void init() {
        nelvo::resetReportedFailures();
        QtUserDialogs::setNextSystemAnswer(std::nullopt);
        // Throwing stands in for ending the process: the test can catch ProgramEnded and read the
        // exit code, and the tests after it still run.
        nelvo::setEndProgramHook([](int code) { throw nelvo::ProgramEnded{code}; });
    }
    // Also runs after a test that failed half way, so an answer for ShowMessageBox that was queued
    // but not consumed cannot reach a later test.
    void cleanup() {
        nelvo::setEndProgramHook({});
        nelvo::resetReportedFailures();
        nelvo::clearNextMessageBoxAnswer();
    }

    // The real box: caption, direction, icon, buttons from the right, the default, and the
    // code of the button pressed.
    void systemMessage_data() {
        // The style packs three choices into one number, as in the Windows MessageBox call: the
        // button set in the low bits, the icon under the mask 0x70, and the default button at
        // 0x100. So 0x21 is the question icon (0x20) with OK and Cancel (1), and 17 is the
        // critical icon (16) with the same two buttons.
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("defaultButton");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("answer");
        const int none = QMessageBox::NoIcon, critical = QMessageBox::Critical;
        QTest::newRow("ok") << 0 << "אישור" << QStringList{"אישור"} << "אישור" << none << 1;
        // With OK as the only button, Escape still has to give an answer, and it is 1. In a box
        // that has Cancel, Escape and the title bar's close button give 2.
        QTest::newRow("ok, escape") << 0 << "<escape>" << QStringList{"אישור"} << "אישור" << none << 1;
        QTest::newRow("critical ok") << 16 << "אישור" << QStringList{"אישור"} << "אישור" << critical << 1;
        QTest::newRow("ok cancel: ok") << 1 << "אישור" << QStringList{"אישור", "ביטול"} << "אישור" << none << 1;
        QTest::newRow("ok cancel: cancel") << 1 << "ביטול" << QStringList{"אישור", "ביטול"} << "אישור" << none << 2;
        QTest::newRow("ok cancel: escape") << 1 << "<escape>" << QStringList{"אישור", "ביטול"} << "אישור" << none << 2;
        QTest::newRow("ok cancel: title bar")
            << 1 << "<close>" << QStringList{"אישור", "ביטול"} << "אישור" << none << 2;
        // 0x100 moves the default to the second button. The order of the buttons stays the same;
        // only the default changes from the first to the second.
        QTest::newRow("ok cancel, cancel default")
            << (1 | 0x100) << "ביטול" << QStringList{"אישור", "ביטול"} << "ביטול" << none << 2;
        QTest::newRow("critical ok cancel")
            << 17 << "אישור" << QStringList{"אישור", "ביטול"} << "אישור" << critical << 1;
        // The answers are the Windows button codes, not positions: the second button here is No
        // and gives 7, while the second button of an OK and Cancel box gives 2.
        QTest::newRow("yes no cancel: no") << 3 << "לא" << QStringList{"כן", "לא", "ביטול"} << "כן" << none << 7;
        QTest::newRow("information") << 64 << "אישור" << QStringList{"אישור"} << "אישור"
                                     << int(QMessageBox::Information) << 1;
        QTest::newRow("question") << 0x21 << "אישור" << QStringList{"אישור", "ביטול"} << "אישור"
                                  << int(QMessageBox::Question) << 1;
        QTest::newRow("warning") << 0x30 << "אישור" << QStringList{"אישור"} << "אישור" << int(QMessageBox::Warning)
                                 << 1;
    }
    void systemMessage() {
        QFETCH(int, style);
        QFETCH(QString, press);
        QFETCH(QStringList, buttons);
        QFETCH(QString, defaultButton);
        QFETCH(int, icon);
        QFETCH(int, answer);
        QWidget owner;
        owner.show();
        QtUserDialogs qt(&owner);
        RecordingDialogs ui(qt);
        // Must exist before SystemMessage is called, since that call does not return until
        // something has pressed a button.
        BoxAnswerer answerer({press});
        const std::string text = "גירסא נוכחית על תאריך 01/03/2024\r\n האם ברצונך להתקין ?";
        QCOMPARE(ui.SystemMessage(text, style), answer);
        // The box has to close through the scripted press. A box that was closed by force would
        // make the answer below meaningless.
        QVERIFY(!answerer.forced());
        QCOMPARE(answerer.seen().size(), size_t(1));
        const nelvo::test::SeenBox& box = answerer.seen()[0];
        QCOMPARE(box.title, QStringLiteral("Nelvo"));
        // The label's string goes through readText first, so it is the readable text that has to
        // match, not the raw string held by the label.
        QCOMPARE(nelvo::test::readText(box.text), QString::fromStdString(text));
        QCOMPARE(box.direction, Qt::RightToLeft);
        QCOMPARE(box.buttonsRightToLeft, buttons);
        QCOMPARE(box.defaultButton, defaultButton);
        QCOMPARE(int(box.icon), icon);
        const auto shown = ui.take();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].answer, answer);
        QCOMPARE(shown[0].box, std::string("system"));
        // The icon is compared as a whole under 0x70, not as a single bit. Styles 16 and 17 both
        // leave 0x10 and set the status to 1, but the warning 0x30 also contains the bit 0x10 and
        // must leave the status at 0.
        QCOMPARE(nelvo::exitStatus(), (style & 0x70) == 0x10 ? 1 : 0);
    }

    // The question as the user sees it: its text and each button's caption are drawn.
    void screenshotOfTheQuestion() {
        QWidget owner;
        owner.show();
        QtUserDialogs ui(&owner);
        QString path;
        bool textDrawn = false;
        QStringList captionsDrawn;
        // The picture has to be taken inside this callback, while the box is open; by the time
        // SystemMessage returns the box has been answered.
        BoxAnswerer answerer({QStringLiteral("אישור")}, [&](QMessageBox* box) {
            const QImage image = box->grab().toImage();
            // qt_msgbox_label is the object name QMessageBox gives its text label. The picture
            // covers the whole box, so the label's rectangle is mapped into the box's coordinates
            // before looking for ink there.
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                textDrawn = nelvo::test::hasInk(image, QRect(label->mapTo(box, QPoint(0, 0)), label->size()));
            // Four pixels are cut from each side so that the button's frame does not count as a
            // drawn caption: a button of 80 by 24 is searched over its inner 72 by 16.
            for (QAbstractButton* b : box->buttons())
                if (nelvo::test::hasInk(image, QRect(b->mapTo(box, QPoint(0, 0)), b->size()).adjusted(4, 4, -4, -4)))
                    captionsDrawn << b->text();
            path = nelvo::test::screenshotFolder() + QStringLiteral("/system_message_question.png");
            image.save(path);
        });
        ui.SystemMessage(
            "גירסא נוכחית על תאריך 01/03/2024 10:15:00 קיימת גירסא עדכנית על תאריך 05/03/2024\r\n"
            " האם ברצונך להתקין ?",
            1);
        QVERIFY(QFileInfo::exists(path));
        QVERIFY2(textDrawn, "no text drawn");
        // Captions are collected in the order buttons() gives them, which is not what this test is
        // about, so they are sorted before the comparison.
        captionsDrawn.sort();
        QCOMPARE(captionsDrawn, (QStringList{QStringLiteral("אישור"), QStringLiteral("ביטול")}));
    }

    // Answers queued by a test are used in order, and nothing is shown for them.
    void nextAnswerHook() {
        QtUserDialogs qt;
        RecordingDialogs ui(qt);
        QtUserDialogs::setNextSystemAnswer(2);
        QtUserDialogs::setNextSystemAnswer(1);
        QCOMPARE(ui.SystemMessage("first", 1), 2);
        QCOMPARE(ui.SystemMessage("second", 17), 1);
        const auto shown = ui.take();
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(shown[1].text, std::string("second"));
        QCOMPARE(shown[1].style, 17);
        // The second message had style 17, a critical one. It counts as a failure even though its
        // answer came from the queue and no box was shown.
        QCOMPARE(nelvo::exitStatus(), 1);
    }

    // The engine's thread waits while the box is up on the UI thread, and gets the answer.
    void messagesFromTheWorkerAreShownOnTheUiThread() {
        QWidget owner;
        owner.show();
        QtUserDialogs qt(&owner);
        RecordingDialogs ui(qt);
        BoxAnswerer answerer({QStringLiteral("ביטול")});
        // Answers the ShowMessageBox call in advance, so the system message is the only box the
        // answerer sees; that is why seen() must hold exactly one entry below.
        nelvo::setNextMessageBoxAnswer(1);
        int systemAnswer = 0, dialogAnswer = 0;
        std::thread::id workerThread;
        // The lambda writes to locals of this function by reference, which works only because
        // runEngineWork returns after the work has ended. While it waits, this thread must go on
        // handling events, or the box could not be shown and the worker would never get its
        // answer.
        nelvo::runEngineWork(ui, [&] {
            workerThread = std::this_thread::get_id();
            systemAnswer = ui.SystemMessage("q", 1);
            dialogAnswer = ui.ShowMessageBox("עדכון בוצע בהצלחה", 64, "");
        });
        QVERIFY(workerThread != std::this_thread::get_id());
        QCOMPARE(systemAnswer, 2);
        QCOMPARE(dialogAnswer, 1);
        QCOMPARE(answerer.seen().size(), size_t(1));
        QVERIFY(answerer.seen()[0].onUiThread);
        const auto shown = ui.take();
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(shown[1].box, std::string("dialog"));
        QCOMPARE(QString::fromStdString(shown[1].text), QStringLiteral("עדכון בוצע בהצלחה"));
    }

    // A failure that nothing handles is reported with its description and ends the program
    // with status 1; the end reaches the caller on the UI thread.
    void failureFromTheWorkerIsReportedAndEnds() {
        QtUserDialogs qt;
        RecordingDialogs ui(qt);
        // Answers the box that reports the failure, so the test needs no answerer and no owner
        // window.
        QtUserDialogs::setNextSystemAnswer(1);
        bool after = false;
        try {
            // The failure is thrown on the worker, but the catch below is on the calling thread.
            // An exception that left a plain std::thread would terminate the process, so
            // runEngineWork has to report the failure and bring ProgramEnded across.
            nelvo::runEngineWork(ui, [&] {
                throw nelvo::Failure(76, "Path not found: c:\\program files\\Vortelan\\");
                after = true;
            });
            QFAIL("the program did not end");
        } catch (const nelvo::ProgramEnded& e) {
            QCOMPARE(e.exitCode, 1);
        }
        QVERIFY(!after);
        const auto shown = ui.take();
        QCOMPARE(shown.size(), size_t(1));
        // A Hebrew sentence first, then the failure's number and its own text.
        QCOMPARE(shown[0].text, nelvo::hebrewFirst(76, "Path not found: c:\\program files\\Vortelan\\"));
        // The number and the original text start on a line of their own after the Hebrew sentence,
        // so the untranslated description stays readable as one piece.
        QVERIFY(shown[0].text.find("\n76 Path not found: c:\\program files\\Vortelan\\") != std::string::npos);
        QCOMPARE(shown[0].style, 16);
    }

    // Ending on purpose travels the same way as a failure, from the worker to the caller's catch,
    // but with no critical message shown before it the exit code is 0.
    void endProgramFromTheWorker() {
        QtUserDialogs ui;
        try {
            nelvo::runEngineWork(ui, [&] { ui.EndProgram(); });
            QFAIL("the program did not end");
        } catch (const nelvo::ProgramEnded& e) {
            QCOMPARE(e.exitCode, 0);
        }
    }

    // Progress from the worker shows the window with the latest step; the end hides it.
    void progressWindow() {
        QWidget owner;
        owner.resize(400, 200);
        owner.show();
        QtUserDialogs ui(&owner);
        // The window is created by the first progress report, so callers of progressWindow() must
        // expect null until then.
        QVERIFY(ui.progressWindow() == nullptr);
        nelvo::ProgressStep step;
        step.database = "C:\\Program Files\\VORTELAN\\INVOICES.MDB";
        step.databaseIndex = 1;
        step.databaseCount = 3;
        step.companyIndex = 2;
        step.companyCount = 4;
        step.company = "חברת הדגמה בע\"מ";
        step.table = "Customers";
        step.rowsTotal = 1200;
        // Eleven reports are sent one after another, from 0 to 500 rows in steps of 50. Only the
        // last state is checked, so steps in between may be skipped on screen as long as 500 is
        // the one that stays.
        nelvo::runEngineWork(ui, [&] {
            for (int done = 0; done <= 500; done += 50) {
                step.rowsDone = done;
                ui.Progress(step);
            }
        });
        // QTRY_VERIFY keeps handling events until the condition holds or time runs out, so the
        // window need not be up to date at the moment runEngineWork returns.
        QTRY_VERIFY(ui.progressWindow() && ui.progressWindow()->isVisible());
        QDialog* window = ui.progressWindow();
        QTRY_COMPARE(window->findChild<QProgressBar*>(QStringLiteral("rows"))->value(), 500);
        QCOMPARE(window->parentWidget(), &owner);
        QVERIFY(!window->isModal());
        QCOMPARE(window->layoutDirection(), Qt::RightToLeft);
        // The index is shown as it was given, without adding one: databaseIndex 1 of 3 reads as 1
        // out of 3, so the engine has to count from one.
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("database"))->text(), QStringLiteral("מסד נתונים 1 מתוך 3"));
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("company"))->text(),
                 QStringLiteral("חברה 2 מתוך 4: חברת הדגמה בע\"מ"));
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("table"))->text(), QStringLiteral("טבלה: Customers"));
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("rowsText"))->text(),
                 QStringLiteral("שורות: 500 מתוך 1200"));
        QCOMPARE(window->findChild<QProgressBar*>(QStringLiteral("rows"))->maximum(), 1200);
        QVERIFY(window->findChild<QLabel*>(QStringLiteral("path"))->text().contains(QStringLiteral("INVOICES.MDB")));
        QVERIFY(window->grab().save(nelvo::test::screenshotFolder() + QStringLiteral("/progress_window.png")));

        // The same step is sent again with only the finished flag changed, and that alone takes
        // the window away. It must be hidden and not deleted, because the pointer fetched earlier
        // is still used on the next lines.
        step.finished = true;
        nelvo::runEngineWork(ui, [&] { ui.Progress(step); });
        QTRY_VERIFY(!window->isVisible());
    }

    // A short text stands at the right like a long one: its first letter as far from the
    // box's right edge as the long text's.
    void shortTextsStandRight() {
        QWidget owner;
        owner.show();
        QtUserDialogs ui(&owner);
        QList<int> margins;
        // Measures how far the text stands from the right edge by finding the rightmost inked
        // pixel within the label's area of the picture.
        const auto rightMargin = [&](QMessageBox* box) {
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            if (!label) return;
            const QImage image = box->grab().toImage();
            const QRect area(label->mapTo(box, QPoint(0, 0)), label->size());
            // The background is sampled two pixels in from the picture's right edge, level with
            // the label's top. A pixel counts as ink when its grey differs from this by more than
            // 96 of 255, which leaves out faint smoothing at the edges of letters.
            const int background = qGray(image.pixel(image.width() - 2, area.top()));
            int rightmost = -1;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (std::abs(qGray(image.pixel(x, y)) - background) > 96) rightmost = std::max(rightmost, x);
            // In a picture 400 pixels wide with the last ink at x = 379, the margin is 400 - 1 -
            // 379 = 20. A label without ink gives -1, which the checks below reject.
            margins << (rightmost < 0 ? -1 : image.width() - 1 - rightmost);
            image.save(nelvo::test::screenshotFolder() +
                       QStringLiteral("/system_message_short_%1.png").arg(margins.size()));
        };
        // One answer for each of the three messages below; the callback runs for each box and adds
        // its margin in the same order.
        BoxAnswerer answerer({QStringLiteral("אישור"), QStringLiteral("אישור"), QStringLiteral("אישור")}, rightMargin);
        ui.SystemMessage("לא נמצע גירסה עדכני יותר ולכן העדכון לא יותקן במחשב הזה", 0);
        ui.SystemMessage("ציין את המסלול", 0);
        ui.SystemMessage("תוכנה לא נמצעת", 16);
        // A box whose label was not found adds no margin, so the count is checked before the list
        // is indexed.
        QCOMPARE(margins.size(), 3);
        // Two pixels of difference are allowed because the texts begin with different letters,
        // whose right edges need not sit at exactly the same place.
        QVERIFY2(margins[0] >= 0 && std::abs(margins[1] - margins[0]) <= 2,
                 qPrintable(QStringLiteral("long %1, short %2").arg(margins[0]).arg(margins[1])));
        // The third box carries the critical icon, so its margin is not compared with the others;
        // it only has to have drawn text.
        QVERIFY(margins[2] >= 0);
    }

    // A long failure in English wraps inside the screen instead of running off it.
    void longFailuresFitTheScreen() {
        QWidget owner;
        owner.show();
        QtUserDialogs ui(&owner);
        QRect box, screen;
        BoxAnswerer answerer({QStringLiteral("אישור")}, [&](QMessageBox* b) {
            // Both rectangles are copied while the box is open. frameGeometry includes the
            // window's frame, and availableGeometry leaves out space the desktop keeps for itself,
            // such as a taskbar.
            box = b->frameGeometry();
            screen = b->screen()->availableGeometry();
            b->grab().save(nelvo::test::screenshotFolder() + QStringLiteral("/system_message_long_failure.png"));
        });
        ui.SystemMessage(
            "Another update of c:\\program files\\Vortelan\\ is running now (it holds c:\\program "
            "files\\Vortelan\\Nelvo.lock). Nothing was applied by this one. When the other has "
            "finished, run the update again if it is still needed.",
            16);
        // If the callback never ran, both rectangles would still be empty and the width check
        // would pass as 0 <= 0, so this one has to come first.
        QVERIFY(box.isValid());
        QVERIFY2(box.width() <= screen.width(),
                 qPrintable(QStringLiteral("box %1 wide on a screen %2 wide").arg(box.width()).arg(screen.width())));
    }

    // A file's date reads as in Hebrew on Windows, dd/MM/yyyy and the time unless midnight,
    // whatever the locale, and as silent mode writes it.
    void dateText() {
        const QDateTime noon(QDate(2024, 3, 1), QTime(10, 15, 30));
        const QDateTime midnight(QDate(2024, 3, 5), QTime(0, 0));
        // QDateTime values are in local time here, so the midnight above is midnight on the local
        // clock, which is what decides whether the time is left out.
        const auto fileTime = [](const QDateTime& dt) {
            return nelvo::FileTime{
                std::chrono::system_clock::time_point(std::chrono::milliseconds(dt.toMSecsSinceEpoch()))};
        };
        std::ostringstream sink;
        nelvo::SilentDialogs silent(sink);
        QtUserDialogs ui;
        const QLocale before;
        // The default locale is changed for the whole process on each round. The list mixes
        // locales that differ in date order, separators and digits, so a format that took anything
        // from the locale would fail in at least one of them.
        for (const QLocale& locale : {QLocale::system(), QLocale(QLocale::English, QLocale::UnitedStates),
                                      QLocale(QLocale::Hebrew, QLocale::Israel), QLocale(QLocale::German),
                                      QLocale(QLocale::Arabic, QLocale::Egypt)}) {
            QLocale::setDefault(locale);
            // A FileTime with no value gives an empty string, not the date of some epoch.
            QCOMPARE(QString::fromStdString(ui.DateText({})), QString());
            QCOMPARE(QString::fromStdString(ui.DateText(fileTime(midnight))), QStringLiteral("05/03/2024"));
            QCOMPARE(QString::fromStdString(ui.DateText(fileTime(noon))), QStringLiteral("01/03/2024 10:15:30"));
            QCOMPARE(ui.DateText(fileTime(noon)), silent.DateText(fileTime(noon)));
        }
        QLocale::setDefault(before);
        // The same in another thread: the engine asks for dates while it works.
        std::string fromWorker;
        // The UI thread is blocked in join() and handles no events meanwhile, so DateText has to
        // do its work on the calling thread; if it waited for the UI thread, this would never
        // finish.
        std::thread([&] { fromWorker = ui.DateText(fileTime(noon)); }).join();
        QCOMPARE(QString::fromStdString(fromWorker), QStringLiteral("01/03/2024 10:15:30"));
    }

    // Dates and paths inside the Hebrew sentences of the system box keep their own order as
    // the box draws them, and a path is never broken over two lines.
    void datesAndPathsKeepTheirOrder_data() {
        QTest::addColumn<QString>("text");
        // The pieces that must appear from left to right in the drawn line, although the sentence
        // around them runs from right to left.
        QTest::addColumn<QStringList>("inOrder");
        QTest::newRow("version question")
            << QStringLiteral(
                   "גירסא נוכחית על תאריך 01/03/2023 10:15:00 קיימת גירסא עדכנית על תאריך 05/03/2023\r\n האם ברצונך להתקין ?")
            << QStringList{"01/03/2023", "10:15:00"};
        QTest::newRow("file in a failure")
            << QStringLiteral(
                   "לא ניתן לפתוח את הקובץ C:\\Program Files\\VORTELAN\\INVOICES.MDB שבתיקיית ההתקנה של התוכנה")
            << QStringList{"C:", "Program", "Files", "VORTELAN", "INVOICES.MDB"};
        // A backslash has no direction of its own. Between a Latin letter and Hebrew text it would
        // take the direction of the paragraph and jump to the other end of the path, so the last
        // piece pairs it with the letter before it.
        QTest::newRow("folder ending with a backslash")
            << QStringLiteral("התיקייה C:\\Program Files\\VORTELAN\\ לא נמצאה") << QStringList{"C:", "Program", "N\\"};
    }
    void datesAndPathsKeepTheirOrder() {
        QFETCH(QString, text);
        QFETCH(QStringList, inOrder);
        QWidget owner;
        owner.show();
        QtUserDialogs qt(&owner);
        RecordingDialogs ui(qt);
        QString shown;
        QFont font;
        int width = 0;
        BoxAnswerer answerer({QStringLiteral("אישור")}, [&](QMessageBox* box) {
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            if (!label) return;
            // Text, font and width are copied out here because the layout is checked after
            // SystemMessage has returned, when the box is no longer open.
            shown = label->text();
            font = label->font();
            width = label->contentsRect().width();
            // The row's name becomes part of the file name with its spaces replaced, so each row
            // keeps its own picture: "version question" gives system_message_version_question.png.
            box->grab().save(nelvo::test::screenshotFolder() +
                             QStringLiteral("/system_message_%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
        });
        ui.SystemMessage(text.toStdString(), 0);
        QVERIFY(!shown.isEmpty());
        // Anything added to the label to keep runs in order must not change what is read: put
        // through readText, it has to give back the original sentence.
        QCOMPARE(nelvo::test::readText(shown), text);
        // Laid out as the label lays it out, on its own width.
        const QString firstLine = shown.section(QLatin1Char('\r'), 0, 0);
        const nelvo::test::DrawnText drawn(firstLine, font, width);
        QVERIFY2(drawn.leftToRight(inOrder), qPrintable(QStringLiteral("%1 at width %2").arg(firstLine).arg(width)));
        // The search for the last piece starts at the first one, so an earlier match cannot be
        // taken by mistake. Equal line numbers for both mean that the path or date was not broken
        // between them.
        const int first = drawn.readable().indexOf(inOrder.first());
        const int last = drawn.readable().indexOf(inOrder.last(), first);
        QCOMPARE(drawn.line(first), drawn.line(last));
        // What is recorded and logged is the text itself.
        QCOMPARE(QString::fromStdString(ui.take().at(0).text), text);
    }
};

// QTEST_MAIN creates the QApplication that the widgets and message boxes need.
QTEST_MAIN(TestQtDialogs)
#include "test_qt_dialogs.moc"
