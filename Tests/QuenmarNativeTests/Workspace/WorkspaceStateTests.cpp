/*
 * Tests how WorkspaceState keeps the selection, the pages and the search in step with an AppModel
 * backed by an open store. A test changes the model, or sets the state's fields directly, and then
 * calls refresh(), which applies what the change means and reports it. Records reach the model
 * only through store snapshots, so the rig appends or removes in the store and then applies a
 * snapshot. The last test leaves WorkspaceState aside and checks pinning through the model.
 */
#include "../NativeFakes.h"

#include "QuenmarNative/Settings/DictionaryImportDraft.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include "QuenmarCore/Store/NativeStore.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

// n is written in hex, so id(1000) starts with 000003E8. Equal numbers give equal identifiers,
// which lets a test name a record without keeping it.
QUuid id(uint n)
{
    return QUuid::fromString(QStringLiteral("%1-7A1B-4C2D-8E3F-A1B2C3D4E5F6").arg(n, 8, 16, QLatin1Char('0')).toUpper());
}

// Each record has "Item" in its title and "budget" in its text, so either word as a query matches
// the whole history.
SavedTranscript record(uint n, CaptureMode mode, double created)
{
    SavedTranscript t;
    t.id = id(n);
    t.mode = mode;
    t.createdAt = Date{created};
    t.title = QStringLiteral("Item %1").arg(n);
    t.text = QStringLiteral("Call back on 12 March – budget %1").arg(n);
    t.delivery = QStringLiteral("Saved");
    return t;
}

// A model with an open store holding `dictations` dictations (newest first) and `meetings` meetings.
struct StateRig
{
    ModelRig rig;
    // Members are built in declaration order, so rig must stay above this reference, which is
    // bound to the model that rig holds.
    AppModel &model = *rig.model;

    StateRig(int dictations, int meetings)
    {
        rig.load();
        // Record 0 is the newest, so a record's number is also its position in the list. Meetings
        // are numbered from 1000 to keep their identifiers apart from those of the dictations.
        for (int n = 0; n < dictations; ++n)
            runUntilDone(model.store()->append(record(uint(n), CaptureMode::dictation, 1e6 - n), true));
        for (int n = 0; n < meetings; ++n)
            runUntilDone(model.store()->append(record(uint(1000 + n), CaptureMode::meeting, 1e6 - n), true));
        publish();
    }
    // The appends went to the store alone; applying its snapshot is what gives the model its
    // history.
    void publish() { model.applyStoreSnapshot(runUntilDone(model.store()->snapshot()), false); }
    // The removal itself yields the store's new snapshot, so no second request is needed before
    // the model is brought up to date.
    void remove(const QUuid &which)
    {
        model.applyStoreSnapshot(runUntilDone(model.store()->removeTranscript(which)), false);
    }
};

} // namespace

TEST(WorkspaceState, InitialSelectionOpensTheBrowserOnItsPage)
{
    StateRig s(30, 0);
    // id(23) is the 24th newest, at position 23, and 23 / 10 puts it on page index 2.
    WorkspaceState at24(s.model, std::nullopt, id(23));
    EXPECT_TRUE(at24.browsingHistory);
    EXPECT_EQ(at24.historyPage, 2);
    EXPECT_EQ(at24.selectedHistory()->id, id(23));
    // An identifier that is not in the history still opens the browser, but on the first page and
    // with nothing selected.
    WorkspaceState unknown(s.model, std::nullopt, id(999));
    EXPECT_TRUE(unknown.browsingHistory);
    EXPECT_EQ(unknown.historyPage, 0);
    EXPECT_EQ(unknown.selectedHistory(), std::nullopt);
    WorkspaceState plain(s.model);
    EXPECT_FALSE(plain.browsingHistory);
    EXPECT_TRUE(plain.followingDictation);
}

