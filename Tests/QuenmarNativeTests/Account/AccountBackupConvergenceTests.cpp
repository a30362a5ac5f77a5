// Two computers of one account against one loopback service: what one saves reaches the other,
// a snippet edited differently on both is reported and overwrites neither, a meeting removed on one
// stays removed there, and hostile account notes leave the local history alone.

#include "AccountBackupRig.h"

#include "QuenmarCore/Store/StoreDisk.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <cerrno>

namespace quenmar {
namespace {

using namespace quenmar::testing;
using namespace Qt::StringLiterals;

// Puts two simulated computers on one loopback service and checks where an edit, a pin, a removal
// or a bad note ends up: in each local store, in the checkpoints and in the account's library. A
// test changes a store or the service's library directly, calls pass() on one computer at a time
// and then reads back snapshots, issues and request counts. The order of the passes is part of
// each scenario, because the computer that passes later is the one that meets the other's edit. A
// pass downloads only when uptime has reached nextReceiveTime and a receiveCommit hook is set, so
// tests move the clock or clear the hook to choose the half they exercise.
TextSnippet snippetOf(const NativeSettings &settings, const QUuid &id)
{
    for (const TextSnippet &snippet : settings.snippets)
        if (snippet.id == id)
            return snippet;
    // An unknown id gives a default snippet with an empty text, so a caller comparing with the
    // expected words fails on the comparison instead of reading past the list.
    return {};
}

// GoogleTest builds a new fixture for each test, so revisions and request counts start from
// nothing. The Computer objects are locals of the test bodies and are therefore destroyed before
// the service they talk to.
struct BackupConvergence : ::testing::Test
{
    TestAccountService service;
    TestAccountService::Account ada;

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test goes on with an
        // account that was not created.
        ASSERT_TRUE(service.listen());
        ada = service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("Ada Lovelace"));
    }
};

