#include "QuenmarDesktop/MeetingAudioActivityReader.h"

#include "QuenmarDesktop/TargetPolicy.h"

#include <QHash>

#include <algorithm>

namespace quenmar {

MeetingAudioActivityReader::ReadFailure::ReadFailure(int status, QString detail)
    : m_status(status)
    , m_detail(std::move(detail))
{}

QString MeetingAudioActivityReader::ReadFailure::localizedDescription() const
{
    return QStringLiteral("Audio activity could not be read (") + m_detail + QStringLiteral(").");
}

MeetingAudioActivityReader::MeetingAudioActivityReader(Operations operations)
    : m_operations(std::move(operations))
{}

QList<MeetingAudioActivity> MeetingAudioActivityReader::snapshot() const
{
    const AudioStreamTable table = m_operations.streams();
    if (table.status != 0)
        throw ReadFailure(table.status, QStringLiteral("PulseAudio: ") + table.error);

    // A verified process is keyed by its pid; a stream whose pid does not check out is known only
    // by the binary it names, so a spoofed pid can never lend it another process's identity. Each
    // pid is checked once per read. This runs every two seconds on a desktop that may hold a
    // thousand streams: no text is built per stream.
    struct Process
    {
        std::optional<QString> executable;
        qsizetype slot = -1;
    };
    const qsizetype expected = std::min<qsizetype>(table.streams.size(), maximumProcesses);
    QList<MeetingAudioActivity> list;
    list.reserve(expected);
    QHash<qint32, Process> processes;
    processes.reserve(expected);
    QHash<QString, qsizetype> claimed;
    for (const AudioStream &stream : table.streams) {
        if (!stream.hasClient)
            continue;
        qsizetype *slot = nullptr;
        bool verified = false;
        if (stream.pid && !stream.binary.isEmpty()) {
            auto found = processes.find(*stream.pid);
            if (found == processes.end())
                found = processes.insert(*stream.pid, Process{m_operations.process(*stream.pid)});
            verified = found->executable == stream.binary;
            if (verified)
                slot = &found->slot;
        }
        if (!verified) {
            if (stream.binary.isEmpty())
                continue;
            auto found = claimed.find(stream.binary);
            if (found == claimed.end())
                found = claimed.insert(stream.binary, -1);
            slot = &*found;
        }
        if (*slot < 0) {
            if (list.size() >= maximumProcesses)
                throw ReadFailure(badSize, QStringLiteral("more than 1,024 processes use audio"));
            const QString id = verified ? TargetPolicy::applicationIdentifier(stream.binary) : stream.binary;
            list.append({id, false, false});
            *slot = list.size() - 1;
        }
        if (!stream.corked) {
            MeetingAudioActivity &activity = list[*slot];
            if (stream.direction == AudioStream::Direction::input)
                activity.input = true;
            else
                activity.output = true;
        }
    }
    return list;
}

} // namespace quenmar
