/*
 * Checks how the store loads an account's writing instructions, keeps a draft while the user
 * edits, and saves it against the revision the edits began from. Most tests use the Store fixture:
 * a test scripts the transport's answers first, starts a load or save, lets it reach its wait with
 * settle, and then moves the manual clock. The last test runs two stores over HTTP against the
 * loopback service, to show that a conflict never ends in one device overwriting the other unseen.
 */
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/InstructionsStore.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <variant>

using namespace quenmar;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Answers each request after its scripted time on the manual clock, recording what was sent.
class TimedTransport : public SyncTransport
{
public:
    // One scripted answer; a time of 0 is given without sleeping on the clock at all.
    struct Answer
    {
        std::chrono::milliseconds after;
        std::variant<QByteArray, int> outcome; // bytes, or an HTTP failure status
    };

    // Keeps a reference, so the clock must outlive the transport.
    explicit TimedTransport(ManualClock &clock) : m_clock(clock) {}

    QList<SyncRequest> sent;
    QList<Answer> answers;

    void reply(QByteArray bytes, std::chrono::milliseconds after = 0ms) { answers.append({after, std::move(bytes)}); }
    void fail(int status, std::chrono::milliseconds after = 0ms) { answers.append({after, status}); }

    QCoro::Task<QByteArray> send(SyncRequest request, std::stop_token stop) override
    {
        // Recorded before any wait or failure, so the count includes requests that are still
        // running or were refused.
        sent.append(std::move(request));
        // The answer is taken before the sleep, so overlapping requests get theirs in the order
        // they were sent. With nothing scripted the request fails with 500, and a request the test
        // did not expect shows up as an error instead of hanging.
        const Answer answer = answers.isEmpty() ? Answer{0ms, 500} : answers.takeFirst();
        if (answer.after > 0ms) {
            QCoro::Task<> wait = m_clock.sleep(answer.after, stop);
            co_await wait;
        }
        if (const int *status = std::get_if<int>(&answer.outcome))
            throw SyncHTTPFailure(*status);
        co_return std::get<QByteArray>(answer.outcome);
    }

private:
    ManualClock &m_clock;
};

// Instructions with only the concise style set, used both as the service's text and as the
// expected draft.
SyncInstructions withConcise(const QString &text)
{
    SyncInstructions value;
    value.set(text, InstructionTarget::forStyle(WritingStyle::concise));
    return value;
}

QByteArray document(qint64 revision, const SyncInstructions &value)
{
    return Json::write(SyncInstructionsDocument{revision, value});
}

// Runs a few rounds of events so that a started load or save can get as far as its sleep. It has
// to come before clock.advance, which is meant to move a sleep that has already begun.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The members are built in this order and destroyed in reverse: the transport and the store both
// hold on to the clock, so it comes first and goes last.
struct Store : ::testing::Test
{
    ManualClock clock;
    std::shared_ptr<TimedTransport> transport = std::make_shared<TimedTransport>(clock);
    std::shared_ptr<SyncClient> client = std::make_shared<SyncClient>(
        SyncOrigin(u"https://accounts.example.com"_s), transport, SyncClient::Client::desktop, std::nullopt);
    bool signedIn = true;
    // The connection is asked for through this function, so a test can flip signedIn to play a
    // sign-out between two calls.
    InstructionsStore store{[this]() -> std::optional<InstructionsStore::Connection> {
                                if (!signedIn)
                                    return std::nullopt;
                                return InstructionsStore::Connection{client, QString(40, u't')};
                            },
                            clock};

    void loadAt(qint64 revision, const SyncInstructions &value)
    {
        // Scripted before the load starts; otherwise the load would get the default 500.
        transport->reply(document(revision, value));
        runUntilDone(store.load());
    }
};

TEST_F(Store, SaveRefusesWithoutDraftConnectionOrValidText)
{
    // Signed in, but without a load there is no draft to save.
    EXPECT_FALSE(runUntilDone(store.save())); // nothing loaded
    loadAt(0, {});
    signedIn = false;
    store.set(u"Short."_s, InstructionTarget::summary());
    EXPECT_FALSE(runUntilDone(store.save()));
    signedIn = true;
    // One character over the limit of 500. The refusal comes from the store itself, as the count
    // of requests below shows.
    store.set(QString(501, u'x'), InstructionTarget::summary());
    EXPECT_FALSE(runUntilDone(store.save()));
    EXPECT_EQ(store.error(), u"Each instruction can be up to 500 characters."_s);
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(transport->sent.size(), 1); // only the load
}

