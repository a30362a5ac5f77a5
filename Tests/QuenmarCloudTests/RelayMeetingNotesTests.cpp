// The meeting summariser against the loopback account service's relay, over HTTP: the notes it
// answers pass every check of the summariser and cite the turns of the section asked about.
#include "Printing.h"
#include "QuenmarCloud/OpenAIMeetingSummarizer.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "TestAccountService.h"
#include "TestSupport/RecordFixtures.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QUuid ada = RecordFixtures::uuid(0x10);
const QUuid grace = RecordFixtures::uuid(0x11);

TranscriptSegment turn(int n, QString text, QUuid speaker)
{
    return TranscriptSegment{RecordFixtures::uuid(0x1000 + n), std::move(text), double(n), 1.0, AudioChannel::microphone,
                             speaker, std::nullopt, std::nullopt};
}

struct RelayNotesTest : ::testing::Test
{
    void SetUp() override
    {
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        ASSERT_TRUE(service.listen());
        token = service.issueToken(service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada"_s).id);
    }

    // One POST to the relay's summary route, as the account's requester sends it.
    QCoro::Task<QByteArray> post(QByteArray body)
    {
        QNetworkRequest request(QUrl(service.origin() + u"/api/v1/quenmar/ai/summary"_s));
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        QNetworkReply *reply = network.post(request, body);
        co_await qCoro(reply, &QNetworkReply::finished);
        reply->deleteLater();
        co_return reply->readAll();
    }

    SavedTranscript meeting(QList<TranscriptSegment> segments) const
    {
        SavedTranscript t = RecordFixtures::meetingTranscript();
        t.meetingReview.reset();
        t.speakers = {MeetingSpeaker{ada, u"Speaker 1"_s, AudioChannel::microphone, std::nullopt, std::nullopt, std::nullopt},
                      MeetingSpeaker{grace, u"Speaker 2"_s, AudioChannel::microphone, std::nullopt, std::nullopt, std::nullopt}};
        t.segments = std::move(segments);
        return t;
    }

    TestAccountService service;
    QNetworkAccessManager network;
    QString token;
};

// Three sections: each adds its own point citing only its turns, and every earlier point, decision
// and action comes back in the next answer; an action in a speaker's own first person is theirs.
TEST_F(RelayNotesTest, EverySectionAddsItsPointAndKeepsTheEarlierNotes)
{
    QList<TranscriptSegment> turns;
    const qsizetype count = OpenAIMeetingSummarizer::sectionPieces * 2 + 10;
    for (int n = 0; n < count; ++n)
        turns.append(turn(n, u"Line %1 about the kitchen."_s.arg(n), n % 2 ? grace : ada));
    turns[3].text = u"We agreed to ship the window."_s;
    turns[4].text = u"I will call the builder."_s; // Ada's own commitment
    turns[count - 1].text = u"Somebody will send the invoice."_s; // nobody's in particular
    const SavedTranscript transcript = meeting(turns);
    const OpenAIMeetingSummarizer summarizer;
    const MeetingSummaryOutcome outcome = runUntilDone(
        summarizer.summarize(transcript, {}, [this](QByteArray input) { return post(std::move(input)); }), 20s);
    EXPECT_EQ(service.requestCount("/api/v1/quenmar/ai/summary"), 3);

    const MeetingReview &review = outcome.review;
    EXPECT_EQ(review.model, u"quenmar-relay-notes");
    ASSERT_EQ(review.summary.size(), 3);
    qsizetype first = 0;
    for (qsizetype k = 0; k < 3; ++k) {
        const MeetingInsight &point = review.summary[k];
        EXPECT_EQ(point.title, u"Part %1"_s.arg(k + 1));
        EXPECT_EQ(point.kind, SummaryNoteKind::topic);
        EXPECT_TRUE(point.text.startsWith(u"Discussed: "));
        ASSERT_FALSE(point.segmentIDs.isEmpty());
        EXPECT_LE(point.segmentIDs.size(), 64);
        // Its turns follow the last section's, in order.
        EXPECT_EQ(point.segmentIDs.first(), transcript.segments[first].id) << k;
        first += k < 2 ? OpenAIMeetingSummarizer::sectionPieces : 0;
    }
    ASSERT_EQ(review.decisions.size(), 1);
    EXPECT_EQ(review.decisions.first().segmentIDs, QList<QUuid>{turns[3].id});
    ASSERT_EQ(review.actions.size(), 2);
    EXPECT_EQ(review.actions[0].segmentIDs, QList<QUuid>{turns[4].id});
    EXPECT_EQ(review.actions[0].assigneeSpeakerID, ada);
    EXPECT_EQ(review.actions[1].segmentIDs, QList<QUuid>{turns[count - 1].id});
    EXPECT_EQ(review.actions[1].assigneeSpeakerID, std::nullopt);
}

// The relay answers meeting notes whether it gets the section's input or the same input wrapped
// in the key route's "meeting_review" request; a dictation summary or anything else is not one.
TEST_F(RelayNotesTest, OnlyMeetingNotesRequestsAreAnswered)
{
    const QString id = Json::uuidText(RecordFixtures::uuid(0x1000));
    const QJsonObject input{{u"previousEvidence"_s, QJsonArray{}},
                            {u"previousReview"_s, QJsonObject{{u"summary"_s, QJsonArray{}}, {u"decisions"_s, QJsonArray{}},
                                                              {u"actions"_s, QJsonArray{}}}},
                            {u"section"_s, 1},
                            {u"segments"_s, QJsonArray{QJsonObject{{u"id"_s, id}, {u"text"_s, u"Hello there."_s}}}},
                            {u"sourceRevision"_s, 0},
                            {u"speakers"_s, QJsonArray{}},
                            {u"totalSections"_s, 1}};
    const QByteArray inputText = QJsonDocument(input).toJson(QJsonDocument::Compact);
    const QByteArray dictation = R"({"kind":"dictation","previousSummary":"","section":1,"text":"hi","totalSections":1})";
    const struct
    {
        const char *name;
        QByteArray body;
        bool answered;
    } cases[] = {
        {"the account route's input", inputText, true},
        {"the key route's request", OpenAIMeetingSummarizer::summaryRequest(QString::fromUtf8(inputText)), true},
        {"a dictation summary", dictation, false},
        {"not JSON", "plain words", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray reply = runUntilDone(post(c.body), 10s);
        if (!c.answered) {
            EXPECT_THROW(OpenAIMeetingSummarizer::parse(reply), NativeIssue) << reply.toStdString();
            continue;
        }
        const auto [review, model] = OpenAIMeetingSummarizer::parse(reply);
        ASSERT_EQ(review.summary.size(), 1);
        EXPECT_EQ(review.summary.first().text, u"Discussed: Hello there.");
        EXPECT_EQ(review.summary.first().segmentIDs, QList<QUuid>{RecordFixtures::uuid(0x1000)});
        // Without "structured" the model is not offered a kind or a title.
        EXPECT_FALSE(review.summary.first().kind);
        EXPECT_EQ(model, u"quenmar-relay-notes");
    }
}

} // namespace
