#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"

#include "QuenmarCore/Meetings/MeetingCleanBlock.h"
#include "QuenmarCore/Meetings/MeetingText.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"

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
    const QList<RegexMatch> matches = pattern->allMatches(text);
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

} // namespace

QString cleanForReading(QStringView text)
{
    const ReadingPatterns &p = readingPatterns();
    QString result = removing(p.fillerAlways, text);
    result = removing(p.wordFragment, result);
    if (p.stutterWord) {
        for (int pass = 0; pass < 3; ++pass)
            result = p.stutterWord->replacing(result, u"$1");
    }
    if (p.englishHint && p.englishHint->contains(result)) {
        result = removing(p.fillerEnglish, result);
        if (p.loneI)
            result = p.loneI->replacing(result, u"I");
    }
    result = p.whiteSpace.replacing(result, u" ");
    result = p.commaBeforeMark.replacing(result, u"$1");
    result = p.spaceBeforeMark.replacing(result, u"$1");
    result = p.repeatedCommas.replacing(result, u", ");
    result = p.looseEnds.replacing(result, u"");
    if (result.isEmpty())
        return text.toString();
    if (p.sentenceBreak) {
        const QString source = result;
        result = p.sentenceBreak->replacing(source, [&](const RegexMatch &match) -> QString {
            const TextRange whole = match.range();
            const TextRange letter = match.range(1);
            const QStringView matched = QStringView(source).mid(whole.location, whole.length);
            const qsizetype at = letter.location - whole.location;
            return matched.left(at) + Text::uppercased(matched.mid(at, letter.length)) + matched.mid(at + letter.length);
        });
    }
    const char32_t last = Text::scalarAt(result, result.size() - 1);
    if ((last >= U'A' && last <= U'Z') || (last >= U'a' && last <= U'z') || (last >= U'0' && last <= U'9'))
        result.append(u'.');
    MeetingText::capitalizeCharacterAt(result, 0);
    return result;
}

QStringList readableBlocks(const SavedTranscript &transcript, bool corrected)
{
    const QList<ReadableParagraph> paragraphs = readableParagraphs(transcript.segments, readableParagraphLength, true);
    QStringList raw;
    QStringList cleaned;
    raw.reserve(paragraphs.size());
    cleaned.reserve(paragraphs.size());
    for (const ReadableParagraph &paragraph : paragraphs) {
        raw.append(paragraph.text);
        cleaned.append(cleanForReading(paragraph.text));
    }
    if (!corrected || transcript.readableVersion != MeetingCleanBlock::readableVersion)
        return cleaned;

    // The stored correction still describes these turns.
    if (!transcript.text.isEmpty() && transcript.readableSource
        && *transcript.readableSource == DictationSummary::digest(raw.join(QStringLiteral("\n\n")))) {
        const QStringList pieces = transcript.text.split(QStringLiteral("\n\n"));
        if (!hasSeveralVoices(transcript.segments) || pieces.size() == paragraphs.size())
            return pieces;
    }
    // Otherwise each paragraph that was corrected before keeps its correction.
    if (transcript.paragraphCache) {
        QStringList blocks;
        blocks.reserve(paragraphs.size());
        for (qsizetype i = 0; i < raw.size(); ++i) {
            const auto hit = transcript.paragraphCache->entries.constFind(DictationSummary::digest(raw.at(i)));
            blocks.append(hit != transcript.paragraphCache->entries.cend() ? MeetingCleanBlock::normalize(*hit) : cleaned.at(i));
        }
        return blocks;
    }
    return cleaned;
}

} // namespace quenmar::MeetingNotesPolicy
