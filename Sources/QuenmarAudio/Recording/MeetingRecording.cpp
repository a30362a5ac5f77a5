/*
 * Maps a recording's metadata to and from JSON and checks that its fields agree with one another.
 * Two compile-time field tables drive both directions, so a single entry serves reading and
 * writing alike. Reading applies the tables alone; the rules that span several fields run when
 * validate is called, which throws at the first one broken. It goes from the record as a whole to
 * its tracks, because the frame limit of a track is computed from the maximum duration checked
 * before it.
 */
#include "QuenmarAudio/Recording/MeetingRecording.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QChar>

#include <cmath>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// The strings are the keys in stored JSON. Renaming one would make the reader look for a field
// that files already written do not have.
constexpr auto sourceFields = Json::record(
    Json::required("channel"_L1, &MeetingRecordingSource::channel),
    Json::required("fileName"_L1, &MeetingRecordingSource::fileName),
    Json::required("frameCount"_L1, &MeetingRecordingSource::frameCount),
    Json::optional("providerJobID"_L1, &MeetingRecordingSource::providerJobID),
    Json::required("remoteCleanupCompleted"_L1, &MeetingRecordingSource::remoteCleanupCompleted),
    Json::defaulted("submissionUncertain"_L1, &MeetingRecordingSource::submissionUncertain),
    Json::optional("providerJobFailure"_L1, &MeetingRecordingSource::providerJobFailure),
    Json::optional("uploadBytes"_L1, &MeetingRecordingSource::uploadBytes),
    Json::optional("uploadSHA256"_L1, &MeetingRecordingSource::uploadSHA256));

constexpr auto recordingFields = Json::record(
    Json::required("id"_L1, &MeetingRecording::id),
    Json::required("createdAt"_L1, &MeetingRecording::createdAt),
    Json::optional("continuation"_L1, &MeetingRecording::continuation),
    Json::required("duration"_L1, &MeetingRecording::duration),
    Json::required("provider"_L1, &MeetingRecording::provider),
    Json::required("localeIdentifier"_L1, &MeetingRecording::localeIdentifier),
    Json::required("maximumDurationSeconds"_L1, &MeetingRecording::maximumDurationSeconds),
    Json::required("state"_L1, &MeetingRecording::state),
    Json::required("sources"_L1, &MeetingRecording::sources),
    Json::required("transcriptionCompleted"_L1, &MeetingRecording::transcriptionCompleted),
    Json::lenient("replacesLiveTurns"_L1, &MeetingRecording::replacesLiveTurns),
    Json::optional("liveTurnsEnd"_L1, &MeetingRecording::liveTurnsEnd));

[[noreturn]] void refuse(QStringView sentence)
{
    throw NativeIssue(sentence.toString());
}

// An empty text passes, so the caller has to check the length of 64 on its own.
bool hexDigits(const QString &text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// Both standard and validate take the name from here. A record whose stored name differs is
// refused, so one that passes validation never brings a path of its own.
QString fileNameFor(AudioChannel channel)
{
    return channel == AudioChannel::microphone ? u"microphone.wav"_s : u"system.wav"_s;
}

} // namespace

MeetingRecordingSource MeetingRecordingSource::standard(AudioChannel channel)
{
    MeetingRecordingSource source;
    source.channel = channel;
    source.fileName = fileNameFor(channel);
    return source;
}

void MeetingRecordingSource::writeJson(Json::Writer &w) const { Json::writeRecord<sourceFields>(w, *this); }
MeetingRecordingSource MeetingRecordingSource::readJson(const Json::Value &v) { return Json::readRecord<sourceFields>(v); }
void MeetingRecording::writeJson(Json::Writer &w) const { Json::writeRecord<recordingFields>(w, *this); }
MeetingRecording MeetingRecording::readJson(const Json::Value &v) { return Json::readRecord<recordingFields>(v); }

const MeetingRecordingSource *MeetingRecording::source(AudioChannel channel) const
{
    for (const MeetingRecordingSource &s : sources)
        if (s.channel == channel)
            return &s;
    return nullptr;
}

// Iterating the non-const list detaches it from other copies first, so the pointer leads into this
// record's own storage. It dangles once sources grows, shrinks or is replaced.
MeetingRecordingSource *MeetingRecording::source(AudioChannel channel)
{
    for (MeetingRecordingSource &s : sources)
        if (s.channel == channel)
            return &s;
    return nullptr;
}

