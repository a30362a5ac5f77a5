#pragma once

#include "QuenmarAudio/Recording/MeetingRecorder.h"

#include <QCoroTask>

#include <memory>

namespace quenmar {

// Records a meeting to its archive.
class MeetingRecordingDriving
{
public:
    virtual ~MeetingRecordingDriving() = default;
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
    QCoro::Task<MeetingRecorder::Sink> startExternal(QString directory, QUuid id, MeetingTranscriptionProvider provider,
                                                    QString locale, double maximumDurationSeconds,
                                                    std::optional<MeetingContinuation> continuation,
                                                    bool replacesLiveTurns, MeetingRecorder::EventHandler onEvent) override;
    QCoro::Task<MeetingRecording> stop() override;
    QCoro::Task<> cancel() override;

private:
    std::unique_ptr<MeetingRecorder> m_recorder;
};

// Speaker separation of a recorded meeting.
class MeetingDiarizing
{
public:
    virtual ~MeetingDiarizing() = default;
};

class MeetingSummarizing
{
public:
    virtual ~MeetingSummarizing() = default;
};

// Answers questions about a meeting from the notebook.
class NotebookAnswering
{
public:
    virtual ~NotebookAnswering() = default;
};

class AccountController;

// Diarization through the account's managed meeting jobs (3 s poll, 30 min limit).
class AccountMeetingDiarizer final : public MeetingDiarizing
{
public:
    static constexpr int intervalSeconds = 3;
    static constexpr int timeoutSeconds = 1800;
};

// Summaries and answers through the account's cloud-AI requests.
class ManagedMeetingIntelligence final : public MeetingSummarizing, public NotebookAnswering
{
public:
    explicit ManagedMeetingIntelligence(AccountController *account) : m_account(account) {}
    AccountController *account() const { return m_account; }

private:
    AccountController *m_account;
};

} // namespace quenmar
