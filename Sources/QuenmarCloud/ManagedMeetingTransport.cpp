#include "QuenmarCloud/ManagedMeetingTransport.h"

#include "QuenmarCore/Support/JsonWriter.h"

namespace quenmar {

using namespace Qt::StringLiterals;

std::optional<QString> ManagedMeetingRequest::jobID() const
{
    return std::visit(
        [](const auto &request) -> std::optional<QString> {
            if constexpr (requires { request.id; })
                return request.id;
            else
                return std::nullopt;
        },
        kind);
}

QByteArray ManagedMeetingRequest::reservationBody(const Create &create)
{
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    w.key("audioBytes"_L1);
    w.integer(create.bytes);
    if (create.flacSamples) {
        w.key("format"_L1);
        w.string(u"flac");
    }
    w.key("provider"_L1);
    w.string(u"deepgram");
    if (create.flacSamples) {
        w.key("samples"_L1);
        w.integer(*create.flacSamples);
    }
    w.endObject();
    return body;
}

QString MeetingHTTPFailure::localizedDescription() const
{
    if (statusCode == 401 || statusCode == 403)
        return QStringLiteral("Your Quenmar session could not be verified for meeting processing. Sign in again.");
    if (statusCode == 429)
        return QStringLiteral("Meeting processing is busy or your usage limit was reached. Try again later.");
    return QStringLiteral("The transcription service rejected the meeting request. The saved recording and any known "
                          "job remain available.");
}

QString MeetingJobTerminal::localizedDescription() const
{
    switch (reason) {
    case Reason::missing:
        return QStringLiteral("The transcription service no longer has this meeting job (its retention may have "
                              "expired or it was deleted). The original audio is retained; release the saved job to "
                              "submit it again.");
    case Reason::failed:
        return QStringLiteral("The transcription service could not transcribe this recording. The saved job and "
                              "original audio are preserved for review; release the job to submit it again.");
    case Reason::unconfirmed:
        break;
    }
    return QStringLiteral("The transcription service could not confirm the result of this meeting job. The original "
                          "audio is retained. Release the job to process it again; provider charges may apply.");
}

QString MeetingSubmissionUncertain::localizedDescription() const
{
    return QStringLiteral("The meeting submission may have reached the transcription service, but no job ID was "
                          "received. It was not retried, so you are not charged twice. Check Recordings before "
                          "submitting this recording again.");
}

} // namespace quenmar
