/*
 * Exercises the three-way merge that reconciles a local and a remote copy of preferences or a note
 * against the base they both came from. The general rule is that a side still equal to the base
 * gives way to the other, equal changes agree, and differing changes raise a conflict naming the
 * field. Failures are turned into text by issueOf, where an empty string means the merge went
 * through. The later tests cover what follows from merged turns (order, final text, summary), the
 * limits checked on inputs and results, and localChanges, which replays a local edit onto the
 * account's copy.
 */
#include "QuenmarSync/SyncMerge.h"
#include "SyncDocumentTesting.h"

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

using Snippets = QList<SyncPreferences::Snippet>;

// Each copy starts from the same timeout, so the three sides of a merge differ just in what a test
// sets on purpose.
SyncPreferences preferences(Snippets snippets = {})
{
    SyncPreferences p;
    p.silenceTimeoutSeconds = 1;
    p.snippets = std::move(snippets);
    return p;
}

// Id and trigger both follow from `n`, so snippets with different numbers clash on neither.
// Changing the body alone makes another version of the same row.
SyncPreferences::Snippet snippet(int n, QString body = u"body"_s)
{
    return {id(n), u"trigger %1"_s.arg(n), std::move(body)};
}

// The merged value is dropped because the failure text is what matters here. A merge conflict
// reads "conflict: " plus its subject; a validation failure gives its own sentence.
QString conflictOf(const SyncPreferences &b, const SyncPreferences &l, const SyncPreferences &r)
{
    return issueOf([&] { SyncMerge::preferences(b, l, r); });
}

QString conflictOf(const SyncNoteContent &b, const SyncNoteContent &l, const SyncNoteContent &r)
{
    return issueOf([&] { SyncMerge::note(b, l, r); });
}

} // namespace

TEST(SyncMerge, ConflictSentence)
{
    const SyncMerge::Conflict conflict(u"a snippet"_s);
    EXPECT_EQ(conflict.localizedDescription(),
              u"Both copies changed a snippet. Review the two versions before replacing either copy."_s);
    EXPECT_EQ(conflict, SyncMerge::Conflict(u"a snippet"_s));
}

TEST(SyncMerge, RowRuleTable)
{
    using Row = std::optional<int>;
    struct Case
    {
        // An empty optional means that the copy does not hold the row at all, which is how
        // additions and deletions are written in the table.
        Row base, local, remote;
        std::optional<int> result; // absent: dropped
        bool conflict = false;
    };
    // Columns are base, local, remote, result. {1, 2, 1, 2} is an edit on one side, which wins
    // over the untouched copy. {1, {}, 1, {}} is a deletion against an untouched copy, which also
    // wins. {1, {}, 2} sets a deletion against an edit and must conflict, so that neither side's
    // intent is lost silently.
    const std::vector<Case> cases{
        {{}, 1, {}, 1},        {{}, {}, 1, 1},    {{}, 1, 1, 1},       {{}, 1, 2, {}, true}, {1, 1, 2, 2},
        {1, 2, 1, 2},          {1, 2, 2, 2},      {1, 2, 3, {}, true}, {1, {}, 1, {}},       {1, 1, {}, {}},
        {1, {}, {}, {}},       {1, {}, 2, {}, true}, {1, 2, {}, {}, true},
    };
    // A row is a snippet of id 1 whose body says which version it is.
    const auto list = [](Row row) { return row ? Snippets{snippet(1, QString::number(*row))} : Snippets{}; };
    for (const Case &c : cases) {
        // In a conflict case the merge throws before the inner expectation is reached, so the
        // outcome text carries the check. In the other cases an empty outcome also proves that
        // nothing was thrown.
        const QString outcome = issueOf([&] {
            const SyncPreferences merged =
                SyncMerge::preferences(preferences(list(c.base)), preferences(list(c.local)), preferences(list(c.remote)));
            EXPECT_EQ(merged.snippets, list(c.result));
        });
        EXPECT_EQ(outcome, c.conflict ? u"conflict: a snippet"_s : u""_s);
    }
}

