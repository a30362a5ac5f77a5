// The kept dictation clips: exported as one zip off the main thread, removed, and measured
// against a smaller budget.
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarNative/Base/ErrorSentence.h"
#include "QuenmarNative/Base/DialogService.h"
#include "QuenmarNative/Finishing/TranscriptFinisher.h"
#include "QuenmarNative/Model/FinishingCleanupHost.h"

#include "QuenmarAudio/Recording/DictationAudioExport.h"
#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarAudio/Recording/DictationClipWriter.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace quenmar {

namespace {

// The zip on a worker; its failure comes back as it was thrown, not wrapped by the thread pool.
QCoro::Task<> zipOnWorker(QList<DictationAudioExport::Entry> entries, DictationAudioStore clips, QString destination,
                          std::stop_token stop)
{
    // The worker captures copies, so it does not depend on this coroutine's frame. The stop token
    // is handed on as a callback that zip() can ask for cancellation.
    QFuture<std::exception_ptr> zipping = QtConcurrent::run([entries, clips, destination, stop]() -> std::exception_ptr {
        try {
            DictationAudioExport::zip(entries, clips, destination, [stop] { return stop.stop_requested(); });
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
    const std::exception_ptr failure = co_await zipping;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

QCoro::Task<> AppModel::exportAudio(QList<SavedTranscript> records)
{
    if (m_display.hidden || activePanel() || m_quit.shutdownRequested || m_quit.updateInstallationPending
        || m_display.phase != QLatin1String("idle") || m_savedItems.exportingAudio || !m_services.dialogs)
        co_return;
    QList<DictationAudioExport::Entry> entries;
    // Records without a clip are left out: three records of which one has a clip give one entry,
    // and none at all gives the error below.
    for (const SavedTranscript &record : records)
        if (hasDictationClip(record))
            entries.append({record.id, record.createdAt, record.title, record.text, std::nullopt});
    if (entries.isEmpty()) {
        setError(QStringLiteral("There is no saved audio to export."));
        co_return;
    }
    // The save dialog suspends this coroutine, and the model can be destroyed or hidden before it
    // resumes. The copied dialogs pointer keeps the service alive meanwhile.
    QPointer<AppModel> self(this);
    const std::shared_ptr<DialogService> dialogs = m_services.dialogs;
    auto choosing = dialogs->saveFile(QStringLiteral("Export Audio"), QStringLiteral("Quenmar dictation audio.zip"),
                                      {QStringLiteral("Zip archive (*.zip)")});
    const std::optional<QString> path = co_await choosing;
    // The model pointer is tested first, because the last condition reads a member. A missing or
    // empty path ends the export without a message.
    if (!self || !path || path->isEmpty() || m_display.hidden)
        co_return;
    exportAudio(entries, *path);
}

void AppModel::exportAudio(QList<DictationAudioExport::Entry> entries, QString destination)
{
    const DictationAudioStore clips(keptAudioDirectory(), std::nullopt,
                                    m_services.keptAudio.freeBytes ? m_services.keptAudio.freeBytes
                                                                   : &DictationAudioStore::volumeFreeBytes);
    setStatus(QStringLiteral("Exporting audio…"));
    // Set before the task starts, since the task may run at once. While it is true, a second
    // export from the dialog and deleteKeptAudio() are both refused.
    m_savedItems.exportingAudio = true;
    Q_EMIT changed();
    QPointer<AppModel> self(this);
    m_audioExportWork = KeptTask::start([self, entries, clips, destination](std::stop_token stop) -> QCoro::Task<bool> {
        bool written = false;
        try {
            auto zipping = zipOnWorker(entries, clips, destination, stop);
            co_await zipping;
            written = true;
            if (self)
                self->setStatus(QStringLiteral("Audio exported"));
        } catch (const CancellationError &) {
            if (self)
                self->setStatus(QStringLiteral("Audio export cancelled"));
        } catch (const std::exception &error) {
            if (self)
                self->setError(errorSentence(error));
        }
        // Success, cancellation and failure all meet here, so the flag is cleared after each of
        // them.
        if (self) {
            self->m_savedItems.exportingAudio = false;
            self->m_audioExportWork.reset();
            Q_EMIT self->changed();
        }
        co_return written;
    });
    // A task that ends before start() returns has run its own reset too early, and the assignment
    // then stores a finished task. This clears it.
    if (m_audioExportWork->isFinished())
        m_audioExportWork.reset();
}

void AppModel::deleteKeptAudio()
{
    // Deletion waits for an export to end, because the zip worker reads the same clips.
    if (m_display.phase != QLatin1String("idle") || m_savedItems.exportingAudio)
        return;
    QPointer<AppModel> self(this);
    // A commit still running discards its file once revoked; the ids follow when it has.
    if (const TranscriptFinisher *finisher = FinishingCleanupHost::made(*this))
        for (const std::shared_ptr<DictationClipWriter> &writer : finisher->committingClips())
            writer->revoke([self] {
                // The callback may come from another thread, so the refresh is queued to the
                // application's thread, where the model pointer is tested.
                QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
                    if (self)
                        self->refreshDictationClipIDs();
                }, Qt::QueuedConnection);
            });
    DictationAudioStore(keptAudioDirectory()).removeAll();
    // Covers the files removed just now; clips still being committed bring their own refresh
    // through the callback above.
    refreshDictationClipIDs();
}

int AppModel::dictationClipsOverBudget(qint64 megabytes) const
{
    // Megabytes are decimal here: 500 gives 500,000,000 bytes. The product is computed in 64 bits.
    return DictationAudioStore(keptAudioDirectory()).countOverBudget(megabytes * 1'000'000);
}

void AppModel::setDictationAudioNotice(std::optional<QString> notice)
{
    // An unchanged notice returns early, so listeners are not woken for nothing.
    if (m_savedItems.dictationAudioNotice == notice)
        return;
    m_savedItems.dictationAudioNotice = std::move(notice);
    Q_EMIT changed();
}

} // namespace quenmar