TEST_F(BackupConvergence, WhatOneComputerSavesReachesTheOtherAndAClashingSnippetOverwritesNeither)
{
    // The second computer starts as a copy of the first one's profile once its Notepad was backed up,
    // so that both know the Notepad under one id.
    Computer a(service, ada);
    a.writeNotepad(QStringLiteral("Agenda"));
    EXPECT_FALSE(a.pass());
    a.log("A");
    Computer b(service, ada, a.profile());
    b.uptime = 5000;

    const QUuid snippetID = RecordFixtures::uuid(0x501);
    a.editSettings([&](NativeSettings &s) {
        s.dictionary.append({RecordFixtures::uuid(0x500), QStringLiteral("kwen mar"), QStringLiteral("Quenmar")});
        s.snippets.append({snippetID, QStringLiteral("sig"), QStringLiteral("Best, Ada")});
    });
    a.writeNotepad(QStringLiteral("Agenda\nShip on Friday"));
    SavedTranscript meeting = meetingNumbered(1);
    // The pin is set and marked as still to be sent. The account keeps it beside the note's value,
    // so B showing it below proves that it travelled as well as the words.
    meeting.pinned = true;
    meeting.pinPending = true;
    a.add(meeting);
    // The clock at 0 is below the next download time of 1 set on the next line, so the download is
    // not due. Both values are needed for that comparison.
    a.uptime = 0;
    a.backup->nextReceiveTime = 1; // A uploads only this time
    EXPECT_FALSE(a.pass());
    a.log("A");
    EXPECT_EQ(a.backup->status(), AccountBackupController::backedUpSentence);

    EXPECT_FALSE(b.pass());
    b.log("B");
    EXPECT_EQ(b.backup->status(), AccountBackupController::backedUpSentence);
    // One snapshot serves the checks of preferences and Notepad, so they describe the same moment
    // on B.
    const AccountBackupSnapshot onB = b.snapshot();
    ASSERT_EQ(onB.settings.dictionary.size(), 1);
    EXPECT_EQ(onB.settings.dictionary.first().written, u"Quenmar");
    EXPECT_EQ(snippetOf(onB.settings, snippetID).text, u"Best, Ada");
    EXPECT_EQ(onB.scratchpad.text, u"Agenda\nShip on Friday");
    const auto received = b.transcript(meeting.id);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->title, meeting.title);
    EXPECT_EQ(received->segments.size(), meeting.segments.size());
    EXPECT_TRUE(received->pinned);

    // Agreed on both: neither sends anything more.
    const qsizetype writes = countRequests(service, "PUT", "/api/v1/quenmar/");
    b.uptime += 60;
    EXPECT_FALSE(b.pass());
    a.uptime += 60;
    // A's gate was set to 1 above. Setting it back to 0 lets this pass download too, so the
    // unchanged count of saves covers both directions on A.
    a.backup->nextReceiveTime = 0;
    EXPECT_FALSE(a.pass());
    a.log("A");
    b.log("B");
    EXPECT_EQ(countRequests(service, "PUT", "/api/v1/quenmar/"), writes);

    // The same snippet edited differently on both computers.
    a.editSettings([&](NativeSettings &s) { s.snippets.first().text = QStringLiteral("Kind regards, Ada"); });
    b.editSettings([&](NativeSettings &s) { s.snippets.first().text = QStringLiteral("Cheers, A."); });
    // A passes first, so its wording is on the account by the time B passes. B is then the one
    // that finds a copy different from both its own text and the last agreed one; with the passes
    // swapped, the issues would appear on A.
    a.uptime += 60;
    EXPECT_FALSE(a.pass());
    a.log("A");
    b.uptime += 60;
    EXPECT_FALSE(b.pass());
    b.log("B");
    const QStringList issues = b.backup->issues();
    // The size is asserted before the two entries are indexed. One clash gives two issues in a
    // single pass: the download reports it with the Sync prefix, then the upload of the same
    // preferences reports that the cloud copy differs.
    ASSERT_EQ(issues.size(), 2) << issues.join(u'|').toStdString();
    EXPECT_EQ(issues[0], u"Sync: Preferences: Both copies changed a snippet. Review the two versions before replacing either copy.");
    EXPECT_EQ(issues[1], u"Preferences: The cloud copy differs. Review preferences below before replacing either copy.");
    EXPECT_EQ(b.backup->status(), AccountBackupController::attentionSentence);
    EXPECT_EQ(snippetOf(b.snapshot().settings, snippetID).text, u"Cheers, A.");
    // Read from the service's own JSON rather than through a computer, so the check does not
    // depend on a download. The account keeps a snippet's words under body, where the local record
    // calls them text.
    const QJsonArray onAccount = service.library(ada.id).preferences.value(QStringLiteral("snippets")).toArray();
    ASSERT_EQ(onAccount.size(), 1);
    EXPECT_EQ(onAccount.first().toObject().value(QStringLiteral("body")).toString(), u"Kind regards, Ada");
    EXPECT_EQ(snippetOf(a.snapshot().settings, snippetID).text, u"Kind regards, Ada");
}

TEST_F(BackupConvergence, AMeetingRemovedOnOneComputerStaysRemovedThere)
{
    Computer a(service, ada);
    Computer b(service, ada);
    const SavedTranscript meeting = meetingNumbered(1);
    a.add(meeting);
    EXPECT_FALSE(a.pass());
    EXPECT_FALSE(b.pass());
    ASSERT_TRUE(b.transcript(meeting.id).has_value());
    // The meeting is taken out of B's store only, and no removal goes to the account. The next
    // page of notes therefore still lists it, and the pass has to tell a meeting removed here from
    // one it has not seen yet.
    settled(b.store->removeTranscript(meeting.id));
    // Moving the clock makes another download due. Without it the meeting would stay away simply
    // because nothing was fetched, and the test would prove nothing.
    b.uptime += 60;
    EXPECT_FALSE(b.pass());
    b.log("B");
    EXPECT_FALSE(b.transcript(meeting.id).has_value());
    EXPECT_TRUE(service.library(ada.id).notes.contains(meeting.id.toString(QUuid::WithoutBraces))) << "the account copy stays";
}

