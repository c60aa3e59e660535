// Silent mode's transcript: one JSON object a line, exactly as administrators' scripts read it.
#include <iostream>
#include <sstream>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "frontend/program_end.h"
#include "frontend/silent_dialogs.h"

using nelvo::SilentDialogs;

namespace {

// Checks SilentDialogs, which shows no window: each message becomes one line of JSON on the stream
// it was given, and the answer is worked out from the style and the answer passed to the
// constructor. Most tests write to a string stream and compare the text exactly, then some parse
// it back to prove that it is valid JSON. Critical messages also set an exit status shared by the
// whole process, which EndProgram hands to the end hook, so status and hook are reset between
// tests.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Builds a moment from local clock values. The tm structure counts years from 1900 and months from
// zero, so March 2024 becomes 124 and 2. mktime reads the time zone in force, so a test that sets
// TZ must do that before calling this.
nelvo::FileTime at(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 lets mktime find out whether daylight saving applies on that date; a fixed value could
    // shift the result by an hour.
    tm.tm_isdst = -1;
    return {std::chrono::system_clock::from_time_t(std::mktime(&tm))};
}

}  // namespace

class TestSilentDialogs : public QObject {
    Q_OBJECT
private slots:
    // Runs before each data row too, so a critical message in one row cannot change the exit code
    // expected in the next.
    void init() { nelvo::resetReportedFailures(); }
    void cleanup() {
        nelvo::setEndProgramHook({});
        nelvo::resetReportedFailures();
    }