TEST_F(Store, LoadEditSaveAndDiscard)
{
    loadAt(0, {});
    EXPECT_TRUE(store.saved().has_value());
    EXPECT_FALSE(store.dirty());
    store.set(u"Be brief."_s, InstructionTarget::forStyle(WritingStyle::concise));
    EXPECT_TRUE(store.dirty());
    store.discard();
    EXPECT_FALSE(store.dirty());

    store.set(u"Be brief."_s, InstructionTarget::forStyle(WritingStyle::concise));
    transport->reply(document(1, withConcise(u"Be brief."_s)));
    EXPECT_TRUE(runUntilDone(store.save()));
    // The exact body: the revision from the load, and only the style that was set, with no empty
    // entries for the others.
    EXPECT_EQ(*transport->sent.last().body, "{\"expectedRevision\":0,\"value\":{\"styles\":{\"concise\":\"Be brief.\"}}}");
    EXPECT_EQ(store.saved()->revision, 1);
    EXPECT_EQ(store.message(), u"Instructions saved to your account."_s);
    EXPECT_FALSE(store.dirty());
    // What other code would use from now on is the text just saved.
    EXPECT_EQ(runUntilDone(store.frozen()), withConcise(u"Be brief."_s));

    // A failed save keeps the draft and shows the failure's sentence.
    store.set(u"Longer."_s, InstructionTarget::forStyle(WritingStyle::concise));
    transport->fail(500);
    EXPECT_FALSE(runUntilDone(store.save()));
    EXPECT_EQ(store.error(), SyncHTTPFailure(500).localizedDescription());
    EXPECT_EQ(store.draft(), withConcise(u"Longer."_s));
    EXPECT_FALSE(store.busy());
}

TEST_F(Store, ConflictReloadsSavedKeepsDraftAndSavesAgainstTheEditsBaseUntilDiscarded)
{
    loadAt(3, {});
    store.set(u"Mine."_s, InstructionTarget::forStyle(WritingStyle::concise));
    transport->fail(409);
    // A refused save fetches the account's current document itself, so the 409 must be followed by
    // a scripted answer for that second request.
    transport->reply(document(5, withConcise(u"Theirs."_s)));
    EXPECT_FALSE(runUntilDone(store.save()));
    EXPECT_EQ(store.error(), InstructionsStore::conflictMessage);
    EXPECT_EQ(store.saved()->revision, 5);
    // The two sides now differ on purpose: saved() is the other device's text at revision 5, the
    // draft is still the user's, based on revision 3.
    EXPECT_EQ(store.draft(), withConcise(u"Mine."_s));
    EXPECT_TRUE(store.dirty());
    EXPECT_FALSE(store.busy());

    // Saving again without looking at the other device's text is refused again.
    transport->fail(409);
    transport->reply(document(5, withConcise(u"Theirs."_s)));
    EXPECT_FALSE(runUntilDone(store.save()));
    // The last request is the reload, so the save is the one before it. It still names revision 3;
    // with the reloaded 5 it would be accepted and replace text the user never saw.
    EXPECT_TRUE(transport->sent.at(transport->sent.size() - 2).body->startsWith("{\"expectedRevision\":3,"));

    // Discard shows their text; what the user saves from there goes against its revision.
    store.discard();
    EXPECT_EQ(store.draft(), withConcise(u"Theirs."_s));
    store.set(u"Mine after all."_s, InstructionTarget::forStyle(WritingStyle::concise));
    transport->reply(document(6, withConcise(u"Mine after all."_s)));
    EXPECT_TRUE(runUntilDone(store.save()));
    // Discarding took over their text, and with it revision 5 as the base for the next edit.
    EXPECT_TRUE(transport->sent.last().body->startsWith("{\"expectedRevision\":5,"));
}

