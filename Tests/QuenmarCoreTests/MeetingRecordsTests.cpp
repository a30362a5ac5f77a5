/*
 * Checks how meeting speakers, reviews and the records nested in them are written to JSON and read
 * back. The fixtures build fully filled records, and expectRoundTrip sends them and their sparse
 * counterparts through the codec. Comparisons with recordBytes pin the exact written text,
 * including key order and omitted fields. Tables of JSON snippets run through expectDecoding to
 * fix which input is accepted and which raises DecodingError. Two further tests cover equality,
 * because a round trip proves little if comparison overlooks a nested field or the order of a
 * list.
 */
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <TestSupport/CodecTesting.h>
#include <QuenmarCore/Meetings/MeetingReview.h>
#include <QuenmarCore/Meetings/MeetingSpeaker.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::CodecTesting;

namespace {

// The digits of this identifier are repeated by hand in the JSON texts below, so a change here
// must be made in the expected bytes too.
const QUuid speakerID = QUuid::fromString(QStringLiteral("11111111-AAAA-4BBB-8CCC-000000000001"));
const QUuid otherID = QUuid::fromString(QStringLiteral("22222222-AAAA-4BBB-8CCC-000000000002"));
const QUuid segmentID = QUuid::fromString(QStringLiteral("33333333-AAAA-4BBB-8CCC-000000000003"));


// Pairs one JSON text with the expected outcome: true means it decodes without an exception, false
// means it must raise DecodingError.
struct DecodeCase
{
    const char *json;
    bool decodes;
};

// T appears nowhere in the parameters, so callers must name it. Parsing happens inside the checked
// expression too, so a rejected case passes just when the exception is a DecodingError; another
// exception type fails the test.
template<typename T>
void expectDecoding(std::initializer_list<DecodeCase> cases)
{
    for (const auto &c : cases) {
        // The EXPECT forms let the loop go on after a failure, and the streamed JSON tells which
        // case broke.
        if (c.decodes)
            EXPECT_NO_THROW(Json::decode<T>(Json::parse(c.json))) << c.json;
        else
            EXPECT_THROW(Json::decode<T>(Json::parse(c.json)), DecodingError) << c.json;
    }
}

// Fills every optional. The confirmed value is false rather than true, so a codec that mixed up
// false and absent would fail the round trip. A new value is returned per call, which lets a test
// alter its copy and compare it with an untouched one.
MeetingSpeaker fullSpeaker()
{
    // The slash in the label is a character that JSON lets a writer escape or leave plain; it must
    // read back the same either way.
    return {speakerID, QStringLiteral("Ada / host"), AudioChannel::system, otherID, false,
            SpeakerSuggestion{QStringLiteral("Ada Quill"), SpeakerSuggestion::Source::spoken, segmentID}};
}

// Mixes filled and absent optionals within the same lists: one summary point has a title and the
// other has none, and one action has an assignee and due text while the other has neither.
// Identifiers recur between the lists, so they are not unique within a review.
MeetingReview fullReview()
{
    // The quarter second has an exact binary form, so the date can be compared for equality after
    // the round trip.
    return {
        7, Date{789012345.25}, QStringLiteral("notes-model"),
        {MeetingInsight{speakerID, QStringLiteral("We agreed on a plan."), {segmentID}, SummaryNoteKind::recap, QStringLiteral("Recap")},
         MeetingInsight{otherID, QStringLiteral("Budget"), {segmentID, speakerID}, SummaryNoteKind::topic, std::nullopt}},
        {MeetingInsight{segmentID, QStringLiteral("Ship on Friday."), {segmentID}, {}, {}}},
        {MeetingAction{otherID, QStringLiteral("Send the draft"), {segmentID}, speakerID, QStringLiteral("by Friday")},
         MeetingAction{speakerID, QStringLiteral("Book a room"), {}, {}, {}}},
    };
}

} // namespace

