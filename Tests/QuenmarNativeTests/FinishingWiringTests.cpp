/*
 * Runs the cleanup of dictations and saved meetings through a whole loaded model, to show that its
 * parts are connected. CleanupRig puts in the model's own finishing and an engine that writes
 * capitals, so cleaned words can be told from raw ones at sight. The dictation tests feed words
 * with say, move the rig's time forward and wait for the shown sentences to change; the meeting
 * tests first store a meeting, then wait for the list of running polishes to empty. A test that
 * cancels a dictation waits for the session's last operation, so that no work outlives the rig.
 */
#include "DictationSessionFixture.h"

#include "QuenmarNative/Finishing/LiveCleanup.h"
#include "QuenmarNative/Finishing/TranscriptFinishing.h"

#include "QuenmarCore/Meetings/MeetingCleanBlock.h"
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "FinishingFakes.h"
#include "TestSupport/RunUntilDone.h"

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// A loaded session rig whose finishing and cleanups are the model's own, with an on-device engine
// that writes in capitals.
struct CleanupRig : SessionRig
{
    // The test's own edit runs last inside the same settings change, so it can override the two
    // defaults set before it.
    explicit CleanupRig(const std::function<void(NativeSettings &)> &edit = {})
    {
        model().installTranscriptFinishing();
        rig->refiner->available = true;
        rig->refiner->transform = [](const QString &text) { return text.toUpper(); };
        setSettings([&](NativeSettings &s) {
            s.intelligentCleanup = true;
            s.speechProvider = SpeechProvider::onDevice;
            if (edit)
                edit(s);
        });
    }
    // A reference into the model's current state. Tests call it anew after each step, since the
    // list may change whenever events run.
    const QList<LiveSentence> &shown() const { return model().dictationSession().liveSentences; }
    // A copy of what the recording bubble would show, or an empty list while nothing is presented.
    QList<LiveSentence> presented() const
    {
        const auto &p = model().recordingPresentation();
        return p ? p->live : QList<LiveSentence>();
    }
    // A saved meeting of two voices, in the store and in history.
    SavedTranscript storeMeeting()
    {
        SavedTranscript t;
        t.id = QUuid::createUuid();
        t.mode = CaptureMode::meeting;
        t.title = u"Meeting"_s;
        t.createdAt = Date{789912000};
        t.duration = 4;
        const QUuid ada = QUuid::createUuid(), bo = QUuid::createUuid();
        // Each segment names its speaker by id, so the ids must match the speakers listed below.
        // The two voices follow each other, 0 to 2 and 2 to 4 seconds, which fits the duration of
        // 4.
        t.segments = {
            TranscriptSegment{QUuid::createUuid(), u"we ship on friday"_s, 0, 2, AudioChannel::microphone, ada, {}, {}},
            TranscriptSegment{QUuid::createUuid(), u"sounds good to me"_s, 2, 2, AudioChannel::system, bo, {}, {}},
        };
        t.speakers = {MeetingSpeaker{ada, u"Ada"_s, AudioChannel::microphone, std::nullopt, std::nullopt, std::nullopt},
                      MeetingSpeaker{bo, u"Bo"_s, AudioChannel::system, std::nullopt, std::nullopt, std::nullopt}};
        // Made with the same arguments as the paragraphs the polish test expects, so stored text
        // and expected text are divided at the same places.
        t.text = MeetingNotesPolicy::readableText(t.segments, 500, true);
        t.delivery = u"Saved"_s;
        // The store comes first, then its snapshot goes to the model, so the meeting is in the
        // history before a test asks to polish it.
        runUntilDone(model().store()->append(t, true));
        model().applyStoreSnapshot(runUntilDone(model().store()->snapshot()), false);
        return t;
    }
    // Returns a copy, so a caller's value stays as it was while the history moves on. Empty when
    // the id is not found.
    std::optional<SavedTranscript> inHistory(const QUuid &id) const
    {
        for (const SavedTranscript &t : model().historyState().history)
            if (t.id == id)
                return t;
        return std::nullopt;
    }
};

