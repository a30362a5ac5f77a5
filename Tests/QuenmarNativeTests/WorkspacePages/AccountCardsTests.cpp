// The account cards of one note or meeting, offscreen: the cloud expiry controls and the meeting
// upload card, over an account controller on a fake client and a model over a real profile.

#include "../NativeFakes.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Shared/AccountMeetingUploadView.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/Views/CloudRetentionControls.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include "QuenmarSync/InstructionsStore.h"
#include "QuenmarSyncTests/EmptyAccountClient.h"
#include "TestSupport/RecordFixtures.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

// Drives the expiry controls, the upload card and the preferences download through a scripted
// client, then checks both the text shown and the revisions the client was sent. A test builds the
// controller with makeAccount, calls signIn, sets the client's answers, and runs tasks with
// runUntilDone or polls with eventually. UploadRig adds an app model on the same controller.
// Revisions tie the steps together: a retention change sent at revision 4 comes back as 5, which
// the later erase must carry. PrintTo stays outside the unnamed namespace because GoogleTest finds
// it by argument-dependent lookup on QString.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Two fixed users, so a choice prepared under one can be confirmed while the other is signed in.
const QUuid ada = QUuid::fromString(u"6f1c2b9e-53d4-4e8a-9c1d-2a7be0f45c11"_s);
const QUuid grace = QUuid::fromString(u"0b7d7e3a-8c1e-4f55-a1c2-9d3b5e6f7a80"_s);

// Clears the pin state, the speakers' participant links and the review from the fixture, so a test
// starts with none of them set.
SavedTranscript meeting()
{
    SavedTranscript record = RecordFixtures::meetingTranscript();
    record.pinned = false;
    record.pinPending = false;
    for (MeetingSpeaker &speaker : record.speakers)
        speaker.participantID.reset();
    record.meetingReview.reset();
    return record;
}

// Builds the cloud side of a record under the record's own id. expiresAt stays unset, so the note
// counts as kept until deleted unless a test gives the controls another expiry.
SyncNoteDocument web(const SavedTranscript &record, qint64 revision)
{
    SyncNoteDocument document;
    document.id = record.id;
    document.revision = revision;
    document.value = SyncNoteContent::fromTranscript(record);
    document.createdAt = u"2026-01-12T10:00:00.000Z"_s;
    document.updatedAt = u"2026-01-12T11:00:00.000Z"_s;
    return document;
}

// Takes the record by value so that the coroutine frame owns its copy. The lambda passed to
// uploadMeeting is a plain function that returns this task, so its captures are not needed once it
// has returned.
QCoro::Task<std::optional<SavedTranscript>> found(SavedTranscript record)
{
    co_return record;
}

