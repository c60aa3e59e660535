#include "netupdater/frm_main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "engine/update_verification.h"
#include "frontend/engine_runner.h"
#include "frontend/program_end.h"
#include "engine/update_record.h"
#include "engine/user_message.h"
#include "msgbox/display_text.h"
#include "msgbox/twips.h"
#include "netupdater/frm_browser.h"
#include "netupdater/pictures.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nelvo::net {

namespace {

double screenDpi(const QWidget* w) {
    const QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchY() : 96.0;
}

QFont mainWindowFont() {
    QFont f;
    // Arial where it is installed; the others carry Hebrew glyphs in the same metrics class.
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    f.setPointSizeF(11.25);
    f.setBold(true);
    return f;
}

}  // namespace

FrmMainWindow::FrmMainWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QString());
    setLayoutDirection(Qt::RightToLeft);
    setFont(mainWindowFont());
    const double dpi = screenDpi(this);
    const auto tw = [dpi](int twips) { return twipsToWholePixels(twips, dpi); };
    resize(tw(5895), tw(1650));
    setWindowIcon(QIcon(QPixmap::fromImage(updaterIcon(64))));

    Command3 = new QPushButton(QStringLiteral("סגור"), this);
    Command3->setObjectName(QStringLiteral("Command3"));
    Command3->setGeometry(tw(840), tw(960), tw(885), tw(375));
    connect(Command3, &QPushButton::clicked, this, &QWidget::close);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(tw(120), tw(960), tw(480), tw(480));
    lblReason = new QLabel(this);
    lblReason->setObjectName(QStringLiteral("lblReason"));
    lblReason->setGeometry(tw(120), tw(90), tw(5655), tw(810));
    lblReason->setWordWrap(true);
    lblReason->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop);
    lblReason->setTextFormat(Qt::PlainText);
    QFont reasonFont = font();
    reasonFont.setPointSizeF(9);
    lblReason->setFont(reasonFont);
    lblReason->setAutoFillBackground(false);

    const qreal ratio = devicePixelRatioF();
    QPixmap icon = QPixmap::fromImage(updaterIcon(qRound(tw(480) * ratio)));
    icon.setDevicePixelRatio(ratio);
    Image1->setPixmap(icon);
}

void FrmMainWindow::setReason(const QString& text) {
    lblReason->setText(displayText(text));
    // A long reason (the places searched) gets the room it needs above the button.
    const int needed = lblReason->heightForWidth(lblReason->width());
    if (needed > lblReason->height()) {
        const int grow = needed - lblReason->height();
        lblReason->resize(lblReason->width(), needed);
        resize(width(), height() + grow);
        Command3->move(Command3->x(), Command3->y() + grow);
        Image1->move(Image1->x(), Image1->y() + grow);
    }
}

void FrmMainWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(rect(), backgroundPicture(size() * devicePixelRatioF()));
}

void FrmMainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (onClosed) onClosed();
}

FrmMain::FrmMain(UserDialogs& ui, UpdaterSettings settings)
    : ui_(ui), settings_(std::move(settings)), update_(ui, settings_.engineSettings()) {
    programEnd_ = [](int exitCode) { QCoreApplication::exit(exitCode); };
}

FrmMain::~FrmMain() {
    if (browser_) {
        QObject::disconnect(browser_, &QObject::destroyed, nullptr, nullptr);
        delete browser_.data();
    }
    if (window_) {
        window_->onClosed = nullptr;
        delete window_.data();
    }
}

void FrmMain::setProgramEnd(std::function<void(int)> end) { programEnd_ = std::move(end); }

void FrmMain::endProgram(int exitCode) {
    if (programEnd_) programEnd_(exitCode);
}

void FrmMain::ClearStagingFolder() {
    // Every file, whatever its name: one left behind would be taken for part of the next update.
    // A staging folder that is a link is refused, so nothing of the folder it names is lost.
    platform::deleteFilesIn(update_.stagingFolder + "\\");
}

bool FrmMain::stagingHoldsFiles() const {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(platform::toNative(update_.stagingFolder), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) return true;
    }
    return false;
}

bool FrmMain::unfinishedUpdateRecorded() const {
    const std::string path = update_.installFolder + "\\" + kUpdateRecordName;
    std::optional<std::string> text;
    try {
        text = platform::readSmallFile(path);
    } catch (const std::exception&) {
        return true;  // there, but unreadable: the update run says what is wrong with it
    }
    if (!text) return false;
    std::string problem;
    const std::optional<UpdateRecord> record = parseRecord(*text, problem);
    return !record || !record->finished;
}

