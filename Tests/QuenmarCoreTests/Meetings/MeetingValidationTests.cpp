/*
 * Checks which transcripts, speaker lists and generated notes validation accepts, and with which
 * sentence it refuses the rest. Most tests hand a table of small changes to expectRefusals, which
 * applies each to a fresh valid meeting and compares the refusal text. Validation reports one
 * problem by throwing, so a case also removes whatever else its change would break, such as the
 * review when the revision moves. The remaining tests call the label, review and structure checks
 * directly.
 */
#include "MeetingBuilders.h"

#include <QuenmarCore/Meetings/MeetingNotesPolicy.h>
#include <QuenmarCore/Support/Errors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace quenmar;
using namespace quenmar::MeetingBuilders;
using namespace Qt::StringLiterals;

namespace {

// These sentences tell the tests which rule refused, so they must match the library's wording
// exactly.
const QString exceedsLimits = u"Meeting data exceeds its supported limits."_s;
const QString notesOnDictation = u"Meeting notes cannot be attached to a dictation."_s;
const QString badName = u"Speaker names must be nonempty, on one line, and at most 80 characters."_s;
const QString confirmedSuggestion = u"A speaker suggestion must be unconfirmed."_s;
const QString repeatedSpeaker = u"Meeting speaker identifiers must be unique."_s;
const QString badLink = u"Linked speaker labels must identify the same named participant."_s;
const QString badSegments = u"Meeting transcript segments are invalid."_s;
const QString badTurnSpeaker = u"A transcript turn references an unknown speaker or a different audio source."_s;
const QString otherTranscript = u"These notes do not match the current meeting transcript."_s;
const QString badSummary = u"The summary has more than one recap or an invalid title."_s;
const QString badReferences = u"Generated meeting notes contain invalid or missing source references."_s;
const QString unknownAssignee = u"An action references an unknown meeting participant."_s;
const QString unsupportedDue = u"An action deadline is not supported by its cited transcript."_s;

// The sentence validation refuses with, or an empty text when it passes.
QString refusal(const SavedTranscript &t)
{
    // Passing gives an empty text, which is why cases that must be accepted expect QString(). An
    // exception of another type is not caught here and fails the test.
    try {
        MeetingNotesPolicy::validate(t);
        return {};
    } catch (const NativeIssue &issue) {
        // A validation refusal must not count as an unreachable issue, whatever its sentence.
        EXPECT_FALSE(issue.unreachable());
        return issue.message();
    }
}

// A valid two-voice meeting with notes that cite its turns.
SavedTranscript validMeeting()
{
    // Turn 1 holds the words the action's deadline quotes, and turn 3 has no speaker, so cases can
    // change it without touching a named voice.
    SavedTranscript t = meeting({turn(1, u"Let's ship by Friday the 16th."_s, 0, mic, uuid(10)), turn(2, u"Agreed."_s, 4, room, uuid(11)),
                                 turn(3, u"no speaker"_s, 6, room)},
                                {voice(10, micLabel(u"A"_s), mic), voice(11, roomLabel(u"B"_s), room)});
    // Has to equal the revision stored in the review below, or the notes count as belonging to
    // another transcript.
    t.sourceRevision = 3;
    t.notes = u"Follow up."_s;
    t.meetingPartIDs = {uuid(2)};
    // Four items in all, with identifiers 40 to 43, exactly one recap and citations of existing
    // turns. The 501-item case relies on that count. The deadline is in capitals although turn 1
    // writes "Friday the 16th", so even the base meeting needs matching without regard to case.
    t.meetingReview = MeetingReview{
        3, Date{789912400}, u"notes-model"_s,
        {MeetingInsight{uuid(40), u"Shipping Friday."_s, {uuid(1), uuid(2)}, SummaryNoteKind::recap, u"Release"_s},
         MeetingInsight{uuid(41), u"Budget."_s, {uuid(2)}, SummaryNoteKind::topic, {}}},
        {MeetingInsight{uuid(42), u"Ship on Friday."_s, {uuid(1)}, {}, {}}},
        {MeetingAction{uuid(43), u"Prepare the release"_s, {uuid(2), uuid(1)}, uuid(10), u"FRIDAY THE 16TH"_s}},
    };
    return t;
}

// One change to the valid meeting and the sentence it must lead to; an empty refusal means the
// changed meeting still passes.
struct Case
{
    const char *name;
    std::function<void(SavedTranscript &)> change;
    QString refusal;
};

void expectRefusals(std::initializer_list<Case> cases)
{
    for (const Case &c : cases) {
        // Built anew for each case, so no change leaks into the next one.
        SavedTranscript t = validMeeting();
        c.change(t);
        // EXPECT rather than ASSERT, so one wrong case does not hide the results of those after
        // it.
        EXPECT_EQ(refusal(t), c.refusal) << c.name;
    }
}

// Takes a string rather than a single QChar, because an accented letter or an emoji can need two
// UTF-16 units and the QString fill constructor repeats one unit only.
QString repeated(QStringView unit, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text.append(unit);
    return text;
}

} // namespace

