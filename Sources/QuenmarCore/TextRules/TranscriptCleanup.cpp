/*
 * Cleans dictated text and writes saved transcripts as Markdown. clean() trims, drops fillers,
 * applies the user's dictionary and then sets the first capital, in that order. exportMarkdown()
 * puts the sections together and leaves out a text that would only repeat the turns. It judges
 * this with presentsSegmentsOnly() for the main text and isRenderedTranscript() for the original
 * one, both working on turns sorted by start.
 */
#include "QuenmarCore/TextRules/TranscriptCleanup.h"

#include "QuenmarCore/History/DictationSummary.h"
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Meetings/MeetingVoices.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/CharacterClasses.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace quenmar::TranscriptCleanup {
namespace {

const Regex &fillerPattern()
{
    // A filler counts only at the start or after a sentence mark, and only with a comma or
    // semicolon behind it. Group 1 is the space before it, which clean() puts back: "Well. Um,
    // yes" becomes "Well. yes".
    static const Regex pattern(QStringLiteral(R"((?i)(^|(?<=[.!?])\s+)(?:um|uh|erm|er)[,;]\s+)"));
    return pattern;
}

// The dictionary's alternation, compiled once for as long as the dictionary stays the same: the
// live preview cleans the same text with the same dictionary many times a second.
std::optional<Regex> dictionaryPattern(const QString &pattern)
{
    // One slot per thread, so no lock is needed.
    thread_local QString lastPattern;
    thread_local std::optional<Regex> lastRegex;
    if (lastRegex && pattern == lastPattern)
        return lastRegex;
    try {
        lastRegex.emplace(pattern, Regex::Option::caseInsensitive);
    } catch (const RegexError &) {
        // The pattern is stored only after a successful compile. With the slot empty, a pattern
        // that failed is compiled again on the next call rather than answered with an older regex.
        lastRegex.reset();
        return std::nullopt;
    }
    lastPattern = pattern;
    return lastRegex;
}

// Replaces spoken phrases with their written form through a single alternation, so replaced text
// is not searched again by a later entry. When the pattern does not compile, the text comes back
// unchanged.
QString applyDictionary(const QString &text, const QList<PhraseCorrection> &dictionary)
{
    QList<const PhraseCorrection *> entries;
    for (const PhraseCorrection &entry : dictionary) {
        if (!entry.spoken.isEmpty() && !entry.written.isEmpty())
            entries.append(&entry);
    }
    if (entries.isEmpty())
        return text;
    QHash<const PhraseCorrection *, qsizetype> lengths;
    for (const PhraseCorrection *entry : std::as_const(entries))
        lengths.insert(entry, Text::graphemeCount(entry->spoken));
    // A regex takes the first alternative that fits, so "new york city" must stand before "new
    // york" to win. Entries of equal length keep their dictionary order.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const PhraseCorrection *a, const PhraseCorrection *b) { return lengths.value(a) > lengths.value(b); });

    QHash<QString, QString> written;
    QString pattern = QStringLiteral(R"((?<![\p{L}\p{N}_])(?:)");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString key = Text::lowercased(entries[i]->spoken);
        // Of entries that differ only in case, the first one in sorted order supplies the written
        // form.
        if (!written.contains(key))
            written.insert(key, entries[i]->written);
        if (i > 0)
            pattern.append(u'|');
        pattern.append(Regex::escapedPattern(entries[i]->spoken));
    }
    pattern.append(QStringLiteral(R"()(?![\p{L}\p{N}_]))"));
    const std::optional<Regex> regex = dictionaryPattern(pattern);
    if (!regex)
        return text;

    const QList<RegexMatch> found = regex->allMatches(text);
    if (found.isEmpty())
        return text;
    const QList<qsizetype> bounds = Text::graphemeBoundaries(text);
    const auto onBoundary = [&](qsizetype offset) { return std::binary_search(bounds.cbegin(), bounds.cend(), offset); };
    QString result = text;
    // Works from the last match to the first, so a replacement of another length does not shift
    // the offsets still to be used.
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        const TextRange r = it->range();
        const auto entry = written.constFind(Text::lowercased(QStringView(text).mid(r.location, r.length)));
        // The pattern's lookarounds do not see combining marks. Without the boundary test, "cafe"
        // could match in front of a combining accent and split the last character. A match whose
        // lower-cased form has no entry is left alone.
        if (entry == written.cend() || !onBoundary(r.location) || !onBoundary(r.end()))
            continue;
        result.replace(r.location, r.length, *entry);
    }
    return result;
}

