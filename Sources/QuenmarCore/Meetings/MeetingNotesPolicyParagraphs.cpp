/*
 * Joins a meeting's segments into paragraphs for reading. Segments are sorted by start,
 * audibleTurns() tidies them and drops echoes and blanks, and the remaining turns gather in an
 * OpenParagraph until a change of voice or the length rule closes it. hasSeveralVoices() judges
 * the same audible turns as the paragraph builder, so an echo does not count as a voice in either.
 * The overloads without a memo pass null and tidy each turn afresh.
 */
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"

#include "QuenmarCore/Meetings/MeetingText.h"
#include "QuenmarCore/Store/MeetingCombination.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace quenmar::MeetingNotesPolicy {
namespace {

struct TidyPatterns
{
    Regex whiteSpace{QStringLiteral("\\s+")};
    Regex leadingPunctuation{QStringLiteral("^[\\s.,;:!?…]+")};
    Regex repeatedCommas{QStringLiteral("(,\\s*){2,}")};
    // The mark must be followed by white space or the end, so "well , yes" loses its space while
    // "costs .5" keeps it.
    Regex spaceBeforeMark{QStringLiteral("\\s+([,;:.!?])(?=\\s|$)")};
};

const TidyPatterns &tidyPatterns()
{
    // Built on the first call and shared afterwards, so the expressions are not set up again for
    // each turn.
    static const TidyPatterns patterns;
    return patterns;
}

// Tidying without a sentence start; the start only ever changes the first character, so each
// turn is tidied once per call and capitalised where a sentence begins.
QString tidyBody(QStringView text)
{
    const TidyPatterns &p = tidyPatterns();
    // Each replacement is skipped where it could not change the text.
    using MeetingText::replacingOrKeeping;
    // The steps build on each other: " , so  we go , then" first gets single spaces, then loses
    // its opening comma, and ends as "so we go, then".
    QString result = text.toString();
    if (MeetingText::hasLooseWhiteSpace(result))
        result = replacingOrKeeping(p.whiteSpace, result, u" ");
    if (MeetingText::opensWithSpaceOrPunctuation(result))
        result = replacingOrKeeping(p.leadingPunctuation, result, u"");
    // A run needs at least two commas. "yes, , no" becomes "yes, no", as the match takes in the
    // spaces after each comma and puts one back.
    if (result.count(u',') >= 2)
        result = replacingOrKeeping(p.repeatedCommas, result, u", ");
    if (MeetingText::hasSpaceBeforeMark(result))
        result = replacingOrKeeping(p.spaceBeforeMark, result, u"$1");
    // A run of commas at the end leaves a space behind: "yes,," has become "yes, " and is cut to
    // "yes," here.
    return Text::trimmedSpacesAndTabs(result);
}

qsizetype scalarCount(QStringView text)
{
    // A character outside the basic plane takes two QChars, a high and a low surrogate; skipping
    // the low one counts it once.
    qsizetype count = 0;
    for (const QChar c : text)
        count += c.isLowSurrogate() ? 0 : 1;
    return count;
}

// A turn that takes part in the readable text: audible and not blank once tidied.
struct Turn
{
    // Points into the list given to audibleTurns(), which must outlive the turns and stay
    // unchanged.
    const TranscriptSegment *segment;
    QString body;
};

QList<Turn> audibleTurns(const QList<TranscriptSegment> &segments, TextMemo<QString> *tidied = nullptr)
{
    QList<Turn> turns;
    turns.reserve(segments.size());
    for (const TranscriptSegment &segment : segments) {
        if (segment.echo == true)
            continue;
        // The raw text can serve as the memo's key because the body does not depend on where the
        // turn stands; capitals are added later, on a copy.
        QString body = tidied ? tidied->value(segment.text, [&] { return tidyBody(segment.text); }) : tidyBody(segment.text);
        if (!body.isEmpty())
            turns.append({&segment, std::move(body)});
    }
    return turns;
}

bool severalVoices(const QList<Turn> &turns)
{
    QSet<QString> keys;
    for (const Turn &turn : turns) {
        // A turn with neither speaker nor channel has no key, so one known speaker among unknown
        // turns still counts as a single voice.
        if (const auto key = voiceKey(turn.segment->speakerID, turn.segment->channel)) {
            keys.insert(*key);
            if (keys.size() > 1)
                return true;
        }
    }
    return false;
}

// The paragraph being built, with what the length rule needs kept up to date as turns join it.
struct OpenParagraph
{
    ReadableParagraph paragraph;
    qsizetype scalars = 0;
    bool containsEnder = false;
    bool endsWithEnder = false;

    void append(const QString &text)
    {
        if (!paragraph.text.isEmpty()) {
            paragraph.text.append(u' ');
            // The joining space counts towards the length as well.
            ++scalars;
        }
        paragraph.text.append(text);
        scalars += scalarCount(text);
        containsEnder = containsEnder || MeetingText::containsSentenceEnder(text);
        // Unlike `containsEnder`, this describes only the latest turn, since that is where the
        // paragraph now ends.
        endsWithEnder = MeetingText::endsWithSentenceEnder(text);
    }
};

} // namespace

