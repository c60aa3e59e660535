// The right-to-left message dialog: a prompt, an optional icon at its right and up to
// three buttons, sized to the prompt. Created, shown and released once per message.
#pragma once

#include <array>

#include <QDialog>
#include <QSizeF>
#include <QString>

class QFont;
class QPaintDevice;
class QLabel;
class QPushButton;

namespace nelvo {

class frmMessageBox : public QDialog {
    Q_OBJECT

public:
    explicit frmMessageBox(QWidget* owner = nullptr);

    // Stores the prompt, the style value and the title. Call before the dialog is shown.
    // The names are the product's own: `Buttons` is the whole style value (buttons, icon and
    // default button together), not only the buttons.
    void SetParam(const QString& Prompt, int Buttons, const QString& Title);

    // Lays the dialog out for the stored parameters; done once, before the first showing.
    // Showing the dialog calls it; later calls do nothing.
    void Load();

    QString m_Prompt;
    int m_Buttons = 0;
    QString m_Title;
    // The code of the button that closed the dialog; read it after the dialog has closed.
    int m_Result = 0;

    QLabel* lblMsg;
    QLabel* Pic;
    std::array<QPushButton*, 3> Cmd;

    void setVisible(bool visible) override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void activate();
    void cmdClick(int index);

    bool loaded_ = false;
};

// The dialog's font: Tahoma 8.25 pt; where Tahoma is not installed, the first installed of
// its substitutes (QFont::substitutes("Tahoma")), fonts with Latin and Hebrew letters.
QFont messageBoxFont();

// The prompt's size in twips in the given font on the given device (its logical dpi):
// the widest line, and all lines together. Lines break only at CR LF, LF or CR; an empty
// prompt is one empty line.
QSizeF measurePrompt(const QString& prompt, const QFont& font, const QPaintDevice* device);

}  // namespace nelvo