// Runs the event loop until the condition holds or ten seconds pass. The condition is called many
// times, so it must have no side effects. It is evaluated once more at the end, so a change made
// in the last pass still counts.
template<class F>
bool eventually(F &&done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Answers from fields the test sets and logs what it is asked. Requests not overridden here fall
// through to EmptyAccountClient.
struct CardClient : EmptyAccountClient
{
    SyncPreferenceDocument accountPreferences;
    // Runs in the middle of a preferences request, which lets a test change the model's state
    // between the request and its answer.
    std::function<void()> duringPreferences;
    int preferenceReads = 0;
    QCoro::Task<SyncPreferenceDocument> preferences(QString, std::stop_token) override
    {
        ++preferenceReads;
        // The exchange empties the member before the hook is called, so it fires for one request
        // and a later download gets a plain answer.
        if (duringPreferences)
            std::exchange(duringPreferences, nullptr)();
        SyncPreferenceDocument answer = accountPreferences;
        co_return answer;
    }

    // What note() returns; empty means there is no cloud copy. saveNote replaces it, while
    // setNoteRetention and eraseNote leave it as it was.
    std::optional<SyncNoteDocument> stored;
    // Each entry is the expected revision of one request, so comparing with {4} checks both that a
    // single request went out and which revision it named.
    QList<qint64> retentions, erasures, saves;
    std::shared_ptr<InstructionsLoadRun> gate; // holds saves while set

    QCoro::Task<std::optional<SyncNoteDocument>> note(QUuid, QString, std::stop_token) override
    {
        std::optional<SyncNoteDocument> answer = stored; // a copy: the stored note stays
        co_return answer;
    }
    QCoro::Task<SyncNoteDocument> saveNote(QUuid id, SyncNoteContent value, qint64 expectedRevision, QString,
                                           std::stop_token) override
    {
        // Logged before the wait on the gate, so a test can see that the save has started while
        // its answer is still held back.
        saves.append(expectedRevision);
        // A run that has already ended is not awaited: its finished signal has gone by and nothing
        // would resume the coroutine.
        if (gate && !gate->ended)
            co_await qCoro(gate.get(), &InstructionsLoadRun::finished);
        SyncNoteDocument answer;
        answer.id = id;
        answer.value = value;
        // The new revision is one above the expected one, so a first upload sent with 0 is stored
        // as revision 1.
        answer.revision = expectedRevision + 1;
        answer.createdAt = answer.updatedAt = u"2026-01-12T12:00:00.000Z"_s;
        stored = answer;
        co_return answer;
    }
    QCoro::Task<SyncNoteDocument> setNoteRetention(QUuid, qint64 expectedRevision, std::optional<qint64> days, QString,
                                                   std::stop_token) override
    {
        retentions.append(expectedRevision);
        // The test must have set the stored note, since it is dereferenced without a check.
        SyncNoteDocument answer = *stored;
        answer.revision = expectedRevision + 1;
        // Only the presence of a day count matters: 30 or any other number gives this same date.
        // Without one, the answer keeps the expiry of the stored note.
        if (days)
            answer.expiresAt = u"2026-02-12T11:00:00.000Z"_s;
        co_return answer;
    }
    QCoro::Task<> eraseNote(QUuid, qint64 expectedRevision, QString, std::stop_token) override
    {
        erasures.append(expectedRevision);
        co_return;
    }
};

// Holds no credential and discards saves, so the session in these tests comes from signIn and the
// user's real keyring is not touched.
struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

std::shared_ptr<AccountController> makeAccount(std::shared_ptr<CardClient> client)
{
    AccountController::Dependencies d;
    // The origin is ignored and the same shared client is handed out each time, so the test can
    // read the log of the very object the controller calls.
    d.clientFactory = [client](const SyncOrigin &) { return client; };
    d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
    d.webOriginText = u"https://quenmar.example.com"_s;
    return std::make_shared<AccountController>(u"https://accounts.example.com"_s, std::move(d));
}

// Sets the session directly, with no login exchange. Calling it again with another id switches the
// account, as the confirmation test does.
void signIn(AccountController &account, const QUuid &user, const QString &email = u"ada@example.com"_s)
{
    SyncSession session;
    session.user.id = user;
    session.user.email = email;
    // Far enough ahead that the session does not run out during a test.
    session.expiresAt = u"2999-01-01T00:00:00Z"_s;
    session.token = QString(40, u't');
    account.setSession(session);
}

// Compares the whole label text, not a part of it. Labels at any depth are searched, hidden ones
// included, so a match does not prove that the text is visible.
bool shows(const QWidget &view, const QString &text)
{
    for (const QLabel *l : view.findChildren<QLabel *>())
        if (l->text() == text)
            return true;
    return false;
}

// An absent timestamp and one that cannot be parsed both give the "kept" line. Timestamps with and
// without fractional seconds give the same expiry line.
TEST(CloudExpiry, StatusLineReadsTheServiceTimestampInTheUserLocale)
{
    auto client = std::make_shared<CardClient>();
    auto account = makeAccount(client);
    const QString kept = u"Cloud note kept until you delete it."_s;
    // The character before AM is U+202F, a narrow no-break space; an ordinary space here would
    // fail the comparison.
    const QString expiry = u"Cloud expiry: Feb 12, 2026, 11:00\u202FAM"_s;
    const struct
    {
        std::optional<QString> expiresAt;
        QString line;
    } cases[] = {
        {std::nullopt, kept},
        {u"next Tuesday"_s, kept},
        {u"2026-02-12T11:00:00Z"_s, expiry},
        {u"2026-02-12T11:00:00.250Z"_s, expiry},
    };
    // The locale is passed in so that the expected text does not depend on the machine's settings.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expiresAt.value_or(u"absent"_s).toStdString());
        EXPECT_EQ(CloudRetentionChoice(*account, QUuid::createUuid(), 1, c.expiresAt, false, false, QLocale(u"en_US"_s))
                      .status(),
                  c.line);
    }
    // The timestamp is valid here, so the missing line comes from the removed flag alone.
    EXPECT_FALSE(CloudRetentionChoice(*account, QUuid::createUuid(), 1, u"2026-02-12T11:00:00Z"_s, true, false).status())
        << "a removed row has no status line";
}

