// The question for the password of the invoices databases, asked by the windowed programs when
// it is missing from the settings or does not open the databases.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nelvo {

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    // `reason` (Hebrew) says why the password is asked; `settingsFile` is where "remember"
    // keeps it.
    PasswordDialog(const QString& reason, const QString& settingsFile, QWidget* parent = nullptr);

    QString password() const;
    bool remember() const;

    QLabel* reasonLabel;
    QLineEdit* passwordEdit;  // masked
    QCheckBox* rememberBox;
    QPushButton* okButton;
    QPushButton* cancelButton;
};

}  // namespace nelvo
