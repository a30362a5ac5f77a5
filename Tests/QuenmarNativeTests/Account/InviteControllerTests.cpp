// E-mail invitations against a scripted account service on the manual clock.
#include "AccountFixture.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/InviteController.h"

#include "QuenmarSync/InstructionsStore.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "QuenmarSyncTests/EmptyAccountClient.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

// Every recipient gets the same state, and only that state's count is filled in, so the other
// counts keep their defaults. Two queued addresses give counts.queued == 2.
SyncInviteBatch batchOf(const QStringList &emails, SyncInviteState state)
{
    SyncInviteBatch b;
    b.id = QStringLiteral("batch-7f3a");
    b.createdAt = QStringLiteral("2026-12-29T10:00:00Z");
    // The size is read before the append, so identifiers run r-0, r-1 and so on. In the count
    // below, a state that is neither queued nor failed is tallied as sent.
    for (const QString &email : emails)
        b.recipients.append({QStringLiteral("r-") + QString::number(b.recipients.size()), email, state});
    (state == SyncInviteState::queued ? b.counts.queued : state == SyncInviteState::failed ? b.counts.failed : b.counts.sent) =
        emails.size();
    return b;
}

// Stands in for the account service behind AccountController. Submissions are recorded and then
// answered according to the fields a test sets, so one test can change the script between calls.
struct InviteService : quenmar::testing::EmptyAccountClient
{
    QList<QUuid> requestIDs;
    QList<QStringList> recipients;
    QList<std::optional<QString>> notes;
    // A set failure is thrown on every call until the test puts it back to nullptr. Submissions
    // and status polls fail independently of each other.
    std::exception_ptr failure, statusFailure;
    // When set, holds a submission open until the test ends the gate, which lets the test act
    // while the request is outstanding.
    std::shared_ptr<Gate> gate;
    SyncInviteState answer = SyncInviteState::sent;
    // Each status call uses up one entry. Once the list is empty the answer is a default-made
    // batch, so a test sets an entry before the clock reaches the poll that needs it.
    QList<SyncInviteBatch> statuses; // answered in turn
    int statusCalls = 0, retries = 0;

    QCoro::Task<bool> invitationsEnabled(QString, std::stop_token) override { co_return true; }
    QCoro::Task<SyncInviteBatch> sendInvitations(QUuid id, QStringList to, std::optional<QString> note, QString,
                                                 std::stop_token) override
    {
        // Recorded before the gate and the failure, so a submission that is held or fails still
        // leaves its identifier, recipients and note to compare.
        requestIDs.append(id);
        recipients.append(to);
        notes.append(note);
        // A gate that has already ended is skipped, because awaiting a signal that was emitted
        // earlier would not resume.
        if (gate && !gate->ended)
            co_await qCoro(gate.get(), &Gate::finished);
        // Checked after the gate, so a failure set while the submission is held still applies.
        if (failure)
            std::rethrow_exception(failure);
        co_return batchOf(to, answer);
    }
    QCoro::Task<SyncInviteBatch> invitationStatus(QString, QString, std::stop_token) override
    {
        // Counted before the throw, so tests can wait for a failed poll just as for a good one.
        ++statusCalls;
        if (statusFailure)
            std::rethrow_exception(statusFailure);
        co_return statuses.isEmpty() ? SyncInviteBatch{} : statuses.takeFirst();
    }
    // Answers with a queued batch whatever was asked, which gives the controller something to poll
    // for again.
    QCoro::Task<SyncInviteBatch> retryInvitations(QString, QString, std::stop_token) override
    {
        ++retries;
        co_return batchOf({QStringLiteral("grace@example.com")}, SyncInviteState::queued);
    }
};

// Members are destroyed in reverse order: the controller goes before the account it points to, and
// the clock outlives them all.
struct Invites : ::testing::Test
{
    ManualClock clock;
    std::shared_ptr<InviteService> service = std::make_shared<InviteService>();
    std::unique_ptr<AccountController> account;
    std::unique_ptr<InviteController> invites;

    void SetUp() override
    {
        account = accountOver(service);
        // The controller gets the manual clock, so its poll delays pass only when a test advances
        // it.
        invites = std::make_unique<InviteController>(account.get(), &clock);
    }
    // A cancelled poll's sleep ends from the event loop, before the clock goes.
    void TearDown() override
    {
        invites.reset();
        drain();
    }
    // The addresses in chip order, so comparisons also check that new ones are added at the end.
    QStringList emails() const
    {
        QStringList list;
        for (const InviteChip &chip : invites->chips())
            list.append(chip.email);
        return list;
    }
};

