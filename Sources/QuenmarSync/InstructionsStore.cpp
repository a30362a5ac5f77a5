/*
 * Loads, edits and saves the account's custom instructions, and hands the saved copy to callers
 * that can wait only briefly. Callers share one running load through m_loading, and its reply
 * fills m_saved and, unless the user has unsaved edits, m_draft. save() sends the draft with the
 * revision it was edited from, so that a change made elsewhere shows up as a conflict. Work that
 * waits on the network keeps a QPointer and a copy of m_epoch, and drops its reply when the store
 * is gone or reset() has run.
 */
#include "QuenmarSync/InstructionsStore.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarSync/SyncHTTPFailure.h"

#include <QCoroSignal>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace quenmar {

const QString InstructionsStore::notLoadedNote =
    u"Your custom instructions could not be loaded, so they are not applied this time."_s;
const QString InstructionsStore::conflictMessage =
    u"Your instructions changed on another device. Reload to see them, then save again."_s;
const QString InstructionsStore::tooLongMessage = u"Each instruction can be up to 500 characters."_s;
const QString InstructionsStore::savedMessage = u"Instructions saved to your account."_s;

namespace {

// Rethrows the stored exception to learn its type: an Error brings its own text, anything else
// gets the general sentence. The pointer must not be null.
QString describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error &error) {
        return error.localizedDescription();
    } catch (...) {
        return u"The account server returned an invalid response."_s;
    }
}

// Shared by the two waits of ready(): the first to finish settles it.
class ReadyRace : public QObject
{
public:
    bool settled = false;
    bool loadEnded = false;
};

} // namespace

