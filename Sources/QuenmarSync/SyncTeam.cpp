/*
 * Reads, writes, compares and checks a team with its members and invites. Members and invites go
 * entirely through field tables, while the team's two counts are handled by hand in reading,
 * writing and comparing. A field added to the team therefore needs a place in `teamFields` and
 * also in the hand-written `writeJson`. Reading does not call `validate`, which applies the limits
 * separately.
 */
#include "QuenmarSync/SyncTeam.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextEquivalence.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncNumbers.h"
#include "QuenmarSync/SyncValidation.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

constexpr auto memberFields = Json::record(Json::required("id"_L1, &SyncTeamMember::id),
                                           Json::required("displayName"_L1, &SyncTeamMember::displayName));

constexpr auto inviteFields = Json::record(Json::required("id"_L1, &SyncTeamInvite::id),
                                           Json::required("email"_L1, &SyncTeamInvite::email),
                                           Json::required("expiresAt"_L1, &SyncTeamInvite::expiresAt),
                                           Json::optional("delivery"_L1, &SyncTeamInvite::delivery));

// The counts are not in this table: they read as whole 64-bit numbers, so that a count past 2^53
// reaches the team's own rules instead of failing to decode.
constexpr auto teamFields = Json::record(Json::required("id"_L1, &SyncTeam::id),
                                         Json::required("name"_L1, &SyncTeam::name),
                                         Json::required("ownerID"_L1, &SyncTeam::ownerID),
                                         Json::required("members"_L1, &SyncTeam::members),
                                         Json::required("invites"_L1, &SyncTeam::invites));

// Reads one count by its key. A missing key and a null value give different error kinds, unlike
// the erase reply's revision.
qint64 wholeAt(const Json::Value &object, QLatin1StringView key)
{
    const std::optional<Json::Value> member = object.member(key);
    if (!member)
        throw DecodingError(DecodingError::Kind::keyNotFound, QString(key));
    if (member->isNull())
        throw DecodingError(DecodingError::Kind::valueNotFound, QString(key));
    try {
        return SyncNumbers::wholeNumber(*member);
    } catch (const DecodingError &error) {
        // `wholeNumber` is handed just the value, so the key is added to its error here, where it
        // is known.
        throw error.nested(QString(key));
    }
}

} // namespace

void SyncTeamMember::writeJson(Json::Writer &w) const { Json::writeRecord<memberFields>(w, *this); }
SyncTeamMember SyncTeamMember::readJson(const Json::Value &v) { return Json::readRecord<memberFields>(v); }
bool operator==(const SyncTeamMember &a, const SyncTeamMember &b) { return Json::sameRecord<memberFields>(a, b); }

void SyncTeamInvite::writeJson(Json::Writer &w) const { Json::writeRecord<inviteFields>(w, *this); }
SyncTeamInvite SyncTeamInvite::readJson(const Json::Value &v) { return Json::readRecord<inviteFields>(v); }
bool operator==(const SyncTeamInvite &a, const SyncTeamInvite &b) { return Json::sameRecord<inviteFields>(a, b); }

// The ids are both QUuid and the counts both qint64, so a swapped pair of arguments would still
// compile.
SyncTeam::SyncTeam(QUuid teamID, QString teamName, qint64 notes, QUuid owner, QList<SyncTeamMember> people,
                   QList<SyncTeamInvite> pending, qint64 bytes)
    : id(teamID)
    , name(std::move(teamName))
    , ownerID(owner)
    , members(std::move(people))
    , invites(std::move(pending))
    , noteCount(notes)
    , storedBytes(bytes)
{
}

// Keys go out in ascending order, which is not the order of `teamFields`; a new key belongs at its
// sorted place.
void SyncTeam::writeJson(Json::Writer &w) const
{
    w.beginObject();
    w.key("id"_L1);
    w.string(Json::uuidText(id));
    w.key("invites"_L1);
    JsonCodec<QList<SyncTeamInvite>>::write(w, invites);
    w.key("members"_L1);
    JsonCodec<QList<SyncTeamMember>>::write(w, members);
    w.key("name"_L1);
    w.string(name);
    w.key("noteCount"_L1);
    w.integer(noteCount);
    w.key("ownerID"_L1);
    w.string(Json::uuidText(ownerID));
    w.key("storedBytes"_L1);
    w.integer(storedBytes);
    w.endObject();
}

SyncTeam SyncTeam::readJson(const Json::Value &v)
{
    SyncTeam team = Json::readRecord<teamFields>(v);
    // The table has no entry for the counts, so without these two lines the values received would
    // be lost. A bad table field is reported before a bad count.
    team.noteCount = wholeAt(v, "noteCount"_L1);
    team.storedBytes = wholeAt(v, "storedBytes"_L1);
    return team;
}

bool operator==(const SyncTeam &a, const SyncTeam &b)
{
    // The table comparison leaves out the counts, so two teams that differ only in stored bytes
    // would otherwise be equal.
    return Json::sameRecord<teamFields>(a, b) && a.noteCount == b.noteCount && a.storedBytes == b.storedBytes;
}

bool operator==(const SyncTeamInviteResult &a, const SyncTeamInviteResult &b)
{
    // Composed and decomposed forms of a character match: "é" as one code point equals "e"
    // followed by a combining acute accent.
    return a.team == b.team && Text::canonicallyEquivalent(a.code, b.code);
}

void SyncTeam::validate() const
{
    // It throws rather than returns, so each later check runs only once the earlier ones have
    // passed.
    const auto refuse = [] { throw NativeIssue(u"The team response is invalid."_s); };
    if (!SyncValidation::nonblank(name, maximumNameUnits))
        refuse();
    // Zero and `maximumNotes` itself are both accepted.
    if (noteCount < 0 || noteCount > maximumNotes)
        refuse();
    // Stored bytes have no upper limit here.
    if (storedBytes < 0)
        refuse();
    // A team needs at least one member, whereas its invite list may be empty.
    if (members.isEmpty() || members.size() > maximumMembers)
        refuse();
    if (invites.size() > maximumInvites)
        refuse();
    for (const SyncTeamMember &member : members) {
        if (!SyncValidation::nonblank(member.displayName, 100))
            refuse();
    }
    for (const SyncTeamInvite &invite : invites) {
        // The same email rule as for the account's user: an "@" and at most 254 UTF-16 units.
        if (!invite.email.contains(u'@') || invite.email.size() > 254)
            refuse();
    }
}

} // namespace quenmar
