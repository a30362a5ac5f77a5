#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "SyncCallTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

const QString token(40, u't');
// The sentence for a reply that can't be decoded at all. A reply that decodes but doesn't fit the
// request gets the sentence of its action instead, and the tables below keep the two apart.
const QString invalidResponse = u"The account server returned an invalid response. Local changes have been kept."_s;
const QString teamInvalid = u"The team response is invalid."_s;
const QString listInvalid = u"The team list is invalid."_s;
const QString unavailable = u"The shared note is unavailable."_s;
const QString saveNotConfirmed = u"The server did not confirm the expected shared note. Your local edit is kept."_s;
const QString copyNotConfirmed = u"The server did not confirm the shared copy."_s;
const QString inviteInvalid = u"The invitation response is invalid."_s;
const QString checkFields = u"Check the fields and try again."_s;
const QString invalidRevision = u"The server returned an invalid revision."_s;
// 43 characters, the exact length of a code: 26 small letters, 10 capitals, the two signs - and _,
// and five digits. The bad codes in the tests are cut from it or changed at one place.
const QString code43 = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234"_s;

// Identifiers with letters, so that upper case would show.
QUuid lettered(int n)
{
    // Pads the number to two digits, so 1 gives an ID that starts with ABCDEF01.
    return QUuid::fromString(u"ABCDEF%1-0000-4000-8000-00000000000A"_s.arg(n, 2, 10, QLatin1Char('0')));
}
// QUuid writes hex digits in lower case, and that is the form commands are expected to carry,
// without braces.
QString lower(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

const QUuid teamID = lettered(1);

// The owner is also the one member, and the invitation has the ID that the revoke call names.
// Tests search the written JSON for "noteCount":2 and "storedBytes":512, so changing either number
// here would quietly turn those replacements into no-ops.
SyncTeam team(const QUuid &teamId = teamID)
{
    return SyncTeam(teamId, u"Design"_s, 2, id(101), {{id(101), u"Ada"_s}},
                    {{id(201), u"g@example.com"_s, u"2026-04-01T00:00:00Z"_s, std::nullopt}}, 512);
}

// Both time stamps are valid and deletedAt is unset, so a plain note() passes for a live one;
// tests set a field to break it.
SyncNoteDocument note(const QUuid &noteID, qint64 revision, SyncNoteContent content = meetingNote())
{
    return {noteID, revision, std::move(content), u"2026-01-12T10:00:00Z"_s, u"2026-01-12T10:00:00Z"_s,
            {}, {}, {}, {}};
}

QByteArray teamJson(const SyncTeam &t)
{
    return Json::write(t);
}

// The kind is free text because many replies pair a good team with the wrong kind.
QByteArray oneTeam(const char *kind, const SyncTeam &t)
{
    return "{\"kind\":\"" + QByteArray(kind) + "\",\"team\":" + teamJson(t) + "}";
}

// sharedBy is raw JSON, so a caller brings the quotation marks along and can also send null. A
// null pointer leaves the key out.
QByteArray noteReply(const char *kind, const SyncNoteDocument &document, const char *sharedBy = nullptr)
{
    QByteArray shared = "{\"note\":" + Json::write(document);
    if (sharedBy)
        shared += ",\"sharedBy\":" + QByteArray(sharedBy);
    // The first closing brace ends shared, the second the reply.
    return "{\"kind\":\"" + QByteArray(kind) + "\",\"shared\":" + shared + "}}";
}

// Doesn't check the teams or their number, so that replies with too many or broken teams can be
// built.
QByteArray listOf(const QList<SyncTeam> &teams, const char *kind = "list")
{
    QByteArray out = "{\"kind\":\"" + QByteArray(kind) + "\",\"teams\":[";
    for (qsizetype i = 0; i < teams.size(); ++i)
        out += (i ? "," : "") + teamJson(teams[i]);
    return out + "]}";
}

QList<SyncTeam> teamsOf(int count)
{
    return numbered(count, [](int n) { return team(id(n)); });
}

using TeamCalls = RecordedCalls;

} // namespace

TEST(TeamInviteCode, Alphabet)
{
    EXPECT_TRUE(SyncClient::validInviteCode(code43));
    // The first two are one character short and one too long. The last has 42 characters but 43
    // bytes in UTF-8, so a check that counted bytes would take its length for right.
    for (const QString &code : QStringList{code43.chopped(1), code43 + u"a"_s, code43.chopped(1) + u"=", code43.chopped(1) + u"+",
                                code43.chopped(1) + u"/", code43.chopped(1) + u" ", code43.chopped(1) + u"\u00E9",
                                code43.chopped(2) + u"\u00E9", QString()}) {
        EXPECT_FALSE(SyncClient::validInviteCode(code)) << code.toStdString();
    }
}