TEST(MeetingSpeaker, RoundTripsFullAndMinimal)
{
    expectRoundTrip(fullSpeaker());
    const MeetingSpeaker minimal{speakerID, QStringLiteral("Microphone · Speaker A"), {}, {}, {}, {}};
    expectRoundTrip(minimal);
    // Absent optionals leave no key behind; they are not written as null. The non-ASCII dot in the
    // label is written as it is, not as an escape.
    EXPECT_EQ(recordBytes(minimal), QByteArray(R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"Microphone · Speaker A"})"));
    // A suggestion is also a record in its own right and round-trips without a segment.
    expectRoundTrip(SpeakerSuggestion{QStringLiteral("Ada"), SpeakerSuggestion::Source::calendar, std::nullopt});
}

// Both id and label are required and may not be null, whereas the optional fields may be missing
// or null, and unknown keys such as "extra" are ignored. A present value of the wrong type or an
// unknown enum word is refused, and a fault inside the suggestion fails the whole speaker. The
// braced identifier is refused although QUuid::fromString itself would take it, so the codec has
// to check the form itself.
TEST(MeetingSpeaker, DecodesStrictly)
{
    expectDecoding<MeetingSpeaker>({
        {R"({"id":"11111111-aaaa-4bbb-8ccc-000000000001","label":"A"})", true},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A","channel":null,"participantID":null,"confirmed":null,"suggestion":null,"extra":1})", true},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A","channel":"microphone"})", true},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A","channel":"system"})", true},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A","suggestion":{"name":"B","source":"spoken","segmentID":null}})", true},
        {R"({"label":"A"})", false},
        {R"({"id":null,"label":"A"})", false},
        {R"({"id":"not-a-uuid","label":"A"})", false},
        {R"({"id":"{11111111-AAAA-4BBB-8CCC-000000000001}","label":"A"})", false},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001"})", false},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":null})", false},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":3})", false},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A","channel":"speaker"})", false},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A","confirmed":"yes"})", false},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A","participantID":"x"})", false},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A","suggestion":{"name":"B"}})", false},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A","suggestion":{"name":"B","source":"email"}})", false},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A","suggestion":{"source":"spoken"}})", false},
        {R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A","suggestion":"B"})", false},
    });
}

TEST(MeetingSpeaker, KeepsAbsentApartFromFalseAndWritesUuidsUpperCase)
{
    const auto read = [](const char *json) { return Json::decode<MeetingSpeaker>(Json::parse(json)); };
    // A null confirmed reads as absent, so writing the record again drops the key instead of
    // repeating the null.
    const MeetingSpeaker nullConfirmed = read(R"({"id":"11111111-aaaa-4bbb-8ccc-000000000001","label":"A","confirmed":null})");
    EXPECT_EQ(nullConfirmed.confirmed, std::nullopt);
    // Identifiers compare by value, so the lower-case input equals the constant; the bytes checked
    // next show that the letters come out in upper case.
    EXPECT_EQ(nullConfirmed.id, speakerID);
    EXPECT_EQ(recordBytes(nullConfirmed), QByteArray(R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A"})"));

    const MeetingSpeaker unconfirmed = read(R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A","confirmed":false})");
    // The expected value is an optional that holds false, which differs from an empty one. Testing
    // only the truth of the inner value would blur the two.
    EXPECT_EQ(unconfirmed.confirmed, std::optional(false));
    // Here the key is written, and it stands before id because keys come out in alphabetical
    // order.
    EXPECT_EQ(recordBytes(unconfirmed), QByteArray(R"({"confirmed":false,"id":"11111111-AAAA-4BBB-8CCC-000000000001","label":"A"})"));
    EXPECT_NE(unconfirmed, nullConfirmed);
}

TEST(MeetingSpeaker, EqualityReachesIntoTheSuggestion)
{
    MeetingSpeaker other = fullSpeaker();
    EXPECT_EQ(other, fullSpeaker());
    // Changes a field two levels down while the other fields stay equal, so the inequality can
    // only come from comparing the suggestion's contents.
    other.suggestion->segmentID = otherID;
    EXPECT_NE(other, fullSpeaker());
    // The suggestion itself stays present; only its segment is gone, and that must count as a
    // difference as well.
    other.suggestion->segmentID.reset();
    EXPECT_NE(other, fullSpeaker());
}

