// The updater's settings: where the file is looked for, what it gives, and the download page.
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <QtTest>

#include "env_var.h"
#include "frontend/updater_settings.h"
#include "platform/profile.h"
#include "temp_prefix.h"

using nelvo::UpdaterSettings;

namespace {

using nelvo::test::EnvVar;

}  // namespace

// The settings are steered through environment variables: NELVO_CONFIG names the file and
// NELVO_INVOICES_PASSWORD overrides its password. The tests set or unset what they depend on, so
// that the values of the machine they run on do not leak in.
class TestUpdaterSettings : public QObject {
    Q_OBJECT
private slots:
    // The order of precedence is NELVO_CONFIG as it stands, then XDG_CONFIG_HOME with
    // /nelvo/nelvo.ini added, then the same under .config in HOME. An empty variable counts as
    // unset.
    void configPath_data() {
        QTest::addColumn<QString>("nelvoConfig");
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("expected");
        // A marker is needed because an empty string is a case of its own: the variable exists but
        // holds nothing.
        const QString none = QStringLiteral("<unset>");
        QTest::newRow("explicit file wins") << "/etc/x/my.ini"
                                            << "/xdg"
                                            << "/etc/x/my.ini";
        QTest::newRow("empty NELVO_CONFIG is not set") << ""
                                                       << "/xdg"
                                                       << "/xdg/nelvo/nelvo.ini";
        QTest::newRow("XDG_CONFIG_HOME") << none << "/xdg"
                                         << "/xdg/nelvo/nelvo.ini";
        // A relative folder would depend on the current directory, so the search falls through to
        // HOME.
        QTest::newRow("relative XDG_CONFIG_HOME is ignored") << none << "rel/dir"
                                                             << "/home/u/.config/nelvo/nelvo.ini";
        QTest::newRow("empty XDG_CONFIG_HOME") << none << ""
                                               << "/home/u/.config/nelvo/nelvo.ini";
        QTest::newRow("nothing set: home") << none << none << "/home/u/.config/nelvo/nelvo.ini";
    }
    void configPath() {
        QFETCH(QString, nelvoConfig);
        QFETCH(QString, xdg);
        QFETCH(QString, expected);
        // Turns the marker into nullopt, which later becomes a null pointer for EnvVar, and keeps
        // an empty string as an empty value.
        const auto value = [](const QString& v) {
            return v == QLatin1String("<unset>") ? std::nullopt : std::optional(v.toStdString());
        };
        // Named variables keep the strings alive while the EnvVar constructors read their c_str()
        // pointers.
        const auto a = value(nelvoConfig), b = value(xdg);
        // A fixed HOME makes the expected paths independent of the user who runs the test.
        EnvVar home("HOME", "/home/u");
        EnvVar c("NELVO_CONFIG", a ? a->c_str() : nullptr);
        EnvVar x("XDG_CONFIG_HOME", b ? b->c_str() : nullptr);
        QCOMPARE(QString::fromStdString(UpdaterSettings::configPath().string()), expected);
    }