TEST(MeetingValidation, ValidMeetingAndPlainDictationPass)
{
    // If this fails, the tables below lose their meaning, since they all start from this meeting.
    EXPECT_EQ(refusal(validMeeting()), QString());
    SavedTranscript dictation = RecordFixtures::dictationTranscript();
    EXPECT_EQ(refusal(dictation), QString());
}

TEST(MeetingValidation, LimitsAndDictationParts)
{
    // The limits sit at 999,999 for the revision, 100,000 characters for notes, 128 speakers and
    // 1,000 parts. Notes are counted in whole characters: "e" with a combining accent 100,000
    // times is 200,000 units and still passes. The meeting has two voices already, so 127 more
    // make 129. The dictation cases each leave one kind of meeting data in place, to show that any
    // one of them is enough for a refusal.
    expectRefusals({
        {"negative revision", [](auto &t) { t.sourceRevision = -1; t.meetingReview.reset(); }, exceedsLimits},
        {"revision of a million", [](auto &t) { t.sourceRevision = 1000000; t.meetingReview.reset(); }, exceedsLimits},
        {"top revision", [](auto &t) { t.sourceRevision = 999999; t.meetingReview->sourceRevision = 999999; }, QString()},
        {"long notes", [](auto &t) { t.notes = repeated(u"a", 100001); }, exceedsLimits},
        {"notes of 100,000 characters in more units", [](auto &t) { t.notes = repeated(u"e\u0301", 100000); }, QString()},
        {"129 speakers", [](auto &t) { for (int i = 0; i < 127; ++i) t.speakers.append(voice(1000 + i, roomLabel(QString::number(i)), room)); }, exceedsLimits},
        {"repeated part", [](auto &t) { t.meetingPartIDs.append(uuid(2)); }, exceedsLimits},
        {"1,001 parts", [](auto &t) { t.meetingPartIDs.clear(); for (int i = 0; i < 1001; ++i) t.meetingPartIDs.append(uuid(5000 + i)); }, exceedsLimits},
        {"dictation with speakers", [](auto &t) { t.mode = CaptureMode::dictation; t.meetingReview.reset(); t.notes.clear(); t.meetingPartIDs.clear(); }, notesOnDictation},
        {"dictation with a review", [](auto &t) { t.mode = CaptureMode::dictation; t.speakers.clear(); t.notes.clear(); t.meetingPartIDs.clear();
                                                  // Turns still naming the removed speakers would be a
                                                  // second reason to refuse, so the review is left as
                                                  // the single piece of meeting data.
                                                  for (auto &s : t.segments) s.speakerID.reset(); }, notesOnDictation},
        {"dictation with notes", [](auto &t) { t = RecordFixtures::dictationTranscript(); t.notes = u"x"_s; }, notesOnDictation},
        {"meeting with none of them", [](auto &t) { t.meetingReview.reset(); t.notes.clear(); t.meetingPartIDs.clear(); }, QString()},
    });
}