// Turns with the same start keep their given order.
QList<TranscriptSegment> inStartOrder(QList<TranscriptSegment> segments)
{
    // NaN starts go last so that the order stays strict.
    std::stable_sort(segments.begin(), segments.end(), [](const TranscriptSegment &a, const TranscriptSegment &b) {
        if (std::isnan(a.start) || std::isnan(b.start))
            return !std::isnan(a.start) && std::isnan(b.start);
        return a.start < b.start;
    });
    return segments;
}

// Lower-cased runs of letters and digits, so "Don't stop." gives don, t, stop. Comparing these
// lists ignores case, punctuation and spacing.
QStringList words(QStringView text)
{
    QStringList list;
    QString current;
    Text::forEachScalar(Text::lowercased(text), [&](char32_t s) {
        if (CharacterClasses::isLetterOrNumber(s)) {
            current.append(QString::fromUcs4(&s, 1));
        } else if (!current.isEmpty()) {
            list.append(current);
            current.clear();
        }
    });
    if (!current.isEmpty())
        list.append(current);
    return list;
}

bool isLineBreakUnit(QChar c)
{
    return c == u'\n' || c == u'\r';
}

QString channelLabel(const TranscriptSegment &turn)
{
    return turn.channel == AudioChannel::microphone ? QStringLiteral("Microphone") : QStringLiteral("Meeting audio");
}

bool renderedPrefix(QStringView prefix, const QString &label)
{
    // Accepts a stamp with minutes and seconds, or with hours as well, then the label: "[12:34]
    // Microphone: " or "[01:02:03] Microphone: ". The label is escaped because a speaker's name
    // may contain regex characters.
    const Regex pattern(QStringLiteral(R"(^\[[0-9]{2,}:[0-9]{2}(?::[0-9]{2})?\] )") % Regex::escapedPattern(label) % u": $");
    return pattern.matchesWhole(prefix);
}

// Whether the text is nothing but the turns in this order, each bare or behind a label this code
// recognises. The rest shrinks past each turn found, so a turn that is missing or out of order
// fails the check.
bool isRenderedTranscript(QStringView text, const QList<TranscriptSegment> &turns, const QList<MeetingSpeaker> &speakers)
{
    QStringView rest = text;
    for (const TranscriptSegment &turn : turns) {
        while (!rest.isEmpty() && isLineBreakUnit(rest.front()))
            rest = rest.mid(1);
        // An empty text would be found at any position and prove nothing.
        if (turn.text.isEmpty())
            return false;
        const qsizetype at = rest.indexOf(turn.text);
        if (at < 0)
            return false;
        const QStringView prefix = rest.left(at);
        if (!prefix.isEmpty()) {
            const QString channel = channelLabel(turn);
            // Without a time stamp the channel name alone is accepted; a speaker's label needs the
            // stamp.
            bool accepted = prefix == QString(channel % u": ");
            QStringList candidates{channel};
            for (const MeetingSpeaker &speaker : speakers) {
                if (turn.speakerID == speaker.id)
                    candidates.append(speaker.label);
            }
            for (qsizetype i = 0; !accepted && i < candidates.size(); ++i)
                accepted = renderedPrefix(prefix, candidates[i]);
            if (!accepted)
                return false;
        }
        rest = rest.mid(at + turn.text.size());
    }
    // Anything left besides line breaks is content the turns do not have.
    return std::all_of(rest.cbegin(), rest.cend(), isLineBreakUnit);
}

QString isoDate(const Date &date)
{
    if (!date.isFinite())
        return QString();
    return date.toDateTime().toUTC().toString(Qt::ISODate);
}

void appendInsights(QString &out, const char *heading, const QList<MeetingInsight> &items, const SavedTranscript &t)
{
    if (items.isEmpty())
        return;
    out += u"\n## " % QLatin1StringView(heading) % u"\n\n";
    for (const MeetingInsight &item : items)
        out += u"- " % item.text % u" (" % MeetingNotesPolicy::evidence(item.segmentIDs, t) % u")\n";
}

} // namespace

QString clean(QStringView text, bool removeFillers, const QList<PhraseCorrection> &dictionary, bool preserveInitialCase)
{
    QString result = Text::trimmed(text);
    if (removeFillers)
        result = fillerPattern().replacing(result, u"$1");
    result = applyDictionary(result, dictionary);
    // Comes last so that a word bared by a removed filler gets its capital: "um, hello" becomes
    // "hello", then "Hello".
    if (!preserveInitialCase && !result.isEmpty()) {
        // Looking at 32 units at most keeps the boundary search short on a long dictation. The
        // upper-cased form may be longer than what it replaces.
        const QList<qsizetype> first = Text::graphemeBoundaries(QStringView(result).left(std::min<qsizetype>(result.size(), 32)));
        const qsizetype end = first.value(1, result.size());
        result.replace(0, end, Text::uppercased(QStringView(result).left(end)));
    }
    return result;
}

