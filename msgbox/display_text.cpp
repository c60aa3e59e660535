#include "msgbox/display_text.h"

#include <algorithm>

#include <QStringList>

namespace nelvo {

namespace {

// Embeddings, not the newer isolates (U+2066..U+2069): Qt lays isolates out with a taller
// line than the font's, which the dialog's measured label then clips, and older Windows
// controls do not know them. Inside a sentence an embedding keeps a run's order as well.
constexpr QChar kLre(0x202A);
constexpr QChar kRle(0x202B);
constexpr QChar kPdf(0x202C);
constexpr QChar kNoBreakSpace(0x00A0);
constexpr QChar kWordJoiner(0x2060);
constexpr QChar kLrm(0x200E);

bool rightToLeft(QChar c) {
    const QChar::Direction d = c.direction();
    return d == QChar::DirR || d == QChar::DirAL;
}

bool leftToRightWord(const QString& word) {
    bool strong = false;
    for (const QChar c : word) {
        if (rightToLeft(c)) return false;
        const QChar::Direction d = c.direction();
        strong = strong || d == QChar::DirL || d == QChar::DirEN || d == QChar::DirAN;
    }
    return strong;
}

bool closesSentence(QChar c) { return QStringLiteral(".,;:!?)]}\"'").contains(c); }
bool opensSentence(QChar c) { return QStringLiteral("([{\"'").contains(c); }

QString displayLine(const QString& line) {
    // A line with no right-to-left letter has no order to keep, and it must stay free to
    // wrap: a long failure in English would otherwise run off the screen as one run.
    // Embedded whole, its spaces kept as they are, it still reads left to right in a right-to-left
    // window: the failure's number stays in front and its full stop at its end.
    // A path that holds a space ("C:\Program Files\...") is not broken there.
    if (std::none_of(line.begin(), line.end(), rightToLeft)) {
        if (!leftToRightWord(line)) return line;
        QStringList parts = line.split(QLatin1Char(' '));
        QString kept = parts.value(0);
        for (qsizetype k = 1; k < parts.size(); ++k) {
            const bool inPath = parts[k - 1].contains(QLatin1Char('\\')) && parts[k].contains(QLatin1Char('\\'));
            kept += (inPath ? kNoBreakSpace : QLatin1Char(' ')) + parts[k];
        }
        // Nor after its drive's colon or at a separator.
        QString joined;
        for (qsizetype k = 0; k < kept.size(); ++k) {
            const QChar c = kept[k];
            if (k > 0 && (c == QLatin1Char('\\') || kept[k - 1] == QLatin1Char('\\') ||
                          (kept[k - 1] == QLatin1Char(':') && c != QLatin1Char(' '))))
                joined += kWordJoiner;
            joined += c;
        }
        kept = joined;
        return kLre + kept + kPdf;
    }
    const QStringList words = line.split(QLatin1Char(' '));
    QString out;
    for (qsizetype i = 0; i < words.size();) {
        if (i > 0) out += QLatin1Char(' ');
        if (!leftToRightWord(words[i])) {
            out += words[i++];
            continue;
        }
        qsizetype end = i + 1;
        while (end < words.size() && leftToRightWord(words[end])) ++end;
        QString run = words.mid(i, end - i).join(QLatin1Char(' '));
        qsizetype head = 0;
        while (head < run.size() && opensSentence(run[head])) ++head;
        qsizetype tail = run.size();
        while (tail > head && closesSentence(run[tail - 1])) --tail;
        // "C:" and "10:15:00" end in their own characters, not in the sentence's.
        if (tail < run.size() && run[tail] == QLatin1Char(':') && tail > head && run[tail - 1].isLetterOrNumber() &&
            tail + 1 == run.size() && tail - head == 1)
            ++tail;
        // Lines may otherwise break after "C:", "-" or a space inside the run.
        QString inner;
        for (qsizetype k = head; k < tail; ++k) {
            const QChar c = run[k] == QLatin1Char(' ') ? kNoBreakSpace : run[k];
            if (k > head && !(c.isLetterOrNumber() && run[k - 1].isLetterOrNumber())) inner += kWordJoiner;
            inner += c;
        }
        // A run that begins or ends with a neutral ("/tmp/…", "…/") gets a left-to-right mark
        // there: Qt otherwise lets that character join the Hebrew around the embedding.
        const auto neutral = [](QChar c) {
            const QChar::Direction d = c.direction();
            return d != QChar::DirL && d != QChar::DirEN && d != QChar::DirAN;
        };
        if (!inner.isEmpty() && neutral(inner.front())) inner.prepend(kLrm);
        if (!inner.isEmpty() && neutral(inner.back())) inner.append(kLrm);
        out += run.left(head) + kLre + inner + kPdf + run.mid(tail);
        i = end;
    }
    return out;
}

}  // namespace

QString displayText(const QString& text) {
    QString out;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r')) ++end;
        out += displayLine(text.mid(start, end - start));
        if (end == text.size()) break;
        out += text[end];
        start = end + 1;
    }
    return out;
}

QString isolatedName(const QString& name) {
    for (const QChar c : name) {
        if (rightToLeft(c)) return kRle + name + kPdf;
        if (c.direction() == QChar::DirL) break;
    }
    return kLre + name + kPdf;
}

}  // namespace nelvo
