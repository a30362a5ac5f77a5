/*
 * Checks how a question about a saved meeting becomes a request body and how the model's reply
 * becomes answer text or a refusal sentence. Bodies leave by two routes: a send callback given by
 * the test, or an API key that makes the answerer post through its CloudHTTPTransport. The fixture
 * records callback bodies in one list and RecordingTransport records posted ones in another, so a
 * test can tell whether a refusal came before anything was sent. Replies are built from the inside
 * out, as parts in a message in an envelope, and readAnswer() is also tried on them directly.
 */
#include "Printing.h"
#include "QuenmarCloud/OpenAIMeetingAnswerer.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "TestSupport/RecordFixtures.h"
#include "TestSupport/RunUntilDone.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// One sentence covers a blank or overlong question and a transcript that cannot be asked about.
const QString askLater =
    u"Ask a question after the meeting has some transcript. Questions can contain up to 2,000 characters."_s;
const QString unavailable = u"The meeting answer was unavailable. Try again."_s;
const QString notAnswered = u"The meeting question could not be answered."_s;

// The parts are raw JSON, separated by commas if there are several; an empty argument gives an
// empty content array. The message has its own status, apart from the envelope's, so either can be
// made unfinished alone.
QByteArray message(const QByteArray &parts, const char *status = "completed")
{
    return R"({"type":"message","role":"assistant","status":")" + QByteArray(status) + R"(","content":[)" + parts + "]}";
}

// The text is pasted in without escaping, so a caller must write JSON escapes itself: " \\n " in
// C++ arrives as a newline between two spaces.
QByteArray part(const char *text)
{
    return R"({"type":"output_text","text":")" + QByteArray(text) + R"("})";
}

QByteArray envelope(const QByteArray &items, const char *status = "completed")
{
    return R"({"status":")" + QByteArray(status) + R"(","output":[)" + items + "]}";
}

// Stands in for the network on the key route: it keeps each body and gives one fixed answer, whose
// text the key route test expects back.
class RecordingTransport : public CloudHTTPTransport
{
public:
    QList<QByteArray> bodies;
    QCoro::Task<QByteArray> post(QUrl, QByteArray body, QString, std::stop_token) override
    {
        bodies.append(body);
        co_return envelope(message(part("On Friday [00:00].")));
    }
};

struct AnswererTest : ::testing::Test
{
    // Returns nothing if the answer was accepted, otherwise the sentence. An empty reply argument
    // means a valid default answer, so tests about the question need not build one.
    std::optional<QString> refusal(const QString &question, const SavedTranscript &transcript, QByteArray reply = {})
    {
        try {
            runUntilDone(answerer.answer(question, transcript, [this, reply](QByteArray body) -> QCoro::Task<QByteArray> {
                // Recorded before replying and not cleared between calls, so the list's size
                // counts the questions of a test that passed the checks.
                sent.append(body);
                co_return reply.isEmpty() ? envelope(message(part("fine"))) : reply;
            }));
            return std::nullopt;
        } catch (const NativeIssue &issue) {
            EXPECT_FALSE(issue.unreachable());
            return issue.message();
        }
    }

    // Marks a refusal with "! " so that one expected string per case can hold either an answer or
    // a sentence.
    std::optional<QString> read(const QByteArray &reply)
    {
        try {
            return OpenAIMeetingAnswerer::readAnswer(reply);
        } catch (const NativeIssue &issue) {
            return u"! "_s + issue.message();
        }
    }

    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    OpenAIMeetingAnswerer answerer{transport};
    SavedTranscript meeting = RecordFixtures::meetingTranscript();
    QList<QByteArray> sent;
};

} // namespace