TEST(SyncMerge, PreferencesFieldOrderAndResults)
{
    SyncPreferences all = preferences({snippet(3), snippet(1)});
    all.dictionary = {{id(9), u"b"_s, u"B"_s}, {id(8), u"a"_s, u"A"_s}};
    all.appStyles = {{u"org.z"_s, WritingStyle::formal}, {u"org.a"_s, WritingStyle::casual}};
    all.languageHints = {u"fr"_s, u"de"_s};
    // Three equal copies still come out sorted: snippets 3, 1 become 1, 3, org.a moves before
    // org.z and "de" before "fr". Code that compares a merge result with its input must allow for
    // this reordering.
    const SyncPreferences same = SyncMerge::preferences(all, all, all);
    EXPECT_EQ(same.snippets, (Snippets{snippet(1), snippet(3)}));
    EXPECT_EQ(same.dictionary[0].id, id(8));
    EXPECT_EQ(same.appStyles[0].appID, u"org.a"_s);
    EXPECT_EQ(same.languageHints, (QList<QString>{u"de"_s, u"fr"_s}));

    // Different rows added on each side are both kept, and the remote's 1 is placed before the
    // local 2.
    EXPECT_EQ(SyncMerge::preferences(preferences(), preferences({snippet(2)}), preferences({snippet(1)})).snippets,
              (Snippets{snippet(1), snippet(2)}));

    // The lambda expects the local value, so it suits cases where local wins or both agree. For 1,
    // 2, 4 the merge throws first and the comparison is never evaluated.
    const auto silence = [](double b, double l, double r) {
        SyncPreferences pb = preferences(), pl = preferences(), pr = preferences();
        pb.silenceTimeoutSeconds = b;
        pl.silenceTimeoutSeconds = l;
        pr.silenceTimeoutSeconds = r;
        return issueOf([&] { EXPECT_EQ(SyncMerge::preferences(pb, pl, pr).silenceTimeoutSeconds, l); });
    };
    EXPECT_EQ(silence(1, 2, 2), u""_s);
    EXPECT_EQ(silence(1, 2, 1), u""_s);
    EXPECT_EQ(silence(1, 2, 4), u"conflict: the silence timeout"_s);

    SyncPreferences local = preferences({snippet(1, u"mine"_s)});
    SyncPreferences remote = preferences({snippet(1, u"theirs"_s)});
    local.defaultStyle = WritingStyle::formal;
    remote.defaultStyle = WritingStyle::casual;
    // The default styles of the two copies differ as well, yet the snippet is what gets reported,
    // so the snippets are examined first.
    EXPECT_EQ(conflictOf(preferences({snippet(1)}), local, remote), u"conflict: a snippet"_s);
    EXPECT_EQ(conflictOf(preferences(), preferences(), remote).isEmpty(), true);

    SyncPreferences styled = preferences();
    styled.appStyles = {{u"org.mail"_s, WritingStyle::formal}};
    SyncPreferences restyled = styled;
    restyled.appStyles[0].style = WritingStyle::casual;
    // The local copy removed the app's style and the remote still has the base one, so the removal
    // stands. On the next line the remote restyled the same app, and removal against edit is a
    // conflict.
    EXPECT_TRUE(SyncMerge::preferences(styled, preferences(), styled).appStyles.isEmpty());
    EXPECT_EQ(conflictOf(styled, preferences(), restyled), u"conflict: an app’s writing style"_s);

    SyncPreferences hints = preferences(), moreHints = preferences();
    hints.languageHints = {u"en"_s};
    moreHints.languageHints = {u"en"_s, u"de"_s};
    // Hints merge by membership and not as one whole list: the local side added "de", the remote
    // dropped "en", and both changes apply, leaving "de".
    EXPECT_EQ(SyncMerge::preferences(hints, moreHints, preferences()).languageHints, (QList<QString>{u"de"_s}));
}

