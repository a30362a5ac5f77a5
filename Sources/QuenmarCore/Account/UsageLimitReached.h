#pragma once

#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLocale>

#include <optional>

namespace quenmar {

// The account service's answer to a request over quota: which quota ran out and when it resets.
// Thrown as an error whose description is the sentence shown to the user. The client enforces
// nothing itself.
struct UsageLimitReached : Error
{
    enum class Kind { dictation, cleanup, review, meeting };

    // Whether an upgrade is offered; it selects the ending of the free-allowance sentence.
    static constexpr bool billingEnabled = false;

    Kind kind = Kind::dictation;
    Date resetsAt;
    bool fairUse = false; // the daily fair-use cap of cloud transcription, not the free allowance

    UsageLimitReached() = default;
    UsageLimitReached(Kind limitKind, Date resetDate, bool isFairUse)
        : kind(limitKind)
        , resetsAt(resetDate)
        , fairUse(isFairUse)
    {}

    // From the body of an HTTP 429 response ("code": "limit-reached"); none when it is not a notice.
    static std::optional<UsageLimitReached> fromBody(const QByteArray &body);
    // From a relay frame ("type": "limit").
    static std::optional<UsageLimitReached> fromFrame(const QJsonObject &frame);

    // Both throw NativeIssue, with ICU's reason, when the date cannot be written for the locale.
    QString message(const QLocale &locale, bool billing) const;
    // The reset day: abbreviated weekday, abbreviated month and day, the locale's way, local time.
    static QString resetText(Date date, const QLocale &locale);

    // An error's description never throws: when ICU cannot write the date, the failure is logged
    // and the sentence names the reset time in the locale's short date and time instead.
    QString localizedDescription() const override;

    // Equal instants compare equal whatever offset they were written with (see InternetDateTime).
    friend bool operator==(const UsageLimitReached &a, const UsageLimitReached &b)
    {
        return a.kind == b.kind && a.resetsAt == b.resetsAt && a.fairUse == b.fairUse;
    }
};

template<>
struct EnumTable<UsageLimitReached::Kind>
{
    static constexpr std::array cases{
        EnumCase<UsageLimitReached::Kind>{UsageLimitReached::Kind::dictation, "dictation"},
        EnumCase<UsageLimitReached::Kind>{UsageLimitReached::Kind::cleanup, "cleanup"},
        EnumCase<UsageLimitReached::Kind>{UsageLimitReached::Kind::review, "review"},
        EnumCase<UsageLimitReached::Kind>{UsageLimitReached::Kind::meeting, "meeting"},
    };
};

} // namespace quenmar
