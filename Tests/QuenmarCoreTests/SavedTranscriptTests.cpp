/*
 * Saved transcripts are encoded to JSON and read back here, along with the continuation token
 * built from one. The key-rule cases take one old stored record as a QJsonObject, alter a key and
 * hand it to decodeOutcome, which turns success or either exception into a value that a table row
 * can name. minimalTranscript builds in C++ what that old record must decode to, so the text and
 * the function have to change together. Fuller records come from the shared fixtures, and some
 * expected numbers, such as revision 3 and offset 95.5, depend on them.
 */
#include <TestSupport/RecordFixtures.h>

#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <TestSupport/CodecTesting.h>
#include <QuenmarCore/History/MeetingContinuation.h>
#include <QuenmarCore/History/SavedTranscript.h>

#include <gtest/gtest.h>

#include <functional>

using namespace quenmar;
using namespace quenmar::CodecTesting;
using namespace quenmar::RecordFixtures;

namespace {


// A record as stored before the later fields existed: only the first nine keys.
const char *const oldRecord = R"({"id":"0000abcd-5eed-4a11-9b00-c0ffee000000","createdAt":789000000.5,"mode":"dictation",)"
                              R"("title":"Hello","text":"Hello there","rawText":"hello there","duration":2.5,"segments":[],"delivery":"Saved"})";

// Parses the text anew on each call, so a case can remove or replace keys without touching the
// object used by the next case.
QJsonObject oldRecordObject()
{
    return CodecTesting::tree(oldRecord).toObject();
}

// Leaves mode unset although the old record names dictation, so equality with that record also
// pins the default mode. Flags, notes, lists and optionals are left at their defaults for the same
// reason.
SavedTranscript minimalTranscript()
{
    SavedTranscript t;
    t.id = QUuid::fromString(QStringLiteral("0000ABCD-5EED-4A11-9B00-C0FFEE000000"));
    // The half second is exact in binary, so neither equality nor the byte comparison depends on
    // rounding.
    t.createdAt = Date{789000000.5};
    t.title = QStringLiteral("Hello");
    t.text = QStringLiteral("Hello there");
    t.rawText = QStringLiteral("hello there");
    t.duration = 2.5;
    t.delivery = QStringLiteral("Saved");
    return t;
}

// decodingError stands for a record of the wrong shape: a missing key, a refused null or a wrong
// type. nativeIssue stands for one with the right shape whose content breaks a rule, such as a run
// past the end of its text.
enum class Outcome { decodes, decodingError, nativeIssue };

// The decoded value is dropped, since only the way decoding ends matters. An exception of another
// type is not caught here and fails the test instead of being counted as an outcome.
Outcome decodeOutcome(const QJsonValue &value)
{
    try {
        Json::decode<SavedTranscript>(value);
        return Outcome::decodes;
    } catch (const DecodingError &) {
        return Outcome::decodingError;
    } catch (const NativeIssue &) {
        return Outcome::nativeIssue;
    }
}

// A bare value is parsed as the one element of an array and then taken out, so 2.5 is read as
// [2.5] and null as [null]. Table rows can therefore hold scalars as well as whole objects.
QJsonValue jsonValue(const char *text)
{
    return CodecTesting::tree(QByteArray("[") + text + "]").toArray().at(0);
}

// Expected names must be given in sorted order, because QJsonObject returns its keys sorted.
// Uppercase sorts before lowercase, which puts pinPending ahead of pinned.
QStringList names(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *name : list)
        result.append(QLatin1StringView(name));
    return result;
}

