/*
 * Turns each team or shared-note operation into one JSON command, posts it through teamPost and
 * refuses a reply that does not answer the request. Names, codes, addresses, note content and
 * expected revisions are checked before anything is sent. Replies decode into small structs of a
 * "kind" and a payload, whose kind, contents and, where known beforehand, identity are checked
 * before the caller gets a result. Each coroutine begins by copying the client, and a failed check
 * ends the call with an exception, not a partial result.
 */
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncValidation.h"

#include <QSet>

namespace quenmar {

using namespace Qt::StringLiterals;

// Every team and shared-note operation is one POST to this endpoint; "action" names it and only
// the keys of that action are written.
struct SyncClient::TeamCommand
{
    // The team stays unset for "list", "create" and "join", which are not about a team the caller
    // can name by id.
    explicit TeamCommand(QString actionName, std::optional<QString> team = {})
        : action(std::move(actionName))
        , teamID(std::move(team))
    {}

    QString action;
    // An unset member leaves its key out of the JSON altogether; it is not written as null.
    std::optional<QString> teamID;
    std::optional<QString> noteID;
    std::optional<QString> cursor;
    std::optional<qint64> expectedRevision;
    std::optional<SyncNoteContent> value;
    std::optional<QString> name;
    // The invitation code of "join", not the account session token, which goes to teamPost as a
    // separate argument.
    std::optional<QString> token;
    std::optional<QString> email;
    std::optional<QString> inviteID;
    std::optional<QString> memberID;
    std::optional<QString> sharedID;
    // Optional so that false is still written: a caller's "no" stays distinct from an action that
    // has no such key.
    std::optional<bool> includePersonalNotes;

    // Keys come out in the fixed order below, whatever order the caller set the members in. An
    // "unshare" at revision 4 gives action, teamID, noteID and expectedRevision 4, and nothing
    // else.
    QByteArray encoded() const
    {
        QByteArray out;
        Json::Writer w(out);
        w.beginObject();
        // Skips only an unset text; an empty one is still written.
        const auto text = [&](QLatin1StringView key, const std::optional<QString> &member) {
            if (member) {
                w.key(key);
                w.string(*member);
            }
        };
        w.key("action"_L1);
        w.string(action);
        text("teamID"_L1, teamID);
        text("noteID"_L1, noteID);
        text("cursor"_L1, cursor);
        if (expectedRevision) {
            w.key("expectedRevision"_L1);
            w.integer(*expectedRevision);
        }
        if (value) {
            w.key("value"_L1);
            value->writeJson(w);
        }
        text("name"_L1, name);
        text("token"_L1, token);
        text("email"_L1, email);
        text("inviteID"_L1, inviteID);
        text("memberID"_L1, memberID);
        text("sharedID"_L1, sharedID);
        if (includePersonalNotes) {
            w.key("includePersonalNotes"_L1);
            w.boolean(*includePersonalNotes);
        }
        w.endObject();
        return out;
    }
};

namespace {

// The form ids take in commands: 36 characters with hyphens. Stored draft keys use upper case
// instead, so the two forms must not be swapped.
QString lower(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces); // Qt writes the hexadecimal digits in lower case
}

// The reply documents: "kind" says what the reply carries; unknown keys are ignored.
template<class T, const char *key>
struct Kinded
{
    QString kind;
    T value;
    // Both keys are required, so a bare {"kind":"done"} where a team is expected already fails in
    // decoding, before the kind is looked at.
    static Kinded readJson(const Json::Value &v)
    {
        const Json::ObjectReader r(v);
        return {r.required<QString>("kind"_L1), r.required<T>(QLatin1StringView(key))};
    }
};

struct TeamShared
{
    SyncNoteDocument note;
    // Unset when the reply does not say who shared the note.
    std::optional<QUuid> sharedBy;
    static TeamShared readJson(const Json::Value &v)
    {
        const Json::ObjectReader r(v);
        return {r.required<SyncNoteDocument>("note"_L1), r.optional<QUuid>("sharedBy"_L1)};
    }
};

} // namespace

// A shared copy is only ever read.
template<>
struct JsonCodec<TeamShared>
{
    // A specialisation must stand in a namespace that encloses the template, so the unnamed
    // namespace is closed around it. It also has to come before the first use that would
    // instantiate the codec for TeamShared.
    static TeamShared read(const Json::Value &v) { return TeamShared::readJson(v); }
};

