#pragma once

#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCloud/DiarizationResult.h"
#include "QuenmarCloud/ManagedMeetingTransport.h"
#include "QuenmarCloud/MeetingUpload.h"
#include "QuenmarCore/Concurrency/Clock.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar {

// Carries one recorded track through a job of the account service until its speaker-labelled
// transcript comes back. It keeps nothing between calls: every new job identifier goes to the
// caller before the job is created, and the caller passes it back to resume after a quit or a
// lost connection. A job is submitted only in answer to the state "uploaded", so a resumed job is
// never submitted twice.
class ManagedMeetingClient
{
public:
    static constexpr qint64 maximumUploadBytes = MeetingUpload::maximumBytes;

    // A fresh upload copy of the same audio.
    using Refresh = std::function<QCoro::Task<MeetingUpload>()>;
    // Receives each new job identifier before the job exists; the caller saves it.
    using JobIDHandler = std::function<QCoro::Task<void>(QString)>;

    // The decoded job-state answer.
    struct State
    {
        QString id;
        QString state;
        std::optional<QString> provider;
        std::optional<MeetingTranscriptResponse> transcript;
    };

    // `clock` must outlive every call; the deadline and the pauses between queries run on it.
    ManagedMeetingClient(std::shared_ptr<ManagedMeetingTransport> transport, Clock::Duration interval,
                         Clock::Duration timeout, const Clock &clock = Clock::continuous());

    QCoro::Task<void> available(CloudSpeechOptions::Authorization authorization, std::stop_token stop = {}) const;

    // A local WAV file: a 44-byte header and 16-bit mono samples.
    QCoro::Task<DiarizationResult> transcribe(QUrl file, CloudSpeechOptions::Authorization authorization,
                                              std::optional<QString> existingJobID, JobIDHandler onJobID,
                                              std::stop_token stop = {}) const;
    // Without `refresh` a job whose upload copy is stale cannot be replaced.
    QCoro::Task<DiarizationResult> transcribe(MeetingUpload upload, CloudSpeechOptions::Authorization authorization,
                                              std::optional<QString> existingJobID, Refresh refresh,
                                              JobIDHandler onJobID, std::stop_token stop = {}) const;

    // Returns only when the service confirms the deletion.
    QCoro::Task<void> remove(QString jobID, CloudSpeechOptions::Authorization authorization,
                             std::stop_token stop = {}) const;

    // "qn_" and a lower-case version-4 UUID; anything else belongs to another service.
    static void validateID(const QString &id);
    // The current size of a local regular file (not a link) of 45 to 702,262,144 bytes.
    static qint64 audioBytes(const QUrl &file);
    // A job state for `id`; every defect throws the invalid-response sentence.
    static State readState(const QByteArray &body, const QString &id);

private:
    struct Run;

    std::shared_ptr<ManagedMeetingTransport> m_transport;
    Clock::Duration m_interval;
    Clock::Duration m_timeout;
    const Clock *m_clock;
};

} // namespace quenmar
