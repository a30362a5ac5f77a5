#pragma once

#include "QuenmarCore/History/TextFormatting.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quenmar::DictationRichText {

// How one stretch of a saved text is drawn: a point size and the three styles.
struct Style
{
    int pointSize = 16;
    bool bold = false;
    bool italic = false;
    bool underline = false;

    friend bool operator==(const Style &, const Style &) = default;
};

// A stretch of the text, in UTF-16 units, with one style.
struct Span
{
    qsizetype start = 0;
    qsizetype length = 0;
    Style style;

    friend bool operator==(const Span &, const Span &) = default;
};

// The whole text cut into stretches of one style: the runs applied in list order, a later run
// replacing the size, weight and slant of an earlier one and underline adding; runs that do not fit
// the text are skipped. Neighbouring stretches always differ; an empty text has none.
QList<Span> attributed(const QString &text, const std::optional<TextFormatting> &formatting);

// A Rich Text Format document of the text as `attributed` draws it, in the given ink (0xRRGGBB):
// plain ASCII, every group closed, every unit above 0x7F written as its \uN escape. A character
// is written in one style, its first unit's, even where a run cuts it.
QByteArray rtf(const FormattedText &text, quint32 ink);

} // namespace quenmar::DictationRichText
