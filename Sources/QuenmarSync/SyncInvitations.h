#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quenmar {

// Where one e-mail invitation stands.
enum class SyncInviteState { queued, sending, sent, failed, unconfirmed, skipped };

template<>
struct EnumTable<SyncInviteState>
{
    using S = SyncInviteState;
    static constexpr std::array cases{
        EnumCase<S>{S::queued, "queued", "Waiting to send"},
        EnumCase<S>{S::sending, "sending", "Sending"},
        EnumCase<S>{S::sent, "sent", "Sent"},
        EnumCase<S>{S::failed, "failed", "Not sent, you can retry"},
        EnumCase<S>{S::unconfirmed, "unconfirmed",
                    "Delivery unconfirmed: it may have arrived and will not be sent again"},
        EnumCase<S>{S::skipped, "skipped", "Not sent"},
    };
};

struct SyncInviteCounts
{
    qint64 queued = 0;
    qint64 sending = 0;
    qint64 sent = 0;
    qint64 failed = 0;
    qint64 unconfirmed = 0;
    qint64 skipped = 0;

    qint64 of(SyncInviteState state) const;

    void writeJson(Json::Writer &w) const;
    static SyncInviteCounts readJson(const Json::Value &value);
    friend bool operator==(const SyncInviteCounts &, const SyncInviteCounts &) = default;
};

struct SyncInviteRecipient
{
    QString id;
    QString email;
    SyncInviteState state = SyncInviteState::queued;

    void writeJson(Json::Writer &w) const;
    static SyncInviteRecipient readJson(const Json::Value &value);
    friend bool operator==(const SyncInviteRecipient &, const SyncInviteRecipient &) = default;
};

// One submitted batch as the service reports it.
struct SyncInviteBatch
{
    QString id;
    QString createdAt;
    SyncInviteCounts counts;
    QList<SyncInviteRecipient> recipients;

    // Something is still queued or sending.
    bool waiting() const;
    // "3 sent · 2 sending · 2 need attention · 2 not sent", the sent part always first.
    QString resultLine() const;
    // Identifier, size, distinct recipients, timestamp, then counters that match the recipients.
    void validate() const;

    void writeJson(Json::Writer &w) const;
    static SyncInviteBatch readJson(const Json::Value &value);
    friend bool operator==(const SyncInviteBatch &, const SyncInviteBatch &) = default;
};

namespace SyncInvitations {

inline constexpr qsizetype perRequest = 20;
inline constexpr qsizetype noteMax = 280; // characters

// The typed text split at white space, line breaks, "," and ";", lower-cased; order and repeats kept.
QStringList parse(const QString &text);
// At most 254 bytes, no "..", and one plausible address as a whole.
bool isValid(const QString &address);
// Line ends made line feeds, white space trimmed at both ends.
QString trimmedNote(const QString &note);
// 1 to 64 bytes of ASCII letters, digits and "-".
bool validBatchID(const QString &id);

} // namespace SyncInvitations

} // namespace quenmar
