/*
 * Splits dictated text into paragraphs in one pass over its graphemes, copying each one and adding
 * two line feeds after white space when enough has gathered since the last break. The helpers test
 * single graphemes, and the counters live only within one call.
 */
#include "QuenmarCore/History/DictationParagraphs.h"

#include "QuenmarCore/Support/TextUnits.h"

namespace quenmar::DictationParagraphs {
namespace {

bool isSingle(QStringView character, char16_t unit)
{
    return character.size() == 1 && character[0].unicode() == unit;
}

bool isSentenceEnd(QStringView c)
{
    if (c.size() != 1)
        return false;
    switch (c[0].unicode()) {
    case u'.': case u'!': case u'?': case u'\u0964': case u'\u3002': case u'\uFF01': case u'\uFF1F':
        return true;
    default:
        return false;
    }
}

// These may follow the end mark: in "Yes." the closing quote leaves sentenceFlag set.
bool isCloser(QStringView c)
{
    if (c.size() != 1)
        return false;
    switch (c[0].unicode()) {
    case u'"': case u'\'': case u'\u2019': case u'\u201D': case u')': case u']': case u'}':
        return true;
    default:
        return false;
    }
}

} // namespace

QString format(QStringView text)
{
    const QList<qsizetype> bounds = Text::graphemeBoundaries(text);
    QString out;
    out.reserve(text.size() + text.size() / 200 + 2);

    qsizetype characters = 0;
    qsizetype sentences = 0;
    bool sentenceFlag = false;
    qsizetype backticks = 0;

    const qsizetype count = bounds.size() - 1;
    for (qsizetype i = 0; i < count; ++i) {
        const QStringView c = text.mid(bounds[i], bounds[i + 1] - bounds[i]);
        if (isSingle(c, u'`'))
            ++backticks;
        const char32_t first = Text::firstScalar(c);
        // The backtick is counted before this test, so an opening one is already code and a
        // closing one no longer is; an unpaired one keeps the rest of the text unbroken.
        const bool inCode = backticks % 2 == 1;

        if (Text::isLineBreak(first)) {
            out.append(c);
            sentences = 0;
            sentenceFlag = false;
            characters = 1;
        } else if (Text::isWhiteSpace(first) && !inCode) {
            out.append(c);
            // No break is added where the text ends or a line break follows anyway.
            const bool atLineEnd = i + 1 == count || Text::isLineBreak(Text::scalarAt(text, bounds[i + 1]));
            if (!atLineEnd && ((characters >= 240 && sentenceFlag && sentences >= 3) || characters >= 600)) {
                out.append(QStringLiteral("\n\n"));
                characters = 0;
                sentences = 0;
            }
            // Only the first white space after a sentence can use the 240 rule.
            sentenceFlag = false;
        } else {
            if (isSentenceEnd(c) && !inCode) {
                ++sentences;
                sentenceFlag = true;
            } else {
                sentenceFlag = sentenceFlag && isCloser(c);
            }
            out.append(c);
            ++characters;
        }
    }
    return out;
}

} // namespace quenmar::DictationParagraphs
