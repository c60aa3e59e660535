#include "diskupdater/frm_nelvo.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>

#include "diskupdater/picture_button.h"
#include "engine/restore.h"
#include "frontend/engine_runner.h"
#include "frontend/program_end.h"
#include "msgbox/twips.h"
#include "platform/paths.h"

namespace nelvo {

const char* const FrmNelvo::kLabelText = "אם תוכנה נמצאת בתיקיה אחרת , ציין את המסלול";
const char* const FrmNelvo::kWaitingText = "ממתין לסיום ";
const char* const FrmNelvo::kUpdatingText = "מעדכן, נא להמתין...";
const char* const FrmNelvo::kRestoringText = "משחזר את הגרסה הקודמת, נא להמתין...";

QFont arialBold(qreal pointSize) {
    QFont f;
    // Liberation Sans has Arial's metrics and Hebrew glyphs; DejaVu Sans has Hebrew too.
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    f.setBold(true);
    f.setPointSizeF(pointSize);
    return f;
}

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// The native folder that Windows text names, or empty when there is none.
QString nativeFolderOf(const QString& windowsText) {
    try {
        const std::filesystem::path folder = platform::toNative(windowsText.toStdString());
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) return QString::fromStdString(folder.string());
    } catch (const std::exception&) {
        // Text that names no place on any drive: the dialog opens where Qt chooses.
    }
    return {};
}
}  // namespace

FrmNelvo::FrmNelvo(const UpdaterSettings& settings, UpdateLog* log, QWidget* parent, const DialogsLayer& layer)
    : QWidget(parent, Qt::Window),
      qtDialogs_(this),
      layered_(layer ? &layer(qtDialogs_) : &qtDialogs_),
      logging_(log ? std::make_unique<LoggingDialogs>(*layered_, *log) : nullptr),
      ui_(logging_ ? static_cast<UserDialogs*>(logging_.get()) : layered_),
      update_(*ui_, settings.engineSettings()) {
    setObjectName(QStringLiteral("FrmNelvo"));
    setWindowTitle(QStringLiteral("עדכון"));
    setLayoutDirection(Qt::RightToLeft);
    setFont(arialBold(9.75));
    setFixedSize(twips(6795), twips(2340));

    Frame1 = new QGroupBox(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twips(120), twips(120), twips(6375), twips(1575));

    Label1 = new QLabel(QString::fromUtf8(kLabelText), Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twips(240), twips(240), twips(5295), twips(375));
    Label1->setFont(arialBold(11.25));
    Label1->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    QPalette labelPalette = Label1->palette();
    labelPalette.setColor(QPalette::WindowText, labelPalette.color(QPalette::Active, QPalette::Highlight));
    Label1->setPalette(labelPalette);

    Text1 = new QLineEdit(Frame1);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(twips(120), twips(840), twips(5295), twips(375));
    Text1->setFont(arialBold(9));
    Text1->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);

    ComOut = new PictureButton(QStringLiteral("..."), Frame1);
    ComOut->setObjectName(QStringLiteral("ComOut"));
    ComOut->setGeometry(twips(5520), twips(840), twips(735), twips(375));

    CmdGo = new PictureButton(QStringLiteral("אישור"), this);
    CmdGo->setObjectName(QStringLiteral("CmdGo"));
    CmdGo->setGeometry(twips(3600), twips(1800), twips(1140), twips(375));

    ComExit = new PictureButton(QStringLiteral("סגור"), this);
    ComExit->setObjectName(QStringLiteral("ComExit"));
    ComExit->setGeometry(twips(1560), twips(1800), twips(1140), twips(375));

    // Reading order from the right: the text box, its browse button, then OK and Close.
    setTabOrder(Text1, ComOut);
    setTabOrder(ComOut, CmdGo);
    setTabOrder(CmdGo, ComExit);

    CmdRestore = new PictureButton(QStringLiteral("שחזר גרסה קודמת"), this);
    CmdRestore->setObjectName(QStringLiteral("CmdRestore"));
    CmdRestore->setGeometry(twips(4860), twips(1800), twips(1815), twips(375));
    CmdRestore->setFont(arialBold(8));
    setTabOrder(ComExit, CmdRestore);

    connect(CmdGo, &QAbstractButton::clicked, this, &FrmNelvo::CmdGo_Click);
    connect(ComOut, &QAbstractButton::clicked, this, &FrmNelvo::ComOut_Click);
    connect(ComExit, &QAbstractButton::clicked, this, &FrmNelvo::ComExit_Click);
    connect(CmdRestore, &QAbstractButton::clicked, this, &FrmNelvo::CmdRestore_Click);

    startedTimer_ = new QTimer(this);
    startedTimer_->setInterval(100);
    connect(startedTimer_, &QTimer::timeout, this, &FrmNelvo::checkStarted);

    Text1->setText(q(update_.stagingFolder));
}

FrmNelvo::~FrmNelvo() = default;

int FrmNelvo::twips(int value) const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const qreal dpi = s ? s->logicalDotsPerInchX() : 96.0;
    return twipsToWholePixels(value, dpi);
}

