#pragma once

#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>
#include <variant>

namespace quenmar {

// One request of the account service's meeting-job API.
struct ManagedMeetingRequest
{
    struct Create
    {
        QString id;
        qint64 bytes = 0;
        std::optional<qint64> flacSamples; // only for FLAC audio
    };
    struct Upload
    {
        QString id;
        QUrl file;
    };
    struct Submit
    {
        QString id;
    };
    struct Get
    {
        QString id;
    };
    struct Delete
    {
        QString id;
    };
    struct Availability
    {};

    std::variant<Create, Upload, Submit, Get, Delete, Availability> kind;

    static ManagedMeetingRequest create(QString id, qint64 bytes, std::optional<qint64> flacSamples)
    {
        return {Create{std::move(id), bytes, flacSamples}};
    }
    static ManagedMeetingRequest upload(QString id, QUrl file) { return {Upload{std::move(id), std::move(file)}}; }
    static ManagedMeetingRequest submit(QString id) { return {Submit{std::move(id)}}; }
    static ManagedMeetingRequest get(QString id) { return {Get{std::move(id)}}; }
    static ManagedMeetingRequest remove(QString id) { return {Delete{std::move(id)}}; }
    static ManagedMeetingRequest availability() { return {Availability{}}; }

    // The job the request names; none for the availability query.
    std::optional<QString> jobID() const;
    // The reservation body of a create: sorted keys, the FLAC keys only for FLAC audio.
    static QByteArray reservationBody(const Create &create);
};

// The seam between the job client and HTTP: performs one request and returns the body of a 2xx
// answer; every other outcome is thrown with its sentence.
class ManagedMeetingTransport
{
public:
    // The largest answer body accepted.
    static constexpr qint64 maximumAnswerBytes = 33'554'432;

    virtual ~ManagedMeetingTransport() = default;
    virtual QCoro::Task<QByteArray> send(ManagedMeetingRequest request, CloudSpeechOptions::Authorization authorization,
                                         std::stop_token stop) = 0;
};

// A 409: the job with this identifier no longer matches what the client holds.
class ManagedMeetingConflict : public Error
{
public:
    QString localizedDescription() const override
    {
        return QStringLiteral("This meeting job changed. Resume processing to check its saved state.");
    }
};

// A non-2xx answer inside the transfer; the transport maps it to its own sentences.
class MeetingHTTPFailure : public Error
{
public:
    explicit MeetingHTTPFailure(int code)
        : statusCode(code)
    {}
    int statusCode = 0;
    QString localizedDescription() const override;
};

// A service job that can no longer finish.
class MeetingJobTerminal : public Error
{
public:
    enum class Reason { missing, failed, unconfirmed };

    MeetingJobTerminal(QString job, Reason why)
        : jobID(std::move(job))
        , reason(why)
    {}
    QString jobID;
    Reason reason;
    QString localizedDescription() const override;
    friend bool operator==(const MeetingJobTerminal &a, const MeetingJobTerminal &b)
    {
        return a.jobID == b.jobID && a.reason == b.reason;
    }
};

// A submission that may have reached the service although no job identifier came back; the
// meeting lifecycle raises it rather than submitting a second time.
class MeetingSubmissionUncertain : public Error
{
public:
    QString localizedDescription() const override;
};

template<>
struct EnumTable<MeetingJobTerminal::Reason>
{
    static constexpr std::array cases = {
        EnumCase<MeetingJobTerminal::Reason>{MeetingJobTerminal::Reason::missing, "missing"},
        EnumCase<MeetingJobTerminal::Reason>{MeetingJobTerminal::Reason::failed, "failed"},
        EnumCase<MeetingJobTerminal::Reason>{MeetingJobTerminal::Reason::unconfirmed, "unconfirmed"},
    };
};

} // namespace quenmar