TEST_F(Store, WaitIsCappedAndTheLoadGoesOn)
{
    transport->reply(document(2, withConcise(u"Later."_s)), 3s);
    auto waiting = store.frozen();
    settle();
    clock.advance(1s);
    // The wait gives up after 1 s with no instructions, though the load needs 3 s. The store then
    // counts as not loaded, but the request is left running.
    EXPECT_EQ(runUntilDone(waiting), std::nullopt);
    EXPECT_TRUE(store.loadFailed());

    // A second caller shares the running load rather than starting another.
    auto again = store.ready(5s);
    settle();
    // 1 s and 2 s reach the 3 s of the scripted answer.
    clock.advance(2s);
    EXPECT_EQ(runUntilDone(again), withConcise(u"Later."_s));
    EXPECT_FALSE(store.loadFailed());
    EXPECT_EQ(transport->sent.size(), 1);
    // The capped wait's own sleep is never cancelled: let it run out before the clock goes.
    clock.advance(5s);
    settle();
}

TEST_F(Store, LoadFailureMarksNotLoaded)
{
    transport->fail(500);
    runUntilDone(store.load());
    EXPECT_TRUE(store.loadFailed());
    EXPECT_EQ(store.error(), SyncHTTPFailure(500).localizedDescription());
    // A failed load leaves nothing saved, rather than empty instructions that could be edited and
    // sent.
    EXPECT_FALSE(store.saved().has_value());
}

TEST_F(Store, LoadArrivingWhileEditingKeepsTheTyping)
{
    // Both loads bring revision 2. In the first the text is what the draft began from, so only the
    // number moves; in the second another device changed it, which is a conflict even though the
    // user typed in a different field.
    for (const auto &[loaded, conflict] : std::vector<std::pair<SyncInstructions, bool>>{
             {withConcise(u"Old."_s), false}, {withConcise(u"Moved."_s), true}}) {
        store.reset();
        loadAt(1, withConcise(u"Old."_s));
        store.reset();
        loadAt(1, withConcise(u"Old."_s));
        // A load starts (the settings page opens), then the user types before it answers.
        transport->reply(document(2, loaded), 2s);
        auto running = store.load();
        settle();
        // Typed after the request went out and before its answer, so the answer must not replace
        // the draft.
        store.set(u"Typed."_s, InstructionTarget::summary());
        clock.advance(2s);
        runUntilDone(running);
        EXPECT_EQ(store.saved()->revision, 2);
        EXPECT_EQ(store.draft()->summary, u"Typed."_s);
        EXPECT_TRUE(store.dirty());
        EXPECT_EQ(store.error(), conflict ? std::optional(InstructionsStore::conflictMessage) : std::nullopt);

        if (conflict) {
            // The save still goes against the revision the typing began from, and is refused.
            transport->fail(409);
            transport->reply(document(2, loaded));
            EXPECT_FALSE(runUntilDone(store.save()));
            // Second to last again, as the refused save is followed by a reload.
            EXPECT_TRUE(transport->sent.at(transport->sent.size() - 2).body->startsWith("{\"expectedRevision\":1,"));
        } else {
            transport->reply(document(3, store.draft().value()));
            EXPECT_TRUE(runUntilDone(store.save()));
            // With the text unchanged there was nothing to miss, so the edit moves on to revision
            // 2 and the save is accepted.
            EXPECT_TRUE(transport->sent.last().body->startsWith("{\"expectedRevision\":2,"));
        }
    }
}

TEST_F(Store, ResetDropsRunningLoadAndSave)
{
    transport->reply(document(1, withConcise(u"Old account."_s)), 2s);
    auto loading = store.load();
    settle();
    // A reset while the load is waiting, as when the account changes. The late answer belongs to
    // the old account and must not appear, nor count as a failure.
    store.reset();
    clock.advance(2s);
    runUntilDone(loading);
    EXPECT_FALSE(store.saved().has_value());
    EXPECT_FALSE(store.loadFailed());

    loadAt(1, {});
    store.set(u"Mine."_s, InstructionTarget::summary());
    // Built apart from the store, so that the scripted answer holds the text the save sends.
    SyncInstructions mine;
    mine.set(u"Mine."_s, InstructionTarget::summary());
    transport->reply(document(2, mine), 2s);
    auto saving = store.save();
    settle();
    EXPECT_TRUE(store.busy());
    store.reset();
    clock.advance(2s);
    // The answer was a success, but the save reports false: after the reset its result belongs to
    // nobody, and no message or saved text may remain.
    EXPECT_FALSE(runUntilDone(saving));
    EXPECT_FALSE(store.saved().has_value());
    EXPECT_FALSE(store.busy());
    EXPECT_FALSE(store.message().has_value());
}

