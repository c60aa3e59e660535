#include "frontend/prefix_choice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "frontend/command_line.h"
#include "platform/paths.h"

namespace nelvo {

namespace {

// A folder name is left-to-right text inside a right-to-left row: isolated, so that its
// slashes and dots stay where they are.
QString isolatedLtr(const QString& text) { return QChar(0x2066) + text + QChar(0x2069); }

// The folder as its owner knows it: "~/…" inside the home folder.
QString shownFolder(const std::filesystem::path& folder) {
    const std::filesystem::path home = homeFolder();
    const std::filesystem::path inHome = folder.lexically_relative(home);
    if (!home.empty() && home != "/" && !inHome.empty() && *inHome.begin() != "..")
        return QStringLiteral("~/") + QString::fromStdString(inHome.string());
    return QString::fromStdString(folder.string());
}

QString rowText(const platform::WinePrefix& p) {
    const QString name = QString::fromStdString(p.path.filename().string());
    return QStringLiteral("%1 — %2\n%3")
        .arg(isolatedLtr(name), isolatedLtr(QString::fromStdString(p.kind)), isolatedLtr(shownFolder(p.path)));
}

}  // namespace

FrmPrefixChoice::FrmPrefixChoice(const std::vector<platform::WinePrefix>& prefixes, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmPrefixChoice"));
    setWindowTitle(QStringLiteral("בחירת התקנה"));
    setLayoutDirection(Qt::RightToLeft);

    auto* label = new QLabel(QStringLiteral("התוכנה מותקנת בכמה תיקיות Wine במחשב זה.\nבחר את ההתקנה לעדכון:"), this);
    label->setObjectName(QStringLiteral("Label1"));

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("lstPrefixes"));
    for (const platform::WinePrefix& p : prefixes) {
        auto* item = new QListWidgetItem(rowText(p), list_);
        item->setToolTip(QString::fromStdString(p.path.string()));
    }
    list_->setSpacing(3);
    list_->setCurrentRow(0);
    list_->setMinimumWidth(460);

    ok_ = new QPushButton(QStringLiteral("אישור"), this);
    ok_->setObjectName(QStringLiteral("CmdOk"));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("ביטול"), this);
    cancel_->setObjectName(QStringLiteral("CmdCancel"));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { ok_->setEnabled(row >= 0); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(list_);
    layout->addLayout(buttons);
}

int FrmPrefixChoice::chosenRow() const { return list_->currentRow(); }

std::optional<size_t> askForPrefix(const std::vector<platform::WinePrefix>& prefixes) {
    FrmPrefixChoice dialog(prefixes);
    if (dialog.exec() != QDialog::Accepted || dialog.chosenRow() < 0) return std::nullopt;
    return static_cast<size_t>(dialog.chosenRow());
}

std::optional<ProductPrefix> settleProductPrefix(const UpdaterSettings& settings, bool silent) {
    return settleProductPrefixWith(settings, silent ? PrefixQuestion() : PrefixQuestion(askForPrefix));
}

}  // namespace nelvo
