// The window that shows what an update would do ("מה ישתנה"), opened from the version question:
// a right-to-left report that can be selected, copied and saved. The report is made on a
// thread of its own, so the window stays responsive while the preview copies the databases.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace nelvo {

class PreviewReportWindow : public QDialog {
    Q_OBJECT
public:
    // Starts `makeReport` at once; its text replaces the waiting line when it is done.
    PreviewReportWindow(std::function<std::string()> makeReport, QWidget* parent = nullptr);
    ~PreviewReportWindow() override;

    // The report as made, without the marks that order its lines on screen (the waiting line
    // until it is made): what is copied and saved.
    QString reportText() const;
    bool reportReady() const;
    // Writes the report to `path` as UTF-8 text with Windows line ends; false when it cannot.
    bool saveTo(const QString& path) const;

    // Waits, keeping the windows drawn, until no report is still being made. The preview reads
    // the installed databases, so the update that the question starts must not run beside it.
    static void waitForUnfinishedReports();

private:
    void poll();
    void save();

    struct Work;
    std::shared_ptr<Work> work_;
    QPlainTextEdit* text_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* save_ = nullptr;
    QTimer* timer_ = nullptr;
    QString raw_;
};

// The caption of the button beside the version question that opens the window.
inline constexpr const char* kWhatWillChangeCaption = "מה ישתנה";

}  // namespace nelvo
