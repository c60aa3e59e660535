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
    const qreal ratio = devicePixelRatioF();
    QPixmap icon = QPixmap::fromImage(updaterIcon(qRound(tw(480) * ratio)));
    icon.setDevicePixelRatio(ratio);
    Image1->setPixmap(icon);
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

bool FrmMain::startUp() {
    window_ = new FrmMainWindow;
    window_->setAttribute(Qt::WA_DeleteOnClose);
    try {
        update_.setFolders();
        ClearStagingFolder();
        const QString stagingNative = QString::fromStdString(platform::toNative(update_.stagingFolder).string());
        browser_ = new frmBrowser(stagingNative, [this] { CmdGo(); });
        browser_->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(browser_, &QObject::destroyed, [this] { endProgram(exitStatus()); });
        if (!settings_.updatePublicKey.empty()) browser_->setCloseCheck([this] { return DownloadsComplete(); });
        browser_->Get_StartingAddress(QString::fromStdString(settings_.downloadUrl()));
        browser_->show();
    } catch (const std::exception& e) {
        const Failure* f = dynamic_cast<const Failure*>(&e);
        ui_.Note("Start-up stopped: " + (f ? f->description() : std::string(e.what())));
        window_->onClosed = [this] { endProgram(kExitFailure); };
        window_->show();
        return false;
    }
    window_->close();
    return true;
}

bool FrmMain::DownloadsComplete() {
    update_.setFolders();
    const std::vector<std::string> missing = missingFromSignedUpdate(update_.stagingFolder + "\\");
    if (missing.empty()) return true;
    std::string text = "קבצים של העדכון חסרים או שלא הורדו עד סופם:\r\n";
    for (const std::string& name : missing) text += name + "\r\n";
    text += "\r\nלחץ אישור כדי לחזור ולהוריד אותם, ואז סגור את החלון שוב.\r\n"
            "לחץ ביטול כדי לסגור בכל זאת; העדכון לא יותקן.";
    return ui_.SystemMessage(text, mb::OkCancel | mb::Exclamation) != mb::IdOk;
}

void FrmMain::CmdGo() {
    ++updateRuns_;
    runEngineWork(ui_, [this] { update_.runUpdate(); });
}

}  // namespace nelvo::net
