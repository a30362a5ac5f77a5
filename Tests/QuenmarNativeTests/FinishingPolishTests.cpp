/*
 * Drives MeetingPolish against a scripted host and a fake cloud, checking what gets stored, sent
 * and reported when a meeting's transcript is cleaned. A test puts transcripts and settings into
 * PolishHost, calls polishMeeting, then drains posted events with settle before reading the
 * recorded writes and requests. The two sides share the host's fields, so changing one between
 * calls changes what the next polish sees. The host is declared before the polisher in these
 * tests, so it outlives the object that refers to it. Pure rules, such as the settings key, the
 * size limits and the mapping of errors to reasons, are checked without the event loop.
 */
#include "QuenmarNative/Finishing/MeetingPolish.h"
#include "FinishingFakes.h"

#include "QuenmarAudio/AudioDeadline.h"
#include "QuenmarCore/History/DictationSummary.h"
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <QNetworkReply>

using namespace Qt::StringLiterals;

namespace quenmar {
namespace {

// Arguments of one applyMeetingReadableText call, kept as received. An empty text with a cache
// present is the partial result: some paragraphs were cleaned, but the transcript's words stay as
// they were.
struct Write
{
    QUuid id;
    qint64 revision = 0;
    QString digest;
    std::optional<QString> text;
    std::optional<ParagraphCleanupCache> cache;
};

// The getters return references to plain fields, so a test can alter settings, history or flags
// after the polisher is built. The coroutines contain no co_await, so none of them waits for the
// event loop; waiting in these tests comes from elsewhere, such as the fake cloud.
struct PolishHost final : MeetingPolishHost
{
    NativeSettings settings;
    bool blocked = false;
    bool stopping = false;
    QList<SavedTranscript> history;
    std::optional<QUuid> notebook;
    CleanupEngines engines;
    std::shared_ptr<FakeCloud> cloud = std::make_shared<FakeCloud>();
    // When set, asking for the refiner throws this, which imitates a cloud that cannot be used at
    // all, as opposed to a single request that fails.
    std::exception_ptr cloudUnavailable;
    std::optional<CloudReadable> account;
    QList<Write> writes;
    // Thrown by the store after the attempt has been recorded, so writes still shows that a store
    // was tried.
    std::exception_ptr writeError;
    int snapshots = 0;
    QList<QMap<QString, QString>> accountSaves;

    PolishHost()
    {
        // Both values are needed for a run to reach the fake cloud: cleanup that is switched off
        // starts nothing, and the key of default settings names onDevice rather than openAI.
        settings.intelligentCleanup = true;
        settings.speechProvider = SpeechProvider::openAI;
    }

