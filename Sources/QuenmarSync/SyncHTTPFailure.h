#pragma once

#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/Support/Errors.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace quenmar {

// The account service answered with a refused HTTP status. The sentence depends on the status
// alone; the server's error code and retry advice are kept for callers that react to them.
class SyncHTTPFailure : public Error
{
public:
    explicit SyncHTTPFailure(int status, std::optional<QString> code = {}, std::optional<double> retryAfter = {});

    int status() const { return m_status; }
    const std::optional<QString> &code() const { return m_code; }
    const std::optional<double> &retryAfter() const { return m_retryAfter; }

    QString localizedDescription() const override;

    // Seconds to wait from a "Retry-After" header: a non-negative number of seconds, or an HTTP
    // date (any of its three forms) read as the seconds from `now` until it, 0 once it has passed;
    // 0.8 for any other text; no value without a header.
    static std::optional<double> retryAfter(const std::optional<QString> &header, Date now);
    // The server's error code from an error body: {"code": "a-lower-case-word"}, or no value.
    static std::optional<QString> code(const QByteArray &body);

    friend bool operator==(const SyncHTTPFailure &a, const SyncHTTPFailure &b)
    {
        return a.m_status == b.m_status && a.m_code == b.m_code && a.m_retryAfter == b.m_retryAfter;
    }

private:
    int m_status;
    std::optional<QString> m_code;
    std::optional<double> m_retryAfter;
};

namespace HttpDate {
// An HTTP date (IMF-fixdate, the obsolete RFC 850 form or the asctime form), no value otherwise.
// A two-digit RFC 850 year more than 50 years after `now` is taken as the previous century.
std::optional<Date> parse(QStringView text, Date now);
} // namespace HttpDate

} // namespace quenmar
