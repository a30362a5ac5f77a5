#pragma once

#include "QuenmarCore/Meetings/MeetingCandidate.h"
#include "QuenmarCore/Support/Errors.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quenmar {

// One playback or recording stream of the sound server.
struct AudioStream
{
    enum class Direction { output, input };
    Direction direction = Direction::output;
    bool corked = false;
    bool hasClient = true;
    std::optional<qint32> pid;  // application.process.id, as the client claims it
    QString binary;             // application.process.binary
};

// The sound server's streams, or the server's error.
struct AudioStreamTable
{
    int status = 0;
    QString error;
    QList<AudioStream> streams;
};

// Which applications use audio, from the sound server's stream table.
class MeetingAudioActivityReader
{
public:
    class ReadFailure : public Error
    {
    public:
        ReadFailure(int status, QString detail);
        int status() const { return m_status; }
        QString localizedDescription() const override;

    private:
        int m_status;
        QString m_detail;
    };

    static constexpr int badSize = 0x2173697a; // '!siz'
    static constexpr int maximumProcesses = 1024;

    struct Operations
    {
        std::function<AudioStreamTable()> streams;
        // The executable's file name of a live process of this user, else none.
        std::function<std::optional<QString>(qint32 pid)> process;
    };

    explicit MeetingAudioActivityReader(Operations operations);

    // One entry per process, in the order the server lists their streams.
    QList<MeetingAudioActivity> snapshot() const;

private:
    Operations m_operations;
};

} // namespace quenmar
