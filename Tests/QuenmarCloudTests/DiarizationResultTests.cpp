/*
 * Checks how a meeting transcript answer is read from JSON and turned into a DiarizationResult.
 * The two steps are tested apart: readJson decides on keys and types, while result() compares the
 * values with the requested job and a set of limits. The limit tests start from a valid answer
 * built by turn and answer, change it to touch one rule, and compare the sentence that refusal
 * returns. Turn times enter in milliseconds and leave in seconds.
 */
#include "QuenmarCloud/DiarizationResult.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"

#include <gtest/gtest.h>

using namespace quenmar;

namespace {

const QString invalid = QStringLiteral(
    "The transcription service returned an invalid meeting transcript. Your original recording is preserved.");
// Bad speaker labels get this sentence while the other refusals in the table below get the one
// above, so a label case also shows which check fired.
const QString badLabel = QStringLiteral("Invalid meeting job or speaker identifier.");
const QString job = QStringLiteral("qn_0b7e2f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b");

// Start and end are milliseconds. Leaving out the speaker gives label A; passing nullopt makes an
// unlabelled turn, which is valid, whereas an empty label is not.
MeetingTranscriptResponse::Utterance turn(double start, double end, QString text = QStringLiteral("hi"),
                                          std::optional<QString> speaker = QStringLiteral("A"),
                                          std::optional<double> confidence = std::nullopt)
{
    return {std::move(speaker), std::move(text), start, end, confidence};
}

// The duration 10.0 is in seconds, unlike the turn times, so audio of this length ends at 10000
// ms. The slack cases below depend on it.
MeetingTranscriptResponse answer(QList<MeetingTranscriptResponse::Utterance> turns, QString text = QStringLiteral("hi"))
{
    return {job, QStringLiteral("completed"), std::move(text), 10.0, QStringLiteral("nova-3"), std::move(turns)};
}

// Gives the sentence of the refusal, or nullopt when the answer was accepted. Another exception
// type is not caught here and fails the test.
std::optional<QString> refusal(const MeetingTranscriptResponse &response)
{
    try {
        response.result(job);
        return std::nullopt;
    } catch (const NativeIssue &issue) {
        EXPECT_FALSE(issue.unreachable());
        return issue.message();
    }
}

} // namespace

TEST(DiarizationResult, ConvertsMillisecondsAndNumbersTheRows)
{
    const DiarizationResult result =
        answer({turn(0, 1000), turn(1500, 4000, QStringLiteral(" there "), std::nullopt, 1.0)}).result(job);
    // A row holds start and duration, not start and end: 1500 to 4000 ms becomes 1.5 and (4000 -
    // 1500) / 1000 = 2.5. Its identifier is the job identifier plus a zero-based index, and spaces
    // around the text are kept.
    EXPECT_EQ(result, (DiarizationResult{job, QStringLiteral("nova-3"), QStringLiteral("hi"), 10.0,
                                         {{job + u"-0", QStringLiteral("A"), QStringLiteral("hi"), 0, 1, std::nullopt},
                                          {job + u"-1", std::nullopt, QStringLiteral(" there "), 1.5, 2.5, 1.0}}}));
    // No speech at all is a valid, empty transcript.
    EXPECT_EQ(answer({}, QStringLiteral(" \n")).result(job).utterances.size(), 0);
}

