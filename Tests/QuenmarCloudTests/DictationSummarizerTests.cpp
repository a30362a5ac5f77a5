/*
 * Checks how a dictation is summarized through a Send function that takes the place of the
 * network. The text is cut into sections, each section is sent as a JSON body along with the
 * summary of the one before, and the last answer becomes the record. The fixture's recorder parses
 * each body into sent before it replies, so a test can see what was asked and whether a request
 * went out at all.
 */
#include "Printing.h"
#include "QuenmarCloud/DictationSummarizer.h"
#include "QuenmarCore/Concurrency/RetrySafeFailure.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "TestSupport/RunUntilDone.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString invalid = u"The summary was incomplete or invalid. Your transcript and previous summary are unchanged."_s;
const QString emptyOrLong = u"The transcript is empty or exceeds the summary limit. No text was omitted."_s;

// The summary is pasted in without escaping, so it must hold no quotes, backslashes or control
// characters. The quotes of the inner object carry a backslash because that object is itself a
// JSON string, to be parsed a second time.
QByteArray answer(const QString &summary, QByteArray status = "complete")
{
    QByteArray result;
    {
        // The result object travels as JSON text inside the part's text.
        result = R"({\"text\":\")" + summary.toUtf8() + R"(\"})";
    }
    return R"({"status":")" + status + R"(","model":"gpt-summary","output":[{"type":"message","status":"complete",)"
           R"("role":"assistant","content":[{"type":"output_text","text":")" + result + R"("}]}]})";
}

struct Sent
{
    qint64 section;
    qint64 total;
    QString text;
    QString previous;
};

struct SummarizerTest : ::testing::Test
{
    // Without a reply function, section 1 is answered with "summary 1" and so on, which makes the
    // chain visible in the next request's previous field.
    DictationSummarizer::Send recorder(std::function<QByteArray(const Sent &)> reply = {})
    {
        return [this, reply](QByteArray body) -> QCoro::Task<QByteArray> {
            const Json::Document document = Json::parse(body);
            const Json::Value &root = document.root();
            EXPECT_EQ(root.member("kind"_L1)->toString(), u"dictation");
            Sent request{root.member("section"_L1)->toInteger(), root.member("totalSections"_L1)->toInteger(),
                         root.member("text"_L1)->toString(), root.member("previousSummary"_L1)->toString()};
            // Stored before the reply is made, so a request counts even when its answer is
            // refused.
            sent.append(request);
            co_return reply ? reply(request) : answer(u"summary " + QString::number(request.section));
        };
    }

    // Returns nullopt when a summary came back. Cancellation and other exception types pass
    // through to the test.
    std::optional<QString> refusal(const QString &text, DictationSummarizer::Send send)
    {
        try {
            runUntilDone(summarizer.summarize(text, std::move(send)), 10s);
            return std::nullopt;
        } catch (const NativeIssue &issue) {
            EXPECT_FALSE(issue.unreachable());
            return issue.message();
        }
    }

    DictationSummarizer summarizer;
    QList<Sent> sent;
};

} // namespace

TEST_F(SummarizerTest, ChainsSectionsAndHashesTheWholeDictation)
{
    int clock = 0;
    // Each reading gives the next whole second, so the 3 expected in the record tells which
    // reading was used.
    summarizer.now = [&clock] { return Date{double(++clock)}; };
    // The first 16000 characters end with the space and 9000 follow. The cut falls after the space
    // although 20000 characters would fit, and the hash covers all 25000 rather than one section.
    const QString text = QString(15'999, u'a') + u' ' + QString(9'000, u'b');
    const DictationSummary summary = runUntilDone(summarizer.summarize(text, recorder()));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].text, QString(15'999, u'a') + u' ');
    EXPECT_EQ(sent[0].previous, QString());
    EXPECT_EQ(sent[1].previous, u"summary 1"_s);
    EXPECT_EQ(sent[1].section, 2);
    EXPECT_EQ(sent[1].total, 2);
    EXPECT_EQ(summary.text, u"summary 2"_s);
    EXPECT_EQ(summary.model, u"gpt-summary"_s);
    EXPECT_EQ(summary.sourceTextHash, DictationSummary::digest(text));
    EXPECT_EQ(summary.generatedAt.secondsSinceReferenceDate, 3) << "read again after the last check";
}

