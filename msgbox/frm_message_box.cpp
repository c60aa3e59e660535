#include "msgbox/frm_message_box.h"

#include <algorithm>
#include <cmath>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>

#include "msgbox/display_text.h"
#include "msgbox/message_box_layout.h"
#include "msgbox/message_icons.h"

namespace nelvo {

namespace {

// QLabel picks the paragraph direction from the first strong letter of the text; the
// prompt reads right to left whatever it begins with, so that a Hebrew sentence that
// opens with a file name keeps its word order.
class RightToLeftLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QStyleOption opt;
        opt.initFrom(this);
        // Absolute: plain AlignRight would turn to the left in a right-to-left widget.
        const int flags =
            Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop | Qt::TextExpandTabs | Qt::TextForceRightToLeft;
        style()->drawItemText(&painter, contentsRect(), flags, opt.palette, isEnabled(), text(), foregroundRole());
    }
};

QStringList promptLines(const QString& prompt) {
    QString text = prompt;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

// Tahoma is a Windows font. Where it is missing, the font configuration would hand its
// name to a look-alike that may have no Hebrew, and Hebrew would come from another font
// than the rest of the text; so the dialog asks for one that has both.
QString dialogFamily() {
    static const QString family = [] {
        const QString tahoma = QStringLiteral("Tahoma");
        if (QFont::substitutes(tahoma).isEmpty())
            QFont::insertSubstitutions(tahoma, {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                                                QStringLiteral("Arial"), QStringLiteral("Noto Sans Hebrew")});
        // Not QFontDatabase::hasFamily: it answers through the same aliases.
        const QStringList installed = QFontDatabase::families();
        if (installed.contains(tahoma, Qt::CaseInsensitive)) return tahoma;
        for (const QString& substitute : QFont::substitutes(tahoma))
            if (installed.contains(substitute, Qt::CaseInsensitive)) return substitute;
        return tahoma;
    }();
    return family;
}

int px(double twips, double dpi) { return twipsToWholePixels(twips, dpi); }

// Extent in whole pixels that holds a length in twips starting at a rounded origin.
int pxExtent(double left, double width, double dpi) {
    return static_cast<int>(std::ceil(twipsToPixels(left + width, dpi) - 1e-6)) - px(left, dpi);
}

}  // namespace

QFont messageBoxFont() {
    QFont font(dialogFamily());
    font.setPointSizeF(8.25);
    return font;
}

QSizeF measurePrompt(const QString& prompt, const QFont& font, const QPaintDevice* device) {
    const QFontMetricsF fm(font, device);
    const QStringList lines = promptLines(prompt);
    qreal width = 0;
    for (const QString& line : lines)
        width = std::max(width, fm.boundingRect(QRectF(), Qt::TextExpandTabs, line).width());
    // The same line pitch that drawing a multi-line text uses.
    const qreal height = lines.size() * fm.height() + (lines.size() - 1) * fm.leading();
    return {pixelsToTwips(width, device->logicalDpiX()), pixelsToTwips(height, device->logicalDpiY())};
}

frmMessageBox::frmMessageBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmMessageBox"));
    setLayoutDirection(Qt::RightToLeft);
    setFont(messageBoxFont());

    lblMsg = new RightToLeftLabel(this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    lblMsg->setTextFormat(Qt::PlainText);
    lblMsg->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop);
    lblMsg->setWordWrap(false);

    Pic = new QLabel(this);
    Pic->setObjectName(QStringLiteral("Pic"));
    Pic->setFrameShape(QFrame::NoFrame);
    Pic->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop);
    Pic->setFocusPolicy(Qt::NoFocus);
    Pic->setAttribute(Qt::WA_TransparentForMouseEvents);
    Pic->hide();

    for (int i = 0; i < 3; ++i) {
        Cmd[i] = new QPushButton(this);
        Cmd[i]->setObjectName(QStringLiteral("Cmd%1").arg(i));
        Cmd[i]->setAutoDefault(true);
        Cmd[i]->installEventFilter(this);
        Cmd[i]->hide();
        connect(Cmd[i], &QPushButton::clicked, this, [this, i] { cmdClick(i); });
    }
}

void frmMessageBox::SetParam(const QString& Prompt, int Buttons, const QString& Title) {
    m_Prompt = Prompt;
    m_Buttons = Buttons;
    m_Title = Title;
}

void frmMessageBox::Load() {
    if (loaded_) return;
    loaded_ = true;

    setWindowTitle(m_Title);

    // Measured as drawn: with its left-to-right parts isolated.
    const QString shown = displayText(m_Prompt);
    const QSizeF prompt = measurePrompt(shown, font(), this);
    const MessageBoxLayout l = layoutMessageBox(prompt.width(), prompt.height(), m_Buttons);
    const double dx = logicalDpiX();
    const double dy = logicalDpiY();

    lblMsg->setGeometry(px(l.labelLeft, dx), px(l.labelTop, dy), pxExtent(l.labelLeft, l.labelWidth, dx),
                        pxExtent(l.labelTop, l.labelHeight, dy));

    if (l.iconResource != mbicon::None) {
        Pic->setPixmap(messageIcon(l.iconResource));
        Pic->setGeometry(px(l.iconLeft, dx), px(l.iconTop, dy), px(kIconSize, dx), px(kIconSize, dy));
        Pic->show();
    }

    for (int j = 0; j < l.buttonCount; ++j) {
        const MessageBoxButtonPlace& b = l.buttons[j];
        Cmd[j]->setText(b.caption);
        Cmd[j]->setProperty("tag", QString::number(b.code));
        Cmd[j]->setGeometry(px(b.left, dx), px(b.top, dy), px(kButtonWidth, dx), px(kButtonHeight, dy));
        Cmd[j]->show();
    }

    setFixedSize(px(l.clientWidth, dx), px(l.clientHeight, dy));
    lblMsg->setText(promptLines(shown).join(QLatin1Char('\n')));

    // Closing before the first activation still answers with the default button.
    m_Result = l.buttons[l.defaultButton].code;

    if (const QScreen* s = screen()) {
        // A top-level window's position is that of its frame.
        QRect frame(QPoint(), QSize(px(l.outerWidth, dx), px(l.outerHeight, dy)));
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

void frmMessageBox::setVisible(bool visible) {
    if (visible) Load();
    QDialog::setVisible(visible);
}

bool frmMessageBox::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) activate();
    return QDialog::event(e);
}

bool frmMessageBox::eventFilter(QObject* watched, QEvent* e) {
    // Key preview: the dialog sees Escape before the focused button does.
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

void frmMessageBox::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(e);
}

void frmMessageBox::activate() {
    const int k = messageBoxDefaultButton(m_Buttons);
    m_Result = Cmd[k]->property("tag").toString().toInt();
    for (QPushButton* b : Cmd) b->setDefault(b == Cmd[k]);
    Cmd[k]->setFocus(Qt::ActiveWindowFocusReason);
}

void frmMessageBox::cmdClick(int index) {
    m_Result = Cmd[index]->property("tag").toString().toInt();
    accept();
}

}  // namespace nelvo
