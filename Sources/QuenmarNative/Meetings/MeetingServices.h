#pragma once

#include <QCoroTask>

namespace quenmar {

// Records a meeting to its archive.
class MeetingRecordingDriving
{
public:
    virtual ~MeetingRecordingDriving() = default;
    virtual QCoro::Task<> cancel() = 0;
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
