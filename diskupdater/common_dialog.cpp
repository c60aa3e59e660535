#include "diskupdater/common_dialog.h"

#include <QFileDialog>

namespace nelvo {

namespace {
std::optional<QString> g_nextAnswer;
int g_showCount = 0;
}  // namespace

QStringList CommonDialog::qtFilters() const {
    QStringList out;
    const QStringList parts = Filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString description = parts[i];
        QString patterns = i + 1 < parts.size() ? parts[i + 1].trimmed() : QString();
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Windows matches "*.*" against names without a dot too; Qt does not.
        QStringList list = patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (QString& p : list)
            if (p == QLatin1String("*.*")) p = QStringLiteral("*");
        if (list.isEmpty()) list << QStringLiteral("*");
        out << description + QStringLiteral(" (") + list.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    if (out.isEmpty()) out << QStringLiteral("(*)");
    return out;
}

QString CommonDialog::qtSelectedFilter() const {
    const QStringList filters = qtFilters();
    const qsizetype index = FilterIndex - 1;
    return index >= 0 && index < filters.size() ? filters[index] : filters.first();
}

void CommonDialog::ShowOpen(QWidget* parent) {
    ++g_showCount;
    FileName.clear();
    if (g_nextAnswer) {
        FileName = *g_nextAnswer;
        g_nextAnswer.reset();
        return;
    }
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("CommonDialog1"));
    // Qt's own dialog: it follows the window's right-to-left layout, and behaves alike everywhere.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(qtFilters());
    dialog.selectNameFilter(qtSelectedFilter());
    if (!InitDir.isEmpty()) dialog.setDirectory(InitDir);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        FileName = dialog.selectedFiles().first();
}

void CommonDialog::setNextAnswer(std::optional<QString> fileName) { g_nextAnswer = std::move(fileName); }

int CommonDialog::showCount() { return g_showCount; }

}  // namespace nelvo