    // The file's keys, the environment's password, and the defaults for what is missing.
    void load_data() {
        QTest::addColumn<QByteArray>("file");      // empty: no file at all
        QTest::addColumn<QString>("envPassword");  // "<unset>" for none
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("codePage");
        const QString none = QStringLiteral("<unset>");
        // Without a file the password and the host are empty and the code page is WINDOWS-1255.
        QTest::newRow("no file") << QByteArray() << none << ""
                                 << ""
                                 << "WINDOWS-1255";
        // Section and key names match in any case, CR LF line ends are accepted, and blanks around
        // "=" are dropped. The "#" in the password belongs to the value and does not start a
        // comment, and the colon of the port stays in the host.
        QTest::newRow("all keys, any case")
            << QByteArray(
                   "[nelvo]\r\ninvoicespassword=Ab#1\r\nDownloadHost = updates.example.com:8443\r\nCodePage=ISO-8859-8\r\n")
            << none << "Ab#1"
            << "updates.example.com:8443"
            << "ISO-8859-8";
        // The same key name in another section must not be picked up, so the password stays empty
        // although [Other] has one.
        QTest::newRow("other section ignored")
            << QByteArray("[Other]\nInvoicesPassword=x\n[Nelvo]\nDownloadHost=h\n") << none << ""
            << "h"
            << "WINDOWS-1255";
        QTest::newRow("environment overrides the file") << QByteArray("[Nelvo]\nInvoicesPassword=file\n") << "env9"
                                                        << "env9"
                                                        << ""
                                                        << "WINDOWS-1255";
        QTest::newRow("environment without a file") << QByteArray() << "e"
                                                    << "e"
                                                    << ""
                                                    << "WINDOWS-1255";
        // An empty environment variable is treated like a missing one. It cannot be used to blank
        // out the password of the file.
        QTest::newRow("empty environment keeps the file") << QByteArray("[Nelvo]\nInvoicesPassword=file\n") << ""
                                                          << "file"
                                                          << ""
                                                          << "WINDOWS-1255";
        QTest::newRow("utf-8 password") << QByteArray("[Nelvo]\nInvoicesPassword=סוד1\n") << none << "סוד1"
                                        << ""
                                        << "WINDOWS-1255";
        // A key that is present but empty must not replace the default, or the engine would be
        // left without a code page.
        QTest::newRow("empty code page keeps the default") << QByteArray("[Nelvo]\nCodePage=\n") << none << ""
                                                           << ""
                                                           << "WINDOWS-1255";
    }
    void load() {
        QFETCH(QByteArray, file);
        QFETCH(QString, envPassword);
        QFETCH(QString, password);
        QFETCH(QString, host);
        QFETCH(QString, codePage);
        nelvo::test::TempPrefix prefix;  // paths of our own file go through the prefix's Z: drive
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The conf folder does not exist yet. In the rows without a file nothing is written, so
        // load() meets a path whose folder is missing too.
        const std::string path = (dir.path() + QStringLiteral("/conf/nelvo.ini")).toStdString();
        if (!file.isEmpty()) prefix.write(path, file.toStdString());
        EnvVar c("NELVO_CONFIG", path.c_str());
        const std::string env = envPassword.toStdString();
        // A null pointer leaves the variable unset, while an empty string sets it to nothing; the
        // table has a row for both.
        EnvVar e("NELVO_INVOICES_PASSWORD", envPassword == QLatin1String("<unset>") ? nullptr : env.c_str());
        const UpdaterSettings s = UpdaterSettings::load();
        QCOMPARE(QString::fromStdString(s.invoicesPassword), password);
        QCOMPARE(QString::fromStdString(s.downloadHost), host);
        QCOMPARE(QString::fromStdString(s.codePage), codePage);
        // The engine's settings are derived from the loaded ones, so password and code page must
        // arrive there unchanged.
        const nelvo::EngineSettings es = s.engineSettings();
        QCOMPARE(QString::fromStdString(es.invoicesPassword), password);
        QCOMPARE(QString::fromStdString(es.codePage), codePage);
    }

    // The vendor's keys reach the engine as written, blanks around the value dropped.
    void loadUpdatePublicKey() {
        nelvo::test::TempPrefix prefix;
        const auto path = prefix.root() / "nelvo.ini";
        // Two keys in one value, parted by a comma and a blank. That inner blank must survive; the
        // two blanks before the value and the two after it are dropped.
        const std::string keys =
            "nc3Z+W245OTHfdDh49bepCBSXw6x2VLL0qanVtwnUHQ=, AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        prefix.write(path, "[Nelvo]\nUpdatePublicKey =  " + keys + "  \n");
        EnvVar c("NELVO_CONFIG", path.c_str());
        QCOMPARE(QString::fromStdString(UpdaterSettings::load().engineSettings().updatePublicKey),
                 QString::fromStdString(keys));
        // The file is rewritten without the key. load() has to read it afresh, and a missing key
        // gives an empty string, not the earlier value.
        prefix.write(path, "[Nelvo]\nInvoicesPassword=x\n");
        QVERIFY(UpdaterSettings::load().updatePublicKey.empty());
    }

    // A file inside the prefix's own drive is read too (its Windows text is on drive C).
    void loadFromInsideThePrefix() {
        nelvo::test::TempPrefix prefix;
        const auto path = prefix.driveC() / "cfg" / "nelvo.ini";
        prefix.write(path, "[Nelvo]\nDownloadHost=inside\n");
        EnvVar c("NELVO_CONFIG", path.c_str());
        EnvVar e("NELVO_INVOICES_PASSWORD", nullptr);
        QCOMPARE(QString::fromStdString(UpdaterSettings::load().downloadHost), QStringLiteral("inside"));
    }

