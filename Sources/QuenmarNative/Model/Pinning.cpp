#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarNative/Account/AccountBackupController.h"

#include "QuenmarCore/Store/NativeStore.h"

#include <QPointer>

#include <algorithm>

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
    std::optional<SavedTranscript> stored;
    try {
        auto change = store->setPinned(transcript.id, pinned, true);
        stored = co_await change;
    } catch (...) {
        // The store's own sentence (a record gone, a disk that refused) is not the user's business.
    }
    if (!self)
        co_return;
    if (!stored) {
        m_savedItems.pinError = pinSentence(pinned, false);
        Q_EMIT changed();
        co_return;
    }
    if (m_store != store)
        co_return;
    // The pin is stored from here on: it shows from the store's answer, and the store's picture
    // read after it only brings the rest up to date (a picture that cannot be read is no failure
    // of the pin). The backup run sends the pending pin to the account.
    std::replace_if(m_history.history.begin(), m_history.history.end(),
                    [&](const SavedTranscript &t) { return t.id == stored->id; }, *stored);
    // Told now, not after the read below: a button that reads the history would otherwise show the
    // new pin while still drawn and named for the old one.
    Q_EMIT changed();
    scheduleBackup();
    std::optional<StoreSnapshot> snapshot;
    try {
        auto read = store->snapshot();
        snapshot = co_await read;
    } catch (...) {
    }
    if (!self || m_store != store)
        co_return;
    if (snapshot)
        applyStoreSnapshot(*snapshot, false);
    m_notebook.lastTranscript = refreshed(m_notebook.lastTranscript, transcript.id, m_history.history);
    m_dictationSession.readyTranscript = refreshed(m_dictationSession.readyTranscript, transcript.id, m_history.history);
    Q_EMIT changed();
}

void AppModel::setWorkspaceMeetingRequest(std::optional<QUuid> request)
{
    if (m_notebook.workspaceMeetingRequest == request)
        return;
    m_notebook.workspaceMeetingRequest = request;
    Q_EMIT changed();
}

bool AppModel::rowMenuLocked() const
{
    return m_display.phase != QLatin1String("idle") || m_display.hidden || m_meetingWork.activeMeetingWork
        || m_meetingWork.meetingMaintenanceActive;
}

} // namespace quenmar