TEST_F(Store, DestroyedDuringAWait)
{
    // A store of its own, since the fixture's cannot be destroyed in the middle of a test.
    auto owned = std::make_unique<InstructionsStore>(
        [this]() -> std::optional<InstructionsStore::Connection> { return InstructionsStore::Connection{client, QString(40, u't')}; },
        clock);
    transport->reply(document(1, {}), 3s);
    auto waiting = owned->ready(1s);
    settle();
    owned.reset();
    // Passes both the 1 s cap and the 3 s answer after the store is gone. The waiting caller must
    // still finish, without instructions.
    clock.advance(3s);
    EXPECT_EQ(runUntilDone(waiting), std::nullopt);
}

// Two devices of one account against the loopback service: the other device's text is never
// replaced by a save the user made without seeing it.
TEST(InstructionsOnTheService, AConflictIsNeverFollowedByASilentOverwrite)
{
    // A proxy set in the environment could catch the requests meant for the loopback address.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    quenmar::testing::TestAccountService service;
    ASSERT_TRUE(service.listen());
    const auto account = service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada"_s);
    const QString token = service.issueToken(account.id);
    // Each device has its own client and store but the same token, so the two share nothing except
    // the account on the service. The closure holds the client and keeps it alive as long as the
    // store.
    auto device = [&] {
        auto client = std::make_shared<SyncClient>(SyncOrigin(service.origin()), std::make_shared<URLSessionSyncTransport>(),
                                                   SyncClient::Client::desktop, std::nullopt);
        return std::make_unique<InstructionsStore>(
            [client, token] { return std::optional(InstructionsStore::Connection{client, token}); }, Clock::continuous());
    };
    const auto here = device();
    const auto there = device();
    // Reads the service's memory directly, so the check does not depend on either store.
    auto stored = [&] { return service.library(account.id).instructions.value(u"styles"_s).toObject().value(u"concise"_s); };

    // Each path to the conflict: a refused save, and a load answering while the user types.
    for (const bool typingDuringLoad : {false, true}) {
        SCOPED_TRACE(typingDuringLoad ? "load while typing" : "refused save");
        // The second pass reuses both stores while the service keeps its text, so both devices
        // must load again and begin at the same revision.
        here->reset();
        there->reset();
        runUntilDone(here->load(), 10s);
        runUntilDone(there->load(), 10s);
        there->set(u"Theirs."_s, InstructionTarget::forStyle(WritingStyle::concise));
        ASSERT_TRUE(runUntilDone(there->save(), 10s));

        if (typingDuringLoad) {
            auto loading = here->load();
            // Set before events run again, so the edit falls between the start of the load and its
            // answer, which brings "Theirs." in place of the text loaded before.
            here->set(u"Mine."_s, InstructionTarget::forStyle(WritingStyle::concise));
            runUntilDone(std::move(loading), 10s);
            EXPECT_EQ(here->error(), InstructionsStore::conflictMessage);
        } else {
            here->set(u"Mine."_s, InstructionTarget::forStyle(WritingStyle::concise));
            EXPECT_FALSE(runUntilDone(here->save(), 10s));
        }
        // However often the user presses Save, the other device's text stays.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_FALSE(runUntilDone(here->save(), 10s));
            EXPECT_EQ(here->error(), InstructionsStore::conflictMessage);
            EXPECT_EQ(stored(), u"Theirs."_s);
            EXPECT_EQ(here->draft()->instruction(WritingStyle::concise), u"Mine."_s);
        }

        // Discard shows their text; a save made from it is the user's choice and is kept.
        here->discard();
        EXPECT_EQ(here->draft()->instruction(WritingStyle::concise), u"Theirs."_s);
        here->set(u"Mine, having read theirs."_s, InstructionTarget::forStyle(WritingStyle::concise));
        EXPECT_TRUE(runUntilDone(here->save(), 10s));
        // Shows that the refusals do not lock the user out: once the other text has been taken
        // over by discarding, the same device can save again.
        EXPECT_EQ(stored(), u"Mine, having read theirs."_s);
    }
}

} // namespace
