#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarNative/Account/AccountBackupController.h"

#include "QuenmarCore/Store/NativeStore.h"

#include <QPointer>

namespace quenmar {

namespace {

QString pinSentence(bool pinned, bool refused)
{
    return QStringLiteral("Could not ") + (pinned ? QStringLiteral("pin") : QStringLiteral("unpin"))
        + (refused ? QStringLiteral(" this right now. Finish what is in progress and try again.") : QStringLiteral(" this. Try again."));
}

std::optional<SavedTranscript> refreshed(const std::optional<SavedTranscript> &shown, const QUuid &id,
                                         const QList<SavedTranscript> &history)
{
    if (!shown || shown->id != id)
        return shown;
    for (const SavedTranscript &t : history)
        if (t.id == id)
            return t;
    return std::nullopt;
}

} // namespace

QCoro::Task<> AppModel::setPinned(SavedTranscript transcript, bool pinned)
{
    m_savedItems.pinError.reset();
    Q_EMIT changed();
    if (m_display.phase != QLatin1String("idle") || m_display.hidden || m_quit.shutdownRequested
        || m_quit.updateInstallationPending || m_backup->applyingRemote() || m_notebook.pendingPersistence || !m_store) {
        m_savedItems.pinError = pinSentence(pinned, true);
        Q_EMIT changed();
        co_return;
    }
    QPointer<AppModel> self(this);
    const std::shared_ptr<NativeStore> store = m_store;
    std::optional<StoreSnapshot> snapshot;
    try {
        auto change = store->setPinned(transcript.id, pinned, true);
        co_await change;
        if (!self)
            co_return;
        auto read = store->snapshot();
        snapshot = co_await read;
    } catch (...) {
        // The store's own sentence (a record gone, a disk that refused) is not the user's business.
    }
    if (!self)
        co_return;
    if (!snapshot) {
        m_savedItems.pinError = pinSentence(pinned, false);
        Q_EMIT changed();
        co_return;
    }
    if (m_store != store)
        co_return;
    // Applying the snapshot schedules the backup run that sends the pending pin to the account.
    applyStoreSnapshot(*snapshot, true);
    m_notebook.lastTranscript = refreshed(m_notebook.lastTranscript, transcript.id, snapshot->history);
    m_dictationSession.readyTranscript = refreshed(m_dictationSession.readyTranscript, transcript.id, snapshot->history);
    Q_EMIT changed();
}

void AppModel::setWorkspaceMeetingRequest(std::optional<QUuid> request)
{
    if (m_notebook.workspaceMeetingRequest == request)
        return;
    m_notebook.workspaceMeetingRequest = request;
    Q_EMIT changed();
}

} // namespace quenmar
