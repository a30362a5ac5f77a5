// One summary of a saved dictation at a time, written only onto the text it was made from.
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Base/ErrorSentence.h"

#include "QuenmarNative/Account/AccountBackupController.h"

#include <QPointer>

namespace quenmar {

// The text itself is not handed on: only the id goes to generateDictationSummary, which reads the
// record again from the history. A missing or failing sender ends here with its sentence shown and
// no task started.
void AppModel::summarizeDictation(const SavedTranscript &transcript)
{
    if (m_dictationSummaryTask || m_savedItems.summarizingDictationID)
        return;
    m_savedItems.dictationSummaryErrorID = transcript.id;
    DictationSummarizer::Send send;
    try {
        if (!summarySender)
            throw NativeIssue(QStringLiteral("Sign in to Quenmar to use cloud sentence improvement, summaries and questions."));
        send = summarySender(settings().defaultWritingStyle);
    } catch (const std::exception &error) {
        m_savedItems.dictationSummaryError = errorSentence(error);
        Q_EMIT changed();
        return;
    }
    QPointer<AppModel> self(this);
    const QUuid id = transcript.id;
    m_dictationSummaryTask = KeptTask::start([self, id, send](std::stop_token stop) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto generating = self->generateDictationSummary(id, send, stop);
        co_await generating;
        if (self)
            self->m_dictationSummaryTask.reset();
        co_return true;
    });
    // A run that ends without waiting resets the member before the assignment above has stored the
    // task. The finished task is dropped here, otherwise the guard at the top would refuse later
    // summaries.
    if (m_dictationSummaryTask->isFinished())
        m_dictationSummaryTask.reset();
    Q_EMIT changed();
}

// Only asks the task to stop. The member stays set until the run has ended, so a new summary is
// refused until then.
void AppModel::cancelDictationSummary()
{
    if (m_dictationSummaryTask)
        m_dictationSummaryTask->cancel();
}

QCoro::Task<> AppModel::generateDictationSummary(QUuid transcriptID, DictationSummarizer::Send send, std::stop_token stop)
{
    const auto quiet = [this] {
        return !m_display.hidden && !m_quit.shutdownRequested && !m_quit.updateInstallationPending
            && !m_backup->applyingRemote();
    };
    if (stop.stop_requested() || m_savedItems.summarizingDictationID || m_display.phase != QLatin1String("idle")
        || !quiet() || m_notebook.pendingPersistence || !m_store)
        co_return;
    // The shared pointer keeps this store alive during the wait and lets the check after it notice
    // that the model has changed stores.
    const std::shared_ptr<NativeStore> store = m_store;
    std::optional<SavedTranscript> record;
    for (const SavedTranscript &saved : m_history.history)
        if (saved.id == transcriptID)
            record = saved;
    if (!record || record->mode != CaptureMode::dictation)
        co_return;

    m_savedItems.summarizingDictationID = transcriptID;
    m_savedItems.dictationSummaryError.reset();
    m_savedItems.dictationSummaryErrorID = transcriptID;
    Q_EMIT changed();
    QPointer<AppModel> self(this);
    std::optional<QString> failure;
    try {
        const DictationSummarizer summarizer;
        auto summarizing = summarizer.summarize(record->text, send, stop);
        const DictationSummary summary = co_await summarizing;
        // Whatever changed while the proxy answered decides whether the summary may be written.
        if (!self || stop.stop_requested() || m_store != store || !quiet())
            throw CancellationError();
        // The revision comes from the copy taken before the request, so an edit made during the
        // wait does not pass for the text that was summarized.
        auto saving = store->saveDictationSummary(transcriptID, record->sourceRevision, summary);
        co_await saving;
        auto reading = store->snapshot();
        const StoreSnapshot snapshot = co_await reading;
        if (!self)
            co_return;
        applyStoreSnapshot(snapshot, true);
        refreshShownRecord(transcriptID, snapshot.history);
    } catch (const CancellationError &) {
    } catch (const std::exception &error) {
        failure = errorSentence(error);
    }
    // The cancellation thrown above also covers a model that has gone, so this check must come
    // before any member is touched. A cancellation leaves failure empty and shows no error.
    if (!self)
        co_return;
    if (failure)
        m_savedItems.dictationSummaryError = failure;
    m_savedItems.summarizingDictationID.reset();
    Q_EMIT changed();
}

} // namespace quenmar
