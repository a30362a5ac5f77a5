/*
 * Lets the account page and library run without a network or a keyring. Requests go from
 * AccountController through its client factory to MemoryAccountClient, which answers from its
 * fields and records the revision sent with each save, so tests set those fields up front and read
 * them afterwards. AccountPagesRig ties this to a loaded model: it opens the profile, turns the
 * backup off and then signs in. On the way out it stops the backup and waits for the account to
 * become idle. Asynchronous results are awaited with eventually(), which keeps the event loop
 * turning.
 */
#pragma once

// An account controller over an in-memory account (shared preferences and notes, with revisions
// and stale-write refusals) and a model over a real profile, for the account page and library.

#include "../NativeFakes.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"

#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSyncTests/EmptyAccountClient.h"
#include "TestSupport/RecordFixtures.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QMap>

#include <functional>

namespace quenmar::testing {

// GoogleTest uses PrintTo for values in failure messages; this one writes the text in quotes as
// UTF-8.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

struct MemoryAccountClient : EmptyAccountClient
{
    // Preferences.
    SyncPreferenceDocument preferencesDocument;
    // Lets a test change something while a read is under way. It runs for the next read and is
    // then gone.
    std::function<void()> duringPreferenceRead;
    QList<qint64> preferenceSaves; // the expected revisions sent

    QCoro::Task<SyncPreferenceDocument> preferences(QString, std::stop_token) override
    {
        // The hook is emptied before it is called, so a read started from inside it does not run
        // it again. It runs before the answer is copied, so a change it makes to
        // preferencesDocument is part of this answer.
        if (duringPreferenceRead)
            std::exchange(duringPreferenceRead, nullptr)();
        SyncPreferenceDocument answer = preferencesDocument;
        co_return answer;
    }
    QCoro::Task<SyncPreferenceDocument> savePreferences(SyncPreferences value, qint64 expected, QString,
                                                        std::stop_token) override
    {
        // Recorded before the revision check, so refused saves appear in the list too.
        preferenceSaves.append(expected);
        // A save must name the revision it replaces. With revision 4 stored, a save expecting 4 is
        // kept as 5, and a second one still expecting 4 fails with 409.
        if (expected != preferencesDocument.revision)
            throw SyncHTTPFailure(409);
        preferencesDocument = {expected + 1, std::move(value)};
        SyncPreferenceDocument answer = preferencesDocument;
        co_return answer;
    }

    // Notes, keyed by the lower-case id the service pages by.
    QMap<QString, SyncNoteDocument> stored;
    // Shares its keys with stored, and put() fills both. It is separate because the source is set
    // on the summary, not taken from the document.
    QMap<QString, QString> sources;
    // Small, so that three notes are enough to need a second page.
    qsizetype pageSize = 2;
    QList<SyncRemovedNote> removed;
    QList<qint64> noteSaves;

    static QString key(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toLower(); }
    void put(const SyncNoteDocument &note, const QString &source = QStringLiteral("desktop"))
    {
        stored.insert(key(note.id), note);
        sources.insert(key(note.id), source);
    }

    // Pages in key order, which QMap iteration gives, with the cursor naming the last note already
    // sent. For keys a, b and c with a page size of 2, the first call returns a and b with cursor
    // b; the second skips both and returns c without a cursor.
    QCoro::Task<SyncNotePage> notes(std::optional<QUuid> cursor, QString, std::stop_token) override
    {
        SyncNotePage page;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            if (cursor && !(key(*cursor) < it.key()))
                continue;
            // Tested before appending, so a cursor is set when a further note really exists.
            // Exactly two notes give one full page and no cursor.
            if (page.items.size() == pageSize) {
                page.nextCursor = page.items.last().id;
                break;
            }
            SyncNoteSummary summary = SyncNoteSummary::fromDocument(*it);
            summary.source = sources.value(it.key());
            page.items.append(summary);
        }
        co_return page;
    }
    QCoro::Task<std::optional<SyncNoteDocument>> note(QUuid id, QString, std::stop_token) override
    {
        std::optional<SyncNoteDocument> answer;
        if (stored.contains(key(id)))
            answer = stored.value(key(id));
        co_return answer;
    }
    QCoro::Task<SyncNoteDocument> saveNote(QUuid id, SyncNoteContent value, qint64 expected, QString,
                                           std::stop_token) override
    {
        noteSaves.append(expected);
        SyncNoteDocument answer = stored.value(key(id));
        if (answer.revision != expected)
            throw SyncHTTPFailure(409);
        answer.value = std::move(value);
        answer.revision = expected + 1;
        // Fixed, and one hour later than the time accountNote() sets, so a saved note counts as
        // the newer one.
        answer.updatedAt = QStringLiteral("2026-01-12T12:00:00.000Z");
        stored.insert(key(id), answer);
        co_return answer;
    }
    // Ignores the cursor and hands out the whole list as a single page.
    QCoro::Task<SyncRemovedPage> removedNotes(std::optional<QUuid>, QString, std::stop_token) override
    {
        SyncRemovedPage page;
        page.items = removed;
        co_return page;
    }
};

