/*
 * Checks the metadata of a meeting recording without touching an archive or audio: which field
 * combinations validation accepts, how the data goes to JSON and back, and which transcript a
 * recording belongs to. Every test builds on validRecording and changes only what it examines. The
 * validation test is a table that pairs one change with the exact message expected, and each row
 * gets a fresh recording, so rows do not affect each other.
 */
#include <QuenmarAudio/Recording/MeetingRecording.h>

#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonCoding.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// A recording that passes validation, for tests to spoil in one place. The table relies on the
// microphone being source 0 and the system source 1, and on the limit of 3600 seconds. The JSON
// test repeats the id in lower case.
MeetingRecording validRecording()
{
    MeetingRecording r;
    r.id = QUuid::fromString(u"{6A1C0B7E-2F4D-4B1A-9C3E-5D7F8A9B0C1D}"_s);
    r.createdAt = Date{790000000};
    r.provider = MeetingTranscriptionProvider::online;
    r.localeIdentifier = u"en-US"_s;
    r.maximumDurationSeconds = 3600;
    r.sources = {MeetingRecordingSource::standard(AudioChannel::microphone), MeetingRecordingSource::standard(AudioChannel::system)};
    return r;
}

// The validator's message, or an empty string if the recording is valid, to match Case::expected.
QString failureOf(const MeetingRecording &r)
{
    try {
        MeetingRecordingRules::validate(r);
        return {};
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
}

// These three texts must match the validator's word for word. They also show which group of rules
// refused a recording, so a row fails if another group catches its change first.
const QString continuation = u"Meeting continuation metadata is invalid."_s;
const QString metadata = u"Recording metadata is invalid."_s;
const QString source = u"Recording source metadata is invalid."_s;

struct Case
{
    const char *name;
    // Applied to a fresh valid recording, so it should break one rule only; otherwise the row may
    // pass because of a different fault.
    std::function<void(MeetingRecording &)> change;
    QString expected; // empty: valid
};

TEST(MeetingRecordingTest, ValidationRulesAndTheirBounds)
{
    const QUuid other = QUuid::createUuid();
    // 64 hexadecimal digits, the length of a SHA-256 digest written as text.
    const QString hex64(64, u'a');
    // Many rows come in pairs around a bound. At 3600 seconds, 3600 * 24000 = 86400000 frames pass
    // and one more fails; 702262144 upload bytes pass and 702262145 fail; a job identifier may
    // have 256 letters but not 257. When a limit changes, move both rows of its pair.
    const Case cases[] = {
        {"valid", [](MeetingRecording &) {}, {}},
        {"revision 999999", [&](MeetingRecording &r) { r.continuation = MeetingContinuation(other, 999999, 0); }, {}},
        {"revision 1000000", [&](MeetingRecording &r) { r.continuation = MeetingContinuation(other, 1000000, 0); }, continuation},
        {"revision -1", [&](MeetingRecording &r) { r.continuation = MeetingContinuation(other, -1, 0); }, continuation},
        {"continuation of itself", [](MeetingRecording &r) { r.continuation = MeetingContinuation(r.id, 1, 0); }, continuation},
        {"offset infinite", [&](MeetingRecording &r) { r.continuation = MeetingContinuation(other, 1, INFINITY); }, continuation},
        {"live end without replacing", [](MeetingRecording &r) { r.liveTurnsEnd = 3; }, metadata},
        {"live end before offset", [&](MeetingRecording &r) {
             // Set so that the row above cannot be the reason for the refusal. What remains is an
             // end of 9.5 before the offset of 10.
             r.replacesLiveTurns = true;
             r.continuation = MeetingContinuation(other, 1, 10);
             r.liveTurnsEnd = 9.5;
         }, metadata},
        {"live end at offset", [&](MeetingRecording &r) {
             // The bound is inclusive: an end equal to the offset is valid.
             r.replacesLiveTurns = true;
             r.continuation = MeetingContinuation(other, 1, 10);
             r.liveTurnsEnd = 10;
         }, {}},
        {"limit 14400", [](MeetingRecording &r) { r.maximumDurationSeconds = 14400; }, {}},
        {"limit 0", [](MeetingRecording &r) { r.maximumDurationSeconds = 0; }, metadata},
        {"limit 14400.5", [](MeetingRecording &r) { r.maximumDurationSeconds = 14400.5; }, metadata},
        {"duration past limit", [](MeetingRecording &r) { r.duration = 3600.5; }, metadata},
        {"created not finite", [](MeetingRecording &r) { r.createdAt = Date{NAN}; }, metadata},
        {"blank locale", [](MeetingRecording &r) { r.localeIdentifier = u" \n"_s; }, metadata},
        {"locale of 81 bytes", [](MeetingRecording &r) { r.localeIdentifier = QString(81, u'a'); }, metadata},
        {"no sources", [](MeetingRecording &r) { r.sources.clear(); }, metadata},
        {"two microphones", [](MeetingRecording &r) { r.sources[1] = r.sources[0]; }, metadata},
        {"system named microphone.wav", [](MeetingRecording &r) { r.sources[1].fileName = u"microphone.wav"_s; }, source},
        {"frames at limit", [](MeetingRecording &r) { r.sources[0].frameCount = 3600 * 24000; }, {}},
        {"frames past limit", [](MeetingRecording &r) { r.sources[0].frameCount = 3600 * 24000 + 1; }, source},
        {"upload at maximum", [&](MeetingRecording &r) { r.sources[0].uploadBytes = 702262144; r.sources[0].uploadSHA256 = hex64; }, {}},
        {"upload of 0", [&](MeetingRecording &r) { r.sources[0].uploadBytes = 0; r.sources[0].uploadSHA256 = hex64; }, source},
        {"upload past maximum", [&](MeetingRecording &r) { r.sources[0].uploadBytes = 702262145; r.sources[0].uploadSHA256 = hex64; }, source},
        {"upload without digest", [](MeetingRecording &r) { r.sources[0].uploadBytes = 10; }, source},
        {"digest not hex", [](MeetingRecording &r) { r.sources[0].uploadBytes = 10; r.sources[0].uploadSHA256 = QString(64, u'g'); }, source},
        {"job of 256 letters", [](MeetingRecording &r) { r.sources[0].providerJobID = QString(256, u'j'); }, {}},
        {"job of 257 letters", [](MeetingRecording &r) { r.sources[0].providerJobID = QString(257, u'j'); }, source},
        {"job with full stop", [](MeetingRecording &r) { r.sources[0].providerJobID = u"job.1"_s; }, source},
        {"job in another script", [](MeetingRecording &r) { r.sources[0].providerJobID = u"задание_٣-名"_s; }, {}},
        {"cleanup without job", [](MeetingRecording &r) { r.sources[0].remoteCleanupCompleted = true; }, source},
        {"cleanup before transcript", [](MeetingRecording &r) {
             // A job is given so that the rule of the row above is met, and only the unfinished
             // transcript is at fault.
             r.sources[0].providerJobID = u"a"_s;
             r.sources[0].remoteCleanupCompleted = true;
         }, source},
        {"on-device uncertain", [](MeetingRecording &r) {
             // The provider is what makes this invalid; the next row sets the same flag on an
             // online recording and passes.
             r.provider = MeetingTranscriptionProvider::onDevice;
             r.sources[0].submissionUncertain = true;
         }, source},
        {"online uncertain without job", [](MeetingRecording &r) { r.sources[0].submissionUncertain = true; }, {}},
        {"online uncertain with job", [](MeetingRecording &r) {
             // A known job means the submission did arrive, so it cannot also be uncertain.
             r.sources[0].submissionUncertain = true;
             r.sources[0].providerJobID = u"a"_s;
         }, source},
        {"failure of 513 bytes", [](MeetingRecording &r) {
             // With a job present, only the length is wrong. The row below covers a failure text
             // without a job.
             r.sources[0].providerJobID = u"a"_s;
             r.sources[0].providerJobFailure = QString(513, u'x');
         }, source},
        {"failure without job", [](MeetingRecording &r) { r.sources[0].providerJobFailure = u"lost"_s; }, source},
    };
    for (const Case &c : cases) {
        // A new recording for each row, so no change carries over into the next.
        MeetingRecording r = validRecording();
        c.change(r);
        EXPECT_EQ(failureOf(r), c.expected) << c.name;
    }
}

TEST(MeetingRecordingTest, JsonRoundTripAndOptionalKeys)
{
    MeetingRecording r = validRecording();
    // Fills optional fields so that the round trip covers them; providerJobFailure stays unset for
    // the check on missing keys.
    r.continuation = MeetingContinuation(QUuid::createUuid(), 3, 12.5);
    r.replacesLiveTurns = true;
    r.liveTurnsEnd = 20;
    r.sources[1].providerJobID = u"job-1"_s;
    r.sources[1].uploadBytes = 99;
    r.sources[1].uploadSHA256 = QString(64, u'0');
    const QByteArray bytes = Json::write(r);
    EXPECT_EQ(Json::decode<MeetingRecording>(bytes), r);
    // An unset optional value is left out of the JSON altogether, not written as null.
    EXPECT_FALSE(bytes.contains("providerJobFailure"));
    // The stored provider text is not the enumerator's name. It is checked by itself because the
    // round trip would pass with any spelling that reads back.
    EXPECT_TRUE(bytes.contains("\"provider\":\"assemblyAI\""));

    // What older versions lack reads as its default; an identifier reads in either case.
    QByteArray old = R"({"id":"6a1c0b7e-2f4d-4b1a-9c3e-5d7f8a9b0c1d","createdAt":1,"duration":0,"provider":"onDevice",
        "localeIdentifier":"en","maximumDurationSeconds":10,"state":"recorded","transcriptionCompleted":false,
        "replacesLiveTurns":null,"continuation":null,
        "sources":[{"channel":"system","fileName":"system.wav","frameCount":0,"remoteCleanupCompleted":false}]})";
    const MeetingRecording decoded = Json::decode<MeetingRecording>(old);
    // The lower-case text without braces must give the same id as the upper-case one in
    // validRecording.
    EXPECT_EQ(decoded.id, validRecording().id);
    // This key is present but null, while submissionUncertain below is missing; both read as
    // false.
    EXPECT_FALSE(decoded.replacesLiveTurns);
    EXPECT_FALSE(decoded.sources.at(0).submissionUncertain);
    EXPECT_FALSE(decoded.continuation);

    // A present submission flag must be a Boolean.
    old.replace(R"("remoteCleanupCompleted":false})", R"("remoteCleanupCompleted":false,"submissionUncertain":null})");
    // Null is accepted for replacesLiveTurns above but not for this flag. The replacement finds
    // its place by exact text, so if the JSON above is edited and no longer matches, nothing is
    // inserted and this check fails.
    EXPECT_THROW(Json::decode<MeetingRecording>(old), DecodingError);
}

TEST(MeetingRecordingTest, TranscriptIdentityFollowsTheContinuation)
{
    MeetingRecording r = validRecording();
    // Without a continuation the recording has a transcript of its own, under its own id.
    EXPECT_EQ(r.transcriptID(), r.id);
    const QUuid saved = QUuid::createUuid();
    r.continuation = MeetingContinuation(saved, 1, 0);
    // A continuation adds to a transcript that was saved earlier, so that transcript's id takes
    // the place of the recording's.
    EXPECT_EQ(r.transcriptID(), saved);
}

} // namespace
