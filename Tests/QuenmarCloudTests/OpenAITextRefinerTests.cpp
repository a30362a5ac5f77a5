/*
 * Checks how OpenAITextRefiner turns spoken text into a cleaned sentence, or into one definite
 * kind of failure. Requests leave by two routes: the key route posts through a CloudHTTPTransport,
 * while the account route hands a JSON body to a send callback. Both are run by the fixture's
 * capture, which folds the result or the thrown error into an Outcome the tests can compare.
 * Replies are built by response and plain, then damaged or extended case by case. All but the last
 * test stay in memory; that one sends real HTTPS requests to a scripted peer on the loopback
 * address.
 */
#include "Printing.h"
#include "QuenmarCloud/OpenAITextRefiner.h"
#include "QuenmarCloud/URLSessionCloudTransport.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Refinement/CleanupRejections.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/ScriptedHttpPeer.h"
#include "TestSupport/TestCertificateAuthority.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Expected for every reply whose shape is refused, so a test using it cannot tell which check
// refused the reply.
const QString invalid =
    u"Cloud sentence cleanup returned an invalid or incomplete response. The original transcript is unchanged."_s;
const QString requestFailed = u"Cloud sentence cleanup request failed. The original transcript is unchanged."_s;
const QString spoken = u"hello world this is a test"_s;
const QString cleaned = u"Hello world, this is a test."_s;
const QString key = u"sk-test-key"_s;

// A Responses answer whose one output text is `proposal` (a JSON object as text).
QByteArray response(const QJsonObject &proposal, const QByteArray &extraItems = {})
{
    // The proposal is JSON carried as a string inside JSON: it is serialised here and escaped
    // again when part is serialised. For plain(cleaned) the inner text is {"text":"Hello world,
    // this is a test."}.
    const QString text = QString::fromUtf8(QJsonDocument(proposal).toJson(QJsonDocument::Compact));
    QJsonObject part{{u"type"_s, u"output_text"_s}, {u"text"_s, text}};
    const QByteArray message = R"({"type":"message","role":"assistant","status":"completed","content":[)"
        + QJsonDocument(part).toJson(QJsonDocument::Compact) + "]}";
    return R"({"status":"completed","output":[)" + extraItems + message + "]}";
}

QByteArray plain(const QString &text)
{
    return response({{u"text"_s, text}});
}

// Stands in for the network on the key route. It records a request before answering, so
// bodies.size() also shows whether a refused input ever got as far as a post.
class RecordingTransport : public CloudHTTPTransport
{
public:
    QList<QByteArray> bodies;
    QList<QString> bearers;
    std::function<QByteArray()> answer = [] { return plain(cleaned); };

    QCoro::Task<QByteArray> post(QUrl, QByteArray body, QString bearer, std::stop_token) override
    {
        bodies.append(body);
        bearers.append(bearer);
        co_return answer();
    }
};

// Result of one refine call. A successful call sets text and an error sets one of the other
// members, so text stays empty after any failure.
struct Outcome
{
    std::optional<QString> text;
    std::optional<QString> sentence;
    bool cancelled = false;
    bool limit = false;
    bool rejection = false;
};

// GoogleTest builds a new fixture for each test, so sent and the transport's lists start empty and
// can be indexed from 0.
struct RefinerTest : ::testing::Test
{
    // Calls the callable inside the try, so an error thrown before the task exists is caught like
    // one thrown while it runs. Handlers are tried in order, and an exception of any other type
    // escapes and fails the test.
    template<class Call>
    Outcome capture(Call call)
    {
        Outcome outcome;
        try {
            outcome.text = runUntilDone(call(), 20s);
        } catch (const NativeIssue &issue) {
            outcome.sentence = issue.message();
        } catch (const CancellationError &) {
            outcome.cancelled = true;
        } catch (const UsageLimitReached &) {
            outcome.limit = true;
        } catch (const DictationCleanupRejectionError &) {
            outcome.rejection = true;
        }
        return outcome;
    }

    // Runs the account route. The inner callback stores the body before asking for the reply, so
    // sent holds one entry for each request that reached the sender. The captured references stay
    // valid because capture runs the task before this method returns.
    Outcome account(QString text, std::function<QByteArray(const QByteArray &)> reply, bool meeting = false,
                    CleanupEvidence evidence = {})
    {
        return capture([&] {
            return refiner.refine(text, WritingStyle::natural, false, evidence, meeting,
                                  [this, reply](QByteArray body) -> QCoro::Task<QByteArray> {
                                      sent.append(body);
                                      co_return reply(body);
                                  });
        });
    }

