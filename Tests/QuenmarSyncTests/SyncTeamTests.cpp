/*
 * Checks the rules of a sync team and of the editor draft that lies over one of its shared notes.
 * Small builders make a valid value, most cases bend one part of it, and the resulting error text
 * is compared with the expected sentence. The team tests cover size limits, strict decoding from
 * JSON and equality. The draft tests go on to change detection, the content a draft yields, its
 * hashed key, the check on restoring it and its stored form. The sentences matter as much as the
 * failures, because they tell a decoding error from a broken rule.
 */
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncTeam.h"
#include "QuenmarSync/SyncTeamDraft.h"
#include "SyncDocumentTesting.h"

#include <QCryptographicHash>
#include <QRegularExpression>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

const QString teamInvalid = u"The team response is invalid."_s;
// A wrong owner, team or note, an overlong text and a removed base share this sentence. A broken
// revision in the base has its own, which lets RestoreCheck see which check ran first.
const QString draftSentence = u"This editor draft belongs to a different account or note, or exceeds its limits."_s;
const QString emoji = u"\U0001F600"_s; // two UTF-16 units

SyncTeamMember member(int n)
{
    return {id(100 + n), u"Member %1"_s.arg(n)};
}

SyncTeamInvite invite(int n)
{
    return {id(200 + n), u"guest%1@example.com"_s.arg(n), u"2026-04-01T00:00:00Z"_s, SyncTeamInviteDelivery::sent};
}

// The owner is id(101), the id of member(1), so the owner is on the list as soon as there is one
// member. The defaults give two members and one invitation, which the validation cases rely on
// when they index members[1] and invites[0].
SyncTeam team(int members = 2, int invites = 1)
{
    QList<SyncTeamMember> people;
    for (int i = 1; i <= members; ++i)
        people.append(member(i));
    QList<SyncTeamInvite> pending;
    for (int i = 1; i <= invites; ++i)
        pending.append(invite(i));
    return SyncTeam(id(10), u"Design"_s, 3, id(101), people, pending, 4096);
}

template<class F>
SyncTeam changed(F change, SyncTeam t = team())
{
    change(t);
    return t;
}

} // namespace

