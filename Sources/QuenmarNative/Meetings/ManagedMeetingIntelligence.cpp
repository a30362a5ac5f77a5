/*
 * Summarises meetings and answers questions about them through the signed-in account. Each method
 * builds a relay for its own kind of operation and hands it, with the transcript, to a vendor
 * client, which uses it to send its request bodies.
 */
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Meetings/MeetingServices.h"

#include "QuenmarCloud/OpenAIMeetingAnswerer.h"
#include "QuenmarCloud/URLSessionCloudTransport.h"
#include "QuenmarCore/Meetings/SpeakerNameSuggestions.h"

namespace quenmar {

namespace {

// The account's relay for one operation, in the shape the vendor clients send through.
std::function<QCoro::Task<QByteArray>(QByteArray)> relay(AccountController *account, CloudAIOperation operation,
                                                       WritingStyle style)
{
    // The requester is copied into the returned function, which therefore does not touch the
    // account pointer again itself.
    AccountController::CloudAIRequester send = account->cloudAIRequester(operation, style);
    return [send](QByteArray body) { return send(std::move(body), {}); };
}

} // namespace

QCoro::Task<MeetingSummaryOutcome> ManagedMeetingIntelligence::summarizeNamed(SavedTranscript transcript,
                                                                              WritingStyle style)
{
    auto send = relay(m_account, CloudAIOperation::summary, style);
    // Must come before the transcript is moved into the summarizer, because it reads the speakers
    // and segments.
    const QList<QUuid> candidates = SpeakerNameSuggestions::eligible(transcript.speakers, transcript.segments);
    const OpenAIMeetingSummarizer summarizer;
    // The summarizer is a local of this coroutine, so it stays alive until the awaited task is
    // done.
    auto summarizing = summarizer.summarize(std::move(transcript), candidates, std::move(send));
    co_return co_await summarizing;
}

QCoro::Task<QString> ManagedMeetingIntelligence::answer(QString question, SavedTranscript transcript, WritingStyle style)
{
    // The account is read here, before the await, and not afterwards in this method.
    auto send = relay(m_account, CloudAIOperation::question, style);
    const OpenAIMeetingAnswerer answerer(std::make_shared<URLSessionCloudTransport>());
    auto answering = answerer.answer(std::move(question), std::move(transcript), std::move(send));
    co_return co_await answering;
}

} // namespace quenmar
