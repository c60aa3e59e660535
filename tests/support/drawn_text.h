// Where Qt draws the parts of a line of text, for tests that check that numbers, dates and
// paths inside a right-to-left sentence keep their own order on the screen. Header only: it
// needs Qt, the rest of the support library does not.
#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

namespace nelvo::test {

// True for the invisible characters that only steer drawing: directional isolates,
// embeddings and marks, and the word joiner.
inline bool steeringMark(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x2066 && u <= 0x2069) || (u >= 0x202A && u <= 0x202E) || u == 0x200E || u == 0x200F || u == 0x2060;
}

// `text` without its steering marks and with no-break spaces as plain spaces: what a reader
// reads.
inline QString readText(const QString& text) {
    QString out;
    for (const QChar c : text)
        if (!steeringMark(c)) out += c == QChar(0x00A0) ? QChar(QLatin1Char(' ')) : c;
    return out;
}

// Lays `text` out as a right-to-left paragraph in `font`, wrapped at `width` pixels (0: one
// line) the way a word-wrapping right-to-left label draws it. Indexes below are positions in
// readText(text).
class DrawnText {
public:
    DrawnText(const QString& text, const QFont& font, qreal width = 0) : layout_(text, font) {
        QTextOption option(Qt::AlignRight | Qt::AlignAbsolute);
        option.setTextDirection(Qt::RightToLeft);
        option.setWrapMode(width > 0 ? QTextOption::WordWrap : QTextOption::NoWrap);
        layout_.setTextOption(option);
        layout_.beginLayout();
        for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine())
            line.setLineWidth(width > 0 ? width : 100000);
        layout_.endLayout();
        for (int i = 0; i < text.size(); ++i)
            if (!steeringMark(text[i])) at_ << i;
        at_ << text.size();
        readable_ = readText(text);
    }

    const QString& readable() const { return readable_; }

    // Where the part that starts at `index` is drawn: the x of the cursor after its first
    // character. Qt gives the edge of the character before where two runs of different
    // direction meet, so the place is asked inside the part (two characters or more).
    qreal place(int index) const {
        const int original = at_.value(index + 1, -1);
        const QTextLine line = layout_.lineForTextPosition(original);
        return line.isValid() ? line.cursorToX(original) : -1;
    }
    // The line that holds the character at `index`.
    int line(int index) const { return layout_.lineForTextPosition(at_.value(index, 0)).lineNumber(); }

    // True when each of `parts` (found in this order in the text) is drawn right of the one
    // before it: a left-to-right run kept whole.
    bool leftToRight(const QStringList& parts) const {
        int from = 0;
        qreal previous = -1e9;
        for (const QString& part : parts) {
            const int i = readable_.indexOf(part, from);
            if (i < 0) return false;
            const qreal at = place(i);
            if (at <= previous) return false;
            previous = at;
            from = i + part.size();
        }
        return true;
    }

private:
    QTextLayout layout_;
    QList<int> at_;  // the index in the laid-out text of each readable character
    QString readable_;
};

}  // namespace nelvo::test