    // The exact line, and the answer, for each kind of box and each --answer.
    void lines_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // The answer from the command line counts only where the box offers a choice it can apply
        // to. The rows pass 2 to boxes that have only OK and still expect 1, and pass 1 to a
        // yes/no dialog that answers with its own default.
        QTest::addColumn<int>("cliAnswer");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("answer");
        QTest::newRow("ok-only box")
            << "system" << 0 << ""
            << "ציין את המסלול" << 2
            << "{\"box\":\"system\",\"style\":0,\"title\":\"Nelvo\",\"text\":\"ציין את המסלול\",\"answer\":1}" << 1;
        QTest::newRow("question answered ok")
            << "system" << 1 << ""
            << "a\r\n האם ברצונך להתקין ?" << 1
            << "{\"box\":\"system\",\"style\":1,\"title\":\"Nelvo\",\"text\":\"a\\r\\n האם ברצונך להתקין ?\",\"answer\":1}"
            << 1;
        QTest::newRow("question answered cancel")
            << "system" << 1 << ""
            << "q" << 2 << "{\"box\":\"system\",\"style\":1,\"title\":\"Nelvo\",\"text\":\"q\",\"answer\":2}" << 2;
        QTest::newRow("critical box")
            << "system" << 16 << ""
            << "Cannot open \"C:\\x\\INVOICES.MDB\"" << 2
            << "{\"box\":\"system\",\"style\":16,\"title\":\"Nelvo\",\"text\":\"Cannot open \\\"C:\\\\x\\\\INVOICES.MDB\\\"\",\"answer\":1}"
            << 1;
        QTest::newRow("dialog success")
            << "dialog" << 64 << ""
            << "עדכון בוצע בהצלחה" << 2
            << "{\"box\":\"dialog\",\"style\":64,\"title\":\"\",\"text\":\"עדכון בוצע בהצלחה\",\"answer\":1}" << 1;
        QTest::newRow("dialog failure with title")
            << "dialog" << 16 << "כותרת"
            << "x" << 1 << "{\"box\":\"dialog\",\"style\":16,\"title\":\"כותרת\",\"text\":\"x\",\"answer\":1}" << 1;
        // 4 | 0x100 is 260, Yes and No with the second as default, so the answer is 7 for No.
        QTest::newRow("dialog yes/no default second")
            << "dialog" << (4 | 0x100) << ""
            << "y" << 1 << "{\"box\":\"dialog\",\"style\":260,\"title\":\"\",\"text\":\"y\",\"answer\":7}" << 7;
        QTest::newRow("control characters")
            << "system" << 0 << "" << QString::fromUtf8("tab\there\x01\x1f\x7f") << 1
            << "{\"box\":\"system\",\"style\":0,\"title\":\"Nelvo\",\"text\":\"tab\\there\\u0001\\u001f\\u007f\",\"answer\":1}"
            << 1;
    }
    void lines() {
        QFETCH(QString, box);
        QFETCH(int, style);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, cliAnswer);
        QFETCH(QString, line);
        QFETCH(int, answer);
        std::ostringstream out;
        SilentDialogs ui(out, cliAnswer);
        // SystemMessage takes no title, and its lines carry "Nelvo" in that place; only the dialog
        // writes the title it was given, even an empty one.
        const int got = box == QLatin1String("system")
                            ? ui.SystemMessage(text.toStdString(), style)
                            : ui.ShowMessageBox(text.toStdString(), style, title.toStdString());
        QCOMPARE(got, answer);
        // The whole output is compared, including the single line feed at its end, so an extra
        // space, another order of keys or a second line would fail.
        QCOMPARE(QString::fromStdString(out.str()), line + QLatin1Char('\n'));
        // Whatever the text, the line is one JSON object that gives the text back.
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out.str()), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(doc.object().value(QStringLiteral("text")).toString(), text);
        QCOMPARE(doc.object().value(QStringLiteral("answer")).toInt(), answer);
    }

    void badUtf8BecomesReplacementCharacter() {
        std::ostringstream out;
        SilentDialogs ui(out);
        // The first part is 14 bytes long and ends with 0xd7, the first byte of a two-byte letter
        // that the added 0xa9 completes. The two bad bytes must each become one replacement
        // character, without damaging the valid letter.
        ui.SystemMessage(std::string("file \xff\xfe name \xd7", 14) + "\xa9", 0);  // ends with a valid "ש"
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out.str()));
        QVERIFY(doc.isObject());
        QCOMPARE(doc.object().value(QStringLiteral("text")).toString(),
                 QString::fromUtf8("file \xEF\xBF\xBD\xEF\xBF\xBD name ש"));
    }

    void messagesInOrderOneLineEach() {
        std::ostringstream out;
        SilentDialogs ui(out, 2);
        // The line feed inside the text has to be written as an escape. Written raw it would split
        // the message, and a script reading line by line would find three lines instead of two.
        ui.SystemMessage("one\ntwo", 1);
        ui.ShowMessageBox("three", 64, "");
        const auto lines = linesOf(out.str());
        QCOMPARE(lines.size(), size_t(2));
        QVERIFY(QString::fromStdString(lines[0]).contains(QLatin1String("\"text\":\"one\\ntwo\",\"answer\":2")));
        QVERIFY(QString::fromStdString(lines[1]).startsWith(QLatin1String("{\"box\":\"dialog\"")));
    }

    void defaultButtons_data() {
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("code");
        QTest::newRow("ok") << 0 << 1;
        QTest::newRow("error ok") << 16 << 1;
        QTest::newRow("information ok") << 64 << 1;
        QTest::newRow("ok cancel, second") << (1 | 0x100) << 2;
        // 0x200 selects the third button, which is Ignore in this set and has the code 5.
        QTest::newRow("abort retry ignore, third") << (2 | 0x200) << 5;
        QTest::newRow("yes no cancel") << 3 << 6;
        QTest::newRow("yes no cancel, third") << (3 | 0x200) << 2;
        QTest::newRow("retry cancel") << 5 << 4;
        QTest::newRow("6 is yes/no") << 6 << 6;
        QTest::newRow("7 is retry/cancel, second") << (7 | 0x100) << 2;
        // Yes and No have no third button, so the default goes back to the first, Yes, with the
        // code 6, and not to the nearest one.
        QTest::newRow("third of two falls back to first") << (4 | 0x200) << 6;
        QTest::newRow("second of one falls back") << (0x100) << 1;
    }
    void defaultButtons() {
        QFETCH(int, style);
        QFETCH(int, code);
        QCOMPARE(nelvo::messageBoxDefaultResult(style), code);
    }

    // Failures set the exit status; the end of the program carries it.
    void endProgramCarriesExitStatus_data() {
        QTest::addColumn<QList<int>>("styles");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("nothing shown") << QList<int>{} << 0;
        QTest::newRow("plain messages") << QList<int>{0, 1, 64} << 0;
        QTest::newRow("a critical message") << QList<int>{1, 16} << 1;
        // 0x30 contains the bit 0x10 of the critical icon, so a test of that bit alone would count
        // a warning as a failure.
        QTest::newRow("warning is no failure") << QList<int>{0x30} << 0;
    }
    void endProgramCarriesExitStatus() {
        QFETCH(QList<int>, styles);
        QFETCH(int, exitCode);
        // The hook has to throw: the exit code is read from the exception, and reaching the line
        // after EndProgram is treated as a failure.
        nelvo::setEndProgramHook([](int code) { throw nelvo::ProgramEnded{code}; });
        std::ostringstream out;
        SilentDialogs ui(out);
        for (int s : styles) ui.SystemMessage("m", s);
        try {
            ui.EndProgram();
        } catch (const nelvo::ProgramEnded& e) {
            QCOMPARE(e.exitCode, exitCode);
            return;
        }
        QFAIL("EndProgram returned");
    }

    // Dates do not depend on the machine's language.
    void dateText() {
        // The zone is set and tzset called before the first at(), so that building the times and
        // writing them as text use the same local clock.
        qputenv("TZ", "Asia/Jerusalem");
        tzset();
        SilentDialogs ui(std::cout);
        QCOMPARE(QString::fromStdString(ui.DateText({})), QString());
        QCOMPARE(QString::fromStdString(ui.DateText(at(2024, 3, 1, 10, 15, 0))), QStringLiteral("01/03/2024 10:15:00"));
        QCOMPARE(QString::fromStdString(ui.DateText(at(2024, 3, 5, 0, 0, 0))), QStringLiteral("05/03/2024"));
        // The time is left out only at exact midnight; seven seconds later it is written in full.
        QCOMPARE(QString::fromStdString(ui.DateText(at(2024, 12, 31, 0, 0, 7))), QStringLiteral("31/12/2024 00:00:07"));
    }
};

// Silent mode opens no windows, so a core application without a GUI is enough and the test runs
// without a display.
QTEST_GUILESS_MAIN(TestSilentDialogs)
#include "test_silent_dialogs.moc"
