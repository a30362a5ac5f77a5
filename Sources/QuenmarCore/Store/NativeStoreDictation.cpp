/*
 * Changes dictations after they were recorded: joins a new part, swaps in another recognition,
 * applies a correction, attaches a summary, and turns a recurring correction into a dictionary
 * entry. The transcript operations look the record up in m_history, compare its sourceRevision
 * with the one the caller read, then edit and validate a copy. A record also held in m_persisted
 * is written out first, and m_history is updated last, so a failed write leaves the shown record
 * alone. Vocabulary learning is kept in step with the text: pairs taught by words that have been
 * replaced are withdrawn in the same write.
 */
#include "QuenmarCore/Store/NativeStore.h"

#include "QuenmarCore/Store/StoreValidation.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/Personalization.h"

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

// followTitle cuts both the old and the new text at this length. If the two cuts differed, a title
// it had set would no longer be recognised at the next edit.
constexpr qsizetype titleLength = 70;
constexpr qsizetype maximumDictationCharacters = 1'000'000;

const QString savedDelivery = u"Saved"_s;
const QString temporaryDelivery = u"Temporary dictation. Copy or export before quitting."_s;

// A title that was only the start of the old text follows the text; one the user typed stays.
void followTitle(SavedTranscript &record, const QString &newText)
{
    // Needs the old text, so callers must run this before they overwrite record.text. Text "Buy
    // milk" titled "Buy milk" gets a new title; the same text titled "Shopping" keeps its own.
    if (record.title == Text::graphemePrefix(record.text, titleLength))
        record.title = Text::graphemePrefix(newText, titleLength);
}

// Without an overlay the text is trimmed; with one, positions depend on it, so it is kept as passed.
QString ruledText(const QString &text, const std::optional<TextFormatting> &formatting, const QString &refusal)
{
    QString result = formatting ? text : Text::trimmed(text);
    // size() counts UTF-16 units and is never below the character count, so the costly count runs
    // only for long text. An emoji text of 1,200,000 units may hold 600,000 characters and still
    // pass.
    if (Text::isBlank(result)
        || (result.size() > maximumDictationCharacters && Text::graphemeCount(result) > maximumDictationCharacters))
        throw NativeIssue(refusal);
    // Checked against the text that will be stored, since the overlay's positions refer to exactly
    // that string.
    if (formatting)
        formatting->validate(result);
    return result;
}

QString joined(const QString &first, const QString &second, const QString &separator)
{
    // The separator appears only between two non-empty sides. appendDictationPart relies on this
    // when it works out how far to shift formatting.
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    return first + separator + second;
}

// The saved notice and the new part's, joined with one space. Past the record's limit the oldest
// sentences of the saved notice give way, then all of it: the newest notice always stays whole,
// and a notice never costs the user the save of their words.
std::optional<QString> joinedNotice(const std::optional<QString> &saved, const std::optional<QString> &added)
{
    const QString older = saved.value_or(QString());
    const QString all = joined(older, added.value_or(QString()), u" "_s);
    if (all.isEmpty())
        return std::nullopt;
    const auto fits = [](QStringView notice) {
        return Text::graphemeCount(notice) <= StoreValidation::maximumCleanupNoticeCharacters;
    };
    if (fits(all))
        return all;
    // Each sentence of the saved notice ends in a mark and one space before the next one.
    for (qsizetype i = 0; i + 2 < older.size(); ++i) {
        // `all` begins with `older`, so i marks the same place in both, and i + 2 skips the mark
        // and its space. With "A. B." saved and "C." added, i = 1 leaves "B. C.". The first cut
        // that fits drops the fewest sentences.
        if (QStringView(u".!?\u2026").contains(older[i]) && older[i + 1] == u' ' && fits(QStringView(all).mid(i + 2)))
            return all.mid(i + 2);
    }
    // No cut fitted, so the saved notice goes entirely. Without a new notice the record ends up
    // with none.
    return added && !added->isEmpty() ? added : std::nullopt;
}

double endOf(const SavedTranscript &record)
{
    double end = record.duration;
    // A segment may run past the stated duration. With duration 10 and a segment at 9 lasting 2,
    // the end is 11, and a joined part starts there instead of overlapping.
    for (const TranscriptSegment &segment : record.segments)
        end = std::max(end, segment.start + segment.duration);
    return end;
}

} // namespace