TEST(WorkspaceState, PageSwitchesAndSearchResetTheBrowser)
{
    StateRig s(12, 3);
    WorkspaceState state(s.model);
    s.model.setWorkspacePage(WorkspacePage::meeting);
    // This refresh lets the state see the meeting page. Without it the later switch to Settings
    // would not count as leaving that page.
    state.refresh();
    state.selectedMeetingID = id(1000);
    state.browsingHistory = true;
    state.historyQuery = QStringLiteral("budget");
    state.historyPage = 3;
    state.recentPage = 2;
    s.model.setWorkspacePage(WorkspacePage::settings);
    state.refresh();
    EXPECT_EQ(state.selectedMeetingID, std::nullopt) << "leaving Meeting notes clears the meeting";
    EXPECT_FALSE(state.browsingHistory);
    EXPECT_TRUE(state.historyQuery.isEmpty());
    EXPECT_EQ(state.historyPage, 0);
    EXPECT_EQ(state.recentPage, 0);

    // Set while Settings is still the current page, so the next switch shows that arriving at the
    // meeting page does not clear a selection the way leaving it does.
    state.selectedMeetingID = id(1001);
    s.model.setWorkspacePage(WorkspacePage::meeting);
    state.refresh();
    EXPECT_EQ(state.selectedMeetingID, id(1001)) << "a switch to Meeting notes keeps it";
    EXPECT_EQ(state.selectedMeeting()->id, id(1001));
    state.selectedMeetingID = id(3);
    EXPECT_EQ(state.selectedMeeting(), std::nullopt) << "a dictation is not a selected meeting";

    state.historyPage = 1;
    state.selectedHistoryID = id(1002);
    // Goes through the setter, which returns to the first page and drops the selection, because
    // both belonged to the old results.
    state.setHistoryQuery(QStringLiteral("Item"));
    EXPECT_EQ(state.historyPage, 0);
    EXPECT_EQ(state.selectedHistoryID, std::nullopt);
}

TEST(WorkspaceState, HistoryChangesRepairTheSelectionAndPages)
{
    StateRig s(25, 0);
    WorkspaceState state(s.model);
    state.browsingHistory = true;
    state.selectedHistoryID = id(15);
    state.historyPage = 1;
    state.recentPage = 2;

    // Deleting the selection selects the first item, and the page follows it (ids first, then history).
    s.remove(id(15));
    // With 24 records left there are still three pages, so the recent list may stay on index 2
    // while the browser's page moves to the new selection.
    auto changes = state.refresh();
    EXPECT_TRUE(changes.selectedHistory);
    EXPECT_EQ(state.selectedHistoryID, id(0));
    EXPECT_EQ(state.historyPage, 0);
    EXPECT_EQ(state.recentPage, 2);

    // Republished content with the same ids: only the history's handler, the page follows.
    state.selectedHistoryID = id(22);
    state.recentPage = 2;
    s.publish();
    // The titles are changed in a copy of the snapshot, not in the store, so the revision is
    // raised by hand along with them.
    s.model.applyStoreSnapshot([&] {
        StoreSnapshot snapshot = runUntilDone(s.model.store()->snapshot());
        for (SavedTranscript &t : snapshot.history)
            t.title += QStringLiteral(" ✓");
        snapshot.revision += 1;
        return snapshot;
    }(), false);
    state.refresh();
    EXPECT_EQ(state.selectedHistoryID, id(22));
    // With record 15 gone, id(22) sits at position 21, and 21 / 10 gives page 2.
    EXPECT_EQ(state.historyPage, 2);

    // Fewer pages: the recent list moves to the last that exists.
    for (uint n = 5; n < 25; ++n)
        if (n != 15)
            s.remove(id(n));
    // One refresh covers all the removals. Five records remain, which is a single page, so index 2
    // falls to 0; the selected id(22) is gone too, so the first record takes its place.
    state.refresh();
    EXPECT_EQ(state.recentPage, 0);
    EXPECT_EQ(state.selectedHistoryID, id(0));

    for (uint n = 0; n < 5; ++n)
        s.remove(id(n));
    state.refresh();
    EXPECT_EQ(state.selectedHistoryID, std::nullopt) << "nothing left to select";
    EXPECT_EQ(state.historyPage, 0);
}

