/*
 * Checks settings and transcript records against the rules for saving, and reworks them:
 * re-marking echoes in meetings, trimming a history to 500 records and turning repeated
 * corrections into dictionary entries. The rules run in order and the first broken one throws its
 * sentence through refuse. Learning goes through those same rules: learnAutomatically asks
 * evidence which dictations back a suggestion, adds the entry to a copy of the settings and adopts
 * the copy only after validate accepts it. No state is kept between calls, so results rest on what
 * the caller passes in.
 */
#include "QuenmarCore/Store/StoreValidation.h"

#include "QuenmarCore/Languages/CloudLanguagePolicy.h"
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/EchoTextMatch.h"
#include "QuenmarCore/TextRules/Personalization.h"
#include "QuenmarCore/TextRules/TranscriptCleanup.h"
#include "QuenmarCore/TextRules/WebsiteWritingStyle.h"

#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quenmar::StoreValidation {

using Text::graphemeCount;
using Text::lowercased;
using Text::trimmed;

namespace {

[[noreturn]] void refuse(const QString &sentence)
{
    throw NativeIssue(sentence);
}

bool blank(QStringView text)
{
    return trimmed(text).isEmpty();
}

// Exact comparison, meant for fixed choices: 3600 matches, 3600.5 does not, and NaN equals
// nothing, so it is refused too.
bool oneOf(double value, std::initializer_list<double> allowed)
{
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// isfinite comes first to turn away infinity, which would pass the >= 0 test alone.
bool finiteNotNegative(double value)
{
    return std::isfinite(value) && value >= 0;
}

// Shared by validate, which accepts exactly 500 entries, and learnAutomatically, which stops
// adding at 500; from 499 one more can still be learned.
constexpr qsizetype maximumDictionary = 500;

} // namespace

void validate(const NativeSettings &settings)
{
    CloudLanguagePolicy::validate(settings.cloudLanguageHints);
    if (!oneOf(settings.meetingLimitSeconds, {3600, 7200, 14400}))
        refuse(u"Choose a one, two or four-hour recording limit."_s);
    if (!oneOf(double(settings.meetingAudioRetentionDays), {0, 7, 30, 90}))
        refuse(u"Choose Keep until removed, 7, 30 or 90 days for saved meeting audio."_s);
    if (!oneOf(double(settings.dictationAudioBudgetMB), {0, 250, 1000, 5000}))
        refuse(u"Choose Off, 250 MB, 1 GB or 5 GB for dictation audio."_s);
    // The dictionary's size is tested here, so an oversized dictionary is reported with the
    // language and silence sentence.
    if (settings.localeIdentifier.isEmpty() || graphemeCount(settings.localeIdentifier) > 80
        || !oneOf(settings.silenceSeconds, {0, 1, 2, 4, 8}) || settings.dictionary.size() > maximumDictionary)
        refuse(u"Choose a supported language and silence setting."_s);

    QSet<QString> spoken;
    for (const PhraseCorrection &entry : settings.dictionary) {
        // Lowercasing makes two entries that differ only in case count as duplicates; the written
        // form plays no part in uniqueness.
        const QString key = lowercased(entry.spoken);
        if (blank(entry.spoken) || blank(entry.written) || graphemeCount(entry.spoken) > 200
            || graphemeCount(entry.written) > 200 || spoken.contains(key))
            refuse(u"Dictionary phrases must be unique, nonempty, and at most 200 characters."_s);
        spoken.insert(key);
    }

    if (settings.snippets.size() > 500)
        refuse(u"Save at most 500 spoken snippets."_s);
    QSet<QUuid> snippetIDs;
    QSet<QString> triggers;
    for (const TextSnippet &snippet : settings.snippets) {
        if (snippetIDs.contains(snippet.id))
            refuse(u"Snippet entries must have unique identifiers."_s);
        snippetIDs.insert(snippet.id);
        // Uniqueness and emptiness are judged on the canonical trigger, while the 60-character
        // limit applies to the trigger as typed. Two different spellings with one canonical form
        // therefore collide.
        const QString trigger = Personalization::canonicalTrigger(snippet.trigger);
        if (trigger.isEmpty() || graphemeCount(snippet.trigger) > 60 || blank(snippet.text)
            || graphemeCount(snippet.text) > 4000 || triggers.contains(trigger))
            refuse(u"Snippets need unique spoken triggers of at most 60 characters and nonempty text of at most 4,000 characters."_s);
        triggers.insert(trigger);
    }

    if (settings.appWritingStyles.size() > 200)
        refuse(u"Save writing styles for at most 200 apps."_s);
    QSet<QString> styleIDs;
    for (const AppWritingStyle &style : settings.appWritingStyles) {
        if (style.id.startsWith(u"website:"_s)) {
            // Skips the 8 characters of "website:". The remainder must equal what host() returns
            // for it, so an identifier that host() would rewrite is refused instead of being
            // stored under a second spelling.
            const QStringView rest = QStringView(style.id).mid(8);
            const std::optional<QString> host = WebsiteWritingStyle::host(rest);
            if (!host || *host != rest)
                refuse(u"Enter a valid website domain without a URL, path or wildcard."_s);
        }
        if (blank(style.id) || graphemeCount(style.id) > 300 || blank(style.appName) || graphemeCount(style.appName) > 200
            || styleIDs.contains(style.id))
            refuse(u"App styles need a unique nonempty app identifier of at most 300 characters and a name of at most 200 characters."_s);
        styleIDs.insert(style.id);
    }
}

void validate(const SavedTranscript &record)
{
    const bool meeting = record.mode == CaptureMode::meeting;
    if (record.notesFormatting)
        record.notesFormatting->validate(record.notes);
    if (record.formatting) {
        if (meeting)
            refuse(u"Formatting belongs to a dictation document."_s);
        record.formatting->validate(record.text);
    }
    if (record.dictationSummary) {
        if (meeting)
            refuse(u"A dictation summary requires a dictation document."_s);
        record.dictationSummary->validate();
    }
    // A baseline is optional, but one that is present must belong to a dictation that was not
    // imported, since evidence() compares it with the record's text to find the user's
    // corrections.
    if (record.learningBaseline
        && (meeting || record.imported || blank(*record.learningBaseline) || graphemeCount(*record.learningBaseline) > 100'000))
        refuse(u"Dictation learning evidence is invalid."_s);
    if (record.cleanupNotice && graphemeCount(*record.cleanupNotice) > maximumCleanupNoticeCharacters)
        refuse(u"The cleanup notice is too long."_s);

    // Text may be empty only for a meeting with neither raw text nor segments. A dictation, or a
    // meeting that has segments, needs text.
    const bool emptyMeeting = meeting && record.rawText.isEmpty() && record.segments.isEmpty();
    bool sound = (!record.text.isEmpty() || emptyMeeting) && finiteNotNegative(record.duration);
    // A grapheme never spans fewer units than one, so the unit count settles most texts at once.
    sound = sound && (record.text.size() <= 1'000'000 || graphemeCount(record.text) <= 1'000'000);
    sound = sound && (record.rawText.size() <= 1'000'000 || graphemeCount(record.rawText) <= 1'000'000);
    // One negative, infinite or NaN time in a segment spoils the whole record; the result is
    // gathered in `sound` so all these faults share one sentence.
    for (const TranscriptSegment &segment : record.segments)
        sound = sound && finiteNotNegative(segment.start) && finiteNotNegative(segment.duration);
    if (!sound)
        refuse(u"Transcript data is invalid. Copy your words before restarting."_s);

    MeetingNotesPolicy::validate(record);
}

void flagEchoes(SavedTranscript &record, bool rebuildText)
{
    if (record.mode != CaptureMode::meeting)
        return;
    // Works on a separate list so the old marks remain for comparison. When nothing changed, the
    // early return leaves the text and readableSource untouched.
    QList<TranscriptSegment> flagged = EchoTextMatch::flag(record.segments);
    if (flagged == record.segments)
        return;
    // Must be asked before the segments are replaced, because the question is whether the text
    // presented the old ones.
    const bool presentsSegments = TranscriptCleanup::presentsSegmentsOnly(record);
    record.segments = std::move(flagged);
    if (presentsSegments && rebuildText) {
        // An empty result keeps the previous text, as validate refuses a meeting that has segments
        // but no text.
        QString readable = MeetingNotesPolicy::readableText(record.segments, 500, true);
        if (!readable.isEmpty())
            record.text = std::move(readable);
        record.readableSource.reset();
    }
}

// Relies on the history being newest first: it searches from the end for the oldest dictation and
// removes one per round until 500 remain.
QList<SavedTranscript> trimDictationHistory(QList<SavedTranscript> history)
{
    qsizetype searchFrom = history.size() - 1;
    while (history.size() > qsizetype(500)) {
        qsizetype index = std::min(searchFrom, history.size() - 1);
        while (index > 0 && history.at(index).mode != CaptureMode::dictation)
            --index;
        // Index 0 is the newest record and is not given up, even when it is a dictation. With 501
        // records and meetings everywhere behind it, the call throws.
        if (index <= 0)
            refuse(u"History contains 500 protected meeting records. This new transcript could not be saved; copy or export it. Existing meetings are preserved."_s);
        history.removeAt(index);
        // Everything behind the removed record is a meeting, so the next search starts just before
        // it. With 502 records and a meeting last, removing index 500 makes the next search begin
        // at 499.
        searchFrom = index - 1;
    }
    return history;
}

QList<SavedTranscript> evidence(const VocabularyCandidate &candidate, const NativeSettings &settings,
                                const QList<SavedTranscript> &persisted)
{
    const QSet<QUuid> sessions(candidate.sessionIDs.cbegin(), candidate.sessionIDs.cend());
    const VocabularyLearning::Pair wanted{candidate.recognized, candidate.corrected};
    QList<SavedTranscript> supporting;
    for (const SavedTranscript &record : persisted) {
        if (!sessions.contains(record.id) || record.mode != CaptureMode::dictation || record.imported
            || record.sourceRevision <= 0 || !record.learningBaseline)
            continue;
        // The corrections are worked out afresh from baseline and current text, so a session
        // listed in the candidate stops counting once its text no longer shows the pair.
        const auto pairs = VocabularyLearning::pairs(*record.learningBaseline, record.text, settings.dictionary);
        if (pairs.contains(wanted))
            supporting.append(record);
    }
    return supporting;
}

void learnAutomatically(NativeSettings &settings, VocabularyLearning &learning, const QList<SavedTranscript> &persisted)
{
    // A list of its own, because learning.remove() below changes the source while the loop runs.
    const QList<VocabularyCandidate> suggestions = learning.suggestions();
    for (const VocabularyCandidate &candidate : suggestions) {
        try {
            if (settings.dictionary.size() >= maximumDictionary)
                continue;
            // Entries added earlier in this loop are seen here too, so two suggestions with the
            // same canonical phrase yield only one entry.
            const QString spoken = Personalization::canonicalTrigger(candidate.recognized);
            const bool known = std::any_of(settings.dictionary.cbegin(), settings.dictionary.cend(), [&](const PhraseCorrection &entry) {
                return Personalization::canonicalTrigger(entry.spoken) == spoken;
            });
            if (known || evidence(candidate, settings, persisted).size() < 2)
                continue;
            NativeSettings copy = settings;
            PhraseCorrection entry;
            entry.id = QUuid::createUuid();
            entry.spoken = candidate.recognized;
            entry.written = candidate.corrected;
            copy.dictionary.append(entry);
            // Checks all the settings, not just the new entry. A throw discards the copy and
            // leaves both settings and learning as they were for this candidate.
            validate(copy);
            settings = std::move(copy);
            learning.remove(candidate.id);
            // Keyed by the new entry's id; the value joins the lowercased recognized phrase and
            // the correction with the U+001F separator, keeping the correction's case.
            learning.learned.insert(Json::uuidText(entry.id), lowercased(candidate.recognized) + QChar(0x1F) + candidate.corrected);
        } catch (const std::exception &) {
            // A candidate that cannot be learned stays a suggestion.
        }
    }
}

} // namespace quenmar::StoreValidation