TEST(MeetingValidation, SegmentCountLimit)
{
    SavedTranscript t = meeting({});
    // Room for the full count and the one turn added after it, so the list is not reallocated
    // while it grows.
    t.segments.reserve(MeetingNotesPolicy::maximumSegments + 1);
    for (int i = 0; i < MeetingNotesPolicy::maximumSegments; ++i)
        {
        t.segments.append(turn(0, u"x"_s, i));
        // Each turn needs its own identifier, since repeated ones are refused for another reason.
        // The zero passed to turn is just a placeholder.
        t.segments.last().id = numbered(i);
    }
    // Exactly the maximum is still accepted.
    EXPECT_EQ(refusal(t), QString());
    t.segments.append(turn(1, u"x"_s));
    // One more turn is refused with the limits sentence, not with the one about invalid segments.
    EXPECT_EQ(refusal(t), exceedsLimits);
}

TEST(MeetingValidation, SpeakerLabelRule)
{
    // Spaces around a name are accepted, but a name made of spaces is not. A tab, a zero-width
    // joiner or a line break between letters is enough to refuse.
    const struct
    {
        QString label;
        bool valid;
    } cases[] = {
        {repeated(u"a", 80), true},
        {repeated(u"a", 81), false},
        {repeated(u"e\u0301", 80), true}, // 80 characters in 160 units
        {u"   "_s, false},
        {QString(), false},
        {u"Ada\tLovelace"_s, false},
        {u"Ada\u200DLovelace"_s, false},
        {u"Ada\nLovelace"_s, false},
        {u" Ada Lovelace "_s, true},
    };
    for (const auto &c : cases) {
        if (c.valid) {
            EXPECT_NO_THROW(MeetingNotesPolicy::validateSpeakerLabel(c.label)) << c.label.toStdString();
        } else {
            try {
                MeetingNotesPolicy::validateSpeakerLabel(c.label);
                // Reached only when the label was accepted. It records the failure and lets the
                // loop go on to the next label.
                ADD_FAILURE() << c.label.toStdString();
            } catch (const NativeIssue &issue) {
                EXPECT_EQ(issue.message(), badName);
            }
        }
    }
}

TEST(MeetingValidation, SpeakersSuggestionsAndLinks)
{
    // Shared by two cases that differ only in the confirmed flag, so the flag alone decides
    // between refusal and acceptance.
    const SpeakerSuggestion suggestion{u"Grace"_s, SpeakerSuggestion::Source::spoken, uuid(1)};
    expectRefusals({
        {"blank label", [](auto &t) { t.speakers[1].label = u" "_s; }, badName},
        {"suggested name with a line break", [&](auto &t) { t.speakers[1].suggestion = SpeakerSuggestion{u"A\nB"_s, {}, {}}; }, badName},
        {"confirmed with a suggestion", [&](auto &t) { t.speakers[1].suggestion = suggestion; t.speakers[1].confirmed = true; }, confirmedSuggestion},
        {"unconfirmed with a suggestion", [&](auto &t) { t.speakers[1].suggestion = suggestion; t.speakers[1].confirmed = false; }, QString()},
        {"repeated identifier", [](auto &t) { t.speakers.append(voice(10, u"Ada"_s)); }, repeatedSpeaker},
        {"linked alone", [](auto &t) { t.speakers[0].participantID = uuid(30); }, badLink},
        {"linked labels differ in case", [](auto &t) {
             // Both voices carry the same participant, so the difference in case is what refuses
             // them; linked labels must agree letter for letter.
             t.speakers[0].label = u"Ada Lovelace"_s; t.speakers[1].label = u"ada lovelace"_s;
             t.speakers[0].participantID = t.speakers[1].participantID = uuid(30); }, badLink},
        {"linked labels agree", [](auto &t) {
             // The counterpart of the case above: same link, identical labels, accepted.
             t.speakers[0].label = t.speakers[1].label = u"Ada Lovelace"_s;
             t.speakers[0].participantID = t.speakers[1].participantID = uuid(30); }, QString()},
    });
}

