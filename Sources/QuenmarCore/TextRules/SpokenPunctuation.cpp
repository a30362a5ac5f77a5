/*
 * Turns spoken forms such as "comma" or "new line" into marks in one pass from left to right.
 * apply() guards the length and catches errors; applying() tests each candidate against the
 * protected ranges, the word before it and the text after it. The cursor tells how much of the
 * source is consumed, so a rejected form needs no handling: it goes out with the next piece
 * copied. Output holds back spaces and capitals until it sees what follows.
 */
#include "QuenmarCore/TextRules/SpokenPunctuation.h"

#include "QuenmarCore/Refinement/TextRefinementPolicy.h"
#include "QuenmarCore/Support/Logging.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextRangeIndex.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/CharacterClasses.h"
#include "QuenmarCore/TextRules/TextCharacters.h"

#include <QSet>

#include <algorithm>

namespace quenmar::SpokenPunctuation {
namespace {

struct Mark
{
    QString text;
    bool endsSentence = false;
};

const QHash<QString, Mark> &marks()
{
    // Keys are lower case with single spaces, the form applying() builds before its lookup. A
    // phrase added here must also be added to finder() and continuation().
    static const QHash<QString, Mark> table{
        {u"comma"_qs, {u","_qs, false}},
        {u"period"_qs, {u"."_qs, true}},
        {u"full stop"_qs, {u"."_qs, true}},
        {u"question mark"_qs, {u"?"_qs, true}},
        {u"exclamation mark"_qs, {u"!"_qs, true}},
        {u"exclamation point"_qs, {u"!"_qs, true}},
        {u"new line"_qs, {u"\n"_qs, false}},
        {u"new paragraph"_qs, {u"\n\n"_qs, false}},
    };
    return table;
}

const QSet<QString> &blockingWords()
{
    static const QSet<QString> words{
        u"the"_qs,     u"a"_qs,      u"an"_qs,      u"this"_qs,    u"that"_qs,   u"these"_qs,   u"those"_qs,  u"my"_qs,
        u"your"_qs,    u"his"_qs,    u"her"_qs,     u"our"_qs,     u"their"_qs,  u"its"_qs,     u"no"_qs,     u"each"_qs,
        u"every"_qs,   u"any"_qs,    u"some"_qs,    u"another"_qs, u"one"_qs,    u"of"_qs,      u"in"_qs,     u"on"_qs,
        u"at"_qs,      u"for"_qs,    u"to"_qs,      u"by"_qs,      u"from"_qs,   u"with"_qs,    u"without"_qs, u"after"_qs,
        u"before"_qs,  u"is"_qs,     u"are"_qs,     u"was"_qs,     u"be"_qs,     u"use"_qs,     u"used"_qs,   u"using"_qs,
        u"add"_qs,     u"put"_qs,    u"insert"_qs,  u"type"_qs,    u"typed"_qs,  u"say"_qs,     u"said"_qs,   u"missing"_qs,
        u"extra"_qs,   u"double"_qs, u"single"_qs,  u"serial"_qs,  u"oxford"_qs,
    };
    return words;
}

const Regex &finder()
{
    // Group 1 is the escape word, group 2 the spoken form. The lookarounds refuse a neighbouring
    // letter, digit, underscore, apostrophe or hyphen, so "comma-separated" and "period's" stay
    // words.
    static const Regex pattern(QStringLiteral(
        u"(?i)(?<![\\p{L}\\p{N}_'’-])(literal\\s+)?(comma|period|full\\s+stop|question\\s+mark|exclamation\\s+(?:mark|point)|new\\s+line|new\\s+paragraph)(?![\\p{L}\\p{N}_'’-])"));
    return pattern;
}

const Regex &continuation()
{
    // Tells whether another spoken form comes next, with only white space or marks between. That
    // lets "period new line" end a sentence although words still follow the period.
    static const Regex pattern(QStringLiteral(
        u"(?i)^[\\s.,!?]*(?:comma|period|full\\s+stop|question\\s+mark|exclamation\\s+(?:mark|point)|new\\s+line|new\\s+paragraph)(?![\\p{L}\\p{N}_'’-])"));
    return pattern;
}

bool isWordScalar(char32_t s)
{
    return CharacterClasses::isLetterOrNumber(s) || s == U'\'' || s == U'\u2019';
}

// The last word of the text, a word being a run of letters, digits and apostrophes.
QString lastWord(QStringView text)
{
    qsizetype end = text.size();
    const auto scalarBefore = [&](qsizetype at, qsizetype &start) {
        // Steps back over a whole surrogate pair, so a letter outside the basic plane is tested as
        // one scalar rather than two halves.
        start = at >= 2 && text[at - 1].isLowSurrogate() && text[at - 2].isHighSurrogate() ? at - 2 : at - 1;
        return Text::scalarAt(text, start);
    };
    qsizetype start = 0;
    // Skips spaces and punctuation first: "use the, " gives "the". A text without a word gives an
    // empty string.
    while (end > 0 && !isWordScalar(scalarBefore(end, start)))
        end = start;
    qsizetype begin = end;
    while (begin > 0 && isWordScalar(scalarBefore(begin, start)))
        begin = start;
    return text.mid(begin, end - begin).toString();
}

bool startsWithLineBreak(QStringView piece)
{
    return Text::isLineBreak(Text::firstScalar(piece));
}

bool isPunctuationOrSpace(char32_t s)
{
    return Text::isWhiteSpace(s) || (!CharacterClasses::isLetterOrNumber(s) && !CharacterClasses::isMark(s) && s > 0x20
                                     && QChar::isPunct(s));
}

// Whether nothing but white space and punctuation follows; stops at the first other character, so
// that each sentence mark costs what it reads rather than the rest of the dictation.
bool onlyMarksFollow(QStringView after)
{
    for (qsizetype i = 0; i < after.size();) {
        const char32_t s = Text::scalarAt(after, i);
        if (!isPunctuationOrSpace(s))
            return false;
        i += Text::scalarLength(s);
    }
    return true;
}

// Collects the result. The space after a mark and the capital after a line break are kept as flags
// and applied when the next piece arrives, because that piece decides whether they are needed.
class Output
{
public:
    void append(QStringView piece)
    {
        if (piece.isEmpty())
            return;
        if (m_pendingSpace) {
            // A piece that opens with a line break takes the place of the waiting space, so no
            // line ends in a blank.
            if (!startsWithLineBreak(piece))
                m_text.append(u' ');
            m_pendingSpace = false;
        }
        if (m_capitalise) {
            qsizetype first = 0;
            // Leading white space is copied as it is and the first character after it is
            // upper-cased. A piece of white space alone leaves the flag set for the next piece.
            while (first < piece.size() && !piece[first].isSurrogate() && Text::isWhiteSpace(piece[first].unicode()))
                ++first;
            if (first < piece.size()) {
                m_text.append(piece.left(first));
                m_text.append(TextCharacters::upperFirst(piece.mid(first)));
                m_capitalise = false;
                return;
            }
        }
        m_text.append(piece);
    }
    void addMark(const QString &mark)
    {
        // Removes the blanks before the spoken word, so "yes comma" becomes "yes," and not "yes
        // ,".
        while (!m_text.isEmpty() && (m_text.back() == u' ' || m_text.back() == u'\t'))
            m_text.chop(1);
        // Cancels the space left by a mark just before this one; otherwise "period new line" would
        // leave a blank before the line break.
        m_pendingSpace = false;
        const bool lineBreak = mark.startsWith(u'\n');
        // A mark straight after another is dropped, so the first one stands. Line breaks are added
        // in any case.
        if (lineBreak || m_text.isEmpty() || !QStringView(u".,!?;:").contains(m_text.back()))
            m_text.append(mark);
        if (lineBreak)
            m_capitalise = true;
        else
            m_pendingSpace = true;
    }
    QString take() { return std::move(m_text); }

private:
    QString m_text;
    bool m_pendingSpace = false;
    bool m_capitalise = false;
};

QString applying(QStringView text)
{
    const TextRangeIndex spans(TextRefinementPolicy::literalRanges(text, false));
    const QList<RegexMatch> found = finder().allMatches(text);
    if (found.isEmpty())
        return text.toString();

    Output out;
    qsizetype cursor = 0;
    for (const RegexMatch &match : found) {
        const TextRange r = match.range();
        if (r.location < cursor)
            continue;
        if (spans.overlaps(r))
            continue;
        // Drops the escape word and keeps what it protects: "write literal comma here" emits
        // "write " and moves the cursor to "comma", which later goes out as plain text.
        if (match.range(1).isFound()) {
            out.append(text.mid(cursor, r.location - cursor));
            cursor = match.range(2).location;
            continue;
        }
        // Brings "Full   Stop" to "full stop", since the pattern allows any run of white space
        // between the words.
        const QString spoken = TextCharacters::whiteSpaceWords(Text::lowercased(match.captured(text, 2))).join(u' ');
        const Mark mark = marks().value(spoken);
        // Reads the source, not the output, so in "done period new line" the word before "new
        // line" is "period", which does not block it. An empty result means the form opens the
        // text, where it stays a word.
        const QString previous = Text::lowercased(lastWord(text.left(r.location)));
        if (previous.isEmpty() || blockingWords().contains(previous))
            continue;
        if (mark.endsSentence) {
            const QStringView after = text.mid(r.end());
            // "It was a long period of rain" fails both tests and keeps its word; at the end of
            // the text or before another spoken form it becomes a mark.
            if (!onlyMarksFollow(after) && !continuation().contains(after))
                continue;
        }
        out.append(text.mid(cursor, r.location - cursor));
        out.addMark(mark.text);
        cursor = r.end();
        const auto skipSpacesAndTabs = [&] {
            while (cursor < text.size() && (text[cursor] == u' ' || text[cursor] == u'\t'))
                ++cursor;
        };
        skipSpacesAndTabs();
        // Swallows one mark written after the spoken form: "yes comma, and no" becomes "yes, and
        // no". The blanks on both sides go too, as Output supplies the space itself.
        if (cursor < text.size() && QStringView(u".,!?").contains(text[cursor]))
            ++cursor;
        skipSpacesAndTabs();
    }
    // Copies the tail, including forms rejected since the last accepted one. If it is empty, the
    // waiting space is not written, so the result gains no trailing blank.
    out.append(text.mid(cursor));
    return out.take();
}

} // namespace

QString apply(QStringView text)
{
    if (Text::graphemeCount(text) > maximumTextCharacters)
        return text.toString();
    try {
        return applying(text);
    } catch (const Error &error) {
        qCWarning(coreLog) << "Spoken punctuation left a dictation unchanged:" << error.localizedDescription();
        return text.toString();
    }
}

} // namespace quenmar::SpokenPunctuation