    void downloadUrl_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank") << "   "
                               << "";
        QTest::newRow("host") << "updates.example.com"
                              << "https://updates.example.com/download.html";
        // The colon before the port must not be taken for the end of a scheme.
        QTest::newRow("host and port") << "127.0.0.1:8080"
                                       << "https://127.0.0.1:8080/download.html";
        // A lone slash counts as no path, so the result has one slash before download.html and not
        // two.
        QTest::newRow("trailing slash") << "h.example/"
                                        << "https://h.example/download.html";
        QTest::newRow("http given") << "http://127.0.0.1:8080"
                                    << "http://127.0.0.1:8080/download.html";
        QTest::newRow("http given with slash") << "http://127.0.0.1:8080/"
                                               << "http://127.0.0.1:8080/download.html";
        QTest::newRow("https given") << "https://h.example"
                                     << "https://h.example/download.html";
        QTest::newRow("scheme in capitals") << "HTTP://h.example"
                                            << "HTTP://h.example/download.html";
        QTest::newRow("full address kept") << "http://h.example/v2/download.html"
                                           << "http://h.example/v2/download.html";
        // A path other than the bare slash is kept as it stands, and nothing is added even though
        // it ends with a slash.
        QTest::newRow("other path kept") << "https://h.example/updates/"
                                         << "https://h.example/updates/";
    }
    void downloadUrl() {
        QFETCH(QString, host);
        QFETCH(QString, url);
        // The address depends on downloadHost alone, so no file or environment is set up here.
        UpdaterSettings s;
        s.downloadHost = host.toStdString();
        QCOMPARE(QString::fromStdString(s.downloadUrl()), url);
    }

    // "Remember" of the password dialog: the key set or replaced in [Nelvo], every other line
    // kept, and the file readable by its owner only, whatever it was before.
    void rememberInvoicesPassword_data() {
        QTest::addColumn<QByteArray>("file");  // empty: no file yet
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no file") << QByteArray() << QByteArray("[Nelvo]\nInvoicesPassword=Pw26\n");
        // The new line goes after the last key of [Nelvo], before the blank line that parts it
        // from [Other]. The key of the same name in [Other] and the comment at the top stay as
        // they were.
        QTest::newRow("other keys kept")
            << QByteArray("; mine\n[Nelvo]\nDownloadHost=h\n\n[Other]\nInvoicesPassword=not this one\n")
            << QByteArray(
                   "; mine\n[Nelvo]\nDownloadHost=h\nInvoicesPassword=Pw26\n\n[Other]\nInvoicesPassword=not this one\n");
        // The line is replaced where it stands and its key takes the spelling InvoicesPassword,
        // while the section heading keeps its own. CR LF line ends come out as LF.
        QTest::newRow("old password replaced")
            << QByteArray("[nelvo]\r\ninvoicespassword=old1\r\nCodePage=ISO-8859-8\r\n")
            << QByteArray("[nelvo]\nInvoicesPassword=Pw26\nCodePage=ISO-8859-8\n");
    }
    void rememberInvoicesPassword() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        // The cfg folder is made below just for the rows that have a file. In the "no file" row
        // rememberInvoicesPassword must create it itself.
        const std::string path = dir.filePath(QStringLiteral("cfg/nelvo.ini")).toStdString();
        EnvVar c("NELVO_CONFIG", path.c_str());
        // A password in the environment would win over the file and hide what load() reads back at
        // the end.
        EnvVar e("NELVO_INVOICES_PASSWORD", nullptr);
        if (!file.isEmpty()) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            QFile f(QString::fromStdString(path));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file);
            f.close();
            // The file starts out readable by everyone, so the check for owner-only access below
            // proves that saving narrows it.
            std::filesystem::permissions(path, std::filesystem::perms(0644));
        }
        std::string error;
        QVERIFY2(UpdaterSettings::rememberInvoicesPassword("Pw26", error), error.c_str());
        QFile f(QString::fromStdString(path));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), expected);
        QCOMPARE(std::filesystem::status(path).permissions(),
                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // The round trip: what was saved is what the next load() gives.
        QCOMPARE(UpdaterSettings::load().invoicesPassword, std::string("Pw26"));
    }

    // A password an INI line cannot hold as it is is refused, and the file stays as it was.
    void rememberRefusesWhatALineCannotKeep() {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("nelvo.ini")).toStdString();
        EnvVar c("NELVO_CONFIG", path.c_str());
        // A line feed or carriage return would break the value over two lines, and the leading
        // blank would be dropped on reading, so the password would come back changed.
        for (const char* password : {"two\nlines", " padded", "cr\rinside"}) {
            std::string error;
            QVERIFY(!UpdaterSettings::rememberInvoicesPassword(password, error));
            QVERIFY(!error.empty());
            // The file did not exist before, so the refusal has to come before anything is
            // created.
            QVERIFY(!std::filesystem::exists(path));
        }
    }
};

QTEST_GUILESS_MAIN(TestUpdaterSettings)
#include "test_updater_settings.moc"