bool NativeStore::isPersisted(const QUuid &transcriptID) const
{
    return std::any_of(m_persisted.cbegin(), m_persisted.cend(),
                       [&](const SavedTranscript &record) { return record.id == transcriptID; });
}

// Swaps the record into a copy of the saved list and writes it with the given settings and
// learning. Only m_persisted is updated here: a caller that passes changed learning must assign
// m_learning itself after this returns. An id that is not saved adds nothing.
void NativeStore::persistRecord(const SavedTranscript &record, const NativeSettings &settings,
                                const VocabularyLearning &learning)
{
    QList<SavedTranscript> persisted = m_persisted;
    for (SavedTranscript &stored : persisted) {
        if (stored.id == record.id)
            stored = record;
    }
    write(settings, persisted, learning);
    m_persisted = std::move(persisted);
}

// Updates memory only, so for a saved record it belongs after persistRecord or write. The revision
// moves even if no entry matched.
void NativeStore::replaceInHistory(const SavedTranscript &record)
{
    for (SavedTranscript &shown : m_history) {
        if (shown.id == record.id) {
            shown = record;
            break;
        }
    }
    ++m_revision;
}

QCoro::Task<SavedTranscript> NativeStore::appendDictationPart(SavedTranscript part, QUuid targetID,
                                                              qint64 expectedSourceRevision, bool persist)
{
    return m_actor.run([this, part, targetID, expectedSourceRevision, persist] {
        StoreValidation::validate(part);
        const SavedTranscript *target = findInHistory(targetID);
        // A part with the target's own id is refused, so a dictation cannot be joined to itself.
        if (part.mode != CaptureMode::dictation || part.id == targetID || !target
            || target->mode != CaptureMode::dictation)
            throw NativeIssue(u"This dictation is no longer available. Your new words are kept separately."_s);
        // Guards against edits made during recording: each accepted text change raises the
        // revision, so a caller holding the old number is turned away.
        if (target->sourceRevision != expectedSourceRevision)
            throw NativeIssue(
                u"This dictation changed during recording. Your new words are kept separately so no edits are overwritten."_s);
        const bool onDisk = isPersisted(targetID);
        // Joining in memory alone would leave the saved copy behind the shown one, so the part is
        // refused instead.
        if (onDisk && !persist)
            throw NativeIssue(u"History is off. Your new words were not added to the saved dictation."_s);

        const double offset = endOf(*target);
        SavedTranscript joinedRecord = *target;
        if (target->formatting || part.formatting) {
            // The 2 is the length of the blank line that joined() inserts, and it counts only when
            // both texts have content. "abc" followed by "def" shifts the part's formatting by 3 +
            // 2 = 5; an empty target shifts it by 0.
            const qint64 shift = target->text.size() + (!target->text.isEmpty() && !part.text.isEmpty() ? 2 : 0);
            joinedRecord.formatting = target->formatting.value_or(TextFormatting{}).appending(part.formatting, shift);
        }
        joinedRecord.text = joined(target->text, part.text, u"\n\n"_s);
        joinedRecord.rawText = joined(target->rawText, part.rawText, u"\n\n"_s);
        // Counts from where the target really ends. With an offset of 11, a part lasting 5 gives
        // 16, and its segment at 2 moves to 13.
        joinedRecord.duration = part.duration + offset;
        for (TranscriptSegment segment : part.segments) {
            segment.start += offset;
            joinedRecord.segments.append(std::move(segment));
        }
        joinedRecord.sourceRevision = expectedSourceRevision + 1;
        joinedRecord.learningBaseline.reset();
        // Follows where the target lives, not the persist argument: an unsaved target stays
        // temporary even when persist is true.
        joinedRecord.delivery = onDisk ? savedDelivery : temporaryDelivery;
        joinedRecord.cleanupNotice = joinedNotice(target->cleanupNotice, part.cleanupNotice);
        // Two valid records can together break a limit, so the result is validated again before
        // anything is written.
        StoreValidation::validate(joinedRecord);

        if (onDisk) {
            // The text is no longer one recognition: what it taught is withdrawn.
            VocabularyLearning learning = m_learning;
            learning.replace({}, targetID, Date::now());
            persistRecord(joinedRecord, m_settings, learning);
            m_learning = std::move(learning);
            ++m_revision;
        }
        replaceInHistory(joinedRecord);
        return joinedRecord;
    });
}