// Notes an account could hold that this computer must not take, each reported under its title with
// the local copy left as it was.
TEST_F(BackupConvergence, HostileAccountNotesLeaveTheLocalRecordUntouched)
{
    Computer a(service, ada);
    // With no receive hook the pass leaves out its download half, so the meeting is simply saved
    // and both sides agree at revision 1.
    a.backup->receiveCommit = nullptr;
    const SavedTranscript meeting = meetingNumbered(1);
    a.add(meeting);
    EXPECT_FALSE(a.pass()); // uploaded at revision 1
    // This hook runs the commit at once and returns its result, without looking at the snapshot.
    // It turns downloads on and refuses nothing itself, so a rejected note was rejected by the
    // backup's own checks.
    a.backup->receiveCommit = [](AccountBackupSnapshot, AccountBackupController::Commit action) { return action(); };

    // Each case edits the JSON value of the stored note in place, as if another client had written
    // it.
    struct Case
    {
        const char *name;
        std::function<void(QJsonObject &)> change;
    };
    const QList<Case> cases = {
        {"a markup title over 200 units", [](QJsonObject &v) {
             // The tag has 28 units and the filler 200, so the title has 228, past the limit of
             // 200 named by the case.
             v.insert(QStringLiteral("title"), QString(QStringLiteral("<img src=x onerror=alert(1)>") + QString(200, u'x')));
         }},
        {"a transcript of 1,500,001 units", [](QJsonObject &v) { v.insert(QStringLiteral("finalText"), QString(1'500'001, u'a')); }},
        {"an unknown channel", [](QJsonObject &v) {
             // QJsonArray and QJsonObject are values, so segments and first are copies. The
             // changed object has to go back into the array and the array back into the note, or
             // the account would keep the old channel.
             QJsonArray segments = v.value(QStringLiteral("segments")).toArray();
             QJsonObject first = segments.at(0).toObject();
             first.insert(QStringLiteral("channel"), QStringLiteral("telepathy"));
             segments.replace(0, first);
             v.insert(QStringLiteral("segments"), segments);
         }},
    };
    for (const Case &c : cases) {
        // A reference into the service's library, so the edits below change what it serves. The
        // copy taken next holds the good note and its revision for the end of the round.
        auto &note = service.library(ada.id).notes[meeting.id.toString(QUuid::WithoutBraces)];
        const auto kept = note;
        c.change(note.value);
        // The checkpoint stands at revision 1. Raising the note to 2 makes it news to the
        // download; at the old revision the pass could take the note as already agreed and not
        // look at the bad value.
        note.revision += 1;
        a.uptime += 60;
        EXPECT_FALSE(a.pass()) << c.name;
        a.log("A");
        ASSERT_FALSE(a.backup->issues().isEmpty()) << c.name;
        // The message is cut to 200 characters because an issue may carry the oversized title of
        // the first case.
        EXPECT_TRUE(a.backup->issues().first().startsWith(u"Sync: ")) << c.name << ": " << a.backup->issues().first().left(200).toStdString();
        EXPECT_EQ(*a.transcript(meeting.id), meeting) << c.name;
        // Puts back the good value and revision 1, so each case starts from the same agreement and
        // the reply test after the loop does too.
        note = kept;
    }

    // Invalid UTF-8 in the answer: the reply itself is refused.
    const QUuid id = meeting.id;
    // The bytes are scripted because the library holds QJsonObject values, whose strings are
    // already decoded and cannot carry broken UTF-8. Other requests return nullopt and get the
    // service's normal answer.
    service.responder = [id](const ReceivedRequest &request) -> std::optional<ScriptedReply> {
        if (request.method == "GET" && request.path() == notePath(id))
            return ScriptedReply::status(200, QByteArray("{\"id\":\"") + id.toString(QUuid::WithoutBraces).toLatin1()
                                                  + "\",\"revision\":3,\"value\":{\"title\":\"\xff\xfe\"}}");
        return std::nullopt;
    };
    // The revision in the library matches the 3 in the scripted reply. The note list then
    // announces something newer than revision 1, which makes the pass ask for the note and meet
    // the broken bytes.
    service.library(ada.id).notes[meeting.id.toString(QUuid::WithoutBraces)].revision = 3;
    a.uptime += 60;
    EXPECT_FALSE(a.pass());
    ASSERT_FALSE(a.backup->issues().isEmpty());
    // The prefix still names the meeting although the reply that would carry its title could not
    // be read.
    EXPECT_TRUE(a.backup->issues().first().startsWith(u"Sync: Meeting 1: "));
    EXPECT_EQ(*a.transcript(meeting.id), meeting);
}

