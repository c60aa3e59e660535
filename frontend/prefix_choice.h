// Asking the user which Wine prefix to update when several hold the product.
#pragma once

#include <optional>
#include <vector>

#include <QDialog>

#include "frontend/product_prefix.h"

class QListWidget;
class QPushButton;

namespace nelvo {

// The right-to-left choice among the prefixes, one row each: who keeps it, its name and its
// folder. The first row is selected; a double click chooses a row.
class FrmPrefixChoice : public QDialog {
    Q_OBJECT
public:
    explicit FrmPrefixChoice(const std::vector<platform::WinePrefix>& prefixes, QWidget* parent = nullptr);
    // The chosen row, after the dialog was accepted.
    int chosenRow() const;

    QListWidget* list() const { return list_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QListWidget* list_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Shows FrmPrefixChoice modally; the index of the chosen prefix, or none when cancelled.
std::optional<size_t> askForPrefix(const std::vector<platform::WinePrefix>& prefixes);

// Settles the prefix of this run before its first window (settleProductPrefixWith): with several
// and none chosen, the windowed program asks with askForPrefix (a QApplication must exist);
// silent mode throws UsageError naming them. Returns none when the user cancelled the choice.
std::optional<ProductPrefix> settleProductPrefix(const UpdaterSettings& settings, bool silent);

}  // namespace nelvo