TEST(CloudExpiry, EachChoiceIsConfirmedWithItsOwnWordsAndRefusedWhenItCannotGo)
{
    auto client = std::make_shared<CardClient>();
    auto account = makeAccount(client);
    const QUuid id = QUuid::createUuid();
    {
        // With nobody signed in, prepare leaves nothing to confirm.
        CloudRetentionChoice signedOut(*account, id, 3, std::nullopt, false, false);
        signedOut.prepare(true, std::nullopt);
        EXPECT_FALSE(signedOut.enabled());
        EXPECT_FALSE(signedOut.confirming());
    }
    signIn(*account, ada);
    {
        // The last argument turns the choice off even for a signed-in user, so prepare records no
        // pending action.
        CloudRetentionChoice locked(*account, id, 3, std::nullopt, false, true);
        locked.prepare(false, 30);
        EXPECT_FALSE(locked.enabled());
        EXPECT_FALSE(locked.pending());
    }
    // Setting an expiry counts as destructive just like deleting, because it ends in erasure; only
    // keeping the note does not.
    const struct
    {
        bool erase;
        std::optional<qint64> days;
        QString title, action;
        bool destructive;
    } cases[] = {
        {false, std::nullopt, u"Keep this cloud note until you delete it?"_s, u"Update retention"_s, false},
        {false, 30, u"Erase this cloud note in 30 days?"_s, u"Update retention"_s, true},
        {true, std::nullopt, u"Permanently delete the cloud copy?"_s, u"Delete cloud copy"_s, true},
    };
    // One object serves all the cases, so each cancel has to clear the pending action before the
    // next prepare.
    CloudRetentionChoice choice(*account, id, 3, std::nullopt, false, false);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        choice.prepare(c.erase, c.days);
        ASSERT_TRUE(choice.confirming());
        // The pending action holds the user, note and revision along with the choice, for example
        // {ada, id, 3, false, 30}. Holding the user is what lets a confirmation be matched to the
        // account that chose.
        EXPECT_EQ(choice.pending(), (CloudRetentionChoice::Action{ada, id, 3, c.erase, c.days}));
        EXPECT_EQ(choice.confirmationTitle(), c.title);
        EXPECT_EQ(choice.confirmationAction(), c.action);
        EXPECT_EQ(choice.confirmationDestructive(), c.destructive);
        choice.cancel();
        EXPECT_FALSE(choice.confirming());
    }
}

