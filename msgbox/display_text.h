// Hebrew sentences as the windows draw them: dates, numbers, paths and other left-to-right
// parts kept in their own order and on one line.
#pragma once

#include <QString>

namespace nelvo {

// `text` for drawing in a right-to-left window: each run of words without Hebrew or Arabic
// letters that holds a letter or digit ("01/03/2023 10:15:00", "C:\Program Files\VORTELAN\")
// is wrapped in a left-to-right embedding (U+202A ... U+202C), its spaces made no-break and
// word joiners (U+2060) set beside its punctuation, so that the bidirectional algorithm does
// not reorder it against the sentence and no line breaks inside it. Punctuation that closes the sentence stays outside. A line without
// Hebrew or Arabic letters is embedded whole, left to right, and may still wrap. Line breaks are kept. The marks
// are for drawing only: what is recorded, logged or written in silent mode is the text itself.
QString displayText(const QString& text);

// A name (a file name) embedded as a whole in the direction of its first letter, so that it
// reads right inside a row of either direction.
QString isolatedName(const QString& name);

}  // namespace nelvo
