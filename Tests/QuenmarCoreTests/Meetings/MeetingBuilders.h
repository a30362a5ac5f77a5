/*
 * Inline functions build transcript records from small integers and a few values, leaving the
 * fields they do not set at their defaults. The same integer gives the same identifier, so a turn
 * can refer to a voice by number.
 */
#pragma once

// Small builders for meeting turns and voices, so that each test states only what it is about.

#include <TestSupport/RecordFixtures.h>

#include <QuenmarCore/History/SavedTranscript.h>

#include <ostream>

// Failures show texts as text.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace quenmar::MeetingBuilders {

using RecordFixtures::uuid;

// For lists longer than the fixtures' identifiers reach.
inline QUuid numbered(int n)
{
    // Only the first field varies, so different numbers give different identifiers and the same
    // number gives the same one.
    return QUuid(uint(n), 0x5eed, 0x4a11, 0x9b, 0x00, 0xc0, 0xff, 0xee, 0x00, 0x00, 0x02);
}

// The duration is fixed at 1, and omitted optionals stay absent rather than false or empty.
inline TranscriptSegment turn(int id, const QString &text, double start = 0, std::optional<AudioChannel> channel = {},
                              std::optional<QUuid> speaker = {}, std::optional<bool> echo = {})
{
    TranscriptSegment s;
    s.id = uuid(id);
    s.text = text;
    s.start = start;
    s.duration = 1;
    s.channel = channel;
    s.speakerID = speaker;
    s.echo = echo;
    return s;
}

inline MeetingSpeaker voice(int id, const QString &label, std::optional<AudioChannel> channel = {})
{
    MeetingSpeaker s;
    s.id = uuid(id);
    s.label = label;
    s.channel = channel;
    return s;
}

inline QString micLabel(const QString &code)
{
    return QStringLiteral("Microphone · Speaker ") + code;
}

inline QString roomLabel(const QString &code)
{
    return QStringLiteral("Meeting audio · Speaker ") + code;
}

// The transcript's identifier is fixed, so two meetings built here differ by content alone.
inline SavedTranscript meeting(QList<TranscriptSegment> segments, QList<MeetingSpeaker> speakers = {})
{
    SavedTranscript t;
    t.id = uuid(1);
    t.mode = CaptureMode::meeting;
    t.segments = std::move(segments);
    t.speakers = std::move(speakers);
    return t;
}

constexpr auto mic = AudioChannel::microphone;
constexpr auto room = AudioChannel::system;

} // namespace quenmar::MeetingBuilders