TEST(CloudExpiry, AConfirmationGoesOnceAndOnlyForTheAccountThatChose)
{
    auto client = std::make_shared<CardClient>();
    auto account = makeAccount(client);
    signIn(*account, ada);
    const SyncNoteDocument note = web(meeting(), 4);
    client->stored = note;
    // Reviewing makes the controller hold the note; the retention change and the erase below both
    // work on that reviewed note.
    runUntilDone(account->reviewCloudNote(note.id));

    CloudRetentionControls controls(*account, note.id, 4, std::nullopt, false, false);
    ASSERT_TRUE(controls.findChild<QPushButton *>());
    EXPECT_TRUE(shows(controls, CloudRetentionChoice::footnote));
    EXPECT_TRUE(shows(controls, u"Cloud note kept until you delete it."_s));

    // Chosen under Ada, confirmed after Grace signed in: the account refuses it.
    controls.choice().prepare(false, 30);
    signIn(*account, grace);
    client->stored = note;
    controls.choice().confirm();
    // Gives anything queued by confirm a chance to run, so the empty log is not just a matter of
    // looking too early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(client->retentions.isEmpty());

    signIn(*account, ada);
    runUntilDone(account->reviewCloudNote(note.id));
    controls.choice().prepare(false, 30);
    controls.choice().confirm();
    controls.choice().confirm(); // the second answer finds nothing pending
    // Both conditions are needed: the client logs the request before the controller has dealt with
    // the answer, and the message is set only after that.
    ASSERT_TRUE(eventually([&] { return !account->busy() && !client->retentions.isEmpty(); }));
    EXPECT_EQ(client->retentions, QList<qint64>{4});
    EXPECT_EQ(account->cloudLibraryMessage(), u"Cloud retention updated. Local and shared copies are unchanged."_s);

    // Shown again for the note as it now stands, the button opens the deletion's confirmation and
    // its action sends the erase.
    CloudRetentionControls shown(*account, note.id, account->reviewedCloudNote()->revision,
                                 account->reviewedCloudNote()->expiresAt, false, false);
    // The answer to the 30-day change carried an expiry and revision 5, and these controls were
    // built from it, so the "kept" line has gone.
    EXPECT_FALSE(shows(shown, u"Cloud note kept until you delete it."_s));
    // click() has to return with the box still open, so the confirmation must not block in a
    // nested event loop.
    shown.findChild<QPushButton *>()->click();
    QMessageBox *box = shown.confirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), u"Permanently delete the cloud copy?"_s);
    // Found by its text, because the order of a message box's buttons differs between platforms.
    QAbstractButton *remove = nullptr;
    for (QAbstractButton *b : box->buttons())
        if (b->text() == u"Delete cloud copy"_s)
            remove = b;
    ASSERT_TRUE(remove);
    EXPECT_EQ(box->buttonRole(remove), QMessageBox::DestructiveRole);
    remove->click();
    ASSERT_TRUE(eventually([&] { return !client->erasures.isEmpty() && !account->busy(); }));
    // 5 is the revision returned by the retention change (4 + 1), not the 4 the note began with.
    EXPECT_EQ(client->erasures, QList<qint64>{5});
    EXPECT_FALSE(account->reviewedCloudNote());
}

// present() returns a snapshot, so the card is built again after each change of state. Its two
// flags say whether the meeting is retained and whether the model is busy.
TEST(MeetingUploadCardState, ShowsOnlyThisMeetingsMessagesAndReview)
{
    auto client = std::make_shared<CardClient>();
    auto account = makeAccount(client);
    const SavedTranscript record = meeting();

    MeetingUploadCard card = MeetingUploadCard::present(*account, record.id, true, false);
    EXPECT_FALSE(card.signedIn);
    EXPECT_EQ(card.subtitle, u"Sign in under Account to back up retained history. Private recordings and audio stay "
                             u"on this computer."_s);

    signIn(*account, ada, u"ada@example.com"_s);
    card = MeetingUploadCard::present(*account, record.id, false, false);
    EXPECT_FALSE(card.uploadEnabled) << "not retained";
    EXPECT_TRUE(card.subtitle.contains(u"ada@example.com"_s));
    EXPECT_FALSE(MeetingUploadCard::present(*account, record.id, true, true).uploadEnabled) << "the model is busy";
    EXPECT_TRUE(MeetingUploadCard::present(*account, record.id, true, false).uploadEnabled);

    // The web copy under review, then removed on the web.
    SyncNoteDocument copy = web(record, 7);
    client->stored = copy;
    // The client already holds revision 7, so the upload ends in a review of that copy instead of
    // replacing it.
    runUntilDone(account->uploadMeeting(record.id, [record] { return found(record); }));
    card = MeetingUploadCard::present(*account, record.id, true, false);
    EXPECT_EQ(card.message, u"A web copy already exists. Review it below before replacing it."_s);
    ASSERT_TRUE(card.review);
    EXPECT_EQ(card.review->heading, u"Web revision 7 · "_s + record.title);
    EXPECT_EQ(card.review->segments.size(), copy.value.segments.size());
    EXPECT_TRUE(card.review->acceptEnabled);
    EXPECT_FALSE(card.review->deleted);
    // Same controller, different meeting id: the message and the review belong to the uploaded
    // meeting and must not appear on another card.
    const MeetingUploadCard other = MeetingUploadCard::present(*account, QUuid::createUuid(), true, false);
    EXPECT_FALSE(other.message);
    EXPECT_FALSE(other.review);
}

// The order of the members matters: account is built from client, and the rig's setup lambda reads
// account. That lambda captures this, so a rig should stay where it was constructed.
struct UploadRig
{
    std::shared_ptr<CardClient> client = std::make_shared<CardClient>();
    std::shared_ptr<AccountController> account = makeAccount(client);
    ModelRig rig{[this](Services &s) { s.account = account; }};
    UploadRig()
    {
        rig.load();
        signIn(*account, ada);
    }
};