TEST_F(AnswererTest, SendsTheAudibleTurnsInTimeOrder)
{
    // A later turn listed first moves after the earlier one; equal starts keep their order.
    TranscriptSegment late = meeting.segments[0];
    late.id = RecordFixtures::uuid(0x23);
    late.text = u"Late"_s;
    // 3,725 s is 1 h, 2 min and 5 s, which must appear as 01:02:05; times under an hour show
    // minutes and seconds alone.
    late.start = 3725;
    meeting.segments.prepend(late);
    // After the prepend, index 2 holds the fixture's second segment. The copy shares its start of
    // 00:04 and is appended last, so it must stay behind the original.
    TranscriptSegment same = meeting.segments[2];
    same.id = RecordFixtures::uuid(0x24);
    same.text = u"Same start"_s;
    meeting.segments.append(same);
    EXPECT_EQ(refusal(u"  When do we ship?  "_s, meeting), std::nullopt);
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(sent[0]).object();
    EXPECT_EQ(body.value(u"question").toString(), u"When do we ship?");
    QStringList turns;
    // Flattens each turn to one string, so a single comparison covers order, time format, speaker
    // label and text.
    for (const QJsonValue &turn : body.value(u"turns").toArray())
        turns.append(turn[u"time"].toString() + u' ' + turn[u"speaker"].toString() + u": " + turn[u"text"].toString());
    EXPECT_EQ(turns, (QStringList{u"00:00 Ada: Let’s ship on Friday / the 16th."_s,
                                  u"00:04 Speaker 2: Agreed \U0001F44D"_s,
                                  u"00:04 Speaker 2: Same start"_s, u"01:02:05 Ada: Late"_s}))
        << turns.join(u" | "_s).toStdString();

    // Only echoes: the body still goes, with no turns.
    SavedTranscript echoes = meeting;
    for (TranscriptSegment &segment : echoes.segments)
        segment.echo = true;
    EXPECT_EQ(refusal(u"Anything?"_s, echoes), std::nullopt);
    // The second entry is read because the first question of this test is still in the list.
    EXPECT_EQ(QJsonDocument::fromJson(sent[1]).object().value(u"turns").toArray().size(), 0);
}

