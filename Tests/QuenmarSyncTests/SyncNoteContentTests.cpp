/*
 * Checks how note content is decoded from JSON, held to its limits and extended with new
 * dictation. Input starts as fixture bytes or as a note from meetingNote or dictationNote, is
 * altered, and goes through issueOf, whose result is compared with the exact sentence expected.
 * Decoding and validation are separate stages: a wrong shape fails in decoded, while a well-formed
 * value outside the limits gets through and fails in validate. The order of the checks matters
 * too, since a note can break more than one rule and must report a particular one.
 */
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/History/ScratchpadDraft.h"
#include "SyncDocumentTesting.h"
#include "TestSupport/RecordFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Each constant covers a group of related rules, so several rows share a sentence. The full text
// is compared, so rewording a message fails these tests just as a changed limit does.
const QString summarySource = u"A dictation summary requires its source transcript."_s;
const QString formattedText = u"Formatted text requires a dictation transcript."_s;
const QString backupLimits = u"The saved transcript exceeds the account backup limits. Your local copy is unchanged."_s;
const QString evidence = u"The saved summary has unsupported evidence or content. Your local copy is unchanged."_s;
const QString noteLimits = u"This meeting exceeds the supported note limits. The local meeting is unchanged."_s;
const QString timestamp = u"The server returned an invalid timestamp."_s;
const QString turns = u"The meeting’s speaker labels, text or timestamps are invalid. The local meeting is unchanged."_s;
const QString upload = u"The meeting exceeds the 2 MB note upload limit. Export it locally instead."_s;

DictationSummary summaryOf(const QString &text)
{
    return {u"Ready."_s, DictationSummary::digest(text), u"summary-model"_s, Date{789900060}};
}

// Gives ids 1000 to 1000 + count - 1, the same numbers withEvidence gives the turns it appends. If
// the two bases differed, the citations would point at turns outside the note and fail for that
// reason, not for their count.
QList<QUuid> cited(int count)
{
    QList<QUuid> ids;
    for (int i = 0; i < count; ++i)
        ids.append(id(1000 + i));
    return ids;
}

} // namespace

TEST(SyncNoteContent, DecodesFixturesWithOptionalsAbsentOrNull)
{
    const SyncNoteDocument meeting = decoded<SyncNoteDocument>(fixture("note-meeting.json"));
    EXPECT_EQ(issueOf([&] { meeting.validate(); }), u""_s);
    EXPECT_EQ(meeting.value.segments[1].channel, AudioChannel::system);
    EXPECT_FALSE(meeting.value.segments[1].formatting);
    EXPECT_FALSE(meeting.expiresAt);
    EXPECT_EQ(meeting.value.speakers[1].suggestion->name, u"Grace"_s);

    // Absent values are left out, never written as null; what is written reads back equal.
    const QByteArray written = Json::write(meeting);
    // This looks for the letters anywhere in the output, so a fixture text containing the word
    // would fail here as well.
    EXPECT_FALSE(written.contains("null"));
    EXPECT_FALSE(written.contains("expiresAt"));
    EXPECT_EQ(decoded<SyncNoteDocument>(written), meeting);

    const SyncNoteDocument notepad = decoded<SyncNoteDocument>(fixture("note-notepad.json"));
    EXPECT_EQ(issueOf([&] { notepad.validate(); }), u""_s);
    EXPECT_FALSE(notepad.value.captureKind);
}