// Each download reads one page of the account's notes after the one before, starting over after the
// last; a meeting already here takes the pin the page gives it without its note being read again.
TEST_F(BackupConvergence, EachDownloadTakesTheNextPageOfNotesAndThePinOfAMeetingAlreadyHere)
{
    // Five notes in pages of two make pages of 2, 2 and 1, so the walk takes three downloads.
    service.notesPageSize = 2;
    Computer a(service, ada);
    a.backup->receiveCommit = nullptr;
    QList<SavedTranscript> meetings;
    // Counting down while prepending leaves meetings[0] as Meeting 1 and meetings[4] as Meeting 5.
    // Meeting 1 is also added last, which puts it first in the newest-first order.
    for (int n = 5; n >= 1; --n) {
        meetings.prepend(meetingNumbered(n));
        a.add(meetings.first());
    }
    EXPECT_FALSE(a.pass());

    Computer b(service, ada);
    const SavedTranscript third = meetings[2];
    b.add(third);
    // The hook is set aside for one pass so that B agrees on Meeting 3 through its upload half
    // alone. A download here would move the cursor before the steps below start counting.
    const AccountBackupController::ReceiveCommit commit = b.backup->receiveCommit;
    b.backup->receiveCommit = nullptr;
    EXPECT_FALSE(b.pass()); // finds the account holding it as it stands
    ASSERT_EQ(b.checkpointOf(third.id).remoteRevision, 1);
    b.backup->receiveCommit = commit;
    // Only the pin flag changes, not the note's revision, so the page is the one place where B can
    // learn of it without reading the note again.
    service.library(ada.id).notes[third.id.toString(QUuid::WithoutBraces)].pinned = true; // pinned elsewhere
    // Taken after the pass that already read the note, so any later read shows up as a difference.
    const qsizetype thirdRead = service.requestCount(notePath(third.id));

    // Sorted, so that the steps check which meetings are here and not the order in which the store
    // keeps them.
    const auto titlesHere = [&] {
        QStringList titles;
        for (const SavedTranscript &t : b.snapshot().transcripts)
            titles.append(t.title);
        titles.sort();
        return titles;
    };
    // What must hold after one pass: the cursor left for the next download, the titles in B's
    // store and the pin of Meeting 3.
    struct Step
    {
        std::optional<QUuid> cursor;
        QStringList titles;
        bool thirdPinned;
    };
    // The first page brings Meetings 1 and 2 and leaves the cursor at Meeting 2. The second holds
    // 3 and 4, so the pin arrives with it and the cursor moves to Meeting 4. The last brings 5 and
    // clears the cursor.
    const QList<Step> steps = {
        {meetings[1].id, {u"Meeting 1"_s, u"Meeting 2"_s, u"Meeting 3"_s}, false},
        {meetings[3].id, {u"Meeting 1"_s, u"Meeting 2"_s, u"Meeting 3"_s, u"Meeting 4"_s}, true},
        {std::nullopt, {u"Meeting 1"_s, u"Meeting 2"_s, u"Meeting 3"_s, u"Meeting 4"_s, u"Meeting 5"_s}, true},
    };
    for (qsizetype i = 0; i < steps.size(); ++i) {
        b.uptime += 60;
        EXPECT_FALSE(b.pass()) << i;
        EXPECT_EQ(b.backup->downloadCursor, steps[i].cursor) << i;
        EXPECT_EQ(titlesHere(), steps[i].titles) << i;
        EXPECT_EQ(b.transcript(third.id)->pinned, steps[i].thirdPinned) << i;
    }
    // The expected record is the original with only its pin set, so comparing whole records also
    // catches a changed title, segment or pending mark.
    SavedTranscript pinned = third;
    pinned.pinned = true;
    EXPECT_EQ(*b.transcript(third.id), pinned) << "only the pin changed";
    EXPECT_EQ(service.requestCount(notePath(third.id)), thirdRead) << "the pin came with the page";

    b.uptime += 60;
    EXPECT_FALSE(b.pass());
    QList<std::optional<QUuid>> asked;
    // A's requests are in this list too, but A ran without a receive hook and asked for no page,
    // so the pages found are B's.
    for (const ReceivedRequest &request : service.requests()) {
        if (request.method != "GET" || request.path() != "/api/v1/quenmar/notes")
            continue;
        // The extra 1 skips the question mark. A target without a query gives an empty remainder,
        // hence an empty cursor, which stands for the first page.
        const QString cursor = QUrlQuery(QString::fromLatin1(request.target.mid(request.path().size() + 1)))
                                   .queryItemValue(u"cursor"_s);
        asked.append(cursor.isEmpty() ? std::nullopt : std::optional(QUuid::fromString(cursor)));
    }
    EXPECT_EQ(asked, (QList<std::optional<QUuid>>{std::nullopt, meetings[1].id, meetings[3].id, std::nullopt}))
        << "after the last page the walk starts over";
}