TEST_F(Invites, CommittingTurnsTheDraftIntoChipsAndCountsDuplicates)
{
    // The rows run in turn on one controller, so each chips column is the whole list so far. Grace
    // from the third row makes the fourth row's upper-case form a duplicate, and the last row's
    // three kens leave one chip and two duplicates. A blank draft is left as typed, while one of
    // separators only is cleared.
    const struct
    {
        QString draft;
        QStringList chips;
        std::optional<QString> notice;
        QString draftAfter;
    } rows[] = {
        {QStringLiteral("  \n "), {}, std::nullopt, QStringLiteral("  \n ")},
        {QStringLiteral(",;,"), {}, std::nullopt, QString()},
        {QStringLiteral("Grace@Example.com, linus@example.org"), {QStringLiteral("grace@example.com"), QStringLiteral("linus@example.org")},
         std::nullopt, QString()},
        {QStringLiteral("GRACE@example.com"), {QStringLiteral("grace@example.com"), QStringLiteral("linus@example.org")},
         QStringLiteral("1 duplicate address removed."), QString()},
        {QStringLiteral("ken@example.net ken@example.net; ken@example.net"),
         {QStringLiteral("grace@example.com"), QStringLiteral("linus@example.org"), QStringLiteral("ken@example.net")},
         QStringLiteral("2 duplicate addresses removed."), QString()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.draft.toStdString());
        invites->setDraft(row.draft);
        invites->commit();
        EXPECT_EQ(emails(), row.chips);
        EXPECT_EQ(invites->notice(), row.notice);
        EXPECT_EQ(invites->draft(), row.draftAfter);
    }
    // The last row left a duplicate notice behind; removing a chip clears it.
    invites->remove(QStringLiteral("linus@example.org"));
    EXPECT_EQ(emails(), (QStringList{QStringLiteral("grace@example.com"), QStringLiteral("ken@example.net")}));
    EXPECT_EQ(invites->notice(), std::nullopt);
}

TEST_F(Invites, LimitsAndTheNoteDecideWhetherItCanSend)
{
    // Text that is not an address still becomes a chip, so it can be seen and removed, but it
    // blocks sending.
    invites->setDraft(QStringLiteral("not-an-address"));
    invites->commit();
    EXPECT_EQ(invites->invalidCount(), 1);
    EXPECT_FALSE(invites->canSend());
    // Calling send directly, past canSend, must also refuse: it sets the sentence and the service
    // records no request.
    settled(invites->send());
    EXPECT_EQ(invites->error(), InviteController::fixAddressesSentence);
    EXPECT_TRUE(service->requestIDs.isEmpty());
    invites->remove(QStringLiteral("not-an-address"));

    // One short of the limit of 20, so the drafts below tip the total either way without being
    // committed.
    QStringList nineteen;
    for (int n = 0; n < 19; ++n)
        nineteen << QStringLiteral("friend%1@example.com").arg(n);
    invites->setDraft(nineteen.join(u' '));
    invites->commit();
    // 19 chips and 2 draft addresses make 21, one too many.
    invites->setDraft(QStringLiteral("a@example.com b@example.com"));
    EXPECT_EQ(invites->overLimit(), 1);
    // Committing would fold the repeat into one chip, but the limit counts the draft before that:
    // 19 + 2 is again 21.
    invites->setDraft(QStringLiteral("a@example.com a@example.com"));
    EXPECT_EQ(invites->overLimit(), 1) << "repeats inside the draft count each time";
    // 19 + 1 is exactly 20, which is allowed, and an uncommitted draft is enough to send.
    invites->setDraft(QStringLiteral("a@example.com"));
    EXPECT_EQ(invites->overLimit(), 0);
    EXPECT_TRUE(invites->canSend());

    // The note counts as trimmed, in characters.
    invites->setNote(QStringLiteral("\n\n   ") + QString(280, u'é') + QStringLiteral("   \n"));
    EXPECT_TRUE(invites->canSend());
    // One character over the 280 allowed, with no white space to trim away.
    invites->setNote(QString(281, u'x'));
    EXPECT_FALSE(invites->canSend());
    invites->setNote(QString());

    // The second argument makes the sender unverified.
    account->setSession(session(ada, false));
    EXPECT_EQ(invites->chips().size(), 0) << "a session change resets";
    // The reset emptied the list, so an address is entered again; otherwise canSend would be false
    // merely for want of recipients.
    invites->setDraft(QStringLiteral("grace@example.com"));
    EXPECT_FALSE(invites->canSend()) << "an unverified sender";
    // Signed out, there is no user to name, so the sender falls back to a general word.
    account->setSession(std::nullopt);
    EXPECT_EQ(invites->senderName(), u"Someone");
    EXPECT_FALSE(invites->verified());
}

