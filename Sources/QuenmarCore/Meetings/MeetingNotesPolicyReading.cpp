#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Store/MeetingCombination.h"

#include "QuenmarCore/Meetings/MeetingCleanBlock.h"
#include "QuenmarCore/Meetings/MeetingText.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace quenmar::MeetingNotesPolicy {
namespace {

std::optional<Regex> compiled(const QString &pattern)
{
    try {
        return Regex(pattern);
    } catch (const RegexError &) {
        // A rule whose pattern will not compile is skipped rather than failing the cleanup.
        return std::nullopt;
    }
}

struct ReadingPatterns
{
    std::optional<Regex> fillerAlways = compiled(QStringLiteral(
        "(?i)(?<![\\p{L}\\p{N}_'’-])(?:uh+m*|erm+|um+(?=[,;]))(?![\\p{L}\\p{N}_'’-])(?!\\s*-?\\s*(?:huh|oh)(?![\\p{L}]))[,;]?\\s*"));
    std::optional<Regex> wordFragment = compiled(QStringLiteral("(?i)(?<![\\p{L}\\p{N}_'’-])(\\p{L}{1,4})[-–]\\s+(?=\\1)"));
    std::optional<Regex> stutterWord = compiled(QStringLiteral(
        "(?i)(?<![\\p{L}\\p{N}_'’-])((?:i|we|you|he|she|they|it|the|a|an|and|but|so|to|of|in|my|our|your|i['’]m|i['’]ll|"
        "i['’]ve|it['’]s|we['’]re|you['’]re|they['’]re|that['’]s|don['’]t))(?:,?\\s+\\1)+(?![\\p{L}\\p{N}_'’-])"));
    std::optional<Regex> englishHint = compiled(QStringLiteral(
        "(?i)\\b(?:the|and|that|you|we|this|with|have|just|but|think|know|yeah|okay|really|would|should|what|they|there|"
        "about|because|thing)\\b"));
    std::optional<Regex> fillerEnglish = compiled(QStringLiteral("(?i)(?<![\\p{L}\\p{N}_'’-])um+(?![\\p{L}\\p{N}_'’-])[,;]?\\s*"));
    std::optional<Regex> loneI = compiled(QStringLiteral("(?<![\\p{L}\\p{N}_'’-])i(?=$|\\s|['’,!?]|\\.(?!\\p{L}))"));
    std::optional<Regex> sentenceBreak = compiled(QStringLiteral(
        "(?i)(?<!\\be\\.g)(?<!\\bi\\.e)(?<!\\betc)(?<!\\bvs)(?<!\\bmrs?)(?<!\\bms)(?<!\\bdr)(?<!\\bst)[.!?]\\s+(\\p{Ll})"));

    // The tidying replacements of the last step, in their order.
    Regex whiteSpace{QStringLiteral("\\s+")};
    Regex commaBeforeMark{QStringLiteral(",\\s*([.!?;])")};
    Regex spaceBeforeMark{QStringLiteral("\\s+([,;:.!?])(?=\\s|$)")};
    Regex repeatedCommas{QStringLiteral("(,\\s*){2,}")};
    Regex looseEnds{QStringLiteral("^[\\s.,;:!?…]+|[\\s,;]+$")};
};

const ReadingPatterns &readingPatterns()
{
    static const ReadingPatterns patterns;
    return patterns;
}

// Nothing but spaces before it, or a sentence ender as the last other character.
bool startsSentenceAt(QStringView text, qsizetype index)
{
    qsizetype i = index;
    while (i > 0 && text[i - 1] == u' ')
        --i;
    return i == 0 || MeetingText::isSentenceEnderAt(text, i - 1);
}

// Removes every match, last first so that earlier ranges stay valid, and gives a sentence that
// lost its first word a capital letter again.
QString removing(const std::optional<Regex> &pattern, QStringView text)
{
    QString result = text.toString();
    if (!pattern)
        return result;
    QList<RegexMatch> matches;
    try {
        matches = pattern->allMatches(text);
    } catch (const RegexFailure &) {
        return result; // an abandoned search skips its step
    }
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        const TextRange range = it->range();
        if (!range.isFound() || range.end() > result.size())
            continue;
        const bool startsSentence = startsSentenceAt(result, range.location);
        result.remove(range.location, range.length);
        if (startsSentence)
            MeetingText::capitalizeCharacterAt(result, range.location);
    }
    return result;
}