// The download meets the account's older Notepad words while this computer's newer ones wait to go
// up: that is no agreement, and the same pass sends them.
TEST_F(BackupConvergence, NotepadWordsNewerHereAreSentAfterADownloadFindsTheAccountsOlderOnes)
{
    Computer a(service, ada);
    a.writeNotepad(u"Agenda"_s);
    EXPECT_FALSE(a.pass());
    // The Notepad is stored on the account as a note under this id, with its words in
    // personalNotes.
    const QUuid notepad = a.snapshot().scratchpad.id;
    a.writeNotepad(u"Agenda\nShip on Friday"_s);
    a.uptime += 60; // the download comes first this time
    EXPECT_FALSE(a.pass());
    a.log("A");
    EXPECT_EQ(a.backup->status(), AccountBackupController::backedUpSentence);
    const TestAccountService::StoredNote onAccount = service.library(ada.id).notes.value(notepad.toString(QUuid::WithoutBraces));
    EXPECT_EQ(onAccount.value.value(u"personalNotes"_s).toString(), u"Agenda\nShip on Friday");
    // The first pass made revision 1 and the second made exactly one save on top. Had the
    // downloaded older words counted as agreement, the revision would have stayed at 1.
    EXPECT_EQ(onAccount.revision, 2);
    EXPECT_EQ(a.checkpointOf(notepad).remoteRevision, 2);
    EXPECT_EQ(a.snapshot().scratchpad.text, u"Agenda\nShip on Friday");
}