TEST_F(Invites, ARepeatedSubmissionCarriesTheSameRequestIdentifier)
{
    // Stays in place for the first three submissions, which all fail after the service has
    // recorded them.
    service->failure = std::make_exception_ptr(NativeIssue(QStringLiteral("The account connection failed.")));
    invites->setDraft(QStringLiteral("grace@example.com, linus@example.org"));
    invites->setNote(QStringLiteral("  Try this \r\n"));
    settled(invites->send());
    EXPECT_EQ(invites->error(), u"The account connection failed.");
    EXPECT_EQ(invites->chips().size(), 2) << "a failure keeps what was typed";
    // The same recipients in another order and the same note.
    invites->remove(QStringLiteral("grace@example.com"));
    invites->setDraft(QStringLiteral("grace@example.com"));
    settled(invites->send());
    // An assertion rather than an expectation, because the next lines index into the list.
    ASSERT_EQ(service->requestIDs.size(), 2);
    EXPECT_EQ(service->requestIDs[0], service->requestIDs[1]);
    EXPECT_EQ(service->notes[0], u"Try this");
    // A changed note makes it a different submission, so the third identifier must be new even
    // though the recipients are the same.
    invites->setNote(QStringLiteral("Another note"));
    settled(invites->send());
    EXPECT_NE(service->requestIDs[2], service->requestIDs[1]);

    service->failure = nullptr;
    // White space alone trims to nothing, so the service must receive no note at all instead of an
    // empty string.
    invites->setNote(QStringLiteral("   "));
    settled(invites->send());
    EXPECT_EQ(service->notes.last(), std::nullopt) << "an empty note is no note";
    EXPECT_TRUE(invites->chips().isEmpty());
    EXPECT_EQ(invites->resultLine(), invites->batch()->resultLine());
    EXPECT_FALSE(invites->polling()) << "everything was sent at once";
    // The same recipients, again without a note, as in the fourth submission at index 3. Only the
    // success in between separates them, and it is enough for a new identifier.
    invites->setDraft(QStringLiteral("grace@example.com, linus@example.org"));
    settled(invites->send());
    EXPECT_NE(service->requestIDs.last(), service->requestIDs[3]) << "a new submission after a success";
}

TEST_F(Invites, AQueuedBatchIsPolledUntilNothingWaitsAndAFailedPollWaitsLonger)
{
    // A queued answer leaves a recipient waiting, which is what starts the polling.
    service->answer = SyncInviteState::queued;
    invites->setDraft(QStringLiteral("grace@example.com"));
    settled(invites->send());
    ASSERT_TRUE(invites->polling());
    // Can be set after sending, because no poll runs until the clock is advanced.
    service->statuses = {batchOf({QStringLiteral("grace@example.com")}, SyncInviteState::queued)};
    // Waits until the poll's sleep is registered with the clock. Advancing earlier would pass no
    // deadline, and the sleep would then start from the later time.
    ASSERT_TRUE(eventually([&] { return clock.pendingDeadlines().size() == 1; }));
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(eventually([&] { return service->statusCalls == 1; }));

    // The first poll still found the address queued, so a second follows 3 s later, and this one
    // fails.
    service->statusFailure = std::make_exception_ptr(NativeIssue(QStringLiteral("The account connection failed.")));
    ASSERT_TRUE(eventually([&] { return clock.pendingDeadlines().size() == 1; }));
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(eventually([&] { return service->statusCalls == 2; }));
    EXPECT_EQ(invites->error(), std::nullopt) << "a failed poll shows nothing";
    ASSERT_TRUE(eventually([&] { return clock.pendingDeadlines().size() == 1; }));
    // 4 s is past the usual 3 s but short of the longer wait; the drain gives a poll that came too
    // early the chance to show up in the count.
    clock.advance(std::chrono::seconds(4));
    drain();
    EXPECT_EQ(service->statusCalls, 2) << "after a failure the next poll waits 5 s";
    service->statusFailure = nullptr;
    // In place before the last second passes: 4 s + 1 s reaches the 5 s deadline and the third
    // poll takes this answer.
    service->statuses = {batchOf({QStringLiteral("grace@example.com")}, SyncInviteState::sent)};
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return service->statusCalls == 3; }));
    ASSERT_TRUE(eventually([&] { return !invites->polling(); }));
    EXPECT_EQ(invites->batch()->counts.sent, 1);

    // Polling had stopped. The retry's queued batch replaces the finished one and starts it again.
    settled(invites->retryFailed());
    EXPECT_EQ(service->retries, 1);
    EXPECT_TRUE(invites->polling());
}