// Each operation's command: the path, the method and exactly the keys of its action.
TEST_F(TeamCalls, CommandsCarryTheirActionsKeys)
{
    const QUuid noteID = lettered(2), other = lettered(3), shared = lettered(4);
    const QString t = lower(teamID), n = lower(noteID), o = lower(other), s = lower(shared);
    // The reply has to suit the call, since a command whose reply is refused would fail before its
    // bytes were of interest.
    struct Case
    {
        const char *name;
        QByteArray reply;
        std::function<QString()> call;
        // Compared as text, so the order of the keys and the spacing count as well as their
        // values.
        QString body;
    };
    // Texts are tidied before they are sent: "  Design \n" goes out as Design, and the address
    // loses its spaces and capitals. A cursor key appears only when a cursor is given. Revision 0
    // is accepted as an expected revision. The save expects 3, so its reply has to carry 4; a new
    // shared copy has to be at revision 1.
    const std::vector<Case> cases{
        {"list", listOf({}), [&] { return issueOfCall(client.teams(token, {})); }, u"{\"action\":\"list\"}"_s},
        {"notes", "{\"kind\":\"notes\",\"notes\":{\"items\":[]}}",
         [&] { return issueOfCall(client.teamNotes(teamID, std::nullopt, token, {})); },
         u"{\"action\":\"notes\",\"teamID\":\"%1\"}"_s.arg(t)},
        {"notes after", "{\"kind\":\"notes\",\"notes\":{\"items\":[]}}",
         [&] { return issueOfCall(client.teamNotes(teamID, other, token, {})); },
         u"{\"action\":\"notes\",\"teamID\":\"%1\",\"cursor\":\"%2\"}"_s.arg(t, o)},
        {"read", noteReply("note", note(noteID, 3)), [&] { return issueOfCall(client.teamSharedNote(teamID, noteID, token, {})); },
         u"{\"action\":\"read\",\"teamID\":\"%1\",\"noteID\":\"%2\"}"_s.arg(t, n)},
        {"save", noteReply("note", note(noteID, 4)),
         [&] { return issueOfCall(client.saveTeamNote(teamID, noteID, meetingNote(), 3, token, {})); },
         u"{\"action\":\"save\",\"teamID\":\"%1\",\"noteID\":\"%2\",\"expectedRevision\":3,\"value\":%3}"_s.arg(
             t, n, QString::fromUtf8(Json::write(meetingNote())))},
        {"create", oneTeam("team", team()), [&] { return issueOfCall(client.createTeam(u"  Design \n"_s, token, {})); },
         u"{\"action\":\"create\",\"name\":\"Design\"}"_s},
        {"join", oneTeam("team", team()),
         [&] { return issueOfCall(client.joinTeam(u" "_s + code43 + u"\n"_s, token, {})); },
         u"{\"action\":\"join\",\"token\":\"%1\"}"_s.arg(code43)},
        {"invite", "{\"kind\":\"invite\",\"team\":" + teamJson(team()) + ",\"token\":\"" + code43.toLatin1() + "\"}",
         [&] { return issueOfCall(client.inviteToTeam(teamID, u"  Grace.Hopper@Example.COM "_s, token, {})); },
         u"{\"action\":\"invite\",\"teamID\":\"%1\",\"email\":\"grace.hopper@example.com\"}"_s.arg(t)},
        {"revoke", oneTeam("team", team()), [&] { return issueOfCall(client.revokeTeamInvite(teamID, other, token, {})); },
         u"{\"action\":\"revokeInvite\",\"teamID\":\"%1\",\"inviteID\":\"%2\"}"_s.arg(t, o)},
        {"remove", "{\"kind\":\"done\"}", [&] { return issueOfCall(client.removeTeamMember(teamID, other, token, {})); },
         u"{\"action\":\"removeMember\",\"teamID\":\"%1\",\"memberID\":\"%2\"}"_s.arg(t, o)},
        {"close", "{\"kind\":\"done\"}", [&] { return issueOfCall(client.closeTeam(teamID, token, {})); },
         u"{\"action\":\"close\",\"teamID\":\"%1\"}"_s.arg(t)},
        {"share", noteReply("note", note(shared, 1)),
         [&] { return issueOfCall(client.shareTeamNote(teamID, noteID, 7, shared, false, token, {})); },
         u"{\"action\":\"share\",\"teamID\":\"%1\",\"noteID\":\"%2\",\"expectedRevision\":7,\"sharedID\":\"%3\","
         "\"includePersonalNotes\":false}"_s.arg(t, n, s)},
        {"share with notes", noteReply("note", note(shared, 1)),
         [&] { return issueOfCall(client.shareTeamNote(teamID, noteID, 0, shared, true, token, {})); },
         u"{\"action\":\"share\",\"teamID\":\"%1\",\"noteID\":\"%2\",\"expectedRevision\":0,\"sharedID\":\"%3\","
         "\"includePersonalNotes\":true}"_s.arg(t, n, s)},
        {"unshare", "{\"kind\":\"done\"}", [&] { return issueOfCall(client.unshareTeamNote(teamID, noteID, 5, token, {})); },
         u"{\"action\":\"unshare\",\"teamID\":\"%1\",\"noteID\":\"%2\",\"expectedRevision\":5}"_s.arg(t, n)},
    };
    for (const Case &c : cases) {
        transport->reply(c.reply);
        EXPECT_EQ(c.call(), u""_s) << c.name;
        // Guards last(), which may not be called on an empty list.
        ASSERT_FALSE(transport->sent.isEmpty()) << c.name;
        const SyncRequest &request = transport->sent.last();
        EXPECT_EQ(QString::fromUtf8(lastBody()), c.body) << c.name;
        EXPECT_EQ(request.method, u"POST"_s) << c.name;
        // The commands share one address, so the action in the body is what tells them apart.
        EXPECT_EQ(request.url.toString(), u"https://accounts.example.com/api/v1/quenmar/teams/commands"_s) << c.name;
        EXPECT_EQ(request.header("Authorization"), "Bearer " + token.toLatin1()) << c.name;
        EXPECT_EQ(request.header("Content-Type"), "application/json") << c.name;
        EXPECT_EQ(request.header("x-client-id"), "quenmar") << c.name;
        EXPECT_FALSE(request.header("Origin")) << c.name;
        // Keeps a call that sends nothing from being judged by the request of the case before.
        transport->sent.clear();
    }
}