// Both computers change the Notepad while the service is away for one of them. When it is back the
// two edits meet: reported for review, with every word kept where it was written.
TEST_F(BackupConvergence, NotepadEditsMadeOnTwoComputersWhileOneWasOfflineLoseNeitherSide)
{
    Computer a(service, ada);
    a.writeNotepad(u"Agenda"_s);
    EXPECT_FALSE(a.pass());
    // Starting from A's profile gives B the same Notepad id and checkpoint, so the later edits
    // meet on one note with a common base.
    Computer b(service, ada, a.profile());
    b.uptime = 5000;
    EXPECT_FALSE(b.pass());
    ASSERT_EQ(b.snapshot().scratchpad.text, u"Agenda");
    const QUuid notepad = b.snapshot().scratchpad.id;

    bool offline = true;
    // The token tells the computers apart, since both use one account on one service. The cut
    // below depends on A holding a different token.
    const QByteArray bearer = "Bearer " + b.account->backupConnection().token.toLatin1();
    // The hook reads offline by reference, so clearing the flag later brings the service back for
    // B without replacing the hook.
    service.responder = [&](const ReceivedRequest &request) -> std::optional<ScriptedReply> {
        if (offline && request.header("Authorization") == bearer)
            return ScriptedReply{{}, 0, true}; // the connection drops before any answer
        return std::nullopt;
    };
    const QString ours = u"Agenda\nB: book the room"_s;
    const QString theirs = u"Agenda\nA: ship on Friday"_s;
    b.writeNotepad(ours);
    b.uptime += 60;
    EXPECT_TRUE(b.pass()) << "the service is away for B: another pass after the back-off";
    b.log("B offline");
    // A saves while B is cut off, so the account moves past the revision B last agreed on before B
    // can send its own words.
    a.writeNotepad(theirs);
    a.uptime += 60;
    EXPECT_FALSE(a.pass());

    offline = false;
    b.uptime += 60;
    b.pass();
    b.log("B back");
    // A passes once more after B's return. If B had overwritten the account, A would take B's
    // words here and the checks below would fail.
    a.uptime += 60;
    a.pass();
    a.log("A");

    // Personal notes merge as one field: two different edits are a conflict for the user to settle.
    const QString onAccount =
        service.library(ada.id).notes.value(notepad.toString(QUuid::WithoutBraces)).value.value(u"personalNotes"_s).toString();
    EXPECT_EQ(onAccount, theirs) << "B wrote nothing over A's words";
    EXPECT_EQ(a.snapshot().scratchpad.text, theirs);
    EXPECT_EQ(b.snapshot().scratchpad.text, ours) << "B's words are kept";
    EXPECT_EQ(b.backup->issues(),
              (QStringList{u"Sync: Notepad: Both copies changed personal notes and formatting. Review the two versions "
                           "before replacing either copy."_s,
                           u"Notepad: The cloud copy has different edits. Synchronization will merge independent "
                           "changes; overlapping edits need review."_s}));
    EXPECT_EQ(b.backup->status(), AccountBackupController::attentionSentence);
    EXPECT_EQ(a.backup->status(), AccountBackupController::backedUpSentence) << "A holds what the account holds";
}

TEST_F(BackupConvergence, AProfileThatCannotWriteReportsTheFailureAndKeepsItsData)
{
    Computer a(service, ada);
    Computer b(service, ada);
    a.add(meetingNumbered(1));
    EXPECT_FALSE(a.pass());
    // Taken before the disk fails; B has not passed yet, so A's meeting is not in it and must not
    // be half stored afterwards.
    const AccountBackupSnapshot before = b.snapshot();
    // From here each sync fails with a read-only error. The hook is not tied to one store, so
    // nothing but B's pass should run while it is set.
    StoreDisk::setSyncing([](int, const QByteArray &) {
        errno = EROFS;
        return -1;
    });
    b.pass();
    // Cleared before the first assertion, because a failed ASSERT returns at once and would leave
    // the failing sync in place for the tests that follow.
    StoreDisk::setSyncing({});
    b.log("B");
    ASSERT_FALSE(b.backup->issues().isEmpty());
    EXPECT_TRUE(b.snapshot().transcripts == before.transcripts);
    EXPECT_TRUE(b.snapshot().settings == before.settings);
}

} // namespace
} // namespace quenmar