TEST(SyncNoteContent, HostileShapesDoNotDecode)
{
    const QJsonObject document = QJsonDocument::fromJson(fixture("note-meeting.json")).object();
    // Both helpers copy the fixture's value object and alter a single key, so a failure can be put
    // down to that key. The same list of required keys can then be tried both absent and null.
    const auto without = [&](const QString &key) {
        QJsonObject value = document[u"value"_s].toObject();
        value.remove(key);
        return QJsonDocument(value).toJson();
    };
    const auto with = [&](const QString &key, const QJsonValue &v) {
        QJsonObject value = document[u"value"_s].toObject();
        value.insert(key, v);
        return QJsonDocument(value).toJson();
    };
    for (const QString &key : {u"title"_s, u"personalNotes"_s, u"segments"_s, u"speakers"_s, u"source"_s, u"recordedAt"_s}) {
        EXPECT_EQ(issueOf([&] { decoded<SyncNoteContent>(without(key)); }), u"decoding error"_s) << key.toStdString();
        EXPECT_EQ(issueOf([&] { decoded<SyncNoteContent>(with(key, QJsonValue::Null)); }), u"decoding error"_s)
            << key.toStdString();
    }
    // The review is optional, so null is read as absent, unlike the required keys in the loop
    // above.
    EXPECT_EQ(issueOf([&] { decoded<SyncNoteContent>(with(u"review"_s, QJsonValue::Null)); }), u""_s);
    EXPECT_EQ(issueOf([&] { decoded<SyncNoteContent>(with(u"captureKind"_s, u"memo"_s)); }), u"decoding error"_s);
    EXPECT_EQ(issueOf([&] { decoded<SyncNoteContent>(with(u"title"_s, 5)); }), u"decoding error"_s);
    QJsonArray segments = document[u"value"_s][u"segments"_s].toArray();
    QJsonObject first = segments[0].toObject();
    first.insert(u"channel"_s, u"speaker"_s);
    segments[0] = first;
    EXPECT_EQ(issueOf([&] { decoded<SyncNoteContent>(with(u"segments"_s, segments)); }), u"decoding error"_s);
    // The bad channel has to go first: it causes a decoding error by itself and would hide whether
    // a fractional millisecond is refused.
    first.remove(u"channel"_s);
    first.insert(u"startMs"_s, 1.5);
    segments[0] = first;
    EXPECT_EQ(issueOf([&] { decoded<SyncNoteContent>(with(u"segments"_s, segments)); }), u"decoding error"_s);

    QByteArray revision = fixture("note-meeting.json");
    // The edit is made in the raw text and relies on the fixture's exact spacing. -1 is a readable
    // integer, so it decodes and is refused by validate.
    revision.replace("\"revision\": 3", "\"revision\": -1");
    EXPECT_EQ(issueOf([&] { decoded<SyncNoteDocument>(revision).validate(); }),
              u"The server returned an invalid revision."_s);
    // This finds the -1 put in above, so the two replacements must keep their order. The new
    // number is 2^53, one past the range in which a double holds integers without ambiguity, and
    // it is refused while decoding, before validate can run.
    revision.replace("\"revision\": -1", "\"revision\": 9007199254740992");
    EXPECT_EQ(issueOf([&] { decoded<SyncNoteDocument>(revision); }), u"decoding error"_s);
    EXPECT_EQ(issueOf([] { decoded<SyncNoteContent>(QByteArray("{\"title\":\"\xff\"}")); }), u"decoding error"_s);
    // Ten thousand nested arrays must end in an ordinary decoding error and not in an exhausted
    // stack.
    EXPECT_EQ(issueOf([] { decoded<SyncNoteContent>(QByteArray(10000, '[') + QByteArray(10000, ']')); }),
              u"decoding error"_s);
}

