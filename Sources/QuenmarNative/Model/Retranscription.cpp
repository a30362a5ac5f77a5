// Re-transcription of a saved dictation from its kept clip: the new words replace the record
// only at the revision it had when the user asked, and the record before stays for one undo.
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Base/ErrorSentence.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Finishing/DictationText.h"
#include "QuenmarNative/Finishing/TranscriptFinisher.h"
#include "QuenmarNative/Finishing/TranscriptFinishing.h"
#include "QuenmarNative/History/RecognitionCollector.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Languages/CloudLanguagePolicy.h"

#include <QPointer>

namespace quenmar {

namespace {

// Starts with a space because it is appended directly to a finished sentence.
const QString keptSuffix = QStringLiteral(" Your current text was kept.");


// The result points into the list and is valid only while the list is unchanged, so callers that
// go on to alter state copy the record first. Null means that no record has this ID.
const SavedTranscript *findRecord(const QList<SavedTranscript> &history, const QUuid &id)
{
    for (const SavedTranscript &record : history)
        if (record.id == id)
            return &record;
    return nullptr;
}

} // namespace

// Checks the set of clip IDs held in memory, not the disk, and also requires that the record is
// still in the history.
bool AppModel::hasDictationClip(const SavedTranscript &record) const
{
    // A record only in memory has no clip of its own yet.
    return record.mode == CaptureMode::dictation
        && (!m_notebook.pendingPersistence || m_notebook.pendingPersistence->id != record.id)
        && m_savedItems.dictationClipIDs.contains(record.id) && findRecord(m_history.history, record.id);
}

// The common gate for asking, starting and undoing. It is tested again when the job starts,
// because the state can change while the confirmation is open. retranscribingID keeps a second job
// from starting beside a running one.
bool AppModel::canRetranscribe() const
{
    return m_display.phase == QLatin1String("idle") && !m_display.hidden && !m_quit.shutdownRequested
        && !m_quit.updateInstallationPending && !activePanel() && m_store && !m_savedItems.retranscribingID
        && !m_notebook.pendingPersistence && !m_backup->applyingRemote();
}

std::optional<QString> AppModel::retranscribeProviderLabel() const
{
    // The empty result also serves as a signal: requestRetranscribe takes it to mean that no
    // provider needs to be confirmed.
    if (settings().speechProvider != SpeechProvider::openAI)
        return std::nullopt;
    return QStringLiteral("Uses OpenAI, same as dictation. Recordings up to 55 minutes, counted in your managed usage.");
}

QString AppModel::retranscribeConfirmMessage() const
{
    QStringList parts;
    // The two parts are independent. Revision 2 with OpenAI gives both sentences, revision 0 with
    // OpenAI gives only the provider's, and revision 2 with another provider gives only the
    // warning about edits.
    if (m_savedItems.retranscribeConfirm && m_savedItems.retranscribeConfirm->sourceRevision >= 1)
        parts.append(QStringLiteral("This replaces your edits. Undo is offered afterwards."));
    if (const std::optional<QString> label = retranscribeProviderLabel())
        parts.append(*label);
    return parts.join(u' ');
}

void AppModel::requestRetranscribe(const SavedTranscript &record)
{
    if (!canRetranscribe())
        return;
    // The caller's record may be out of date, so the current one is found by ID and its revision
    // decides whether to ask.
    const SavedTranscript *current = findRecord(m_history.history, record.id);
    if (!current || !hasDictationClip(*current))
        return;
    const SavedTranscript chosen = *current;
    // Never changed since it was saved, and recognised on this computer: nothing to lose, nothing to pay.
    if (chosen.sourceRevision < 1 && !retranscribeProviderLabel()) {
        retranscribe(chosen);
        return;
    }
    // Nothing starts yet: the copy waits here until retranscribe or a dismissal clears it.
    m_savedItems.retranscribeConfirm = chosen;
    Q_EMIT changed();
}

void AppModel::dismissRetranscribeConfirm()
{
    if (!m_savedItems.retranscribeConfirm)
        return;
    m_savedItems.retranscribeConfirm.reset();
    Q_EMIT changed();
}

void AppModel::retranscribe(const SavedTranscript &record)
{
    // Done before the checks, so the question closes even when the run is then refused.
    dismissRetranscribeConfirm();
    if (!canRetranscribe())
        return;
    const SavedTranscript *found = findRecord(m_history.history, record.id);
    if (!found || !hasDictationClip(*found) || !m_store)
        return;
    const SavedTranscript current = *found;
    // A share of its own keeps the store alive for the whole job, whatever the model does with
    // m_store meanwhile.
    const std::shared_ptr<NativeStore> store = m_store;
    std::optional<CloudSpeechOptions> cloud;
    try {
        // Options are resolved before anything is marked as running, so a failure here only leaves
        // a message on the record and needs no clean-up.
        cloud = cloudOptions(settings(), CaptureMode::dictation);
    } catch (const std::exception &error) {
        m_savedItems.retranscribeMessageID = current.id;
        m_savedItems.retranscribeMessage = errorSentence(error);
        Q_EMIT changed();
        return;
    }
    const qint64 expected = current.sourceRevision;
    const QString locale = settings().localeIdentifier;
    const QString clip = DictationAudioStore(keptAudioDirectory()).url(current.id);
    // Starting a new run gives up the undo of the previous one, even if this run later fails.
    m_savedItems.retranscribeMessage.reset();
    m_savedItems.retranscribeUndo.reset();
    // Must be set before the task starts. The job can end without ever waiting and clears this ID
    // as it ends; setting it afterwards would leave the ID in place and canRetranscribe would
    // refuse from then on.
    m_savedItems.retranscribingID = current.id;
    m_savedItems.retranscribeMessageID = current.id;
    Q_EMIT changed();
    QPointer<AppModel> self(this);
    const QUuid id = current.id;
    m_retranscribeTask = KeptTask::start([self, clip, locale, cloud, id, store, expected](std::stop_token stop) {
        return self->runRetranscription(clip, locale, cloud, id, store, expected, stop);
    });
    // A job that never had to wait has ended before it could be kept.
    if (m_retranscribeTask->isFinished())
        m_retranscribeTask.reset();
}

// Parameters are taken by value so that they live in the coroutine's frame across its waits. The
// result is true only once the new text has been applied to the model; it is false after a stop, a
// failure, an empty recognition or the model's destruction.
QCoro::Task<bool> AppModel::runRetranscription(QString clip, QString locale, std::optional<CloudSpeechOptions> cloud,
                                               QUuid id, std::shared_ptr<NativeStore> store, qint64 expected,
                                               std::stop_token stop)
{
    QPointer<AppModel> self(this);
    // Shared with the event callback, so the collector lives as long as either side still holds
    // it.
    auto collector = std::make_shared<RecognitionCollector>();
    std::optional<QString> outcome;
    bool replaced = false;
    try {
        {
            auto transcribing = capture().transcribeFile(clip, locale, cloud,
                                                         [collector](const SpeechEvent &event) { collector->add(event); },
                                                         stop);
            co_await transcribing;
        }
        // The model may be destroyed while the coroutine waits, so members are touched after a
        // wait only once self has been tested.
        if (!self)
            co_return false;
        // Any failure fails the job, even after some words: a transcription that broke off
        // would replace the saved text with a fragment.
        if (collector->failure())
            throw NativeIssue(*collector->failure());
        const QString raw = collector->text();
        if (raw.isEmpty()) {
            outcome = QStringLiteral("No words were recognized in the audio.") + keptSuffix;
        } else {
            CleanedText cleaned;
            {
                auto cleaning = cleanedRetranscription(raw, id);
                cleaned = co_await cleaning;
            }
            if (!self)
                co_return false;
            // The last point at which a stop is honoured. Without it, a stop during the clean-up
            // would still replace the saved text; from here on the store is written and stop is
            // not looked at again.
            if (stop.stop_requested())
                throw CancellationError();
            RecognitionReplacement replacement;
            StoreSnapshot snapshot;
            {
                // The expected revision goes along so that an edit made during the transcription
                // is not overwritten. No formatting is supplied for the new text, whereas undo
                // passes back the formatting of the old record.
                auto replacing = store->replaceRecognition(id, expected, cleaned.text, raw, collector->sortedFinals(),
                                                           std::nullopt);
                replacement = co_await replacing;
                auto reading = store->snapshot();
                snapshot = co_await reading;
            }
            if (!self)
                co_return false;
            applyStoreSnapshot(snapshot, true);
            // Pairs the old record with the revision this replacement produced. If the text was at
            // revision 3 and the replacement made it 4, undo later asks to replace revision 4, so
            // a further edit is not silently lost.
            m_savedItems.retranscribeUndo = RetranscribeUndo{replacement.previous, replacement.current.sourceRevision};
            outcome = QStringLiteral("Replaced with the new transcript.");
            if (cleaned.notice)
                *outcome += u' ' + *cleaned.notice;
            replaced = true;
        }
    } catch (const CancellationError &) {
        // Handlers are tried in order, so the two specific ones must stand before the general one.
        outcome = QStringLiteral("Re-transcribe was stopped.") + keptSuffix;
    } catch (const UsageLimitReached &limit) {
        QString notice;
        // Building the message can itself throw. Falling back here keeps that exception from
        // leaving the coroutine before the state below is reset.
        try {
            notice = limit.message(QLocale(), false);
        } catch (const std::exception &) {
            notice = limit.localizedDescription();
        }
        outcome = notice + keptSuffix;
    } catch (const std::exception &error) {
        outcome = errorSentence(error) + keptSuffix;
    }
    if (!self)
        co_return false;
    m_savedItems.retranscribeMessage = outcome;
    // Reached after success and after handled failures alike; a leftover ID would block later runs
    // and undo.
    m_savedItems.retranscribingID.reset();
    m_retranscribeTask.reset();
    Q_EMIT changed();
    co_return replaced;
}

QCoro::Task<AppModel::CleanedText> AppModel::cleanedRetranscription(QString text, QUuid id)
{
    // One copy serves the whole clean-up, so a settings change during the wait cannot mix two
    // configurations.
    const NativeSettings snapshot = settings();
    DictationTextContext context;
    context.mode = CaptureMode::dictation;
    context.settings = snapshot;
    context.style = snapshot.defaultWritingStyle;
    // The cloud refiner is set only when clean-up is on and its effective provider is OpenAI. A
    // refiner supplied by the services wins over the one from the account.
    if (snapshot.intelligentCleanup && snapshot.effectiveCleanupProvider() == SpeechProvider::openAI)
        context.cloudRefiner = m_services.cloudRefiner ? m_services.cloudRefiner : polishAccount().cleanupRequester();
    context.evidence = CleanupEvidence(CloudLanguagePolicy::vocabulary(snapshot.dictionary, QString(), std::nullopt),
                                       std::nullopt);
    context.applySnippets = true;
    context.applySpokenPunctuation = true;
    context.live = false;
    context.chunkLimit = DictationTextContext::liveChunkLimit;
    // New objects for this run, shared with no earlier context.
    context.cloudDocument = std::make_shared<DocumentCleanup>();
    context.localDocument = std::make_shared<DocumentCleanup>();
    auto cleaning = DictationText::cleanedDictationText(text, id, false, context, transcriptFinisher());
    const DictationTextDraft draft = co_await cleaning;
    const FormattedDictationText formatted = DictationText::formattedDictationText(draft, false, context);
    // The draft's notice travels with the text so that runRetranscription can add it to its
    // success message.
    co_return CleanedText{formatted.text, draft.notice};
}

QCoro::Task<> AppModel::undoRetranscribe()
{
    if (!canRetranscribe() || !m_savedItems.retranscribeUndo || !m_store)
        co_return;
    // Copied before the first wait, because starting another run resets the stored undo.
    const RetranscribeUndo undo = *m_savedItems.retranscribeUndo;
    const std::shared_ptr<NativeStore> store = m_store;
    QPointer<AppModel> self(this);
    try {
        // Undo is another replacement, bound to the revision the re-transcription produced, that
        // puts back the old text, raw text, segments and formatting together.
        auto replacing = store->replaceRecognition(undo.previous.id, undo.replacedRevision, undo.previous.text,
                                                   undo.previous.rawText, undo.previous.segments,
                                                   undo.previous.formatting);
        co_await replacing;
        auto reading = store->snapshot();
        const StoreSnapshot snapshot = co_await reading;
        if (!self)
            co_return;
        applyStoreSnapshot(snapshot, true);
        m_savedItems.retranscribeMessage = QStringLiteral("Previous transcript restored.");
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        m_savedItems.retranscribeMessage = errorSentence(error);
    }
    // Cleared after failure as well as success, so an undo that was attempted is not offered
    // again.
    m_savedItems.retranscribeUndo.reset();
    Q_EMIT changed();
}

} // namespace quenmar
