#pragma once

#include "QuenmarAudio/Recording/MeetingRecorder.h"
#include "QuenmarCloud/ManagedMeetingClient.h"
#include "QuenmarCloud/OpenAIMeetingSummarizer.h"
#include "QuenmarCore/Settings/SettingsChoices.h"

#include <QCoroTask>

#include <memory>
#include <stop_token>

namespace quenmar {

// Records a meeting to its archive.
class MeetingRecordingDriving
{
public:
    virtual ~MeetingRecordingDriving() = default;
    // Records this computer's microphone and what it plays into a new folder; returns once both capture.
    virtual QCoro::Task<> start(QString directory, QUuid id, MeetingTranscriptionProvider provider, QString locale,
                                double maximumDurationSeconds, bool suppressNoise,
                                std::optional<MeetingContinuation> continuation,
                                MeetingRecorder::AllowPrompt allowPermissionPrompt,
                                MeetingRecorder::EventHandler onEvent) = 0;
    // Opens a recording fed from the live capture; the sink takes every captured packet.
    virtual QCoro::Task<MeetingRecorder::Sink> startExternal(QString directory, QUuid id,
                                                            MeetingTranscriptionProvider provider, QString locale,
                                                            double maximumDurationSeconds,
                                                            std::optional<MeetingContinuation> continuation,
                                                            bool replacesLiveTurns,
                                                            MeetingRecorder::EventHandler onEvent) = 0;
    // Finishes the running recording and answers it as closed; throws when there is none.
    virtual QCoro::Task<MeetingRecording> stop() = 0;
    // Ends the running recording as interrupted and waits until it is closed; never throws.
    virtual QCoro::Task<> cancel() = 0;
    // Ends the current segment of the running recording; a paused one stays as it is.
    virtual QCoro::Task<> pause() = 0;
    // Starts a new segment of the paused recording in the same folder.
    virtual QCoro::Task<> resume() = 0;
};

// The meeting recorder over this computer's sound server: the default input and what the
// computer plays, stamped on the host clock the sources use.
class SystemMeetingRecorder final : public MeetingRecordingDriving
{
public:
    SystemMeetingRecorder();
    explicit SystemMeetingRecorder(MeetingRecorder::Seams seams);
    ~SystemMeetingRecorder() override;

    static MeetingRecorder::Seams pulseAudioSeams();

    MeetingRecorder &recorder() { return *m_recorder; }
    QCoro::Task<> start(QString directory, QUuid id, MeetingTranscriptionProvider provider, QString locale,
                        double maximumDurationSeconds, bool suppressNoise, std::optional<MeetingContinuation> continuation,
                        MeetingRecorder::AllowPrompt allowPermissionPrompt, MeetingRecorder::EventHandler onEvent) override;
    QCoro::Task<MeetingRecorder::Sink> startExternal(QString directory, QUuid id, MeetingTranscriptionProvider provider,
                                                    QString locale, double maximumDurationSeconds,
                                                    std::optional<MeetingContinuation> continuation,
                                                    bool replacesLiveTurns, MeetingRecorder::EventHandler onEvent) override;
    QCoro::Task<MeetingRecording> stop() override;
    QCoro::Task<> cancel() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> resume() override;

private:
    std::unique_ptr<MeetingRecorder> m_recorder;
};

// Speaker separation of a recorded meeting.
class MeetingDiarizing
{
public:
    using Authorization = CloudSpeechOptions::Authorization;
    virtual ~MeetingDiarizing() = default;
    // Throws unless the service offers speaker-identified transcription now.
    virtual QCoro::Task<> available(Authorization authorization, std::stop_token stop) = 0;
    // One track's job: resumes `existingJobID` when given, else hands the new job's identifier to
    // `onJobID` before anything is submitted.
    virtual QCoro::Task<DiarizationResult> transcribe(MeetingUpload upload, Authorization authorization,
                                                      std::optional<QString> existingJobID,
                                                      ManagedMeetingClient::Refresh refresh,
                                                      ManagedMeetingClient::JobIDHandler onJobID,
                                                      std::stop_token stop) = 0;
    // Returns only once the service confirms the job is gone.
    virtual QCoro::Task<> remove(QString jobID, Authorization authorization, std::stop_token stop) = 0;
};

// Meeting notes: summary, decisions and actions, with names proposed for the speakers.
class MeetingSummarizing
{
public:
    virtual ~MeetingSummarizing() = default;
    virtual QCoro::Task<MeetingSummaryOutcome> summarizeNamed(SavedTranscript transcript, WritingStyle style) = 0;
};

// Answers questions about a meeting from the notebook.
class NotebookAnswering
{
public:
    virtual ~NotebookAnswering() = default;
    virtual QCoro::Task<QString> answer(QString question, SavedTranscript transcript, WritingStyle style) = 0;
};

class AccountController;

// Diarization through the account's managed meeting jobs (3 s poll, 30 min limit).
class AccountMeetingDiarizer final : public MeetingDiarizing
{
public:
    static constexpr int intervalSeconds = 3;
    static constexpr int timeoutSeconds = 1800;

    // None: the account service over HTTPS.
    explicit AccountMeetingDiarizer(std::shared_ptr<ManagedMeetingTransport> transport = {},
                                    const Clock &clock = Clock::continuous());

    QCoro::Task<> available(Authorization authorization, std::stop_token stop) override;
    QCoro::Task<DiarizationResult> transcribe(MeetingUpload upload, Authorization authorization,
                                              std::optional<QString> existingJobID, ManagedMeetingClient::Refresh refresh,
                                              ManagedMeetingClient::JobIDHandler onJobID, std::stop_token stop) override;
    QCoro::Task<> remove(QString jobID, Authorization authorization, std::stop_token stop) override;

private:
    // Made on first use: most runs never reach the meeting-job service.
    ManagedMeetingClient &client();
    std::shared_ptr<ManagedMeetingTransport> m_transport;
    const Clock *m_clock;
    std::unique_ptr<ManagedMeetingClient> m_client;
};

// Summaries and answers through the account's cloud-AI requests.
class ManagedMeetingIntelligence final : public MeetingSummarizing, public NotebookAnswering
{
public:
    explicit ManagedMeetingIntelligence(AccountController *account) : m_account(account) {}
    AccountController *account() const { return m_account; }

    QCoro::Task<MeetingSummaryOutcome> summarizeNamed(SavedTranscript transcript, WritingStyle style) override;
    QCoro::Task<QString> answer(QString question, SavedTranscript transcript, WritingStyle style) override;

private:
    AccountController *m_account;
};

} // namespace quenmar