namespace {

// A string literal cannot be a template argument, so each key needs a named array.
constexpr char teamsKey[] = "teams", notesKey[] = "notes", sharedKey[] = "shared", teamKey[] = "team";
using TeamList = Kinded<QList<SyncTeam>, teamsKey>;
using TeamPage = Kinded<SyncNotePage, notesKey>;
using TeamNote = Kinded<TeamShared, sharedKey>;
using TeamOne = Kinded<SyncTeam, teamKey>;

// Carries two payload keys beside the kind, which is why it is not a Kinded.
struct TeamInviteReply
{
    QString kind;
    SyncTeam team;
    QString token;
    static TeamInviteReply readJson(const Json::Value &v)
    {
        const Json::ObjectReader r(v);
        return {r.required<QString>("kind"_L1), r.required<SyncTeam>("team"_L1), r.required<QString>("token"_L1)};
    }
};

struct TeamDone
{
    QString kind;
    static TeamDone readJson(const Json::Value &v) { return {Json::ObjectReader(v).required<QString>("kind"_L1)}; }
};

// For an action that may answer with or without a team; the caller decides by the kind whether a
// missing team is acceptable.
struct TeamAny
{
    QString kind;
    std::optional<SyncTeam> team;
    static TeamAny readJson(const Json::Value &v)
    {
        const Json::ObjectReader r(v);
        return {r.required<QString>("kind"_L1), r.optional<SyncTeam>("team"_L1)};
    }
};

// A reply check of the action: its sentence unless it holds. Kinds compare letter for letter, so
// "Done" is not "done".
void expect(bool holds, const QString &sentence)
{
    if (!holds)
        throw NativeIssue(sentence);
}

const QString teamInvalid = u"The team response is invalid."_s;
const QString notConfirmed = u"The server did not confirm the expected shared note. Your local edit is kept."_s;
const QString copyNotConfirmed = u"The server did not confirm the shared copy."_s;

[[noreturn]] void checkFields()
{
    // Its callers are coroutines, so the exception is met when the returned task is awaited.
    throw NativeIssue(u"Check the fields and try again."_s);
}

void teamDone(const TeamDone &reply)
{
    expect(reply.kind == u"done", teamInvalid);
}

// A team reply: a valid team, of the team asked about when there is one.
SyncTeam acceptedTeam(const QString &kind, SyncTeam team, std::optional<QUuid> teamID = {})
{
    // Without a teamID, as after "create" and "join", the id is new to the caller and is taken as
    // it comes. With one, a valid team under another id is refused.
    team.validate();
    expect(kind == u"team" && (!teamID || team.id == *teamID), teamInvalid);
    return team;
}

// A shared-note reply: a valid, live copy of the note asked for that also passes the action's own
// `holds`; otherwise the action's sentence.
template<class Holds>
SyncTeamSharedNote acceptedNote(TeamNote reply, const QUuid &id, Holds &&holds, const QString &sentence)
{
    const SyncNoteDocument &note = reply.value.note;
    // Runs first, so `holds` sees only a note that has passed its own checks.
    note.validate();
    expect(reply.kind == u"note" && note.id == id && holds(note) && !note.deletedAt, sentence);
    // `note` refers into the reply, so the move has to wait until the last check is done. Moving
    // the note leaves sharedBy, a separate member, untouched.
    return {std::move(reply.value.note), reply.value.sharedBy};
}

} // namespace

template<class T>
QCoro::Task<T> SyncClient::teamPost(const TeamCommand &command, QString token, std::stop_token stop) const
{
    // The coroutine may still be suspended when the client it was called on is gone, so it works
    // from a copy kept in its own frame. The public calls below do the same.
    const SyncClient self = *this;
    // `command` is only a reference, so it is turned into bytes before the first suspension.
    std::optional<QByteArray> body = command.encoded();
    T reply = co_await self.decoded<T>(u"teams/commands"_s, u"POST"_s, std::move(body), std::move(token), {},
                                       std::move(stop));
    co_return reply;
}

bool SyncClient::validInviteCode(const QString &code)
{
    // The same rule serves a code typed in for joining and a code received after inviting.
    // Surrounding spaces fail it, so joinTeam trims first.
    if (code.size() != 43)
        return false;
    // Compares ASCII ranges directly because QChar's letter and digit tests would also accept
    // other scripts.
    return std::all_of(code.begin(), code.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-'
            || u == u'_';
    });
}

