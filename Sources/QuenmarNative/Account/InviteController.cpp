/*
 * Turns typed text into a list of addresses, sends them as one batch of invitations and follows
 * the batch until nothing in it is queued or being sent. send, retryFailed and refresh each store
 * the server's answer in m_batch and hand it to schedule, which arranges the next refresh. reset
 * runs when the session changes and renews m_generation; a request that finds another generation
 * on its return drops its answer.
 */
#include "QuenmarNative/Account/InviteController.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/AccountWork.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QSet>

#include <algorithm>

namespace quenmar {

using AccountWork::check;
using AccountWork::lend;
using AccountWork::recheck;
using AccountWork::sentence;

const QString InviteController::fixAddressesSentence = QStringLiteral("Fix or remove the highlighted addresses first.");

namespace {

// Unicode scalar order: UTF-16 order differs from it above the surrogates.
bool scalarLess(const QString &a, const QString &b)
{
    // U+1F600 is stored as surrogates starting with 0xD83D and so sorts before U+FF01 in UTF-16;
    // compared as scalars it comes after.
    return a.toUcs4() < b.toUcs4();
}

} // namespace

InviteController::InviteController(AccountController *account, const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_clock(clock ? *clock : Clock::continuous())
{
    if (m_account)
        connect(m_account, &AccountController::sessionChanged, this, &InviteController::reset);
}

InviteController::~InviteController() = default;

void InviteController::setDraft(const QString &draft)
{
    if (draft == m_draft)
        return;
    m_draft = draft;
    publish();
}

void InviteController::setNote(const QString &note)
{
    if (note == m_note)
        return;
    m_note = note;
    publish();
}

std::optional<QUuid> InviteController::userID() const
{
    if (!m_account || !m_account->session())
        return std::nullopt;
    return m_account->session()->user.id;
}

bool InviteController::verified() const
{
    return m_account && m_account->session() && m_account->session()->user.emailVerified;
}

QString InviteController::senderName() const
{
    if (!m_account || !m_account->session())
        return QStringLiteral("Someone");
    return m_account->session()->user.displayName;
}

// Lets validCount and overLimit take in text not yet committed; addresses already among the chips
// are left out so they do not count twice.
QStringList InviteController::newInDraft() const
{
    QSet<QString> chips;
    for (const InviteChip &chip : m_chips)
        chips.insert(chip.email);
    QStringList fresh;
    for (const QString &address : SyncInvitations::parse(m_draft))
        if (!chips.contains(address))
            fresh.append(address);
    return fresh;
}

// Looks at chips only, so a malformed address still in the draft does not show here until commit
// makes it a chip.
qsizetype InviteController::invalidCount() const
{
    return std::count_if(m_chips.cbegin(), m_chips.cend(), [](const InviteChip &c) { return !SyncInvitations::isValid(c.email); });
}

qsizetype InviteController::validCount() const
{
    const QStringList fresh = newInDraft();
    return std::count_if(m_chips.cbegin(), m_chips.cend(), [](const InviteChip &c) { return SyncInvitations::isValid(c.email); })
        + std::count_if(fresh.cbegin(), fresh.cend(), [](const QString &a) { return SyncInvitations::isValid(a); });
}

qsizetype InviteController::overLimit() const
{
    const qsizetype n = m_chips.size() + newInDraft().size();
    return n > SyncInvitations::perRequest ? n - SyncInvitations::perRequest : 0;
}

bool InviteController::canSend() const
{
    // The note is measured as it will be sent, trimmed, and in graphemes, so an emoji built from
    // several code points counts once.
    return verified() && !m_busy && validCount() > 0 && invalidCount() == 0 && overLimit() == 0
        && Text::graphemeCount(SyncInvitations::trimmedNote(m_note)) <= SyncInvitations::noteMax;
}

QString InviteController::resultLine() const
{
    return m_batch ? m_batch->resultLine() : QString();
}

void InviteController::commit()
{
    if (m_draft.trimmed().isEmpty())
        return;
    QList<InviteChip> chips = m_chips;
    QSet<QString> present;
    for (const InviteChip &chip : std::as_const(chips))
        present.insert(chip.email);
    int duplicates = 0;
    // Malformed addresses become chips too, to be fixed or removed there. If parse returns a, b, b
    // and a is already a chip, b is added once and the notice counts 2 duplicates.
    for (const QString &address : SyncInvitations::parse(m_draft)) {
        if (present.contains(address)) {
            ++duplicates;
            continue;
        }
        present.insert(address);
        chips.append(InviteChip{address});
    }
    m_chips = chips;
    m_draft.clear();
    if (duplicates == 0)
        m_notice.reset();
    else
        m_notice = QString::number(duplicates) + QStringLiteral(" duplicate address") + (duplicates >= 2 ? QStringLiteral("es") : QString())
            + QStringLiteral(" removed.");
    publish();
}

void InviteController::remove(const QString &email)
{
    m_chips.removeIf([&](const InviteChip &chip) { return chip.email == email; });
    m_notice.reset();
    publish();
}

QCoro::Task<> InviteController::send()
{
    // Comes before canSend because invalidCount does not see the draft; an address typed but not
    // committed would otherwise escape that check and be left out of recipients.
    commit();
    if (!canSend()) {
        // The other reasons for not sending, such as too many addresses or an unverified account,
        // return without a message.
        if (invalidCount() > 0) {
            m_error = fixAddressesSentence;
            publish();
        }
        co_return;
    }
    QStringList recipients;
    for (const InviteChip &chip : std::as_const(m_chips))
        recipients.append(chip.email);
    const QString note = SyncInvitations::trimmedNote(m_note);
    // Sorted for the key alone, so the order of the chips does not matter to it; recipients go out
    // in their own order.
    QStringList sorted = recipients;
    std::sort(sorted.begin(), sorted.end(), scalarLess);
    const QString key = sorted.join(u',') + u'\n' + note;
    // A failed send keeps m_pending, so trying again with the same addresses and note reuses the
    // request ID and the repeat can be recognised as one; an address or note changed in between
    // gives a new ID. Success clears it, and sending the same list later counts as a new request.
    if (!m_pending || m_pending->key != key)
        m_pending = Pending{key, QUuid::createUuid()};
    const QUuid requestID = m_pending->id;

    QPointer<InviteController> self(this);
    const QUuid generation = m_generation;
    const std::optional<QUuid> user = userID();
    m_busy = true;
    m_error.reset();
    publish();
    const std::stop_source stopping;
    const std::stop_token stop = stopping.get_token();
    try {
        const AccountBackupConnection connection = lend(m_account, stop);
        auto sending = connection.client->sendInvitations(requestID, recipients, note.isEmpty() ? std::nullopt : std::optional(note),
                                                          connection.token, stop);
        const SyncInviteBatch answer = co_await sending;
        if (!self)
            co_return;
        recheck(connection, stop);
        if (generation != m_generation)
            co_return;
        if (userID() == user) {
            m_batch = answer;
            m_chips.clear();
            m_note.clear();
            m_pending.reset();
            schedule(answer);
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // reset has already cleared m_busy, and a later send may have set it again, so an outdated
        // request leaves it alone.
        if (!self || generation != m_generation)
            co_return;
        m_error = sentence(failure);
    }
    m_busy = false;
    publish();
}

QCoro::Task<> InviteController::retryFailed()
{
    if (!m_batch || m_busy)
        co_return;
    QPointer<InviteController> self(this);
    const QUuid generation = m_generation;
    const QString id = m_batch->id;
    m_busy = true;
    m_error.reset();
    publish();
    const std::stop_source stopping;
    const std::stop_token stop = stopping.get_token();
    try {
        const AccountBackupConnection connection = lend(m_account, stop);
        auto retrying = connection.client->retryInvitations(id, connection.token, stop);
        const SyncInviteBatch answer = co_await retrying;
        if (!self)
            co_return;
        recheck(connection, stop);
        if (generation != m_generation)
            co_return;
        m_batch = answer;
        schedule(answer);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!self || generation != m_generation)
            co_return;
        m_error = sentence(failure);
    }
    m_busy = false;
    publish();
}

QCoro::Task<> InviteController::refresh()
{
    if (!m_batch)
        co_return;
    // Kept for the catch block, where the last known counts decide whether to poll again.
    const SyncInviteBatch remembered = *m_batch;
    QPointer<InviteController> self(this);
    const QUuid generation = m_generation;
    const std::stop_source stopping;
    const std::stop_token stop = stopping.get_token();
    try {
        const AccountBackupConnection connection = lend(m_account, stop);
        auto reading = connection.client->invitationStatus(remembered.id, connection.token, stop);
        const SyncInviteBatch answer = co_await reading;
        if (!self)
            co_return;
        recheck(connection, stop);
        if (generation != m_generation)
            co_return;
        m_batch = answer;
        publish();
        // Comes last because it replaces m_polling, the handle of the task that may be running
        // this refresh.
        schedule(answer);
    } catch (...) {
        // A failed poll sets no error; it is tried again after retryPollInterval.
        if (self && generation == m_generation)
            schedule(remembered, retryPollInterval);
    }
}

void InviteController::schedule(const SyncInviteBatch &batch, std::optional<Clock::Duration> after)
{
    // Dropping the earlier poll first keeps at most one pending. One address still queued or
    // sending is enough to go on; with both counts at 0 polling ends.
    m_polling = TaskHandle();
    m_pollScheduled = false;
    if (batch.counts.queued + batch.counts.sending < 1)
        return;
    m_pollScheduled = true;
    const Clock::Duration delay = after.value_or(pollInterval);
    m_polling = TaskHandle([self = QPointer<InviteController>(this), delay](std::stop_token stop) -> QCoro::Task<> {
        if (!self)
            co_return;
        const Clock &clock = self->m_clock;
        co_await clock.sleep(delay, stop);
        // A poll told to stop during its sleep must not refresh, or it would run beside the one
        // that replaced it.
        if (self && !stop.stop_requested())
            co_await self->refresh();
    });
}

void InviteController::reset()
{
    m_generation = QUuid::createUuid();
    m_polling = TaskHandle();
    m_pollScheduled = false;
    m_pending.reset();
    // Off until loadConfig gets an answer for the new session.
    m_enabled = false;
    m_chips.clear();
    m_draft.clear();
    m_note.clear();
    m_busy = false;
    m_error.reset();
    m_notice.reset();
    m_batch.reset();
    publish();
}

QCoro::Task<> InviteController::loadConfig()
{
    if (!m_account || !m_account->session())
        co_return;
    QPointer<InviteController> self(this);
    // m_busy is not used here, so this can run beside a send; the generation and user checks below
    // keep an answer for an earlier session from setting m_enabled.
    const QUuid generation = m_generation;
    const std::optional<QUuid> user = userID();
    const std::stop_source stopping;
    const std::stop_token stop = stopping.get_token();
    try {
        const AccountBackupConnection connection = lend(m_account, stop);
        auto asking = connection.client->invitationsEnabled(connection.token, stop);
        const bool answer = co_await asking;
        if (!self)
            co_return;
        recheck(connection, stop);
        if (generation == m_generation && userID() == user) {
            m_enabled = answer;
            publish();
        }
    } catch (...) {
        // Unknown stays as it was.
    }
}

} // namespace quenmar