// Follows one sentence from raw to corrected to no longer fresh, then ends the dictation with the
// same words. The engine must have been asked once in all, because the finish takes the result
// made while the user was speaking.
TEST(CleanupWiring, SpokenWordsAreCleanedAheadAndTheFinishReusesThem)
{
    CleanupRig r;
    r.listen();
    r.say(u"we ship on friday."_s, false);
    r.pump();
    // Shown at once, uncorrected; cleaned once the words have rested for the debounce.
    ASSERT_EQ(r.shown().size(), 1);
    EXPECT_FALSE(r.shown()[0].corrected);
    r.advance(350ms);
    EXPECT_TRUE(waitFor([&] { return !r.shown().isEmpty() && r.shown()[0].corrected; }));
    EXPECT_EQ(r.shown(), (QList<LiveSentence>{{u"WE SHIP ON FRIDAY."_s, true, true}}));
    EXPECT_EQ(r.presented(), r.shown());
    // The fade shows it as no longer fresh.
    r.advance(620ms);
    EXPECT_TRUE(waitFor([&] { return !r.shown().isEmpty() && !r.shown()[0].fresh; }));

    r.say(u"we ship on friday."_s, true);
    r.model().finish();
    ASSERT_TRUE(r.idleAgain());
    r.pump();
    EXPECT_EQ(r.model().historyState().history.value(0).text, u"WE SHIP ON FRIDAY."_s);
    EXPECT_EQ(r.rig->refiner->asked, QStringList{u"We ship on friday."_s}); // sent once, reused by the finish
    EXPECT_TRUE(r.model().liveCleanup().localDocument()->isClosed());
    // Out of the live phases the next refresh clears the sentences.
    r.model().liveCleanup().refreshLiveText();
    EXPECT_TRUE(r.shown().isEmpty());
}

TEST(CleanupWiring, NothingIsCleanedAheadWhenCleanupIsOff)
{
    CleanupRig r([](NativeSettings &s) { s.intelligentCleanup = false; });
    r.listen();
    r.say(u"we ship on friday."_s, false);
    // Nearly three times the 350 ms rest that would start a cleanup, so silence here means it is
    // off and not merely late.
    r.advance(1s);
    EXPECT_TRUE(r.rig->refiner->asked.isEmpty());
    ASSERT_EQ(r.shown().size(), 1);
    EXPECT_FALSE(r.shown()[0].corrected);
    r.model().cancel();
    // The cancel keeps its draft through the store's thread: the test ends after it.
    runUntilDone(r.model().sessionOperationFinished(), 5s);
}

// Changing to another context is harmless, but losing it altogether makes the model drop its
// cleanup documents and begin with new ones.
TEST(CleanupWiring, ALostDestinationContextStartsTheCleanupOver)
{
    CleanupRig r([](NativeSettings &s) { s.destinationContextEnabled = true; });
    r.desktop->context = u"Dear team,"_s;
    r.listen();
    ASSERT_EQ(r.model().liveSession().activeCleanupEvidence->context(), u"Dear team,"_s);
    r.say(u"we ship on friday."_s, false);
    r.advance(350ms);
    ASSERT_TRUE(waitFor([&] { return !r.shown().isEmpty() && r.shown()[0].corrected; }));
    // Holding the pointer keeps the old document alive, so the test can still compare it and see
    // it closed once the model has replaced it.
    const auto before = r.model().liveCleanup().localDocument();

    // A field that still reports some context, even another one, changes nothing.
    r.desktop->context = u"Hi all,"_s;
    r.model().refreshCleanupContext();
    EXPECT_EQ(r.model().liveCleanup().localDocument(), before);

    r.desktop->context.reset();
    // No refresh is called here: the arrival of new words is enough for the model to notice that
    // the context is gone.
    r.say(u"we ship on friday. then rest."_s, false);
    EXPECT_FALSE(r.model().liveSession().activeCleanupEvidence->context());
    EXPECT_NE(r.model().liveCleanup().localDocument(), before);
    r.pump();
    // The cleanups made with the old context are gone: the new documents start empty.
    ASSERT_FALSE(r.shown().isEmpty());
    EXPECT_FALSE(r.shown()[0].corrected);
    EXPECT_TRUE(before->isClosed());
    r.model().refreshCleanupContext(); // once dropped, nothing more happens
    r.model().cancel();
    r.advance(1s); // the shown correction's fade ends
    runUntilDone(r.model().sessionOperationFinished(), 5s);
}