void FrmNelvo::guarded(const std::function<void()>& step) {
    try {
        try {
            step();
        } catch (const Failure& f) {
            // Nothing of the update has been applied yet; the program ends as with any
            // failure that nothing handles.
            reportFailureAndEnd(*ui_, f);
        }
    } catch (const ProgramEnded& e) {
        // Only a test's ending hook gets here; the real endProgram never returns.
        started_.reset();
        startedTimer_->stop();
        endedWith_ = e.exitCode;
        setState(State::Ended);
        emit programEnded(e.exitCode);
        emit actionFinished();
    }
}

void FrmNelvo::CmdGo_Click() {
    if (state_ != State::Idle) return;
    guarded([this] {
        update_.fixSettingsFile();
        auto process = update_.startPackage();
        Text1->setText(q(update_.packageFolder));
        awaitProgram(std::move(process), QString::fromUtf8(kPackageName));
    });
}

void FrmNelvo::ComOut_Click() {
    if (state_ != State::Idle) return;
    guarded([this] {
        update_.fixSettingsFile();
        CommonDialog1.Filter = QStringLiteral("All Files (*.*)");
        CommonDialog1.FilterIndex = 2;
        // The dialog opens on the folder that the window shows, where the update lies.
        CommonDialog1.InitDir = nativeFolderOf(Text1->text());
        CommonDialog1.ShowOpen(this);
        if (CommonDialog1.FileName.isEmpty()) return;
        const std::string chosen = platform::windowsTextOf(CommonDialog1.FileName.toStdString());
        auto process = update_.startChosen(chosen);
        Text1->setText(q(update_.packageFolder));
        const size_t slash = chosen.rfind('\\');
        awaitProgram(std::move(process), q(slash == std::string::npos ? chosen : chosen.substr(slash + 1)));
    });
}

void FrmNelvo::ComExit_Click() { close(); }

void FrmNelvo::CmdRestore_Click() {
    if (state_ != State::Idle) return;
    setState(State::Updating);
    Label1->setText(QString::fromUtf8(kRestoringText));
    guarded([this] {
        runEngineWork(*ui_, [this] {
            Restore restore(*ui_, update_.engine.settings());
            RestoreOptions options;
            options.ask = true;
            restore.Run(kInstallFolder, options);
        });
    });
    if (state_ != State::Ended) setState(State::Idle);
    emit actionFinished();
}

void FrmNelvo::awaitProgram(std::unique_ptr<platform::StartedProcess> process, const QString& name) {
    // The started program may still be writing the update's files: its folder is read only
    // once it has ended. The window stays responsive meanwhile.
    started_ = std::move(process);
    setState(State::Waiting, name);
    startedTimer_->start();
    checkStarted();
}

void FrmNelvo::checkStarted() {
    if (!started_ || started_->running()) return;
    startedTimer_->stop();
    const int status = started_->wait();  // already ended: gives its status at once
    ui_->Note("the started program ended with status " + std::to_string(status));
    const bool leftRunning = update_.packageLeftRunning(*started_);
    started_.reset();
    if (leftRunning) {
        setState(State::Idle);
        emit actionFinished();
        return;
    }
    guarded([this] { afterLaunch(); });
}

void FrmNelvo::afterLaunch() {
    if (!update_.productFound()) {
        update_.engine.releaseInstallation();
        setState(State::Idle);
        noteFailureReported();
        ui_->SystemMessage(kProductMissing, mb::OkOnly);
        emit actionFinished();
        return;
    }
    setState(State::Updating);
    const std::string text1 = Text1->text().toStdString();
    runEngineWork(*ui_, [this, &text1] { update_.runUpdate(text1); });
    setState(State::Idle);
    emit actionFinished();
}

void FrmNelvo::setState(State state, const QString& waitingFor) {
    state_ = state;
    const bool idle = state == State::Idle;
    CmdGo->setEnabled(idle);
    ComOut->setEnabled(idle);
    CmdRestore->setEnabled(idle);
    // Closing while a program is awaited is harmless; closing in the middle of a database
    // upgrade is not.
    ComExit->setEnabled(state != State::Updating && state != State::Ended);
    // What is typed while an action runs would never be used.
    Text1->setReadOnly(!idle);
    switch (state) {
    case State::Idle:
        Label1->setText(QString::fromUtf8(kLabelText));
        unsetCursor();
        break;
    case State::Waiting:
        Label1->setText(QString::fromUtf8(kWaitingText) + waitingFor + QStringLiteral("..."));
        setCursor(Qt::BusyCursor);
        break;
    case State::Updating:
        Label1->setText(QString::fromUtf8(kUpdatingText));
        setCursor(Qt::BusyCursor);
        break;
    case State::Ended:
        unsetCursor();
        break;
    }
}

void FrmNelvo::closeEvent(QCloseEvent* event) {
    if (state_ == State::Updating) {
        event->ignore();
        return;
    }
    startedTimer_->stop();
    QWidget::closeEvent(event);
}

}  // namespace nelvo
