/*
 * Exercises the store's meeting operations: naming and linking speakers, saving notes and reviews,
 * replacing turns and joining a further recording. Tests that need a store build a Fixture, which
 * saves the sample from meeting() in a fresh profile, then call the store and compare the returned
 * transcript with what persistedMeeting gives back. Many calls carry what the caller last saw,
 * such as a label, a notes text or a source revision, and are refused with a fixed sentence when
 * it no longer matches. The combination tests need no profile and call the combining functions
 * directly on transcripts in memory.
 */
#include "StoreTesting.h"

#include <QuenmarCore/Meetings/MeetingNotesPolicy.h>
#include <QuenmarCore/Store/MeetingCombination.h>

#include <cmath>

using namespace quenmar;
using namespace quenmar::StoreTesting;
using namespace Qt::StringLiterals;

namespace {

// The ids are fixed so that separate calls to meeting() build equal values, which lets tests use
// meeting() as the expected state before a change.
const QUuid meetingID = RecordFixtures::uuid(0x600);
const QUuid a = RecordFixtures::uuid(0x610);
const QUuid b = RecordFixtures::uuid(0x611);
const QUuid c = RecordFixtures::uuid(0x612);

// The number only picks the id, so turns that may meet in one transcript need different numbers:
// the meeting uses 0 to 3, while replacements and parts start at 10 and above.
TranscriptSegment turn(int n, double start, const QUuid &speaker, AudioChannel channel, const QString &text)
{
    return {RecordFixtures::uuid(0x620 + n), text, start, 2, channel, speaker, std::nullopt, std::nullopt};
}

// Expected texts must come from the same arguments throughout, because tests compare this result
// with the text the store rebuilds and also take its digest.
QString readable(const QList<TranscriptSegment> &segments)
{
    return MeetingNotesPolicy::readableText(segments, 500, true);
}

// Three voices over four turns, the text showing the turns; the second voice has a calendar name waiting.
SavedTranscript meeting()
{
    SavedTranscript m;
    m.id = meetingID;
    m.createdAt = Date{790000000};
    m.mode = CaptureMode::meeting;
    m.title = u"Budget review"_s;
    m.speakers = {
        MeetingSpeaker{a, u"Speaker 1"_s, AudioChannel::microphone, std::nullopt, std::nullopt, std::nullopt},
        MeetingSpeaker{b, u"Speaker 2"_s, AudioChannel::system, std::nullopt, std::nullopt,
                       SpeakerSuggestion{u"Grace"_s, SpeakerSuggestion::Source::calendar, std::nullopt}},
        MeetingSpeaker{c, u"Speaker 3"_s, AudioChannel::system, std::nullopt, std::nullopt, std::nullopt},
    };
    m.segments = {
        turn(0, 0, a, AudioChannel::microphone, u"Hello there everyone."_s),
        turn(1, 5, b, AudioChannel::system, u"Thanks for joining us today."_s),
        turn(2, 10, a, AudioChannel::microphone, u"Let us start with the budget."_s),
        turn(3, 15, c, AudioChannel::system, u"The numbers look fine to me."_s),
    };
    // The text has to equal the readable form of the turns. The window and continuation tests rely
    // on that when they expect the text to be rebuilt from the new turns.
    m.text = readable(m.segments);
    m.rawText = u"hello there everyone"_s;
    m.duration = 20;
    m.delivery = u"Saved"_s;
    m.sourceRevision = 1;
    m.notes = u"Follow up with finance."_s;
    // The run covers "finance", which starts at character 15 of the notes and is 7 long. Later
    // tests put words in front and expect the start to move by exactly their length.
    m.notesFormatting = TextFormatting{{RecordFixtures::run(15, 7, false, true)}};
    return m;
}

MeetingReview review(qint64 revision)
{
    return MeetingReview{revision, Date{790000100}, u"notes-model"_s, {}, {}, {}};
}

// The profile is declared before the store because the store's initializer reads profile.path.
// Members are destroyed in reverse, so this reference to the store goes before the profile does.
struct Fixture
{
    Profile profile;
    std::shared_ptr<NativeStore> store = openStore(profile.path);
    Fixture() { wait(store->append(meeting(), true)); }
    SavedTranscript saved() { return *wait(store->persistedMeeting(meetingID)); }
    // This is the revision of the store as a whole, which is separate from a meeting's
    // sourceRevision: speaker edits advance this one and leave the other alone.
    quint64 revision() { return wait(store->snapshot()).revision; }
};

// An id that is not in the meeting gives a default speaker instead of failing, so an expectation
// of an empty field alone does not show that the speaker is still there.
MeetingSpeaker speaker(const SavedTranscript &m, const QUuid &id)
{
    for (const MeetingSpeaker &s : m.speakers) {
        if (s.id == id)
            return s;
    }
    return {};
}

TEST(StoreMeetings, RenamingAndLinkingSpeakers)
{
    Fixture f;
    // The bytes and the revision are taken after the fixture's append, so the refusals that follow
    // can be shown to have written nothing and counted nothing.
    const QByteArray file = readFile(f.profile.file());
    const quint64 start = f.revision();
    // The last argument is the label the editor started from. Speaker a is called "Speaker 1", so
    // "Someone" marks the edit as out of date.
    EXPECT_EQ(refusal(f.store->renameMeetingSpeaker(meetingID, a, u"Ada"_s, u"Someone"_s)),
              u"This speaker changed while editing. Your proposed name is kept for review."_s);
    EXPECT_EQ(refusal(f.store->renameMeetingSpeaker(meetingID, QUuid::createUuid(), u"Ada"_s, std::nullopt)),
              u"This speaker is no longer in the meeting."_s);
    EXPECT_EQ(refusal(f.store->renameMeetingSpeaker(QUuid::createUuid(), a, u"Ada"_s, std::nullopt)),
              u"This meeting is no longer available in history."_s);
    const QString chooseTwo = u"Choose at least two speakers from this meeting to link."_s;
    EXPECT_EQ(refusal(f.store->linkMeetingSpeakers(meetingID, {a}, u"Ada"_s, std::nullopt)), chooseTwo);
    // Two ids are not enough by themselves: the unknown one does not count, which leaves a single
    // speaker from this meeting.
    EXPECT_EQ(refusal(f.store->linkMeetingSpeakers(meetingID, {a, QUuid::createUuid()}, u"Ada"_s, std::nullopt)), chooseTwo);
    EXPECT_EQ(refusal(f.store->linkMeetingSpeakers(meetingID, {a}, u"   "_s, std::nullopt)),
              u"Speaker names must be nonempty, on one line, and at most 80 characters."_s)
        << "the label is checked first";
    // One differing label in the expected list is enough to refuse the link, even though the ids
    // to be linked are valid.
    QList<MeetingSpeaker> stale = meeting().speakers;
    stale[0].label = u"Old"_s;
    EXPECT_EQ(refusal(f.store->linkMeetingSpeakers(meetingID, {a, b}, u"Ada"_s, stale)),
              u"The meeting\u2019s people changed while editing. Review them before linking."_s);
    EXPECT_EQ(refusal(f.store->unlinkMeetingSpeaker(meetingID, a)), u"This speaker is not linked to another source."_s);
    EXPECT_EQ(readFile(f.profile.file()), file);
    EXPECT_EQ(f.revision(), start);

    // The surrounding spaces are trimmed from the label. The link gives both speakers one
    // participantID, marks them confirmed and drops the calendar name that was waiting on b.
    SavedTranscript m = wait(f.store->linkMeetingSpeakers(meetingID, {a, b}, u" Ada "_s, meeting().speakers));
    const auto pair = speaker(m, a).participantID;
    ASSERT_TRUE(pair.has_value());
    for (const QUuid &id : {a, b}) {
        EXPECT_EQ(speaker(m, id).participantID, pair);
        EXPECT_EQ(speaker(m, id).label, u"Ada"_s);
        EXPECT_EQ(speaker(m, id).confirmed, std::optional(true));
        EXPECT_EQ(speaker(m, id).suggestion, std::nullopt);
    }
    EXPECT_EQ(m.sourceRevision, 1) << "speaker changes leave the words' revision alone";

    m = wait(f.store->renameMeetingSpeaker(meetingID, b, u"Ada Lovelace"_s, u"Ada"_s));
    EXPECT_EQ(speaker(m, a).label, u"Ada Lovelace"_s) << "a linked speaker follows";

    // Only c and a are selected, but a is already linked to b. All three end up under a new
    // participantID, so the earlier pair's id is no longer in use by any of them.
    m = wait(f.store->linkMeetingSpeakers(meetingID, {c, a}, u"Ada L."_s, std::nullopt));
    const auto group = speaker(m, c).participantID;
    ASSERT_TRUE(group.has_value());
    EXPECT_NE(group, pair);
    EXPECT_EQ(speaker(m, b).participantID, group) << "a selected speaker's group joins whole";
    EXPECT_EQ(speaker(m, b).label, u"Ada L."_s);

    // Unlinking takes away a's participantID but not its label. The group shrinks from three to
    // two here, and b and c remain a valid link.
    m = wait(f.store->unlinkMeetingSpeaker(meetingID, a));
    EXPECT_EQ(speaker(m, a).participantID, std::nullopt);
    EXPECT_EQ(speaker(m, a).label, u"Ada L."_s);
    EXPECT_EQ(speaker(m, b).participantID, group) << "two stay linked";
    // Removing b would leave c alone in its group, so c loses its participantID as well.
    m = wait(f.store->unlinkMeetingSpeaker(meetingID, b));
    EXPECT_EQ(speaker(m, c).participantID, std::nullopt) << "a pair comes apart";
    // The five steps are two links, one rename and two unlinks. The refused calls before them add
    // nothing.
    EXPECT_EQ(f.revision(), start + 5);
    EXPECT_EQ(f.saved(), m);
}

TEST(StoreMeetings, SuggestedNamesAreConfirmedAndUndone)
{
    Fixture f;
    const SpeakerSuggestion grace{u"Grace"_s, SpeakerSuggestion::Source::calendar, std::nullopt};
    // The caller passes the suggestion it showed to the user. A different name alone makes it
    // stale, so a name the user did not see cannot be confirmed.
    SpeakerSuggestion other = grace;
    other.name = u"Greta"_s;
    EXPECT_EQ(refusal(f.store->confirmMeetingSpeakerSuggestion(meetingID, b, other)),
              u"This speaker changed while you were reviewing it. Review the suggestion again."_s);
    const SavedTranscript confirmed = wait(f.store->confirmMeetingSpeakerSuggestion(meetingID, b, grace));
    EXPECT_EQ(speaker(confirmed, b).label, u"Grace"_s);
    EXPECT_EQ(speaker(confirmed, b).confirmed, std::optional(true));

    // Undo takes the speaker as it was before confirmation, together with the name that was given.
    // It goes ahead only while the speaker still has that name, so "Greta" is refused while the
    // label is "Grace".
    const QList<MeetingSpeaker> previous = {speaker(meeting(), b)};
    EXPECT_EQ(refusal(f.store->undoMeetingSpeakerConfirmation(meetingID, previous, u"Greta"_s)),
              u"This speaker changed since it was named, so the name stays."_s);
    const SavedTranscript undone = wait(f.store->undoMeetingSpeakerConfirmation(meetingID, previous, u"Grace"_s));
    // The whole speaker is compared, so the old label, the missing confirmation and the waiting
    // suggestion must all come back.
    EXPECT_EQ(speaker(undone, b), speaker(meeting(), b));
    EXPECT_EQ(f.saved(), undone);
}

TEST(StoreMeetings, NotesReviewAndReadableText)
{
    Fixture f;
    EXPECT_EQ(refusal(f.store->saveMeetingNotes(meetingID, u"New"_s, u"Older notes"_s)),
              u"These notes changed while editing. Copy your draft and review the latest version before saving."_s);
    // The prefix "  Today: " is nine characters long, counting its two leading spaces, so the run
    // moves from 15 to 24. Trimming the notes would put the run on the wrong characters.
    SavedTranscript m = wait(f.store->saveMeetingNotes(meetingID, u"  Today: Follow up with finance."_s, meeting().notes));
    EXPECT_EQ(m.notes, u"  Today: Follow up with finance."_s) << "kept as typed";
    ASSERT_TRUE(m.notesFormatting.has_value());
    EXPECT_EQ(m.notesFormatting->runs, QList{RecordFixtures::run(24, 7, false, true)}) << "the run stays on its word";

    EXPECT_EQ(refusal(f.store->applyMeetingReview(meetingID, 0, review(0), {})),
              u"The transcript changed while its notes were being generated. Generate notes again."_s);
    // The hint refers to the turn with id 0x623, which is turn 3 of the meeting and the only one
    // spoken by c.
    const SpeakerNameHint hint{c, u"Linus"_s, RecordFixtures::uuid(0x623)};
    m = wait(f.store->applyMeetingReview(meetingID, 1, review(1), {hint}));
    EXPECT_EQ(m.meetingReview, review(1));
    EXPECT_EQ(m.sourceRevision, 1);

    // The digest is taken from the turns and not from the stored text. It therefore still matches
    // in the last call below, after the text has been replaced by the corrected one.
    const QString digest = DictationSummary::digest(readable(meeting().segments));
    const QString moved = u"This meeting changed while its transcript was being corrected."_s;
    // Each of these three calls has one thing wrong: a revision the meeting has not reached, a
    // digest of other words, and a text that is only white space.
    EXPECT_EQ(refusal(f.store->applyMeetingReadableText(meetingID, 2, digest, u"Clean."_s, std::nullopt)), moved);
    EXPECT_EQ(refusal(f.store->applyMeetingReadableText(meetingID, 1, DictationSummary::digest(u"older"_s), u"Clean."_s, std::nullopt)), moved);
    EXPECT_EQ(refusal(f.store->applyMeetingReadableText(meetingID, 1, digest, u" \n "_s, std::nullopt)), moved);

    const ParagraphCleanupCache cache{u"v2:en"_s, {{u"p0"_s, u"Hello, everyone."_s}}};
    m = wait(f.store->applyMeetingReadableText(meetingID, 1, digest, u" Hello, everyone. "_s, cache));
    EXPECT_EQ(m.text, u" Hello, everyone. "_s);
    EXPECT_EQ(m.readableSource, digest);
    EXPECT_EQ(m.readableVersion, 2);
    EXPECT_EQ(m.paragraphCache, cache);
    // Passing no text keeps the corrected text and its version but clears the source digest and
    // the paragraph cache.
    m = wait(f.store->applyMeetingReadableText(meetingID, 1, digest, std::nullopt, std::nullopt));
    EXPECT_EQ(m.text, u" Hello, everyone. "_s);
    EXPECT_EQ(m.readableSource, std::nullopt);
    EXPECT_EQ(m.readableVersion, 2);
    EXPECT_EQ(m.paragraphCache, std::nullopt);
    EXPECT_EQ(f.saved(), m);
}

TEST(StoreMeetings, ReplacingTheWholeTranscriptKeepsTheUsersNames)
{
    Fixture f;
    wait(f.store->linkMeetingSpeakers(meetingID, {a, c}, u"Ada"_s, std::nullopt));
    wait(f.store->applyMeetingReview(meetingID, 1, review(1), {}));
    const QUuid newcomer = QUuid::createUuid();
    // This is what processing would send: a carries a generic label and a link of its own, c is
    // missing, and a new voice appears. The user's label must survive, while the links sent must
    // not.
    const QList<MeetingSpeaker> sent = {
        MeetingSpeaker{a, u"Speaker 1"_s, AudioChannel::microphone, QUuid::createUuid(), std::nullopt, std::nullopt},
        MeetingSpeaker{b, u"Speaker 2"_s, AudioChannel::system, std::nullopt, std::nullopt, std::nullopt},
        MeetingSpeaker{newcomer, u"Speaker 4"_s, AudioChannel::system, QUuid::createUuid(), std::nullopt, std::nullopt},
    };
    const QList<TranscriptSegment> segments = {turn(10, 0, a, AudioChannel::microphone, u"Hello all."_s),
                                               turn(11, 3, newcomer, AudioChannel::system, u"Hi there."_s)};
    EXPECT_EQ(refusal(f.store->replaceMeetingTranscript(meetingID, 0, u"x"_s, u"x"_s, 5, segments, sent)),
              u"This meeting transcript changed during processing. Retry from its current version."_s);

    // Revision 1 is still current here, because neither the link nor the review above changed the
    // words. The replacement does change them, so the revision becomes 2 and the review is dropped
    // while the notes stay.
    const SavedTranscript m = wait(f.store->replaceMeetingTranscript(meetingID, 1, u"Hello all. Hi there."_s, u"hello all hi there"_s, 5, segments, sent));
    // Speaker b is kept although none of the new turns is its own. Replacing a window differs in
    // this, as there a voice left without turns goes.
    ASSERT_EQ(m.speakers.size(), 3);
    EXPECT_EQ(m.speakers[0].label, u"Ada"_s) << "the user's name wins";
    EXPECT_EQ(m.speakers[0].participantID, std::nullopt) << "its partner is gone, so the link is too";
    EXPECT_EQ(m.speakers[0].confirmed, std::optional(true));
    EXPECT_EQ(m.speakers[1].suggestion, speaker(meeting(), b).suggestion) << "a suggestion not tied to a turn stays";
    EXPECT_EQ(m.speakers[2].participantID, std::nullopt) << "processing never brings a link";
    EXPECT_EQ(m.segments, segments);
    EXPECT_EQ(m.duration, 5);
    EXPECT_EQ(m.sourceRevision, 2);
    EXPECT_EQ(m.meetingReview, std::nullopt);
    EXPECT_EQ(m.notes, meeting().notes);
    EXPECT_EQ(f.saved(), m);
}

QList<double> starts(const SavedTranscript &m)
{
    QList<double> result;
    for (const TranscriptSegment &s : m.segments)
        result.append(s.start);
    return result;
}

TEST(StoreMeetings, ReplacingAWindowOfTurns)
{
    SavedTranscript replacement;
    replacement.mode = CaptureMode::meeting;
    replacement.speakers = {MeetingSpeaker{b, u"Other name"_s, AudioChannel::system, std::nullopt, std::nullopt, std::nullopt}};
    // Replacement turns count from the start of the window, not of the meeting: with a window from
    // 5, the turns at 0 and 5 land at 5 and 10.
    replacement.segments = {turn(20, 0, b, AudioChannel::system, u"Thanks for coming."_s),
                            turn(21, 5, b, AudioChannel::system, u"Shall we begin?"_s)};
    replacement.duration = 3;

    const struct
    {
        double from;
        std::optional<double> until;
        QList<double> starts;
        QList<QUuid> speakers;
    } cases[] = {
        {5, 10, {0, 5, 10, 15}, {a, c, b}},       // a replacement turn at the window's end is dropped, a current one kept
        {5, std::nullopt, {0, 5, 10}, {a, b}},    // to the end: no later turn stays, a voice without turns goes
        {5, 5, {0, 5, 10, 15}, {a, b, c}},        // an empty window drops nothing
    };
    for (const auto &w : cases) {
        Fixture f;
        const SavedTranscript m = wait(f.store->replaceMeetingTurns(meetingID, w.from, w.until, 1, replacement));
        EXPECT_EQ(starts(m), w.starts);
        QList<QUuid> ids;
        for (const MeetingSpeaker &s : m.speakers)
            ids.append(s.id);
        EXPECT_EQ(ids, w.speakers);
        EXPECT_EQ(speaker(m, b).label, u"Speaker 2"_s) << "the current label wins";
        // The replacement would end at 5 + 3 = 8, which is before the meeting's own end at 20.
        EXPECT_EQ(m.duration, 20) << "never shortened";
        EXPECT_EQ(m.text, readable(m.segments)) << "a text showing the turns is rebuilt";
        EXPECT_EQ(m.sourceRevision, 2);
        EXPECT_EQ(f.saved(), m);
    }

    Fixture f;
    // Here the replacement reaches past the end, so the duration grows to 19 + 3 = 22. The raw
    // text becomes the turns' texts, one to a line.
    const SavedTranscript longer = wait(f.store->replaceMeetingTurns(meetingID, 19, std::nullopt, 1, replacement));
    EXPECT_EQ(longer.duration, 22);
    EXPECT_EQ(longer.rawText, u"Hello there everyone.\nThanks for joining us today.\nLet us start with the budget.\nThe numbers look fine to me.\nThanks for coming.\nShall we begin?"_s);
    EXPECT_EQ(refusal(f.store->replaceMeetingTurns(meetingID, 0, std::nullopt, 1, replacement)),
              u"This meeting transcript changed during processing. Retry from its current version."_s);
    // The meeting id is unknown on purpose: getting the offset sentence shows that the bounds are
    // checked before the meeting is looked up. An end equal to the start was accepted above, but
    // one before it is not.
    for (const auto &[from, until] : {std::pair<double, std::optional<double>>{-1, std::nullopt}, {NAN, std::nullopt},
                                      {5, 4}, {5, INFINITY}})
        EXPECT_EQ(refusal(f.store->replaceMeetingTurns(QUuid::createUuid(), from, until, 2, replacement)), u"Invalid meeting offset."_s);
}

SavedTranscript part(int n)
{
    SavedTranscript p;
    p.id = RecordFixtures::uuid(0x700 + n);
    p.mode = CaptureMode::meeting;
    p.speakers = {MeetingSpeaker{RecordFixtures::uuid(0x710 + n), u"Speaker 4"_s, AudioChannel::microphone, std::nullopt,
                                 std::nullopt, std::nullopt}};
    // The part's times count from its own beginning, so joining has to shift them by the length of
    // the meeting it continues.
    p.segments = {turn(30 + n, 1, p.speakers[0].id, AudioChannel::microphone, u"One more thing before we go."_s)};
    p.text = readable(p.segments);
    p.rawText = u"one more thing before we go"_s;
    p.duration = 4;
    p.delivery = u"Saved"_s;
    return p;
}

TEST(StoreMeetings, JoiningAContinuation)
{
    Fixture f;
    const MeetingContinuation token(meeting());
    const QString changed = u"This meeting changed before its new recording was saved. The new recording is retained for recovery."_s;
    // The token must match both the duration and the source revision. A difference of a millionth
    // in the duration is already a changed meeting.
    EXPECT_EQ(refusal(f.store->appendMeetingPart(part(1), MeetingContinuation(meetingID, 1, 20.000001), std::nullopt)), changed);
    EXPECT_EQ(refusal(f.store->appendMeetingPart(part(1), MeetingContinuation(meetingID, 0, 20), std::nullopt)), changed);
    // A meeting cannot continue itself, and a dictation cannot be a part. The token is valid in
    // both cases, so the refusal comes from the part.
    SavedTranscript self = part(1);
    self.id = meetingID;
    SavedTranscript dictated = RecordFixtures::dictationTranscript();
    for (const SavedTranscript &wrong : {self, dictated})
        EXPECT_EQ(refusal(f.store->appendMeetingPart(wrong, token, std::nullopt)), u"Invalid meeting continuation."_s);
    SavedTranscript broken = part(1);
    broken.duration = -1;
    EXPECT_EQ(refusal(f.store->appendMeetingPart(broken, MeetingContinuation(QUuid::createUuid(), 0, 0), std::nullopt)),
              u"Transcript data is invalid. Copy your words before restarting."_s)
        << "the part is checked before the meeting is looked up";

    // The part's turn at 1 moves to 20 + 1 = 21 and the duration becomes 20 + 4 = 24. The new
    // notes have seven characters in front, so the run moves from 15 to 22.
    const SavedTranscript joined = wait(f.store->appendMeetingPart(part(1), token, u"Today: Follow up with finance."_s));
    EXPECT_EQ(starts(joined), (QList<double>{0, 5, 10, 15, 21}));
    EXPECT_EQ(joined.duration, 24);
    EXPECT_EQ(joined.text, readable(joined.segments));
    EXPECT_EQ(joined.rawText, u"hello there everyone\n\none more thing before we go"_s);
    EXPECT_EQ(joined.speakers.size(), 4);
    EXPECT_EQ(joined.meetingPartIDs, QList{part(1).id});
    EXPECT_EQ(joined.sourceRevision, 2);
    EXPECT_EQ(joined.notes, u"Today: Follow up with finance."_s);
    EXPECT_EQ(joined.notesFormatting->runs, QList{RecordFixtures::run(22, 7, false, true)});
    EXPECT_EQ(f.saved(), joined);

    const quint64 before = f.revision();
    // The token still names revision 1 while the meeting is at 2, yet the call succeeds, so saving
    // the same part again after a lost answer does no harm. The store's own revision still goes up
    // by one.
    EXPECT_EQ(wait(f.store->appendMeetingPart(part(1), token, std::nullopt)), joined) << "joined before: nothing changes";
    EXPECT_EQ(f.revision(), before + 1);
}

TEST(StoreMeetings, RepeatedLiveCombinationsEqualTheFullOne)
{
    // A live continuation as it grows: each combination through one memo equals combining afresh.
    const SavedTranscript base = meeting();
    MeetingCombinationMemo memo;
    SavedTranscript live = part(1);
    const QUuid mic = live.speakers[0].id;
    // The memo is shared by all the calls, so each step starts from what the one before left in
    // it. Results left over from an earlier step would show as a difference from the fresh
    // combination.
    const auto check = [&](double offset, const char *step) {
        const SavedTranscript fresh = NativeStore::combiningMeeting(base, live, offset);
        EXPECT_EQ(MeetingCombination::combining(base, live, offset, &memo), fresh) << step;
        return fresh;
    };
    const auto echoes = [](const SavedTranscript &t) {
        QList<bool> flags;
        // The flag may be unset, and comparing with true counts an unset flag as no echo.
        for (const TranscriptSegment &s : t.segments)
            flags.append(s.echo == true);
        return flags;
    };
    check(20, "one turn");
    EXPECT_EQ(MeetingCombination::combining(base, live, 20, &memo), check(20, "again")) << "unchanged lists";

    live.segments.append(turn(40, 3, b, AudioChannel::system, u"We ship the new build on Friday morning."_s));
    // The microphone turn starts 0.4 after the system turn and has the same words apart from
    // capitals, so it is marked as an echo.
    live.segments.append(turn(41, 3.4, mic, AudioChannel::microphone, u"we ship the new build on friday morning"_s));
    EXPECT_EQ(echoes(check(20, "appended turns")).last(), true) << "the microphone turn repeats the meeting audio";

    live.segments.last().text = u"Then we ship the new build on Friday morning."_s;
    check(20, "a revised last turn");
    // Only the middle turn changes, but the flag of the turn after it depends on it. A memo that
    // reused the unchanged last turn as it stood would keep a wrong echo.
    live.segments[1].text = u"We planned something else entirely today."_s;
    EXPECT_EQ(echoes(check(20, "a replaced middle turn")).last(), false) << "its echo went with the middle turn";
    check(21, "another offset");

    SavedTranscript edited = base;
    edited.segments[0].text = u"Hello again everyone."_s;
    EXPECT_EQ(MeetingCombination::combining(edited, live, 21, &memo), NativeStore::combiningMeeting(edited, live, 21))
        << "a changed meeting";
}

TEST(StoreMeetings, CombiningTexts)
{
    SavedTranscript empty;
    empty.id = meetingID;
    empty.mode = CaptureMode::meeting;
    empty.delivery = u"Saved"_s;
    empty.text = QString();
    SavedTranscript p = part(1);
    // Without turns on either side there is nothing to rebuild the text from, so the part's own
    // text has to come through.
    p.segments.clear();
    p.speakers.clear();
    p.text = u"Only the part."_s;
    p.delivery = u"Audio was cut short."_s;
    const SavedTranscript joined = NativeStore::combiningMeeting(empty, p, 7);
    EXPECT_EQ(joined.text, u"Only the part."_s);
    // The duration is the offset plus the part's length, 7 + 4 = 11.
    EXPECT_EQ(joined.duration, 11);
    EXPECT_EQ(joined.delivery, u"Audio was cut short."_s);
    // "Saved" gives way to the part's message above, whereas two real messages are both kept, one
    // to a line.
    SavedTranscript noted = meeting();
    noted.delivery = u"Recorded offline."_s;
    EXPECT_EQ(NativeStore::combiningMeeting(noted, p, 20).delivery, u"Recorded offline.\nAudio was cut short."_s);
}

} // namespace