TEST(CleanupWiring, ASavedMeetingIsPolishedThroughTheStore)
{
    CleanupRig r;
    const SavedTranscript meeting = r.storeMeeting();
    QStringList expected;
    // The expectation is built per paragraph, capitals first and then the block's normalizing, and
    // joined with a blank line below. The stored text must match it exactly.
    for (const auto &p : MeetingNotesPolicy::readableParagraphs(meeting.segments, 500, true))
        expected.append(MeetingCleanBlock::normalize(p.text.toUpper()));

    r.model().polishMeeting(meeting.id);
    EXPECT_EQ(r.model().meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Pending{}});
    ASSERT_TRUE(waitFor([&] { return r.model().meetingPolishing().isEmpty(); }));
    // A second wait, because the end of the polish and the arrival of its result in the history
    // are two separate events.
    ASSERT_TRUE(waitFor([&] { return r.inHistory(meeting.id)->readableSource.has_value(); }));
    const SavedTranscript polished = *r.inHistory(meeting.id);
    EXPECT_EQ(polished.text, expected.join(u"\n\n"_s));
    ASSERT_TRUE(polished.paragraphCache);
    // One entry for each of the two speakers' paragraphs.
    EXPECT_EQ(polished.paragraphCache->entries.size(), 2);
    EXPECT_EQ(r.model().meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Idle{}});

    // Polished from these very words: a second call sends nothing.
    const qsizetype asked = r.rig->refiner->asked.size();
    r.model().polishMeeting(meeting.id);
    EXPECT_TRUE(r.model().meetingPolishing().isEmpty());
    EXPECT_EQ(r.rig->refiner->asked.size(), asked);
}

TEST(CleanupWiring, QuittingStopsARunningPolishAndStoresNothing)
{
    CleanupRig r([](NativeSettings &s) { s.speechProvider = SpeechProvider::openAI; });
    auto cloud = std::make_shared<FakeCloud>();
    cloud->hang = true;
    // Having a requester is what lets the cloud polish start; the signed-out test leaves it unset.
    // The lambda holds the fake by shared pointer, and the cast gives it the interface type as its
    // return type.
    r.model().polishAccount().cleanupRequester = [cloud] { return std::static_pointer_cast<CloudTextRefining>(cloud); };
    const SavedTranscript meeting = r.storeMeeting();
    r.model().polishMeeting(meeting.id);
    // Waits until the request is out, so the shutdown meets a polish that is really running.
    ASSERT_TRUE(waitFor([&] { return cloud->requests > 0; }));

    EXPECT_TRUE(runUntilDone(r.model().shutdown()));
    EXPECT_TRUE(waitFor([&] { return r.model().meetingPolishing().isEmpty(); }));
    EXPECT_EQ(r.model().meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Idle{}});
    EXPECT_EQ(r.inHistory(meeting.id)->text, meeting.text);
    EXPECT_FALSE(r.inHistory(meeting.id)->paragraphCache);
    // The fake call is let go after the checks, so it cannot be what ended the polish. The pump
    // then lets it finish while the rig still exists.
    cloud->hanging.request_stop();
    r.pump();
}

// The refusal comes within the call itself: the failed state is there without any wait, and the
// meeting never enters the list of running polishes.
TEST(CleanupWiring, ASignedOutAccountCannotPolishThroughTheCloud)
{
    CleanupRig r([](NativeSettings &s) { s.speechProvider = SpeechProvider::openAI; });
    const SavedTranscript meeting = r.storeMeeting();
    r.model().polishMeeting(meeting.id);
    EXPECT_EQ(r.model().meetingCleanup(meeting.id), MeetingCleanup{MeetingCleanup::Failed{MeetingCleanup::Reason::signedOut}});
    EXPECT_TRUE(r.model().meetingPolishing().isEmpty());
}

} // namespace