QCoro::Task<RecognitionReplacement> NativeStore::replaceRecognition(QUuid id, qint64 expectedSourceRevision, QString text,
                                                                    QString rawText, QList<TranscriptSegment> segments,
                                                                    std::optional<TextFormatting> formatting)
{
    return m_actor.run([this, id, expectedSourceRevision, text, rawText, segments, formatting] {
        const SavedTranscript *current = findInHistory(id);
        // Stricter than correctDictation: a dictation that is only shown and not saved cannot be
        // re-recognised here.
        if (!current || current->mode != CaptureMode::dictation || !isPersisted(id))
            throw NativeIssue(u"This dictation is no longer saved in history."_s);
        if (current->sourceRevision != expectedSourceRevision)
            throw NativeIssue(u"This transcript changed while it was being re-transcribed. Review the current text and try again."_s);
        const QString newText = ruledText(text, formatting, u"The new transcript is empty. Your current text was kept."_s);

        // Both halves start as the current record. One is edited and the other stays untouched, so
        // the caller gets the state before and after.
        RecognitionReplacement result{*current, *current};
        SavedTranscript &updated = result.current;
        followTitle(updated, newText);
        updated.text = newText;
        updated.rawText = rawText;
        updated.segments = segments;
        // Replaced even when absent, because positions from the old overlay would point into the
        // wrong text.
        updated.formatting = formatting;
        updated.sourceRevision = current->sourceRevision + 1;
        // The old baseline belongs to the recognition being discarded. Later corrections must not
        // be compared with it, and the pairs it produced are withdrawn below.
        updated.learningBaseline.reset();
        StoreValidation::validate(updated);

        VocabularyLearning learning = m_learning;
        learning.replace({}, id, Date::now());
        persistRecord(updated, m_settings, learning);
        m_learning = std::move(learning);
        ++m_revision;
        replaceInHistory(updated);
        return result;
    });
}

QCoro::Task<SavedTranscript> NativeStore::correctDictation(QUuid transcriptID, qint64 expectedSourceRevision, QString text,
                                                           std::optional<TextFormatting> formatting, Date now)
{
    return m_actor.run([this, transcriptID, expectedSourceRevision, text, formatting, now] {
        const SavedTranscript *current = findInHistory(transcriptID);
        // Refused by mode only for meetings. A record that was never saved passes and is corrected
        // in memory alone.
        if (!current || current->mode == CaptureMode::meeting)
            throw NativeIssue(u"This dictation is no longer available in history."_s);
        if (current->sourceRevision != expectedSourceRevision)
            throw NativeIssue(u"This transcript changed while you were editing. Review the current text and try again."_s);
        const QString newText = ruledText(text, formatting, u"Enter the corrected text, up to one million characters."_s);
        const bool textChanged = newText != current->text;
        // An unchanged save returns without a write or a new revision, so other holders of the
        // current revision are not turned away. A change of formatting alone carries on.
        if (!textChanged && formatting == current->formatting)
            return *current;

        SavedTranscript updated = *current;
        followTitle(updated, newText);
        updated.text = newText;
        updated.formatting = formatting;
        // The learning baseline is kept on purpose here: a second correction is again compared
        // with the baseline and not with the first correction.
        updated.sourceRevision = expectedSourceRevision + 1;
        StoreValidation::validate(updated);

        if (isPersisted(transcriptID)) {
            NativeSettings settings = m_settings;
            VocabularyLearning learning = m_learning;
            // A formatting change neither teaches nor withdraws anything. Changed text replaces
            // the earlier pairs of this transcript, with an empty list if it has no baseline.
            if (textChanged) {
                const QList<VocabularyLearning::Pair> pairs = updated.learningBaseline
                    ? VocabularyLearning::pairs(*updated.learningBaseline, newText, settings.dictionary)
                    : QList<VocabularyLearning::Pair>{};
                learning.replace(pairs, transcriptID, now);
            }
            // Built here and not through persistRecord, because automatic learning needs the list
            // with the corrected record before the write takes place.
            QList<SavedTranscript> persisted = m_persisted;
            for (SavedTranscript &stored : persisted) {
                if (stored.id == transcriptID)
                    stored = updated;
            }
            if (settings.learnWordsAutomatically)
                StoreValidation::learnAutomatically(settings, learning, persisted);
            // Settings, saved notes and learning go out together, so a learned word and the
            // correction behind it are not stored apart.
            write(settings, persisted, learning);
            m_persisted = std::move(persisted);
            m_learning = std::move(learning);
            m_settings = std::move(settings);
            m_revision += 2;
        }
        replaceInHistory(updated);
        return updated;
    });
}