    Outcome keyed(QString text, QString apiKey = key)
    {
        return capture([&] { return refiner.refine(text, WritingStyle::formal, apiKey, false, CleanupEvidence{}); });
    }

    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    // Must stay declared after transport: members are initialised in declaration order, and the
    // refiner is built from that pointer.
    OpenAITextRefiner refiner{transport};
    QList<QByteArray> sent;
};

} // namespace

TEST_F(RefinerTest, KeyRoutePostsTheResponsesRequestAndReturnsTheAcceptedCleanup)
{
    EXPECT_EQ(keyed(spoken).text, cleaned);
    // An ASSERT, since the lines below index the first entry and would read past the end of an
    // empty list.
    ASSERT_EQ(transport->bodies.size(), 1);
    EXPECT_EQ(transport->bearers[0], key);
    const Json::Document request = Json::parse(transport->bodies[0]);
    const QJsonObject tree = request.root().toTree().toObject();
    EXPECT_EQ(tree.value(u"model").toString(), u"gpt-5.6-luna");
    // The default of true makes a missing store field fail too; the request has to say false
    // explicitly.
    EXPECT_EQ(tree.value(u"store").toBool(true), false);
    EXPECT_EQ(tree.value(u"max_output_tokens").toInt(), 4096);
    EXPECT_EQ(tree.value(u"reasoning").toObject(), (QJsonObject{{u"effort"_s, u"none"_s}}));
    EXPECT_TRUE(tree.value(u"instructions").toString().endsWith(OpenAITextRefiner::instructionsSuffix));
    EXPECT_TRUE(tree.value(u"input").toString().startsWith(OpenAITextRefiner::inputPrefix));
    EXPECT_TRUE(tree.value(u"input").toString().contains(spoken));
    // QJsonObject orders its keys itself, so this compares the content of the schema and not the
    // order of the bytes sent.
    EXPECT_EQ(QJsonDocument(tree.value(u"text").toObject()).toJson(QJsonDocument::Compact),
              R"({"format":{"name":"dictation_refinement","schema":{"additionalProperties":false,"properties":{"text":{"type":"string"}},"required":["text"],"type":"object"},"strict":true,"type":"json_schema"}})");
    // The bytes go out with their keys sorted.
    EXPECT_TRUE(transport->bodies[0].startsWith(R"({"input":)"));

    // Both inputs below are refused before anything is posted, which is why the body count is
    // still 1 afterwards. Three spaces count as no text at all.
    EXPECT_EQ(keyed(spoken, u"sk bad"_s).sentence, u"Enter a valid API key without spaces or line breaks."_s);
    EXPECT_EQ(keyed(u"   "_s).sentence,
              u"Sentence cleanup needs between 1 and 4,000 characters. The original transcript is unchanged."_s);
    EXPECT_EQ(transport->bodies.size(), 1);
}