QCoro::Task<QList<SyncTeam>> SyncClient::teams(QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    TeamList reply = co_await self.teamPost<TeamList>(TeamCommand(u"list"_s), std::move(token), std::move(stop));
    const QString invalid = u"The team list is invalid."_s;
    // The count is limited before the set is built from the list.
    expect(reply.kind == u"list" && reply.value.size() <= 20, invalid);
    QSet<QUuid> ids;
    for (const SyncTeam &team : reply.value)
        ids.insert(team.id);
    // A set drops repeats: three teams of which two share an id leave two entries, and 2 against 3
    // refuses the whole list.
    expect(ids.size() == reply.value.size(), invalid);
    // One invalid team fails the whole list, with the sentence from validate() instead of the
    // list's own.
    for (const SyncTeam &team : reply.value)
        team.validate();
    // A member of a local is not moved implicitly, so without std::move the list would be copied.
    co_return std::move(reply.value);
}

QCoro::Task<SyncNotePage> SyncClient::teamNotes(QUuid teamID, std::optional<QUuid> after, QString token,
                                                std::stop_token stop)
{
    const SyncClient self = *this;
    TeamCommand command(u"notes"_s, lower(teamID));
    // Without `after` no cursor is written, which asks for the first page.
    if (after)
        command.cursor = lower(*after);
    TeamPage reply = co_await self.teamPost<TeamPage>(command, std::move(token), std::move(stop));
    expect(reply.kind == u"notes", u"The shared note list is invalid."_s);
    // The page is checked against the same `after` that was sent as the cursor.
    reply.value.validate(after);
    co_return std::move(reply.value);
}

QCoro::Task<SyncTeamSharedNote> SyncClient::teamSharedNote(QUuid teamID, QUuid id, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    TeamCommand command(u"read"_s, lower(teamID));
    command.noteID = lower(id);
    TeamNote reply = co_await self.teamPost<TeamNote>(command, std::move(token), std::move(stop));
    // Reading adds no condition of its own; a note under another id or one marked deleted is
    // reported as unavailable.
    co_return acceptedNote(std::move(reply), id, [](const SyncNoteDocument &) { return true; },
                           u"The shared note is unavailable."_s);
}

QCoro::Task<SyncNoteDocument> SyncClient::teamNote(QUuid teamID, QUuid id, QString token, std::stop_token stop)
{
    // Not const, unlike in the other calls, because teamSharedNote is a non-const method.
    SyncClient self = *this;
    SyncTeamSharedNote shared = co_await self.teamSharedNote(teamID, id, std::move(token), std::move(stop));
    co_return std::move(shared.note);
}

QCoro::Task<SyncNoteDocument> SyncClient::saveTeamNote(QUuid teamID, QUuid id, SyncNoteContent value,
                                                       qint64 expectedRevision, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    value.validate();
    // Allows 0 to 2^53 - 2, so the expectedRevision + 1 compared below cannot overflow and stays
    // within 2^53 - 1.
    SyncValidation::revision(expectedRevision);
    TeamCommand command(u"save"_s, lower(teamID));
    command.noteID = lower(id);
    command.expectedRevision = expectedRevision;
    // Copied, not moved, because the reply is compared with `value` later.
    command.value = value;
    TeamNote reply = co_await self.teamPost<TeamNote>(command, std::move(token), std::move(stop));
    // A save counts only if the reply is exactly the next revision with the content sent: saving
    // over revision 7 needs revision 8 back. Another revision or other content raises the sentence
    // that the local edit is kept.
    const auto confirms = [&](const SyncNoteDocument &note) {
        return note.revision == expectedRevision + 1 && note.value == value;
    };
    co_return acceptedNote(std::move(reply), id, confirms, notConfirmed).note;
}

QCoro::Task<SyncTeam> SyncClient::createTeam(QString name, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    // Trimmed before the check because nonblank counts surrounding spaces: 80 letters and two
    // trailing spaces pass here as 80 units. The trimmed name is also the one sent.
    const QString trimmed = Text::trimmed(name);
    if (!SyncValidation::nonblank(trimmed, SyncTeam::maximumNameUnits))
        checkFields();
    TeamCommand command(u"create"_s);
    command.name = trimmed;
    TeamOne reply = co_await self.teamPost<TeamOne>(command, std::move(token), std::move(stop));
    co_return acceptedTeam(reply.kind, std::move(reply.value));
}

QCoro::Task<SyncTeam> SyncClient::joinTeam(QString code, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    // Lets a code be pasted with spaces or a line break around it. Its letter case is kept.
    const QString trimmed = Text::trimmed(code);
    if (!validInviteCode(trimmed))
        checkFields();
    TeamCommand command(u"join"_s);
    command.token = trimmed;
    TeamOne reply = co_await self.teamPost<TeamOne>(command, std::move(token), std::move(stop));
    co_return acceptedTeam(reply.kind, std::move(reply.value));
}