TEST_F(SummarizerTest, CutsSections)
{
    struct Case
    {
        const char *name;
        QString text;
        QList<qsizetype> lengths;
    };
    const QString astral = u"\U0001F600"_s;
    // Lengths are UTF-16 units, at most 20000 per section. A space at index 15999 is late enough
    // to cut after, giving 16000, while one at 14000 is passed over for the hard cut. With 19999
    // letters before the emoji, a cut at 20000 would split its surrogate pair, so the section
    // stops at 19999 and the pair plus b leaves 3.
    const QList<Case> cases = {
        {"exactly one section", QString(20'000, u'a'), {20'000}},
        {"hard cut", QString(25'000, u'a'), {20'000, 5'000}},
        {"cut after a space", QString(15'999, u'a') + u' ' + QString(9'000, u'a'), {16'000, 9'000}},
        {"space too early", QString(14'000, u'a') + u' ' + QString(10'999, u'a'), {20'000, 5'000}},
        {"astral scalar straddles", QString(19'999, u'a') + astral + u'b', {19'999, 3}},
        {"newline counts as a space", QString(17'000, u'a') + u'\n' + QString(5'000, u'a'), {17'001, 5'000}},
    };
    for (const Case &test : cases) {
        const QList<QString> sections = DictationSummarizer::sections(test.text);
        QList<qsizetype> lengths;
        for (const QString &section : sections)
            lengths.append(section.size());
        EXPECT_EQ(lengths, test.lengths) << test.name;
        // Joining must give back the exact text, so the space or newline at a cut stays with its
        // section and nothing is trimmed.
        EXPECT_EQ(sections.join(QString()), test.text) << test.name;
    }
}

TEST_F(SummarizerTest, RefusesBeforeSendingAndOversizedBodies)
{
    EXPECT_EQ(refusal(u" \n\t "_s, recorder()), emptyOrLong);
    EXPECT_EQ(refusal(QString(1'500'001, u'a'), recorder()), emptyOrLong);
    EXPECT_TRUE(sent.isEmpty());
    // Escaped control characters in the section and the previous summary make the second body
    // larger than its cap.
    const QByteArray controls = R"({"status":"complete","model":"m","output":[{"type":"message","status":"complete",)"
                                R"("role":"assistant","content":[{"type":"output_text","text":"{\"text\":\")"
        + QByteArray(R"(\\u0001)").repeated(32'000) + R"(\"}"}]}]})";
    // U+0001 takes six bytes in JSON. The first body carries 20000 of them, about 120000 bytes,
    // and is sent; the second adds 32000 from the previous summary, about 312000 bytes in all, and
    // is refused before sending.
    EXPECT_EQ(refusal(QString(40'000, u'\x01'), recorder([&](const Sent &) { return controls; })),
              u"The summary request exceeds its size limit. Your transcript is unchanged."_s);
    EXPECT_EQ(sent.size(), 1);
}

TEST_F(SummarizerTest, RefusesAnswersThatAreNotOneCompleteMessage)
{
    const QByteArray good = answer(u"ok"_s);
    // Edits a copy of the good answer. If the searched text stopped matching, the answer would
    // stay good and the case would fail by being accepted, so a stale edit cannot go unnoticed.
    const auto edit = [&good](const char *from, const char *to) { return QByteArray(good).replace(from, to); };
    const QList<QByteArray> answers = {
        {},
        answer(u"ok"_s, "incomplete"),
        edit(R"("model")", R"("incomplete_details":{"reason":"max"},"model")"),
        edit(R"("model")", R"("error":{"code":1},"model")"),
        edit(R"("output":[)", R"("output":[{"type":"message","status":"complete","role":"assistant","content":[]},)"),
        edit(R"("content":[)", R"("content":[{"type":"output_text","text":"x"},)"),
        edit(R"("type":"output_text")", R"("type":"output_text","refusal":"no")"),
        edit(R"("role":"assistant")", R"("role":"user")"),
        edit(R"(\"text\")", R"(\"summary\")"),
        edit(R"({\"text\":\"ok\"})", "plain prose"),
        edit(R"("model":"gpt-summary")", R"("model":7)"),
        QByteArray(DictationSummarizer::maximumBodyBytes + 1, ' '),
        "\xff",
        QByteArray(10'000, '['),
    };
    for (const QByteArray &reply : answers) {
        EXPECT_EQ(refusal(u"hello"_s, recorder([&reply](const Sent &) { return reply; })), invalid)
            << reply.left(80).toStdString();
    }
    // Unknown keys and a null error are fine.
    EXPECT_EQ(refusal(u"hello"_s, recorder([&](const Sent &) { return edit(R"("model")", R"("error":null,"x":1,"model")"); })),
              std::nullopt);
    // A summary the record refuses fails with the record's own sentence.
    EXPECT_EQ(refusal(u"hello"_s, recorder([](const Sent &) { return answer(u"  "_s); })),
              u"The dictation summary is invalid. Your transcript is unchanged."_s);
}

TEST_F(SummarizerTest, OneRetryForARetrySafeFailure)
{
    int attempts = 0;
    // Throws for the given number of calls and answers after that. The counter goes up before the
    // message is built, so the second failure reads "attempt 2". It is shared between the calls
    // below and has to be reset before each.
    const auto flaky = [&attempts](int failures) {
        return [&attempts, failures](QByteArray) -> QCoro::Task<QByteArray> {
            if (attempts++ < failures)
                throw RetrySafeFailure(0.0, NativeIssue(u"attempt " + QString::number(attempts)));
            co_return answer(u"done"_s);
        };
    };
    EXPECT_EQ(runUntilDone(summarizer.summarize(u"hello"_s, flaky(1))).text, u"done"_s);
    attempts = 0;
    // Two failures use up the single retry, and the caller sees the issue carried by the second
    // one, not the first.
    EXPECT_EQ(refusal(u"hello"_s, flaky(2)), u"attempt 2"_s);
    attempts = 0;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(runUntilDone(summarizer.summarize(u"hello"_s, flaky(0), stop.get_token())), CancellationError);
    EXPECT_EQ(attempts, 0);
}
