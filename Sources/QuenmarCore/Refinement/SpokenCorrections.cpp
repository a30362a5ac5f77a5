// Explicit spoken corrections ("3 pm, no, 4 pm", "scratch that", a counting check before the real
// dictation), carried out without a model; and the canonical words every comparison runs on.

#include "QuenmarCore/Refinement/RefinementSupport.h"
#include "QuenmarCore/Refinement/TextRefinementPolicy.h"

#include "QuenmarCore/Support/TextRangeIndex.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QHash>

namespace quenmar::TextRefinementPolicy {

using namespace Refinement;

namespace {

// A fragment without a case flag; the patterns built from it put (?i) in front.
const QString clock = QStringLiteral(R"(\b(?:1[0-2]|[1-9])(?::[0-5][0-9])?[ \t]+[ap]m\b)");

// Finds double quotes, and single ones that lack a letter or digit on at least one side. The
// apostrophe in "don't" is skipped, the one ending "dogs'" is found.
const Regex &quoteMarks()
{
    return regex(QStringLiteral(R"([\x22“”‘]|(?<![\p{L}\p{N}])['’]|['’](?![\p{L}\p{N}]))"));
}

// A full stop counts unless digits stand on both sides, so "3.5" is not cut.
const Regex &sentenceBoundaries()
{
    return regex(QStringLiteral(R"([!?\n]|(?<!\p{N})\.|\.(?!\p{N}))"));
}

// The second time is a lookahead and stays outside the match: in "3 pm, no, 4 pm" the range is "3
// pm, no, ", and deleting it leaves "4 pm".
const Regex &timeCorrection()
{
    return regex(QStringLiteral("(?i)") + clock + QStringLiteral(R"(\s*,\s*no\s*,\s*(?=(?i))") + clock + u')');
}

// Needs two or more numbers with commas, "no" at least twice and a closing full stop. Whether the
// numbers really count upwards is checked in isCountingCheck.
const Regex &countingCheck()
{
    return regex(QStringLiteral(
        R"((?i)(?:\b(?:zero|one|two|three|four|five|six|seven|eight|nine|ten|[0-9]+)\s*,\s*){2,}no(?:\s*,\s*no)+\s*\.\s*)"));
}

// The punctuation after "that" is required, so "scratch that itch" is not taken as a command.
const Regex &scratchThat()
{
    return regex(QStringLiteral(R"((?i)\b(?:no\s*,\s*)?scratch\s+that\s*[.,;!?]\s*)"));
}

const Regex &timeAtEnd()
{
    return regex(QStringLiteral("(?i)") + clock + u'$');
}

const Regex &onlyTime()
{
    return regex(QStringLiteral("^(?i)") + clock + u'$');
}

// Like numberPattern, but a following "am" or "pm" belongs to the value, so going from "3 pm" to
// "4 am" is one change.
const Regex &values()
{
    return regex(QStringLiteral(R"((?i)(?:\p{Sc}[+\-−]?|[+\-−]?\p{Sc}?)\p{N}+(?:[.,:/\-]\p{N}+)*(?:%|\p{L}+)?(?:[ \t]+[ap]m\b)?)"));
}

const QHash<QString, qint64> &numberWords()
{
    static const QHash<QString, qint64> table{
        {QStringLiteral("zero"), 0}, {QStringLiteral("one"), 1}, {QStringLiteral("two"), 2},
        {QStringLiteral("three"), 3}, {QStringLiteral("four"), 4}, {QStringLiteral("five"), 5},
        {QStringLiteral("six"), 6}, {QStringLiteral("seven"), 7}, {QStringLiteral("eight"), 8},
        {QStringLiteral("nine"), 9}, {QStringLiteral("ten"), 10},
    };
    return table;
}

// Words too common to show a restatement by themselves; a repeated run must hold at least one word
// outside this set.
const QSet<QString> &restatementStopWords()
{
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const char16_t *w : {u"i", u"we", u"you", u"they", u"he", u"she", u"it", u"a", u"an", u"the", u"to",
                                  u"at", u"in", u"on", u"of", u"and", u"or", u"is", u"are", u"was", u"were", u"be",
                                  u"have"})
            s.insert(QString::fromUtf16(w));
        return s;
    }();
    return set;
}

bool isDigits(QStringView word)
{
    return !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); });
}

bool hasLetter(QStringView word)
{
    return std::any_of(word.begin(), word.end(), [](QChar c) { return c.isLetter(); });
}

// The end of the last boundary that ends at or before the position, else 0.
qsizetype sentenceStartBefore(qsizetype position, const QList<TextRange> &boundaries)
{
    // The boundaries are in ascending order, so the last one that fits is the nearest.
    qsizetype start = 0;
    for (const TextRange &b : boundaries)
        if (b.end() <= position)
            start = b.end();
    return start;
}