TEST(SyncTeam, ValidationRules)
{
    struct Case
    {
        const char *name;
        SyncTeam team;
        // Some odd teams are meant to pass: an owner outside the member list, two members with one
        // id, and an expiry that is no date. Tightening validation would turn these cases.
        bool valid;
    };
    // Limits come in pairs, the last accepted value and the first refused one. Lengths count
    // UTF-16 units and are taken before trimming: 79 letters and an emoji make 81 units, and a
    // space on either side of 79 letters makes 81 too, both over 80. The addresses add the four
    // characters of "@b.c", so 250 + 4 = 254 passes and 251 + 4 = 255 fails.
    const std::vector<Case> cases{
        {"ordinary", team(), true},
        {"50 members, 50 invitations", team(50, 50), true},
        {"51 members", team(51, 0), false},
        {"51 invitations", team(1, 51), false},
        {"no members", team(0, 1), false},
        {"no invitations", team(1, 0), true},
        {"name of 80", changed([](SyncTeam &t) { t.name = QString(80, u'n'); }), true},
        {"name of 81", changed([](SyncTeam &t) { t.name = QString(81, u'n'); }), false},
        {"name of spaces and line breaks", changed([](SyncTeam &t) { t.name = u" \n\t\u2028 "_s; }), false},
        {"spaces around count", changed([](SyncTeam &t) { t.name = u" "_s + QString(79, u'n') + u" "_s; }), false},
        {"79 units and an emoji", changed([](SyncTeam &t) { t.name = QString(79, u'n') + emoji; }), false},
        {"noteCount 0", changed([](SyncTeam &t) { t.noteCount = 0; }), true},
        {"noteCount 500", changed([](SyncTeam &t) { t.noteCount = 500; }), true},
        {"noteCount 501", changed([](SyncTeam &t) { t.noteCount = 501; }), false},
        {"noteCount -1", changed([](SyncTeam &t) { t.noteCount = -1; }), false},
        {"storedBytes 0", changed([](SyncTeam &t) { t.storedBytes = 0; }), true},
        {"storedBytes -1", changed([](SyncTeam &t) { t.storedBytes = -1; }), false},
        {"storedBytes huge", changed([](SyncTeam &t) { t.storedBytes = std::numeric_limits<qint64>::max(); }), true},
        {"member name of 100", changed([](SyncTeam &t) { t.members[1].displayName = QString(100, u'm'); }), true},
        {"member name of 101", changed([](SyncTeam &t) { t.members[1].displayName = QString(101, u'm'); }), false},
        {"member name 99 and an emoji",
         changed([](SyncTeam &t) { t.members[1].displayName = QString(99, u'm') + emoji; }), false},
        {"member name of one space", changed([](SyncTeam &t) { t.members[0].displayName = u" "_s; }), false},
        {"address a@b", changed([](SyncTeam &t) { t.invites[0].email = u"a@b"_s; }), true},
        {"address without @", changed([](SyncTeam &t) { t.invites[0].email = u"guest.example.com"_s; }), false},
        {"address of 254", changed([](SyncTeam &t) { t.invites[0].email = QString(250, u'a') + u"@b.c"_s; }), true},
        {"address of 255", changed([](SyncTeam &t) { t.invites[0].email = QString(251, u'a') + u"@b.c"_s; }), false},
        {"owner not a member", changed([](SyncTeam &t) { t.ownerID = id(999); }), true},
        {"members share an id", changed([](SyncTeam &t) { t.members[1].id = t.members[0].id; }), true},
        {"expiry not a date", changed([](SyncTeam &t) { t.invites[0].expiresAt = u"soon"_s; }), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(issueOf([&] { c.team.validate(); }), c.valid ? u""_s : teamInvalid) << c.name;
}

TEST(SyncTeam, DecodesStrictly)
{
    const SyncTeam t = team();
    EXPECT_EQ(decoded<SyncTeam>(Json::write(t)), t);
    const QByteArray good = R"({"id":"00000000-0000-4000-8000-000000000010","name":"Design",)"
                            R"("ownerID":"00000000-0000-4000-8000-000000000101",)"
                            R"("members":[{"id":"00000000-0000-4000-8000-000000000101","displayName":"Ada"}],)"
                            R"("invites":[{"id":"00000000-0000-4000-8000-000000000201","email":"g@e.com",)"
                            R"("expiresAt":"2026-04-01T00:00:00Z","delivery":"not-sent"}],)"
                            R"("noteCount":3,"storedBytes":4096,"extra":[1,2]})";
    const SyncTeam read = decoded<SyncTeam>(good);
    EXPECT_EQ(read.invites[0].delivery, SyncTeamInviteDelivery::notSent);
    EXPECT_EQ(read.noteCount, 3);

    // Copies the good text first, because QByteArray::replace works in place, and changes every
    // occurrence. A pattern that is not found leaves the text as it was, so the patterns must
    // follow any edit of the good text, above all in the cases that expect success.
    const auto replaced = [&](const char *from, const char *to) { return QByteArray(good).replace(from, to); };
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString sentence; // "" decodes and validates
    };
    // The edits keep the JSON well formed where a type is under test: members becomes {"a":...}
    // with its closing bracket swapped too, and the old invites array moves under the ignored key
    // x. Delivery may be absent or null, but an unknown spelling is refused, and case counts. A
    // noteCount of 2^53 gives the team sentence because it is above 500, while the same number of
    // stored bytes passes.
    const std::vector<Case> cases{
        {"no delivery", replaced(R"(,"delivery":"not-sent")", ""), u""_s},
        {"null delivery", replaced(R"("not-sent")", "null"), u""_s},
        {"unknown delivery", replaced(R"("not-sent")", R"("Sent")"), u"decoding error"_s},
        {"delivery a number", replaced(R"("not-sent")", "1"), u"decoding error"_s},
        {"no id", replaced(R"("id":"00000000-0000-4000-8000-000000000010",)", ""), u"decoding error"_s},
        {"id not a UUID", replaced("00000000-0000-4000-8000-000000000010", "team-10"), u"decoding error"_s},
        {"null name", replaced(R"("Design")", "null"), u"decoding error"_s},
        {"name a number", replaced(R"("Design")", "7"), u"decoding error"_s},
        {"no ownerID", replaced(R"("ownerID")", R"("owner")"), u"decoding error"_s},
        {"members an object", replaced(R"("members":[)", R"("members":{"a":)").replace("}],\"invites", "}},\"invites"),
         u"decoding error"_s},
        {"null invites", replaced(R"("invites":[)", R"("invites":null,"x":[)"), u"decoding error"_s},
        {"member without a name", replaced(R"(,"displayName":"Ada")", ""), u"decoding error"_s},
        {"invite without expiry", replaced(R"(,"expiresAt":"2026-04-01T00:00:00Z")", ""), u"decoding error"_s},
        {"no noteCount", replaced(R"("noteCount":3,)", ""), u"decoding error"_s},
        {"null storedBytes", replaced(R"("storedBytes":4096)", R"("storedBytes":null)"), u"decoding error"_s},
        {"noteCount -1", replaced(R"("noteCount":3)", R"("noteCount":-1)"), teamInvalid},
        {"noteCount 2^53", replaced(R"("noteCount":3)", R"("noteCount":9007199254740992)"), teamInvalid},
        {"storedBytes 2^53", replaced(R"("storedBytes":4096)", R"("storedBytes":9007199254740992)"), u""_s},
        {"noteCount 1.5", replaced(R"("noteCount":3)", R"("noteCount":1.5)"), u"decoding error"_s},
        {"storedBytes 1e400", replaced(R"("storedBytes":4096)", R"("storedBytes":1e400)"), u"decoding error"_s},
        {"storedBytes a text", replaced(R"("storedBytes":4096)", R"("storedBytes":"4096")"), u"decoding error"_s},
        {"truncated", good.chopped(5), u"decoding error"_s},
        {"invalid UTF-8", replaced("Design", "De\xff\xfegn"), u"decoding error"_s},
    };
    for (const Case &c : cases) {
        // Decoding and validation run in one call, so the sentence shows which of the two refused
        // the bytes.
        EXPECT_EQ(issueOf([&] { decoded<SyncTeam>(c.bytes).validate(); }), c.sentence) << c.name;
    }
}

TEST(SyncTeam, Equality)
{
    const SyncTeam t = team(3, 2);
    SyncTeam reordered = t;
    std::swap(reordered.members[0], reordered.members[1]);
    EXPECT_NE(reordered, t);
    SyncTeam shorter = t;
    shorter.invites.removeLast();
    EXPECT_NE(shorter, t);
    // The composed U+00E9 and the letter e followed by U+0301 are different code units for the
    // same text, so names must be compared by canonical equivalence and not unit by unit.
    SyncTeam composed = t;
    composed.name = u"Caf\u00E9"_s;
    SyncTeam decomposed = t;
    decomposed.name = u"Cafe\u0301"_s;
    EXPECT_EQ(composed, decomposed);
    SyncTeam undelivered = t;
    undelivered.invites[0].delivery.reset();
    EXPECT_NE(undelivered, t);
    SyncTeam counted = t;
    counted.storedBytes += 1;
    EXPECT_NE(counted, t);
    EXPECT_NE((SyncTeamInviteResult{t, u"a"_s}), (SyncTeamInviteResult{t, u"b"_s}));
    EXPECT_NE((SyncTeamSharedNote{{}, id(1)}), (SyncTeamSharedNote{{}, std::nullopt}));
}

namespace {

const QString owner = u"https://accounts.example.com/ABCDEF00-0000-4000-8000-000000000001"_s;

SyncNoteDocument sharedCopy(qint64 revision = 4)
{
    SyncNoteContent content = meetingNote();
    content.personalNotes = u"Bring the numbers."_s;
    content.personalNotesFormatting = TextFormatting{{TextFormatting::Run{0, 5, true}}};
    return {id(30), revision, content, u"2026-01-12T10:00:00Z"_s, u"2026-01-12T10:00:00Z"_s, {}, {}, {}, {}};
}

} // namespace

TEST(SyncTeamDraft, ChangesAndContent)
{
    SyncTeamDraft draft = SyncTeamDraft::over(owner, id(10), sharedCopy());
    EXPECT_FALSE(draft.changed());
    EXPECT_EQ(draft.value(), draft.base.value); // formatting included
    EXPECT_EQ(draft.title, u"Weekly sync"_s);
    // Typing the old title back makes the draft unchanged again, so changed() has to compare with
    // the base and not remember that an edit took place.
    draft.title = u"Renamed"_s;
    EXPECT_TRUE(draft.changed());
    draft.title = u"Weekly sync"_s;
    EXPECT_FALSE(draft.changed());
    draft.notes = u"Bring the numbers!"_s;
    EXPECT_TRUE(draft.changed());

    // A title that differs from the base only in its Unicode form does not count as an edit.
    SyncTeamDraft accented = SyncTeamDraft::over(owner, id(10), sharedCopy());
    accented.base.value.title = u"Caf\u00E9"_s;
    accented.title = u"Cafe\u0301"_s;
    EXPECT_FALSE(accented.changed());

    SyncTeamDraft edited = SyncTeamDraft::over(owner, id(10), sharedCopy());
    edited.title = u"New title"_s;
    edited.notes = u"Bring all the numbers."_s;
    // The expected content is the base with title and notes swapped in. The formatting is carried
    // over by replacingText, which needs the old notes as well as the new ones and takes the old
    // ones from the draft's base.
    SyncNoteContent expected = edited.base.value;
    expected.title = edited.title;
    expected.personalNotesFormatting =
        edited.base.value.personalNotesFormatting->replacingText(edited.base.value.personalNotes, edited.notes);
    expected.personalNotes = edited.notes;
    EXPECT_EQ(edited.value(), expected);

    SyncTeamDraft plain = SyncTeamDraft::over(owner, id(10), sharedCopy());
    plain.base.value.personalNotesFormatting.reset();
    plain.notes = u"Other"_s;
    SyncNoteContent plainExpected = plain.base.value;
    plainExpected.personalNotes = u"Other"_s;
    EXPECT_EQ(plain.value(), plainExpected);
    EXPECT_FALSE(plain.value().personalNotesFormatting);
}

TEST(SyncTeamDraft, KeyNamesAccountTeamAndNote)
{
    const SyncTeamDraft draft = SyncTeamDraft::over(owner, id(10), sharedCopy());
    const QString key = draft.key();
    // SHA-256 gives 32 bytes, hence 64 hex digits. \A and \z anchor the whole string, where a
    // plain $ would let a trailing line break through.
    EXPECT_TRUE(QRegularExpression(u"\\A[0-9a-f]{64}\\z"_s).match(key).hasMatch()) << key.toStdString();
    // The hashed text is four parts joined by line breaks: a fixed prefix, the owner, the team id
    // and the note id. Another order, separator or spelling would give the same draft a different
    // key.
    const QByteArray text = "team-editor\n" + owner.toUtf8() + "\n00000000-0000-4000-8000-000000000010\n"
                            "00000000-0000-4000-8000-000000000030";
    EXPECT_EQ(key, QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
    // The ids used above contain digits only and look the same in either case. QUuid prints lower
    // case, so it takes an id with letters to show that the key spells ids in upper case.
    const QUuid lettered = QUuid::fromString(u"ABCDEF00-0000-4000-8000-0000000000AA"_s);
    const QByteArray upper = "team-editor\no\nABCDEF00-0000-4000-8000-0000000000AA\nABCDEF00-0000-4000-8000-0000000000AA";
    EXPECT_EQ(SyncTeamDraft::key(u"o"_s, lettered, lettered),
              QString::fromLatin1(QCryptographicHash::hash(upper, QCryptographicHash::Sha256).toHex()));
    // Lowering the text alters only the ids, since the prefix and the owner o are lower case
    // already.
    EXPECT_NE(SyncTeamDraft::key(u"o"_s, lettered, lettered),
              QString::fromLatin1(QCryptographicHash::hash(upper.toLower(), QCryptographicHash::Sha256).toHex()));

    EXPECT_NE(SyncTeamDraft::key(owner + u"x"_s, id(10), id(30)), key);
    EXPECT_NE(SyncTeamDraft::key(owner, id(11), id(30)), key);
    EXPECT_NE(SyncTeamDraft::key(owner, id(10), id(31)), key);
    // Base, title and notes stay out of the key, so a draft keeps it through edits and a newer
    // revision.
    SyncTeamDraft rebased = draft;
    rebased.base = sharedCopy(9);
    rebased.title = u"x"_s;
    rebased.notes = u"y"_s;
    EXPECT_EQ(rebased.key(), key);
}

TEST(SyncTeamDraft, RestoreCheck)
{
    struct Case
    {
        const char *name;
        std::function<void(SyncTeamDraft &)> change;
        QString sentence;
    };
    // Only the last case has a draft that meets its own rules over a broken base, which is when
    // the base's own error comes through.
    const std::vector<Case> cases{
        {"as stored", [](SyncTeamDraft &) {}, u""_s},
        {"title of 200", [](SyncTeamDraft &d) { d.title = QString(200, u't'); }, u""_s},
        {"title of 201", [](SyncTeamDraft &d) { d.title = QString(201, u't'); }, draftSentence},
        {"notes of 100,000", [](SyncTeamDraft &d) { d.notes = QString(100'000, u'n'); }, u""_s},
        {"notes of 100,001", [](SyncTeamDraft &d) { d.notes = QString(100'001, u'n'); }, draftSentence},
        {"another account", [](SyncTeamDraft &d) { d.owner += u"x"_s; }, draftSentence},
        {"another team", [](SyncTeamDraft &d) { d.teamID = id(11); }, draftSentence},
        {"another note", [](SyncTeamDraft &d) { d.base.id = id(31); }, draftSentence},
        // The draft's own rules come first, even over a base that is broken as well.
        {"removed base", [](SyncTeamDraft &d) {
             d.base.deletedAt = u"2026-01-13T10:00:00Z"_s;
             d.base.revision = -1;
         }, draftSentence},
        {"long title over a broken base", [](SyncTeamDraft &d) {
             d.title = QString(201, u't');
             d.base.revision = -1;
         }, draftSentence},
        {"broken base", [](SyncTeamDraft &d) { d.base.revision = -1; }, u"The server returned an invalid revision."_s},
    };
    for (const Case &c : cases) {
        SyncTeamDraft draft = SyncTeamDraft::over(owner, id(10), sharedCopy());
        c.change(draft);
        // Checking must leave the draft as it was, whether it passes or throws, so a refused draft
        // still holds what was typed.
        const SyncTeamDraft before = draft;
        EXPECT_EQ(issueOf([&] { draft.validate(owner, id(10), id(30)); }), c.sentence) << c.name;
        EXPECT_EQ(draft, before) << c.name;
    }
}

TEST(SyncTeamDraft, StoredForm)
{
    SyncTeamDraft draft = SyncTeamDraft::over(owner, id(10), sharedCopy());
    draft.notes = u"Typed after a crash."_s;
    const QByteArray bytes = Json::write(draft);
    EXPECT_EQ(decoded<SyncTeamDraft>(bytes), draft);
    for (const char *key : {"owner", "teamID", "base", "title", "notes"}) {
        QByteArray without = bytes;
        // The key is renamed and its value kept, so the text stays valid JSON and the error comes
        // from the missing key. Every occurrence is renamed, including a key of the same name
        // inside the base.
        without.replace(QByteArray("\"" + QByteArray(key) + "\":"), QByteArray("\"_" + QByteArray(key) + "\":"));
        EXPECT_EQ(issueOf([&] { decoded<SyncTeamDraft>(without); }), u"decoding error"_s) << key;
    }
    EXPECT_EQ(issueOf([&] { decoded<SyncTeamDraft>(QByteArray(bytes).replace("\"title\":\"Weekly sync\"", "\"title\":3")); }),
              u"decoding error"_s);
}