TEST(SyncMerge, PreferencesValidateBeforeAndAfter)
{
    SyncPreferences duplicate = preferences();
    duplicate.dictionary = {{id(1), u"a"_s, u"A"_s}, {id(1), u"b"_s, u"B"_s}};
    EXPECT_EQ(conflictOf(preferences(), duplicate, preferences()),
              u"Dictionary entries need unique IDs and phrases, with no more than 200 characters per value."_s);

    Snippets mine, theirs;
    // The two sides use separate id ranges, 0 to 299 and 1000 to 1299, so no row conflicts. The
    // combined list would hold 600 snippets, and the refusal comes from the limits instead.
    for (int i = 0; i < 300; ++i) {
        mine.append(snippet(i));
        theirs.append(snippet(1000 + i));
    }
    const SyncPreferences local = preferences(mine), remote = preferences(theirs);
    EXPECT_EQ(conflictOf(preferences(), local, remote),
              u"These preferences exceed this desktop app’s supported limits. Local preferences have been kept."_s);
    EXPECT_EQ(local, preferences(mine)); // inputs untouched

    // The duplicate guard of the row rule itself, reached without validation.
    const auto key = [](const SyncPreferences::Snippet &s) { return Json::uuidText(s.id); };
    EXPECT_EQ(issueOf([&] { SyncMerge::Detail::rows<SyncPreferences::Snippet>({}, {snippet(1), snippet(1)}, {}, key,
                                                                               u"a snippet"_s); }),
              u"conflict: a snippet with duplicate identifiers"_s);
}

TEST(SyncMerge, NoteOfThreeEqualCopiesSortsSpeakersAndKeepsTheSummary)
{
    SyncNoteContent note = meetingNote();
    std::swap(note.speakers[0], note.speakers[1]); // out of id order
    // The summary is built after the swap, so it belongs to the disordered speakers. Sorting them
    // in the merge must not make it count as outdated.
    note.review = reviewOf(note);
    const SyncNoteContent merged = SyncMerge::note(note, note, note);
    EXPECT_EQ(merged.speakers[0].id, id(101));
    EXPECT_EQ(merged.review, note.review); // the voices are the same rows, whatever their order
    EXPECT_EQ(merged.segments, note.segments);

    // The account regenerated the summary while its voices were out of order: it stays.
    SyncNoteContent remote = note;
    remote.review->model = u"newer-model"_s;
    EXPECT_EQ(SyncMerge::note(note, note, remote).review, remote.review);
}

