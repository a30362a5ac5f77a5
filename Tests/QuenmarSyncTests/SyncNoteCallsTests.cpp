/*
 * Checks the account client's calls for preferences, instructions and notes at two levels. The
 * first fixture scripts a transport: a test queues a reply or a failure, runs a call, then
 * inspects the recorded request and the sentence a caller would get. The second signs in to a
 * loopback service and drives the client over HTTP, with `tamper` rewriting replies so that they
 * misreport what was stored. The rule running through both is that a save counts as done only when
 * the reply echoes the value with a revision exactly one higher than expected. Corrected
 * paragraphs differ, since saving them leaves the revision alone.
 */
#include "QuenmarSync/SyncHTTPFailure.h"
#include "SyncCallTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Forty characters satisfy the client's own token check, which the text "short" fails further
// down.
const QString token(40, u't');
const QString invalidRevision = u"The server returned an invalid revision."_s;
const QString preferencesNotConfirmed =
    u"The server did not confirm the expected preferences. Review the web copy before retrying."_s;
const QString meetingNotConfirmed =
    u"The server did not confirm the expected meeting. Review the web copy before retrying."_s;
const QString conflictSentence =
    u"The web copy changed. Review its latest revision before replacing it. Local changes have been kept."_s;

SyncPreferences somePreferences()
{
    return decoded<SyncPreferenceDocument>(fixture("preferences.json")).value;
}

// Timestamps are fixed and the trailing fields left empty, so replies differ in id, revision and
// content alone. A test that needs a deleted note fills in deletedAt afterwards.
SyncNoteDocument stored(const QUuid &noteID, qint64 revision, const SyncNoteContent &value)
{
    return {noteID, revision, value, u"2026-01-12T10:00:00Z"_s, u"2026-01-12T10:00:00Z"_s, {}, {}, {}, {}};
}

QJsonObject bodyOf(const SyncRequest &request)
{
    // A missing or unreadable body gives an empty object, so it shows up as a failed field
    // comparison instead of a crash.
    return QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
}

using SyncNoteCalls = RecordedCalls;

} // namespace

TEST_F(SyncNoteCalls, SavePreferencesSendsTheWriteAndConfirmsIt)
{
    const SyncPreferences value = somePreferences();
    SyncPreferences changed = value;
    // One nested text is enough to tell the values apart, which shows that the client compares the
    // echoed value in depth and does not stop at the revision.
    changed.snippets[0].body = u"2 Main St"_s;
    struct Case
    {
        const char *name;
        RecordingTransport::Outcome reply;
        QString sentence;
    };
    // The calls below pass 7 as the expected revision, so 8 is the one reply that confirms. 7
    // would mean that nothing was written, and 9 that something else was written as well.
    const std::vector<Case> cases{
        {"confirmed", Json::write(SyncPreferenceDocument{8, value}), u""_s},
        {"revision kept", Json::write(SyncPreferenceDocument{7, value}), preferencesNotConfirmed},
        {"revision + 2", Json::write(SyncPreferenceDocument{9, value}), preferencesNotConfirmed},
        {"a snippet changed", Json::write(SyncPreferenceDocument{8, changed}), preferencesNotConfirmed},
        {"stale", std::make_exception_ptr(SyncHTTPFailure(409)), conflictSentence},
        {"not JSON", QByteArray("<html>"),
         u"The account server returned an invalid response. Local changes have been kept."_s},
    };
    for (const Case &c : cases) {
        transport->outcomes = {c.reply};
        EXPECT_EQ(issueOfTask(client.savePreferences(value, 7, token, {})), c.sentence) << c.name;
    }
    // The last request belongs to the case with the HTML reply, but the cases all send the same
    // write, so it can speak for them. The prefix check also fixes the key order in the body.
    const SyncRequest &sent = transport->sent.last();
    EXPECT_EQ(sent.method, u"PUT"_s);
    EXPECT_EQ(sent.url.path(), u"/api/v1/quenmar/preferences"_s);
    EXPECT_TRUE(sent.body->startsWith("{\"expectedRevision\":7,\"value\":{"));
    EXPECT_EQ(decoded<SyncPreferences>(Json::write(bodyOf(sent)[u"value"_s])), value);

    // The table compared sentences; this block checks the type and status, which must survive so
    // that a caller can recognise a stale save. ADD_FAILURE is reached only if the call returns
    // normally.
    try {
        transport->outcomes = {std::make_exception_ptr(SyncHTTPFailure(409))};
        runUntilDone(client.savePreferences(value, 7, token, {}));
        ADD_FAILURE();
    } catch (const SyncHTTPFailure &failure) {
        EXPECT_EQ(failure.status(), 409);
    }
}