bool isWordCharacter(char32_t scalar)
{
    if (scalar < 0x80)
        return (scalar >= U'a' && scalar <= U'z') || (scalar >= U'A' && scalar <= U'Z') || (scalar >= U'0' && scalar <= U'9')
            || scalar == U'_' || scalar == U'\'' || scalar == U'-';
    return scalar == U'_' || scalar == U'\'' || scalar == U'’' || scalar == U'-' || u_isalpha(UChar32(scalar))
        || u_charType(UChar32(scalar)) == U_DECIMAL_DIGIT_NUMBER || u_charType(UChar32(scalar)) == U_LETTER_NUMBER
        || u_charType(UChar32(scalar)) == U_OTHER_NUMBER;
}

bool isSpace(char32_t scalar)
{
    return MeetingText::mayBeRegexSpace(scalar);
}

bool sameWord(QStringView a, QStringView b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (Text::isAscii(a) && Text::isAscii(b))
        return a.compare(b, Qt::CaseInsensitive) == 0;
    return Text::caseFolded(a) == Text::caseFolded(b);
}

// A stutter is a word, an optional comma, white space and the same word again, each word a
// whole run of word characters. Most paragraphs have no two neighbouring words alike, and the
// stutter pattern is by far the slowest to search, so it runs only where it could match.
bool mayStutter(QStringView text)
{
    const auto scalarAtIndex = [&](qsizetype i) {
        const char16_t c = text[i].unicode();
        return c < 0x80 ? char32_t(c) : Text::scalarAt(text, i);
    };
    QStringView previousLastRun;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(scalarAtIndex(i)))
            i += Text::scalarLength(scalarAtIndex(i));
        const qsizetype start = i;
        qsizetype firstEnd = -1; // end of the token's leading run of word characters
        while (i < text.size()) {
            const char32_t s = scalarAtIndex(i);
            if (isSpace(s))
                break;
            if (firstEnd < 0 && !isWordCharacter(s))
                firstEnd = i;
            i += Text::scalarLength(s);
        }
        if (start == i)
            break;
        QStringView token = text.mid(start, i - start);
        if (sameWord(previousLastRun, token.left(firstEnd < 0 ? token.size() : firstEnd - start)))
            return true;
        if (token.endsWith(u','))
            token.chop(1);
        qsizetype lastStart = token.size();
        while (lastStart > 0) {
            qsizetype before = lastStart - 1;
            if (before > 0 && token[before].isLowSurrogate() && token[before - 1].isHighSurrogate())
                --before;
            if (!isWordCharacter(Text::scalarAt(token, before)))
                break;
            lastStart = before;
        }
        previousLastRun = token.mid(lastStart);
    }
    return false;
}

// The fillers' letters are plain ASCII, and no other letter folds to them.
bool mayHaveFiller(QStringView text)
{
    const auto lower = [](QChar c) { return char16_t(c.unicode() | 0x20); };
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        const char16_t a = lower(text[i]);
        const char16_t b = lower(text[i + 1]);
        if ((a == u'u' && (b == u'h' || b == u'm')) || (a == u'e' && b == u'r'))
            return true;
    }
    return false;
}

bool isEnglish(const Regex &hint, QStringView text)
{
    try {
        return hint.contains(text);
    } catch (const RegexFailure &) {
        return false; // as with a hint that would not compile: the English-only steps are skipped
    }
}

// A lower-case letter after a sentence mark becomes a capital.
QString capitalizingSentences(const Regex &sentenceBreak, const QString &text)
{
    try {
        return sentenceBreak.replacing(text, [&](const RegexMatch &match) -> QString {
            const TextRange whole = match.range();
            const TextRange letter = match.range(1);
            const QStringView matched = QStringView(text).mid(whole.location, whole.length);
            const qsizetype at = letter.location - whole.location;
            return matched.left(at) + Text::uppercased(matched.mid(at, letter.length)) + matched.mid(at + letter.length);
        });
    } catch (const RegexFailure &) {
        return text;
    }
}

bool endsWithSpaceOrSeparator(QStringView text)
{
    if (text.isEmpty())
        return false;
    const QChar last = text.back();
    return last == u',' || last == u';' || MeetingText::mayBeRegexSpace(last.unicode());
}

} // namespace

