// The command line: what is accepted, and the one-line explanation of what is not.
#include <QtTest>

#include "frontend/command_line.h"

using nelvo::CommandLine;

namespace {
// The arguments as main() gets them.
CommandLine parseCommandLine(const QStringList& args, bool allowPackage) {
    // toStdString encodes as UTF-8, so the Hebrew path row reaches the parser as the bytes a UTF-8
    // terminal would pass.
    std::vector<std::string> bytes;
    for (const QString& a : args) bytes.push_back(a.toStdString());
    return nelvo::parseCommandLine(bytes, allowPackage);
}
// The same conversion for the usage text, so the tests can compare it as QString.
QString usageText(const QString& program, bool allowPackage) {
    return QString::fromStdString(nelvo::usageText(program.toStdString(), allowPackage));
}
}  // namespace

// Table-driven checks of the parser: Qt Test runs each slot once for every row of the slot of the
// same name with _data at its end. accepted() compares the parsed fields, refused() expects a
// UsageError, and the other slots build their command lines themselves. The rows leave out the
// program name, which the test slots put in front.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void accepted_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("allowPackage");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("help");
        QTest::addColumn<int>("answer");
        // An absent package and an empty one are different results, so absence gets a marker of
        // its own instead of an empty string.
        QTest::addColumn<QString>("package");  // "<none>" when absent
        const QString none = QStringLiteral("<none>");
        // Values are streamed in the order of the columns above: args, allowPackage, silent, help,
        // answer, package. A new column therefore needs a value at the same place in each row.
        // This row also fixes the defaults: not silent, no help, answer 1, no package.
        QTest::newRow("window") << QStringList{} << true << false << false << 1 << none;
        QTest::newRow("silent") << QStringList{"--silent"} << true << true << false << 1 << none;
        QTest::newRow("answer ok") << QStringList{"--silent", "--answer=ok"} << true << true << false << 1 << none;
        // Options may come in any order: the answer stands before the --silent it depends on.
        // Cancel is answer 2, ok is 1.
        QTest::newRow("answer cancel first")
            << QStringList{"--answer=cancel", "--silent"} << true << true << false << 2 << none;
        // The value is matched without regard to case.
        QTest::newRow("answer in capitals")
            << QStringList{"--silent", "--answer=CANCEL"} << true << true << false << 2 << none;
        QTest::newRow("package native") << QStringList{"--silent", "--package=/media/disk/Files.exe"} << true << true
                                        << false << 1 << "/media/disk/Files.exe";
        // A Windows path comes through unchanged, with its backslashes and its space, because it
        // is one argument and nothing splits it again.
        QTest::newRow("package windows text with spaces")
            << QStringList{"--silent", "--package=C:\\My Files\\Files.exe", "--answer=cancel"} << true << true << false
            << 2 << "C:\\My Files\\Files.exe";
        QTest::newRow("package hebrew") << QStringList{"--silent", "--package=/tmp/עדכון/Files.exe"} << true << true
                                        << false << 1 << "/tmp/עדכון/Files.exe";
        QTest::newRow("help") << QStringList{"--help"} << true << false << true << 1 << none;
        // Help is accepted with allowPackage false as well, and in its short form.
        QTest::newRow("short help") << QStringList{"-h"} << false << false << true << 1 << none;
        QTest::newRow("NelvoNet silent") << QStringList{"--silent", "--answer=ok"} << false << true << false << 1
                                         << none;
    }
    void accepted() {
        QFETCH(QStringList, args);
        QFETCH(bool, allowPackage);
        QFETCH(bool, silent);
        QFETCH(bool, help);
        QFETCH(int, answer);
        QFETCH(QString, package);
        // The parser counts the first element as the program, so without this line it would
        // swallow the first real option. QFETCH made a local copy, so the row itself stays as it
        // was.
        args.prepend(QStringLiteral("/usr/bin/NelvoDisk"));
        // Nothing here catches UsageError: a row that the parser refuses leaves the slot as an
        // exception and not as a failed comparison.
        const CommandLine cl = parseCommandLine(args, allowPackage);
        QCOMPARE(cl.silent, silent);
        QCOMPARE(cl.help, help);
        QCOMPARE(cl.answer, answer);
        QCOMPARE(cl.package ? QString::fromStdString(*cl.package) : QStringLiteral("<none>"), package);
    }

    void refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("allowPackage");
        QTest::addColumn<QString>("mentions");  // what the explanation must name
        QTest::newRow("unknown") << QStringList{"--verbose"} << true << "--verbose";
        QTest::newRow("plain word") << QStringList{"Files.exe"} << true << "Files.exe";
        // A wrong value has to be quoted back, so the message must name "yes"; naming the option
        // alone would not pass.
        QTest::newRow("bad answer") << QStringList{"--silent", "--answer=yes"} << true << "yes";
        QTest::newRow("empty answer") << QStringList{"--silent", "--answer="} << true << "--answer";
        // A value must be joined with "=". Here "ok" is a separate argument, and the complaint has
        // to be about --answer.
        QTest::newRow("answer without value") << QStringList{"--silent", "--answer", "ok"} << true << "--answer";
        QTest::newRow("answer twice") << QStringList{"--silent", "--answer=ok", "--answer=cancel"} << true
                                      << "--answer";
        // The message names the option that is missing, --silent, and not only the one that was
        // given.
        QTest::newRow("answer without silent") << QStringList{"--answer=ok"} << true << "--silent";
        QTest::newRow("package without silent") << QStringList{"--package=/x"} << true << "--silent";
        QTest::newRow("empty package") << QStringList{"--silent", "--package="} << true << "--package";
        QTest::newRow("package twice") << QStringList{"--silent", "--package=/a", "--package=/b"} << true
                                       << "--package";
        QTest::newRow("package not taken by NelvoNet")
            << QStringList{"--silent", "--package=/a"} << false << "--package";
        QTest::newRow("silent twice") << QStringList{"--silent", "--silent"} << true << "--silent";
        QTest::newRow("help with more") << QStringList{"--help", "--silent"} << true << "--help";
        // Qt's own options get no special treatment: the arguments go straight to the parser,
        // which knows no -platform.
        QTest::newRow("qt option") << QStringList{"-platform", "offscreen"} << true << "-platform";
        // --silent is not enough for --release; the message must point to --restore.
        QTest::newRow("release without restore") << QStringList{"--silent", "--release=x"} << true << "--restore";
        QTest::newRow("force without restore") << QStringList{"--force"} << true << "--restore";
        QTest::newRow("empty release") << QStringList{"--restore", "--release="} << true << "--release";
        QTest::newRow("release without value") << QStringList{"--restore", "--release", "x"} << true << "--release";
        // Restoring and installing a package exclude each other, even though each is valid with
        // --silent.
        QTest::newRow("restore with package")
            << QStringList{"--silent", "--restore", "--package=/a"} << true << "--restore";
        QTest::newRow("restore twice") << QStringList{"--restore", "--restore"} << true << "--restore";
        // allowPackage false switches off --restore together with --package.
        QTest::newRow("restore not taken by NelvoNet") << QStringList{"--restore"} << false << "--restore";
    }

    void restoreOptions() {
        // --restore is valid without --silent, and none of the related options is switched on by
        // it.
        CommandLine cl = parseCommandLine({"NelvoDisk", "--restore"}, true);
        QVERIFY(cl.restore && !cl.silent && !cl.force && !cl.release);
        // --force stands before the --restore it needs, so that dependency can only be judged
        // after all arguments are read.
        cl = parseCommandLine({"NelvoDisk", "--force", "--silent", "--restore", "--release=2024-06-01_10-00-00"}, true);
        QVERIFY(cl.restore && cl.silent && cl.force);
        // value_or turns a missing release into a failed comparison; dereferencing an empty
        // optional would be undefined.
        QCOMPARE(QString::fromStdString(cl.release.value_or("")), QStringLiteral("2024-06-01_10-00-00"));

        // The console form takes the action as a plain word. "restore" sets options.restore, and
        // silent is set although no --silent was given.
        const auto console = nelvo::parseConsoleCommandLine({"nelvo-update", "restore", "--release=r", "--force"});
        QVERIFY(console.kind == nelvo::UpdateKind::Restore);
        QVERIFY(console.options.restore && console.options.silent && console.options.force);
        // Console combinations that must be refused: --force and --release outside restore, and
        // --answer, --package or a second --restore with it. Each entry needs at least three
        // elements, because the failure text reads bad[1] and bad[2].
        for (const std::vector<std::string>& bad : {std::vector<std::string>{"nelvo-update", "net", "--force"},
                                                    std::vector<std::string>{"nelvo-update", "disk", "--release=r"},
                                                    std::vector<std::string>{"nelvo-update", "restore", "--answer=ok"},
                                                    std::vector<std::string>{"nelvo-update", "restore", "--package=/a"},
                                                    std::vector<std::string>{"nelvo-update", "restore", "--restore"}}) {
            try {
                nelvo::parseConsoleCommandLine(bad);
                // QFAIL returns from the slot, so the first combination wrongly accepted ends the
                // test and is named in the report.
                QFAIL(("accepted: " + bad[1] + " " + bad[2]).c_str());
            } catch (const nelvo::UsageError&) {
            }
        }
    }
    void refused() {
        QFETCH(QStringList, args);
        QFETCH(bool, allowPackage);
        QFETCH(QString, mentions);
        args.prepend(QStringLiteral("NelvoDisk"));
        try {
            // The result is dropped, as only the exception counts. QFAIL reports and returns
            // without throwing, so the catch below cannot swallow it.
            parseCommandLine(args, allowPackage);
            QFAIL("accepted");
        } catch (const nelvo::UsageError& e) {
            const QString what = QString::fromUtf8(e.what());
            // A substring is enough, so the wording may change as long as the offending or missing
            // option is still named.
            QVERIFY2(what.contains(mentions), qPrintable(what));
            QVERIFY2(!what.contains(QLatin1Char('\n')), "the explanation is one line");
        }
    }

    void helpNamesEveryOption() {
        const QString disk = usageText(QStringLiteral("NelvoDisk"), true);
        // The value part is searched for too: a usage text that showed --answer without
        // "ok|cancel" would fail. The option also serves as the failure message.
        for (const char* option : {"--silent", "--answer=ok|cancel", "--package=FILE", "--help"})
            QVERIFY2(disk.contains(QLatin1String(option)), option);
        QVERIFY(disk.endsWith(QLatin1Char('\n')));
        // The usage text follows the same switch as the parser: a program that refuses --package
        // must not offer it.
        QVERIFY(!usageText(QStringLiteral("NelvoNet"), false).contains(QLatin1String("--package")));
    }
};

// Only a QCoreApplication is created, so this test needs no display. The .moc include below it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