TEST(MeetingUploadView, UploadsARetainedMeetingAndSchedulesABackupPass)
{
    UploadRig u;
    AppModel &model = *u.rig.model;
    const SavedTranscript record = meeting();
    // The view looks for the meeting among the retained records, so it has to be in the store
    // before the view is shown.
    runUntilDone(model.store()->append(record, true));

    // A random id that the store does not hold, which gives the card for a meeting that is not
    // retained.
    AccountMeetingUploadView notKept(model, *u.account, QUuid::createUuid());
    // The spy is connected before show(), so a check that finishes early is still counted.
    QSignalSpy checkedOther(&notKept, &AccountMeetingUploadView::retainedCheckFinished);
    notKept.show();
    // The count is tested first because wait() only notices a signal that arrives after it is
    // called.
    ASSERT_TRUE(checkedOther.count() || checkedOther.wait(5000));
    EXPECT_FALSE(notKept.card().uploadEnabled);
    EXPECT_TRUE(notKept.findChild<WorkspaceChip *>());
    EXPECT_TRUE(shows(notKept, QString::fromUtf8(MeetingUploadCard::notRetainedNotice)));

    AccountMeetingUploadView view(model, *u.account, record.id);
    QSignalSpy checked(&view, &AccountMeetingUploadView::retainedCheckFinished);
    view.show();
    ASSERT_TRUE(checked.count() || checked.wait(5000));
    auto *upload = view.findChild<QPushButton *>(u"meeting.upload"_s);
    ASSERT_TRUE(upload);
    EXPECT_TRUE(upload->isEnabled());
    EXPECT_FALSE(view.findChild<WorkspaceChip *>());

    // Quitting or hidden: the button is off and the model method does nothing.
    model.setHidden(true);
    // The button is looked up again at each step, so the checks do not depend on the view keeping
    // the same widget between updates.
    EXPECT_FALSE(view.findChild<QPushButton *>(u"meeting.upload"_s)->isEnabled());
    // Calls the model directly, since a disabled button alone would not show that the model
    // refuses too.
    runUntilDone(model.uploadAccountMeeting(record.id));
    EXPECT_TRUE(u.client->saves.isEmpty());
    model.setHidden(false);

    const int runs = model.backup().scheduledRuns();
    // Set before the click so that saveNote stops at the gate and the busy card can be examined;
    // ending the run lets the save finish.
    u.client->gate = std::make_shared<InstructionsLoadRun>();
    view.findChild<QPushButton *>(u"meeting.upload"_s)->click();
    ASSERT_TRUE(eventually([&] { return !u.client->saves.isEmpty(); }));
    EXPECT_TRUE(view.card().busy);
    EXPECT_TRUE(shows(view, u"Finishing account request…"_s));
    EXPECT_FALSE(view.findChild<QPushButton *>(u"meeting.upload"_s)->isEnabled());
    u.client->gate->end();
    ASSERT_TRUE(eventually([&] { return !u.account->busy(); }));
    // No cloud copy existed, so the upload expects revision 0 and the answer is revision 1, the
    // number in the message below.
    EXPECT_EQ(u.client->saves, QList<qint64>{0});
    EXPECT_TRUE(shows(view, u"Uploaded transcript, speaker names and personal notes to web revision 1. Audio stays on "
                            u"this computer."_s));
    // Polled because the backup pass may be scheduled only after the account has stopped being
    // busy.
    EXPECT_TRUE(eventually([&] { return model.backup().scheduledRuns() == runs + 1; }));
}

