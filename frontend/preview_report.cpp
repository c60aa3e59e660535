#include "frontend/preview_report.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/preview.h"
#include "msgbox/display_text.h"

namespace nelvo {

// Shared with the thread that makes the report: the window may close before it is done.
struct PreviewReportWindow::Work {
    std::mutex mutex;
    std::optional<std::string> report;
};

namespace {

// Reports whose thread has not ended yet; the window may have closed before.
std::mutex unfinishedMutex;
int unfinished = 0;

// Each line through displayText, so that paths and numbers keep their order in the Hebrew.
QString shownText(const std::string& report) {
    QStringList lines = QString::fromStdString(report).split(QLatin1Char('\n'));
    for (QString& line : lines) line = displayText(line);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

PreviewReportWindow::PreviewReportWindow(std::function<std::string()> makeReport, QWidget* parent)
    : QDialog(parent), work_(std::make_shared<Work>()) {
    setObjectName(QStringLiteral("PreviewReport"));
    setWindowTitle(QString::fromUtf8("מה ישתנה - Nelvo"));
    setLayoutDirection(Qt::RightToLeft);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);
    resize(720, 480);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("ReportText"));
    text_->setReadOnly(true);
    text_->setLayoutDirection(Qt::RightToLeft);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Every paragraph right to left and at the right, the English and paths within it too.
    QTextOption option = text_->document()->defaultTextOption();
    option.setTextDirection(Qt::RightToLeft);
    option.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_->document()->setDefaultTextOption(option);
    text_->setPlainText(QString::fromUtf8("בודק מה העדכון ישנה, על עותקים זמניים. דבר לא משתנה בהתקנה..."));

    auto* buttons = new QDialogButtonBox(this);
    copy_ = buttons->addButton(QString::fromUtf8("העתק"), QDialogButtonBox::ActionRole);
    copy_->setObjectName(QStringLiteral("CopyReport"));
    save_ = buttons->addButton(QString::fromUtf8("שמור..."), QDialogButtonBox::ActionRole);
    save_->setObjectName(QStringLiteral("SaveReport"));
    QPushButton* close = buttons->addButton(QString::fromUtf8("סגור"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("CloseReport"));
    close->setDefault(true);
    close->setFocus();
    copy_->setEnabled(false);
    save_->setEnabled(false);
    connect(copy_, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(reportText()); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(buttons);

    {
        std::lock_guard lock(unfinishedMutex);
        ++unfinished;
    }
    std::thread([work = work_, makeReport = std::move(makeReport)] {
        std::string report = reportOrFailure(makeReport);
        {
            std::lock_guard lock(work->mutex);
            work->report = std::move(report);
        }
        std::lock_guard lock(unfinishedMutex);
        --unfinished;
    }).detach();
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_->start(100);
}

PreviewReportWindow::~PreviewReportWindow() = default;

void PreviewReportWindow::poll() {
    std::optional<std::string> report;
    {
        std::lock_guard lock(work_->mutex);
        report = work_->report;
    }
    if (!report) return;
    timer_->stop();
    raw_ = QString::fromStdString(*report);
    text_->setPlainText(shownText(*report));
    copy_->setEnabled(true);
    save_->setEnabled(true);
}

void PreviewReportWindow::waitForUnfinishedReports() {
    const auto anyUnfinished = [] {
        std::lock_guard lock(unfinishedMutex);
        return unfinished > 0;
    };
    if (!anyUnfinished()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    while (anyUnfinished()) {
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QApplication::restoreOverrideCursor();
}

bool PreviewReportWindow::reportReady() const { return save_->isEnabled(); }

QString PreviewReportWindow::reportText() const { return reportReady() ? raw_ : text_->toPlainText(); }

bool PreviewReportWindow::saveTo(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QString text = reportText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // The byte order mark makes Windows' Notepad read the Hebrew as UTF-8.
    const QByteArray bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    return file.write(bytes) == bytes.size() && file.flush();
}

void PreviewReportWindow::save() {
    const QString path =
        QFileDialog::getSaveFileName(this, QString::fromUtf8("שמירת הדוח"), QString::fromUtf8("מה ישתנה.txt"),
                                     QString::fromUtf8("קובץ טקסט (*.txt)"));
    if (path.isEmpty()) return;
    if (!saveTo(path))
        QMessageBox::warning(this, QStringLiteral("Nelvo"),
                             QString::fromUtf8("לא ניתן היה לשמור את הדוח בקובץ ") + path);
}

}  // namespace nelvo
