/*
 * Checks the making of meeting notes from a transcript, both step by step and as a whole. The
 * static steps are tested directly: sections() cuts the turns, summaryRequest() builds the
 * request, parse() reads a reply strictly and validate() holds the notes against the cited turns.
 * Whole runs go through SummarizerNotesTest::run(), whose sender records each section's input and
 * returns the test's reply, or through NotesVendor for the API key route. Sections are sent in
 * order, and later inputs carry the notes so far with evidence for them, so one reply shapes the
 * next request.
 */
#include "Printing.h"
#include "QuenmarCloud/OpenAIMeetingSummarizer.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Concurrency/RetrySafeFailure.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RecordFixtures.h"
#include "TestSupport/RunUntilDone.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Expected when parse() cannot accept the reply's form; the sentence after it is for well-formed
// notes that the transcript does not support.
const QString invalid = u"Cloud meeting notes returned an invalid, refused, or incomplete result. Your existing notes "
                        "are unchanged."_s;
const QString unsupported = u"Generated meeting notes contain unsupported source references, participant assignments, "
                            "or deadlines. Your existing notes are unchanged."_s;
const QString tooLong = u"Meeting notes support at most one million transcript characters and 50,000 turns. No text was "
                        "silently omitted."_s;
const QUuid ada = RecordFixtures::uuid(0x10);
const QUuid grace = RecordFixtures::uuid(0x11);

QString id(const QUuid &uuid)
{
    return Json::uuidText(uuid);
}

