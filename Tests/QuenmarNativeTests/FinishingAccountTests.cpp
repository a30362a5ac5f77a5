/*
 * Runs AI cleanup from a complete session model through a real client to an account service on the
 * loopback address, and checks what is saved and what was sent. A cleanup request reaches the
 * service's responder, which notes its text in asked and lets the test's relay function choose the
 * reply. The dictation test speaks one sentence per scripted reply and reads the newest saved
 * transcript. The meeting tests save a three-paragraph meeting, polish it and compare the history,
 * the paragraph cache and the account's copy. A test has to set relay before it triggers a
 * cleanup, because requests without a scripted answer get a 500.
 */
#include "DictationSessionFixture.h"
#include "FinishingFakes.h"

#include "QuenmarNative/Finishing/TranscriptFinishing.h"

#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/History/DictationSummary.h"
#include "QuenmarCore/Meetings/MeetingCleanBlock.h"
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Support/InternetDateTime.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"

#include "TestAccountService.h"

#include <QJsonDocument>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Requests on other paths are left to the service itself, which is how its library of notes stays
// reachable.
const QByteArray cleanupPath = "/api/v1/quenmar/ai/cleanup";

// Replies travel over real sockets, so this waits in real time, up to ten seconds, and keeps the
// event loop turning meanwhile. The session's own clock is not moved by it. On expiry it returns
// false, so the asserting test fails instead of hanging.
bool waitLong(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The relay's usual answer: the sentence with a capital and a full stop.
QString tidied(QString text)
{
    // An empty text has no first character to raise, so it is skipped. "sounds good to me" comes
    // back as "Sounds good to me."
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text.endsWith(u'.') ? text : text + u'.';
}

ScriptedReply answer(const QString &text)
{
    return ScriptedReply::status(200, FakeCloud::reply(text), {{"Content-Type", "application/json"}});
}

// The account service on 127.0.0.1 with one signed-in account, whose AI relay answers cleanups
// through `relay` by the text each request asks about.
struct AccountRoad : ::testing::Test
{
    TestAccountService service;
    std::shared_ptr<SyncClient> client;
    QUuid account;
    QString token;
    // Chooses the reply for a cleanup by its text. When it is unset or returns nothing, the
    // request gets a 500, so a paragraph that a test did not expect to be sent shows up as a
    // failure.
    std::function<std::optional<ScriptedReply>(const QString &text)> relay;
    // The text of each cleanup request in order of arrival, noted before the relay is consulted,
    // so refused and failed requests count too.
    QStringList asked;

    static void SetUpTestSuite()
    {
        // A proxy set in the environment could divert the requests meant for 127.0.0.1.
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
    }

    void SetUp() override
    {
        // The service must listen first, because the client is then built with the service's
        // origin.
        ASSERT_TRUE(service.listen());
        client = std::make_shared<SyncClient>(SyncOrigin(service.origin()), std::make_shared<URLSessionSyncTransport>(),
                                              SyncClient::Client::desktop, std::nullopt);
        account = service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada"_s).id;
        token = service.issueToken(account);
        service.responder = [this](const ReceivedRequest &request) -> std::optional<ScriptedReply> {
            // Returning nothing means this request is not scripted here.
            if (request.path() != cleanupPath)
                return std::nullopt;
            const QString text = QJsonDocument::fromJson(request.body).object().value(u"text"_s).toString();
            asked.append(text);
            if (relay)
                if (auto reply = relay(text))
                    return reply;
            return ScriptedReply::status(500, R"({"error":"unexpected"})");
        };
    }

    // A loaded model whose cloud cleanup goes through the account, with Linux's on-device engine.
    std::unique_ptr<SessionRig> model(const std::function<void(NativeSettings &)> &edit = {})
    {
        // One account object serves both roads: its requester cleans dictations, and the model's
        // polishAccount() uses the same client and token for meetings.
        const PolishAccount through = PolishAccount::through(client, token, account);
        auto rig = std::make_unique<SessionRig>(true, [&](Services &s) {
            s.cloudRefiner = through.cleanupRequester();
            s.refiner = nullptr;
        });
        rig->model().installTranscriptFinishing();
        rig->model().polishAccount() = through;
        rig->setSettings([&](NativeSettings &s) {
            s.intelligentCleanup = true;
            s.cleanupProvider = SpeechProvider::openAI;
            s.autoPaste = false;
            // The caller's edit runs last, so it can override the settings made above.
            if (edit)
                edit(s);
        });
        return rig;
    }
};

TEST_F(AccountRoad, EveryRelayReplyKeepsTheWordsWithItsSentence)
{
    const QString words = u"we ship 3 boxes on friday"_s;
    const QString ruleCleaned = u"We ship 3 boxes on friday"_s; // the rules' text, saved whenever cleanup fails
    const QString couldNotFinish = u"Cleanup could not finish. Your words are kept."_s;
    // This is the same moment as resetsAt in the scripted quota reply. The expected sentence is
    // built with the app's own formatter, so the test does not depend on the locale or time zone
    // it runs in.
    const Date resets = *InternetDateTime::parse(u"2026-03-02T00:00:00Z"_s);
    const QString quota = u"Free limit reached — resets "_s + UsageLimitReached::resetText(resets, QLocale())
                          + u". Use on-device dictation meanwhile."_s;
    struct Case
    {
        const char *name;
        ScriptedReply reply;
        std::optional<QString> text; // none: the rule-cleaned words
        // None means a plain "Saved"; otherwise the status line reads "Saved" followed by this
        // notice.
        std::optional<QString> notice;
        // When set, the session clock jumps nine seconds once the request has reached the service.
        bool late = false;
    };
    // Only the first reply changes the saved words. The relay's own refusal carries a reason in
    // its header and gets a specific sentence, and the quota gets its reset time; the other
    // failures share one general sentence.
    const Case cases[] = {
        {"accepted", answer(u"We ship 3 boxes on Friday."_s), u"We ship 3 boxes on Friday."_s, std::nullopt},
        {"the relay's guard refuses a changed number",
         ScriptedReply::status(502, R"({"error":"rejected"})", {{"x-quenmar-cleanup-rejection", "number-change"}}),
         std::nullopt, u"Cleanup changed a number or time. Original wording was kept."_s},
        // Our own guard stops a changed number the relay let through; its refusal is a plain failure.
        {"a changed number past the relay", answer(u"We ship 4 boxes on Friday."_s), std::nullopt, couldNotFinish},
        {"invalid JSON", ScriptedReply::status(200, "{\"status\":"), std::nullopt, couldNotFinish},
        {"oversize", ScriptedReply::status(200, QByteArray(300'000, ' ')), std::nullopt, couldNotFinish},
        {"empty", ScriptedReply::status(200, {}), std::nullopt, couldNotFinish},
        {"500", ScriptedReply::status(500, R"({"error":"internal"})"), std::nullopt, couldNotFinish},
        {"quota", ScriptedReply::status(429, R"({"code":"limit-reached","kind":"cleanup","resetsAt":"2026-03-02T00:00:00Z"})"),
         std::nullopt, quota},
        {"9 s late", ScriptedReply{{}, 0, false}, std::nullopt, couldNotFinish, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        const ScriptedReply reply = c.reply;
        relay = [reply](const QString &) { return reply; };
        // Each case has a fresh session, so the first entry of its history is the sentence just
        // spoken.
        auto r = model();
        r->listen();
        r->say(words, true);
        r->model().finish();
        // The clock may only be advanced after the request has arrived; moved earlier, the time
        // would pass before the cleanup was waiting for its answer.
        ASSERT_TRUE(waitLong([&] { return !asked.isEmpty(); }));
        if (c.late)
            r->advance(9s);
        ASSERT_TRUE(waitLong([&] { return r->phase() == u"idle"_s; }));
        r->pump();
        const AppModel &m = r->model();
        ASSERT_FALSE(m.historyState().history.isEmpty());
        const SavedTranscript &saved = m.historyState().history.first();
        // Whatever the relay did, a text is saved: its answer when accepted, else "We ship 3 boxes
        // on friday", which is also the exact text that was sent.
        EXPECT_EQ(saved.text, c.text.value_or(ruleCleaned));
        EXPECT_EQ(saved.cleanupNotice, c.notice);
        EXPECT_EQ(m.status(), c.notice ? u"Saved "_s + *c.notice : u"Saved"_s);
        EXPECT_EQ(asked, QStringList{ruleCleaned}); // one request, never resent
        EXPECT_FALSE(m.error());
        r->advance(1s); // a shown correction's fade ends
    }
}

// A meeting of two voices, Ada twice and Bo between, saved in the model's store.
SavedTranscript saveMeeting(SessionRig &r)
{
    SavedTranscript t;
    t.id = QUuid::createUuid();
    t.mode = CaptureMode::meeting;
    t.title = u"Meeting"_s;
    t.createdAt = Date{789912000};
    t.duration = 9;
    const QUuid ada = QUuid::createUuid(), bo = QUuid::createUuid();
    // Three turns of three seconds fill the nine-second meeting. The voice changes at 3 and at 6,
    // so each turn becomes a paragraph of its own.
    t.segments = {
        TranscriptSegment{QUuid::createUuid(), u"we ship 3 boxes on friday"_s, 0, 3, AudioChannel::microphone, ada, {}, {}},
        TranscriptSegment{QUuid::createUuid(), u"sounds good to me"_s, 3, 3, AudioChannel::system, bo, {}, {}},
        TranscriptSegment{QUuid::createUuid(), u"then we write the notes"_s, 6, 3, AudioChannel::microphone, ada, {}, {}},
    };
    t.speakers = {MeetingSpeaker{ada, u"Ada"_s, AudioChannel::microphone, std::nullopt, std::nullopt, std::nullopt},
                  MeetingSpeaker{bo, u"Bo"_s, AudioChannel::system, std::nullopt, std::nullopt, std::nullopt}};
    // The arguments 500 and true must match those in Paragraphs, or the saved text and the
    // expected paragraphs would be divided differently.
    t.text = MeetingNotesPolicy::readableText(t.segments, 500, true);
    t.delivery = u"Saved"_s;
    // The append goes to the store, and applying a snapshot then brings the meeting into the
    // model's history, where polishing and inHistory() find it.
    runUntilDone(r.model().store()->append(t, true));
    r.model().applyStoreSnapshot(runUntilDone(r.model().store()->snapshot()), false);
    return t;
}

// Returns a copy of the transcript as it stands now, so callers ask again after each wait. They
// dereference the result directly, which relies on the meeting having been saved first.
std::optional<SavedTranscript> inHistory(const SessionRig &r, const QUuid &id)
{
    for (const SavedTranscript &t : r.model().historyState().history)
        if (t.id == id)
            return t;
    return std::nullopt;
}

// The readable paragraphs of a transcript and their digests, at matching indexes. The digest of
// the original paragraph is the key under which both the local paragraph cache and the account's
// map hold the cleaned text.
struct Paragraphs
{
    QStringList texts;
    QStringList digests;
    explicit Paragraphs(const SavedTranscript &t)
    {
        for (const auto &p : MeetingNotesPolicy::readableParagraphs(t.segments, 500, true)) {
            texts.append(p.text);
            digests.append(DictationSummary::digest(p.text));
        }
    }
};

TEST_F(AccountRoad, ATwoVoiceMeetingIsPolishedWithTheAccountsCheckedParagraphs)
{
    auto r = model();
    const SavedTranscript meeting = saveMeeting(*r);
    const Paragraphs p(meeting);
    // The indexes 0 to 2 are used from here on, so any other count must end the test.
    ASSERT_EQ(p.texts.size(), 3);
    // The account's copy: a hostile first paragraph, a good second one, nothing for the third.
    const QString hostile = u"We cancel the launch and fire everyone."_s;
    const QString second = u"Sounds good to me."_s;
    const QString note = QUuid(meeting.id).toString(QUuid::WithoutBraces).toLower();
    // The account already holds this meeting, with readable entries for the first two paragraphs
    // and none for the third.
    service.library(account).notes.insert(
        note, {3, QJsonDocument::fromJson(Json::write(SyncNoteContent::fromTranscript(meeting))).object(),
               u"2026-01-12T10:00:00Z"_s, u"2026-01-12T10:00:00Z"_s,
               QJsonObject{{p.digests[0], hostile}, {p.digests[1], second}}, false});
    // The second paragraph has no answer here. If it were sent it would get a 500 and the polish
    // would fail, so success means that the account's copy was used.
    const QHash<QString, QString> cleaned{{p.texts[0], u"We ship 3 boxes on Friday."_s},
                                          {p.texts[2], u"Then we write the notes."_s}};
    relay = [cleaned](const QString &text) -> std::optional<ScriptedReply> {
        if (!cleaned.contains(text))
            return std::nullopt;
        return answer(cleaned.value(text));
    };

    r->model().polishMeeting(meeting.id);
    ASSERT_TRUE(waitLong([&] { return r->model().meetingPolishing().isEmpty(); }));
    // The polish can leave the running list before its result reaches the history, so the saved
    // text needs a wait of its own.
    ASSERT_TRUE(waitLong([&] { return inHistory(*r, meeting.id)->readableSource.has_value(); }));
    // Paragraphs are saved in normalized form, so the expected texts go through the same function.
    const QStringList expected{MeetingCleanBlock::normalize(cleaned.value(p.texts[0])), MeetingCleanBlock::normalize(second),
                               MeetingCleanBlock::normalize(cleaned.value(p.texts[2]))};
    const SavedTranscript polished = *inHistory(*r, meeting.id);
    EXPECT_EQ(polished.text, expected.join(u"\n\n"_s));
    EXPECT_EQ(r->model().meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Idle{}});
    // The hostile entry was not taken: its paragraph went to the relay; the good one did not.
    asked.sort();
    // The order in which the two requests arrive is not fixed, so both lists are sorted before
    // they are compared.
    QStringList sent{p.texts[0], p.texts[2]};
    sent.sort();
    EXPECT_EQ(asked, sent);
    ASSERT_TRUE(polished.paragraphCache);
    EXPECT_EQ(polished.paragraphCache->entries,
              (QMap<QString, QString>{{p.digests[0], expected[0]}, {p.digests[1], expected[1]}, {p.digests[2], expected[2]}}));

    // The account's map gains the new paragraph, and ours replaces the hostile entry.
    ASSERT_TRUE(waitLong([&] { return service.library(account).notes.value(note).readable.contains(p.digests[2]); }));
    // Exactly three entries may remain: the hostile text under the first digest is overwritten,
    // the second stays and the third is added.
    EXPECT_EQ(service.library(account).notes.value(note).readable,
              (QJsonObject{{p.digests[0], expected[0]}, {p.digests[1], expected[1]}, {p.digests[2], expected[2]}}));
}

TEST_F(AccountRoad, ARefusedTokenLeavesThePolishSignedOutAndTheRetrySendsOnlyWhatIsMissing)
{
    auto r = model();
    const SavedTranscript meeting = saveMeeting(*r);
    const Paragraphs p(meeting);
    // The relay captures this flag by reference, so setting it later changes the answers without
    // installing a new relay.
    bool signedIn = false;
    relay = [&](const QString &text) -> std::optional<ScriptedReply> {
        // Only the first paragraph meets the refused token. The other two are answered, which is
        // why two entries are cached after the failed run.
        if (text == p.texts[0] && !signedIn)
            return ScriptedReply::status(401, R"({"error":"unauthorized"})");
        return answer(tidied(text));
    };
    r->model().polishMeeting(meeting.id);
    ASSERT_TRUE(waitLong([&] { return r->model().meetingPolishing().isEmpty(); }));
    EXPECT_EQ(r->model().meetingCleanup(meeting.id),
              MeetingCleanup{MeetingCleanup::Failed{MeetingCleanup::Reason::signedOut}});
    ASSERT_TRUE(waitLong([&] { return inHistory(*r, meeting.id)->paragraphCache.has_value(); }));
    // As long as one paragraph is missing, the meeting keeps its original text and has no
    // readableSource; the finished paragraphs wait in the cache.
    EXPECT_EQ(inHistory(*r, meeting.id)->text, meeting.text);
    EXPECT_FALSE(inHistory(*r, meeting.id)->readableSource);
    EXPECT_EQ(inHistory(*r, meeting.id)->paragraphCache->entries.size(), 2);

    signedIn = true;
    // The first run's requests are cleared, so the list below shows what the retry alone sent:
    // just the first paragraph.
    asked.clear();
    r->model().polishMeeting(meeting.id);
    ASSERT_TRUE(waitLong([&] { return r->model().meetingPolishing().isEmpty(); }));
    ASSERT_TRUE(waitLong([&] { return inHistory(*r, meeting.id)->readableSource.has_value(); }));
    EXPECT_EQ(asked, QStringList{p.texts[0]});
    EXPECT_EQ(r->model().meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Idle{}});
}

} // namespace