QCoro::Task<SyncTeamInviteResult> SyncClient::inviteToTeam(QUuid teamID, QString email, QString token,
                                                           std::stop_token stop)
{
    const SyncClient self = *this;
    // Trimmed and lowercased first, so the 254-unit limit applies to the address as sent.
    const QString address = Text::lowercased(Text::trimmed(email));
    if (!address.contains(u'@') || address.size() > 254)
        checkFields();
    TeamCommand command(u"invite"_s, lower(teamID));
    command.email = address;
    TeamInviteReply reply = co_await self.teamPost<TeamInviteReply>(command, std::move(token), std::move(stop));
    reply.team.validate();
    // The code must have the form joinTeam accepts; otherwise the inviter could pass on one that
    // is refused before it is sent.
    expect(reply.kind == u"invite" && reply.team.id == teamID && validInviteCode(reply.token),
           u"The invitation response is invalid."_s);
    co_return SyncTeamInviteResult{std::move(reply.team), std::move(reply.token)};
}

QCoro::Task<SyncTeam> SyncClient::revokeTeamInvite(QUuid teamID, QUuid inviteID, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    TeamCommand command(u"revokeInvite"_s, lower(teamID));
    command.inviteID = lower(inviteID);
    TeamOne reply = co_await self.teamPost<TeamOne>(command, std::move(token), std::move(stop));
    // Passing teamID ties the reply to the team whose invitation was revoked.
    co_return acceptedTeam(reply.kind, std::move(reply.value), teamID);
}

QCoro::Task<std::optional<SyncTeam>> SyncClient::removeTeamMember(QUuid teamID, QUuid memberID, QString token,
                                                                  std::stop_token stop)
{
    const SyncClient self = *this;
    TeamCommand command(u"removeMember"_s, lower(teamID));
    command.memberID = lower(memberID);
    TeamAny reply = co_await self.teamPost<TeamAny>(command, std::move(token), std::move(stop));
    // Two answers count as success: "done" gives no team, and "team" gives the team after the
    // removal.
    if (reply.kind == u"done")
        co_return std::nullopt; // the member is gone; a team sent along is not used
    // Must come before the next line, which dereferences the optional before acceptedTeam can look
    // at the kind.
    expect(reply.team.has_value(), teamInvalid);
    co_return acceptedTeam(reply.kind, std::move(*reply.team), teamID);
}

QCoro::Task<> SyncClient::closeTeam(QUuid teamID, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    // The temporary command lives until the whole co_await expression ends, so teamPost's
    // reference to it stays valid.
    const TeamDone reply = co_await self.teamPost<TeamDone>(TeamCommand(u"close"_s, lower(teamID)), std::move(token),
                                                            std::move(stop));
    teamDone(reply);
}

QCoro::Task<SyncNoteDocument> SyncClient::shareTeamNote(QUuid teamID, QUuid noteID, qint64 expectedRevision,
                                                        QUuid sharedID, bool includePersonalNotes, QString token,
                                                        std::stop_token stop)
{
    const SyncClient self = *this;
    SyncValidation::revision(expectedRevision);
    TeamCommand command(u"share"_s, lower(teamID));
    command.noteID = lower(noteID);
    command.expectedRevision = expectedRevision;
    // The caller picks the id of the copy, so the reply can be matched to it.
    command.sharedID = lower(sharedID);
    command.includePersonalNotes = includePersonalNotes;
    TeamNote reply = co_await self.teamPost<TeamNote>(command, std::move(token), std::move(stop));
    // The copy is a new note: it must come back under sharedID, not noteID, and at revision 1,
    // even when expectedRevision was 12.
    const auto fresh = [](const SyncNoteDocument &note) { return note.revision == 1; };
    co_return acceptedNote(std::move(reply), sharedID, fresh, copyNotConfirmed).note;
}

QCoro::Task<> SyncClient::unshareTeamNote(QUuid teamID, QUuid noteID, qint64 expectedRevision, QString token,
                                          std::stop_token stop)
{
    const SyncClient self = *this;
    SyncValidation::revision(expectedRevision);
    TeamCommand command(u"unshare"_s, lower(teamID));
    command.noteID = lower(noteID);
    command.expectedRevision = expectedRevision;
    const TeamDone reply = co_await self.teamPost<TeamDone>(command, std::move(token), std::move(stop));
    // Only the kind "done" confirms the removal; the reply carries no note to compare.
    teamDone(reply);
}

} // namespace quenmar