TEST(SyncMerge, NoteTurnsTitleAndFinalWording)
{
    SyncNoteContent base = dictationNote();
    base.segments.append(turn(2, 5000, u"Second turn."_s));
    base.finalText = u"The draft is ready.\n\nSecond turn."_s;

    SyncNoteContent remote = base;
    remote.title = u"Renamed"_s;
    SyncNoteContent local = base;
    local.segments[0].text = u"The draft is done."_s;
    local.finalText = u"The draft is done.\n\nSecond turn."_s;
    // The remote changed the title and the local side a turn with its wording. Nothing overlaps,
    // so each field comes from the side that changed it and the local wording is kept as written.
    SyncNoteContent merged = SyncMerge::note(base, local, remote);
    EXPECT_EQ(merged.title, u"Renamed"_s);
    EXPECT_EQ(merged.segments, local.segments);
    EXPECT_EQ(merged.finalText, local.finalText);

    // Turn edits on both sides rebuild the finished text of a dictation.
    local = base;
    local.segments[0].text = u"Edited here."_s;
    remote = base;
    remote.segments[1].text = u"Edited there."_s;
    merged = SyncMerge::note(base, local, remote);
    ASSERT_EQ(merged.segments.size(), 2);
    EXPECT_EQ(merged.segments[0].text, u"Edited here."_s);
    // Neither copy's final text contains both edits, so it is put together again from the merged
    // turns, joined by a blank line.
    EXPECT_EQ(merged.finalText, u"Edited here.\n\nEdited there."_s);
    EXPECT_FALSE(merged.formatting);

    SyncNoteContent meeting = meetingNote(), meetingLocal = meeting, meetingRemote = meeting;
    meeting.review = reviewOf(meeting);
    meeting.finalText = u"Hello all.\n\nHi Ada."_s;
    // Both copies are taken again here, after the summary and final text are set, so that all
    // three sides share them before the turns diverge.
    meetingLocal = meetingRemote = meeting;
    meetingLocal.segments[0].text = u"Hello everyone."_s;
    meetingRemote.segments[1].text = u"Hi, Ada."_s;
    const SyncNoteContent meetingMerged = SyncMerge::note(meeting, meetingLocal, meetingRemote);
    // A meeting's final text is dropped where a dictation's is rebuilt. The shared summary goes
    // too, as it was made from neither side's merged turns.
    EXPECT_FALSE(meetingMerged.finalText);
    EXPECT_FALSE(meetingMerged.review);

    // The remote now has its own wording as well as an edited turn, while the local side edited
    // the other turn. That wording cannot reflect the local edit, and rebuilding would discard it,
    // so the merge has to refuse.
    remote.finalText = u"Rewritten."_s;
    EXPECT_EQ(conflictOf(base, local, remote), u"conflict: the final wording and separate source turns"_s);

    local = base;
    // Here the local side deletes the second turn while the remote edits it, which conflicts just
    // as it does for snippets.
    local.segments.removeAt(1);
    local.finalText = u"The draft is ready."_s;
    remote = base;
    remote.segments[1].text = u"Changed."_s;
    EXPECT_EQ(conflictOf(base, local, remote), u"conflict: a transcript turn"_s);

    // The first conflict in field order is reported: the title before the turns.
    local.title = u"Mine"_s;
    remote.title = u"Theirs"_s;
    EXPECT_EQ(conflictOf(base, local, remote), u"conflict: the title"_s);
}

// Turns merged row by row come out in time order, whatever order their ids are in; turns that
// start together keep their id order.
TEST(SyncMerge, MergedTurnsFollowTheirStartTimes)
{
    SyncNoteContent base = dictationNote();
    // The start times are 0, 5000, 2000 and 5000 for ids 3, 1, 4 and 2. Sorting by time puts 3 and
    // 4 first, and the tie at 5000 is settled by id, giving 3, 4, 1, 2.
    base.segments = {turn(3, 0, u"Third id, first."_s), turn(1, 5000, u"First id, tied."_s),
                     turn(4, 2000, u"Fourth id, second."_s), turn(2, 5000, u"Second id, tied."_s)};
    base.finalText.reset();
    SyncNoteContent local = base;
    local.segments[0].text = u"Edited here."_s;
    SyncNoteContent remote = base;
    remote.segments[3].text = u"Edited there."_s;
    // Running the merge both ways round shows that the order does not depend on which copy counts
    // as local.
    for (const auto &[mine, theirs] : {std::pair{local, remote}, std::pair{remote, local}}) {
        const SyncNoteContent merged = SyncMerge::note(base, mine, theirs);
        QList<QUuid> order;
        for (const SyncNoteContent::Segment &segment : merged.segments)
            order.append(segment.id);
        EXPECT_EQ(order, (QList<QUuid>{id(3), id(4), id(1), id(2)}));
        EXPECT_EQ(merged.finalText, u"Edited here.\n\nFourth id, second.\n\nFirst id, tied.\n\nEdited there."_s);
    }
}