// Holds no credential and drops what it is given, so tests neither find a stored session nor leave
// one on the machine.
struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

inline std::shared_ptr<AccountController> memoryAccount(std::shared_ptr<MemoryAccountClient> client)
{
    AccountController::Dependencies d;
    // The factory captures the shared pointer, so the controller talks to the very client whose
    // fields the test sets and reads.
    d.clientFactory = [client](const SyncOrigin &) { return client; };
    d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
    d.webOriginText = QStringLiteral("https://quenmar.example.com");
    return std::make_shared<AccountController>(QStringLiteral("https://accounts.example.com"), std::move(d));
}

// Installs a finished session directly, skipping the browser step. The user id is fixed, so
// signing in again with another name is still the same user, and the far expiry keeps the session
// valid.
inline void signInAs(AccountController &account, const QString &name, const QString &email)
{
    SyncSession session;
    session.user.id = QUuid::fromString(QStringLiteral("6f1c2b9e-53d4-4e8a-9c1d-2a7be0f45c11"));
    session.user.displayName = name;
    session.user.email = email;
    session.expiresAt = QStringLiteral("2999-01-01T00:00:00Z");
    session.token = QString(40, u't');
    account.setSession(session);
}

// A dictation both sides may hold, with its own id.
inline SavedTranscript dictation(const QString &title, const QString &text)
{
    SavedTranscript record = RecordFixtures::dictationTranscript();
    record.id = QUuid::createUuid();
    record.title = title;
    record.text = text;
    // Clears what the fixture may carry, so formatting and pins do not depend on it.
    record.formatting.reset();
    record.pinned = false;
    record.pinPending = false;
    return record;
}

// Keeps the record's id, so the local record and the account's note are recognised as the same
// one.
inline SyncNoteDocument accountNote(const SavedTranscript &record, qint64 revision)
{
    SyncNoteDocument document;
    document.id = record.id;
    document.revision = revision;
    document.value = SyncNoteContent::fromTranscript(record);
    document.createdAt = QStringLiteral("2026-01-12T10:00:00.000Z");
    document.updatedAt = QStringLiteral("2026-01-12T11:00:00.000Z");
    return document;
}

// Polls done() between short turns of the event loop for up to ten seconds. The last call decides
// the result, so a condition met in the final turn still counts. done() runs several times and
// should not change anything.
template<class F>
bool eventually(F &&done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Compares the whole text of each label, hidden labels included.
inline bool shows(const QWidget &view, const QString &text)
{
    for (const QLabel *l : view.findChildren<QLabel *>())
        if (l->text() == text)
            return true;
    return false;
}

// A model over a real profile with the memory account signed in.
struct AccountPagesRig
{
    // Members are built in the order declared: the account needs the client, and the model rig
    // needs the account. Destruction runs the other way, so the model goes first.
    std::shared_ptr<MemoryAccountClient> client = std::make_shared<MemoryAccountClient>();
    std::shared_ptr<AccountController> account = memoryAccount(client);
    ModelRig rig{[this](Services &s) { s.account = account; }};
    AppModel &model() { return *rig.model; }
    explicit AccountPagesRig(bool signedIn = true)
    {
        // Must come first, because switching the backup off needs the store that loading opens.
        rig.load();
        // A fresh profile backs up on its own; the pages' tests start with it off.
        runUntilDone(model().backup().setEnabled(false, model().store(), account.get()));
        if (signedIn)
            signInAs(*account, QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"));
    }
    ~AccountPagesRig()
    {
        // Work in flight may still use the model and the account, so it is stopped and waited for
        // while both members are alive.
        model().backup().stop();
        eventually([this] { return !account->busy(); });
    }
};

} // namespace quenmar::testing
