/*
 * Runs account-based meeting transcription by forwarding each call to one ManagedMeetingClient,
 * which is built on first use and then kept. Checking availability, transcribing and removing a
 * job all go through that same client, and so share its transport, polling interval, timeout and
 * clock.
 */
#include "QuenmarNative/Meetings/MeetingServices.h"

#include "QuenmarCloud/URLSessionManagedMeetingTransport.h"

namespace quenmar {

// The clock is kept as a pointer, so it must outlive this object. The transport may be null;
// client() then supplies one.
AccountMeetingDiarizer::AccountMeetingDiarizer(std::shared_ptr<ManagedMeetingTransport> transport, const Clock &clock)
    : m_transport(std::move(transport))
    , m_clock(&clock)
{}

ManagedMeetingClient &AccountMeetingDiarizer::client()
{
    // Built once: a default transport is created only if none was passed, and only when the first
    // request needs it.
    if (!m_client) {
        if (!m_transport)
            m_transport = std::make_shared<URLSessionManagedMeetingTransport>();
        m_client = std::make_unique<ManagedMeetingClient>(m_transport, std::chrono::seconds(intervalSeconds),
                                                          std::chrono::seconds(timeoutSeconds), *m_clock);
    }
    return *m_client;
}

QCoro::Task<> AccountMeetingDiarizer::available(Authorization authorization, std::stop_token stop)
{
    auto asking = client().available(std::move(authorization), stop);
    co_await asking;
}

QCoro::Task<DiarizationResult> AccountMeetingDiarizer::transcribe(MeetingUpload upload, Authorization authorization,
                                                                  std::optional<QString> existingJobID,
                                                                  ManagedMeetingClient::Refresh refresh,
                                                                  ManagedMeetingClient::JobIDHandler onJobID,
                                                                  std::stop_token stop)
{
    // The arguments are moved into the client's task, which is held in this coroutine's frame
    // until it finishes. The stop token is passed on, so the caller's stop request reaches the
    // client.
    auto running = client().transcribe(std::move(upload), std::move(authorization), std::move(existingJobID),
                                       std::move(refresh), std::move(onJobID), stop);
    co_return co_await running;
}

QCoro::Task<> AccountMeetingDiarizer::remove(QString jobID, Authorization authorization, std::stop_token stop)
{
    auto removing = client().remove(std::move(jobID), std::move(authorization), stop);
    co_await removing;
}

} // namespace quenmar