// A counting check ("one, two, three, no, no.") that opens its sentence and has real words after it.
bool isCountingCheck(const QString &text, TextRange match, const QList<TextRange> &boundaries)
{
    const qsizetype start = sentenceStartBefore(match.location, boundaries);
    if (!Text::isBlank(QStringView(text).mid(start, match.location - start)))
        return false;
    const QStringList words = canonicalWords(QStringView(text).mid(match.location, match.length));
    const qsizetype k = words.indexOf(QStringLiteral("no"));
    // This also covers -1, when no "no" is found. From here on, the first k words are the counted
    // ones and the list is not empty.
    if (k < 2)
        return false;
    QList<qint64> counted;
    // The first word fixes the notation; a mixture such as "one, 2" is refused.
    const bool spelled = numberWords().contains(words.first());
    for (qsizetype i = 0; i < k; ++i) {
        const QString &w = words.at(i);
        if (spelled && numberWords().contains(w)) {
            counted.append(numberWords().value(w));
        } else if (!spelled && isDigits(w)) {
            bool ok = false;
            counted.append(w.toLongLong(&ok));
            if (!ok)
                return false;
        } else {
            return false;
        }
    }
    // Each number must be one more than the previous: "three, four, five" passes, "two, four" does
    // not. The test for the maximum comes first because adding one to it would overflow.
    for (qsizetype i = 1; i < counted.size(); ++i)
        if (counted.at(i - 1) == std::numeric_limits<qint64>::max() || counted.at(i) != counted.at(i - 1) + 1)
            return false;
    const QStringList rest = canonicalWords(QStringView(text).mid(match.end()));
    return std::any_of(rest.begin(), rest.end(), [](const QString &w) {
        return w != u"no" && !numberWords().contains(w) && hasLetter(w);
    });
}

// The deletion a "scratch that" asks for: the restatement it replaces, or a time it corrects.
std::optional<TextRange> scratchDeletion(const QString &text, TextRange scratch, const QList<TextRange> &boundaries)
{
    const QStringView before = QStringView(text).left(scratch.location);
    const QString trimmedBefore = Text::trimmed(before);
    if (trimmedBefore.isEmpty())
        return std::nullopt;
    const QChar joint = trimmedBefore.back();
    if (!QStringView(u".!?,;").contains(joint))
        return std::nullopt;
    qsizetype lead = 0;
    while (lead < before.size() && Text::isWhiteSpace(before.at(lead).unicode()))
        ++lead;
    // Adding lead turns a length in the trimmed copy back into an offset in the text. The joint is
    // cut off first, so a full stop there is not taken for the start of the sentence being
    // corrected.
    const qsizetype coreEnd = lead + Text::trimmed(QStringView(trimmedBefore).chopped(1)).size();
    const qsizetype sentenceStart = sentenceStartBefore(coreEnd, boundaries);
    const QStringView previous = QStringView(text).mid(sentenceStart, coreEnd - sentenceStart);

    const qsizetype afterEnd = scratch.end();
    qsizetype nextBoundary = text.size();
    for (const TextRange &b : boundaries)
        if (b.location >= afterEnd) {
            nextBoundary = b.location;
            break;
        }
    const QStringView following = QStringView(text).mid(afterEnd, nextBoundary - afterEnd);

    const QList<TextRange> previousWords = matchRanges(regex(wordPattern()), previous);
    const QStringList followingWords = matchTexts(regex(wordPattern()), Text::lowercased(following));
    QList<qsizetype> candidates;
    // Tries each earlier word as the start of the restated part. In "Please send the report to 3
    // people. Scratch that. Send the report to 4 people." the run from "send" is four words long,
    // and the rest differs in one value, so the deletion starts at "send" and "Please" stays.
    for (qsizetype i = 0; i < previousWords.size(); ++i) {
        qsizetype run = 0;
        bool content = false;
        while (i + run < previousWords.size() && run < followingWords.size()) {
            const TextRange w = previousWords.at(i + run);
            const QString word = Text::lowercased(previous.mid(w.location, w.length));
            if (word != followingWords.at(run))
                break;
            content = content || !restatementStopWords().contains(word);
            ++run;
        }
        if (run >= 3 && content && isSingleValueCorrection(previous.mid(previousWords.at(i).location), following))
            candidates.append(sentenceStart + previousWords.at(i).location);
    }

    std::optional<TextRange> deletion;
    // Two or more possible starts are ambiguous and delete nothing.
    if (candidates.size() == 1) {
        deletion = TextRange{candidates.first(), afterEnd - candidates.first()};
    } else if (candidates.isEmpty() && (joint == u',' || joint == u';')) {
        // Without a restatement, a bare time may replace a time after "at". "Meet me at 3 pm,
        // scratch that, 4 pm." loses the part from offset 11 up to "4 pm".
        const auto time = timeAtEnd().firstMatch(previous);
        if (!time)
            return std::nullopt;
        const qsizetype t = time->range().location;
        if (onlyTime().allMatches(Text::trimmed(following)).size() != 1
            || !Text::lowercased(previous.left(t)).endsWith(u"at "))
            return std::nullopt;
        deletion = TextRange{sentenceStart + t, afterEnd - (sentenceStart + t)};
    }
    return deletion;
}

} // namespace

} // namespace quenmar::TextRefinementPolicy

