// The account's shared preferences: review, download onto this computer's settings, upload.

#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarCore/Support/Errors.h"

#include <QPointer>

namespace quenmar {

namespace {

const QString settingsChanged = QStringLiteral("Your settings changed. Review them before saving to your account.");

} // namespace

// Fetches the account's preferences and keeps them in m_reviewedPreferences, whose revision
// uploadPreferences later sends as the one it expects to replace. Local settings are not touched.
QCoro::Task<> AccountController::reviewPreferences()
{
    if (!canSync() || !m_client)
        co_return;
    const QUuid owner = begin(true);
    const std::shared_ptr<AccountSyncClient> client = m_client;
    const QString token = *m_token;
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    try {
        SyncPreferenceDocument copy = co_await client->preferences(token, {});
        // A reply that arrives after the epoch has moved on is dropped, but the run still reaches
        // report and finish with its own owner.
        if (self && m_epoch == owner) {
            // Runs before anything is stored, so a copy that fails here leaves the earlier
            // reviewed one in place.
            copy.validate();
            m_message = QStringLiteral("Your account has %1 dictionary entries and %2 snippets. Choose Use account "
                                       "settings to apply them on this computer, or Save settings to account to "
                                       "replace them with this computer’s shared settings.")
                            .arg(copy.value.dictionary.size())
                            .arg(copy.value.snippets.size());
            m_reviewedPreferences = std::move(copy);
            Q_EMIT changed();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    report(failure, owner);
    finish(owner);
}

// Builds new settings from the account's copy and the caller's current ones, then leaves applying
// them to the callback.
QCoro::Task<> AccountController::downloadPreferences(NativeSettings current, ApplyPreferences apply)
{
    if (!canSync() || !m_client)
        co_return;
    const QUuid owner = begin(true);
    const std::shared_ptr<AccountSyncClient> client = m_client;
    const QString token = *m_token;
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    try {
        SyncPreferenceDocument copy = co_await client->preferences(token, {});
        if (self && m_epoch == owner) {
            copy.validate();
            // The account's shared settings replace this computer's whole; nothing is merged.
            NativeSettings updated = copy.value.applying(current);
            // The callback gets the new settings and those they were built from. If it throws,
            // neither the reviewed copy nor the success message is set. The controller may go away
            // during this wait, hence the second check.
            co_await apply(std::move(updated), std::move(current));
            if (self && m_epoch == owner) {
                m_reviewedPreferences = std::move(copy);
                m_message = QStringLiteral("Account settings applied.");
                Q_EMIT changed();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    report(failure, owner);
    finish(owner);
}

// Saves only over a revision that has been fetched before. With account revision 7 and nothing
// reviewed, the first call stores the copy and stops; the second finds it and saves expecting 7.
// With revision 0, a single call fetches and saves.
QCoro::Task<> AccountController::uploadPreferences(NativeSettings settings, std::function<bool()> unchanged)
{
    if (!canSync() || !m_client)
        co_return;
    const QUuid owner = begin(true);
    const std::shared_ptr<AccountSyncClient> client = m_client;
    const QString token = *m_token;
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    try {
        SyncPreferences local = SyncPreferences::fromSettings(settings);
        // Checked before any request, so invalid local settings fail without contacting the
        // account.
        local.validate();
        std::optional<qint64> expected;
        if (m_reviewedPreferences) {
            expected = m_reviewedPreferences->revision;
        } else {
            // A first save reads the account first, so that it never replaces preferences unseen.
            SyncPreferenceDocument copy = co_await client->preferences(token, {});
            if (!self || m_epoch != owner)
                co_return;
            copy.validate();
            // Copied, not moved, because copy.revision is still read below.
            m_reviewedPreferences = copy;
            Q_EMIT changed();
            if (copy.revision != 0)
                m_message = QStringLiteral("Saved account settings already exist. Review them below, then choose "
                                           "Save settings to account again to replace them with this computer’s "
                                           "shared settings.");
            else
                expected = 0;
        }
        if (expected) {
            // Asked right before the save, since the settings were handed over before the fetch
            // and may have been edited during it.
            if (!unchanged())
                throw NativeIssue(settingsChanged);
            SyncPreferenceDocument saved = co_await client->savePreferences(std::move(local), *expected, token, {});
            if (self && m_epoch == owner) {
                // The saved document becomes the reviewed one, so the next save expects the new
                // revision without another review.
                m_reviewedPreferences = std::move(saved);
                // Asked again because edits made during the save are not in what was sent.
                m_message = unchanged() ? QStringLiteral("Settings saved to your account.")
                                        : QStringLiteral("Settings saved to your account. Changes made while saving "
                                                         "are still only on this computer.");
            }
        }
        // Also announces the message asking for a review, which is set after the earlier signal.
        if (self)
            Q_EMIT changed();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    report(failure, owner);
    finish(owner);
}

} // namespace quenmar