QCoro::Task<NativeSettings> NativeStore::acceptVocabularyCandidate(QUuid id)
{
    return m_actor.run([this, id] {
        // Held in a local list because the iterator found below points into it until the
        // dictionary entry has been built.
        const QList<VocabularyCandidate> suggestions = m_learning.suggestions();
        const auto suggestion = std::find_if(suggestions.cbegin(), suggestions.cend(),
                                             [&](const VocabularyCandidate &candidate) { return candidate.id == id; });
        if (suggestion == suggestions.cend())
            throw NativeIssue(u"This suggestion is no longer available. Corrections must recur in two separate dictations."_s);
        // Phrases are compared in canonical form, so a differently written entry with the same
        // trigger also counts as already present.
        const QString trigger = Personalization::canonicalTrigger(suggestion->recognized);
        for (const PhraseCorrection &entry : m_settings.dictionary) {
            if (Personalization::canonicalTrigger(entry.spoken) == trigger)
                throw NativeIssue(
                    u"Your dictionary already has this phrase. Review its existing entry before adding another spelling."_s);
        }
        if (m_settings.dictionary.size() >= 500)
            throw NativeIssue(u"Your dictionary is full. Remove an entry before adding this spelling."_s);
        // The evidence is gathered again from the notes saved now, since supporting notes may have
        // been edited or deleted after the suggestion was formed.
        if (StoreValidation::evidence(*suggestion, m_settings, m_persisted).size() < VocabularyLearning::recurrenceThreshold)
            throw NativeIssue(
                u"This suggestion is no longer supported by two current dictations. Review your corrections before adding it to the dictionary."_s);

        NativeSettings settings = m_settings;
        settings.dictionary.append({QUuid::createUuid(), suggestion->recognized, suggestion->corrected});
        StoreValidation::validate(settings);
        VocabularyLearning learning = m_learning;
        // Removed in the same write that adds the dictionary entry, so the accepted suggestion
        // does not linger beside it.
        learning.candidates.removeIf([&](const VocabularyCandidate &candidate) { return candidate.id == id; });
        write(settings, m_persisted, learning);
        m_settings = std::move(settings);
        m_learning = std::move(learning);
        m_revision += 2;
        return m_settings;
    });
}

QCoro::Task<SavedTranscript> NativeStore::saveDictationSummary(QUuid transcriptID, qint64 expectedSourceRevision,
                                                               DictationSummary summary)
{
    return m_actor.run([this, transcriptID, expectedSourceRevision, summary] {
        const SavedTranscript *current = findInHistory(transcriptID);
        if (!current || current->mode == CaptureMode::meeting)
            throw NativeIssue(u"This dictation is no longer available."_s);
        // The revision alone is not enough: the summary must also match the current text, which
        // rejects one made from other words.
        if (current->sourceRevision != expectedSourceRevision || !summary.isCurrent(current->text))
            throw NativeIssue(u"The transcript changed. Generate a summary of the current text."_s);
        SavedTranscript updated = *current;
        // sourceRevision stays as it is, because a summary changes no words and must not
        // invalidate an edit in progress.
        updated.dictationSummary = summary;
        StoreValidation::validate(updated);
        if (isPersisted(transcriptID))
            persistRecord(updated, m_settings, m_learning);
        replaceInHistory(updated);
        return updated;
    });
}

} // namespace quenmar