TEST(WorkspaceState, MeetingRequestsWaitForTheirPageAndTheirMeeting)
{
    StateRig s(2, 14);
    WorkspaceState state(s.model);
    // The model is not on the meeting page yet, so the request has to survive this refresh
    // untouched.
    s.model.setWorkspaceMeetingRequest(id(1012));
    state.refresh();
    EXPECT_EQ(s.model.notebook().workspaceMeetingRequest, id(1012)) << "another page keeps it pending";

    s.model.setWorkspaceMeetingRequest(id(4242));
    s.model.setWorkspacePage(WorkspacePage::meeting);
    state.refresh();
    EXPECT_EQ(s.model.notebook().workspaceMeetingRequest, id(4242)) << "a meeting not in the history stays pending";
    EXPECT_FALSE(state.browsingHistory);

    // Now the page and the meeting are both there, so the request is used up and cleared. id(1012)
    // is the 13th newest meeting, at position 12, which is page index 1.
    s.model.setWorkspaceMeetingRequest(id(1012));
    state.refresh();
    EXPECT_EQ(s.model.notebook().workspaceMeetingRequest, std::nullopt);
    EXPECT_TRUE(state.browsingHistory);
    EXPECT_EQ(state.selectedHistoryID, id(1012));
    EXPECT_EQ(state.historyPage, 1);
}

TEST(WorkspaceState, SessionChangesResumeFollowingAndTheImportLockCancels)
{
    StateRig s(0, 0);
    WorkspaceState state(s.model);
    state.followingDictation = false;
    SessionState session = s.model.session();
    // Only the identifier differs from the model's current session, and that alone counts as a new
    // session.
    session.sessionID = QUuid::createUuid();
    s.model.setSession(session);
    EXPECT_TRUE(state.refresh().sessionChanged);
    EXPECT_TRUE(state.followingDictation);

    // The two assertions below make sure the import starts unlocked and holding text. Otherwise
    // the empty text at the end would prove nothing.
    s.model.setSessionAvailable(true);
    state.refresh();
    ASSERT_FALSE(s.model.dictionaryImportLocked());
    s.model.dictionaryImport().open();
    s.model.dictionaryImport().paste(QStringLiteral("Quenmar, Kubernetes"));
    ASSERT_FALSE(s.model.dictionaryImport().text().isEmpty());
    s.model.addSyncEditor(QUuid::createUuid());
    state.refresh();
    EXPECT_TRUE(s.model.dictionaryImport().text().isEmpty()) << "the import locked and was cancelled";
}

TEST(Pinning, RefusalsFailuresAndSuccess)
{
    StateRig s(3, 0);
    // A copy, because each snapshot or pin changes the model's history. It keeps pinned as false
    // through all the steps below.
    const SavedTranscript first = s.model.historyState().history.at(0);
    // A running capture and a hidden app each refuse the change. The sentence follows the
    // direction asked for, so the second call says unpin although the record was never pinned.
    s.model.setPhase(QStringLiteral("listening"));
    runUntilDone(s.model.setPinned(first, true));
    EXPECT_EQ(s.model.savedItems().pinError, QStringLiteral("Could not pin this right now. Finish what is in progress and try again."));
    s.model.setPhase(QStringLiteral("idle"));
    s.model.setHidden(true);
    runUntilDone(s.model.setPinned(first, false));
    EXPECT_EQ(s.model.savedItems().pinError, QStringLiteral("Could not unpin this right now. Finish what is in progress and try again."));
    s.model.setHidden(false);
    EXPECT_FALSE(s.model.historyState().history.at(0).pinned);

    // Nothing refuses this call up front; the store has no such record, so the failure gets a
    // different sentence from the refusals.
    SavedTranscript gone = first;
    gone.id = id(777);
    runUntilDone(s.model.setPinned(gone, true));
    EXPECT_EQ(s.model.savedItems().pinError, QStringLiteral("Could not pin this. Try again."));

    // The model keeps the last transcript apart from the history, so a pin has to reach both.
    s.model.setLastTranscript(first);
    runUntilDone(s.model.setPinned(first, true));
    EXPECT_EQ(s.model.savedItems().pinError, std::nullopt);
    const auto &pinned = *std::find_if(s.model.historyState().history.begin(), s.model.historyState().history.end(),
                                       [&](const SavedTranscript &t) { return t.id == first.id; });
    EXPECT_TRUE(pinned.pinned);
    EXPECT_TRUE(pinned.pinPending);
    EXPECT_TRUE(s.model.notebook().lastTranscript->pinned) << "the last transcript shows the pin";
    // The copy passed in still says unpinned, yet the call unpins. The requested value decides,
    // not a comparison with the caller's copy.
    runUntilDone(s.model.setPinned(first, false));
    EXPECT_FALSE(s.model.notebook().lastTranscript->pinned);
}