QString cleanForReading(QStringView text)
{
    const ReadingPatterns &p = readingPatterns();
    QString result = mayHaveFiller(text) ? removing(p.fillerAlways, text) : text.toString();
    // Each rule is skipped where it could not match: a cut-off word needs its dash, a
    // replacement of white space some loose white space, and so on.
    if (result.contains(u'-') || result.contains(u'–'))
        result = removing(p.wordFragment, result);
    using MeetingText::replacingOrKeeping;
    if (p.stutterWord) {
        for (int pass = 0; pass < 3 && mayStutter(result); ++pass)
            result = replacingOrKeeping(*p.stutterWord, result, u"$1");
    }
    if (p.englishHint && isEnglish(*p.englishHint, result)) {
        if (result.contains(u"um", Qt::CaseInsensitive))
            result = removing(p.fillerEnglish, result);
        if (p.loneI && result.contains(u'i'))
            result = replacingOrKeeping(*p.loneI, result, u"I");
    }
    if (MeetingText::hasLooseWhiteSpace(result))
        result = replacingOrKeeping(p.whiteSpace, result, u" ");
    if (result.contains(u','))
        result = replacingOrKeeping(p.commaBeforeMark, result, u"$1");
    if (MeetingText::hasSpaceBeforeMark(result))
        result = replacingOrKeeping(p.spaceBeforeMark, result, u"$1");
    if (result.count(u',') >= 2)
        result = replacingOrKeeping(p.repeatedCommas, result, u", ");
    if (MeetingText::opensWithSpaceOrPunctuation(result) || endsWithSpaceOrSeparator(result))
        result = replacingOrKeeping(p.looseEnds, result, u"");
    if (result.isEmpty())
        return text.toString();
    if (p.sentenceBreak && MeetingText::hasSpaceAfterSentenceMark(result))
        result = capitalizingSentences(*p.sentenceBreak, result);
    const char32_t last = Text::scalarAt(result, result.size() - 1);
    if ((last >= U'A' && last <= U'Z') || (last >= U'a' && last <= U'z') || (last >= U'0' && last <= U'9'))
        result.append(u'.');
    MeetingText::capitalizeCharacterAt(result, 0);
    return result;
}

namespace {

// The rule-cleaned blocks depend on the turns alone: the live notebook asks for them on every
// update while its turns change far less often, and then mostly at the end.
struct CleanedBlocksMemo
{
    TextMemo<QString> tidied;
    TextMemo<QString> cleaned;
    bool filled = false;
    QList<TranscriptSegment> segments; // a copy, so changed turns are never the same storage
    QStringList blocks;
};

QStringList cleanedBlocks(const QList<TranscriptSegment> &segments)
{
    thread_local CleanedBlocksMemo memo;
    if (memo.filled && memo.segments.size() == segments.size() && memo.segments.constData() == segments.constData())
        return memo.blocks;
    QStringList blocks;
    const QList<ReadableParagraph> paragraphs = readableParagraphs(segments, readableParagraphLength, true, &memo.tidied);
    blocks.reserve(paragraphs.size());
    for (const ReadableParagraph &paragraph : paragraphs)
        blocks.append(memo.cleaned.value(paragraph.text, [&] { return cleanForReading(paragraph.text); }));
    memo.tidied.endPass();
    memo.cleaned.endPass();
    memo.segments = segments;
    memo.blocks = blocks;
    memo.filled = true;
    return blocks;
}

} // namespace

QStringList readableBlocks(const SavedTranscript &transcript, bool corrected)
{
    if (!corrected || transcript.readableVersion != MeetingCleanBlock::readableVersion)
        return cleanedBlocks(transcript.segments);
    const QList<ReadableParagraph> paragraphs = readableParagraphs(transcript.segments, readableParagraphLength, true);
    QStringList raw;
    raw.reserve(paragraphs.size());
    for (const ReadableParagraph &paragraph : paragraphs)
        raw.append(paragraph.text);
    const auto cleaned = [&] {
        QStringList texts;
        texts.reserve(raw.size());
        for (const QString &text : raw)
            texts.append(cleanForReading(text));
        return texts;
    };
    // The stored correction still describes these turns.
    if (!transcript.text.isEmpty() && transcript.readableSource
        && *transcript.readableSource == DictationSummary::digest(raw.join(QStringLiteral("\n\n")))) {
        const QStringList pieces = transcript.text.split(QStringLiteral("\n\n"));
        if (!hasSeveralVoices(transcript.segments) || pieces.size() == paragraphs.size())
            return pieces;
    }
    // Otherwise each paragraph that was corrected before keeps its correction.
    if (!transcript.paragraphCache)
        return cleaned();
    QStringList blocks;
    blocks.reserve(raw.size());
    for (const QString &text : raw) {
        const auto hit = transcript.paragraphCache->entries.constFind(DictationSummary::digest(text));
        blocks.append(hit != transcript.paragraphCache->entries.cend() ? MeetingCleanBlock::normalize(*hit) : cleanForReading(text));
    }
    return blocks;
}

} // namespace quenmar::MeetingNotesPolicy
