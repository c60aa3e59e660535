// Where Qt draws the parts of a line of text, for tests that check that numbers, dates and
// paths inside a right-to-left sentence keep their own order on the screen. Header only: it
// needs Qt, the rest of the support library does not.
#pragma once

#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

namespace nelvo::test {

// Lays `text` out as a right-to-left paragraph in `font`, wrapped at `width` pixels (0: one
// line per paragraph), the way a right-to-left label draws it.
class DrawnText {
public:
    DrawnText(const QString& text, const QFont& font, qreal width = 0) : layout_(text, font) {
        QTextOption option(Qt::AlignRight | Qt::AlignAbsolute);
        option.setTextDirection(Qt::RightToLeft);
        option.setWrapMode(width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        layout_.setTextOption(option);
        layout_.beginLayout();
        for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine())
            line.setLineWidth(width > 0 ? width : 100000);
        layout_.endLayout();
    }

    // The x of the cursor before the character at `index`. Where two runs of different
    // direction meet, Qt gives the edge of the character before, so ask inside a run: the
    // place of a part is x(its first index + 1).
    qreal x(int index) const {
        const QTextLine line = layout_.lineForTextPosition(index);
        return line.isValid() ? line.cursorToX(index) : -1;
    }
    // The line that holds the character at `index`.
    int line(int index) const { return layout_.lineForTextPosition(index).lineNumber(); }
    int lines() const { return layout_.lineCount(); }

    // True when each of `parts` (found in this order in the text, each of two characters or
    // more) is drawn right of the one before it: a left-to-right run kept whole.
    bool leftToRight(const QStringList& parts) const {
        const QString& text = layout_.text();
        int from = 0;
        qreal previous = -1e9;
        for (const QString& part : parts) {
            const int i = text.indexOf(part, from);
            if (i < 0) return false;
            const qreal at = x(i + 1);
            if (at <= previous) return false;
            previous = at;
            from = i + part.size();
        }
        return true;
    }

private:
    QTextLayout layout_;
};

// `text` without the invisible marks that only steer its drawing (directional isolates,
// embeddings and marks) and with no-break spaces as plain spaces: what a reader reads.
inline QString readText(QString text) {
    static const QString marks = QString::fromUtf16(u"\u2066\u2067\u2068\u2069\u202A\u202B\u202C\u202D\u202E\u200E\u200F");
    for (const QChar c : marks) text.remove(c);
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text;
}

}  // namespace nelvo::test
