// The open-file dialog of the update window, with the properties of the Windows control.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

class QWidget;

namespace nelvo {

class CommonDialog {
public:
    // "description|pattern|description|pattern…". A description without a pattern part
    // shows every file, as "*.*" does on Windows.
    QString Filter;
    // 1-based; an index past the last filter selects the first.
    int FilterIndex = 1;
    // The folder (a native path) the dialog opens on; empty: Qt's choice, the working folder.
    QString InitDir;
    // After ShowOpen: the chosen file's native path, or "" when the dialog was cancelled.
    QString FileName;

    // Shows the dialog modally for opening an existing file.
    void ShowOpen(QWidget* parent);

    // The name filters that ShowOpen gives the Qt dialog, and the one it selects. The dialog
    // shows descriptions only, as the Windows dialog does.
    QStringList qtFilters() const;
    QString qtSelectedFilter() const;

    // Testing aid: the next ShowOpen shows nothing and takes `fileName` as the choice
    // ("" cancels); used up by that call. nullopt clears it.
    static void setNextAnswer(std::optional<QString> fileName);
    // Testing aid: how many times ShowOpen was called in this process.
    static int showCount();
};

}  // namespace nelvo
