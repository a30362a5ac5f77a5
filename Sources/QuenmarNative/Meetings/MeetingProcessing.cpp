/*
 * Turns the speech results of a recorded meeting's tracks into one saved transcript, and makes
 * such results on the device. transcribeTrackOnDevice feeds recognition events into a
 * LocalMeetingTurns and, once the driver is done, packs the turns as a MeetingSourceResult, the
 * form that build takes. build checks the recording first, then pairs results with tracks, then
 * converts utterances; the first failed check throws, so no partial transcript comes back.
 * Identifiers are hashed from the recording, channel, job and utterance, which is why a rebuild
 * repeats them. The remaining functions only compute the progress and failure wording.
 */
#include "QuenmarNative/Meetings/MeetingProcessing.h"

#include "QuenmarAudio/AudioFileReader.h"
#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarAudio/SpeechSetupIssue.h"

#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Meetings/MeetingSpeakerIdentity.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>
#include <QStringBuilder>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>

namespace quenmar::MeetingTranscriptBuilder {

namespace {

// Four hours. It bounds the recording's duration, the recording's own limit and each result's
// duration.
constexpr double maximumSeconds = 14'400;
constexpr double framesPerSecond = MeetingRecordingSource::sampleRate;

// The same sentence whichever check failed, so the message alone does not tell which value was
// wrong.
[[noreturn]] void refuse()
{
    throw NativeIssue(QStringLiteral("The meeting result is incomplete or does not match its saved recording. The "
                                     "original audio is preserved."));
}

void require(bool condition)
{
    if (!condition)
        refuse();
}

// Both ends count as inside; NaN and infinities fail.
bool within(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

// These words go into the hashes of stableID: changing one changes the identifiers of every
// rebuilt transcript.
QString channelName(AudioChannel channel)
{
    return channel == AudioChannel::microphone ? QStringLiteral("microphone") : QStringLiteral("system");
}

// Characters are only counted where the UTF-16 length could exceed the limit.
bool withinCharacters(const QString &text)
{
    // For example, 1,200,000 UTF-16 units that form 600,000 surrogate-pair characters still pass,
    // because the second count decides.
    return text.size() <= maximumUtteranceCharacters || Text::graphemeCount(text) <= maximumUtteranceCharacters;
}

} // namespace

bool validIdentifier(QStringView text)
{
    // Every accepted character is one UTF-8 byte, so the UTF-16 length is the byte count.
    if (text.isEmpty() || text.size() > 256)
        return false;
    // Explicit ASCII ranges, because QChar's own letter test also accepts letters that take
    // several UTF-8 bytes, which would break the byte count above.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_'
               || u == u'-';
    });
}