TEST(MeetingReview, RoundTripsFullAndEmpty)
{
    expectRoundTrip(fullReview());
    const MeetingReview empty{0, Date{1.5}, QStringLiteral("m"), {}, {}, {}};
    expectRoundTrip(empty);
    // Empty lists are written as [], unlike absent optionals, which vanish. The keys are sorted by
    // name and do not follow the order of the initializer: actions comes first although it is
    // given last.
    EXPECT_EQ(recordBytes(empty), QByteArray(R"({"actions":[],"decisions":[],"generatedAt":1.5,"model":"m","sourceRevision":0,"summary":[]})"));
    // The same rule holds inside an action: segmentIDs stays as an empty list, while the assignee
    // and due text are left out.
    EXPECT_EQ(recordBytes(MeetingAction{speakerID, QStringLiteral("T"), {}, {}, {}}),
              QByteArray(R"({"id":"11111111-AAAA-4BBB-8CCC-000000000001","segmentIDs":[],"text":"T"})"));
}

// The revision must be a whole number, so 1.5 fails, while generatedAt takes the integer 2. A null
// list is not read as an empty one, and segmentIDs is required even when there is nothing to cite.
TEST(MeetingReview, DecodesStrictly)
{
    // Every review key is required; a bad point or action fails the whole review.
    expectDecoding<MeetingReview>({
        {R"({"sourceRevision":1,"generatedAt":2,"model":"m","summary":[],"decisions":[],"actions":[]})", true},
        {R"({"sourceRevision":1,"generatedAt":2,"model":"m","summary":[{"id":"11111111-aaaa-4bbb-8ccc-000000000001","text":"t","segmentIDs":[],"kind":null,"title":null}],"decisions":[],"actions":[{"id":"11111111-AAAA-4BBB-8CCC-000000000001","text":"t","segmentIDs":[],"assigneeSpeakerID":null,"dueText":null}]})", true},
        {R"({"sourceRevision":1,"generatedAt":2,"summary":[],"decisions":[],"actions":[]})", false},
        {R"({"generatedAt":2,"model":"m","summary":[],"decisions":[],"actions":[]})", false},
        {R"({"sourceRevision":1.5,"generatedAt":2,"model":"m","summary":[],"decisions":[],"actions":[]})", false},
        {R"({"sourceRevision":1,"generatedAt":"today","model":"m","summary":[],"decisions":[],"actions":[]})", false},
        {R"({"sourceRevision":1,"generatedAt":2,"model":"m","summary":null,"decisions":[],"actions":[]})", false},
        {R"({"sourceRevision":1,"generatedAt":2,"model":"m","summary":[],"decisions":[]})", false},
        {R"({"sourceRevision":1,"generatedAt":2,"model":"m","summary":[{"id":"11111111-AAAA-4BBB-8CCC-000000000001","text":"t"}],"decisions":[],"actions":[]})", false},
        {R"({"sourceRevision":1,"generatedAt":2,"model":"m","summary":[{"id":"11111111-AAAA-4BBB-8CCC-000000000001","text":"t","segmentIDs":[],"kind":"overview"}],"decisions":[],"actions":[]})", false},
        {R"({"sourceRevision":1,"generatedAt":2,"model":"m","summary":[],"decisions":[{"id":"11111111-AAAA-4BBB-8CCC-000000000001","text":"t","segmentIDs":["nope"]}],"actions":[]})", false},
        {R"({"sourceRevision":1,"generatedAt":2,"model":"m","summary":[],"decisions":[],"actions":[{"id":"11111111-AAAA-4BBB-8CCC-000000000001","text":"t","segmentIDs":[],"dueText":5}]})", false},
        {R"({"sourceRevision":1,"generatedAt":2,"model":"m","summary":[],"decisions":[],"actions":[{"text":"t","segmentIDs":[]}]})", false},
    });
}

TEST(MeetingReview, EqualityFollowsListOrder)
{
    MeetingReview swapped = fullReview();
    // The fixture has a single decision, so a second, different one is needed before a swap can
    // change anything.
    swapped.decisions.append(MeetingInsight{otherID, QStringLiteral("Second"), {}, {}, {}});
    // The copy must be taken before the swap, otherwise both reviews would hold the same order.
    MeetingReview original = swapped;
    std::swap(swapped.decisions[0], swapped.decisions[1]);
    EXPECT_NE(swapped, original);
}
