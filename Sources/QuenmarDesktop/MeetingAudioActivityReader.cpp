#include "QuenmarDesktop/MeetingAudioActivityReader.h"

#include "QuenmarDesktop/TargetPolicy.h"

#include <QHash>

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

    QList<MeetingAudioActivity> list;
    // A verified process is keyed by its pid; a stream whose pid does not check out is known only
    // by the binary it names, so a spoofed pid can never lend it another process's identity.
    QHash<QString, qsizetype> index;
    QHash<qint32, std::optional<QString>> processes;
    for (const AudioStream &stream : table.streams) {
        if (!stream.hasClient)
            continue;
        bool verified = false;
        if (stream.pid && !stream.binary.isEmpty()) {
            auto found = processes.constFind(*stream.pid);
            if (found == processes.cend())
                found = processes.insert(*stream.pid, m_operations.process(*stream.pid));
            verified = *found == stream.binary;
        }
        if (!verified && stream.binary.isEmpty())
            continue;
        const QString key = verified ? QStringLiteral("pid:") + QString::number(*stream.pid)
                                     : QStringLiteral("binary:") + stream.binary;
        auto slot = index.constFind(key);
        if (slot == index.cend()) {
            if (list.size() >= maximumProcesses)
                throw ReadFailure(badSize, QStringLiteral("more than 1,024 processes use audio"));
            const QString id = verified ? TargetPolicy::applicationIdentifier(stream.binary) : stream.binary;
            list.append({id, false, false});
            slot = index.insert(key, list.size() - 1);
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