// The notes a model might write, as the JSON text of the one output part.
QByteArray answer(const QJsonObject &notes, const char *model = "notes-model")
{
    // The notes become a JSON text of their own, which is then placed as a string in the output
    // part, so they are encoded twice.
    const QString text = QString::fromUtf8(QJsonDocument(notes).toJson(QJsonDocument::Compact));
    const QJsonObject envelope{
        {u"status"_s, u"completed"_s},
        {u"model"_s, QString::fromLatin1(model)},
        {u"output"_s, QJsonArray{QJsonObject{{u"type"_s, u"message"_s}, {u"role"_s, u"assistant"_s},
                                             {u"status"_s, u"completed"_s},
                                             {u"content"_s, QJsonArray{QJsonObject{{u"type"_s, u"output_text"_s},
                                                                                   {u"text"_s, text}}}}}}},
    };
    // QJsonObject writes its keys in sorted order and the compact form has no spaces. The text
    // replacements in ReadsOneStrictReview depend on both.
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

// The three lists are always present, even when empty; other keys are added by the tests that need
// them.
QJsonObject notes(QJsonArray summary = {}, QJsonArray decisions = {}, QJsonArray actions = {})
{
    return {{u"summary"_s, summary}, {u"decisions"_s, decisions}, {u"actions"_s, actions}};
}

QJsonObject point(const QString &text, QStringList ids)
{
    return {{u"text"_s, text}, {u"segmentIDs"_s, QJsonArray::fromStringList(ids)}};
}

// The owner and deadline default to null instead of being left out, because an action without the
// dueText key is refused.
QJsonObject action(const QString &text, QStringList ids, QJsonValue assignee = QJsonValue::Null,
                   QJsonValue due = QJsonValue::Null)
{
    return {{u"text"_s, text}, {u"segmentIDs"_s, QJsonArray::fromStringList(ids)}, {u"assigneeSpeakerID"_s, assignee},
            {u"dueText"_s, due}};
}

// The ID is 0x100 plus n, so turn(1, ...) has the UUID 0x101.
TranscriptSegment turn(int n, QString text, double start, QUuid speaker)
{
    return TranscriptSegment{RecordFixtures::uuid(0x100 + n), std::move(text), start, 1.0, AudioChannel::microphone,
                             speaker, std::nullopt, std::nullopt};
}

// Starts from the shared fixture but drops its saved review and replaces its speakers, so that the
// IDs of ada and grace belong to the meeting.
SavedTranscript meeting(QList<TranscriptSegment> segments)
{
    SavedTranscript t = RecordFixtures::meetingTranscript();
    t.meetingReview.reset();
    t.speakers = {MeetingSpeaker{ada, u"Speaker 1"_s, AudioChannel::microphone, std::nullopt, std::nullopt, std::nullopt},
                  MeetingSpeaker{grace, u"Speaker 2"_s, AudioChannel::microphone, std::nullopt, std::nullopt, std::nullopt}};
    t.segments = std::move(segments);
    return t;
}

struct Outcome
{
    std::optional<MeetingSummaryOutcome> outcome;
    std::optional<QString> sentence;
    bool limit = false;
};

// Summarizes through a send callback and keeps the inputs it was given.
struct SummarizerNotesTest : ::testing::Test
{
    // The reply function may throw, which reaches the summarizer as a failed send. Exceptions
    // other than the two types caught here escape to the test framework.
    Outcome run(const SavedTranscript &transcript, std::function<QByteArray(const QJsonObject &)> reply,
                QList<QUuid> suggestFor = {})
    {
        Outcome result;
        try {
            result.outcome = runUntilDone(
                summarizer.summarize(transcript, suggestFor,
                                     [this, reply](QByteArray input) -> QCoro::Task<QByteArray> {
                                         const QJsonObject object = QJsonDocument::fromJson(input).object();
                                         // Recorded before the reply is made, so attempts that
                                         // fail are counted too.
                                         inputs.append(object);
                                         co_return reply(object);
                                     }),
                10s);
        } catch (const NativeIssue &issue) {
            EXPECT_FALSE(issue.unreachable());
            result.sentence = issue.message();
        } catch (const UsageLimitReached &) {
            result.limit = true;
        }
        return result;
    }

    // No transport is needed, since run() supplies the sender. The deadline of 600 s is what
    // DeadlineAndRequestSize oversteps.
    OpenAIMeetingSummarizer summarizer{nullptr, 600s};
    QList<QJsonObject> inputs;
};

// Gives the sentence parse() refuses with, or nothing if the reply is accepted; the parsed notes
// are dropped.
std::optional<QString> refusal(const QByteArray &reply)
{
    try {
        OpenAIMeetingSummarizer::parse(reply);
        return std::nullopt;
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
}

} // namespace

TEST(MeetingNotesRequest, FixedTextsAndTheSchema)
{
    // The length and the single line break pin the instructions, so a change to their text that
    // alters either has to be made here as well.
    EXPECT_EQ(OpenAIMeetingSummarizer::instructions.size(), 2'437);
    EXPECT_EQ(OpenAIMeetingSummarizer::instructions.count(u'\n'), 1);
    const QJsonObject request = QJsonDocument::fromJson(OpenAIMeetingSummarizer::summaryRequest(u"{\"x\":1}"_s)).object();
    EXPECT_EQ(request.value(u"input").toString(), u"{\"x\":1}");
    EXPECT_EQ(request.value(u"max_output_tokens").toInt(), 16'384);
    const QJsonObject format = request.value(u"text").toObject().value(u"format").toObject();
    EXPECT_EQ(format.value(u"name").toString(), u"meeting_review");
    const QJsonObject schema = format.value(u"schema").toObject();
    // Array comparison is ordered, so the required keys must be listed alphabetically.
    EXPECT_EQ(schema.value(u"required").toArray(), (QJsonArray{u"actions"_s, u"decisions"_s, u"summary"_s}));
    const QJsonObject insight = schema[u"properties"][u"summary"][u"items"].toObject();
    EXPECT_EQ(insight.value(u"required").toArray(), (QJsonArray{u"segmentIDs"_s, u"text"_s}));
    const QJsonObject act = schema[u"properties"][u"actions"][u"items"].toObject();
    EXPECT_EQ(act.value(u"required").toArray(),
              (QJsonArray{u"assigneeSpeakerID"_s, u"dueText"_s, u"segmentIDs"_s, u"text"_s}));
    // The key is required but its value may be null, which is how an action without a deadline is
    // written.
    EXPECT_EQ(act[u"properties"][u"dueText"][u"type"].toArray(), (QJsonArray{u"string"_s, u"null"_s}));
    // The default of true makes a missing entry fail, so the schema must forbid extra keys
    // explicitly.
    EXPECT_FALSE(act.value(u"additionalProperties").toBool(true));
}

TEST(MeetingNotesRequest, ReadsOneStrictReview)
{
    const QString a = id(ada);
    const QByteArray good = answer(notes({point(u"Hi"_s, {a})}));
    EXPECT_EQ(refusal(good), std::nullopt);
    // Works on a copy of the good reply, so the cases do not affect each other. A pattern that is
    // not found leaves the reply as it was, so the patterns must follow the key order and spacing
    // that answer() produces.
    const auto edit = [&good](const char *from, const char *to) { return QByteArray(good).replace(from, to); };
    struct Case
    {
        const char *name;
        QByteArray reply;
        bool accepted;
    };
    // An error or incomplete_details key is harmless while null, but details with content refuse
    // the reply. Reasoning may lack a status; a message may not. The model name may have 1 to 160
    // characters.
    const QList<Case> cases = {
        {"empty", {}, false},
        {"one byte over", QByteArray(OpenAIMeetingSummarizer::maximumBytes + 1, ' '), false},
        {"incomplete status", edit(R"(],"status":"completed"})", R"(],"status":"incomplete"})"), false},
        {"incomplete details", edit(R"({"model")", R"({"incomplete_details":{"reason":"x"},"model")"), false},
        {"null error and details", edit(R"({"model")", R"({"error":null,"incomplete_details":null,"model")"), true},
        {"reasoning without status", edit(R"("output":[)", R"("output":[{"type":"reasoning"},)"), true},
        {"reasoning in progress", edit(R"("output":[)", R"("output":[{"type":"reasoning","status":"in_progress"},)"), false},
        {"message without status", edit(R"("status":"completed","type":"message")", R"("type":"message")"), false},
        {"user message", edit(R"("role":"assistant")", R"("role":"user")"), false},
        {"refusal", edit(R"("type":"output_text")", R"("type":"output_text","refusal":"no")"), false},
        {"empty model", answer(notes(), ""), false},
        {"model of 160", answer(notes(), QByteArray(160, 'm').constData()), true},
        {"model of 161", answer(notes(), QByteArray(161, 'm').constData()), false},
        {"a fifth key", answer(QJsonObject{{u"summary"_s, QJsonArray{}}, {u"decisions"_s, QJsonArray{}},
                                           {u"actions"_s, QJsonArray{}}, {u"extra"_s, 1}}),
         false},
        {"action without dueText", answer(notes({}, {}, {QJsonObject{{u"text"_s, u"Do"_s}, {u"segmentIDs"_s, QJsonArray{a}},
                                                                     {u"assigneeSpeakerID"_s, QJsonValue::Null}}})),
         false},
        {"action with null dueText", answer(notes({}, {}, {action(u"Do"_s, {a})})), true},
        {"not a uuid", answer(notes({point(u"Hi"_s, {u"turn-1"_s})})), false},
    };
    for (const Case &test : cases)
        EXPECT_EQ(refusal(test.reply), test.accepted ? std::nullopt : std::optional(invalid)) << test.name;

    // The kind key is optional: "intro" refuses the whole reply, while null is accepted like a
    // missing key.
    QJsonObject withKind = point(u"Hi"_s, {a});
    withKind.insert(u"kind"_s, u"intro"_s);
    EXPECT_EQ(refusal(answer(notes({withKind}))), invalid);
    // insert() replaces the value already stored under the key.
    withKind.insert(u"kind"_s, QJsonValue::Null);
    EXPECT_EQ(refusal(answer(notes({withKind}))), std::nullopt);
    const auto parsed = OpenAIMeetingSummarizer::parse(good);
    EXPECT_EQ(parsed.second, u"notes-model"_s);
    // The reply has no speakerNames key, which gives an empty list, not a refusal.
    EXPECT_TRUE(parsed.first.speakerNames.isEmpty());
}

TEST(MeetingNotesValidation, EveryPointRestsOnTheEvidence)
{
    const QUuid t1 = RecordFixtures::uuid(0x101), t2 = RecordFixtures::uuid(0x102), other = RecordFixtures::uuid(0x109);
    // The first turn spells its accented letter as e plus a combining accent, while one deadline
    // below uses the single character, so the two match only by canonical equivalence.
    const QList<SummarySegment> evidence = {{t1, ada, u"I will send it by next Friday e\u0301vening."_s},
                                            {t2, grace, u"Fine."_s}};
    using I = GeneratedReview::Insight;
    using A = GeneratedReview::Action;
    const auto reviewOf = [](QList<I> summary, QList<I> decisions = {}, QList<A> actions = {}) {
        return GeneratedReview{summary, decisions, actions, {}};
    };
    // 64 further turns, as many as one point may cite. They get IDs from 0x200 on, clear of the
    // others.
    QList<QUuid> many;
    for (int i = 0; i < 64; ++i)
        many.append(RecordFixtures::uuid(0x200 + i));
    // Holds the two spoken turns as well as the 64, so the case with 65 citations names known
    // turns and fails by number alone.
    QList<SummarySegment> wide = evidence;
    for (const QUuid &m : many)
        wide.append({m, std::nullopt, u"x"_s});
    struct Case
    {
        const char *name;
        GeneratedReview review;
        // Allows kinds and titles on summary points. A recap is refused without it, and even with
        // it only one recap may appear and a decision may have no title.
        bool structured;
        bool accepted;
        // The turns that the notes may cite in this case.
        QList<SummarySegment> allowed;
    };
    // An owner must speak in a turn the action cites: ada speaks in t1, so an action citing only
    // t2 cannot name her. A deadline must likewise stand in a cited turn with the same letter
    // case. The pairs at 120, 64, 4,000 and 500 test each limit at its last allowed value and one
    // above.
    const QList<Case> cases = {
        {"plain point", reviewOf({{u"Hi"_s, {t1}, {}, {}}}), false, true, evidence},
        {"recap in plain form", reviewOf({{u"Hi"_s, {t1}, SummaryNoteKind::recap, {}}}), false, false, evidence},
        {"one recap structured", reviewOf({{u"Hi"_s, {t1}, SummaryNoteKind::recap, u"Ship"_s}}), true, true, evidence},
        {"two recaps", reviewOf({{u"Hi"_s, {t1}, SummaryNoteKind::recap, {}}, {u"Yo"_s, {t2}, SummaryNoteKind::recap, {}}}), true, false, evidence},
        {"decision with a title", reviewOf({}, {{u"Hi"_s, {t1}, {}, u"T"_s}}), true, false, evidence},
        {"title of 120", reviewOf({{u"Hi"_s, {t1}, SummaryNoteKind::topic, QString(120, u't')}}), true, true, evidence},
        {"title of 121", reviewOf({{u"Hi"_s, {t1}, SummaryNoteKind::topic, QString(121, u't')}}), true, false, evidence},
        {"blank title", reviewOf({{u"Hi"_s, {t1}, SummaryNoteKind::topic, u"  "_s}}), true, false, evidence},
        {"no citation", reviewOf({{u"Hi"_s, {}, {}, {}}}), false, false, evidence},
        {"64 citations", reviewOf({{u"Hi"_s, many, {}, {}}}), false, true, wide},
        {"65 citations", reviewOf({{u"Hi"_s, many + QList{t1}, {}, {}}}), false, false, wide},
        {"cited twice", reviewOf({{u"Hi"_s, {t1, t1}, {}, {}}}), false, false, evidence},
        {"text of 4,000", reviewOf({{QString(4'000, u'a'), {t1}, {}, {}}}), false, true, evidence},
        {"text of 4,001", reviewOf({{QString(4'001, u'a'), {t1}, {}, {}}}), false, false, evidence},
        {"blank text", reviewOf({{u" \n"_s, {t1}, {}, {}}}), false, false, evidence},
        {"turn outside the evidence", reviewOf({{u"Hi"_s, {other}, {}, {}}}), false, false, evidence},
        {"owner in a cited turn", reviewOf({}, {}, {{u"Send"_s, {t1}, ada, {}}}), false, true, evidence},
        {"owner only elsewhere", reviewOf({}, {}, {{u"Send"_s, {t2}, ada, {}}}), false, false, evidence},
        {"deadline inside a phrase", reviewOf({}, {}, {{u"Send"_s, {t1}, {}, u"next Friday"_s}}), false, true, evidence},
        {"deadline canonically equal", reviewOf({}, {}, {{u"Send"_s, {t1}, {}, u"Friday \u00e9vening"_s}}), false, true, evidence},
        {"deadline in another case", reviewOf({}, {}, {{u"Send"_s, {t1}, {}, u"Next Friday"_s}}), false, false, evidence},
        {"deadline only uncited", reviewOf({}, {}, {{u"Send"_s, {t2}, {}, u"next Friday"_s}}), false, false, evidence},
        {"500 items", reviewOf(QList<I>(500, I{u"Hi"_s, {t1}, {}, {}})), false, true, evidence},
        {"501 items", reviewOf(QList<I>(501, I{u"Hi"_s, {t1}, {}, {}})), false, false, evidence},
    };
    for (const Case &test : cases) {
        std::optional<QString> sentence;
        try {
            OpenAIMeetingSummarizer::validate(test.review, test.allowed, test.structured);
        } catch (const NativeIssue &issue) {
            sentence = issue.message();
        }
        EXPECT_EQ(sentence, test.accepted ? std::nullopt : std::optional(unsupported)) << test.name;
    }
}

TEST(MeetingNotesSections, CutsTurnsAcrossSections)
{
    // Reduces the sections to the lengths of their pieces, counted in UTF-16 units as QString
    // does.
    const auto lengths = [](const QList<TranscriptSegment> &turns) {
        QList<QList<qsizetype>> result;
        for (const auto &section : OpenAIMeetingSummarizer::sections(turns)) {
            QList<qsizetype> pieces;
            for (const SummarySegment &piece : section)
                pieces.append(piece.text.size());
            result.append(pieces);
        }
        return result;
    };
    // A section takes 20,000 characters, so a turn of 45,000 is cut into 20,000, 20,000 and 5,000.
    EXPECT_EQ(lengths({turn(1, QString(45'000, u'a'), 0, ada)}), (QList<QList<qsizetype>>{{20'000}, {20'000}, {5'000}}));
    EXPECT_EQ(lengths({turn(1, QString(20'000, u'a'), 0, ada)}), (QList<QList<qsizetype>>{{20'000}}));
    // The second turn fills the 10 characters left in the first section, and its other 10 open the
    // next.
    EXPECT_EQ(lengths({turn(1, QString(19'990, u'a'), 0, ada), turn(2, QString(20, u'b'), 1, ada)}),
              (QList<QList<qsizetype>>{{19'990, 10}, {10}}));
    // 201 turns of two characters are just 402 in total, so the split comes from the limit of 200
    // pieces per section.
    QList<TranscriptSegment> many;
    for (int i = 0; i < 201; ++i)
        many.append(turn(i, u"hi"_s, i, ada));
    EXPECT_EQ(lengths(many).size(), 2);
    EXPECT_EQ(lengths(many)[0].size(), 200);
    // Characters are grapheme clusters, and a cut never splits one.
    const QString accented = QString(20'000, u'e').replace(19'999, 1, u"e\u0301"_s);
    // 19,999 plain letters and one accented letter are 20,000 characters but 20,001 UTF-16 units.
    // They stay together in the first section, and the x moves to the second.
    EXPECT_EQ(lengths({turn(1, accented + u'x', 0, ada)}), (QList<QList<qsizetype>>{{20'001}, {1}}));

    const auto sentence = [](const QList<TranscriptSegment> &turns) -> std::optional<QString> {
        try {
            OpenAIMeetingSummarizer::sections(turns);
            return std::nullopt;
        } catch (const NativeIssue &issue) {
            return issue.message();
        }
    };
    // 50 turns of 20,000 make exactly one million characters, which is still allowed; the single
    // letter added afterwards is too much.
    QList<TranscriptSegment> million;
    for (int i = 0; i < 50; ++i)
        million.append(turn(i, QString(20'000, u'a'), i, ada));
    EXPECT_EQ(sentence(million), std::nullopt);
    million.append(turn(99, u"a"_s, 99, ada));
    EXPECT_EQ(sentence(million), tooLong);
    // 50,001 characters are far below the million, so the number of turns is what refuses this
    // meeting.
    EXPECT_EQ(sentence(QList<TranscriptSegment>(50'001, turn(1, u"a"_s, 0, ada))), tooLong);
    // A turn of white space refuses the whole meeting instead of being skipped.
    EXPECT_EQ(sentence({turn(1, u"hi"_s, 0, ada), turn(2, u" \n "_s, 1, ada)}),
              u"The meeting contains an empty transcript turn."_s);
}

TEST_F(SummarizerNotesTest, CompactEvidenceCarriesTheEndOfAContinuingTurn)
{
    // Each letter fills one section, so the carried evidence shows which section it came from.
    const QString text = QString(20'000, u'a') + QString(20'000, u'b') + QString(5'000, u'c');
    const SavedTranscript transcript = meeting({turn(1, text, 0, ada)});
    const QString t1 = id(transcript.segments[0].id);
    const Outcome result = run(transcript, [&](const QJsonObject &) {
        return answer(notes({point(u"Letters."_s, {t1})}));
    });
    ASSERT_TRUE(result.outcome) << result.sentence.value_or(QString()).toStdString();
    ASSERT_EQ(inputs.size(), 3);
    EXPECT_EQ(inputs[0].value(u"previousEvidence").toArray().size(), 0);
    // The second section gets 1,000 of the a's and the third 1,000 of the b's: what is carried
    // comes from the section just before, not from the start of the turn.
    EXPECT_EQ(inputs[1][u"previousEvidence"][0][u"text"].toString(), QString(1'000, u'a'));
    EXPECT_EQ(inputs[2][u"previousEvidence"][0][u"text"].toString(), QString(1'000, u'b'));
    // The callback route marks its shortened evidence with this mode; the key route test checks
    // that the mark is absent there.
    EXPECT_EQ(inputs[1].value(u"evidenceMode").toString(), u"cited-notes");
    EXPECT_TRUE(inputs[1].value(u"structured").toBool());
    EXPECT_EQ(inputs[2].value(u"totalSections").toInt(), 3);
    // The notes from the reply before are handed on, so the model can revise them.
    EXPECT_EQ(inputs[2][u"previousReview"][u"summary"][0][u"text"].toString(), u"Letters.");
    EXPECT_EQ(result.outcome->review.model, u"notes-model"_s);
    // Three replies with one point each leave one point, since each reply replaces the notes
    // before it.
    EXPECT_EQ(result.outcome->review.summary.size(), 1);
}

TEST_F(SummarizerNotesTest, SpeakerNamesOnlyForAskedSpeakersInTheirSection)
{
    QList<TranscriptSegment> turns = {turn(1, u"I'm Ada."_s, 0, ada), turn(2, u"Grace here."_s, 1, grace)};
    const QString t1 = id(turns[0].id), t2 = id(turns[1].id);
    const Outcome result = run(meeting(turns), [&](const QJsonObject &input) {
        // This runs inside the reply function, so it checks the input as it was sent.
        EXPECT_EQ(input.value(u"suggestFor").toArray(), (QJsonArray{id(ada)}));
        EXPECT_TRUE(input.value(u"suggestNames").toBool());
        QJsonObject generated = notes({point(u"Introductions."_s, {t1, t2})});
        // The reply also names grace, who was not asked about.
        generated.insert(u"speakerNames"_s,
                         QJsonArray{QJsonObject{{u"speakerID"_s, id(ada)}, {u"name"_s, u"Ada"_s}, {u"segmentID"_s, t1}},
                                    QJsonObject{{u"speakerID"_s, id(grace)}, {u"name"_s, u"Grace"_s}, {u"segmentID"_s, t2}}});
        return answer(generated);
    }, {ada});
    ASSERT_TRUE(result.outcome) << result.sentence.value_or(QString()).toStdString();
    // The unrequested hint is dropped without refusing the notes; the requested one keeps the turn
    // that supports it.
    EXPECT_EQ(result.outcome->speakerNames, (QList<SpeakerNameHint>{{ada, u"Ada"_s, turns[0].id}}));
    // Both speakers are still listed for the model, although a name is wanted for one.
    EXPECT_EQ(inputs[0].value(u"speakers").toArray().size(), 2);
}

TEST_F(SummarizerNotesTest, FailuresOfTheSendAndOfTheMeeting)
{
    const SavedTranscript transcript = meeting({turn(1, u"Hello."_s, 0, ada)});
    const QString t1 = id(transcript.segments[0].id);
    // Shared by the senders below and set back to 0 before each run; without that, the first call
    // would not fail.
    int attempts = 0;
    const auto flaky = [&](std::exception_ptr first) {
        return [&attempts, first, t1](const QJsonObject &) -> QByteArray {
            // Fails on the first call alone, so a run succeeds only if the summarizer tries again.
            if (attempts++ == 0)
                std::rethrow_exception(first);
            return answer(notes({point(u"Greeting."_s, {t1})}));
        };
    };
    // A RetrySafeFailure is retried, and the second attempt supplies the notes.
    EXPECT_TRUE(run(transcript, flaky(std::make_exception_ptr(RetrySafeFailure(0.0, NativeIssue(u"busy"_s))))).outcome);
    attempts = 0;
    // A usage limit ends the run with its own type, without a second attempt.
    EXPECT_TRUE(run(transcript, flaky(std::make_exception_ptr(UsageLimitReached()))).limit);
    attempts = 0;
    // An exception of an unknown type becomes a fixed sentence, so its own text does not reach the
    // user.
    EXPECT_EQ(run(transcript, flaky(std::make_exception_ptr(std::runtime_error("x")))).sentence,
              u"Cloud meeting note generation failed. Your transcript and manual notes are unchanged."_s);
    EXPECT_EQ(run(transcript, [](const QJsonObject &) { return QByteArray("{}"); }).sentence, invalid);

    // With nothing but echo there is nothing to summarize: the result is an empty review with a
    // default model name, and no request is made.
    SavedTranscript echoes = transcript;
    echoes.segments[0].echo = true;
    // Clears the inputs of the runs above, so that the check for no request means something.
    inputs.clear();
    const Outcome empty = run(echoes, [](const QJsonObject &) { return QByteArray(); });
    ASSERT_TRUE(empty.outcome) << empty.sentence.value_or(QString()).toStdString();
    EXPECT_EQ(empty.outcome->review.model, u"gpt-5.6-luna"_s);
    EXPECT_TRUE(inputs.isEmpty());

    OpenAIMeetingSummarizer noTime(nullptr, 0s);
    EXPECT_THROW(runUntilDone(noTime.summarize(transcript, [](QByteArray) -> QCoro::Task<QByteArray> { co_return {}; })),
                 NativeIssue);
    EXPECT_EQ(run(RecordFixtures::dictationTranscript(), [](const QJsonObject &) { return QByteArray(); }).sentence.has_value(), true);
}

namespace {

// The vendor for the key route: reads each section's input out of the request and answers with
// the test's notes.
class NotesVendor : public CloudHTTPTransport
{
public:
    std::function<QByteArray(const QJsonObject &)> reply;
    QList<QJsonObject> inputs;
    QCoro::Task<QByteArray> post(QUrl, QByteArray body, QString, std::stop_token) override
    {
        // The section input is a JSON string inside the JSON request, so it has to be parsed a
        // second time.
        const QJsonObject request = QJsonDocument::fromJson(body).object();
        inputs.append(QJsonDocument::fromJson(request.value(u"input").toString().toUtf8()).object());
        co_return reply(inputs.last());
    }
};

} // namespace

TEST_F(SummarizerNotesTest, KeyRouteSendsTheCitedTurnsInFullAndNothingElse)
{
    const QString early = QString(19'000, u'e');
    // 19,000 and 999 characters leave room for one more in the first section, so "Later." is cut
    // after its first letter and the rest forms the second section.
    QList<TranscriptSegment> turns = {turn(1, early, 0, ada), turn(2, QString(999, u'u'), 1, grace),
                                      turn(3, u"Later."_s, 2, ada)};
    const QString t1 = id(turns[0].id), t3 = id(turns[2].id);
    auto vendor = std::make_shared<NotesVendor>();
    vendor->reply = [&](const QJsonObject &input) {
        // Section numbers start at 1.
        if (input.value(u"section").toInt() == 1)
            return answer(notes({point(u"Early."_s, {t1})}));
        // Citing a turn only the earlier notes cite is allowed.
        return answer(notes({point(u"Early and later."_s, {t1, t3})}));
    };
    OpenAIMeetingSummarizer keyed(vendor, 600s);
    const MeetingReview review = runUntilDone(keyed.summarize(meeting(turns), u"sk-key"_s));
    ASSERT_EQ(vendor->inputs.size(), 2);
    const QJsonArray evidence = vendor->inputs[1].value(u"previousEvidence").toArray();
    // The first reply cited t1 only. The uncited second turn is not carried over, nor is the
    // opening letter of the cut third turn.
    ASSERT_EQ(evidence.size(), 1);
    EXPECT_EQ(evidence[0][u"id"].toString(), t1);
    // All 19,000 characters are carried, where the callback route would send a shortened piece.
    EXPECT_EQ(evidence[0][u"text"].toString(), early);
    // These two keys belong to the callback route's input and must not appear at all, not even as
    // false.
    EXPECT_FALSE(vendor->inputs[1].contains(u"structured"));
    EXPECT_FALSE(vendor->inputs[1].contains(u"evidenceMode"));
    EXPECT_EQ(review.summary.size(), 1);
    EXPECT_EQ(review.summary[0].segmentIDs, (QList<QUuid>{turns[0].id, turns[2].id}));

    // The key contains a space and is refused before a post, so the vendor still has two inputs.
    EXPECT_THROW(runUntilDone(keyed.summarize(meeting(turns), u"sk key"_s)), NativeIssue);
    EXPECT_EQ(vendor->inputs.size(), 2);
}

TEST_F(SummarizerNotesTest, DeadlineAndRequestSize)
{
    ManualClock clock;
    // The summarizer holds a plain pointer, so the clock must live until the last run of this
    // test.
    summarizer.clock = &clock;
    // The first turn fills a section by itself, so the second turn needs another request.
    const SavedTranscript transcript =
        meeting({turn(1, QString(20'000, u'a'), 0, ada), turn(2, u"Second section."_s, 1, ada)});
    const QString t1 = id(transcript.segments[0].id);
    const Outcome late = run(transcript, [&](const QJsonObject &) {
        // Passes the 600 s deadline while the first reply is being made. The second section is
        // then never asked for, as the single input shows.
        clock.advance(601s);
        return answer(notes({point(u"Letters."_s, {t1})}));
    });
    EXPECT_EQ(late.sentence, u"Meeting note generation timed out. Your transcript and manual notes are unchanged."_s);
    EXPECT_EQ(inputs.size(), 1);

    // Two characters of many combining marks each fit the character limits but not the bytes.
    const QString heavy = u"a"_s + QString(70'000, QChar(0x0301));
    inputs.clear();
    // The combining accent takes two bytes in UTF-8, so one heavy character has 1 + 2 x 70,000 =
    // 140,001 bytes and the turn 280,002, though it counts as two characters.
    EXPECT_EQ(run(meeting({turn(1, heavy + heavy, 0, ada)}), [](const QJsonObject &) { return QByteArray(); }).sentence,
              u"Meeting notes and their source evidence exceed the cloud request limit. No text was silently omitted; "
              "your existing notes are unchanged."_s);
    EXPECT_TRUE(inputs.isEmpty());
}

TEST_F(SummarizerNotesTest, RefusalsOfTheMeetingAndOfOversizedNotes)
{
    // The same sentence answers a dictation and a timeout of zero.
    const QString required = u"A saved meeting transcript is required to generate notes."_s;
    EXPECT_EQ(run(RecordFixtures::dictationTranscript(), [](const QJsonObject &) { return QByteArray(); }).sentence, required);
    OpenAIMeetingSummarizer noTime(nullptr, 0s);
    try {
        runUntilDone(noTime.summarize(meeting({turn(1, u"Hi."_s, 0, ada)}),
                                      [](QByteArray) -> QCoro::Task<QByteArray> { co_return {}; }));
        // Reached only if summarize() returns without throwing, which would otherwise let the test
        // pass unnoticed.
        ADD_FAILURE() << "a zero timeout was taken";
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), required);
    }

    // 26 points of 4,000 characters pass every item rule but not the total.
    const SavedTranscript transcript = meeting({turn(1, u"Hello."_s, 0, ada)});
    const QString t1 = id(transcript.segments[0].id);
    QJsonArray points;
    // 26 x 4,000 = 104,000 characters in total, while each point is at its own limit and the count
    // is far below 500.
    for (int i = 0; i < 26; ++i)
        points.append(point(QString(4'000, u'a'), {t1}));
    EXPECT_EQ(run(transcript, [&](const QJsonObject &) { return answer(notes(points)); }).sentence,
              u"Generated meeting notes exceed their size limit. Your existing notes are unchanged."_s);
}

TEST(MeetingNotesRequest, KeyRouteRefusesARequestOverTheCapWithoutPosting)
{
    // A section input just under the cap grows past it inside the request (instructions, schema,
    // escaping).
    auto vendor = std::make_shared<NotesVendor>();
    OpenAIMeetingSummarizer keyed(vendor, 600s);
    // One letter and 130,300 accents of two bytes each make 260,601 bytes of text, all in a single
    // character.
    const SavedTranscript transcript = meeting({turn(1, u"a"_s + QString(130'300, QChar(0x0301)), 0, ada)});
    try {
        runUntilDone(keyed.summarize(transcript, u"sk-key"_s));
        ADD_FAILURE() << "the request was sent";
    } catch (const NativeIssue &issue) {
        // Differs from the sentence for an oversized section input, which shows that the input
        // passed its own check and the finished request was refused.
        EXPECT_EQ(issue.message(), u"Meeting notes exceed the cloud request limit. No text was omitted."_s);
    }
    EXPECT_TRUE(vendor->inputs.isEmpty());
}