    const NativeSettings &polishSettings() const override { return settings; }
    bool polishBlocked() const override { return blocked; }
    bool polishStopping() const override { return stopping; }
    const QList<SavedTranscript> &polishHistory() const override { return history; }
    // An empty optional never equals an id, so with no notebook set this is false for any meeting.
    bool notebookRecordingMeeting(const QUuid &id) const override { return notebook == id; }
    const CleanupEngines &polishEngines() const override { return engines; }
    std::shared_ptr<CloudTextRefining> polishCloudRefiner() override
    {
        if (cloudUnavailable)
            std::rethrow_exception(cloudUnavailable);
        // Hands out the same object the test holds, so requests, texts and scripted failures can
        // be read or changed while a polish is under way.
        return cloud;
    }
    QCoro::Task<std::optional<SavedTranscript>> persistedMeeting(QUuid id) override
    {
        for (const auto &t : std::as_const(history))
            if (t.id == id)
                co_return t;
        co_return std::nullopt;
    }
    QCoro::Task<SavedTranscript> applyMeetingReadableText(QUuid id, qint64 revision, QString digest,
                                                          std::optional<QString> text,
                                                          std::optional<ParagraphCleanupCache> cache) override
    {
        // Recorded before anything can fail. The revision and digest are not compared with the
        // history here; a stale write is imitated through writeError instead.
        writes.append(Write{id, revision, digest, text, cache});
        if (writeError)
            std::rethrow_exception(writeError);
        for (auto &t : history) {
            if (t.id != id)
                continue;
            // Only text is replaced, never the segments, so the paragraphs and their digests stay
            // the same and a later polish can find its cache entries again.
            if (text)
                t.text = *text;
            // The digest marks which source the readable text was made from. A partial result
            // clears it, so the next polish does not take the meeting for finished, while the
            // cache below is kept either way.
            t.readableSource = text ? std::optional<QString>(digest) : std::nullopt;
            t.readableVersion = 2;
            t.paragraphCache = cache;
            const SavedTranscript written = t; // a copy: the history keeps its record
            co_return written;
        }
        throw NativeIssue(u"This meeting is no longer available in history."_s);
    }
    QCoro::Task<> applyLatestSnapshot() override
    {
        ++snapshots;
        co_return;
    }
    // Ignores the id: whichever meeting is asked about gets the one scripted account copy.
    QCoro::Task<std::optional<CloudReadable>> cloudReadable(QUuid) override { co_return account; }
    QCoro::Task<> saveCloudReadable(QUuid, CloudReadable, QMap<QString, QString> ours, QSet<QString>) override
    {
        // Only the offered entries are noted and account is left alone, so a test that wants a
        // changed account copy must set it itself.
        accountSaves.append(ours);
        co_return;
    }
};

const QUuid ada = QUuid::fromString(u"00000000-0000-0000-0000-00000000000a"_s);
const QUuid bo = QUuid::fromString(u"00000000-0000-0000-0000-00000000000b"_s);

// Two voices, one turn each.
SavedTranscript twoVoices()
{
    SavedTranscript t;
    t.id = QUuid::createUuid();
    t.mode = CaptureMode::meeting;
    t.title = u"Meeting"_s;
    t.createdAt = Date{789912000};
    t.duration = 4;
    t.sourceRevision = 4;
    t.segments = {
        TranscriptSegment{QUuid::createUuid(), u"we ship on friday"_s, 0, 2, AudioChannel::microphone, ada, {}, {}},
        TranscriptSegment{QUuid::createUuid(), u"sounds good to me"_s, 2, 2, AudioChannel::system, bo, {}, {}},
    };
    t.speakers = {MeetingSpeaker{ada, u"Ada"_s, AudioChannel::microphone, std::nullopt, std::nullopt, std::nullopt},
                  MeetingSpeaker{bo, u"Bo"_s, AudioChannel::system, std::nullopt, std::nullopt, std::nullopt}};
    return t;
}

QStringList paragraphsOf(const SavedTranscript &t)
{
    QStringList texts;
    // Must split the segments as the polisher does. The tests use these strings as the fake
    // cloud's failure keys and, through their digests, as cache and account map keys, so another
    // split would match nothing.
    for (const auto &p : MeetingNotesPolicy::readableParagraphs(t.segments, 500, true))
        texts.append(p.text);
    return texts;
}

// Runs a fixed number of rounds instead of waiting for an outcome, so it also returns when the
// fake cloud is hanging. A longer chain of posted events than the rounds can carry would leave a
// polish unfinished and its expectations failing.
void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::sendPostedEvents();
}

TEST(MeetingPolish, SettingsKeyAndFingerprint)
{
    NativeSettings settings;
    EXPECT_EQ(MeetingPolishRules::settingsKey(settings), u"v2|onDevice|natural|"_s);
    settings.speechProvider = SpeechProvider::onDevice;
    settings.cleanupProvider = SpeechProvider::openAI;
    settings.defaultWritingStyle = WritingStyle::formal;
    settings.dictionary = {PhraseCorrection{QUuid::createUuid(), u"quen mar"_s, u"Quenmar"_s},
                           PhraseCorrection{QUuid::createUuid(), u"a"_s, u"b"_s}};
    // The chosen cleanup provider decides the second part, even with onDevice as speech provider.
    // Dictionary pairs follow in list order as heard=written, joined by a newline, so "quen mar"
    // and "a" give "quen mar=Quenmar\na=b".
    EXPECT_EQ(MeetingPolishRules::settingsKey(settings), u"v2|openAI|formal|quen mar=Quenmar\na=b"_s);
    EXPECT_EQ(MeetingPolishRules::fingerprint(settings), DictationSummary::digest(u"v2|openAI|formal|quen mar=Quenmar\na=b"_s));
}

TEST(MeetingPolish, SizeLimitsInCharactersAndBytes)
{
    EXPECT_FALSE(MeetingPolishRules::tooBig(QString(64'000, u'a')));
    EXPECT_TRUE(MeetingPolishRules::tooBig(QString(64'001, u'a')));
    // One character of fifteen bytes: the byte limit comes first.
    const QString heavy = u"e\u0301\u0301\u0301\u0301\u0301\u0301\u0301"_s;
    QString atLimit;
    for (int i = 0; i < 262'144 / 16; ++i)
        atLimit += heavy + u'a';
    EXPECT_FALSE(MeetingPolishRules::tooBig(atLimit));
    EXPECT_TRUE(MeetingPolishRules::tooBig(QString(atLimit + u'a')));

    PolishHost host;
    auto big = twoVoices();
    big.segments[0].text = QString(70'000, u'a');
    host.history = {big};
    MeetingPolish polish(host);
    polish.polishMeeting(big.id);
    // Checked before settle: the size is judged inside polishMeeting itself, and the zero requests
    // below show that nothing was sent later either.
    EXPECT_EQ(polish.meetingCleanup(big.id), MeetingCleanup{MeetingCleanup::Failed{MeetingCleanup::Reason::tooBig}});
    settle();
    EXPECT_EQ(host.cloud->requests, 0);
}

TEST(MeetingPolish, ReasonsForErrors)
{
    using R = MeetingCleanup::Reason;
    // Several rows fix which sign wins when two apply. A message with both a sign-in hint and a
    // missed response time counts as tooLong, and the second NativeIssue argument gives offline
    // even when the text says to sign in. Status 413 stays service, although a message saying the
    // meeting is too large gives tooBig.
    const std::pair<std::exception_ptr, R> cases[] = {
        {std::make_exception_ptr(SyncHTTPFailure(401)), R::signedOut},
        {std::make_exception_ptr(SyncHTTPFailure(500)), R::service},
        {std::make_exception_ptr(NativeIssue(u"No connection."_s, true)), R::offline},
        {std::make_exception_ptr(NativeIssue(u"Sign in to Quenmar to use cloud sentence improvement, summaries and questions."_s)),
         R::signedOut},
        {std::make_exception_ptr(NativeIssue(u"The meeting is too large for cleanup."_s)), R::tooBig},
        {std::make_exception_ptr(NativeIssue(u"You reached the request limit."_s)), R::tooBig},
        {std::make_exception_ptr(AudioDeadlineError()), R::tooLong},
        {std::make_exception_ptr(NativeIssue(u"Quenmar is finishing another account task. Try again in a moment."_s)), R::service},
        {std::make_exception_ptr(CancellationError()), R::service},
        {std::make_exception_ptr(NativeIssue(u"sign in again, the server did not respond in time."_s)), R::tooLong},
        {std::make_exception_ptr(NativeIssue(u"Sign in to continue."_s, true)), R::offline},
        {std::make_exception_ptr(SyncHTTPFailure(413)), R::service},
        {std::make_exception_ptr(QNetworkReply::ConnectionRefusedError), R::offline},
        {std::make_exception_ptr(QNetworkReply::RemoteHostClosedError), R::offline},
        {std::make_exception_ptr(QNetworkReply::TemporaryNetworkFailureError), R::offline},
        {std::make_exception_ptr(QNetworkReply::TimeoutError), R::tooLong},
        {std::make_exception_ptr(QNetworkReply::HostNotFoundError), R::service},
        {std::make_exception_ptr(QNetworkReply::ContentNotFoundError), R::service},
    };
    for (const auto &[error, reason] : cases)
        EXPECT_EQ(meetingCleanupReason(error), reason);
}

TEST(MeetingPolish, SeveralVoicesStoreTextAndCacheThenReuseTheCache)
{
    PolishHost host;
    // The heard phrase zz occurs in neither turn, so the entry does not touch the words; it only
    // keeps the account's map out of this test.
    host.settings.dictionary = {PhraseCorrection{QUuid::createUuid(), u"zz"_s, u"Zz"_s}}; // no account map
    auto meeting = twoVoices();
    host.history = {meeting};
    MeetingPolish polish(host);
    polish.polishMeeting(meeting.id);
    EXPECT_EQ(polish.meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Pending{}});
    settle();
    ASSERT_EQ(host.writes.size(), 1);
    const Write &write = host.writes.first();
    EXPECT_EQ(write.revision, 4);
    EXPECT_EQ(write.text, u"We ship on friday.\n\nSounds good to me."_s);
    ASSERT_TRUE(write.cache);
    EXPECT_EQ(write.cache->fingerprint, MeetingPolishRules::fingerprint(host.settings));
    // One entry for each voice's paragraph, matching the two requests counted below.
    EXPECT_EQ(write.cache->entries.size(), 2);
    EXPECT_EQ(host.snapshots, 1);
    EXPECT_EQ(polish.meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Idle{}});
    EXPECT_FALSE(polish.running());
    EXPECT_EQ(host.cloud->requests, 2);

    // Polished from these very words: nothing starts.
    polish.polishMeeting(meeting.id);
    settle();
    EXPECT_EQ(host.writes.size(), 1);

    // The text was replaced elsewhere but the cache stands: nothing is sent.
    host.history[0].readableSource.reset();
    polish.polishMeeting(meeting.id);
    settle();
    ASSERT_EQ(host.writes.size(), 2);
    EXPECT_EQ(host.writes[1].text, write.text);
    EXPECT_EQ(host.cloud->requests, 2);

    // Other cleanup settings make the cache useless.
    host.history[0].readableSource.reset();
    // The writing style is part of the settings key, so the fingerprint no longer matches the
    // stored cache and both paragraphs are sent again, taking the count from 2 to 4.
    host.settings.defaultWritingStyle = WritingStyle::formal;
    polish.polishMeeting(meeting.id);
    settle();
    EXPECT_EQ(host.cloud->requests, 4);
}

TEST(MeetingPolish, FailedParagraphKeepsTheTextAndCachesTheRest)
{
    PolishHost host;
    host.settings.dictionary = {PhraseCorrection{QUuid::createUuid(), u"zz"_s, u"Zz"_s}};
    auto meeting = twoVoices();
    host.history = {meeting};
    const QStringList paragraphs = paragraphsOf(meeting);
    // Failures are looked up by the exact paragraph text, so only Bo's paragraph fails and Ada's
    // is still cleaned.
    host.cloud->failures.insert(paragraphs[1], std::make_exception_ptr(SyncHTTPFailure(401)));
    MeetingPolish polish(host);
    polish.polishMeeting(meeting.id);
    settle();
    ASSERT_EQ(host.writes.size(), 1);
    // One failed paragraph withholds the whole text, so a reader never gets a half-cleaned
    // transcript, but the finished paragraph is stored to save its request next time.
    EXPECT_FALSE(host.writes[0].text);
    ASSERT_TRUE(host.writes[0].cache);
    EXPECT_EQ(host.writes[0].cache->entries.keys(), QStringList{DictationSummary::digest(paragraphs[0])});
    EXPECT_EQ(polish.meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Failed{MeetingCleanup::Reason::signedOut}});
    EXPECT_FALSE(host.history[0].readableSource);

    // The next polish sends only the missing paragraph.
    host.cloud->failures.clear();
    host.cloud->texts.clear();
    polish.polishMeeting(meeting.id);
    settle();
    EXPECT_EQ(host.cloud->texts, QStringList{paragraphs[1]});
    EXPECT_EQ(polish.meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Idle{}});
}

TEST(MeetingPolish, AccountMapEntriesAreTakenOnlyWhenTheGuardAcceptsThem)
{
    PolishHost host;
    auto meeting = twoVoices();
    host.history = {meeting};
    const QStringList paragraphs = paragraphsOf(meeting);
    const QString first = DictationSummary::digest(paragraphs[0]);
    const QString second = DictationSummary::digest(paragraphs[1]);
    CloudReadable account;
    account.revision = 9;
    account.value = SyncNoteContent::fromTranscript(meeting);
    // The first entry changes only capitals and punctuation of the spoken words; the second says
    // something else, and the guard must refuse it.
    account.map = {{first, u"We ship on Friday."_s}, {second, u"We cancel the launch and fire everyone."_s}};
    host.account = account;
    MeetingPolish polish(host);
    polish.polishMeeting(meeting.id);
    settle();
    // The accepted entry is used as it is; the hostile one is cleaned here instead.
    EXPECT_EQ(host.cloud->texts, QStringList{paragraphs[1]});
    ASSERT_EQ(host.writes.size(), 1);
    // The capital in Friday shows where the paragraph came from: the account's entry has it, while
    // the fake cloud's own cleaning leaves friday in lower case.
    EXPECT_EQ(host.writes[0].text, u"We ship on Friday.\n\nSounds good to me."_s);
    EXPECT_TRUE(host.accountSaves.isEmpty()); // every new entry's key is already in the account's map
    EXPECT_EQ(polish.meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Idle{}});

    // An account copy lacking a paragraph gets ours, but only when its words are ours.
    host.history[0].readableSource.reset();
    // Clearing the source alone would not do: the local cache would supply both paragraphs and the
    // account's map would not be put to the test.
    host.history[0].paragraphCache.reset();
    account.map.remove(second);
    host.account = account;
    host.cloud->texts.clear();
    polish.polishMeeting(meeting.id);
    settle();
    EXPECT_EQ(host.cloud->texts, QStringList{paragraphs[1]});
    ASSERT_EQ(host.accountSaves.size(), 1);
    // Both paragraphs are offered, including the one that came from the account, not just the one
    // it lacked.
    EXPECT_EQ(host.accountSaves[0].keys().size(), 2);

    host.history[0].readableSource.reset();
    host.history[0].paragraphCache.reset();
    // The map still lacks the second paragraph, but the account's segments now differ from the
    // local ones, so the save count must stay at 1.
    account.value.segments[1].text = u"something else entirely"_s;
    host.account = account;
    polish.polishMeeting(meeting.id);
    settle();
    EXPECT_EQ(host.accountSaves.size(), 1);

    // A personal dictionary makes the meeting ineligible: the map is not read.
    host.history[0].readableSource.reset();
    host.history[0].paragraphCache.reset();
    host.settings.dictionary = {PhraseCorrection{QUuid::createUuid(), u"zz"_s, u"Zz"_s}};
    host.cloud->texts.clear();
    polish.polishMeeting(meeting.id);
    settle();
    EXPECT_EQ(host.cloud->texts.size(), 2);
}

TEST(MeetingPolish, OnePolishAtATimeGuardedByItsToken)
{
    PolishHost host;
    host.settings.dictionary = {PhraseCorrection{QUuid::createUuid(), u"zz"_s, u"Zz"_s}};
    auto a = twoVoices();
    auto b = twoVoices();
    host.history = {a, b};
    host.cloud->hang = true;
    MeetingPolish polish(host);
    polish.polishMeeting(a.id);
    settle();
    // Taken from the run instead of written as a number, because the test cares only that a
    // repeated call adds nothing, not how many requests go out at once.
    const int sent = host.cloud->requests;
    polish.polishMeeting(a.id); // already running
    settle();
    EXPECT_EQ(host.cloud->requests, sent);
    EXPECT_EQ(polish.running(), a.id);

    polish.polishMeeting(b.id);
    // The second meeting takes over within the call, before the first run has had a chance to end.
    // That late ending must therefore not clear the state of the run that replaced it.
    EXPECT_EQ(polish.running(), b.id);
    settle();
    // The first run ended on its cancellation without touching the second.
    EXPECT_EQ(polish.meetingCleanup(a.id), MeetingCleanup{MeetingCleanup::Idle{}});
    EXPECT_EQ(polish.meetingCleanup(b.id), MeetingCleanup{MeetingCleanup::Pending{}});
    EXPECT_EQ(polish.running(), b.id);
    EXPECT_TRUE(host.writes.isEmpty());

    polish.cancelMeetingPolish();
    settle();
    EXPECT_EQ(polish.meetingCleanup(b.id), MeetingCleanup{MeetingCleanup::Idle{}});
    EXPECT_FALSE(polish.running());
    EXPECT_TRUE(host.writes.isEmpty());
    // Releases what still waits inside the fake cloud, and the settle after it lets those endings
    // run while the host and the polisher still exist.
    host.cloud->hanging.request_stop();
    settle();
}

TEST(MeetingPolish, WhatStartsNothing)
{
    PolishHost host;
    auto meeting = twoVoices();
    auto dictation = twoVoices();
    dictation.mode = CaptureMode::dictation;
    auto empty = twoVoices();
    empty.segments.clear();
    host.history = {meeting, dictation, empty};
    MeetingPolish polish(host);
    // A dictation, a meeting without segments and an id not in the history are passed over
    // silently; the empty failures list below confirms that none counts as a failed polish.
    for (const QUuid &id : {dictation.id, empty.id, QUuid::createUuid()})
        polish.polishMeeting(id);
    host.notebook = meeting.id;
    polish.polishMeeting(meeting.id);
    host.notebook.reset();
    host.settings.intelligentCleanup = false;
    polish.polishMeeting(meeting.id);
    EXPECT_EQ(polish.meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Off{}});
    settle();
    EXPECT_EQ(host.cloud->requests, 0);
    EXPECT_TRUE(polish.failures().isEmpty());

    host.settings.intelligentCleanup = true;
    host.cloudUnavailable =
        std::make_exception_ptr(NativeIssue(u"Sign in to Quenmar to use cloud sentence improvement, summaries and questions."_s));
    polish.polishMeeting(meeting.id);
    // No settle is needed: the refiner is asked for inside polishMeeting, so its exception becomes
    // a recorded reason before the call returns.
    EXPECT_EQ(polish.meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Failed{MeetingCleanup::Reason::signedOut}});
}

TEST(MeetingPolish, StaleWriteAndShutdownStoreNothingOrRecordService)
{
    PolishHost host;
    host.settings.dictionary = {PhraseCorrection{QUuid::createUuid(), u"zz"_s, u"Zz"_s}};
    auto meeting = twoVoices();
    host.history = {meeting};
    host.writeError = std::make_exception_ptr(NativeIssue(u"This meeting changed while its transcript was being corrected."_s));
    MeetingPolish polish(host);
    polish.polishMeeting(meeting.id);
    settle();
    EXPECT_EQ(polish.meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Failed{MeetingCleanup::Reason::service}});
    // The snapshot is refreshed only after a successful write, so a refused one must leave the
    // count at zero.
    EXPECT_EQ(host.snapshots, 0);

    host.writeError = nullptr;
    // With the host shutting down, the new run stores nothing and ends idle, which also shows that
    // the service failure from the first run does not linger.
    host.stopping = true;
    host.writes.clear();
    polish.polishMeeting(meeting.id);
    settle();
    EXPECT_TRUE(host.writes.isEmpty());
    EXPECT_EQ(polish.meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Idle{}});
}

} // namespace
} // namespace quenmar
