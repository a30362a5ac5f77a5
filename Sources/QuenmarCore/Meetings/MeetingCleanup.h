#pragma once

#include "QuenmarCore/Support/StringEnum.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

namespace quenmar {

// The cleanup state of one meeting, with the sentences the cleaned-transcript header shows.
struct MeetingCleanup
{
    enum class Reason { signedOut, offline, tooBig, tooLong, service };

    struct Failed
    {
        Reason reason = Reason::service;
        friend bool operator==(const Failed &, const Failed &) = default;
    };
    struct Idle
    {
        friend bool operator==(const Idle &, const Idle &) = default;
    };
    struct Pending
    {
        friend bool operator==(const Pending &, const Pending &) = default;
    };
    struct Off
    {
        friend bool operator==(const Off &, const Off &) = default;
    };

    std::variant<Failed, Idle, Pending, Off> state = Idle{};

    static QString pendingMessage();
    static QString offMessage();
    static QString retryLabel();
    static QString turnOnLabel();
    static QString failureMessage(QStringView phrase);
    static QString phrase(Reason reason);

    std::optional<QString> message() const;

    friend bool operator==(const MeetingCleanup &, const MeetingCleanup &) = default;
};

// Stored text and phrase of each failure reason. "tooBig" (the meeting is more than the cleanup
// takes) and "tooLong" (the attempt ran out of time) are different reasons.
template<>
struct EnumTable<MeetingCleanup::Reason>
{
    static constexpr std::array cases{
        EnumCase<MeetingCleanup::Reason>{MeetingCleanup::Reason::signedOut, "signedOut", "you're signed out"},
        EnumCase<MeetingCleanup::Reason>{MeetingCleanup::Reason::offline, "offline", "you're offline"},
        EnumCase<MeetingCleanup::Reason>{MeetingCleanup::Reason::tooBig, "tooBig", "the meeting is too long"},
        EnumCase<MeetingCleanup::Reason>{MeetingCleanup::Reason::tooLong, "tooLong", "it took too long"},
        EnumCase<MeetingCleanup::Reason>{MeetingCleanup::Reason::service, "service", "the service had a problem"},
    };
};

} // namespace quenmar
