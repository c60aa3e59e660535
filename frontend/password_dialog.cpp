#include "frontend/password_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "msgbox/display_text.h"

namespace nelvo {

PasswordDialog::PasswordDialog(const QString& reason, const QString& settingsFile, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PasswordDialog"));
    setWindowTitle(QStringLiteral("סיסמת מסדי הנתונים"));
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* layout = new QVBoxLayout(this);
    reasonLabel = new QLabel(displayText(reason), this);
    reasonLabel->setObjectName(QStringLiteral("reason"));
    reasonLabel->setWordWrap(true);
    layout->addWidget(reasonLabel);

    passwordEdit = new QLineEdit(this);
    passwordEdit->setObjectName(QStringLiteral("password"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    // The password is Latin text: typed and shown left to right.
    passwordEdit->setLayoutDirection(Qt::LeftToRight);
    passwordEdit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    layout->addWidget(passwordEdit);

    rememberBox = new QCheckBox(QStringLiteral("זכור את הסיסמה"), this);
    rememberBox->setObjectName(QStringLiteral("remember"));
    rememberBox->setToolTip(displayText(QStringLiteral("הסיסמה תישמר במפתח InvoicesPassword בקובץ ") + settingsFile +
                                        QStringLiteral(", שרק המשתמש הנוכחי יכול לקרוא.")));
    layout->addWidget(rememberBox);

    auto* where = new QLabel(displayText(QStringLiteral("הסיסמה נשמרת בקובץ ") + settingsFile), this);
    where->setObjectName(QStringLiteral("settingsFile"));
    where->setWordWrap(true);
    QFont small = where->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    where->setFont(small);
    layout->addWidget(where);

    auto* buttons = new QDialogButtonBox(this);
    okButton = buttons->addButton(QStringLiteral("אישור"), QDialogButtonBox::AcceptRole);
    okButton->setObjectName(QStringLiteral("ok"));
    cancelButton = buttons->addButton(QStringLiteral("ביטול"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    okButton->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // An empty password is no answer.
    okButton->setEnabled(false);
    connect(passwordEdit, &QLineEdit::textChanged, this,
            [this](const QString& t) { okButton->setEnabled(!t.isEmpty()); });

    setMinimumWidth(420);
    passwordEdit->setFocus();
}

QString PasswordDialog::password() const { return passwordEdit->text(); }
bool PasswordDialog::remember() const { return rememberBox->isChecked(); }

}  // namespace nelvo