QString exportMarkdown(const SavedTranscript &t, bool includeOriginal, bool raw)
{
    const bool meeting = t.mode == CaptureMode::meeting;
    QString out = u"# " % t.title % u"\n\n" % isoDate(t.createdAt) % u'\n';
    // A dictation shows its text right under the title; a meeting's text is handled further down,
    // next to its turns.
    if (!meeting)
        out += u'\n' % t.text % u'\n';
    if (t.meetingReview) {
        appendInsights(out, "Summary", t.meetingReview->summary, t);
        appendInsights(out, "Decisions", t.meetingReview->decisions, t);
        if (!t.meetingReview->actions.isEmpty()) {
            out += u"\n## Action items\n\n";
            for (const MeetingAction &action : t.meetingReview->actions) {
                out += u"- " % action.text;
                for (const QString &detail : MeetingNotesPolicy::actionDetails(action, t))
                    out += u" \u2014 " % detail;
                out += u" (" % MeetingNotesPolicy::evidence(action.segmentIDs, t) % u")\n";
            }
        }
    }
    if (!t.notes.isEmpty())
        out += u"\n## Personal notes\n\n" % t.notes % u'\n';

    const QList<TranscriptSegment> sorted = inStartOrder(t.segments);
    if (meeting) {
        const bool hasSegments = !t.segments.isEmpty();
        // The text gets its own section only when it says something the turns do not. The
        // comparison comes last in the condition because it may render the turns several times.
        if (raw && hasSegments && !presentsSegmentsOnly(t))
            out += u"\n## Transcript text\n\n" % t.text % u'\n';
        if (!t.delivery.isEmpty() && t.delivery != u"Saved")
            out += u"\n## Recording note\n\n" % t.delivery % u'\n';
        out += u"\n## Transcript\n\n";
        if (hasSegments && raw) {
            const MeetingVoices voices(t.segments, t.speakers);
            for (const TranscriptSegment &segment : sorted) {
                // The flag is optional: a turn is left out only when it is set to true, while
                // unset and false are both printed.
                if (segment.echo == true)
                    continue;
                out += u'[' % MeetingNotesPolicy::timestamp(segment.start) % u"] "
                       % voices.label(segment.speakerID, segment.channel) % u": " % segment.text % u"\n\n";
            }
        } else if (hasSegments) {
            out += MeetingNotesPolicy::readableBlocks(t, true).join(u"\n\n") % u'\n';
        } else {
            out += t.text % u'\n';
        }
    }
    // The original appears for a dictation, or for a meeting exported raw, and only if it differs
    // from the text. For a meeting with turns it is also left out when it merely renders them.
    if (includeOriginal && (raw || !meeting) && t.rawText != t.text) {
        const bool shownByTurns = meeting && !t.segments.isEmpty() && isRenderedTranscript(t.rawText, sorted, t.speakers);
        if (!shownByTurns)
            out += u"\n## Original transcript\n\n" % t.rawText % u'\n';
    }
    return out;
}

// Whether the saved text holds nothing beyond the turns. It tries the labelled rendering first,
// then compares with readable renderings, by words or by stored digest, and stops at the first
// that fits.
bool presentsSegmentsOnly(const SavedTranscript &t)
{
    const QList<TranscriptSegment> sorted = inStartOrder(t.segments);
    constexpr qsizetype length = MeetingNotesPolicy::readableParagraphLength;
    if (isRenderedTranscript(t.text, sorted, t.speakers))
        return true;
    const QString a = MeetingNotesPolicy::readableText(sorted, length, true);
    const QStringList textWords = words(t.text);
    // Comparing words lets a text pass whose punctuation or paragraphs differ from the rendering.
    if (textWords == words(a))
        return true;
    if (t.readableSource && *t.readableSource == DictationSummary::digest(a))
        return true;
    // Tries again with the echo flags cleared on a copy, for a text that matches the turns as they
    // read without those flags. The transcript itself is not changed.
    QList<TranscriptSegment> unjudged = sorted;
    for (TranscriptSegment &segment : unjudged)
        segment.echo.reset();
    const QString b = MeetingNotesPolicy::readableText(unjudged, length, true);
    if (textWords == words(b))
        return true;
    if (t.readableSource && *t.readableSource == DictationSummary::digest(b))
        return true;
    // The last rendering is compared by digest alone, so without a stored digest the answer is
    // false.
    return t.readableSource && *t.readableSource == DictationSummary::digest(MeetingNotesPolicy::readableText(sorted, length, false));
}

} // namespace quenmar::TranscriptCleanup