// The length before each part keeps the boundaries in the hash: {"ab", "c"} and {"a", "bc"} give
// different identifiers although their joined text is equal.
QUuid stableID(const QStringList &parts)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &part : parts) {
        const QByteArray bytes = part.toUtf8();
        char length[8];
        qToBigEndian(quint64(bytes.size()), length);
        hash.addData(QByteArrayView(length, 8));
        hash.addData(bytes);
    }
    QByteArray digest = hash.result().left(16);
    // The high four bits become the version, 8, and the low four stay: 0x3C turns into 0x8C.
    digest[6] = char((quint8(digest[6]) & 0x0F) | 0x80);
    // The top two bits become binary 10, the standard UUID variant: 0xFF turns into 0xBF.
    digest[8] = char((quint8(digest[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(digest);
}

SavedTranscript build(const MeetingRecording &recording, const QList<MeetingSourceResult> &results)
{
    // The recording.
    require(recording.state != MeetingRecordingState::recording);
    require(within(recording.duration, 0, maximumSeconds));
    require(std::isfinite(recording.maximumDurationSeconds) && recording.maximumDurationSeconds > 0
            && recording.maximumDurationSeconds <= maximumSeconds);
    require(recording.duration <= recording.maximumDurationSeconds);
    require(recording.createdAt.isFinite());
    require(!recording.sources.isEmpty() && recording.sources.size() <= 2);

    // Its sources, and those that hold audio.
    QList<const MeetingRecordingSource *> active;
    QSet<AudioChannel> channels;
    for (const MeetingRecordingSource &source : recording.sources) {
        // One track per channel, so that a channel alone is enough to find its track further down.
        require(!channels.contains(source.channel));
        channels.insert(source.channel);
        // A track may outlast the recording's duration by up to one second: 60 s of recording
        // allows 61 s of frames.
        require(source.frameCount >= 0 && double(source.frameCount) / framesPerSecond <= recording.duration + 1);
        if (source.frameCount > 0)
            active.append(&source);
    }
    // Tracks without frames expect no result. If no track has any, the list must be empty and the
    // build goes on to a transcript without speech.
    require(results.size() == active.size());
    QSet<AudioChannel> resultChannels;
    for (const MeetingSourceResult &r : results) {
        require(!resultChannels.contains(r.channel));
        resultChannels.insert(r.channel);
    }
    QSet<AudioChannel> activeChannels;
    for (const MeetingRecordingSource *source : active)
        activeChannels.insert(source->channel);
    // With the equal counts and the duplicate checks, this pairs each result with exactly one
    // track that holds audio.
    require(resultChannels == activeChannels);

    QList<const MeetingSourceResult *> ordered;
    for (const MeetingSourceResult &r : results)
        ordered.append(&r);
    // Microphone first, so the outcome does not depend on the order in which the caller passes the
    // results.
    std::stable_sort(ordered.begin(), ordered.end(), [](const MeetingSourceResult *a, const MeetingSourceResult *b) {
        return a->channel == AudioChannel::microphone && b->channel != AudioChannel::microphone;
    });

    const QString recordingID = Json::uuidText(recording.id);
    QList<TranscriptSegment> segments;
    QList<MeetingSpeaker> speakers;
    qsizetype totalBytes = 0;
    for (const MeetingSourceResult *entry : ordered) {
        const DiarizationResult &result = entry->result;
        // Dereferenced without a test for the end: the equal channel sets above guarantee a match.
        const MeetingRecordingSource *source = *std::find_if(
            active.begin(), active.end(), [&](const MeetingRecordingSource *s) { return s->channel == entry->channel; });
        const double track = double(source->frameCount) / framesPerSecond;
        require(validIdentifier(result.jobID));
        const qsizetype modelBytes = Text::utf8Length(result.model);
        require(modelBytes >= 1 && modelBytes <= 128);
        require(within(result.duration, 0, maximumSeconds) && std::abs(result.duration - track) <= 1);
        require(result.utterances.size() <= maximumUtterances);
        require(Text::utf8Length(result.text) <= maximumResultTextBytes);
        // A job identifier saved with the track must be the one that answered; a track without one
        // accepts any valid identifier.
        require(!source->providerJobID || *source->providerJobID == result.jobID);
        // Text and utterances must agree: both present or both absent.
        require(Text::isBlank(result.text) == result.utterances.isEmpty());

        const QString channel = channelName(entry->channel);
        // Codes are scoped to one track: the same code on both tracks makes two speakers.
        QHash<QString, QUuid> speakerByCode;
        QSet<QString> utteranceIDs;
        for (const DiarizedUtterance &utterance : result.utterances) {
            // Counts across both tracks, unlike the limit on result.text, which applies to each
            // track.
            totalBytes += Text::utf8Length(utterance.text);
            require(validIdentifier(utterance.id) && !utteranceIDs.contains(utterance.id));
            utteranceIDs.insert(utterance.id);
            require(std::isfinite(utterance.start) && utterance.start >= 0);
            require(std::isfinite(utterance.duration) && utterance.duration > 0);
            // On a 10 s track, a start of 9.5 s with a duration of 1.4 s ends at 10.9 s and
            // passes; 1.6 s would end at 11.1 s and is refused.
            require(utterance.start + utterance.duration <= track + 1);
            require(!Text::isBlank(utterance.text) && withinCharacters(utterance.text));
            require(totalBytes <= maximumTotalTextBytes);
            require(!utterance.speakerConfidence || within(*utterance.speakerConfidence, 0, 1));

            // Stays empty when the utterance names no speaker, as with on-device results.
            std::optional<QUuid> speakerID;
            if (utterance.speaker) {
                const QString &code = *utterance.speaker;
                require(validIdentifier(code) && code.size() <= 40);
                const auto known = speakerByCode.constFind(code);
                if (known != speakerByCode.constEnd()) {
                    speakerID = *known;
                } else {
                    MeetingSpeaker speaker;
                    // Hashed from the code, not the label, so the identifier holds when an
                    // introduced name replaces the label below.
                    speaker.id = stableID({QStringLiteral("speaker"), recordingID, channel, result.jobID, code});
                    speaker.label = MeetingNotesPolicy::generatedSpeakerLabel(entry->channel, code);
                    speaker.channel = entry->channel;
                    speakers.append(speaker);
                    speakerByCode.insert(code, speaker.id);
                    speakerID = speaker.id;
                }
            }
            TranscriptSegment segment;
            // The leading word keeps a segment and a speaker apart even if the utterance
            // identifier equals the speaker code.
            segment.id = stableID({QStringLiteral("segment"), recordingID, channel, result.jobID, utterance.id});
            segment.text = utterance.text;
            segment.start = utterance.start;
            segment.duration = utterance.duration;
            segment.channel = entry->channel;
            segment.speakerID = speakerID;
            segments.append(std::move(segment));
        }
    }
    // Limits for the whole meeting: two tracks of 30,000 utterances each pass their own check but
    // are refused here.
    require(segments.size() <= maximumSegments && speakers.size() <= maximumSpeakers);

    const auto microphone = [](const std::optional<AudioChannel> &c) { return c == AudioChannel::microphone; };
    // Orders by start, then microphone first, then identifier text. Identifiers repeat on a
    // rebuild, so ties fall the same way each time. The starts were checked to be finite; a NaN
    // would make this comparison inconsistent.
    std::stable_sort(segments.begin(), segments.end(), [&](const TranscriptSegment &a, const TranscriptSegment &b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (microphone(a.channel) != microphone(b.channel))
            return microphone(a.channel);
        return a.id.toString(QUuid::WithoutBraces) < b.id.toString(QUuid::WithoutBraces);
    });
    // Sorted by generated label before names are applied, so an introduced name does not move a
    // speaker.
    std::stable_sort(speakers.begin(), speakers.end(), [&](const MeetingSpeaker &a, const MeetingSpeaker &b) {
        if (microphone(a.channel) != microphone(b.channel))
            return microphone(a.channel);
        return a.label < b.label;
    });

    // Serves only as input for the name search; its random identifier and current time are not
    // copied into the returned transcript.
    SavedTranscript provisional;
    provisional.id = QUuid::createUuid();
    provisional.createdAt = Date::now();
    provisional.mode = CaptureMode::meeting;
    provisional.title = QStringLiteral("Meeting");
    provisional.segments = segments;
    provisional.speakers = speakers;
    const QHash<QUuid, QString> names = MeetingSpeakerIdentity::introducedNames(provisional);
    for (MeetingSpeaker &speaker : speakers)
        if (const auto name = names.constFind(speaker.id); name != names.constEnd())
            speaker.label = *name;

    QStringList texts;
    texts.reserve(segments.size());
    for (const TranscriptSegment &segment : segments)
        texts.append(segment.text);
    const QString raw = texts.join(u'\n');
    // Taken before the segments are moved into the transcript, since the delivery text needs it
    // afterwards.
    const bool speech = !segments.isEmpty();

    SavedTranscript transcript;
    // The transcript shares the recording's identifier, so a rebuild yields the same one.
    transcript.id = recording.id;
    transcript.createdAt = recording.createdAt;
    transcript.mode = CaptureMode::meeting;
    transcript.title = speech ? QStringLiteral("Meeting notes") : QStringLiteral("Meeting · no speech detected");
    transcript.text = MeetingNotesPolicy::readableText(segments, 500, true);
    if (transcript.text.isEmpty())
        transcript.text = raw;
    transcript.rawText = raw;
    transcript.duration = recording.duration;
    transcript.segments = std::move(segments);
    transcript.speakers = std::move(speakers);
    transcript.delivery = speech ? QStringLiteral("Saved meeting transcript") : QStringLiteral("No speech detected");
    // Counts every listed source, including one without frames: a recording with an empty second
    // track is not marked as imported.
    transcript.imported = recording.sources.size() == 1;
    MeetingNotesPolicy::validate(transcript);
    return transcript;
}

} // namespace quenmar::MeetingTranscriptBuilder

namespace quenmar {

QString LocalMeetingTurns::utteranceID(double start)
{
    // Uses the exact bits, so no two different starts merge through rounding: 1.0 gives
    // "t-3ff0000000000000" and 0.0 gives "t-0".
    return QStringLiteral("t-") + QString::number(std::bit_cast<quint64>(start), 16);
}

void LocalMeetingTurns::receive(const SpeechEvent &event)
{
    // A later failure overwrites an earlier one. Turns already collected stay, but
    // transcribeTrackOnDevice throws once a failure is set.
    if (const auto *failed = std::get_if<SpeechFailure>(&event)) {
        failure = failed->message;
        return;
    }
    const auto *transcript = std::get_if<SpeechTranscript>(&event);
    // Partial and blank results are dropped; build would refuse a blank utterance.
    if (!transcript || !transcript->isFinal || Text::isBlank(transcript->text))
        return;
    if (!std::isfinite(transcript->start) || !std::isfinite(transcript->duration) || transcript->start < 0
        || transcript->duration <= 0) {
        failure = QStringLiteral("Local meeting timestamps were invalid.");
        return;
    }
    DiarizedUtterance utterance{utteranceID(transcript->start), std::nullopt, transcript->text, transcript->start,
                                transcript->duration, std::nullopt};
    // A replacement keeps its place in the list, so the other indexes remain valid.
    if (const auto known = m_index.constFind(utterance.id); known != m_index.constEnd()) {
        utterances[*known] = std::move(utterance);
        return;
    }
    // The size before the append is the new turn's place, so the insert must come first; it also
    // reads the id before the move empties it.
    m_index.insert(utterance.id, utterances.size());
    utterances.append(std::move(utterance));
}

OnDeviceTranscriptionFailure onDeviceTranscriptionFailure(std::exception_ptr failure, std::optional<qint64> freeBytes)
{
    // Less than a transcript and its store's journal need.
    constexpr qint64 fullDisk = 8 * 1024 * 1024;
    // Tested before the exception, so a full disk decides the sentence even when the recording is
    // also unreadable. Unknown free space skips the test.
    if (freeBytes && *freeBytes < fullDisk)
        return {QStringLiteral("The disk is full, so this meeting's transcript cannot be saved. Your recording is kept: "
                               "free some space, then choose Transcribe on device in Saved audio.")};
    try {
        // Rethrowing is how the stored exception's type is found; `failure` must therefore hold
        // one.
        std::rethrow_exception(failure);
    } catch (const SpeechSetupIssue &issue) {
        if (issue.gap() == SpeechSetupGap::speechPackage)
            return {QStringLiteral("On-device speech recognition needs the pocketsphinx-en-us package. Your recording "
                                   "is kept: install the package, then choose Transcribe on device in Saved audio.")};
    } catch (const UnreadableAudio &unreadable) {
        QString reason = unreadable.localizedDescription();
        // The reason lands inside brackets in the middle of a sentence, so its closing full stops
        // are removed.
        while (reason.endsWith(u'.'))
            reason.chop(1);
        return {u"This meeting's recording cannot be read, so it cannot be transcribed (" % reason
                    % u"). Nothing was removed: it stays in Saved audio until you choose Move audio to Trash there.",
                true};
    } catch (...) {
    }
    // Reached by unexpected exceptions and by setup issues other than the missing speech package.
    return {onDeviceTranscriptionFailed};
}

std::optional<double> MeetingTranscriptionProgress::secondsLeft(double doneShare, double elapsedSeconds)
{
    // The minimum share also keeps the division below away from zero.
    if (!std::isfinite(doneShare) || !std::isfinite(elapsedSeconds) || doneShare < 0.02 || elapsedSeconds < 5)
        return std::nullopt;
    // Assumes a steady pace: 30 s for a share of 0.25 leaves 30 × 0.75 / 0.25 = 90 s. A share
    // above 1 gives 0.
    return elapsedSeconds * (1 - std::min(doneShare, 1.0)) / doneShare;
}

QString MeetingTranscriptionProgress::title(double doneShare, std::optional<double> secondsLeft)
{
    // Never 100 % before the transcript is saved.
    const int percent = std::isfinite(doneShare) ? std::clamp(int(doneShare * 100), 0, 99) : 0;
    QString title = u"Transcribing… " % QString::number(percent) % u" %";
    if (!secondsLeft)
        return title;
    if (*secondsLeft < 60)
        return title % u" · less than a minute left";
    // Rounds to the nearest minute: 89 s reads as 1 min, 90 s as 2 min.
    return title % u" · about " % QString::number(std::lround(*secondsLeft / 60)) % u" min left";
}

// Parameters are taken by value because a coroutine keeps its own copies across suspension, while
// references could dangle.
QCoro::Task<MeetingSourceResult> transcribeTrackOnDevice(std::shared_ptr<CaptureDriver> capture, QString file,
                                                         MeetingRecording recording, MeetingRecordingSource source,
                                                         std::stop_token stop, FileProgressCallback onProgress)
{
    // Shared with the event handler, so the collector lives as long as either holder.
    auto turns = std::make_shared<LocalMeetingTurns>();
    auto transcribing = capture->transcribeFileOnDevice(
        file, recording.localeIdentifier, [turns](const SpeechEvent &event) { turns->receive(event); },
        std::move(onProgress), stop);
    co_await transcribing;
    if (turns->failure)
        throw NativeIssue(*turns->failure);
    // Turns lie in order of first arrival until here. Sorting leaves the collector's index out of
    // step, so it must receive no events after this.
    std::stable_sort(turns->utterances.begin(), turns->utterances.end(),
                     [](const DiarizedUtterance &a, const DiarizedUtterance &b) { return a.start < b.start; });
    MeetingSourceResult result;
    result.channel = source.channel;
    // Repeats for the same recording and track, which keeps the identifiers hashed from it stable;
    // the suffix separates the two tracks.
    result.result.jobID = u"local-" % Json::uuidText(recording.id)
                          % (source.channel == AudioChannel::microphone ? u"-microphone" : u"-system");
    result.result.model = QStringLiteral("On-device speech recognition");
    QStringList texts;
    for (const DiarizedUtterance &u : turns->utterances)
        texts.append(u.text);
    // Without turns this is empty, which satisfies build's rule that blank text goes with no
    // utterances.
    result.result.text = texts.join(u' ');
    // Derived from the frame count just as in build, so its duration comparison sees no
    // difference.
    result.result.duration = double(source.frameCount) / MeetingRecordingSource::sampleRate;
    result.result.utterances = turns->utterances;
    co_return result;
}

} // namespace quenmar