TEST_F(SyncNoteCalls, RefusalsBeforeSendingLeaveNothingSent)
{
    SyncPreferences invalid = somePreferences();
    invalid.silenceTimeoutSeconds = 3;
    SyncNoteContent blank = meetingNote();
    blank.title.clear();
    // Key and paragraph alone come to 64 + 1,999,970 = 2,000,034 bytes, past the limit of
    // 2,000,000 before any JSON is added around them.
    const QMap<QString, QString> huge{{QString(64, u'a'), QString(1'999'970, u'p')}};
    struct Case
    {
        const char *name;
        // The call is wrapped so that it runs inside the loop, where the check for an empty
        // transport follows each one and names the case that leaked a request.
        std::function<QString()> call;
        QString sentence;
    };
    // Revisions are limited at both ends. Below zero is refused, and so is 2^53 - 1, the last
    // integer up to which a double counts without gaps, even though it is itself exact. A
    // confirmed save would have to report 2^53. Page numbers out of range share the sentence of an
    // overlong query, and the query of 201 characters stays too long even when its leading space
    // is not counted.
    const std::vector<Case> cases{
        {"invalid preferences", [&] { return issueOfTask(client.savePreferences(invalid, 1, token, {})); },
         u"These preferences exceed this desktop app’s supported limits. Local preferences have been kept."_s},
        {"revision -1", [&] { return issueOfTask(client.savePreferences(somePreferences(), -1, token, {})); }, invalidRevision},
        {"revision 2^53 - 1",
         [&] { return issueOfTask(client.saveNote(id(1), meetingNote(), 9007199254740991, token, {})); }, invalidRevision},
        {"invalid note", [&] { return issueOfTask(client.saveNote(id(1), blank, 1, token, {})); },
         u"This meeting exceeds the supported note limits. The local meeting is unchanged."_s},
        {"readable revision", [&] { return issueOfTask(client.saveNoteReadable(id(1), -1, {}, token, {})); }, invalidRevision},
        {"readable over 2,000,000 bytes",
         [&] { return issueOfTask(client.saveNoteReadable(id(1), 4, huge, token, {})); },
         u"The corrected paragraphs are too large to save to the account."_s},
        {"delete revision", [&] { return issueOfTask(client.deleteNote(id(1), 9007199254740991, token, {})); },
         invalidRevision},
        {"page 10,001", [&] { return issueOfTask(client.searchNotes(CaptureMode::meeting, 10'001, u"x"_s, token, {})); },
         u"Search must be 200 characters or fewer."_s},
        {"page -1", [&] { return issueOfTask(client.searchNotes(CaptureMode::meeting, -1, u"x"_s, token, {})); },
         u"Search must be 200 characters or fewer."_s},
        {"query of 201",
         [&] { return issueOfTask(client.searchNotes(CaptureMode::meeting, 0, u" "_s + QString(201, u'q'), token, {})); },
         u"Search must be 200 characters or fewer."_s},
        {"bad token", [&] { return issueOfTask(client.note(id(1), u"short"_s, {})); },
         u"The account session token is invalid. Sign in again."_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), c.sentence) << c.name;
        EXPECT_TRUE(transport->sent.isEmpty()) << c.name;
    }
    // The body of exactly 2,000,001 bytes is refused; the limit is on the encoded bytes.
    const qsizetype frame = QByteArray("{\"expectedRevision\":4,\"readable\":{\"" + QByteArray(64, 'a') + "\":\"\"}}").size();
    const QMap<QString, QString> over{{QString(64, u'a'), QString(2'000'001 - frame, u'p')}};
    EXPECT_EQ(issueOfTask(client.saveNoteReadable(id(1), 4, over, token, {})),
              u"The corrected paragraphs are too large to save to the account."_s);
    const QMap<QString, QString> exact{{QString(64, u'a'), QString(2'000'000 - frame, u'p')}};
    // The reply repeats revision 4, the one passed in, because that is what confirms corrected
    // paragraphs.
    transport->reply(QByteArray("{\"id\":\"") + id(1).toString(QUuid::WithoutBraces).toLatin1() + "\",\"revision\":4}");
    EXPECT_EQ(issueOfTask(client.saveNoteReadable(id(1), 4, exact, token, {})), u""_s);
    // Confirms the arithmetic on the request itself: the accepted body really sits on the limit.
    EXPECT_EQ(transport->sent.last().body->size(), 2'000'000);
}

TEST_F(SyncNoteCalls, NoteReadsAndSaves)
{
    const SyncNoteContent content = meetingNote();
    // For a read, 404 is an ordinary answer meaning that there is no such note, so it becomes an
    // empty result. 403 must stay an exception, or a refused note would look like a missing one.
    transport->fail(SyncHTTPFailure(404));
    EXPECT_EQ(runUntilDone(client.note(id(1), token, {})), std::nullopt);
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/notes/00000000-0000-4000-8000-000000000001"_s);
    transport->fail(SyncHTTPFailure(403));
    EXPECT_THROW(runUntilDone(client.note(id(1), token, {})), SyncHTTPFailure);
    // A well-formed note under another id is refused, so a mixed-up reply cannot overwrite the
    // note that was asked for.
    transport->reply(Json::write(stored(id(2), 1, content)));
    EXPECT_EQ(issueOfTask(client.note(id(1), token, {})),
              u"The server returned a different meeting. Local notes are unchanged."_s);
    transport->reply(Json::write(stored(id(1), 1, content)));
    EXPECT_EQ(runUntilDone(client.note(id(1), token, {}))->value, content);

    // This reply has the right id, content and revision, so deletedAt alone is what makes the save
    // unconfirmed.
    SyncNoteDocument deleted = stored(id(1), 6, content);
    deleted.deletedAt = u"2026-01-13T10:00:00Z"_s;
    SyncNoteContent edited = content;
    edited.segments[0].text = u"Edited."_s;
    // The save expects revision 5, so 6 confirms it. Each refused reply departs from the first in
    // one respect: deletion, id, revision or the text of a turn.
    for (const auto &[reply, sentence] : std::vector<std::pair<SyncNoteDocument, QString>>{
             {stored(id(1), 6, content), u""_s},
             {deleted, meetingNotConfirmed},
             {stored(id(2), 6, content), meetingNotConfirmed},
             {stored(id(1), 7, content), meetingNotConfirmed},
             {stored(id(1), 6, edited), meetingNotConfirmed}}) {
        transport->reply(Json::write(reply));
        EXPECT_EQ(issueOfTask(client.saveNote(id(1), content, 5, token, {})), sentence);
    }
    EXPECT_EQ(transport->sent.last().method, u"PUT"_s);
    EXPECT_EQ(bodyOf(transport->sent.last())[u"expectedRevision"_s].toInteger(), 5);

    // Revision 4 matches the one passed in and confirms the paragraphs. Revision 5, which would
    // confirm an ordinary save, means here that the note moved on in the meantime.
    const QString readableOK = u"{\"id\":\"%1\",\"revision\":4}"_s.arg(id(1).toString(QUuid::WithoutBraces));
    const QString readableMoved = u"{\"id\":\"%1\",\"revision\":5}"_s.arg(id(1).toString(QUuid::WithoutBraces));
    transport->reply(readableOK.toUtf8());
    EXPECT_EQ(issueOfTask(client.saveNoteReadable(id(1), 4, {{QString(64, u'b'), u"p"_s}}, token, {})), u""_s);
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/notes/00000000-0000-4000-8000-000000000001/readable"_s);
    transport->reply(readableMoved.toUtf8());
    EXPECT_EQ(issueOfTask(client.saveNoteReadable(id(1), 4, {}, token, {})),
              u"The server did not confirm the corrected paragraphs."_s);
}

TEST_F(SyncNoteCalls, ListsSearchesPinsAndDeletes)
{
    transport->reply("{\"items\":[]}");
    runUntilDone(client.notes(std::nullopt, token, {}));
    // Without a cursor the URL carries no query at all, not an empty cursor parameter.
    EXPECT_FALSE(transport->sent.last().url.hasQuery());
    transport->reply("{\"items\":[]}");
    // The id is parsed from upper case and must be sent in lower case.
    runUntilDone(client.notes(QUuid::fromString(u"ABCDEF00-0000-4000-8000-000000000001"_s), token, {}));
    EXPECT_EQ(transport->sent.last().url.query(), u"cursor=abcdef00-0000-4000-8000-000000000001"_s);

    transport->reply("{\"items\":[],\"page\":0,\"total\":0}");
    // The raw text is longer than 200 characters, but the surrounding spaces and newline are
    // trimmed before the length is checked, so the query passes and arrives without them.
    runUntilDone(client.searchNotes(CaptureMode::dictation, 0, u"  "_s + QString(200, u'q') + u" \n"_s, token, {}));
    EXPECT_EQ(transport->sent.last().url.query(), u"kind=dictation&page=0&q="_s + QString(200, u'q'));

    // Pinning and deleting do not read the reply: text that is not JSON, or an empty body, still
    // counts as success. A failure would be rethrown by runUntilDone and fail the test.
    transport->reply("not json at all");
    runUntilDone(client.setNotePinned(id(1), true, token, {}));
    EXPECT_EQ(*transport->sent.last().body, "{\"pinned\":true}");
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/notes/00000000-0000-4000-8000-000000000001/pinned"_s);
    transport->reply("");
    runUntilDone(client.deleteNote(id(1), 3, token, {}));
    EXPECT_EQ(transport->sent.last().method, u"DELETE"_s);
    EXPECT_EQ(*transport->sent.last().body, "{\"expectedRevision\":3}");
}

TEST_F(SyncNoteCalls, InterfaceDefaultsAndTheClientsOwnCalls)
{
    EmptyAccountClient bare;
    // The calls go through a reference to the interface, as they would in code that does not know
    // the concrete client. Here each optional feature answers with a sentence of its own, which a
    // caller can show to the user.
    AccountSyncClient &withoutFeature = bare;
    EXPECT_EQ(issueOfTask(withoutFeature.saveNoteReadable(id(1), 1, {}, token, {})),
              u"Corrected paragraphs cannot be saved to this account server."_s);
    EXPECT_EQ(issueOfTask(withoutFeature.meetingAllowance(token, {})), u"Meeting allowance is unavailable."_s);
    const QString noInvitations = u"Invitations are not available."_s;
    EXPECT_EQ(issueOfTask(withoutFeature.invitationsEnabled(token, {})), noInvitations);
    EXPECT_EQ(issueOfTask(withoutFeature.sendInvitations(id(1), {u"a@b.cc"_s}, std::nullopt, token, {})), noInvitations);
    EXPECT_EQ(issueOfTask(withoutFeature.invitationStatus(u"b"_s, token, {})), noInvitations);
    EXPECT_EQ(issueOfTask(withoutFeature.retryInvitations(u"b"_s, token, {})), noInvitations);
    const QString noInstructions = u"This account server does not support custom instructions."_s;
    EXPECT_EQ(issueOfTask(withoutFeature.instructions(token, {})), noInstructions);
    EXPECT_EQ(issueOfTask(withoutFeature.saveInstructions({}, 0, token, {})), noInstructions);
    // The same interface over the real client must reach its overrides. Two calls leading to two
    // recorded requests show that neither ended in a default.
    AccountSyncClient &real = client;
    transport->reply(u"{\"id\":\"%1\",\"revision\":1}"_s.arg(id(1).toString(QUuid::WithoutBraces)).toUtf8());
    EXPECT_EQ(issueOfTask(real.saveNoteReadable(id(1), 1, {}, token, {})), u""_s);
    transport->reply("{}");
    EXPECT_EQ(issueOfTask(real.meetingAllowance(token, {})), u""_s);
    EXPECT_EQ(transport->sent.size(), 2);
}

// Against the loopback service, over HTTP.
struct SyncNoteService : LoopbackCalls
{
    // Holds the token of the signed-in account. GoogleTest builds a new fixture for each test, so
    // it is never carried over from one test to the next.
    QString session;

    void SetUp() override
    {
        // The base fixture has to be set up before signedIn, which belongs to it, is called.
        LoopbackCalls::SetUp();
        session = signedIn(u"ada@example.com"_s, u"Ada"_s);
    }
};

TEST_F(SyncNoteService, PreferencesRoundTripAndConflict)
{
    // An account with nothing saved is at revision 0, so the first save expects 0 and returns 1.
    // Repeating it with 0 is then stale and ends in the conflict sentence.
    const SyncPreferenceDocument initial = run(client->preferences(session, {}));
    EXPECT_EQ(initial.revision, 0);
    const SyncPreferenceDocument saved = run(client->savePreferences(somePreferences(), 0, session, {}));
    EXPECT_EQ(saved.revision, 1);
    EXPECT_EQ(run(client->preferences(session, {})), saved);
    EXPECT_EQ(issueOfRun(client->savePreferences(somePreferences(), 0, session, {})), conflictSentence);

    // The service would answer this save with 2, and the altered 4 makes the client reject it. The
    // write itself is kept, so the next save has to expect 2 although the caller saw an error.
    service.tamper = [](QJsonObject &reply) { reply[u"revision"_s] = 4; };
    EXPECT_EQ(issueOfRun(client->savePreferences(somePreferences(), 1, session, {})), preferencesNotConfirmed);
    service.tamper = [](QJsonObject &reply) {
        // Qt's JSON containers are values, so changing the inner copy does not touch the reply.
        // Each level has to be put back into its parent, from the snippet outwards.
        QJsonObject value = reply[u"value"_s].toObject();
        QJsonArray snippets = value[u"snippets"_s].toArray();
        QJsonObject first = snippets[0].toObject();
        first[u"body"_s] = u"changed"_s;
        snippets[0] = first;
        value[u"snippets"_s] = snippets;
        reply[u"value"_s] = value;
    };
    EXPECT_EQ(issueOfRun(client->savePreferences(somePreferences(), 2, session, {})), preferencesNotConfirmed);
}

TEST_F(SyncNoteService, InstructionsRoundTripAndConflict)
{
    const SyncInstructionsDocument initial = run(client->instructions(session, {}));
    EXPECT_EQ(initial, (SyncInstructionsDocument{0, {}}));
    SyncInstructions value;
    // One text is tied to a writing style and one to the summary, so the round trip covers both
    // kinds of target.
    value.set(u"Keep it short."_s, InstructionTarget::forStyle(WritingStyle::concise));
    value.set(u"Lead with decisions."_s, InstructionTarget::summary());
    const SyncInstructionsDocument saved = run(client->saveInstructions(value, 0, session, {}));
    EXPECT_EQ(saved, (SyncInstructionsDocument{1, value}));
    EXPECT_EQ(service.requests().last().method, "PUT");
    // A missing key would read as undefined, which is not equal to 0, so this also proves that the
    // field is sent for a first save.
    EXPECT_EQ(QJsonDocument::fromJson(service.requests().last().body).object()[u"expectedRevision"_s], 0);
    EXPECT_EQ(run(client->instructions(session, {})), saved);

    try {
        run(client->saveInstructions(value, 0, session, {}));
        ADD_FAILURE() << "a stale save was accepted";
    } catch (const SyncHTTPFailure &failure) {
        EXPECT_EQ(failure.status(), 409); // the caller's conflict path
    }
    // The revision is left as the service wrote it and the instructions are emptied, so it must be
    // the comparison of values that refuses this reply.
    service.tamper = [](QJsonObject &reply) { reply[u"value"_s] = QJsonObject{{u"styles"_s, QJsonObject()}}; };
    EXPECT_EQ(issueOfRun(client->saveInstructions(value, 1, session, {})),
              u"The server did not confirm the expected instructions. Reload them before saving again."_s);
}

TEST_F(SyncNoteService, NotesEndToEnd)
{
    const SyncNoteContent content = meetingNote();
    // Expecting revision 0 creates the note. The same call again is stale, because the note now
    // stands at 1.
    const SyncNoteDocument first = run(client->saveNote(id(1), content, 0, session, {}));
    EXPECT_EQ(first.revision, 1);
    EXPECT_EQ(issueOfRun(client->saveNote(id(1), content, 0, session, {})), conflictSentence);
    EXPECT_EQ(run(client->note(id(1), session, {}))->value, content);
    EXPECT_EQ(run(client->note(id(2), session, {})), std::nullopt);

    // Pinning and saving paragraphs both leave the revision at 1, as checked below. Otherwise they
    // would make another device's pending edit stale without any change to the note's content.
    run(client->setNotePinned(id(1), true, session, {}));
    EXPECT_EQ(run(client->note(id(1), session, {}))->pinned, true);
    run(client->saveNoteReadable(id(1), 1, {{QString(64, u'c'), u"Hello, all."_s}}, session, {}));
    const SyncNoteDocument withReadable = *run(client->note(id(1), session, {}));
    EXPECT_EQ(withReadable.revision, 1);
    EXPECT_EQ(withReadable.readable->value(QString(64, u'c')), u"Hello, all."_s);

    // Each function spoils one thing in an otherwise correct reply. The service has already
    // counted the save, so adding 1 in the second entry puts the revision two above the expected
    // one.
    const std::vector<std::pair<const char *, std::function<void(QJsonObject &)>>> lies{
        {"another id", [](QJsonObject &r) { r[u"id"_s] = id(9).toString(QUuid::WithoutBraces); }},
        {"revision + 2", [](QJsonObject &r) { r[u"revision"_s] = r[u"revision"_s].toInteger() + 1; }},
        {"deleted", [](QJsonObject &r) { r[u"deletedAt"_s] = u"2026-01-13T10:00:00Z"_s; }},
        {"one turn changed",
         [](QJsonObject &r) {
             QJsonObject value = r[u"value"_s].toObject();
             QJsonArray segments = value[u"segments"_s].toArray();
             QJsonObject turn0 = segments[0].toObject();
             turn0[u"text"_s] = u"Changed."_s;
             segments[0] = turn0;
             value[u"segments"_s] = segments;
             r[u"value"_s] = value;
         }},
    };
    // Tracks what the service really holds. It starts at 1 and rises with each of the four
    // rejected saves, so it ends at 5, the revision that the paragraph save and the deletion below
    // must name.
    qint64 revision = 1;
    for (const auto &[name, lie] : lies) {
        service.tamper = lie;
        EXPECT_EQ(issueOfRun(client->saveNote(id(1), content, revision, session, {})), meetingNotConfirmed) << name;
        ++revision; // the service stored the write before it lied about it
    }
    // Paragraphs are confirmed by an unchanged revision, so a rise of 1 is already enough to
    // refuse the reply.
    service.tamper = [](QJsonObject &r) { r[u"revision"_s] = r[u"revision"_s].toInteger() + 1; };
    EXPECT_EQ(issueOfRun(client->saveNoteReadable(id(1), revision, {}, session, {})),
              u"The server did not confirm the corrected paragraphs."_s);

    // The tampering is still active, but deletion does not depend on the reply's content. The note
    // then reads as absent, just like one that was never saved.
    run(client->deleteNote(id(1), revision, session, {}));
    EXPECT_EQ(run(client->note(id(1), session, {})), std::nullopt);
    const auto removal = std::find_if(service.requests().begin(), service.requests().end(),
                                      [](const ReceivedRequest &r) { return r.method == "DELETE"; });
    ASSERT_NE(removal, service.requests().end());
    EXPECT_EQ(removal->body, "{\"expectedRevision\":" + QByteArray::number(revision) + "}");
}

TEST_F(SyncNoteService, PagingVisitsEveryNoteOnceInOrder)
{
    QList<QUuid> ids;
    for (int i = 0; i < 120; ++i) {
        const QUuid noteID = QUuid::createUuid();
        ids.append(noteID);
        SyncNoteContent content = dictationNote();
        content.title = u"Note %1"_s.arg(i);
        run(client->saveNote(noteID, content, 0, session, {}));
    }
    // Sorting by the textual form states the expected order outright, without relying on how QUuid
    // compares its values.
    std::sort(ids.begin(), ids.end(), [](const QUuid &a, const QUuid &b) {
        return a.toString(QUuid::WithoutBraces) < b.toString(QUuid::WithoutBraces);
    });
    QList<QUuid> visited;
    std::optional<QUuid> cursor;
    int pages = 0;
    // The first request has no cursor, and each later one passes the cursor of the page before.
    // The cap of 10 stops a cursor that never runs out, after which the page count fails the test.
    do {
        const SyncNotePage page = run(client->notes(cursor, session, {}));
        for (const SyncNoteSummary &item : page.items)
            visited.append(item.id);
        cursor = page.nextCursor;
        ++pages;
    } while (cursor && pages < 10);
    // 120 notes arrive as pages of 50, 50 and 20. Comparing the full list catches a note skipped
    // or repeated where two pages meet.
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(visited, ids);

    // Search pages count from zero and hold ten notes here, so page 11 covers notes 111 to 120 and
    // is the last full one.
    const SyncNoteSearchPage found = run(client->searchNotes(CaptureMode::dictation, 11, u"note"_s, session, {}));
    EXPECT_EQ(found.total, 120);
    EXPECT_EQ(found.items.size(), 10);
    // The same query under the other kind finds nothing, so the filter by kind applies as well as
    // the text.
    EXPECT_TRUE(run(client->searchNotes(CaptureMode::meeting, 0, u"note"_s, session, {})).items.isEmpty());

    // These alter the first page, which is full. The first entry repeats an item as number 51, the
    // second reverses the order, and the third points the cursor at the page's first note, which
    // would fetch notes again that were already listed.
    const std::vector<std::pair<const char *, std::function<void(QJsonObject &)>>> lies{
        {"51 items",
         [](QJsonObject &r) {
             QJsonArray items = r[u"items"_s].toArray();
             items.append(items[0]);
             r[u"items"_s] = items;
         }},
        {"descending",
         [](QJsonObject &r) {
             QJsonArray items = r[u"items"_s].toArray();
             QJsonArray reversed;
             for (qsizetype i = items.size() - 1; i >= 0; --i)
                 reversed.append(items[i]);
             r[u"items"_s] = reversed;
         }},
        {"wrong cursor", [](QJsonObject &r) { r[u"nextCursor"_s] = r[u"items"_s].toArray()[0].toObject()[u"id"_s]; }},
    };
    for (const auto &[name, lie] : lies) {
        service.tamper = lie;
        const QString sentence = issueOfRun(client->notes(std::nullopt, session, {}));
        // Either sentence is accepted because one change can break two rules: reversing the items,
        // for example, also changes which note is last and so no longer fits the cursor.
        EXPECT_TRUE(sentence == u"The account library page is invalid."_s || sentence == u"The account library cursor is invalid."_s)
            << name << ": " << sentence.toStdString();
    }
}
