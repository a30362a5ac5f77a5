#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include <QList>
#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// What the profile's account backup last agreed on with the account, kept in the store file.
struct AccountBackupState
{
    // The last agreed state of one synchronised record. The store only checks the form of these
    // values; the backup controller computes them.
    struct Checkpoint
    {
        std::optional<QString> confirmed = std::nullopt;       // fingerprint of the local version
        std::optional<QString> pending = std::nullopt;         // set by the backup controller only
        std::optional<QString> remoteConfirmed = std::nullopt; // fingerprint of the account's version
        std::optional<QByteArray> localBase = std::nullopt;    // base of the next three-way merge
        std::optional<QByteArray> remoteBase = std::nullopt;
        std::optional<qint64> remoteRevision = std::nullopt;

        friend bool operator==(const Checkpoint &, const Checkpoint &); // texts by canonical equivalence

        void writeJson(Json::Writer &w) const;
        static Checkpoint readJson(const Json::Value &value);
        static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
    };

    // The checkpoint key of the shared preferences; every other key is a record's UUID.
    static inline const QString preferencesKey = QStringLiteral("preferences");

    // The account owner key the backup is bound to; none while no account has claimed it.
    std::optional<QString> owner = std::nullopt;
    bool enabled = true; // false: automatic backup is paused
    // Account notes the user removed from the local history, which synchronisation leaves out.
    std::optional<QSet<QUuid>> excludedDownloads = std::nullopt;
    QMap<QString, Checkpoint> checkpoints;

    friend bool operator==(const AccountBackupState &, const AccountBackupState &); // texts by canonical equivalence

    // Throws a NativeIssue when the state may not be stored.
    void validate() const;

    void writeJson(Json::Writer &w) const;
    static AccountBackupState readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
};

} // namespace quenmar