// The id is random, so two calls with equal times still give unequal segments. The four trailing
// optionals stay empty.
TranscriptSegment segment(double start, double duration)
{
    return {QUuid::createUuid(), QStringLiteral("x"), start, duration, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

} // namespace

TEST(SavedTranscript, RoundTripsByteForByte)
{
    expectRoundTrip(everyFieldTranscript());
    expectRoundTrip(meetingTranscript());
    expectRoundTrip(dictationTranscript());
    expectRoundTrip(minimalTranscript());
    expectRoundTrip(meetingTranscript().segments.first());
    expectRoundTrip(segment(1, 2));
    expectRoundTrip(ParagraphCleanupCache{});
    // Guards the fixture itself: 16 keys that are written even for a minimal record plus 9
    // optional ones make 25. An optional left unset in the fixture would otherwise slip through
    // the round trip unnoticed.
    EXPECT_EQ(CodecTesting::recordTree(everyFieldTranscript()).size(), 25);
}

TEST(SavedTranscript, ReadsTheOldRecordWithDefaults)
{
    const SavedTranscript read = Json::decode<SavedTranscript>(Json::parse(oldRecord));
    EXPECT_EQ(read, minimalTranscript()); // sourceRevision 0, no parts, empty notes, flags false, no optionals
    // The stored id is lowercase and comes out uppercase, so rewriting an old record changes the
    // text of its id but not the id.
    EXPECT_EQ(Json::uuidText(read.id), QStringLiteral("0000ABCD-5EED-4A11-9B00-C0FFEE000000"));
}

TEST(SavedTranscript, WritesAbsentOptionalsNeverAndTheDefaultedFieldsAlways)
{
    const QStringList keys = CodecTesting::recordTree(minimalTranscript()).keys();
    EXPECT_EQ(keys, names({"createdAt", "delivery", "duration", "id", "imported", "meetingPartIDs", "mode", "notes", "pinPending",
                           "pinned", "rawText", "segments", "sourceRevision", "speakers", "text", "title"}));
    // Whole bytes pin what the key list cannot: no spaces, empty lists as [], false written out,
    // and the date with its fraction and no exponent.
    EXPECT_EQ(recordBytes(minimalTranscript()),
              QByteArray(R"({"createdAt":789000000.5,"delivery":"Saved","duration":2.5,"id":"0000ABCD-5EED-4A11-9B00-C0FFEE000000",)"
                         R"("imported":false,"meetingPartIDs":[],"mode":"dictation","notes":"","pinPending":false,"pinned":false,)"
                         R"("rawText":"hello there","segments":[],"sourceRevision":0,"speakers":[],"text":"Hello there","title":"Hello"})"));
    // A start of 0 is still written, because only an empty optional counts as absent.
    EXPECT_EQ(CodecTesting::recordTree(segment(0, 1)).keys(), names({"duration", "id", "start", "text"}));
}

TEST(SavedTranscript, AppliesEachKeyRule)
{
    // For these nine keys null is no substitute for a value: it fails just as a missing key does.
    for (const char *key : {"id", "createdAt", "mode", "title", "text", "rawText", "duration", "segments", "delivery"}) {
        QJsonObject missing = oldRecordObject();
        missing.remove(QLatin1StringView(key));
        EXPECT_EQ(decodeOutcome(missing), Outcome::decodingError) << key << " missing";
        QJsonObject null = oldRecordObject();
        null.insert(QLatin1StringView(key), QJsonValue::Null);
        EXPECT_EQ(decodeOutcome(null), Outcome::decodingError) << key << " null";
    }

    // Has no closing brace, so a row can append more keys before ending the object. segmentWith
    // adds the opening bracket of the list, and appending }] then gives a valid list of one
    // segment.
    const char *const segmentJson = R"({"id":"0000ABCD-5EED-4A11-9B00-C0FFEE000001","text":"t","start":0,"duration":1)";
    const QByteArray segmentWith = QByteArray("[") + segmentJson;
    struct Case { const char *key; QByteArray value; Outcome outcome; };
    // The two pin flags follow a mixed rule: they are written even when false, like the defaulted
    // fields, yet accept null on reading, like the optionals. The flag named imported refuses
    // null. The last row shows that an unknown key is ignored.
    const Case cases[] = {
        // optional: null is none, a wrong type fails
        {"formatting", "null", Outcome::decodes},
        {"dictationSummary", "null", Outcome::decodes},
        {"learningBaseline", "null", Outcome::decodes},
        {"readableSource", "null", Outcome::decodes},
        {"readableVersion", "null", Outcome::decodes},
        {"paragraphCache", "null", Outcome::decodes},
        {"cleanupNotice", "null", Outcome::decodes},
        {"notesFormatting", "null", Outcome::decodes},
        {"meetingReview", "null", Outcome::decodes},
        {"pinned", "null", Outcome::decodes},
        {"pinPending", "null", Outcome::decodes},
        {"readableVersion", "2.5", Outcome::decodingError},
        {"cleanupNotice", "3", Outcome::decodingError},
        {"pinned", "\"true\"", Outcome::decodingError},
        // defaulted: null and a wrong type fail
        {"sourceRevision", "null", Outcome::decodingError},
        {"notes", "null", Outcome::decodingError},
        {"meetingPartIDs", "null", Outcome::decodingError},
        {"speakers", "null", Outcome::decodingError},
        {"imported", "null", Outcome::decodingError},
        {"sourceRevision", "1.5", Outcome::decodingError},
        {"meetingPartIDs", "[\"not-a-uuid\"]", Outcome::decodingError},
        // required: wrong types and unknown enumeration texts
        {"duration", "\"2.5\"", Outcome::decodingError},
        {"segments", "{}", Outcome::decodingError},
        {"mode", "\"memo\"", Outcome::decodingError},
        {"mode", "\"meeting\"", Outcome::decodes},
        {"id", "\"0000ABCD5EED4A119B00C0FFEE000000\"", Outcome::decodingError},
        // nested records fail the whole record
        {"segments", segmentWith + "}]", Outcome::decodes},
        {"segments", segmentWith + R"(,"channel":"speaker"}])", Outcome::decodingError},
        {"segments", segmentWith + R"(,"echo":null,"channel":null,"speakerID":null,"formatting":null}])", Outcome::decodes},
        {"segments", R"([{"id":"0000ABCD-5EED-4A11-9B00-C0FFEE000001","text":"t","duration":1}])", Outcome::decodingError},
        {"speakers", R"([{"id":"0000ABCD-5EED-4A11-9B00-C0FFEE000001","label":"A","suggestion":{"name":"B","source":"email"}}])", Outcome::decodingError},
        {"meetingReview", R"({"sourceRevision":0,"generatedAt":1,"summary":[],"decisions":[],"actions":[]})", Outcome::decodingError},
        {"paragraphCache", R"({"fingerprint":"f","entries":{"a":"b"}})", Outcome::decodes},
        {"paragraphCache", R"({"fingerprint":"f"})", Outcome::decodingError},
        {"paragraphCache", R"({"fingerprint":"f","entries":{"a":1}})", Outcome::decodingError},
        {"future", "[1]", Outcome::decodes},
    };
    for (const auto &c : cases) {
        QJsonObject object = oldRecordObject();
        // Inserting replaces a key the old record already has, such as duration, and adds one it
        // lacks, such as notes. Either way the rest of the record stays valid, so the outcome
        // belongs to this one key.
        object.insert(QLatin1StringView(c.key), jsonValue(c.value.constData()));
        EXPECT_EQ(decodeOutcome(object), c.outcome) << c.key << ": " << c.value.constData();
    }

    // The table shows only that null pins decode; comparing the whole record shows that they are
    // read as false.
    QJsonObject nullPins = oldRecordObject();
    nullPins.insert(QStringLiteral("pinned"), QJsonValue::Null);
    nullPins.insert(QStringLiteral("pinPending"), QJsonValue::Null);
    EXPECT_EQ(Json::decode<SavedTranscript>(nullPins), minimalTranscript());
}

TEST(SavedTranscript, ChecksTheSummaryAndBothOverlaysOnReading)
{
    struct Case { const char *name; std::function<void(SavedTranscript &)> change; Outcome outcome; };
    // Reaches from 0 to 500, so the text and the notes in the fixture must stay shorter than that
    // for the overlay to overrun them.
    const TextFormatting pastTheEnd{{run(0, 500, true, false)}};
    // Text and notes overlays are each measured against their own string, which is why runs that
    // fit the text fail once the notes are cleared. A segment's overlay is not measured. The
    // summary needs a model that is not blank but need not match the text; appending a character
    // there keeps the existing runs within bounds, so nothing else can fail.
    const Case cases[] = {
        {"runs past the end of text", [&](SavedTranscript &t) { t.formatting = pastTheEnd; }, Outcome::nativeIssue},
        {"the same runs on a segment", [&](SavedTranscript &t) { t.segments.first().formatting = pastTheEnd; }, Outcome::decodes},
        {"notes runs past the end of notes", [&](SavedTranscript &t) { t.notesFormatting = pastTheEnd; }, Outcome::nativeIssue},
        {"notes runs that fit text but not notes", [](SavedTranscript &t) { t.notesFormatting = t.formatting; t.notes.clear(); }, Outcome::nativeIssue},
        {"unstyled run", [](SavedTranscript &t) { t.formatting = TextFormatting{{run(0, 2, false, false)}}; }, Outcome::nativeIssue},
        {"summary with a blank model", [](SavedTranscript &t) { t.dictationSummary->model = QStringLiteral(" "); }, Outcome::nativeIssue},
        {"summary of other text still reads", [](SavedTranscript &t) { t.text += QStringLiteral("!"); }, Outcome::decodes},
    };
    for (const auto &c : cases) {
        SavedTranscript t = everyFieldTranscript();
        c.change(t);
        // The altered record is encoded before decodeOutcome enters its try block, so writing must
        // accept the bad content and only reading may refuse it.
        EXPECT_EQ(decodeOutcome(CodecTesting::recordTree(t)), c.outcome) << c.name;
    }

    // Notes absent from the document default to empty before their overlay is checked.
    QJsonObject noNotes = oldRecordObject();
    noNotes.insert(QStringLiteral("notesFormatting"), CodecTesting::recordTree(pastTheEnd));
    EXPECT_EQ(decodeOutcome(noNotes), Outcome::nativeIssue);
}

// The flag has three states, and an unset one counts as audible, just like false.
TEST(TranscriptSegment, IsAudibleUnlessFlaggedAsAnEcho)
{
    TranscriptSegment s = segment(0, 1);
    EXPECT_TRUE(s.audible());
    s.echo = false;
    EXPECT_TRUE(s.audible());
    s.echo = true;
    EXPECT_FALSE(s.audible());
}

// The offset is the larger of the stored duration and the latest segment end. In the first row 90
// + 5.5 gives 95.5, which beats 90. In the fourth the first segment ends at 120 and the last at
// 15, so looking only at the last segment would wrongly give 90.
TEST(MeetingContinuation, StartsWhereTheSavedAudioEnds)
{
    struct Case { const char *name; QList<TranscriptSegment> segments; double duration; double offset; };
    const Case cases[] = {
        {"segments run past the duration", {segment(0, 40), segment(90, 5.5)}, 90, 95.5},
        {"no segments", {}, 90, 90},
        {"duration past the segments", {segment(0, 10)}, 90, 90},
        {"the longest segment is not the last", {segment(0, 120), segment(10, 5)}, 90, 120},
        {"empty meeting", {}, 0, 0},
    };
    for (const auto &c : cases) {
        SavedTranscript t = meetingTranscript();
        t.segments = c.segments;
        t.duration = c.duration;
        const MeetingContinuation token(t);
        EXPECT_EQ(token.durationOffset(), c.offset) << c.name;
        EXPECT_EQ(token.transcriptID(), t.id);
        EXPECT_EQ(token.sourceRevision(), 3);
    }
}

TEST(MeetingContinuation, CodesThreeRequiredKeys)
{
    const MeetingContinuation token(meetingTranscript());
    expectRoundTrip(token);
    EXPECT_EQ(recordBytes(token), QByteArray(R"({"durationOffset":95.5,"sourceRevision":3,"transcriptID":"00000001-5EED-4A11-9B00-C0FFEE000000"})"));
    // The same object serves twice: first with the key removed, then with the key put back as
    // null. Both must fail, since the token has no defaulted or optional keys.
    for (const char *key : {"transcriptID", "sourceRevision", "durationOffset"}) {
        QJsonObject object = CodecTesting::recordTree(token);
        object.remove(QLatin1StringView(key));
        EXPECT_THROW(Json::decode<MeetingContinuation>(object), DecodingError) << key;
        object.insert(QLatin1StringView(key), QJsonValue::Null);
        EXPECT_THROW(Json::decode<MeetingContinuation>(object), DecodingError) << key;
    }
}