TEST(SyncNoteContent, ValidationTable)
{
    // The content is a function so that a row builds its note when the loop reaches it. The rows
    // with megabytes of text are then not all in memory at once.
    struct Case
    {
        const char *name;
        std::function<SyncNoteContent()> content;
        QString sentence;
    };
    const auto meeting = [](auto change) {
        // The change is captured by value because the returned function runs later, from the loop,
        // when the parameter is gone. It starts from a new meetingNote on each call, so rows
        // cannot affect one another.
        return [change] {
            SyncNoteContent c = meetingNote();
            change(c);
            return c;
        };
    };
    const auto dictation = [](auto change) {
        return [change] {
            SyncNoteContent c = dictationNote();
            change(c);
            return c;
        };
    };
    // With 65 the cited ids run from 1000 to 1064 and all of them exist in the note, so the count
    // alone is wrong. With 64 they end at 1063 and the note is accepted.
    const auto withEvidence = [](int count) {
        return [count](SyncNoteContent &c) {
            for (int i = 0; i < count; ++i)
                c.segments.append(turn(1000 + i, 3000 + i, u"more"_s));
            c.review = reviewOf(c);
            c.review->summary[0].segmentIDs = cited(count);
        };
    };
    // Several limits are tried on both sides of the edge, such as 1,500,000 and 1,500,001
    // characters of final text. Those letters take one byte each in UTF-8, so the text stays below
    // the 2 MB upload limit and the character limit is what gets measured.
    const std::vector<Case> cases{
        {"notepad",
         [] {
             SyncNoteContent c;
             c.title = u"Notepad"_s;
             c.source = u"desktop"_s;
             c.recordedAt = u"2026-01-12T10:00:00Z"_s;
             return c;
         },
         u""_s},
        {"meeting", meeting([](SyncNoteContent &) {}), u""_s},
        {"dictation", dictation([](SyncNoteContent &) {}), u""_s},
        {"summary without final text, before anything else",
         dictation([](SyncNoteContent &c) {
             c.dictationSummary = summaryOf(u"x"_s);
             c.finalText.reset();
             // The cleared title would give the note limits sentence by itself. Expecting the
             // summary sentence instead pins down that the summary rule is checked first.
             c.title.clear();
         }),
         summarySource},
        {"summary on a meeting", meeting([](SyncNoteContent &c) { c.dictationSummary = summaryOf(u"x"_s); }), summarySource},
        {"formatting on a meeting",
         meeting([](SyncNoteContent &c) {
             c.finalText = u"Hello"_s;
             // The run covers 0 to 5, the whole of the five-letter text, so its range is not what
             // is refused.
             c.formatting = TextFormatting{{RecordFixtures::run(0, 5, true, false)}};
         }),
         formattedText},
        {"dictation with a speaker", dictation([](SyncNoteContent &c) { c.speakers = {voice(101, u"Ada"_s)}; }),
         backupLimits},
        {"dictation with notes", dictation([](SyncNoteContent &c) { c.review = reviewOf(c); }), backupLimits},
        {"final text of 1,500,000", dictation([](SyncNoteContent &c) { c.finalText = QString(1'500'000, u'a'); }),
         u""_s},
        {"final text of 1,500,001", dictation([](SyncNoteContent &c) { c.finalText = QString(1'500'001, u'a'); }),
         backupLimits},
        {"64 cited turns", meeting(withEvidence(64)), u""_s},
        {"65 cited turns", meeting(withEvidence(65)), evidence},
        {"no cited turn", meeting([](SyncNoteContent &c) {
             c.review = reviewOf(c);
             c.review->summary[0].segmentIDs.clear();
         }),
         evidence},
        {"a turn not in the note", meeting([](SyncNoteContent &c) {
             c.review = reviewOf(c);
             c.review->summary[0].segmentIDs = {id(77)};
         }),
         evidence},
        {"action for a speaker of an empty cast", meeting([](SyncNoteContent &c) {
             c.review = reviewOf(c);
             c.review->actions = {MeetingAction{id(901), u"Call"_s, {c.segments[0].id}, id(101), std::nullopt}};
             // The turns must lose their speakers along with the cast, or they would name unknown
             // voices and break the turn rules as well. What remains is an action with a valid
             // citation whose speaker, id 101, is no longer there.
             c.speakers.clear();
             for (auto &s : c.segments)
                 s.speakerID.reset();
         }),
         evidence},
        {"negative review revision", meeting([](SyncNoteContent &c) {
             c.review = reviewOf(c);
             c.review->sourceRevision = -1;
         }),
         evidence},
        {"two recaps", meeting([](SyncNoteContent &c) {
             c.review = reviewOf(c);
             c.review->summary.append(c.review->summary[0]);
             // A new id keeps this from being a repeated entry, so the second recap itself is the
             // fault.
             c.review->summary[1].id = id(902);
         }),
         evidence},
        {"title of 200", meeting([](SyncNoteContent &c) { c.title = QString(200, u't'); }), u""_s},
        {"title of 201", meeting([](SyncNoteContent &c) { c.title = QString(201, u't'); }), noteLimits},
        {"blank title", meeting([](SyncNoteContent &c) { c.title = u"   "_s; }), noteLimits},
        {"20,001 turns", meeting([](SyncNoteContent &c) {
             c.segments.clear();
             // Turn i gets id i, so no id repeats. Repeated ids give the same sentence, and the
             // row would then not prove the limit on the count.
             for (int i = 0; i < 20'001; ++i)
                 c.segments.append(turn(i, i, u"w"_s));
         }),
         noteLimits},
        {"101 speakers", meeting([](SyncNoteContent &c) {
             // The built note already has two voices, and 99 more make 101. Their ids run from 200
             // to 298 without repeats, because a repeat would give the same sentence.
             for (int i = 0; i < 99; ++i)
                 c.speakers.append(voice(200 + i, u"V"_s));
         }),
         noteLimits},
        {"unknown source", meeting([](SyncNoteContent &c) { c.source = u"tablet"_s; }), noteLimits},
        {"two turns with one id", meeting([](SyncNoteContent &c) { c.segments[1].id = c.segments[0].id; }), noteLimits},
        {"two voices with one id", meeting([](SyncNoteContent &c) { c.speakers[1].id = c.speakers[0].id; }), noteLimits},
        {"date only", meeting([](SyncNoteContent &c) { c.recordedAt = u"2026-01-12"_s; }), timestamp},
        {"with milliseconds", meeting([](SyncNoteContent &c) { c.recordedAt = u"2026-01-12T10:00:00.125Z"_s; }), u""_s},
        {"confirmed with a suggestion", meeting([](SyncNoteContent &c) {
             c.speakers[0].confirmed = true;
             c.speakers[0].suggestion = SpeakerSuggestion{u"Grace"_s, SpeakerSuggestion::Source::spoken, std::nullopt};
         }),
         turns},
        {"unconfirmed with a suggestion", meeting([](SyncNoteContent &c) {
             c.speakers[0].confirmed = false;
             c.speakers[0].suggestion = SpeakerSuggestion{u"Grace"_s, SpeakerSuggestion::Source::spoken, std::nullopt};
         }),
         u""_s},
        {"label of 81", meeting([](SyncNoteContent &c) { c.speakers[0].name = QString(81, u'n'); }), turns},
        {"four hours", meeting([](SyncNoteContent &c) {
             c.segments[0].startMs = 0;
             // Four hours are 4 × 3,600 × 1,000 = 14,400,000 ms, and ending exactly there is
             // allowed. This turn now overlaps the second one, which is accepted too.
             c.segments[0].endMs = 14'400'000;
         }),
         u""_s},
        {"four hours and a millisecond", meeting([](SyncNoteContent &c) { c.segments[1].endMs = 14'400'001; }), turns},
        {"ends before it starts", meeting([](SyncNoteContent &c) { c.segments[1].endMs = 1999; }), turns},
        {"negative start", meeting([](SyncNoteContent &c) { c.segments[0].startMs = -1; }), turns},
        {"unknown speaker", meeting([](SyncNoteContent &c) { c.segments[0].speakerID = id(55); }), turns},
        {"blank turn", meeting([](SyncNoteContent &c) { c.segments[0].text = u"\n"_s; }), turns},
        {"over 2 MB", meeting([](SyncNoteContent &c) {
             c.segments.clear();
             // 300 turns of 7,000 letters hold 2,100,000 bytes before any JSON keys, which is over
             // 2 MB whether that means 2,000,000 or 2,097,152. The number of turns is far below
             // its own limit, so size decides.
             for (int i = 0; i < 300; ++i)
                 c.segments.append(turn(i, i, QString(7000, u'z')));
         }),
         upload},
    };
    for (const Case &c : cases) {
        const SyncNoteContent content = c.content();
        // The comparison after validate runs for refused notes too, since several sentences
        // promise that the local copy is unchanged.
        const SyncNoteContent before = content;
        EXPECT_EQ(issueOf([&] { content.validate(); }), c.sentence) << c.name;
        EXPECT_EQ(content, before) << c.name;
    }
}

TEST(SyncNoteContent, AppendingDictation)
{
    SyncNoteContent note = dictationNote();
    // The new words are trimmed and joined after a blank line. The raw argument is blank here, so
    // the trimmed final text also extends the raw transcript, keeping both in step.
    const SyncNoteContent appended = note.appendingDictation(u"  And it ships today. "_s, u""_s);
    EXPECT_EQ(*appended.finalText, u"The draft is ready.\n\nAnd it ships today."_s);
    EXPECT_EQ(*appended.rawText, u"the draft is ready\n\nAnd it ships today."_s);
    EXPECT_EQ(note, dictationNote());

    // With neither transcript present, the personal notes become the beginning of both texts. They
    // are then emptied in the result, so the same words are not kept twice.
    note.finalText.reset();
    note.rawText.reset();
    note.personalNotes = u"Started in notes."_s;
    const SyncNoteContent moved = note.appendingDictation(u"More."_s, u" more "_s);
    EXPECT_EQ(*moved.finalText, u"Started in notes.\n\nMore."_s);
    EXPECT_EQ(*moved.rawText, u"Started in notes.\n\nmore"_s);
    EXPECT_TRUE(moved.personalNotes.isEmpty());

    // The final text decides: it is blank once trimmed, so the call is refused even though the raw
    // text has a letter.
    EXPECT_EQ(issueOf([&] { note.appendingDictation(u" \n"_s, u"x"_s); }),
              u"No speech was recognized, so the dictation is unchanged."_s);
    EXPECT_EQ(issueOf([] { meetingNote().appendingDictation(u"x"_s, u"x"_s); }),
              u"That note is not a dictation, so a new recording cannot be added to it."_s);
    SyncNoteContent full = dictationNote();
    // The limit applies to the joined text: 1,499,999 letters, two line breaks and ten new
    // characters make 1,500,011, above 1,500,000.
    full.finalText = QString(1'499'999, u'a');
    EXPECT_EQ(issueOf([&] { full.appendingDictation(u"more words"_s, u""_s); }), backupLimits);
}
