// Arbitrary UTF-16 (lone surrogates included) through the meeting text rules: tidying, reading
// cleanup, readable paragraphs and blocks, clean-text rows, introductions and the label rule.
// None may crash, and each keeps its promises: cleanup never empties a text, normalising twice
// changes nothing, every paragraph is made of audible words.
#include <QuenmarCore/Meetings/MeetingCleanBlock.h>
#include <QuenmarCore/Meetings/MeetingNotesPolicy.h>
#include <QuenmarCore/Meetings/MeetingSpeakerIdentity.h>
#include <QuenmarCore/Meetings/MeetingVoices.h>
#include <QuenmarCore/Support/Errors.h>

#include <cstdlib>

using namespace quenmar;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// One turn per line, alternating between two voices on the two sources.
SavedTranscript meeting(const QString &text)
{
    SavedTranscript t;
    t.mode = CaptureMode::meeting;
    const QUuid mic(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    const QUuid room(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);
    t.speakers = {MeetingSpeaker{mic, MeetingNotesPolicy::generatedSpeakerLabel(AudioChannel::microphone, u"A"),
                                 AudioChannel::microphone, {}, {}, {}},
                  MeetingSpeaker{room, QStringLiteral("Ada"), AudioChannel::system, {}, {}, {}}};
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size() && i < 64; ++i) {
        TranscriptSegment s;
        s.id = QUuid(uint(i + 10), 0, 0, 0, 0, 0, 0, 0, 0, 0, 3);
        s.text = lines.at(i);
        s.start = double(i % 7);
        s.duration = 1;
        s.channel = i % 2 ? AudioChannel::system : AudioChannel::microphone;
        s.speakerID = i % 2 ? room : mic;
        s.echo = i % 5 == 4 ? std::optional(true) : std::nullopt;
        t.segments.append(s);
    }
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    const QString text(reinterpret_cast<const QChar *>(data), qsizetype(size / 2));

    const QString cleaned = MeetingNotesPolicy::cleanForReading(text);
    check(cleaned.isEmpty() == text.isEmpty());
    const QString tidied = MeetingNotesPolicy::tidy(text, true);
    check(MeetingNotesPolicy::tidy(tidied, true) == tidied);

    const QString normalized = MeetingCleanBlock::normalize(text);
    check(MeetingCleanBlock::normalize(normalized) == normalized);
    check(MeetingCleanBlock::rows(text).size() == (normalized.isEmpty() ? 0 : normalized.count(u'\n') + 1));

    const SavedTranscript t = meeting(text);
    for (const auto &paragraph : MeetingNotesPolicy::readableParagraphs(t.segments, 40, true))
        check(!paragraph.text.isEmpty());
    MeetingNotesPolicy::readableBlocks(t, true);
    MeetingSpeakerIdentity::introducedNames(t);
    MeetingSpeakerIdentity::matchingGroups(t);
    const MeetingVoices voices(t);
    for (const TranscriptSegment &segment : t.segments)
        check(!voices.rawLabel(segment).isEmpty());
    try {
        MeetingNotesPolicy::validateSpeakerLabel(text);
        MeetingNotesPolicy::validate(t);
    } catch (const NativeIssue &issue) {
        check(!issue.message().isEmpty());
    }
    return 0;
}