// Expects lower case and a straight apostrophe, as canonicalWords prepares them. The irregular
// forms come first because cutting "n't" from "can't" or "won't" would leave "ca" or "wo".
void quenmar::Refinement::appendCanonicalWord(QStringList &words, const QString &w)
{
    if (w == u"can't" || w == u"cannot") {
        words << QStringLiteral("can") << QStringLiteral("not");
    } else if (w == u"won't") {
        words << QStringLiteral("will") << QStringLiteral("not");
    } else if (w == u"shan't") {
        words << QStringLiteral("shall") << QStringLiteral("not");
    } else if (w.endsWith(u"n't")) {
        words << w.chopped(3) << QStringLiteral("not");
    } else {
        words << w;
    }
}

namespace quenmar::TextRefinementPolicy {

QStringList canonicalWords(QStringView text)
{
    // Composing first makes precomposed and decomposed accents compare equal.
    QString normal = Text::lowercased(Text::nfc(text));
    normal.replace(u'’', u'\'');
    QStringList words;
    for (const QString &w : matchTexts(regex(wordPattern()), normal))
        appendCanonicalWord(words, w);
    return words;
}

QString correctionReference(const QString &text)
{
    QString current = text;
    // Ranges are searched afresh after each deletion because offsets shift. "3 pm, no, 4 pm, no, 5
    // pm" takes two passes to reach "5 pm". Each pass shortens the text, so the loop ends.
    while (const auto range = correctionDeletion(current)) {
        const QString before = current.left(range->location);
        const QString after = current.mid(range->end());
        const bool space = !before.isEmpty() && !Text::isWhiteSpace(before.back().unicode()) && !after.isEmpty()
                           && !Text::isWhiteSpace(after.front().unicode());
        current = before + (space ? QStringLiteral(" ") : QString()) + after;
    }
    return current;
}

// The kind of correction outranks position: a time correction late in the text is returned before
// an earlier "scratch that". Callers wanting all of them must apply the range and ask again.
std::optional<TextRange> correctionDeletion(const QString &text)
{
    const TextRangeIndex protectedRanges(literalRanges(text, true));
    auto isProtected = [&](TextRange r) { return protectedRanges.overlaps(r); };

    // A stray quote or a trailing apostrophe: the text's structure is unclear, leave it alone.
    for (const TextRange &q : matchRanges(quoteMarks(), text))
        if (!isProtected(q))
            return std::nullopt;

    QList<TextRange> boundaries;
    // The dot in a file name such as "main.cpp" lies in a literal and must not end a sentence.
    for (const TextRange &b : matchRanges(sentenceBoundaries(), text))
        if (!isProtected(b))
            boundaries.append(b);

    for (const TextRange &m : matchRanges(timeCorrection(), text))
        if (!isProtected(m))
            return m;

    for (const TextRange &m : matchRanges(countingCheck(), text))
        if (!isProtected(m) && isCountingCheck(text, m, boundaries))
            return m;

    for (const TextRange &s : matchRanges(scratchThat(), text)) {
        if (isProtected(s))
            continue;
        const auto deletion = scratchDeletion(text, s, boundaries);
        // A deletion that would touch a literal is dropped, and the next "scratch that" is tried.
        if (deletion && !isProtected(*deletion))
            return deletion;
    }
    return std::nullopt;
}

// Pairs the values by position and compares them as written. The one differing pair is then
// replaced by the same word on both sides, so "at 3 pm" and "at 10:30 am" both become "at value".
// Comparing canonical words ignores case and punctuation in the rest.
bool isSingleValueCorrection(QStringView a, QStringView b)
{
    const QList<TextRange> inA = matchRanges(values(), a);
    const QList<TextRange> inB = matchRanges(values(), b);
    if (inA.size() != inB.size())
        return false;
    qsizetype differing = -1;
    for (qsizetype i = 0; i < inA.size(); ++i) {
        if (a.mid(inA.at(i).location, inA.at(i).length) == b.mid(inB.at(i).location, inB.at(i).length))
            continue;
        if (differing >= 0)
            return false;
        differing = i;
    }
    if (differing < 0)
        return false;
    auto withValue = [](QStringView text, TextRange r) -> QString {
        return text.left(r.location) + u"value" + text.mid(r.end());
    };
    return canonicalWords(withValue(a, inA.at(differing))) == canonicalWords(withValue(b, inB.at(differing)));
}

} // namespace quenmar::TextRefinementPolicy