namespace MeetingRecordingRules {

bool validJob(const QString &identifier)
{
    // The limit counts bytes, not characters: 128 two-byte letters make 256 and pass, 129 make 258
    // and fail.
    const qsizetype bytes = Text::utf8Length(identifier);
    if (bytes == 0 || bytes > 256)
        return false;
    // Converting to UCS-4 joins surrogate pairs, so a letter outside the basic plane is judged as
    // one character and not as two halves that have no letter category.
    for (char32_t scalar : identifier.toUcs4()) {
        if (scalar == U'-' || scalar == U'_')
            continue;
        switch (QChar::category(scalar)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            continue;
        // Spaces, slashes, dots, symbols and control characters all end up here, as do unpaired
        // surrogates.
        default:
            return false;
        }
    }
    return true;
}

void validate(const MeetingRecording &r)
{
    if (r.continuation) {
        const MeetingContinuation &c = *r.continuation;
        // A recording may not continue itself. NaN compares false with everything and would slip
        // past the test for a negative offset, hence the separate isfinite.
        if (c.transcriptID() == r.id || c.sourceRevision() < 0 || c.sourceRevision() > 999999
            || !std::isfinite(c.durationOffset()) || c.durationOffset() < 0)
            refuse(u"Meeting continuation metadata is invalid.");
    }
    constexpr QStringView invalid = u"Recording metadata is invalid.";
    if (r.liveTurnsEnd) {
        const double end = *r.liveTurnsEnd;
        // Live turns of a continued meeting cannot end before the continuation starts: with an
        // offset of 600 seconds an end of 599 is refused and 600 is accepted. Without a
        // continuation the floor is zero.
        const double floor = r.continuation ? r.continuation->durationOffset() : 0.0;
        if (!r.replacesLiveTurns || !std::isfinite(end) || end < floor)
            refuse(invalid);
    }
    // This comes before the duration and frame checks because both use this value as their upper
    // limit. 14400 seconds are four hours.
    if (!std::isfinite(r.maximumDurationSeconds) || r.maximumDurationSeconds <= 0 || r.maximumDurationSeconds > 14400)
        refuse(invalid);
    if (!std::isfinite(r.duration) || r.duration < 0 || r.duration > r.maximumDurationSeconds)
        refuse(invalid);
    if (!r.createdAt.isFinite())
        refuse(invalid);
    // Trimming serves the emptiness test only; the 80 bytes are counted with surrounding space
    // included.
    if (Text::trimmed(r.localeIdentifier).isEmpty() || Text::utf8Length(r.localeIdentifier) > 80)
        refuse(invalid);
    // One or two tracks, and two must be of different channels, so a lookup by channel has at most
    // one answer. The size test guards the at(1) access.
    if (r.sources.isEmpty() || r.sources.size() > 2
        || (r.sources.size() == 2 && r.sources.at(0).channel == r.sources.at(1).channel))
        refuse(invalid);

    // The product is at most 14400 * 24000 = 345,600,000, so the cast cannot overflow. It drops a
    // fraction: 1.5 seconds allow 36000 frames, and a limit of 24000.7 would allow 24000.
    const qint64 frameLimit = qint64(r.maximumDurationSeconds * MeetingRecordingSource::sampleRate);
    const bool online = r.provider == MeetingTranscriptionProvider::online;
    for (const MeetingRecordingSource &s : r.sources) {
        // The rules for a track gather in one flag because they share one message; once it is set,
        // the remaining tests are short-circuited.
        bool bad = s.fileName != fileNameFor(s.channel);
        bad = bad || s.frameCount < 0 || s.frameCount > frameLimit;
        // Size and digest come as a pair: a digest needs a size within the upload limit, and a
        // size without a digest is refused.
        if (s.uploadSHA256)
            bad = bad || !s.uploadBytes || *s.uploadBytes < 1 || *s.uploadBytes > MeetingUpload::maximumBytes
                  || Text::utf8Length(*s.uploadSHA256) != 64 || !hexDigits(*s.uploadSHA256);
        else
            bad = bad || s.uploadBytes.has_value();
        // Remote cleanup presupposes a job to clean up, and the next rule also wants the
        // transcription completed first. A job whose transcript is still outstanding therefore
        // cannot be marked as cleaned up.
        bad = bad || (!s.providerJobID && s.remoteCleanupCompleted);
        bad = bad || (s.providerJobID && (!validJob(*s.providerJobID) || (s.remoteCleanupCompleted && !r.transcriptionCompleted)));
        bad = bad || (!online && (s.providerJobID || s.submissionUncertain));
        // An uncertain submission means no job identifier is known yet, so it excludes both an
        // identifier and a completed transcription. The rule before this one bars it from
        // on-device recordings altogether.
        bad = bad || (online && s.submissionUncertain && (s.providerJobID || r.transcriptionCompleted));
        // A failure text belongs to a known job and cannot stand beside a completed transcription.
        // It must hold 1 to 512 bytes.
        if (s.providerJobFailure) {
            const qsizetype bytes = Text::utf8Length(*s.providerJobFailure);
            bad = bad || bytes == 0 || bytes > 512 || !s.providerJobID || r.transcriptionCompleted;
        }
        if (bad)
            refuse(u"Recording source metadata is invalid.");
    }
}

} // namespace MeetingRecordingRules

} // namespace quenmar
