// "מה ישתנה" beside the version question: the button opens the report of what the update would
// do, made on a thread of its own; the report can be copied and saved; closing it asks the
// question again, and its answer is the question's. Pictures go to the screenshots folder.
#include <atomic>
#include <chrono>
#include <thread>

#include <QClipboard>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "engine/message_style.h"
#include "frontend/preview_report.h"
#include "frontend/qt_dialogs.h"
#include "modal_answerer.h"
#include "screenshots.h"

using nelvo::PreviewReportWindow;
using nelvo::QtUserDialogs;
using nelvo::test::ModalAnswerer;

namespace {

const std::string kQuestion =
    "גירסא נוכחית על תאריך 01/03/2024 קיימת גירסא עדכנית על תאריך 01/06/2024\r\n האם ברצונך להתקין ?";

const std::string kReport =
    "העדכון יעבור. דבר לא שונה עד שתאשר אותו.\n\nהעדכון כולו:\n  • חתימה: לא נבדקה (לא הוגדר UpdatePublicKey)\n"
    "\nהקובץ C:\\INV\\INVOICES.MDB:\n  • הטבלה Journal תוסר, 12 שורות; היא נשמרת בגיבוי (הקובץ הישן)\n"
    "  • בטבלה Customers תתווסף העמודה Email\n  • בטבלה Customers יועברו 240 שורות\n";

// The text without the marks that order its runs on screen.
QString unmarked(QString text) {
    text.remove(
        QRegularExpression(QStringLiteral("[\\x{200E}\\x{200F}\\x{202A}-\\x{202E}\\x{2060}\\x{2066}-\\x{2069}]")));
    return text.replace(QChar(0x00A0), QLatin1Char(' '));
}

QAbstractButton* buttonNamed(QWidget* w, const QString& text) {
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

}  // namespace

class TestPreviewReport : public QObject {
    Q_OBJECT
private slots:
    void init() { QtUserDialogs::setNextSystemAnswer(std::nullopt); }

    // The question has the third button only when there is a report to give; each press makes
    // the report anew, and the answer is OK or Cancel as pressed after it.
    void questionOffersTheReport_data() {
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("finally");
        QTest::addColumn<int>("answer");
        QTest::newRow("report, then OK") << true << QString::fromUtf8("אישור") << nelvo::mb::IdOk;
        QTest::newRow("report, then Cancel") << true << QString::fromUtf8("ביטול") << nelvo::mb::IdCancel;
        QTest::newRow("no report") << false << QString::fromUtf8("אישור") << nelvo::mb::IdOk;
    }
    void questionOffersTheReport() {
        QFETCH(bool, offered);
        QFETCH(QString, finally);
        QFETCH(int, answer);
        QWidget owner;
        owner.show();
        QtUserDialogs qt(&owner);
        std::atomic<int> made{0};
        std::function<std::string()> report;
        if (offered)
            report = [&made] {
                ++made;
                return kReport;
            };

        QStringList buttonsSeen;
        int questions = 0;
        bool reportChecked = false;
        QString shownReport;
        ModalAnswerer answerer([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                ++questions;
                buttonsSeen.clear();
                for (QAbstractButton* b : box->buttons()) buttonsSeen << b->text();
                if (offered && questions == 1)
                    box->grab().save(nelvo::test::screenshotFolder() +
                                     QStringLiteral("/version_question_what_will_change.png"));
                QAbstractButton* press =
                    buttonNamed(box,
                                offered && questions == 1 ? QString::fromUtf8(nelvo::kWhatWillChangeCaption) : finally);
                if (!press) return false;
                press->click();
                return true;
            }
            auto* window = qobject_cast<PreviewReportWindow*>(w);
            if (!window || !window->reportReady()) return false;
            shownReport = unmarked(window->findChild<QPlainTextEdit*>()->toPlainText());
            reportChecked = true;
            window->reject();
            return true;
        });
        QCOMPARE(qt.AskToInstall(kQuestion, report), answer);
        QVERIFY2(!answerer.forced(), qPrintable(answerer.closedByForce().join(QLatin1Char('\n'))));
        if (!offered) {
            QCOMPARE(questions, 1);
            QCOMPARE(buttonsSeen.size(), 2);
            QVERIFY(!buttonsSeen.contains(QString::fromUtf8(nelvo::kWhatWillChangeCaption)));
            return;
        }
        QCOMPARE(questions, 2);  // asked again after the report closed
        QVERIFY(buttonsSeen.contains(QString::fromUtf8(nelvo::kWhatWillChangeCaption)));
        QVERIFY(reportChecked);
        QCOMPARE(made.load(), 1);
        QVERIFY(shownReport.contains(QString::fromUtf8("הטבלה Journal תוסר, 12 שורות")));
        QVERIFY(shownReport.contains(QStringLiteral("C:\\INV\\INVOICES.MDB")));
    }

    // Copy and save give the report as made (no ordering marks); the saved file is UTF-8 that
    // Notepad reads, with Windows line ends. The window is drawn right to left.
    void reportCopiesAndSaves() {
        PreviewReportWindow window([] { return kReport; });
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.reportReady(), 10000);
        QCOMPARE(window.reportText(), QString::fromStdString(kReport));
        QCOMPARE(window.layoutDirection(), Qt::RightToLeft);
        const QImage picture = window.grab().toImage();
        QVERIFY(picture.save(nelvo::test::screenshotFolder() + QStringLiteral("/preview_report.png")));

        window.findChild<QPushButton*>(QStringLiteral("CopyReport"))->click();
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(kReport));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.txt"));
        QVERIFY(window.saveTo(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(QString::fromUtf8(bytes.mid(3)),
                 QString::fromStdString(kReport).replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
        QVERIFY(!window.saveTo(dir.filePath(QStringLiteral("no such folder/report.txt"))));
    }

    // The report closed before it was made, then OK: the preview still reads the installed
    // databases, so the answer that starts the update waits until it has ended.
    void okWaitsForAReportStillBeingMade() {
        QWidget owner;
        owner.show();
        QtUserDialogs qt(&owner);
        std::atomic<bool> release{false};
        std::atomic<bool> ended{false};
        std::function<std::string()> report = [&] {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ended = true;
            return kReport;
        };
        int questions = 0;
        ModalAnswerer answerer([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                ++questions;
                QAbstractButton* press =
                    buttonNamed(box, questions == 1 ? QString::fromUtf8(nelvo::kWhatWillChangeCaption)
                                                    : QString::fromUtf8("אישור"));
                if (!press) return false;
                if (questions == 2) release = true;
                press->click();
                return true;
            }
            auto* window = qobject_cast<PreviewReportWindow*>(w);
            if (!window || window->reportReady()) return false;
            window->reject();  // closed while the report is still being made
            return true;
        });
        QCOMPARE(qt.AskToInstall(kQuestion, report), nelvo::mb::IdOk);
        QVERIFY(ended.load());
        QCOMPARE(questions, 2);
    }

    // A preview that fails says so in the window instead of leaving it waiting.
    void aFailingReportIsSaid() {
        PreviewReportWindow window([]() -> std::string { throw std::runtime_error("the update folder is gone"); });
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.reportReady(), 10000);
        QVERIFY(window.reportText().contains(QStringLiteral("the update folder is gone")));
        QVERIFY(window.reportText().startsWith(QString::fromUtf8("לא ניתן היה לבדוק")));
    }
};

QTEST_MAIN(TestPreviewReport)
#include "test_preview_report.moc"
