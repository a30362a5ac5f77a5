#pragma once

#include <QByteArray>
#include <QCoroTask>

#include <stop_token>

namespace quenmar {

// The four operations a cloud speech channel needs of its realtime session.
class CloudSessionDriving
{
public:
    virtual ~CloudSessionDriving() = default;

    // Returns when the session takes audio; fails with the session's own sentence.
    virtual QCoro::Task<> connect(std::stop_token stop) = 0;
    // 24 kHz mono 16-bit little-endian PCM; returns once the session has taken the frame over.
    virtual QCoro::Task<> append(QByteArray pcm, double start, double duration, std::stop_token stop) = 0;
    // Commits the audio and returns when the final text has been delivered.
    virtual QCoro::Task<> finish(std::stop_token stop) = 0;
    // Ends the session at once; never fails.
    virtual QCoro::Task<> cancel() = 0;
};

} // namespace quenmar