TEST(MeetingValidation, Segments)
{
    // Start and duration must be finite, and so must their sum: 1e308 is a valid double, but twice
    // that exceeds the largest one, about 1.8e308, and becomes infinite. A speaker with a source
    // may only own turns from that source, while one without a source may own a turn from either.
    expectRefusals({
        {"negative start", [](auto &t) { t.segments[1].start = -0.5; }, badSegments},
        {"infinite duration", [](auto &t) { t.segments[1].duration = INFINITY; }, badSegments},
        {"start not a number", [](auto &t) { t.segments[1].start = NAN; }, badSegments},
        {"sum overflows", [](auto &t) { t.segments[1].start = 1e308; t.segments[1].duration = 1e308; }, badSegments},
        {"repeated identifier", [](auto &t) { t.segments[2].id = t.segments[0].id; }, badSegments},
        {"texts of 8,000,000 bytes together", [](auto &t) {
             // The emoji takes 4 bytes in UTF-8, so two texts of 1,000,000 make exactly 8,000,000
             // bytes. Each also sits right at the limit of 1,000,000 characters for one text. The
             // review goes because turn 1 no longer contains its deadline.
             t.meetingReview.reset(); t.segments[0].text = t.segments[1].text = repeated(u"\U0001F600", 1000000); t.segments[2].text.clear(); }, QString()},
        {"texts over 8,000,000 bytes together", [](auto &t) {
             // The single "x" is byte 8,000,001; no text is too long by itself here.
             t.meetingReview.reset(); t.segments[0].text = t.segments[1].text = repeated(u"\U0001F600", 1000000); t.segments[2].text = u"x"_s; }, badSegments},
        {"a text of 1,000,001 characters", [](auto &t) { t.meetingReview.reset(); t.segments[2].text = repeated(u"x", 1000001); }, badSegments},
        {"microphone speaker on system audio", [](auto &t) { t.segments[0].channel = AudioChannel::system; }, badTurnSpeaker},
        {"unknown speaker", [](auto &t) { t.segments[2].speakerID = uuid(99); }, badTurnSpeaker},
        {"speaker without a source", [](auto &t) { t.speakers[0].channel.reset(); t.segments[0].channel = AudioChannel::system; }, QString()},
    });
}

TEST(MeetingValidation, ReviewAgainstItsTranscript)
{
    // The review starts with four items, so 497 more decisions make 501. Titles and kinds belong
    // to summary items, and a decision carrying either is refused. Identifiers must differ across
    // the lists, not just within one. A deadline counts only when a cited turn contains it: with
    // turn 2 ("Agreed.") as the sole citation, the words in turn 1 no longer support it.
    expectRefusals({
        {"earlier revision", [](auto &t) { t.meetingReview->sourceRevision = 2; }, otherTranscript},
        {"empty model", [](auto &t) { t.meetingReview->model.clear(); }, otherTranscript},
        {"model of 201 characters", [](auto &t) { t.meetingReview->model = repeated(u"m", 201); }, otherTranscript},
        {"infinite date", [](auto &t) { t.meetingReview->generatedAt = Date{INFINITY}; }, otherTranscript},
        {"501 items", [](auto &t) { for (int i = 0; i < 497; ++i) t.meetingReview->decisions.append(MeetingInsight{uuid(600 + i), u"d"_s, {uuid(1)}, {}, {}}); }, otherTranscript},
        {"two recaps", [](auto &t) { t.meetingReview->summary[1].kind = SummaryNoteKind::recap; }, badSummary},
        {"blank title", [](auto &t) { t.meetingReview->summary[1].title = u" "_s; }, badSummary},
        {"titled decision", [](auto &t) { t.meetingReview->decisions[0].title = u"T"_s; }, badSummary},
        {"decision of a kind", [](auto &t) { t.meetingReview->decisions[0].kind = SummaryNoteKind::topic; }, badSummary},
        {"action citing nothing", [](auto &t) { t.meetingReview->actions[0].segmentIDs.clear(); }, badReferences},
        {"action citing 65 turns", [](auto &t) {
             // The action cites two turns already and these 62 bring it to 64. The turns are added
             // to the transcript too, so every citation points at a real turn.
             for (int i = 0; i < 62; ++i) { t.segments.append(turn(700 + i, u"x"_s, 10 + i)); t.meetingReview->actions[0].segmentIDs.append(uuid(700 + i)); }
             // Turn 3 exists and was not cited before, so the count of 65 is the one thing wrong.
             t.meetingReview->actions[0].segmentIDs.append(uuid(3)); }, badReferences},
        {"citing another meeting's turn", [](auto &t) { t.meetingReview->actions[0].segmentIDs.append(uuid(99)); }, badReferences},
        {"citing a turn twice", [](auto &t) { t.meetingReview->summary[0].segmentIDs.append(uuid(1)); }, badReferences},
        {"decision and action share an identifier", [](auto &t) { t.meetingReview->actions[0].id = uuid(42); }, badReferences},
        {"blank item text", [](auto &t) { t.meetingReview->summary[0].text = u"\n"_s; }, badReferences},
        {"unknown assignee", [](auto &t) { t.meetingReview->actions[0].assigneeSpeakerID = uuid(99); }, unknownAssignee},
        {"due text only in an uncited turn", [](auto &t) { t.meetingReview->actions[0].segmentIDs = {uuid(2)}; }, unsupportedDue},
        {"blank due text", [](auto &t) { t.meetingReview->actions[0].dueText = u"  "_s; }, unsupportedDue},
        {"due text of 121 characters", [](auto &t) { t.meetingReview->actions[0].dueText = repeated(u"d", 121); }, unsupportedDue},
    });
}