InstructionsStore::InstructionsStore(ConnectionSource connection, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_clock(clock)
    , m_epoch(QUuid::createUuid())
{}

InstructionsStore::~InstructionsStore() = default;

bool InstructionsStore::dirty() const
{
    if (!m_draft)
        return false;
    // A draft with no saved copy to compare with counts as unsaved.
    return !m_saved || !(*m_draft == m_saved->value);
}

std::optional<SyncInstructions> InstructionsStore::sendable() const
{
    if (!m_saved)
        return std::nullopt;
    return m_saved->value;
}

// Returns the run to wait on, which may be one already under way, or null when no load may start
// because of unsaved edits or a missing connection.
std::shared_ptr<InstructionsLoadRun> InstructionsStore::startLoad()
{
    if (m_loading)
        return m_loading;
    if (dirty())
        return nullptr; // a load never replaces unsaved edits
    if (!m_connection())
        return nullptr;
    auto run = std::make_shared<InstructionsLoadRun>();
    // Set before the task is created, so that a body that finishes at once still finds its own run
    // to clear.
    m_loading = run;
    const QUuid epoch = m_epoch;
    QPointer<InstructionsStore> self(this);
    m_loadTask = TaskHandle([self, run, epoch](std::stop_token stop) -> QCoro::Task<> {
        try {
            if (self) {
                QCoro::Task<> work = self->performLoad(stop);
                co_await work;
            }
        } catch (...) {
            run->end();
            throw;
        }
        // After a reset() m_loading may belong to a newer load, so only this task's own run is
        // cleared. That happens before end() wakes the waiters, so one that calls startLoad()
        // again gets a fresh load, not this finished one.
        if (self && self->m_epoch == epoch && self->m_loading == run)
            self->m_loading.reset();
        run->end();
    });
    return run;
}

QCoro::Task<> InstructionsStore::performLoad(std::stop_token stop)
{
    const std::optional<Connection> connection = m_connection();
    if (!connection)
        co_return;
    const QUuid epoch = m_epoch;
    QPointer<InstructionsStore> self(this);
    std::optional<SyncInstructionsDocument> reply;
    std::exception_ptr failure;
    try {
        QCoro::Task<SyncInstructionsDocument> call = connection->client->instructions(connection->token, stop);
        reply = co_await call;
    } catch (const CancellationError &) {
        // Cancellation passes through to startLoad(), which ends the run; it must not become an
        // error message for the user.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_epoch != epoch)
        co_return;
    if (reply) {
        // The user started typing while the load ran: the reply becomes the saved copy and the
        // typing stays; a value that moved under the user is a conflict, like a refused save.
        const bool editing = dirty();
        // Both dirty() and this copy have to be taken before m_saved is overwritten, since they
        // describe what the user was editing from.
        const std::optional<SyncInstructionsDocument> previous = m_saved;
        m_saved = *reply;
        if (editing) {
            if (previous && !(previous->value == reply->value)) {
                m_error = conflictMessage;
                // Pins the old revision: if the draft came from revision 4 and the reply is a
                // different text at revision 6, the next save still sends 4. A base already pinned
                // is older and stays.
                if (!m_draftBase)
                    m_draftBase = previous->revision;
            }
        } else {
            m_draft = reply->value;
            m_draftBase.reset();
            m_error.reset();
        }
        m_loadFailed = false;
    } else {
        m_error = describe(failure);
        // A failed reload leaves an earlier saved copy usable, so it only counts as a failed load
        // when there is none.
        m_loadFailed = !m_saved;
    }
    Q_EMIT changed();
}

QCoro::Task<> InstructionsStore::load()
{
    const std::shared_ptr<InstructionsLoadRun> run = startLoad();
    if (run && !run->ended)
        co_await qCoro(run.get(), &InstructionsLoadRun::finished);
}

QCoro::Task<std::optional<SyncInstructions>> InstructionsStore::ready(std::chrono::milliseconds cap)
{
    if (!m_saved || m_loadFailed)
        startLoad();
    // Taken from m_loading rather than from startLoad(), so a reload begun elsewhere is waited for
    // even when a saved copy exists.
    const std::shared_ptr<InstructionsLoadRun> run = m_loading;
    if (run && !run->ended) {
        QPointer<InstructionsStore> self(this);
        const QUuid epoch = m_epoch;
        auto race = std::make_shared<ReadyRace>();
        // A second run object serves as the wake-up signal that either wait can raise; race
        // records which one came first.
        auto settled = std::make_shared<InstructionsLoadRun>();
        // The load's wait is let go (the load runs on for others); the timer is cancelled when
        // this wait ends, so no sleep outlives a race already settled.
        TaskHandle loadWait([run, race, settled](std::stop_token) -> QCoro::Task<> {
            if (!run->ended)
                co_await qCoro(run.get(), &InstructionsLoadRun::finished);
            if (!race->settled) {
                race->settled = true;
                race->loadEnded = true;
                settled->end();
            }
        });
        loadWait.release();
        const Clock *clock = &m_clock;
        TaskHandle timer([clock, cap, race, settled](std::stop_token stop) -> QCoro::Task<> {
            QCoro::Task<> sleep = clock->sleep(cap, stop);
            co_await sleep;
            if (!race->settled) {
                race->settled = true;
                settled->end();
            }
        });
        // The signal is not repeated, so waiting for it after settled has already ended would
        // never return.
        if (!settled->ended)
            co_await qCoro(settled.get(), &InstructionsLoadRun::finished);
        if (!self || self->m_epoch != epoch)
            co_return std::nullopt;
        // The time ran out with nothing to hand over. The load goes on, and performLoad() clears
        // this flag if it succeeds later.
        if (!race->loadEnded && !m_saved && !m_loadFailed) {
            m_loadFailed = true;
            Q_EMIT changed();
        }
    }
    // After a timeout this is the older saved copy if there is one, never the draft.
    co_return sendable();
}

QCoro::Task<std::optional<SyncInstructions>> InstructionsStore::frozen()
{
    return ready(std::chrono::seconds(1));
}

void InstructionsStore::set(const QString &text, const InstructionTarget &target)
{
    // Edits are refused during a save because a successful reply replaces the draft and would wipe
    // them out. Before the first load there is no draft to edit.
    if (m_busy || !m_draft)
        return;
    m_draft->set(text, target);
    m_message.reset();
    Q_EMIT changed();
}

void InstructionsStore::discard()
{
    // The user now sees the saved text, another device's included, and edits from it.
    m_draft = sendable();
    // Without a pinned base the next save goes against the revision of m_saved, the text the user
    // now sees.
    m_draftBase.reset();
    m_error.reset();
    Q_EMIT changed();
}

QCoro::Task<bool> InstructionsStore::save()
{
    if (!m_draft || m_busy)
        co_return false;
    const std::optional<Connection> connection = m_connection();
    if (!connection)
        co_return false;
    try {
        // Checked before m_busy is set and before anything is sent, so a refused draft stays
        // editable.
        m_draft->validate();
    } catch (...) {
        m_error = tooLongMessage;
        Q_EMIT changed();
        co_return false;
    }
    const QUuid epoch = m_epoch;
    // With m_saved at revision 7, a draft without a base sends 7, and one pinned at 4 sends 4.
    // With nothing saved it sends 0.
    const qint64 expected = m_draftBase.value_or(m_saved ? m_saved->revision : 0);
    const SyncInstructions value = *m_draft;
    m_busy = true;
    m_error.reset();
    m_message.reset();
    Q_EMIT changed();

    QPointer<InstructionsStore> self(this);
    std::optional<SyncInstructionsDocument> reply;
    std::exception_ptr failure;
    bool conflict = false;
    try {
        QCoro::Task<SyncInstructionsDocument> call =
            connection->client->saveInstructions(value, expected, connection->token, {});
        reply = co_await call;
    } catch (const SyncHTTPFailure &http) {
        // HTTP 409 (Conflict) is the service's answer to an outdated revision; other failures keep
        // the draft and show their own text.
        conflict = http.status() == 409;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // After a reset() the members belong to a new session, and m_busy was already cleared there,
    // so nothing may be touched.
    if (!self || self->m_epoch != epoch)
        co_return false;
    if (reply) {
        m_saved = *reply;
        m_draft = reply->value;
        m_draftBase.reset();
        m_message = savedMessage;
        m_busy = false;
        Q_EMIT changed();
        co_return true;
    }
    if (conflict) {
        m_error = conflictMessage;
        // Pinned before m_saved moves to the newer revision below; otherwise a second press of
        // save would overwrite the other device's text unseen.
        m_draftBase = expected;
        Q_EMIT changed();
        std::optional<SyncInstructionsDocument> latest;
        try {
            // Fetches the newer text so that discard() can show it. m_busy stays set meanwhile,
            // which holds off edits and further saves.
            QCoro::Task<SyncInstructionsDocument> call = connection->client->instructions(connection->token, {});
            latest = co_await call;
        } catch (...) {
            // the conflict sentence already tells the user what to do
        }
        // The second wait needs its own check, as a reset() may have come during it.
        if (!self || self->m_epoch != epoch)
            co_return false;
        if (latest)
            m_saved = *latest;
        m_busy = false;
        Q_EMIT changed();
        co_return false;
    }
    m_error = describe(failure);
    m_busy = false;
    Q_EMIT changed();
    co_return false;
}

void InstructionsStore::reset()
{
    m_loadTask.cancel();
    m_loadTask = TaskHandle();
    if (m_loading) {
        // waiters of the dropped load stop waiting now
        const std::shared_ptr<InstructionsLoadRun> run = std::move(m_loading);
        m_loading.reset();
        if (!run->ended)
            run->end();
    }
    // Replies still on their way in performLoad() and save() compare against the old value and are
    // discarded.
    m_epoch = QUuid::createUuid();
    m_saved.reset();
    m_draft.reset();
    m_draftBase.reset();
    m_busy = false;
    m_error.reset();
    m_message.reset();
    m_loadFailed = false;
    Q_EMIT changed();
}

} // namespace quenmar