TEST(SyncMerge, NoteChannelsAndSummaries)
{
    SyncNoteContent base = meetingNote();
    SyncNoteContent local = base, remote = base;
    local.segments[0].channel = AudioChannel::microphone;
    EXPECT_EQ(SyncMerge::note(base, local, remote).segments[0].channel, AudioChannel::microphone);
    remote.segments[0].channel = AudioChannel::system;
    // Two different channel tags on one turn do not conflict: the local tag stands. Once it is
    // reset below, the remote tag fills the gap.
    EXPECT_EQ(SyncMerge::note(base, local, remote).segments[0].channel, AudioChannel::microphone);
    local.segments[0].channel.reset();
    EXPECT_EQ(SyncMerge::note(base, local, remote).segments[0].channel, AudioChannel::system);

    // Both hold one summary and only the local side edited a turn: the summary came from the
    // account's turns, which are gone.
    base.review = reviewOf(base);
    local = remote = base;
    local.segments[1].text = u"Hi there, Ada."_s;
    EXPECT_FALSE(SyncMerge::note(base, local, remote).review);
    local.review->model = u"regenerated"_s;
    // A local summary that differs from the shared one survives the same turn edit, because it is
    // no longer the summary both sides hold.
    EXPECT_EQ(SyncMerge::note(base, local, remote).review, local.review);

    // Duplicate ids fail validation before any merging.
    SyncNoteContent duplicate = base;
    duplicate.segments[1].id = duplicate.segments[0].id;
    EXPECT_EQ(conflictOf(base, duplicate, remote),
              u"This meeting exceeds the supported note limits. The local meeting is unchanged."_s);
}

TEST(SyncMerge, NoteResultMustValidate)
{
    SyncNoteContent base = meetingNote();
    base.review.reset();
    SyncNoteContent local = base, remote = base;
    // Each side adds 300 turns of 4,000 characters, about 1.2 million, which is under 2 MB. Their
    // ids are disjoint, so the merge keeps both sets and reaches about 2.4 million. Valid inputs
    // can therefore still give a result that must be refused.
    for (int i = 0; i < 300; ++i) {
        local.segments.append(turn(1000 + i, 3000 + i, QString(4000, u'l')));
        remote.segments.append(turn(5000 + i, 3000 + i, QString(4000, u'r')));
    }
    const SyncNoteContent localBefore = local;
    EXPECT_EQ(conflictOf(base, local, remote),
              u"The meeting exceeds the 2 MB note upload limit. Export it locally instead."_s);
    EXPECT_EQ(local, localBefore);
}

TEST(SyncMerge, LocalChangesCarryTheEdit)
{
    SyncNoteContent from = meetingNote();
    SyncNoteContent onto = from;
    onto.title = u"Account title"_s;
    onto.segments[1].channel = AudioChannel::system;
    // With no difference between the first two arguments there is nothing to replay, and the
    // account copy comes back unchanged.
    EXPECT_EQ(SyncMerge::localChanges(from, from, onto), onto);

    SyncNoteContent to = from;
    to.segments[0].channel = AudioChannel::microphone;
    SyncNoteContent tagged = SyncMerge::localChanges(from, to, onto);
    EXPECT_EQ(tagged.segments[0].channel, AudioChannel::microphone);
    EXPECT_EQ(tagged.segments[1].channel, AudioChannel::system);
    EXPECT_EQ(tagged.title, u"Account title"_s);

    to = from;
    to.title = u"Local title"_s;
    to.segments[1].text = u"Edited."_s;
    // Both copies changed the title, and the local one wins without the conflict that
    // SyncMerge::note would raise. Within one turn, the local text and the account's channel are
    // combined.
    const SyncNoteContent rebased = SyncMerge::localChanges(from, to, onto);
    EXPECT_EQ(rebased.title, u"Local title"_s);
    EXPECT_EQ(rebased.segments[1].text, u"Edited."_s);
    EXPECT_EQ(rebased.segments[1].channel, AudioChannel::system); // filled in from the account copy
}