TEST_F(AnswererTest, QuestionAndMeetingBounds)
{
    // 2,004 characters with the spaces, 2,000 without: it passes, so the limit applies to the
    // trimmed question.
    const QString padded = u"  "_s + QString(2'000, u'q') + u"  ";
    EXPECT_EQ(refusal(padded, meeting), std::nullopt);
    EXPECT_EQ(refusal(QString(2'001, u'q'), meeting), askLater);
    EXPECT_EQ(refusal(u" \n "_s, meeting), askLater);
    EXPECT_EQ(refusal(u"What?"_s, RecordFixtures::dictationTranscript()), askLater);
    SavedTranscript empty = meeting;
    empty.segments.clear();
    EXPECT_EQ(refusal(u"What?"_s, empty), askLater);
    // The padded question alone reached the sender; the refusals came before it.
    EXPECT_EQ(sent.size(), 1);

    SavedTranscript huge = meeting;
    // One turn is enough to pass the size limit. The question is refused as a whole instead of
    // being sent with a shortened transcript.
    huge.segments[0].text = QString(270'000, u'a');
    EXPECT_EQ(refusal(u"What?"_s, huge),
              u"This meeting exceeds the question size limit. No transcript was silently omitted."_s);
    EXPECT_EQ(sent.size(), 1);
}

TEST_F(AnswererTest, ReadsTheAnswer)
{
    struct Case
    {
        const char *name;
        QByteArray reply;
        QString expected;
    };
    // Finished reasoning items, or ones without a status, are skipped, but an item of another
    // type, such as a tool call, refuses the reply. A faulty item gives the unavailable sentence
    // and a faulty part inside a good message the not-answered one. The oversized reply is all
    // spaces and not valid JSON, so its sentence shows that size is checked before parsing.
    const QList<Case> cases = {
        {"two parts joined", envelope(message(part(" First") + "," + part("second "))), u"First\nsecond"_s},
        {"empty content then text", envelope(message({}) + "," + message(part("Text"))), u"Text"_s},
        {"completed reasoning first", envelope(R"({"type":"reasoning","status":"completed"},)" + message(part("A"))), u"A"_s},
        {"reasoning without status", envelope(R"({"type":"reasoning"},)" + message(part("A"))), u"A"_s},
        {"reasoning in progress", envelope(R"({"type":"reasoning","status":"in_progress"},)" + message(part("A"))), u"! "_s + unavailable},
        {"incomplete", envelope(message(part("A")), "incomplete"), u"! The meeting answer was incomplete. Try again."_s},
        {"message in progress", envelope(message(part("A"), "in_progress")), u"! "_s + unavailable},
        {"a tool call", envelope(R"({"type":"function_call"})"), u"! "_s + unavailable},
        {"no content", envelope(R"({"type":"message","role":"assistant","status":"completed"})"), u"! "_s + unavailable},
        {"user message", envelope(QByteArray(message(part("A"))).replace("assistant", "user")), u"! "_s + unavailable},
        {"refusal part", envelope(message(R"({"type":"refusal","refusal":"no"})")), u"! "_s + notAnswered},
        {"part without text", envelope(message(R"({"type":"output_text"})")), u"! "_s + notAnswered},
        {"white space only", envelope(message(part(" \\n "))), u"! The meeting answer was empty or too long. Try a more specific question."_s},
        {"nothing at all", envelope({}), u"! The meeting answer was empty or too long. Try a more specific question."_s},
        {"wrong type", R"({"status":"completed","output":{}})", u"! The meeting answer could not be read. Try again."_s},
        {"not JSON", "<html>", u"! The meeting answer could not be read. Try again."_s},
        {"too large", QByteArray(OpenAIMeetingAnswerer::maximumBytes + 1, ' '), u"! The meeting answer exceeded its size limit."_s},
    };
    for (const Case &test : cases)
        EXPECT_EQ(read(test.reply), test.expected) << test.name;
    // 16,000 characters is the longest answer taken; one more is refused.
    EXPECT_EQ(read(envelope(message(part(QByteArray(16'000, 'a').constData())))), QString(16'000, u'a'));
    EXPECT_TRUE(read(envelope(message(part(QByteArray(16'001, 'a').constData()))))->startsWith(u"! "));
}

TEST_F(AnswererTest, KeyRouteWrapsTheBodyInTheResponsesRequest)
{
    EXPECT_EQ(runUntilDone(answerer.answer(u"When?"_s, meeting, u"sk-key"_s)), u"On Friday [00:00]."_s);
    ASSERT_EQ(transport->bodies.size(), 1);
    const QJsonObject request = QJsonDocument::fromJson(transport->bodies[0]).object();
    EXPECT_EQ(request.value(u"instructions").toString(), OpenAIMeetingAnswerer::instructions);
    EXPECT_EQ(request.value(u"model").toString(), u"gpt-5.6-luna");
    EXPECT_EQ(request.value(u"max_output_tokens").toInt(), 4096);
    // The default of true makes a missing key fail as well, so the request must say store: false
    // outright.
    EXPECT_FALSE(request.value(u"store").toBool(true));
    // The question body travels as a string inside the request, and must match questionBody()
    // exactly.
    EXPECT_EQ(request.value(u"input").toString().toUtf8(), OpenAIMeetingAnswerer::questionBody(u"When?"_s, meeting));

    // A key with a space in it is refused before the transport is called, so the count stays at
    // one.
    EXPECT_THROW(runUntilDone(answerer.answer(u"When?"_s, meeting, u"sk key"_s)), NativeIssue);
    EXPECT_EQ(transport->bodies.size(), 1);
}

TEST_F(AnswererTest, SendFailuresPassUnchanged)
{
    // Takes the error as an exception_ptr, which keeps its exact type when it is thrown again
    // inside the sender.
    const auto failing = [this](std::exception_ptr error) -> QCoro::Task<QString> {
        return answerer.answer(u"When?"_s, meeting, [error](QByteArray) -> QCoro::Task<QByteArray> {
            std::rethrow_exception(error);
            // Never reached, but it makes the lambda a coroutine, so the error arrives when the
            // answerer awaits the task, as a real send failure would.
            co_return QByteArray();
        });
    };
    EXPECT_THROW(runUntilDone(failing(std::make_exception_ptr(UsageLimitReached()))), UsageLimitReached);
    EXPECT_THROW(runUntilDone(failing(std::make_exception_ptr(CancellationError()))), CancellationError);
    try {
        runUntilDone(failing(std::make_exception_ptr(NativeIssue(u"Relay down."_s, true))));
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), u"Relay down."_s);
        // The sender's flag must survive, unlike issues raised by the answerer itself, which
        // refusal() expects to be unflagged.
        EXPECT_TRUE(issue.unreachable());
    }
}