TEST(MeetingValidation, ReviewOfADictationDoesNotMatch)
{
    SavedTranscript t = validMeeting();
    t.mode = CaptureMode::dictation;
    try {
        // Calls the check of a review against its transcript directly. Validating the whole
        // transcript would answer with the sentence about notes on a dictation instead.
        MeetingNotesPolicy::validate(*t.meetingReview, t);
        FAIL();
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), otherTranscript);
    }
}

TEST(MeetingValidation, DueTextFoldsCaseWithoutTheSystemLocale)
{
    SavedTranscript t = validMeeting();
    // Folding must be the full Unicode one: "STRASSE" and "straße" both become "strasse", and "İ"
    // becomes "i" with a combining dot, as the deadline below is spelled. Lower-casing by a
    // Turkish locale would treat the dotted letter differently.
    t.segments[0].text = u"Spätestens am Freitag, STRASSE 5, İstanbul."_s;
    // None of these occurs in the turn as written; each matches only after both sides are folded.
    for (const QString &due : {u"FREITAG"_s, u"straße 5"_s, u"i̇stanbul"_s, u"SPÄTESTENS"_s}) {
        t.meetingReview->actions[0].dueText = due;
        EXPECT_EQ(refusal(t), QString()) << due.toStdString();
    }
    t.meetingReview->actions[0].dueText = u"Spatestens"_s; // accents still count
    EXPECT_EQ(refusal(t), unsupportedDue);
}

TEST(MeetingValidation, StructureOfABackedUpReview)
{
    // Takes a copy of the review, so the temporary meeting can go away before the changes below.
    MeetingReview review = *validMeeting().meetingReview;
    // This check sees no transcript, so it covers the review's own shape and not its citations or
    // revision.
    EXPECT_TRUE(MeetingNotesPolicy::validStructure(review));
    review.summary[0].title = QString(121, u't');
    EXPECT_FALSE(MeetingNotesPolicy::validStructure(review));
    // Puts the title back within its limit of 120, so the last refusal can only come from the
    // decision's kind.
    review.summary[0].title = QString(120, u't');
    EXPECT_TRUE(MeetingNotesPolicy::validStructure(review));
    review.decisions[0].kind = SummaryNoteKind::recap;
    EXPECT_FALSE(MeetingNotesPolicy::validStructure(review));
}
