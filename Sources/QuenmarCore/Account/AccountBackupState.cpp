/*
 * Checks the form of the saved backup state and maps it, with its checkpoints, to and from JSON.
 * validate() applies the limits of the whole state first and then passes each entry to
 * isValidCheckpoint(), which looks at the key, fingerprints, merge bases and revision. Two field
 * tables, one for a checkpoint and one for the state, each drive writing, reading, key rules and
 * equality, so a field missing from its table is neither stored nor compared.
 */
#include "QuenmarCore/Account/AccountBackupState.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"

namespace quenmar {

using namespace Qt::StringLiterals;
namespace {

constexpr qsizetype maximumExcludedDownloads = 20000;
constexpr qsizetype maximumCheckpoints = 502; // preferences, scratchpad and 500 transcripts
constexpr qsizetype maximumOwnerBytes = 4096;
constexpr qsizetype maximumBaseBytes = 2100000;
constexpr qint64 maximumRemoteRevision = 9007199254740990;
constexpr qsizetype fingerprintLength = 64; // a SHA-256 digest in hexadecimal

bool isHexDigit(char32_t c)
{
    // Each range ends at F, so g and the fullwidth G (U+FF27) are refused.
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F')
           || (c >= U'\uFF10' && c <= U'\uFF19') || (c >= U'\uFF21' && c <= U'\uFF26')
           || (c >= U'\uFF41' && c <= U'\uFF46');
}

// 64 user-perceived characters, each of them one hexadecimal digit (fullwidth forms included).
bool isFingerprint(QStringView text)
{
    const QList<qsizetype> boundaries = Text::graphemeBoundaries(text);
    // There is one boundary more than there are characters, so 64 characters give 65 entries. An
    // empty text cannot pass.
    if (boundaries.size() - 1 != fingerprintLength)
        return false;
    for (qsizetype i = 1; i < boundaries.size(); ++i) {
        const QStringView character = text.sliced(boundaries[i - 1], boundaries[i] - boundaries[i - 1]);
        const char32_t first = Text::firstScalar(character);
        // The size test refuses a digit that carries a combining mark: an a with U+0301 is one
        // character of 2 code units, while its first scalar takes only 1.
        if (character.size() != Text::scalarLength(first) || !isHexDigit(first))
            return false;
    }
    return true;
}

bool isValidCheckpoint(const QString &key, const AccountBackupState::Checkpoint &checkpoint)
{
    // A key is either the fixed preferences key or text that parses as a UUID.
    if (key != AccountBackupState::preferencesKey && !Json::parseUuid(key))
        return false;
    // Absent fingerprints are valid. Looping over pointers covers the three optionals without
    // copying their strings.
    for (const auto *fingerprint : {&checkpoint.confirmed, &checkpoint.pending, &checkpoint.remoteConfirmed}) {
        if (*fingerprint && !isFingerprint(**fingerprint))
            return false;
    }
    // Each base is limited on its own, so one checkpoint may hold up to 4,200,000 bytes in the two
    // together.
    for (const auto *base : {&checkpoint.localBase, &checkpoint.remoteBase}) {
        if (*base && (*base)->size() > maximumBaseBytes)
            return false;
    }
    const auto &revision = checkpoint.remoteRevision;
    // No revision is valid, and so are 0 and the maximum itself.
    return !revision || (*revision >= 0 && *revision <= maximumRemoteRevision);
}

[[noreturn]] void failState()
{
    throw NativeIssue(QStringLiteral("Invalid synchronized profile state."));
}

} // namespace

namespace {

constexpr auto checkpointFields = Json::record(
    Json::optional("confirmed"_L1, &AccountBackupState::Checkpoint::confirmed),
    Json::optional("pending"_L1, &AccountBackupState::Checkpoint::pending),
    Json::optional("remoteConfirmed"_L1, &AccountBackupState::Checkpoint::remoteConfirmed),
    Json::optional("localBase"_L1, &AccountBackupState::Checkpoint::localBase),
    Json::optional("remoteBase"_L1, &AccountBackupState::Checkpoint::remoteBase),
    Json::optional("remoteRevision"_L1, &AccountBackupState::Checkpoint::remoteRevision));

} // namespace

void AccountBackupState::Checkpoint::writeJson(Json::Writer &w) const
{
    Json::writeRecord<checkpointFields>(w, *this);
}

AccountBackupState::Checkpoint AccountBackupState::Checkpoint::readJson(const Json::Value &value)
{
    return Json::readRecord<checkpointFields>(value);
}

QList<Json::KeyRule> AccountBackupState::Checkpoint::jsonKeys()
{
    return Json::keyRules<checkpointFields>();
}

bool operator==(const AccountBackupState::Checkpoint &a, const AccountBackupState::Checkpoint &b)
{
    return Json::sameRecord<checkpointFields>(a, b);
}

void AccountBackupState::validate() const
{
    if (excludedDownloads && excludedDownloads->size() > maximumExcludedDownloads)
        failState();
    if (checkpoints.size() > maximumCheckpoints)
        failState();
    // An absent owner is valid but an empty one is not, so an unbound backup can be expressed in
    // one way only.
    if (owner && (owner->isEmpty() || Text::utf8Length(*owner) > maximumOwnerBytes))
        failState();
    // The first bad checkpoint, in key order, ends the check with a message of its own; the limits
    // above share the one in failState().
    for (auto it = checkpoints.begin(); it != checkpoints.end(); ++it) {
        if (!isValidCheckpoint(it.key(), it.value()))
            throw NativeIssue(QStringLiteral("Invalid sync checkpoint. Existing content is kept."));
    }
}

namespace {

constexpr auto backupFields = Json::record(
    Json::optional("owner"_L1, &AccountBackupState::owner),
    Json::required("enabled"_L1, &AccountBackupState::enabled),
    Json::optional("excludedDownloads"_L1, &AccountBackupState::excludedDownloads),
    Json::required("checkpoints"_L1, &AccountBackupState::checkpoints));

} // namespace

void AccountBackupState::writeJson(Json::Writer &w) const
{
    Json::writeRecord<backupFields>(w, *this);
}

AccountBackupState AccountBackupState::readJson(const Json::Value &value)
{
    return Json::readRecord<backupFields>(value);
}

QList<Json::KeyRule> AccountBackupState::jsonKeys()
{
    return Json::keyRules<backupFields>();
}

bool operator==(const AccountBackupState &a, const AccountBackupState &b)
{
    return Json::sameRecord<backupFields>(a, b);
}

} // namespace quenmar