bool ReadableParagraph::sameVoice(const ReadableParagraph &other) const
{
    if (speakerID != other.speakerID)
        return false;
    // A known speaker settles it, whichever channel was used; channels are compared only when
    // neither side has a speaker.
    return speakerID.has_value() || channel == other.channel;
}

std::optional<QString> voiceKey(const std::optional<QUuid> &speakerID, const std::optional<AudioChannel> &channel)
{
    // The letters in front keep speaker keys and channel keys from ever being equal.
    if (speakerID)
        return QString(u's' + MeetingText::uuidText(*speakerID));
    if (channel)
        return QString(u'c' + rawValue(*channel));
    return std::nullopt;
}

QString tidy(QStringView text, bool startsSentence)
{
    QString result = tidyBody(text);
    if (startsSentence)
        MeetingText::capitalizeCharacterAt(result, 0);
    return result;
}

bool endsSentence(QStringView text)
{
    return text.isEmpty() || MeetingText::endsWithSentenceEnder(text);
}

bool hasSeveralVoices(const QList<TranscriptSegment> &segments)
{
    return severalVoices(audibleTurns(segments));
}

QList<ReadableParagraph> readableParagraphs(const QList<TranscriptSegment> &segments, qsizetype paragraphLength,
                                            bool bySpeaker)
{
    return readableParagraphs(segments, paragraphLength, bySpeaker, nullptr);
}

QList<ReadableParagraph> readableParagraphs(const QList<TranscriptSegment> &segments, qsizetype paragraphLength,
                                            bool bySpeaker, TextMemo<QString> *tidied)
{
    // Sorting needs a copy, and the turns below hold pointers into it, so it must not be changed
    // or released before the loop ends.
    QList<TranscriptSegment> ordered = segments;
    // A start that is not a number sorts last, so that the order stays a strict one.
    const auto key = [](const TranscriptSegment &s) { return std::isnan(s.start) ? INFINITY : s.start; };
    std::stable_sort(ordered.begin(), ordered.end(), [&](const auto &a, const auto &b) { return key(a) < key(b); });
    const QList<Turn> turns = audibleTurns(ordered, tidied);
    // With a single voice nothing is split, even when asked for, so turns without speaker or
    // channel stay in the running paragraph.
    const bool separateVoices = bySpeaker && severalVoices(turns);

    QList<ReadableParagraph> result;
    OpenParagraph open;
    bool isOpen = false;
    // The moved-from paragraph must not be reused, and the count and flags belong to it, so
    // everything is reset together.
    const auto close = [&] {
        result.append(std::move(open.paragraph));
        open = {};
        isOpen = false;
    };
    // The length is checked before a turn joins, and turns are not split, so paragraphs can run
    // past it. With a length of 500, one that stands at 510 mid-sentence after an earlier full
    // stop takes more turns until one ends a sentence; the turn after that opens a new paragraph.
    for (const Turn &turn : turns) {
        const ReadableParagraph candidate{turn.segment->speakerID, turn.segment->channel, {}};
        if (separateVoices && isOpen && !open.paragraph.sameVoice(candidate))
            close();
        // Decided before the length rule may close the paragraph: text cut off without a sentence
        // end goes on in the next paragraph with its case unchanged.
        const bool startsSentence = !isOpen || open.paragraph.text.isEmpty() || open.endsWithEnder;
        QString text = turn.body;
        if (startsSentence)
            MeetingText::capitalizeCharacterAt(text, 0);
        // A long paragraph waits for the end of its sentence, unless it has no sentences at all.
        if (isOpen && open.scalars >= paragraphLength
            && (open.paragraph.text.isEmpty() || open.endsWithEnder || !open.containsEnder))
            close();
        // The first turn sets the paragraph's speaker and channel; when voices are not separated,
        // later turns join without changing them.
        if (!isOpen) {
            open.paragraph = candidate;
            isOpen = true;
        }
        open.append(text);
    }
    // The last paragraph has no following turn to close it. Without audible turns none is open,
    // and the result is empty.
    if (isOpen)
        close();
    return result;
}

QString readableText(const QList<TranscriptSegment> &segments, qsizetype paragraphLength, bool bySpeaker)
{
    return readableText(segments, paragraphLength, bySpeaker, nullptr);
}

QString readableText(const QList<TranscriptSegment> &segments, qsizetype paragraphLength, bool bySpeaker,
                     TextMemo<QString> *tidied)
{
    const QList<ReadableParagraph> paragraphs = readableParagraphs(segments, paragraphLength, bySpeaker, tidied);
    QStringList texts;
    texts.reserve(paragraphs.size());
    for (const ReadableParagraph &paragraph : paragraphs)
        texts.append(paragraph.text);
    // No paragraphs, as when all turns are echoes, give an empty string.
    return texts.join(QStringLiteral("\n\n"));
}

} // namespace quenmar::MeetingNotesPolicy