TEST(DiarizationResult, EveryBoundAtItsLimitAndOneOver)
{
    struct Case
    {
        const char *name;
        std::function<void(MeetingTranscriptResponse &)> change;
        std::optional<QString> sentence;
    };
    using R = MeetingTranscriptResponse;
    // Text sizes count UTF-8 bytes: 64 é at two bytes each make 128, and one more letter makes
    // 129. An end may pass the audio by one second, so 10 s allows 11000 ms but not 11000.5. The
    // case without utterances also empties the text, because an empty text with an empty list is
    // valid and the missing list must be what is refused. In the last case each turn fits the text
    // limit, but their sum of 4000001 bytes does not.
    const QList<Case> cases = {
        {"foreign id", [](R &r) { r.id = QStringLiteral("qn_other"); }, invalid},
        {"status complete", [](R &r) { r.status = QStringLiteral("complete"); }, invalid},
        {"no text", [](R &r) { r.text.reset(); }, invalid},
        {"text 4,000,000 bytes", [](R &r) { r.text = QString(4'000'000, u'a'); }, std::nullopt},
        {"text one byte over", [](R &r) { r.text = QString(4'000'000, u'a') + u'a'; }, invalid},
        {"duration 14,400", [](R &r) { r.audio_duration = 14'400; }, std::nullopt},
        {"duration 14,400.5", [](R &r) { r.audio_duration = 14'400.5; }, invalid},
        {"duration negative", [](R &r) { r.audio_duration = -1; }, invalid},
        {"duration infinite", [](R &r) { r.audio_duration = INFINITY; }, invalid},
        {"no duration", [](R &r) { r.audio_duration.reset(); }, invalid},
        {"model 128 bytes", [](R &r) { r.speech_model_used = QString(64, u'é'); }, std::nullopt},
        {"model 129 bytes", [](R &r) { r.speech_model_used = QString(64, u'é') + u'a'; }, invalid},
        {"model empty", [](R &r) { r.speech_model_used = QString(); }, invalid},
        {"no utterances", [](R &r) { r.utterances.reset(); r.text = QString(); }, invalid},
        {"text without turns", [](R &r) { r.utterances = QList<R::Utterance>(); }, invalid},
        {"turns without text", [](R &r) { r.text = QStringLiteral("  "); }, invalid},
        {"end at the slack", [](R &r) { r.utterances = {turn(0, 11'000)}; }, std::nullopt},
        {"end past the slack", [](R &r) { r.utterances = {turn(0, 11'000.5)}; }, invalid},
        {"equal starts", [](R &r) { r.utterances = {turn(5, 6), turn(5, 7)}; }, std::nullopt},
        {"start goes back", [](R &r) { r.utterances = {turn(5, 6), turn(4, 7)}; }, invalid},
        {"end equals start", [](R &r) { r.utterances = {turn(5, 5)}; }, invalid},
        {"negative start", [](R &r) { r.utterances = {turn(-1, 5)}; }, invalid},
        {"blank turn", [](R &r) { r.utterances = {turn(0, 1), turn(1, 2, QStringLiteral(" \n"))}; }, invalid},
        {"empty label", [](R &r) { r.utterances = {turn(0, 1, QStringLiteral("hi"), QString())}; }, badLabel},
        {"label with a space", [](R &r) { r.utterances = {turn(0, 1, QStringLiteral("hi"), QStringLiteral("A B"))}; }, badLabel},
        {"label of 128", [](R &r) { r.utterances = {turn(0, 1, QStringLiteral("hi"), QString(128, u'x'))}; }, std::nullopt},
        {"label of 129", [](R &r) { r.utterances = {turn(0, 1, QStringLiteral("hi"), QString(129, u'x'))}; }, badLabel},
        {"confidence 0", [](R &r) { r.utterances = {turn(0, 1, QStringLiteral("hi"), std::nullopt, 0.0)}; }, std::nullopt},
        {"confidence 1.01", [](R &r) { r.utterances = {turn(0, 1, QStringLiteral("hi"), std::nullopt, 1.01)}; }, invalid},
        {"confidence -0.01", [](R &r) { r.utterances = {turn(0, 1, QStringLiteral("hi"), std::nullopt, -0.01)}; }, invalid},
        {"turn text over the total",
         [](R &r) { r.utterances = {turn(0, 1, QString(2'000'000, u'a')), turn(1, 2, QString(2'000'001, u'a'))}; }, invalid},
    };
    for (const Case &test : cases) {
        // Built anew for each case, so that one change cannot carry over into the next.
        MeetingTranscriptResponse response = answer({turn(0, 1000)});
        test.change(response);
        EXPECT_EQ(refusal(response), test.sentence) << test.name;
    }
    // Equal starts are allowed and the texts add up to just 200002 bytes, so it is the number of
    // rows that is refused here.
    EXPECT_EQ(refusal(answer(QList<R::Utterance>(100'001, turn(0, 1)))), invalid);
}

TEST(DiarizationResult, ReadingRefusesMissingKeysAndWrongTypes)
{
    const auto read = [](const char *json) {
        return MeetingTranscriptResponse::readJson(Json::parse(QByteArray(json)));
    };
    // An explicit null reads as an absent value, and the unknown key x is ignored. The identifier
    // j reads without complaint because it is compared with the job later, in result().
    const MeetingTranscriptResponse response =
        read(R"({"id":"j","status":"completed","text":null,"utterances":[{"text":"a","start":1,"end":2,"speaker":null}],"x":1})");
    EXPECT_FALSE(response.text);
    ASSERT_TRUE(response.utterances);
    EXPECT_FALSE(response.utterances->at(0).speaker);
    for (const char *bad : {R"({"status":"completed"})", R"({"id":1,"status":"completed"})",
                            R"({"id":"j","status":"completed","utterances":{}})",
                            R"({"id":"j","status":"completed","utterances":[{"text":"a","start":"1","end":2}]})",
                            R"({"id":"j","status":"completed","utterances":[{"text":"a","end":2}]})", R"([])"})
        EXPECT_THROW(read(bad), DecodingError) << bad;
}