namespace {

constexpr const char* kInterruptedKept = "עדכון קודם נקטע באמצע. קבצי העדכון נשמרו, והוא יושלם כאשר חלון ההורדה ייסגר.";

// Start-up's failure as the window says it.
std::string startUpReason(const std::exception& e, const std::string& installFolder, const std::string& searched) {
    const Failure* f = dynamic_cast<const Failure*>(&e);
    if (!platform::fileExists(installFolder + "\\" + kProgramFile)) {
        std::string text = "התוכנה לא נמצאה: אין בתיקייה " + shownPath(installFolder) + " את הקובץ " +
                           std::string(kProgramFile) + ", ולכן אין מה לעדכן.";
        if (!searched.empty()) text += "\nהמקומות שנבדקו: " + searched;
        return text;
    }
    return "העדכון לא התחיל, ודבר לא שונה. יש לסגור את החלון ולהפעיל את העדכון שוב.\n" +
           (f ? f->description() : std::string(e.what()));
}

}  // namespace

bool FrmMain::startUp() {
    window_ = new FrmMainWindow;
    window_->setAttribute(Qt::WA_DeleteOnClose);
    try {
        update_.setFolders();
        if (unfinishedUpdateRecorded()) {
            // The staging folder holds the files of the interrupted update (and perhaps a
            // package left for NelvoDisk): emptying it would lose the only way to finish it.
            keptInterrupted_ = true;
            ui_.Note(
                "The record of an unfinished update is there: the staging folder is kept, and the update "
                "is finished when the download window closes");
        } else {
            // Emptied only while this run holds the installation: another run may be applying
            // the files that lie there now.
            engine().holdInstallation(update_.installFolder);
            struct Release {
                Engine& engine;
                ~Release() { engine.releaseInstallation(); }
            } release{engine()};
            ClearStagingFolder();
        }
        const QString stagingNative = QString::fromStdString(platform::toNative(update_.stagingFolder).string());
        const std::string url = settings_.downloadUrl();
        browser_ = new frmBrowser(stagingNative, [this, noAddress = url.empty()] {
            // Without a download page nothing was downloaded: there is nothing to look at, and
            // "no newer version" would tell the user something that was never checked.
            if (noAddress && !keptInterrupted_ && !stagingHoldsFiles()) {
                ui_.Note("Closed without a download address; no update run");
                noteFailureReported();
                return;
            }
            CmdGo();
        });
        browser_->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(browser_, &QObject::destroyed, [this] { endProgram(exitStatus()); });
        if (!settings_.updatePublicKey.empty()) browser_->setCloseCheck([this] { return downloadsComplete(); });
        if (url.empty()) browser_->showNoAddress(QString::fromStdString(UpdaterSettings::configPath().string()));
        browser_->Get_StartingAddress(QString::fromStdString(url));
        browser_->show();
    } catch (const std::exception& e) {
        const Failure* f = dynamic_cast<const Failure*>(&e);
        ui_.Note("Start-up stopped: " + (f ? f->description() : std::string(e.what())));
        window_->setReason(QString::fromStdString(startUpReason(e, update_.installFolder, searchedPlaces_)));
        window_->onClosed = [this] { endProgram(kExitFailure); };
        window_->show();
        return false;
    }
    window_->close();
    if (keptInterrupted_) ui_.SystemMessage(kInterruptedKept, mb::OkOnly);
    return true;
}

bool FrmMain::downloadsComplete() {
    update_.setFolders();
    const std::vector<std::string> missing = missingFromSignedUpdate(update_.stagingFolder + "\\");
    if (missing.empty()) return true;
    std::string text = "קבצים של העדכון חסרים או שלא הורדו עד סופם:\r\n";
    for (const std::string& name : missing) text += name + "\r\n";
    text +=
        "\r\nלחץ אישור כדי לחזור ולהוריד אותם, ואז סגור את החלון שוב.\r\n"
        "לחץ ביטול כדי לסגור בכל זאת; העדכון לא יותקן.";
    return ui_.SystemMessage(text, mb::OkCancel | mb::Exclamation) != mb::IdOk;
}

void FrmMain::CmdGo() {
    ++updateRuns_;
    runEngineWork(ui_, [this] { update_.runUpdate(); });
}

}  // namespace nelvo::net