// Three downloads in turn: one refused while dictating, one dropped because the settings changed
// during the request, and one applied.
TEST(AccountPreferencesDownload, ReplacesOnlyTheSharedPreferencesAndKeepsAnEditMadeMeanwhile)
{
    UploadRig u;
    AppModel &model = *u.rig.model;
    SyncPreferences shared;
    shared.dictionary = {SyncPreferences::DictionaryEntry{QUuid::createUuid(), u"kwen mar"_s, u"Quenmar"_s}};
    shared.defaultStyle = WritingStyle::formal;
    shared.languageHints = {u"de"_s};
    shared.silenceTimeoutSeconds = 2;
    u.client->accountPreferences = {3, shared};
    // Taken before any download, to show at the end that a setting outside the shared ones has
    // kept its value.
    const NativeSettings before = model.settings();

    model.setPhase(u"listening"_s);
    runUntilDone(model.downloadAccountPreferences());
    EXPECT_EQ(u.client->preferenceReads, 0) << "nothing starts while dictating";
    model.setPhase(u"idle"_s);

    // An edit while the request is out: nothing is written over it.
    u.client->duringPreferences = [&] {
        // Runs inside the client's preferences call, so the settings differ from those the
        // download started with by the time the answer arrives.
        NativeSettings edited = model.settings();
        edited.defaultWritingStyle = WritingStyle::casual;
        model.setSettings(edited);
    };
    runUntilDone(model.downloadAccountPreferences());
    EXPECT_EQ(u.account->error(), u"Local settings or recording state changed. Download again when idle."_s);
    EXPECT_EQ(model.settings().defaultWritingStyle, WritingStyle::casual);
    EXPECT_FALSE(model.settingsState().settingsMutationActive) << "the fence is down after every outcome";
    // Lets the save of the edited settings finish, so the next download starts from a settled
    // state.
    ASSERT_TRUE(eventually([&] { return !model.settingsSaveTask(); }));

    // Read after the edit, so the default style here is casual and the download has to turn it
    // into formal.
    const NativeSettings current = model.settings();
    const int runs = model.backup().scheduledRuns();
    // The hook was used up by the previous request, so nothing changes the settings this time and
    // the answer is applied.
    runUntilDone(model.downloadAccountPreferences());
    EXPECT_EQ(u.account->error(), std::nullopt);
    EXPECT_EQ(u.account->message(), u"Account settings applied."_s);
    EXPECT_EQ(model.settings(), shared.applying(current)) << "only the six shared fields change";
    EXPECT_EQ(model.settings().speechProvider, before.speechProvider);
    // Reads the settings back from the store, which shows that they were saved and not only
    // changed in memory.
    EXPECT_EQ(runUntilDone(model.store()->snapshot()).settings, model.settings());
    EXPECT_EQ(u.account->reviewedPreferences()->revision, 3);
    EXPECT_FALSE(model.settingsState().settingsMutationActive);
    // Asks for at least one more backup run than before, not an exact number.
    EXPECT_GT(model.backup().scheduledRuns(), runs);
}

// Pictures of the cards for a person to look at, when a folder is given.
TEST(AccountCardsScreenshots, ExpiryControlsAndTheUploadCardWithAWebCopyUnderReview)
{
    // An unset variable and an empty one both read as empty, and either skips the test.
    const QString shots = qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR");
    if (shots.isEmpty())
        GTEST_SKIP() << "QUENMAR_SCREENSHOT_DIR is not set";
    UploadRig u;
    AppModel &model = *u.rig.model;
    SavedTranscript record = meeting();
    // The title carries markup and a right-to-left override (U+202E), so the picture shows how the
    // card renders such text.
    record.title = u"Roadmap review <b>Q3</b> \u202Eevil"_s;
    runUntilDone(model.store()->append(record, true));
    // Must be stored before the upload click, so that the upload finds a copy and the card opens
    // its review.
    u.client->stored = web(record, 7);
    runUntilDone(u.account->reviewCloudNote(record.id));

    CloudRetentionControls expiry(*u.account, record.id, 7, u"2026-02-12T11:00:00Z"_s, false, false);
    expiry.resize(560, expiry.sizeHint().height());
    ASSERT_TRUE(expiry.grab().save(shots + u"/account-cloud-expiry.png"_s));

    AccountMeetingUploadView card(model, *u.account, record.id);
    QSignalSpy checked(&card, &AccountMeetingUploadView::retainedCheckFinished);
    card.show();
    ASSERT_TRUE(checked.count() || checked.wait(5000));
    card.findChild<QPushButton *>(u"meeting.upload"_s)->click();
    // Waits for the review to appear, because it changes the card's contents and so the height
    // asked for next.
    ASSERT_TRUE(eventually([&] { return card.card().review.has_value() && !u.account->busy(); }));
    card.resize(640, card.sizeHint().height());
    // Lets the resize and layout take effect before the picture is taken.
    QCoreApplication::processEvents();
    ASSERT_TRUE(card.grab().save(shots + u"/account-meeting-upload-review.png"_s));
}

} // namespace