TEST_F(Invites, ASignOutDuringASubmissionWritesNothingBack)
{
    // Keeps the submission open across the sign-out below.
    service->gate = std::make_shared<Gate>();
    invites->setDraft(QStringLiteral("grace@example.com"));
    // The task is kept instead of awaited, so the test can go on while the request is held.
    auto sending = invites->send();
    drain();
    EXPECT_TRUE(invites->busy());
    // The sign-out clears busy at once, without waiting for the outstanding reply.
    account->setSession(std::nullopt);
    EXPECT_FALSE(invites->busy());
    // The service now answers with a good batch. It belongs to the session that ended, so neither
    // busy, error nor batch may change.
    service->gate->end();
    settled(std::move(sending));
    EXPECT_FALSE(invites->busy());
    EXPECT_EQ(invites->error(), std::nullopt);
    EXPECT_EQ(invites->batch(), std::nullopt);
    settled(invites->retryFailed());
    EXPECT_EQ(service->retries, 0) << "no batch";
    // The scripted service says yes to everyone, so the refusal can only come from there being no
    // session.
    settled(invites->loadConfig());
    EXPECT_FALSE(invites->enabled()) << "signed out";
    account->setSession(session());
    settled(invites->loadConfig());
    EXPECT_TRUE(invites->enabled());
}

// Against the loopback account service over HTTP: a submission the service applied but whose reply
// was cut is sent again under the same request identifier and sends nothing twice.
TEST(InvitesOnTheService, ARepeatAfterACutReplyReusesTheBatchAndPollingFollowsDelivery)
{
    // A proxy set in the environment could otherwise be given the loopback requests.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    quenmar::testing::TestAccountService service;
    ASSERT_TRUE(service.listen());
    const auto ada = service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("Ada Lovelace"));
    ManualClock clock;
    AccountController::Dependencies d;
    d.clientFactory = [](const SyncOrigin &origin) {
        return std::make_shared<SyncClient>(origin, std::make_shared<URLSessionSyncTransport>(), SyncClient::Client::desktop, std::nullopt);
    };
    d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
    AccountController account(service.origin(), std::move(d));
    // The fixture's session supplies the rest, but the user and token must be ones this service
    // issued, and both are set before the account takes the session.
    SyncSession s = session();
    s.user.id = ada.id;
    s.token = service.issueToken(ada.id);
    account.setSession(s);
    // Declared last, so it is destroyed before the account and clock it points to.
    InviteController invites(&account, &clock);

    settled(invites.loadConfig());
    EXPECT_TRUE(invites.enabled());
    // The sign-in also loads the account's instructions; that reply must not take the cut meant for the invitation.
    ASSERT_TRUE(eventually([&] {
        const auto &log = service.requests();
        return std::any_of(log.cbegin(), log.cend(), [](const auto &r) { return r.path() == "/api/v1/quenmar/instructions"; });
    }));
    service.undeliverable = {QStringLiteral("linus@example.org")};
    // Without its id the reply cannot be used, though the batch already exists on the service. The
    // hook is not cleared here, yet the repeat below succeeds, so it spoils one reply only.
    service.tamper = [](QJsonObject &reply) { reply.remove(QStringLiteral("id")); }; // the reply is cut
    invites.setDraft(QStringLiteral("grace@example.com linus@example.org"));
    settled(invites.send());
    EXPECT_TRUE(invites.error().has_value());
    EXPECT_EQ(service.invitations().size(), 1) << "the service applied it";
    settled(invites.send());
    EXPECT_EQ(invites.error(), std::nullopt);
    ASSERT_EQ(service.invitations().size(), 1) << "the repeat reused the batch";
    // Read from the bodies the service received, so the identifier is checked as it went over
    // HTTP.
    QStringList requestIDs;
    for (const auto &request : service.requests())
        if (request.path() == "/api/v1/quenmar/invitations" && request.method == "POST")
            requestIDs.append(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("requestId")).toString());
    ASSERT_EQ(requestIDs.size(), 2);
    EXPECT_EQ(requestIDs[0], requestIDs[1]);

    // Polled every 3 s until nothing waits: one delivered, one failed; the retry delivers it.
    for (int poll = 0; poll < 2; ++poll) {
        ASSERT_TRUE(eventually([&] { return clock.pendingDeadlines().size() == 1; })) << poll;
        clock.advance(std::chrono::seconds(3));
        ASSERT_TRUE(eventually([&] { return service.invitations().first().deliveries == poll + 1; }));
    }
    ASSERT_TRUE(eventually([&] { return !invites.polling(); }));
    EXPECT_EQ(invites.resultLine(), u"1 sent · 1 need attention");
    // The retry puts the failed address back in the queue, so one more poll brings the deliveries
    // to 2 + 1 = 3 and the sent count to 2.
    settled(invites.retryFailed());
    ASSERT_TRUE(eventually([&] { return clock.pendingDeadlines().size() == 1; }));
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(eventually([&] { return invites.batch() && invites.batch()->counts.sent == 2; }));
    EXPECT_EQ(service.invitations().first().deliveries, 3) << "each address was sent once, the failed one again";
}

} // namespace
