// The signed-in account lent to other features one request at a time: the cloud AI relay, live
// transcription, the meeting allowance and the usage insights.

#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountWork.h"
#include "QuenmarNative/Finishing/MeetingPolish.h"

#include "QuenmarCore/Concurrency/RetrySafeFailure.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/Logging.h"
#include "QuenmarSync/SyncHTTPFailure.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace quenmar {

namespace {

// Continues the awaiting coroutine on the main thread, where the controller's state may be read.
struct MainThread
{
    // True when the caller already runs on the application's thread, so the coroutine goes
    // straight on without a trip through the event loop. It is also true when no application
    // object exists, which means await_suspend is reached only with an instance to post to.
    bool await_ready() const noexcept
    {
        const QCoreApplication *app = QCoreApplication::instance();
        return !app || QThread::currentThread() == app->thread();
    }
    // The resumption is queued as an event of the application's thread, so it needs that thread's
    // event loop to be running. The coroutine frame stays suspended until the event is delivered.
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Ends once the requester's instructions have been read; every call of the requester shares it.
struct FrozenInstructions
{
    // Stays empty when the store was gone before it could be read; sendOnce hands it to
    // CloudInstructions::apply either way.
    std::optional<SyncInstructions> value;
    std::shared_ptr<InstructionsLoadRun> ended = std::make_shared<InstructionsLoadRun>();
};

// What one lent account consists of, fixed at the moment of lending. The calls share it as const,
// so a call made after the account changed still carries the old epoch and is refused by check
// instead of going out under the new account.
struct Requester
{
    QPointer<const AccountController> account;
    QUuid accountEpoch;
    CloudAIOperation operation;
    std::optional<WritingStyle> style;
    std::shared_ptr<FrozenInstructions> instructions;
    std::shared_ptr<AccountSyncClient> client;
    QString token;
    // Throws when the account is no longer the one named by the epoch. It dereferences the account
    // without testing it, so callers test the QPointer first, on the main thread.
    std::function<void(const QPointer<const AccountController> &, const QUuid &)> check;
};

// Adds the chosen style to a JSON request. With a style whose raw value is "formal", {"text":"Hi"}
// becomes {"style":"formal","text":"Hi"}, and a "style" already there is replaced. Without a style
// the body is returned byte for byte and is not even parsed, so malformed JSON is refused here
// only when there is a style to insert.
QByteArray styled(const QByteArray &body, CloudAIOperation operation, const std::optional<WritingStyle> &style)
{
    if (!style || operation == CloudAIOperation::cleanup)
        return body; // a cleanup body names its own style
    QJsonParseError parsing;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parsing);
    if (parsing.error != QJsonParseError::NoError || !document.isObject())
        throw NativeIssue(QStringLiteral("The writing request is invalid. Your source is unchanged."));
    QJsonObject object = document.object();
    object.insert(QStringLiteral("style"), rawValue(*style));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The failure as the caller sees it: an account that changed meanwhile first, then the friendly
// sentence of an HTTP failure, still marked retry-safe when the client marked it so.
std::exception_ptr translated(const Requester &r, std::exception_ptr failure)
{
    // Gives the exception that check throws, or null when the account is unchanged. A controller
    // that is gone also gives null, so the original failure is then translated as it stands.
    const auto accountFirst = [&]() -> std::exception_ptr {
        if (!r.account)
            return nullptr;
        try {
            r.check(r.account, r.accountEpoch);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };
    // Rethrowing is how the type inside an exception_ptr is found. Failures that are neither
    // retry-safe nor HTTP, such as a cancellation or the NativeIssue thrown by styled, leave
    // through the last handler unchanged and without the account check.
    try {
        std::rethrow_exception(failure);
    } catch (const RetrySafeFailure &retry) {
        if (std::exception_ptr changed = accountFirst())
            return changed;
        // The wrapper is opened to see whether an HTTP failure lies inside. A wrapped 429 comes
        // out as a new RetrySafeFailure with the same delay and the "busy" sentence; a wrapped
        // failure of another kind keeps its original wrapper, so the retry mark is not lost.
        try {
            std::rethrow_exception(retry.underlying());
        } catch (const SyncHTTPFailure &http) {
            return std::make_exception_ptr(
                RetrySafeFailure(retry.afterSeconds(), AccountController::friendly(http, r.operation)));
        } catch (...) {
            return failure;
        }
    } catch (const SyncHTTPFailure &http) {
        if (std::exception_ptr changed = accountFirst())
            return changed;
        return std::make_exception_ptr(AccountController::friendly(http, r.operation));
    } catch (...) {
        return failure;
    }
}

// One attempt, with its failures still raw; send translates them. The parameters are taken by
// value because the coroutine frame must own them across the suspensions.
QCoro::Task<QByteArray> sendOnce(std::shared_ptr<const Requester> r, QByteArray body, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancellationError();
    // The QPointer and the controller's state are read next, and the caller may be on a worker
    // thread.
    co_await MainThread();
    if (!r->account)
        throw CancellationError();
    r->check(r->account, r->accountEpoch);
    body = styled(body, r->operation, r->style);
    const std::shared_ptr<InstructionsLoadRun> ended = r->instructions->ended;
    // The flag is tested before waiting because a signal emitted earlier is not delivered again: a
    // call made after the reading ended would otherwise wait for good. The local shared pointer
    // keeps the emitting object alive during the wait.
    if (!ended->ended)
        co_await qCoro(ended.get(), &InstructionsLoadRun::finished);
    // Instructions go in after the style, so they are applied to the body in the form that is
    // sent.
    body = CloudInstructions::apply(body, r->instructions->value, r->operation);
    // The token is the one copied at lending, not the controller's present one. The stop token
    // goes along, and is looked at again afterwards so that a reply arriving after a cancellation
    // is dropped.
    QByteArray reply = co_await r->client->cloudAI(r->operation, std::move(body), r->token, stop);
    if (stop.stop_requested())
        throw CancellationError();
    // The reply may resume this coroutine on another thread, so it returns to the main thread
    // before the account is looked at again.
    co_await MainThread();
    if (!r->account)
        throw CancellationError();
    // An answer for an account that is no longer the current one is thrown away.
    r->check(r->account, r->accountEpoch);
    co_return reply;
}

// Wraps sendOnce so that callers see translated failures. A coroutine may not co_await inside a
// catch handler, so the exception is stored first and the hop to the main thread, which translated
// needs for its account check, happens after the handler has closed.
QCoro::Task<QByteArray> send(std::shared_ptr<const Requester> r, QByteArray body, std::stop_token stop)
{
    std::exception_ptr failure;
    try {
        co_return co_await sendOnce(r, std::move(body), stop);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await MainThread();
    std::rethrow_exception(translated(*r, failure));
}

// The account check in awaitable form, for a caller on any thread. It ends normally when the
// account is still the lent one and throws otherwise; a controller that is gone counts as a
// cancellation.
QCoro::Task<void> validateOnMainThread(QPointer<const AccountController> account, QUuid accountEpoch,
                                       std::function<void(const QPointer<const AccountController> &, const QUuid &)> check)
{
    co_await MainThread();
    if (!account)
        throw CancellationError();
    check(account, accountEpoch);
}

} // namespace

// Chooses the sentence by status, and for two statuses also by operation. A 404 or 422 has its own
// wording only for a rewrite: a 422 from a cleanup passes every test and ends at the "temporarily
// unavailable" sentence, as does a 500.
NativeIssue AccountController::friendly(const SyncHTTPFailure &failure, CloudAIOperation operation)
{
    const int status = failure.status();
    if (status == 400 || status == 413)
        return NativeIssue(QStringLiteral(
            "This text exceeds the supported request limits. Your transcript and notes are unchanged."));
    if (status == 401)
        return NativeIssue(QStringLiteral("Your Quenmar session has expired. Sign in again to continue."));
    if (status == 404 && operation == CloudAIOperation::rewrite)
        return NativeIssue(QStringLiteral("This Quenmar server does not support this feature yet. Update Quenmar and "
                                          "try again. Your text is unchanged."));
    if (status == 422 && operation == CloudAIOperation::rewrite)
        return NativeIssue(
            QStringLiteral("Quenmar could not produce a safe result for this request. Your text is unchanged."));
    if (status == 429)
        return NativeIssue(QStringLiteral("Cloud AI is busy or its usage limit was reached. Please try again shortly."));
    return NativeIssue(QStringLiteral(
        "Cloud AI is temporarily unavailable. Please try again. Your transcript and notes are unchanged."));
}

// Lends the account for one feature's calls. The refusals are thrown here, before a requester
// exists; later changes of account surface from the calls themselves.
AccountController::CloudAIRequester AccountController::cloudAIRequester(CloudAIOperation operation,
                                                                       std::optional<WritingStyle> style)
{
    if (!signedIn())
        throw NativeIssue(operation == CloudAIOperation::rewrite
                              ? QStringLiteral("Sign in to Quenmar to rewrite text by voice.")
                              : QStringLiteral("Sign in to Quenmar to use cloud sentence improvement, summaries and "
                                               "questions."));
    if (m_busy)
        throw NativeIssue(QStringLiteral("Quenmar is finishing another account task. Try again in a moment."));

    // The reading starts now and not at the first call, and its single result serves all calls of
    // this requester, so they agree on the instructions even if those are edited in between.
    auto frozen = std::make_shared<FrozenInstructions>();
    // The store is held through a QPointer because the task can outlive it. When it is gone, end()
    // still runs, so calls waiting in sendOnce are released with an empty value.
    TaskHandle reading([store = QPointer<InstructionsStore>(&instructions()), frozen](std::stop_token) -> QCoro::Task<> {
        if (store)
            frozen->value = co_await store->frozen();
        frozen->ended->end();
    });
    // Nobody holds the task from here on; it runs to its own end and reports through the shared
    // FrozenInstructions.
    reading.release();

    // The initialisers are matched to Requester's fields by position, so a reordered or inserted
    // field must be followed here.
    auto requester = std::make_shared<const Requester>(Requester{
        QPointer<const AccountController>(this), m_accountEpoch, operation, style, frozen, m_client, *m_token,
        [](const QPointer<const AccountController> &account, const QUuid &epoch) {
            account->requireCloudAccount(epoch);
        }});
    // The returned function owns a share of the requester and can be called repeatedly, each call
    // with its own body and stop token.
    return [requester](QByteArray body, std::stop_token stop) {
        return send(requester, std::move(body), std::move(stop));
    };
}

// Lends the account to live transcription. Unlike cloudAIRequester it does not refuse while m_busy
// is set, so another account task does not block a recording from starting.
CloudSpeechOptions AccountController::speechOptions(const QStringList &languages, const QStringList &vocabulary) const
{
    if (!m_token || !m_session || m_revoked)
        throw NativeIssue(QStringLiteral("Sign in to Quenmar to use online transcription, or choose On this computer."));
    const SyncOrigin origin(m_originText);
    QPointer<const AccountController> self(this);
    // The epoch is copied now so that the closure below compares against the account of this
    // moment; reading it at validation time would compare the current account with itself.
    const QUuid lentUnder = m_accountEpoch;
    return CloudSpeechOptions(origin.url(), *m_token, languages, vocabulary, CloudSpeechOptions::Model::live,
                              std::nullopt, [self, lentUnder] {
                                  return validateOnMainThread(self, lentUnder,
                                                              [](const QPointer<const AccountController> &account,
                                                                 const QUuid &epoch) {
                                                                  account->requireCloudAccount(epoch);
                                                              });
                              });
}

// The allowance is optional information: signed out, a failed request and an account that changed
// meanwhile all give none, and nothing is thrown for them.
QCoro::Task<std::optional<MeetingCountdown>> AccountController::meetingCountdown()
{
    if (!signedIn())
        co_return std::nullopt;
    // Copies taken before the suspension, since the controller may be destroyed or signed out
    // while the request is under way.
    const QUuid lentUnder = m_accountEpoch;
    const std::shared_ptr<AccountSyncClient> client = m_client;
    const QString token = *m_token;
    QPointer<AccountController> self(this);
    std::optional<SyncMeetingAllowance> allowance;
    try {
        allowance = co_await client->meetingAllowance(token, {});
    } catch (...) {
        co_return std::nullopt;
    }
    // The QPointer is tested first because the other conditions read through it. A sign-out
    // started during the request has already replaced the epoch, so its late answer is dropped
    // even if the session is still set.
    if (!self || self->m_accountEpoch != lentUnder || !self->m_session || self->m_revoked)
        co_return std::nullopt;
    co_return allowance->countdown(QLocale());
}

// In contrast to meetingCountdown, failures reach the caller here: the client's own errors pass
// through, a destroyed controller is a cancellation, and a changed account throws from
// requireCloudAccount.
QCoro::Task<SyncInsights> AccountController::insights(QString timeZone)
{
    if (!signedIn())
        throw NativeIssue(QStringLiteral("Sign in to see your account activity."));
    const QUuid lentUnder = m_accountEpoch;
    const std::shared_ptr<AccountSyncClient> client = m_client;
    QPointer<AccountController> self(this);
    SyncInsights insights = co_await client->insights(std::move(timeZone), *m_token, {});
    if (!self)
        throw CancellationError();
    self->requireCloudAccount(lentUnder);
    co_return insights;
}

// Reads the note's present state as the base for a later saveCloudReadable. The result carries the
// epoch it was read under and the note's revision, so the save can refuse another account and name
// the version it builds on.
QCoro::Task<std::optional<CloudReadable>> AccountController::cloudReadable(QUuid id)
{
    if (!signedIn())
        co_return std::nullopt;
    const QUuid readUnder = m_accountEpoch;
    const std::shared_ptr<AccountSyncClient> client = m_client;
    QPointer<AccountController> self(this);
    std::optional<SyncNoteDocument> note;
    try {
        note = co_await client->note(id, *m_token, {});
    } catch (...) {
        co_return std::nullopt; // the polish then cleans on this computer
    }
    // A deleted note counts as no note, so its paragraphs are not taken as a base.
    if (!self || !note || note->deletedAt || self->m_accountEpoch != readUnder)
        co_return std::nullopt;
    co_return CloudReadable{readUnder, note->revision, note->value, note->readable.value_or(QMap<QString, QString>())};
}

namespace {

// The account's paragraphs that still belong to the transcript, then this computer's over them.
QMap<QString, QString> mergedReadable(const QMap<QString, QString> &theirs, const QMap<QString, QString> &ours,
                                      const QSet<QString> &live)
{
    // With theirs {a:1, b:2, c:3}, ours {b:9} and live {a, b} the result is {a:1, b:9}: c is
    // dropped as no longer live, and ours replaces b. Only theirs is filtered, so the caller's own
    // paragraphs go in whatever live holds.
    QMap<QString, QString> map;
    for (auto it = theirs.cbegin(); it != theirs.cend(); ++it)
        if (live.contains(it.key()))
            map.insert(it.key(), it.value());
    for (auto it = ours.cbegin(); it != ours.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

} // namespace

QCoro::Task<> AccountController::saveCloudReadable(QUuid id, CloudReadable from, QMap<QString, QString> ours,
                                                   QSet<QString> live)
{
    // Paragraphs based on another account's note are dropped without being queued.
    if (!signedIn() || m_accountEpoch != from.owner)
        co_return;
    const std::shared_ptr<AccountSyncClient> client = m_client;
    QPointer<AccountController> self(this);
    // Built before the request so that a failure can be queued whole. The note value is kept as
    // well, because resendCloudReadable compares its turns with those of the note at that time.
    UnsentReadable unsent{id, from.owner, from.value, ours, live};
    std::exception_ptr failure;
    try {
        co_await client->saveNoteReadable(id, from.revision, mergedReadable(from.map, ours, live), *m_token, {});
    } catch (...) {
        failure = std::current_exception();
    }
    // Passes true for newest: this result replaces an older one still waiting for the same note.
    if (failure && self)
        self->keepUnsent(std::move(unsent), failure, true);
}

// Tries each waiting save once. Unlike the first attempt it reads the note again, so a save
// refused at revision 4 is merged into and sent against revision 6 if that is the present one.
QCoro::Task<> AccountController::resendCloudReadable()
{
    QPointer<AccountController> self(this);
    // The queue is emptied before the first suspension. Saves that fail meanwhile are added to the
    // fresh member list, and the loop iterates over a local list that nothing else changes.
    const QList<UnsentReadable> waiting = std::exchange(m_unsentReadable, {});
    for (const UnsentReadable &unsent : waiting) {
        // Tested at each turn of the loop, since the controller may have gone during the previous
        // note's requests.
        if (!self)
            co_return;
        if (!self->signedIn() || self->m_accountEpoch != unsent.owner)
            continue; // made under an account that is no longer the current one
        const std::shared_ptr<AccountSyncClient> client = self->m_client;
        const QString token = *self->m_token;
        std::exception_ptr failure;
        try {
            const std::optional<SyncNoteDocument> note = co_await client->note(unsent.id, token, {});
            // A note removed, or whose turns changed, takes the paragraphs of its next polish instead.
            if (!note || note->deletedAt || !MeetingPolishRules::sameTurns(note->value, unsent.value)) {
                qCInfo(coreLog) << "account: corrected paragraphs no longer fit the account's note; not sent";
                continue;
            }
            // The account may have changed during the read; the entry is then dropped, not queued
            // again.
            if (!self || self->m_accountEpoch != unsent.owner)
                continue;
            // Merged over the paragraphs just read, so corrections stored there since the first
            // attempt survive where ours has none.
            co_await client->saveNoteReadable(unsent.id, note->revision,
                                              mergedReadable(note->readable.value_or(QMap<QString, QString>()),
                                                             unsent.ours, unsent.live),
                                              token, {});
        } catch (...) {
            failure = std::current_exception();
        }
        // Passes false for newest: if a fresher save of this note was queued during the requests,
        // that one stays and this one is let go.
        if (failure && self)
            self->keepUnsent(unsent, failure, false);
    }
}

// Queues a failed save for another attempt, or logs and drops it when trying again would not help.
// The queue holds at most one entry for a note.
void AccountController::keepUnsent(UnsentReadable unsent, const std::exception_ptr &failure, bool newest)
{
    bool again = AccountBackupController::retryable(failure);
    // Rethrown only to look for a 409, which is worth repeating because the resend reads a new
    // revision. Other exceptions are swallowed and leave the verdict of retryable as it was.
    try {
        std::rethrow_exception(failure);
    } catch (const SyncHTTPFailure &refused) {
        again = again || refused.status() == 409; // saved against a revision that moved on
    } catch (...) {
    }
    qCWarning(coreLog).noquote() << "account: corrected paragraphs were not saved to the account:"
                                 << AccountWork::sentence(failure) << (again ? "(sent again at the next backup)" : "");
    if (!again)
        return;
    // With an entry for this note waiting, newest decides: true overwrites it, false keeps it and
    // discards the argument.
    const auto same = std::find_if(m_unsentReadable.begin(), m_unsentReadable.end(),
                                   [&](const UnsentReadable &waiting) { return waiting.id == unsent.id; });
    if (same == m_unsentReadable.end())
        m_unsentReadable.append(std::move(unsent));
    else if (newest)
        *same = std::move(unsent);
}

} // namespace quenmar
