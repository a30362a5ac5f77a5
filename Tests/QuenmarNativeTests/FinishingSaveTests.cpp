/*
 * Runs whole dictation sessions on a model that uses its own finishing, then checks where the
 * words end up: in the ready message, on the desktop, in history and in the store file. FinishRig
 * supplies the session, and its dictate() takes it from listening back to idle, so most assertions
 * read a settled model. Tests that must act while words are being saved or delivered call listen,
 * say and finish themselves. The last two tests end the session through beginRecovery instead of
 * finish.
 */
#include "DictationSessionFixture.h"

#include "QuenmarNative/Finishing/TranscriptFinishing.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarAudio/Recording/DictationClipWriter.h"

#include <QDir>
#include <QFile>

#include <cmath>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

const QString selectField = QStringLiteral("Select a text field to insert your transcript, or copy it.");
const QString historyOff = QStringLiteral("History is off. This transcript remains available only until Quenmar quits.");
const QString notSaved = QStringLiteral("Not saved to history. Copy or export before quitting Quenmar.");
const QString couldNotFinish = QStringLiteral("Cleanup could not finish. Your words are kept.");

// A loaded session rig whose finishing is the model's own.
struct FinishRig : SessionRig
{
    // Cleanup is switched off before the caller's edit runs, so words pass through unchanged
    // unless the edit turns it on again. The edit is tested first because calling an empty
    // std::function throws.
    explicit FinishRig(const std::function<void(NativeSettings &)> &edit = {})
    {
        model().installTranscriptFinishing();
        setSettings([&](NativeSettings &s) {
            s.intelligentCleanup = false;
            if (edit)
                edit(s);
        });
    }
    QString storeFile() const { return rig->profile() + QStringLiteral("/store.json"); }
    // A store file that cannot be opened reads as empty bytes, so a contains() check on it gives
    // false and does not stop the test.
    QByteArray stored() const
    {
        QFile f(storeFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The store cannot replace its file: a folder stands where it writes.
    void refuseWrites() const
    {
        // The file has to go first, since mkpath cannot make a folder where a file stands. The
        // inner folder keeps store.json from being empty, so neither a rename over it nor a plain
        // rmdir clears the way.
        QFile::remove(storeFile());
        QDir().mkpath(storeFile() + QStringLiteral("/held"));
    }
    // Runs one session to its end and returns the id that listen() gave. The idle check is an
    // EXPECT, so a session that hangs is reported and the calling test still goes on with whatever
    // state it finds.
    QUuid dictate(const QString &words)
    {
        const QUuid id = listen();
        say(words, true, 0);
        model().finish();
        EXPECT_TRUE(idleAgain());
        pump();
        return id;
    }
};

TEST(FinishingSave, DeliveryFollowsTheSessionsSettings)
{
    struct Case
    {
        const char *name;
        bool autoPaste;
        bool history;
        bool dispatched;
        QString words;
        QString status;
        // Empty when the paste went through and the session has nothing left to ask of the user.
        std::optional<QString> ready;
        bool canInsert;
    };
    const QString pasted = QStringLiteral("Inserted into Notes.");
    // A row's dispatched value matters only with auto-paste on. When the paste is not dispatched,
    // the status still shows the desktop's sentence, but the ready message falls back to
    // selectField and inserting is offered. With auto-paste and history both off, the status is
    // historyOff while the ready message joins selectField and notSaved with a space.
    const Case cases[] = {
        {"pasted, history on", true, true, true, u"We ship on Friday."_s, pasted, std::nullopt, false},
        {"pasted, history off: no history sentence", true, false, true, u"We ship on Friday."_s, pasted, std::nullopt,
         false},
        {"paste not dispatched", true, true, false, u"We ship on Friday."_s, pasted, selectField, true},
        {"auto-paste off", false, true, false, u"We ship on Friday."_s, u"Saved"_s, selectField, true},
        {"auto-paste off, history off", false, false, false, u"We ship on Friday."_s, historyOff,
         selectField + u' ' + notSaved, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FinishRig r([&](NativeSettings &s) {
            s.autoPaste = c.autoPaste;
            s.saveHistory = c.history;
        });
        // The desktop's answers must be in place before dictate(), which returns only after the
        // delivery is over.
        r.desktop->dispatched = c.dispatched;
        r.desktop->pasteSentence = pasted;
        r.dictate(c.words);
        const AppModel &m = r.model();
        EXPECT_EQ(m.status(), c.status);
        EXPECT_EQ(m.dictationSession().readyMessage, c.ready);
        EXPECT_EQ(m.dictationSession().readyCanInsert, c.canInsert);
        // The desktop records a paste it was asked for even if it was not dispatched: the third
        // row expects one entry with dispatched false.
        EXPECT_EQ(r.desktop->pasted, c.autoPaste ? QStringList{c.words} : QStringList{});
        ASSERT_TRUE(m.dictationSession().readyTranscript);
        EXPECT_EQ(m.dictationSession().readyTranscript->text, c.words);
        // The history in memory holds the words in all five rows; the history setting decides only
        // whether they also reach the store file, which the next check reads.
        EXPECT_EQ(m.historyState().history.value(0).text, c.words);
        EXPECT_EQ(r.stored().contains(c.words.toUtf8()), c.history);
        EXPECT_FALSE(m.session().sessionID);
        EXPECT_FALSE(m.error());
    }
}

// Words ready while the desktop's question is open: saved first, and the session says what it waits
// for in place of the finishing line until the delivery ends.
TEST(FinishingSave, WordsWaitingOnTheDesktopsQuestionAreSavedFirstAndSaySo)
{
    FinishRig r;
    const QString typed = QStringLiteral("Words typed. If the app did not take them, copy the transcript from History.");
    // A Completion that nobody has completed holds the delivery open until the test answers it.
    r.desktop->question = std::make_shared<Completion>();
    r.desktop->pasteSentence = typed;
    r.listen();
    r.say(u"Open the door."_s, true, 0);
    r.model().finish();
    const QString waiting = QStringLiteral("Waiting for your desktop to allow typing…");
    // Waits for the status and not for idle, because the session cannot become idle while the
    // question is open.
    ASSERT_TRUE(waitFor([&] { return r.model().status() == waiting; })) << r.model().status().toStdString();
    // The entry just before the first waiting line must be the finishing line. If the waiting line
    // came first, value(-1) would give an empty string, so the check would fail without reading
    // out of range.
    EXPECT_EQ(r.statuses.value(r.statuses.indexOf(waiting) - 1), QStringLiteral("Finishing transcript…"));
    EXPECT_EQ(r.phase(), QStringLiteral("processing"));
    // Checked while the question is still unanswered, which is what proves that saving comes
    // before delivery.
    EXPECT_EQ(r.model().historyState().history.value(0).text, u"Open the door."_s);
    EXPECT_TRUE(r.stored().contains("Open the door."));

    r.desktop->question->complete();
    ASSERT_TRUE(r.idleAgain());
    EXPECT_EQ(r.model().status(), typed);
    EXPECT_EQ(r.desktop->pasted, QStringList{u"Open the door."_s});

    // The user cancels while the next words wait: the wait ends, and they stay in History.
    r.desktop->question = std::make_shared<Completion>();
    r.listen();
    r.say(u"Turn on the light."_s, true, 0);
    r.model().finish();
    ASSERT_TRUE(waitFor([&] { return r.model().status() == waiting; }));
    // The second question is never completed, so only the cancel can end this wait.
    r.model().cancel();
    ASSERT_TRUE(r.idleAgain());
    EXPECT_EQ(r.model().status(), u"Cancelled. Nothing was typed; your words are in History."_s);
    EXPECT_EQ(r.model().historyState().history.value(0).text, u"Turn on the light."_s);
}

TEST(FinishingSave, OnlyOneLineTextsCanBeInsertedLater)
{
    // A no-break space is not a line break, so that text stays insertable. The separators U+0085,
    // U+2028 and U+2029 and the form feed count as breaks just like \n and \r. The last row puts
    // CRLF behind a letter with a combining accent, so the break must be found there too.
    const std::pair<QString, bool> cases[] = {
        {u"one line"_s, true},         {u"no\u00A0break"_s, true}, {u"two\nlines"_s, false},
        {u"carriage\rreturn"_s, false}, {u"next\u0085line"_s, false}, {u"line\u2028separator"_s, false},
        {u"para\u2029graph"_s, false},  {u"form\ffeed"_s, false},    {u"e\u0301\r\n"_s, false},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(TranscriptFinishing::insertable(text), expected) << text.toStdString();
}

TEST(FinishingSave, NothingSaidEndsTheSessionWithItsSentence)
{
    FinishRig r;
    const QString none = QStringLiteral("No speech detected. Start a new recording to try again.");
    // Spaces around a line break count as nothing said: no record is made, nothing is pasted and
    // no error is set.
    r.dictate(u"  \n  "_s);
    EXPECT_EQ(r.model().status(), none);
    EXPECT_EQ(r.model().dictationSession().readyMessage, none);
    EXPECT_TRUE(r.model().historyState().history.isEmpty());
    EXPECT_TRUE(r.desktop->pasted.isEmpty());
    EXPECT_FALSE(r.model().error());
}

TEST(FinishingSave, AFailingRefinerKeepsTheWordsWithItsNotice)
{
    FinishRig r([](NativeSettings &s) {
        s.intelligentCleanup = true;
        s.autoPaste = false;
    });
    r.dictate(u"we ship on friday"_s);
    const AppModel &m = r.model();
    ASSERT_TRUE(m.dictationSession().readyTranscript);
    const SavedTranscript &saved = *m.dictationSession().readyTranscript;
    // Looks for part of the sentence and ignores case, so a changed first letter or an added full
    // stop does not fail the test; losing the words does.
    EXPECT_TRUE(saved.text.contains(u"ship on friday"_s, Qt::CaseInsensitive)) << saved.text.toStdString();
    EXPECT_EQ(saved.cleanupNotice, couldNotFinish);
    EXPECT_FALSE(saved.learningBaseline);
    // The notice follows the usual status, giving "Saved Cleanup could not finish. Your words are
    // kept."
    EXPECT_EQ(m.status(), u"Saved "_s + couldNotFinish);
    EXPECT_EQ(m.dictationSession().readyMessage, selectField + u' ' + couldNotFinish);
}

TEST(FinishingSave, AStoreThatRefusesKeepsTheRecordPendingAndFirstInHistory)
{
    FinishRig r;
    // Must come before dictate(), so that the session's own save is the write that fails.
    r.refuseWrites();
    r.dictate(u"Keep these words"_s);
    const AppModel &m = r.model();
    ASSERT_TRUE(m.notebook().pendingPersistence);
    EXPECT_EQ(m.notebook().pendingPersistence->text, u"Keep these words"_s);
    ASSERT_FALSE(m.historyState().history.isEmpty());
    // Comparing ids shows that the first history row is the pending record itself and not a second
    // record with the same text.
    EXPECT_EQ(m.historyState().history.first().id, m.notebook().pendingPersistence->id);
    // The recovery offers the pending record for copying only, with the store's sentence shown.
    ASSERT_TRUE(m.error());
    EXPECT_FALSE(m.error()->isEmpty());
    EXPECT_EQ(m.dictationSession().readyMessage, AppModel::unsavedDraftSentence);
    EXPECT_FALSE(m.dictationSession().readyCanInsert);
    EXPECT_EQ(m.dictationSession().readyTranscript->text, u"Keep these words"_s);
    EXPECT_EQ(m.status(), TranscriptFinishing::recoveryStatus());
    // A refused save also prevents the paste, although the same default settings do paste in the
    // waiting test above.
    EXPECT_TRUE(r.desktop->pasted.isEmpty());
    // The next start refuses until the words are copied or exported.
    r.model().toggleDictation();
    r.pump();
    EXPECT_EQ(r.phase(), u"idle"_s);
    EXPECT_EQ(m.error(), u"Copy or export the unsaved transcript before starting another recording."_s);
}

TEST(FinishingSave, AStaleSessionsRefusedRecordIsStillKept)
{
    // A cancel races the failing store write: the record must not live only in memory as "Saved".
    FinishRig r;
    r.refuseWrites();
    bool cancelled = false;
    QObject::connect(&r.model(), &AppModel::changed, &r.model(), [&] {
        const AppModel &m = r.model();
        // Picks the moment when the transcript exists, the session is still live and the refusal
        // has not yet been recorded as pending.
        if (!cancelled && m.notebook().lastTranscript && m.session().sessionID && !m.notebook().pendingPersistence) {
            // Set before cancel(), which may emit changed again and re-enter this handler.
            cancelled = true;
            r.model().cancel();
        }
    });
    r.listen();
    r.say(u"Raced words"_s, true, 0);
    r.model().finish();
    ASSERT_TRUE(r.idleAgain());
    // The session may be idle before the refusal has been handled, so the pending record is waited
    // for separately.
    ASSERT_TRUE(waitFor([&] { return r.model().notebook().pendingPersistence.has_value(); }));
    r.pump();
    const AppModel &m = r.model();
    // Without this check the test could pass as an ordinary refused save in which the race never
    // took place.
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(m.notebook().pendingPersistence->text, u"Raced words"_s);
    EXPECT_EQ(m.historyState().history.value(0).text, u"Raced words"_s);
    ASSERT_TRUE(m.error());
    EXPECT_NE(m.dictationSession().readyMessage, std::optional<QString>(u"Saved"_s));
}

// A kept clip of one second of tone, written and committed by the real clip writer.
void keepClip(const QString &folder, const QUuid &id)
{
    // The clip is begun under a throwaway id and gets the record's id only at commit, which is the
    // id that url() is later asked for.
    const std::shared_ptr<DictationClipWriter> writer = DictationAudioStore(folder).begin(QUuid::createUuid());
    // 24000 frames at 24000 Hz make exactly one second.
    PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, 24000, 1), 24000);
    buffer.frameLength = 24000;
    float *samples = buffer.mutableSamples<float>();
    for (qint64 i = 0; i < 24000; ++i)
        samples[i] = float(0.3 * std::sin(2 * M_PI * 440 * double(i) / 24000));
    // The samples are written before the buffer is moved into the shared const one, after which it
    // must not be touched here.
    writer->append({std::make_shared<const PcmBuffer>(std::move(buffer)), MediaTime{0, 48000}});
    writer->commit(id, 250'000'000);
    // Waits for the writer to finish, so that callers can check for the file as soon as this
    // returns.
    writer->waitIdle();
}

TEST(FinishingSave, RecordsTrimmedFromHistoryLoseTheirKeptClips)
{
    FinishRig r([](NativeSettings &s) { s.dictationAudioBudgetMB = 250; });
    AppModel &m = r.model();
    const std::shared_ptr<NativeStore> store = m.store();
    QList<QUuid> ids;
    for (int i = 0; i < 500; ++i) {
        SavedTranscript t;
        t.id = QUuid::createUuid();
        // Creation times rise with i, so ids.first() belongs to the oldest record and ids.last()
        // to the newest.
        t.createdAt = Date{789900000.0 + i};
        t.mode = CaptureMode::dictation;
        t.text = t.title = t.rawText = u"Note "_s + QString::number(i);
        t.delivery = u"Saved"_s;
        // Each append is run to its end before the next, which keeps the stored order the same as
        // the loop's.
        runUntilDone(store->append(t, false));
        ids.append(t.id);
    }
    // The records went straight into the store, so the model learns of them only through this
    // snapshot.
    m.applyStoreSnapshot(runUntilDone(store->snapshot()), false);
    ASSERT_EQ(m.historyState().history.size(), 500);
    const QString clips = m.keptAudioDirectory();
    const QUuid oldest = ids.first();
    const QUuid newest = ids.last();
    keepClip(clips, oldest);
    keepClip(clips, newest);
    // The clips were also written without the model, so it has to read the folder again before its
    // id set can match.
    m.refreshDictationClipIDs();
    ASSERT_EQ(m.savedItems().dictationClipIDs, (QSet<QUuid>{oldest, newest}));

    // This is record 501. History goes back to 500 by dropping "Note 0" together with its clip,
    // while "Note 499" keeps its own.
    r.dictate(u"One note more"_s);
    EXPECT_EQ(m.historyState().history.size(), 500);
    EXPECT_EQ(m.historyState().history.first().text, u"One note more"_s);
    EXPECT_FALSE(QFile::exists(DictationAudioStore(clips).url(oldest)));
    EXPECT_TRUE(QFile::exists(DictationAudioStore(clips).url(newest)));
    EXPECT_FALSE(m.savedItems().dictationClipIDs.contains(oldest));
    EXPECT_TRUE(m.savedItems().dictationClipIDs.contains(newest));
}

TEST(FinishingSave, AContinuedDictationLosesItsOldClipAndKeepsNoNewOne)
{
    FinishRig r([](NativeSettings &s) { s.dictationAudioBudgetMB = 250; });
    AppModel &m = r.model();
    r.dictate(u"First words."_s);
    ASSERT_EQ(m.historyState().history.size(), 1);
    const QUuid base = m.historyState().history.first().id;
    const QString clips = m.keptAudioDirectory();
    keepClip(clips, base);
    // The first dictation was pasted, so the list is emptied to let the last check speak for the
    // continuation alone.
    r.desktop->pasted.clear();

    m.continueDictation(base);
    r.pump();
    ASSERT_EQ(r.phase(), u"listening"_s);
    ASSERT_TRUE(m.liveSession().liveClip == nullptr); // a continuation records no clip of its own
    r.say(u"More words."_s, true, 0);
    m.finish();
    ASSERT_TRUE(r.idleAgain());
    r.pump();
    ASSERT_EQ(m.historyState().history.size(), 1);
    // Still one record under the same id: the continuation extends the old record and adds none.
    EXPECT_EQ(m.historyState().history.first().id, base);
    EXPECT_TRUE(m.historyState().history.first().text.contains(u"More words."_s));
    EXPECT_FALSE(QFile::exists(DictationAudioStore(clips).url(base)));
    EXPECT_FALSE(m.savedItems().dictationClipIDs.contains(base));
    EXPECT_TRUE(r.desktop->pasted.isEmpty());
}

TEST(FinishingRecovery, OneRecoveryPerSessionAndNoneForAStaleOne)
{
    FinishRig r;
    // No session is running and the id is random, so no recovery is started.
    EXPECT_FALSE(r.model().beginRecovery(u"Microphone lost."_s, QUuid::createUuid()));
    r.listen();
    const QUuid session = *r.session();
    r.say(u"heard so far"_s, false, 0);
    // The words were said with false, unlike the true that finished sentences use here, and are
    // brought into the text before the recovery saves it.
    r.model().rebuildText();
    auto first = r.model().beginRecovery(u"Microphone lost."_s, session);
    auto second = r.model().beginRecovery(u"Again."_s, session);
    ASSERT_TRUE(first);
    // The second call returns the recovery already under way. Its sentence "Again." is dropped, so
    // the error below is still "Microphone lost."
    EXPECT_EQ(first, second);
    ASSERT_TRUE(r.idleAgain());
    ASSERT_TRUE(waitFor([&] { return r.model().historyState().history.size() == 1; }));
    r.pump();
    const AppModel &m = r.model();
    EXPECT_EQ(m.error(), u"Microphone lost."_s);
    EXPECT_EQ(m.historyState().history.first().text, u"heard so far"_s);
    EXPECT_TRUE(r.desktop->pasted.isEmpty()); // a recovery never pastes
    EXPECT_EQ(m.dictationSession().readyMessage,
              u"Recording stopped: Microphone lost. Your words are available to copy."_s);
    // Two recovery calls for the session cancel the capture only once.
    EXPECT_EQ(r.capture->cancels, 1);
}

TEST(FinishingRecovery, NothingVisibleSavesNothing)
{
    FinishRig r;
    r.listen();
    // Nothing was said before this, so no record is made, yet the reason is still shown as the
    // error and the session still ends.
    auto recovery = r.model().beginRecovery(u"The recording stopped."_s, *r.session());
    ASSERT_TRUE(recovery);
    ASSERT_TRUE(r.idleAgain());
    r.pump();
    EXPECT_TRUE(r.model().historyState().history.isEmpty());
    EXPECT_EQ(r.model().status(), TranscriptFinishing::recoveryStatus());
    EXPECT_EQ(r.model().error(), u"The recording stopped."_s);
    EXPECT_FALSE(r.model().session().sessionID);
}

} // namespace