TEST_F(RefinerTest, AccountBodyLeavesOutWhatIsEmpty)
{
    ASSERT_EQ(account(spoken, [](const QByteArray &) { return plain(cleaned); }).text, cleaned);
    // An empty context, an empty vocabulary and the meeting format are absent here, not sent as
    // empty values. The second call supplies all three and they appear.
    EXPECT_EQ(sent[0], R"({"coding":false,"style":"natural","text":"hello world this is a test"})");
    account(spoken, [](const QByteArray &) { return plain(cleaned); }, true,
            CleanupEvidence({u"Quenmar"_s}, u"Dear team"_s));
    EXPECT_EQ(sent[1], R"({"coding":false,"context":"Dear team","format":"meeting","style":"natural",)"
                       R"("text":"hello world this is a test","vocabulary":["Quenmar"]})");

    // Two huge characters pass the character limit but not the byte cap.
    const QString huge = u"a"_s + QString(70'000, QChar(0x0301));
    // Each huge is one letter plus 70,000 combining marks, which a reader sees as a single
    // character. In UTF-8 that is 1 + 2 × 70,000 = 140,001 bytes, so the pair is two characters
    // but 280,002 bytes. The size of sent below shows that it never reached the sender.
    EXPECT_EQ(account(huge + huge, [](const QByteArray &) { return plain(cleaned); }).sentence,
              u"Sentence cleanup input is too large. The original transcript is unchanged."_s);
    EXPECT_EQ(sent.size(), 2);
}

TEST_F(RefinerTest, RefusesResponsesThatAreNotOneCompletedOutputText)
{
    const QByteArray good = plain(cleaned);
    // Works on a copy, and replace changes every match, so the patterns carry enough context to
    // hit one place. The leading brace in {"status" picks the outer status and leaves the
    // message's alone. A pattern that matched nothing would leave a good reply, and the loop below
    // would then fail.
    const auto edit = [&good](const char *from, const char *to) { return QByteArray(good).replace(from, to); };
    // Goes from the outside in: empty, oversized and unparsable bytes, then the outer status and
    // error fields, the output items, the message, and last the proposal inside the text. A
    // proposal needs a string under text; formatted alone, an unknown extra key or a number is
    // refused.
    const QList<QByteArray> answers = {
        {},
        QByteArray(OpenAITextRefiner::maximumBytes + 1, ' '),
        "{]",
        edit(R"({"status":"completed")", R"({"status":"incomplete")"),
        edit(R"("output")", R"("error":{"code":"x"},"output")"),
        edit(R"("output")", R"("incomplete_details":{"reason":"max_output_tokens"},"output")"),
        edit(R"("output")", R"("error":{"code":1},"x":[],"output")"),
        response({{u"text"_s, cleaned}}, R"({"type":"reasoning","status":"in_progress"},)"),
        response({{u"text"_s, cleaned}}, R"({"type":"function_call"},)"),
        response({{u"text"_s, cleaned}}, QByteArray(plain(cleaned)).mid(28).chopped(2) + ","),
        edit(R"("type":"output_text")", R"("type":"output_text","refusal":"no")"),
        edit(R"("role":"assistant")", R"("role":"user")"),
        edit(R"("role":"assistant")", R"("role":7)"),
        edit(R"("status":"completed","content")", R"("status":"in_progress","content")"),
        response({{u"formatted"_s, cleaned}}),
        response({{u"text"_s, cleaned}, {u"note"_s, u"x"_s}}),
        response({{u"text"_s, 5}}),
        R"({"status":"completed","output":[{"type":"message","role":"assistant","status":"completed","content":[{"type":"output_text","text":"plain prose"}]}]})",
        R"({"status":"completed","output":[]})",
    };
    for (const QByteArray &reply : answers)
        EXPECT_EQ(account(spoken, [&reply](const QByteArray &) { return reply; }).sentence, invalid) << reply.toStdString();

    // A reasoning item without a status, or a completed one, is skipped.
    EXPECT_EQ(account(spoken, [](const QByteArray &) { return response({{u"text"_s, cleaned}}, R"({"type":"reasoning"},)"); }).text, cleaned);
    EXPECT_EQ(account(spoken, [](const QByteArray &) {
                  return response({{u"text"_s, cleaned}}, R"({"type":"reasoning","status":"completed"},)");
              }).text,
              cleaned);
    // A cleanup the guard refuses fails with the guard's sentence.
    const Outcome refused = account(spoken, [](const QByteArray &) { return plain(u"Goodbye."_s); });
    // Needed before the next check: an empty optional also differs from invalid, so an accepted
    // cleanup would otherwise pass there.
    ASSERT_TRUE(refused.sentence);
    EXPECT_NE(refused.sentence, invalid);
}

// A formatted variant that cannot be used does not fail the call; the plain text of the same reply
// is returned instead.
TEST_F(RefinerTest, FormattedVariantOnlyForAMeetingAndOnlyWhenTheGuardAcceptsIt)
{
    const QString spokenList = u"first item buy milk second item call mom"_s;
    const QString plainList = u"First item: buy milk. Second item: call mom."_s;
    const QString formattedList = u"- First item: buy milk.\n- Second item: call mom."_s;
    struct Case
    {
        const char *name;
        QString formatted;
        bool meeting;
        QString expected;
    };
    // The refused variant differs from the accepted one only by the added 2 in "buy 2 milk", a
    // number that was never spoken.
    const QList<Case> cases = {
        {"used for a meeting", formattedList, true, formattedList},
        {"ignored for a dictation", formattedList, false, plainList},
        {"a blank line", u"- First item: buy milk.\n\n- Second item: call mom."_s, true, plainList},
        {"white space only", u" \n "_s, true, plainList},
        {"refused by the guard", u"- First item: buy 2 milk.\n- Second item: call mom."_s, true, plainList},
    };
    for (const Case &test : cases) {
        const QByteArray reply = response({{u"text"_s, plainList}, {u"formatted"_s, test.formatted}});
        const Outcome outcome = account(spokenList, [&reply](const QByteArray &) { return reply; }, test.meeting);
        // A failed call shows up as "-", which matches no expected value, and the failure message
        // then carries the sentence.
        EXPECT_EQ(outcome.text.value_or(u"-"_s).toStdString(), test.expected.toStdString()) << test.name << outcome.sentence.value_or(QString()).toStdString();
    }
}

TEST_F(RefinerTest, SendFailuresKeepTheirKind)
{
    // Makes the send callback fail with the given error, to see what the caller of refine
    // receives.
    const auto failing = [this](std::exception_ptr error) {
        return capture([&] {
            return refiner.refine(spoken, WritingStyle::natural, false, {}, false,
                                  [error](QByteArray) -> QCoro::Task<QByteArray> {
                                      std::rethrow_exception(error);
                                      // Never reached, but a co_return is what makes the lambda a
                                      // coroutine. Without it the error would be thrown by the
                                      // call itself instead of coming out of the awaited task.
                                      co_return QByteArray();
                                  });
        });
    };
    EXPECT_EQ(failing(std::make_exception_ptr(NativeIssue(u"Relay said no."_s))).sentence, u"Relay said no."_s);
    EXPECT_TRUE(failing(std::make_exception_ptr(UsageLimitReached())).limit);
    EXPECT_TRUE(failing(std::make_exception_ptr(DictationCleanupRejectionError(DictationCleanupRejection::meaningChange))).rejection);
    EXPECT_TRUE(failing(std::make_exception_ptr(CancellationError())).cancelled);
    // An error of an unknown type is replaced by the general sentence, so its own text "boom" does
    // not reach the caller.
    EXPECT_EQ(failing(std::make_exception_ptr(std::runtime_error("boom"))).sentence, requestFailed);

    std::stop_source stop;
    const Outcome stopped = capture([&] {
        return refiner.refine(spoken, WritingStyle::natural, false, {}, false,
                              [&stop](QByteArray) -> QCoro::Task<QByteArray> {
                                  // The stop comes before the throw, so the refiner sees both a
                                  // stopped token and a failed send. The stop has to win over the
                                  // relay's sentence.
                                  stop.request_stop();
                                  throw NativeIssue(u"Relay said no."_s);
                                  co_return QByteArray();
                              },
                              stop.get_token());
    });
    EXPECT_TRUE(stopped.cancelled) << "a stopped caller hears of its stop";
}

TEST_F(RefinerTest, VendorRefusalsReachTheCallerWithTheTransportsSentence)
{
    const TestCertificateAuthority &authority = TestCertificateAuthority::shared();
    ASSERT_TRUE(authority.isValid());
    ScriptedHttpPeer vendor;
    int status = 401;
    // Reads status by reference, so the test changes the peer's answer between calls without
    // restarting it.
    vendor.handler = [&status](const HttpRequest &request) {
        if (status == 200)
            return HttpAnswer::status(200, plain(cleaned));
        EXPECT_EQ(request.path(), "/v1/responses");
        return HttpAnswer::status(status, R"({"error":{"message":"no"}})");
    };
    // The peer has to be started before its port and origin are used below to direct the transport
    // and the refiner to it.
    ASSERT_TRUE(vendor.start(authority.loopbackCertificate, authority.loopbackKey));
    auto https = std::make_shared<URLSessionCloudTransport>();
    // Lets the TLS handshake accept the loopback certificate, which is issued by the test
    // authority.
    https->trustedAuthorities = QList{QSslCertificate(authority.authority)};
    https->endpoint = {u"127.0.0.1"_s, vendor.port()};
    OpenAITextRefiner real(https);
    real.responsesURL = QUrl(vendor.origin() + u"/v1/responses");
    const auto call = [&] {
        return capture([&] { return real.refine(spoken, WritingStyle::natural, key, false, CleanupEvidence{}); });
    };
    // The sentence depends on the HTTP status: 401 points to the key and 429 to the project's
    // limits. The "no" in the reply body is not passed on.
    EXPECT_EQ(call().sentence, u"Cloud authentication failed. Check your API key."_s);
    status = 429;
    EXPECT_EQ(call().sentence, u"Cloud usage or rate limit reached. Check your API project."_s);
    status = 200;
    EXPECT_EQ(call().text, cleaned);
    // Looks at the last request, the one answered with 200, to confirm the key travels as a bearer
    // token over the real transport.
    EXPECT_EQ(vendor.requests().last().header("Authorization"), "Bearer " + key.toLatin1());
}
