#include "QuenmarNative/Meetings/MeetingServices.h"

#include "QuenmarCloud/URLSessionManagedMeetingTransport.h"

namespace quenmar {

AccountMeetingDiarizer::AccountMeetingDiarizer(std::shared_ptr<ManagedMeetingTransport> transport, const Clock &clock)
    : m_client(transport ? std::move(transport) : std::make_shared<URLSessionManagedMeetingTransport>(),
               std::chrono::seconds(intervalSeconds), std::chrono::seconds(timeoutSeconds), clock)
{}

QCoro::Task<> AccountMeetingDiarizer::available(Authorization authorization, std::stop_token stop)
{
    auto asking = m_client.available(std::move(authorization), stop);
    co_await asking;
}

QCoro::Task<DiarizationResult> AccountMeetingDiarizer::transcribe(MeetingUpload upload, Authorization authorization,
                                                                  std::optional<QString> existingJobID,
                                                                  ManagedMeetingClient::Refresh refresh,
                                                                  ManagedMeetingClient::JobIDHandler onJobID,
                                                                  std::stop_token stop)
{
    auto running = m_client.transcribe(std::move(upload), std::move(authorization), std::move(existingJobID),
                                       std::move(refresh), std::move(onJobID), stop);
    co_return co_await running;
}

QCoro::Task<> AccountMeetingDiarizer::remove(QString jobID, Authorization authorization, std::stop_token stop)
{
    auto removing = m_client.remove(std::move(jobID), std::move(authorization), stop);
    co_await removing;
}

} // namespace quenmar