TEST_F(TeamCalls, ArgumentsRefusedBeforeSending)
{
    SyncNoteContent blank = meetingNote();
    // Makes the note invalid by its source. The sentence is then taken from validate itself, so
    // this test doesn't depend on its wording.
    blank.source = u"fax"_s;
    const QString blankSentence = issueOf([&] { blank.validate(); });
    // If the note were valid after all, the case that uses it would prove nothing.
    ASSERT_NE(blankSentence, u""_s);
    struct Case
    {
        const char *name;
        std::function<QString()> call;
        QString sentence;
    };
    // The invalid note is saved at revision -1, so two arguments are wrong, and the note's
    // sentence wins: content is checked before the revision. 2^53 - 1 is already past the range.
    // The address has 251 + 4 = 255 characters, one too many. A name of blanks, a no-break space
    // among them, is empty once trimmed.
    const std::vector<Case> cases{
        {"name of 81", [&] { return issueOfCall(client.createTeam(QString(81, u'n'), token, {})); }, checkFields},
        {"blank name", [&] { return issueOfCall(client.createTeam(u" \n\u00A0\t"_s, token, {})); }, checkFields},
        {"code of 42", [&] { return issueOfCall(client.joinTeam(code43.chopped(1), token, {})); }, checkFields},
        {"code of 44", [&] { return issueOfCall(client.joinTeam(code43 + u"x"_s, token, {})); }, checkFields},
        {"code with =", [&] { return issueOfCall(client.joinTeam(code43.chopped(1) + u"="_s, token, {})); }, checkFields},
        {"code with +", [&] { return issueOfCall(client.joinTeam(code43.chopped(1) + u"+"_s, token, {})); }, checkFields},
        {"code with /", [&] { return issueOfCall(client.joinTeam(code43.chopped(1) + u"/"_s, token, {})); }, checkFields},
        {"code with a space inside",
         [&] { return issueOfCall(client.joinTeam(code43.left(20) + u" "_s + code43.mid(21), token, {})); }, checkFields},
        {"address without @", [&] { return issueOfCall(client.inviteToTeam(teamID, u"grace.example.com"_s, token, {})); },
         checkFields},
        {"address of 255",
         [&] { return issueOfCall(client.inviteToTeam(teamID, QString(251, u'a') + u"@b.c"_s, token, {})); }, checkFields},
        {"save at -1", [&] { return issueOfCall(client.saveTeamNote(teamID, id(1), meetingNote(), -1, token, {})); },
         invalidRevision},
        {"save at 2^53 - 1",
         [&] { return issueOfCall(client.saveTeamNote(teamID, id(1), meetingNote(), 9007199254740991, token, {})); },
         invalidRevision},
        {"save of an invalid note", [&] { return issueOfCall(client.saveTeamNote(teamID, id(1), blank, -1, token, {})); },
         blankSentence},
        {"share at -1", [&] { return issueOfCall(client.shareTeamNote(teamID, id(1), -1, id(2), true, token, {})); },
         invalidRevision},
        {"unshare at 2^53 - 1",
         [&] { return issueOfCall(client.unshareTeamNote(teamID, id(1), 9007199254740991, token, {})); }, invalidRevision},
        {"token of 31 bytes", [&] { return issueOfCall(client.teams(QString(31, u't'), {})); },
         u"The account session token is invalid. Sign in again."_s},
        {"token with a space", [&] { return issueOfCall(client.closeTeam(teamID, QString(39, u't') + u" "_s, {})); },
         u"The account session token is invalid. Sign in again."_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), c.sentence) << c.name;
    // The refusals must come before the transport is used, not after a reply.
    EXPECT_TRUE(transport->sent.isEmpty());

    // The limits themselves are sent.
    transport->reply(oneTeam("team", team()));
    // The limit applies to the trimmed name: 80 letters pass although 82 characters were typed.
    EXPECT_EQ(issueOfCall(client.createTeam(u" "_s + QString(80, u'n') + u" "_s, token, {})), u""_s);
    transport->reply(noteReply("note", note(id(1), 9007199254740991)));
    // The sentence is the same as for a refused argument, so the count of requests below is what
    // shows that this one went out.
    EXPECT_EQ(issueOfCall(client.saveTeamNote(teamID, id(1), meetingNote(), 9007199254740990, token, {})),
              invalidRevision); // sent; the reply's revision is past the range
    transport->reply("{\"kind\":\"invite\",\"team\":" + teamJson(team()) + ",\"token\":\"" + code43.toLatin1() + "\"}");
    EXPECT_EQ(issueOfCall(client.inviteToTeam(teamID, u"a@b"_s, token, {})), u""_s);
    // Three calls at the limits and three requests: nothing from the table above slipped through.
    EXPECT_EQ(transport->sent.size(), 3);
}

// Replies to every action that a broken or lying service could send: the action's sentence, a
// validation's own sentence, or the invalid-response sentence; never a result.
TEST_F(TeamCalls, HostileRepliesAreRefused)
{
    const QUuid noteID = lettered(2), shared = lettered(4);
    // A deletedAt stamp marks a note as removed. The document is otherwise right, so the stamp is
    // the sole ground for refusing it.
    SyncNoteDocument removedNote = note(noteID, 3);
    removedNote.deletedAt = u"2026-01-13T10:00:00Z"_s;
    SyncNoteDocument removedCopy = note(shared, 1);
    removedCopy.deletedAt = u"2026-01-13T10:00:00Z"_s;
    SyncNoteContent renamed = meetingNote();
    renamed.title = u"Other title"_s;
    // One character added to the personal notes is enough to make the saved content differ from
    // what was sent.
    SyncNoteContent moreNotes = meetingNote();
    moreNotes.personalNotes += u"!"_s;
    SyncTeam badTeam = team();
    // A note count that decodes but that the team's own validation refuses.
    badTeam.noteCount = 501;
    QList<SyncTeam> twins = teamsOf(2);
    // The teams are valid one by one; it is the repeated ID that spoils the list.
    twins[1].id = twins[0].id;
    // One team too many, and a nameless one among them. A check of the teams before their count
    // would answer with the team's sentence instead of the list's.
    QList<SyncTeam> twentyFirstBroken = teamsOf(21);
    twentyFirstBroken[0].name.clear(); // the count is refused before any team is looked at
    QList<SyncTeam> secondBroken = teamsOf(2);
    secondBroken[1].members.clear();
    // The brackets balance, so depth is what makes this unusual. It must end in an ordinary
    // refusal, not in an exhausted stack.
    QByteArray deep(10'000, '[');
    deep += QByteArray(10'000, ']');
    const QByteArray teamBody = teamJson(team());

    // One closure for each operation with fixed arguments, so that a row can pair it with a reply.
    // The replies are built around these: save and share are called at revision 3, and share asks
    // for the copy's ID in shared.
    const auto list = [&] { return issueOfCall(client.teams(token, {})); };
    const auto read = [&] { return issueOfCall(client.teamSharedNote(teamID, noteID, token, {})); };
    // The plain note call is tried apart from the one that also gives the sharer, since both must
    // refuse a foreign note.
    const auto readNote = [&] { return issueOfCall(client.teamNote(teamID, noteID, token, {})); };
    const auto save = [&] { return issueOfCall(client.saveTeamNote(teamID, noteID, meetingNote(), 3, token, {})); };
    const auto create = [&] { return issueOfCall(client.createTeam(u"Design"_s, token, {})); };
    const auto join = [&] { return issueOfCall(client.joinTeam(code43, token, {})); };
    const auto revoke = [&] { return issueOfCall(client.revokeTeamInvite(teamID, id(201), token, {})); };
    const auto inviteCall = [&] { return issueOfCall(client.inviteToTeam(teamID, u"g@example.com"_s, token, {})); };
    const auto remove = [&] { return issueOfCall(client.removeTeamMember(teamID, id(101), token, {})); };
    const auto close = [&] { return issueOfCall(client.closeTeam(teamID, token, {})); };
    const auto share = [&] { return issueOfCall(client.shareTeamNote(teamID, noteID, 3, shared, true, token, {})); };
    const auto unshare = [&] { return issueOfCall(client.unshareTeamNote(teamID, noteID, 3, token, {})); };
    // Kind, team and code can be wrong one at a time, which lets the table show that each of them
    // is checked.
    const auto inviteReply = [&](const char *kind, const SyncTeam &t, const QString &code) -> QByteArray {
        return "{\"kind\":\"" + QByteArray(kind) + "\",\"team\":" + teamJson(t) + ",\"token\":\"" + code.toLatin1() + "\"}";
    };

    struct Case
    {
        const char *name;
        QByteArray reply;
        std::function<QString()> call;
        QString sentence;
    };
    // Rows with two faults show the order. A note at revision -1 under the wrong kind gives the
    // revision's sentence, so the document is validated before it is matched to the request. The
    // same number can fail in two ways: 2^53 as noteCount decodes and is refused by the team's
    // validation, while as a revision it doesn't decode. For a removal, done needs no team and
    // ignores one, but team without a team is refused.
    const std::vector<Case> cases{
        {"list of 20", listOf(teamsOf(20)), list, u""_s},
        {"list of 21", listOf(twentyFirstBroken), list, listInvalid},
        {"list with twins", listOf(twins), list, listInvalid},
        {"list of the wrong kind", listOf({}, "teams"), list, listInvalid},
        {"list with a broken team", listOf(secondBroken), list, teamInvalid},
        {"list without teams", "{\"kind\":\"list\"}", list, invalidResponse},
        {"list with null teams", "{\"kind\":\"list\",\"teams\":null}", list, invalidResponse},
        {"list without a kind", "{\"teams\":[]}", list, invalidResponse},
        {"list with a numeric kind", "{\"kind\":1,\"teams\":[]}", list, invalidResponse},
        {"list with extra keys", "{\"kind\":\"list\",\"teams\":[],\"next\":{\"a\":1}}", list, u""_s},
        {"list truncated", listOf(teamsOf(2)).chopped(4), list, invalidResponse},
        {"list 10,000 deep", deep, list, invalidResponse},
        {"list of invalid UTF-8", "{\"kind\":\"li\xC3\x28st\",\"teams\":[]}", list, invalidResponse},
        {"list as an array", "[]", list, invalidResponse},
        {"empty body", "", list, invalidResponse},
        {"team with noteCount 2^53",
         listOf({team()}).replace("\"noteCount\":2", "\"noteCount\":9007199254740992"), list, teamInvalid},
        {"team with storedBytes 1.5", listOf({team()}).replace("\"storedBytes\":512", "\"storedBytes\":1.5"), list,
         invalidResponse},
        {"team with storedBytes 1e400", listOf({team()}).replace("\"storedBytes\":512", "\"storedBytes\":1e400"), list,
         invalidResponse},
        {"team with storedBytes -1", listOf({team()}).replace("\"storedBytes\":512", "\"storedBytes\":-1"), list,
         teamInvalid},

        {"read", noteReply("note", note(noteID, 3), "\"00000000-0000-4000-8000-000000000101\""), read, u""_s},
        {"read of another note", noteReply("note", note(id(9), 3)), read, unavailable},
        {"read of a removed note", noteReply("note", removedNote), read, unavailable},
        {"read of the wrong kind", noteReply("team", note(noteID, 3)), read, unavailable},
        {"read of a note with a bad revision", noteReply("team", note(noteID, -1)), read, invalidRevision},
        {"read with a bad sharer", noteReply("note", note(noteID, 3), "\"Ada\""), read, invalidResponse},
        {"read without shared", "{\"kind\":\"note\"}", read, invalidResponse},
        {"read with null shared", "{\"kind\":\"note\",\"shared\":null}", read, invalidResponse},
        {"read with null note", "{\"kind\":\"note\",\"shared\":{\"note\":null}}", read, invalidResponse},
        {"read revision 2^53", noteReply("note", note(noteID, 3)).replace("\"revision\":3", "\"revision\":9007199254740992"),
         read, invalidResponse},
        {"note of another note", noteReply("note", note(id(9), 3)), readNote, unavailable},

        {"save", noteReply("note", note(noteID, 4)), save, u""_s},
        {"save at the expected revision", noteReply("note", note(noteID, 3)), save, saveNotConfirmed},
        {"save two ahead", noteReply("note", note(noteID, 5)), save, saveNotConfirmed},
        {"save with another title", noteReply("note", note(noteID, 4, renamed)), save, saveNotConfirmed},
        {"save with other notes", noteReply("note", note(noteID, 4, moreNotes)), save, saveNotConfirmed},
        {"save of another note", noteReply("note", note(id(9), 4)), save, saveNotConfirmed},
        {"save removed", noteReply("note", [&] {
             // Revision and content are what the save expects, so a removed note would be taken
             // for a success if deletedAt were not looked at.
             SyncNoteDocument d = note(noteID, 4);
             d.deletedAt = u"2026-01-13T10:00:00Z"_s;
             return d;
         }()), save, saveNotConfirmed},
        {"save of the wrong kind", noteReply("Note", note(noteID, 4)), save, saveNotConfirmed},
        {"save with a bad timestamp", noteReply("note", [&] {
             // Kind, ID, revision and content fit the save, but the time stamp doesn't parse. The
             // document's own sentence is given, not the one for an unconfirmed save.
             SyncNoteDocument d = note(noteID, 4);
             d.updatedAt = u"yesterday"_s;
             return d;
         }()), save, u"The server returned an invalid timestamp."_s},

        {"create", oneTeam("team", team(id(77))), create, u""_s},
        {"create of the wrong kind", oneTeam("invite", team()), create, teamInvalid},
        {"create of a broken team", oneTeam("invite", badTeam), create, teamInvalid},
        {"create without a team", "{\"kind\":\"team\"}", create, invalidResponse},
        {"create with a null team", "{\"kind\":\"team\",\"team\":null}", create, invalidResponse},
        {"join of another team", oneTeam("team", team(id(78))), join, u""_s},
        {"join of the wrong kind", oneTeam("done", team()), join, teamInvalid},
        {"revoke", oneTeam("team", team()), revoke, u""_s},
        {"revoke of another team", oneTeam("team", team(id(79))), revoke, teamInvalid},
        {"revoke of a broken team", oneTeam("team", badTeam), revoke, teamInvalid},

        {"invite", inviteReply("invite", team(), code43), inviteCall, u""_s},
        {"invite with a code of 42", inviteReply("invite", team(), code43.chopped(1)), inviteCall, inviteInvalid},
        {"invite with a code of 44", inviteReply("invite", team(), code43 + u"a"_s), inviteCall, inviteInvalid},
        {"invite with +", inviteReply("invite", team(), code43.chopped(1) + u"+"_s), inviteCall, inviteInvalid},
        {"invite with /", inviteReply("invite", team(), code43.chopped(1) + u"/"_s), inviteCall, inviteInvalid},
        {"invite of another team", inviteReply("invite", team(id(80)), code43), inviteCall, inviteInvalid},
        {"invite of the wrong kind", inviteReply("team", team(), code43), inviteCall, inviteInvalid},
        {"invite of a broken team", inviteReply("invite", badTeam, code43), inviteCall, teamInvalid},
        {"invite without a code", oneTeam("invite", team()), inviteCall, invalidResponse},
        {"invite with a numeric code", "{\"kind\":\"invite\",\"team\":" + teamBody + ",\"token\":43}", inviteCall,
         invalidResponse},

        {"remove: done", "{\"kind\":\"done\"}", remove, u""_s},
        {"remove: done with a foreign team", oneTeam("done", team(id(81))), remove, u""_s},
        {"remove: team", oneTeam("team", team()), remove, u""_s},
        {"remove: team without one", "{\"kind\":\"team\"}", remove, teamInvalid},
        {"remove: team null", "{\"kind\":\"team\",\"team\":null}", remove, teamInvalid},
        {"remove: another team", oneTeam("team", team(id(81))), remove, teamInvalid},
        {"remove: broken team", oneTeam("team", badTeam), remove, teamInvalid},
        {"remove: Done", "{\"kind\":\"Done\"}", remove, teamInvalid},
        {"remove: no kind", "{}", remove, invalidResponse},

        {"close", "{\"kind\":\"done\"}", close, u""_s},
        {"close: Done", "{\"kind\":\"Done\"}", close, teamInvalid},
        {"close: team", oneTeam("team", team()), close, teamInvalid},
        {"close: null kind", "{\"kind\":null}", close, invalidResponse},
        {"unshare", "{\"kind\":\"done\",\"extra\":true}", unshare, u""_s},
        {"unshare: list", "{\"kind\":\"list\"}", unshare, teamInvalid},

        {"share", noteReply("note", note(shared, 1)), share, u""_s},
        {"share at revision 2", noteReply("note", note(shared, 2)), share, copyNotConfirmed},
        {"share of the source note", noteReply("note", note(noteID, 1)), share, copyNotConfirmed},
        {"share removed", noteReply("note", removedCopy), share, copyNotConfirmed},
        {"share of the wrong kind", noteReply("done", note(shared, 1)), share, copyNotConfirmed},
        {"share of an invalid note", noteReply("note", note(shared, 1, SyncNoteContent{})), share,
         issueOf([] { SyncNoteContent{}.validate(); })},
    };
    for (const Case &c : cases) {
        transport->reply(c.reply);
        EXPECT_EQ(c.call(), c.sentence) << c.name;
    }
    // One request for each row: no call was refused before sending, and a bad reply didn't lead to
    // a second try.
    EXPECT_EQ(transport->sent.size(), qsizetype(cases.size()));
}

TEST_F(TeamCalls, RepliesReachTheCallerAsSent)
{
    QList<SyncTeam> three = teamsOf(3);
    // Puts the list out of its numbered order, so a client that sorted teams would be noticed.
    std::swap(three[0], three[2]);
    transport->reply(listOf(three));
    EXPECT_EQ(runUntilDone(client.teams(token, {})), three); // the server's order

    const QUuid noteID = lettered(2);
    const QByteArray sharedReply = noteReply("note", note(noteID, 3), "\"00000000-0000-4000-8000-000000000101\"");
    transport->reply(sharedReply);
    const SyncTeamSharedNote shared = runUntilDone(client.teamSharedNote(teamID, noteID, token, {}));
    // The sharer's ID from the reply is passed on beside the note, not folded into it.
    EXPECT_EQ(shared, (SyncTeamSharedNote{note(noteID, 3), id(101)}));
    transport->reply(sharedReply);
    // The same reply serves the plain note call, which drops the sharer.
    EXPECT_EQ(runUntilDone(client.teamNote(teamID, noteID, token, {})), shared.note);
    transport->reply(noteReply("note", note(noteID, 3), "null"));
    // A null sharer is the same as an absent one; a text that is no ID is refused, as the table
    // above shows.
    EXPECT_FALSE(runUntilDone(client.teamSharedNote(teamID, noteID, token, {})).sharedBy);

    transport->reply("{\"kind\":\"invite\",\"team\":" + teamJson(team()) + ",\"token\":\"" + code43.toLatin1() + "\"}");
    EXPECT_EQ(runUntilDone(client.inviteToTeam(teamID, u"g@example.com"_s, token, {})),
              (SyncTeamInviteResult{team(), code43}));
    transport->reply(oneTeam("team", team()));
    // The result tells two outcomes apart: the changed team when the reply's kind is team, and
    // nothing when it is done.
    EXPECT_EQ(runUntilDone(client.removeTeamMember(teamID, id(101), token, {})), team());
    transport->reply(oneTeam("done", team()));
    // The kind decides, so the team that came along with done is not handed on.
    EXPECT_EQ(runUntilDone(client.removeTeamMember(teamID, id(101), token, {})), std::nullopt);
    transport->reply(oneTeam("team", team(id(5))));
    // The server picks the ID of a new team, so unlike other team calls this one has no ID to hold
    // the reply against.
    EXPECT_EQ(runUntilDone(client.createTeam(u"Design"_s, token, {})).id, id(5));
}

TEST_F(TeamCalls, SharedNotePages)
{
    // Builds a page from note numbers in the order given, so that wrong orders can be sent. next
    // goes in as text and is left out when null.
    const auto page = [](std::initializer_list<int> ids, const char *next = nullptr) -> QByteArray {
        QByteArray items;
        for (int n : ids) {
            if (!items.isEmpty())
                items += ",";
            items += Json::write(SyncNoteSummary::fromDocument(note(id(n), 2)));
        }
        QByteArray out = "{\"kind\":\"notes\",\"notes\":{\"items\":[" + items + "]";
        if (next)
            out += ",\"nextCursor\":\"" + QByteArray(next) + "\"";
        return out + "}}";
    };
    // This sentence covers both a wrong order of items and a wrong next cursor.
    const QString cursorSentence = u"The account library cursor is invalid."_s;
    struct Case
    {
        const char *name;
        QByteArray reply;
        std::optional<QUuid> after;
        QString sentence;
    };
    // Items must ascend and lie strictly after the cursor asked for: with cursor 2, the page 3, 4
    // passes and 2, 4 fails because 2 is not after itself. A next cursor has to name the last
    // item, so 1, 2 with next 1 is refused; following it would bring item 2 again. A repeated item
    // counts as a bad page, not as a bad order.
    const std::vector<Case> cases{
        {"first page", page({1, 2}, "00000000-0000-4000-8000-000000000002"), std::nullopt, u""_s},
        {"after the cursor", page({3, 4}), id(2), u""_s},
        {"first item not after the cursor", page({2, 4}), id(2), cursorSentence},
        {"descending", page({4, 3}), std::nullopt, cursorSentence},
        {"next cursor not the last item", page({1, 2}, "00000000-0000-4000-8000-000000000001"), std::nullopt,
         cursorSentence},
        {"repeated item", page({1, 1}), std::nullopt, u"The account library page is invalid."_s},
        {"wrong kind", page({1}).replace("\"notes\",", "\"list\","), std::nullopt, u"The shared note list is invalid."_s},
        {"no page", "{\"kind\":\"notes\"}", std::nullopt, invalidResponse},
    };
    for (const Case &c : cases) {
        transport->reply(c.reply);
        EXPECT_EQ(issueOfCall(client.teamNotes(teamID, c.after, token, {})), c.sentence) << c.name;
    }
}

TEST_F(TeamCalls, TransportFailuresPassUnchanged)
{
    // A conflict must keep its type, status and code, because its text alone wouldn't give a
    // caller the status to act on.
    transport->fail(SyncHTTPFailure(409, u"revision-conflict"_s));
    try {
        runUntilDone(client.saveTeamNote(teamID, id(1), meetingNote(), 3, token, {}));
        // Without this the test would pass when nothing was thrown.
        ADD_FAILURE() << "a conflict was accepted";
    } catch (const SyncHTTPFailure &failure) {
        EXPECT_EQ(failure.status(), 409);
        EXPECT_EQ(failure.code(), u"revision-conflict"_s);
    }
    transport->fail(UsageLimitReached(UsageLimitReached::Kind::meeting, Date{1000}, false));
    // A reached usage limit also keeps its own type and isn't turned into a general failure.
    EXPECT_THROW(runUntilDone(client.teams(token, {})), UsageLimitReached);
    transport->fail(SyncHTTPFailure(302));
    // Status and description go through as they are, for a redirect here and a server error below;
    // the team call puts no sentence of its own in their place.
    EXPECT_EQ(issueOfCall(client.closeTeam(teamID, token, {})), SyncHTTPFailure(302).localizedDescription());
    transport->fail(SyncHTTPFailure(500));
    EXPECT_EQ(issueOfCall(client.createTeam(u"x"_s, token, {})), SyncHTTPFailure(500).localizedDescription());
    for (const QString &sentence : {u"The account response exceeded its size limit."_s,
                                    u"The account connection failed. Retry after checking your connection. Local changes have been kept."_s}) {
        transport->fail(NativeIssue(sentence));
        EXPECT_EQ(issueOfCall(client.teams(token, {})), sentence);
    }
}

namespace {

// A service of an older kind: shared notes only, no management.
struct SharedNotesOnly : EmptyAccountClient
{
    // The leading :: picks the helper of this file, whatever a base class may call note.
    SyncNoteDocument answer = ::note(id(30), 2);
    int reads = 0;

    QCoro::Task<SyncNoteDocument> teamNote(QUuid, QUuid noteID, QString, std::stop_token) override
    {
        // Counted before the ID is checked, so a refused read counts as well.
        ++reads;
        // Since this is a coroutine, the exception reaches the caller through the task when it is
        // awaited.
        if (noteID != answer.id)
            throw NativeIssue(unavailable);
        SyncNoteDocument copy = answer; // a returned member would be moved from
        co_return copy;
    }
};

} // namespace

TEST(TeamDefaults, AServerWithoutTeamManagement)
{
    SharedNotesOnly server;
    // Calls go through the base class, as they would from code that doesn't know which kind of
    // client it holds.
    AccountSyncClient &client = server;
    const SyncTeamSharedNote shared = runUntilDone(client.teamSharedNote(id(10), id(30), token, {}));
    // teamSharedNote is not overridden in SharedNotesOnly, yet its answer is the note from
    // teamNote. That call says nothing of who shared it, so the sharer stays empty.
    EXPECT_EQ(shared, (SyncTeamSharedNote{server.answer, std::nullopt}));
    EXPECT_EQ(issueOfTask(client.teamSharedNote(id(10), id(31), token, {})), unavailable);
    // One read for the note that was found and one for the refusal, whose sentence came through
    // unchanged.
    EXPECT_EQ(server.reads, 2);

    const QString none = u"Team management is unavailable."_s;
    // The arguments are well formed, so the one sentence expected from these calls is about the
    // missing management and not about the input.
    const std::vector<std::pair<const char *, std::function<QString()>>> calls{
        {"create", [&] { return issueOfTask(client.createTeam(u"Design"_s, token, {})); }},
        {"join", [&] { return issueOfTask(client.joinTeam(code43, token, {})); }},
        {"invite", [&] { return issueOfTask(client.inviteToTeam(id(10), u"a@b"_s, token, {})); }},
        {"revoke", [&] { return issueOfTask(client.revokeTeamInvite(id(10), id(1), token, {})); }},
        {"remove", [&] { return issueOfTask(client.removeTeamMember(id(10), id(1), token, {})); }},
        {"close", [&] { return issueOfTask(client.closeTeam(id(10), token, {})); }},
        {"share", [&] { return issueOfTask(client.shareTeamNote(id(10), id(1), 1, id(2), false, token, {})); }},
        {"unshare", [&] { return issueOfTask(client.unshareTeamNote(id(10), id(1), 1, token, {})); }},
    };
    for (const auto &[name, call] : calls)
        EXPECT_EQ(call(), none) << name;
    // Still two: none of the management calls went to the shared notes instead.
    EXPECT_EQ(server.reads, 2);
}

namespace {

// Two accounts of the loopback service, over HTTP.
struct TeamService : LoopbackCalls
{
    QString ada, grace;
    QUuid adaID, graceID;

    void SetUp() override
    {
        // Has to come first, since the accounts below are added to the service that the base sets
        // up.
        LoopbackCalls::SetUp();
        adaID = service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada"_s).id;
        graceID = service.addAccount(u"grace@example.com"_s, QString(12, u'p'), u"Grace"_s).id;
        // A token belongs to one account, so passing ada or grace to a call decides who is acting.
        ada = service.issueToken(adaID);
        grace = service.issueToken(graceID);
    }

    // Parses the body of the latest request, so it has to be read before another call is made. At
    // least one request must have been received.
    QJsonObject lastCommand() const { return QJsonDocument::fromJson(service.requests().last().body).object(); }
};

} // namespace

TEST_F(TeamService, ATeamFromCreationToClosing)
{
    const SyncTeam created = run(client->createTeam(u"  Design  "_s, ada, {}));
    EXPECT_EQ(created.name, u"Design"_s);
    EXPECT_EQ(created.ownerID, adaID);
    const ReceivedRequest &request = service.requests().last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/quenmar/teams/commands");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + ada.toLatin1());
    EXPECT_EQ(request.header("x-client-id"), "quenmar");
    EXPECT_EQ(request.body, "{\"action\":\"create\",\"name\":\"Design\"}");

    const SyncTeamInviteResult invited = run(client->inviteToTeam(created.id, u" Grace@Example.com"_s, ada, {}));
    // The address was typed with a leading space and a capital letter; the service sees the tidied
    // form.
    EXPECT_EQ(lastCommand()[u"email"_s], u"grace@example.com"_s);
    EXPECT_EQ(lastCommand()[u"teamID"_s], created.id.toString(QUuid::WithoutBraces));
    ASSERT_EQ(invited.team.invites.size(), 1);
    EXPECT_TRUE(SyncClient::validInviteCode(invited.code));
    // White space around a pasted code is trimmed before the code is checked and sent, as the next
    // check confirms.
    const SyncTeam joined = run(client->joinTeam(u"\n"_s + invited.code + u" "_s, grace, {}));
    EXPECT_EQ(lastCommand()[u"token"_s], invited.code);
    EXPECT_EQ(joined.members, (QList<SyncTeamMember>{{adaID, u"Ada"_s}, {graceID, u"Grace"_s}}));
    // Joining uses the invitation up, so it is gone from the team.
    EXPECT_TRUE(joined.invites.isEmpty());
    EXPECT_EQ(run(client->teams(grace, {})), QList<SyncTeam>{joined});

    // Ada shares one of her own notes, without her personal notes.
    const QUuid own = lettered(7), copyID = lettered(8);
    // Puts the note straight into Ada's library at revision 3, the revision that the share call
    // then has to name. Notes are kept under the ID in lower case.
    service.library(adaID).notes.insert(lower(own), {3, QJsonDocument::fromJson(Json::write(meetingNote())).object(),
                                                     u"2026-01-12T10:00:00Z"_s, u"2026-01-12T10:00:00Z"_s, {}, false});
    const SyncNoteDocument copy = run(client->shareTeamNote(created.id, own, 3, copyID, false, ada, {}));
    EXPECT_EQ(lastCommand()[u"includePersonalNotes"_s], false);
    // The copy has the ID that the caller chose, not that of the source note.
    EXPECT_EQ(copy.id, copyID);
    // The flag was false, so the personal notes are left out of the copy.
    EXPECT_EQ(copy.value.personalNotes, u""_s);

    // The share is news to Grace; Grace's joining was news to Ada.
    EXPECT_EQ(run(client->unreadInbox(grace, {})), 1);
    const SyncInboxPage news = run(client->inbox(SyncInboxScope::unread, std::nullopt, grace, {}));
    ASSERT_EQ(news.items.size(), 1);
    EXPECT_EQ(news.items[0].kind, SyncInboxKind::noteShared);
    EXPECT_EQ(news.items[0].teamID, created.id);
    EXPECT_EQ(news.items[0].noteID, copyID);
    // Reading takes the item out of the unread scope but leaves it in the inbox, which the next
    // two checks tell apart. The removal at the end relies on this: the share is then no longer
    // among the unread items.
    EXPECT_EQ(run(client->updateInbox(news.items[0].id, SyncInboxAction::read, grace, {})), 1);
    EXPECT_EQ(run(client->unreadInbox(grace, {})), 0);
    EXPECT_EQ(run(client->inbox(SyncInboxScope::inbox, std::nullopt, grace, {})).items.size(), 1);
    // value(0) gives a default item for an empty list, so a missing notice fails the comparison
    // instead of ending the test with an index out of range.
    EXPECT_EQ(run(client->inbox(SyncInboxScope::unread, std::nullopt, ada, {})).items.value(0).kind,
              SyncInboxKind::memberJoined);

    const SyncNotePage page = run(client->teamNotes(created.id, std::nullopt, grace, {}));
    // A first page is asked for by leaving the key out, not by sending null.
    EXPECT_FALSE(lastCommand().contains(u"cursor"_s));
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.items[0].id, copyID);
    // The cursor itself is excluded, so after the one note there is nothing left.
    EXPECT_TRUE(run(client->teamNotes(created.id, copyID, grace, {})).items.isEmpty());
    EXPECT_EQ(lastCommand()[u"cursor"_s], lower(copyID));
    const SyncTeamSharedNote read = run(client->teamSharedNote(created.id, copyID, grace, {}));
    EXPECT_EQ(read.sharedBy, adaID);
    EXPECT_EQ(read.note, copy);

    // Grace saves an edit; Ada's save from the old revision is a conflict the caller sees as 409.
    SyncNoteContent edited = copy.value;
    edited.title = u"Weekly sync, edited"_s;
    // The copy starts at revision 1, so a save that expects 1 makes it 2.
    const SyncNoteDocument saved = run(client->saveTeamNote(created.id, copyID, edited, 1, grace, {}));
    EXPECT_EQ(saved.revision, 2);
    EXPECT_EQ(saved.value, edited);
    // Ada still names revision 1 while the note is at 2. The save is refused rather than written
    // over Grace's edit.
    EXPECT_EQ(issueOf([&] { run(client->saveTeamNote(created.id, copyID, copy.value, 1, ada, {})); }),
              SyncHTTPFailure(409).localizedDescription());

    // A service that stores the save but reports another revision is not believed.
    service.tamper = [](QJsonObject &reply) {
        // Qt's JSON objects are values, so shared and note are copies here and have to be put back
        // from the inside out, or the reply would stay as it was.
        QJsonObject shared = reply[u"shared"_s].toObject();
        QJsonObject note = shared[u"note"_s].toObject();
        note[u"revision"_s] = note[u"revision"_s].toInteger() + 1;
        shared[u"note"_s] = note;
        reply[u"shared"_s] = shared;
    };
    // The save expects 2, so only 3 would confirm it, while the altered reply says 4.
    EXPECT_EQ(issueOf([&] { run(client->saveTeamNote(created.id, copyID, edited, 2, grace, {})); }), saveNotConfirmed);

    // Revision 3 is accepted here, so the save that the client refused to believe had in fact been
    // stored.
    run(client->unshareTeamNote(created.id, copyID, 3, ada, {}));
    // Grace removes herself. There is no team for her to see afterwards, so the result is empty.
    EXPECT_EQ(run(client->removeTeamMember(created.id, graceID, grace, {})), std::nullopt); // Grace leaves
    EXPECT_TRUE(run(client->teams(grace, {})).isEmpty());
    run(client->closeTeam(created.id, ada, {}));
    EXPECT_TRUE(run(client->teams(ada, {})).isEmpty());
    // Grace heard of the removed note, not of the closing: she had left by then.
    const SyncInboxPage unread = run(client->inbox(SyncInboxScope::unread, std::nullopt, grace, {}));
    // One item is left unread: the share was read earlier, and the closing came after she had
    // left.
    ASSERT_EQ(unread.items.size(), 1);
    EXPECT_EQ(unread.items[0].kind, SyncInboxKind::noteRemoved);
}

TEST_F(TeamService, HostileTeamRepliesOverHTTP)
{
    const SyncTeam created = run(client->createTeam(u"Design"_s, ada, {}));
    struct Case
    {
        const char *name;
        // Changes one thing in an otherwise genuine reply, so the sentence belongs to that change
        // alone.
        std::function<void(QJsonObject &)> lie;
        QString sentence;
    };
    const std::vector<Case> cases{
        {"another team's id", [](QJsonObject &r) {
             // Takes the team out, changes it and puts it back, as the value from toObject is a
             // copy.
             QJsonObject team = r[u"team"_s].toObject();
             team[u"id"_s] = lower(id(1));
             r[u"team"_s] = team;
         }, inviteInvalid},
        {"a code with padding", [](QJsonObject &r) { r[u"token"_s] = QString(r[u"token"_s].toString().chopped(1) + u"="_s); },
         inviteInvalid},
        {"no members", [](QJsonObject &r) {
             // A team without members fails its own validation, so its sentence comes before the
             // one for a bad invitation.
             QJsonObject team = r[u"team"_s].toObject();
             team[u"members"_s] = QJsonArray();
             r[u"team"_s] = team;
         }, teamInvalid},
        {"a null team", [](QJsonObject &r) { r[u"team"_s] = QJsonValue::Null; }, invalidResponse},
    };
    for (const Case &c : cases) {
        // Set before each call, so that the invitation is answered with the lie of this case.
        service.tamper = c.lie;
        EXPECT_EQ(issueOf([&] { run(client->inviteToTeam(created.id, u"g@example.com"_s, ada, {})); }), c.sentence)
            << c.name;
    }
    // The code is well formed but was not issued by the service. It passes the client's check, and
    // the refusal is the service's own 404.
    EXPECT_EQ(issueOf([&] { run(client->joinTeam(code43, grace, {})); }), SyncHTTPFailure(404).localizedDescription());
}
