/*
 * Exercises re-transcription of saved dictations from the request to the undo, and also the
 * collector that gathers recognised segments and the entries of a history row's menu. The
 * re-transcription tests seed records through HistoryRig, put clips on disk, call the model and
 * run the event loop until retranscribingID clears or an undo appears, then compare the message,
 * the undo and the record. Speech is scripted by FileCapture, except in the two spoken-clip tests,
 * which put a real CaptureCoordinator in its place. Records are read back from the model's
 * history, so a change made straight in the store needs applySnapshot before it shows.
 */
#include "HistoryFixture.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/History/RecognitionCollector.h"

#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "TestSupport/RelayPeerScript.h"
#include "TestSupport/LoopbackWebSocketPeer.h"
#include "TestSupport/SpokenWords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Ends the message of a job that left the saved text alone. The leading space joins it to the
// sentence before it; messages from a successful job or from undo come without it.
const QString kept = u" Your current text was kept."_s;

// Transcripts arrive out of time order here, so arrival order and start order can be told apart.
// Two starts 0.4 ms apart count as one utterance and two starts 2 ms apart do not, so the matching
// tolerance has to stay between those values.
TEST(RecognitionCollector, KeepsOneSegmentPerUtteranceInStartOrder)
{
    RecognitionCollector c;
    c.add(finalWords(u"second part"_s, 10.0, 1.0));
    // Taken before the settled version arrives, so the later comparison shows that an update keeps
    // the segment's id instead of making a new segment.
    const QUuid first = c.finals().first().id;
    c.add(finalWords(u"second  part settled"_s, 10.0004, 1.5)); // the same utterance, settled
    c.add(finalWords(u"later"_s, 10.002));                      // two milliseconds on: its own
    c.add(finalWords(u"Opening"_s, 2.0));                       // out of order
    // From here to the level event nothing may leave a segment: blank text, a transcript that is
    // not final, a negative start, a NaN duration, an infinite start, and an event that carries no
    // words.
    c.add(finalWords(u"  \n"_s, 4.0));
    c.add(SpeechTranscript{u"not final"_s, false, 5.0, 1.0, AudioChannel::microphone, std::nullopt});
    c.add(finalWords(u"before the start"_s, -0.5));
    c.add(finalWords(u"no length"_s, 6.0, std::nan("")));
    c.add(finalWords(u"endless"_s, INFINITY));
    c.add(SpeechLevel{0.4, AudioChannel::microphone});

    // Nine transcripts went in and three segments remain, with starts 10.0, 10.002 and 2.0.
    ASSERT_EQ(c.finals().size(), 3);
    // finals() keeps arrival order: the segment at 10.0 is still first although "Opening" starts
    // at 2.0. sortedFinals() and text() go by start.
    EXPECT_EQ(c.finals().first().id, first);
    // An update takes over the text and the duration (1.0 becomes 1.5) but not the start, which
    // stays 10.0 and does not move to 10.0004.
    EXPECT_EQ(c.finals().first().start, 10.0);
    EXPECT_EQ(c.finals().first().duration, 1.5);
    // Segments are joined by one space, while the double space inside "second  part" is left as it
    // was recognised.
    EXPECT_EQ(c.text(), u"Opening second  part settled later"_s);
    const QList<TranscriptSegment> sorted = c.sortedFinals();
    EXPECT_EQ(sorted.first().text, u"Opening"_s);
    EXPECT_EQ(sorted.last().text, u"later"_s);
    EXPECT_FALSE(c.failure());

    c.add(SpeechFailure{u"first"_s});
    c.add(SpeechFailure{u"The connection was lost."_s});
    // The latest failure replaces the earlier one.
    EXPECT_EQ(c.failure(), u"The connection was lost."_s);
}

TEST(Retranscription, StartsAtOnceOnlyForAnUneditedDictationRecognisedOnTheComputer)
{
    HistoryRig r;
    AppModel &m = r.model();
    r.capture->holdUntilStopped = true; // the job stays running so a start can be seen
    const SavedTranscript fresh = r.seed(HistoryRig::dictation(u"A fresh dictation"_s));
    // Writes 64 filler bytes, not audio. That is enough because FileCapture records the path and
    // does not open the file.
    r.keepClip(fresh.id);
    EXPECT_TRUE(m.hasDictationClip(fresh));
    EXPECT_TRUE(m.canRetranscribe());
    // The id is checked straight after this call with no event loop run between, so the job has to
    // be marked as running before the request returns.
    m.requestRetranscribe(fresh);
    EXPECT_EQ(m.savedItems().retranscribingID, fresh.id);
    EXPECT_FALSE(m.savedItems().retranscribeConfirm);
    EXPECT_FALSE(m.canRetranscribe()) << "one re-transcription at a time";
    // The held transcription sleeps for an hour on the manual clock, which this test does not
    // advance, so the stop request is what ends it. The outcome then arrives through the event
    // loop, hence the wait.
    m.retranscribeTask()->cancel();
    ASSERT_TRUE(settle([&] { return !m.savedItems().retranscribingID; }));
    EXPECT_EQ(m.savedItems().retranscribeMessage, u"Re-transcribe was stopped."_s + kept);
    EXPECT_EQ(r.current(fresh.id)->text, fresh.text);

    // An edited one asks first, and says so.
    const SavedTranscript edited = r.seed(HistoryRig::dictation(u"Edited words"_s));
    // The correction names the revision it was based on. Afterwards the local copy `edited` is out
    // of date, and it is passed to the request below on purpose.
    ASSERT_TRUE(finish(m.correctDictation(edited.id, edited.sourceRevision, u"Edited words, corrected"_s, {})));
    r.keepClip(edited.id);
    m.requestRetranscribe(edited);
    ASSERT_TRUE(m.savedItems().retranscribeConfirm);
    EXPECT_EQ(m.savedItems().retranscribeConfirm->text, u"Edited words, corrected"_s) << "the current record, not the argument";
    EXPECT_EQ(m.retranscribeConfirmMessage(), u"This replaces your edits. Undo is offered afterwards."_s);
    // Asking must not start anything by itself.
    EXPECT_FALSE(m.savedItems().retranscribingID);
    // Clears the question, so the check after the cloud request cannot pass on the one left from
    // the edited record.
    m.dismissRetranscribeConfirm();

    // Cloud speech asks first even for an unedited one; without a key it cannot start and says why.
    NativeSettings cloud = m.settings();
    cloud.speechProvider = SpeechProvider::openAI;
    m.setSettings(cloud);
    m.requestRetranscribe(fresh);
    ASSERT_TRUE(m.savedItems().retranscribeConfirm);
    EXPECT_EQ(m.retranscribeConfirmMessage(),
              u"Uses OpenAI, same as dictation. Recordings up to 55 minutes, counted in your managed usage."_s);
    // The step a user's "yes" leads to. It takes the question down even when the job cannot start.
    m.retranscribe(*m.savedItems().retranscribeConfirm);
    EXPECT_FALSE(m.savedItems().retranscribeConfirm);
    EXPECT_FALSE(m.savedItems().retranscribingID);
    // The refusal is tied to its record, so the row concerned can show it although no job ran.
    EXPECT_EQ(m.savedItems().retranscribeMessageID, fresh.id);
    EXPECT_TRUE(m.savedItems().retranscribeMessage && !m.savedItems().retranscribeMessage->isEmpty());
}

// Four records that must be refused for different reasons: a meeting, a dictation with no clip,
// one that is not in the history, and one still marked as waiting to be persisted.
TEST(Retranscription, RecordsWithoutAUsableClipAreLeftAlone)
{
    HistoryRig r;
    AppModel &m = r.model();
    const SavedTranscript meeting = r.seed(HistoryRig::meeting(u"A meeting"_s));
    const SavedTranscript noClip = r.seed(HistoryRig::dictation(u"No clip kept"_s));
    const SavedTranscript unknown = HistoryRig::dictation(u"Never saved"_s);
    const SavedTranscript pending = r.seed(HistoryRig::dictation(u"Only in memory"_s));
    // Three of the four get a clip, so a missing file cannot be what turns them away; noClip is
    // the one refused for that reason.
    for (const SavedTranscript &record : {meeting, unknown, pending})
        r.keepClip(record.id);
    // The record is in the store as well, so it is this mark, not its absence from history, that
    // has to block it.
    m.setPendingPersistence(pending);
    for (const SavedTranscript &record : {meeting, noClip, unknown, pending}) {
        SCOPED_TRACE(record.text.toStdString());
        EXPECT_FALSE(m.hasDictationClip(record));
        m.requestRetranscribe(record);
        // Called directly too, because the refusal must also hold at the step that starts the job,
        // not just at the one that asks.
        m.retranscribe(record);
        EXPECT_FALSE(m.savedItems().retranscribeConfirm);
        EXPECT_FALSE(m.savedItems().retranscribingID);
    }
    // FileCapture counts a call before doing anything else, so zero shows that none of the eight
    // attempts got as far as the speech path.
    EXPECT_EQ(r.capture->calls, 0);
}

TEST(Retranscription, EachOutcomeSaysItsSentenceAndOnlySuccessReplaces)
{
    // One scripted run: the events are delivered first, then the meanwhile step runs, then
    // `throws` is raised if set. The expected message also picks the checks, since one that starts
    // with "Replaced" is treated as success.
    struct Case
    {
        const char *name;
        QList<SpeechEvent> events;
        std::optional<QString> throws;
        bool editMeanwhile = false;
        bool deleteMeanwhile = false;
        QString message;
    };
    const QString cut = u"The speech service closed the connection."_s;
    const Case cases[] = {
        {"words", {finalWords(u"brand new words"_s, 0.0)}, {}, false, false, u"Replaced with the new transcript."_s},
        {"only a failure", {SpeechFailure{cut}}, {}, false, false, cut + kept},
        // A transcription that broke off mid-file must not replace the text with its fragment.
        {"words then a failure", {finalWords(u"half of it"_s, 0.0), SpeechFailure{cut}}, {}, false, false, cut + kept},
        {"no words", {}, {}, false, false, u"No words were recognized in the audio."_s + kept},
        {"the speech path throws", {}, u"The audio file could not be read."_s, false, false,
         u"The audio file could not be read."_s + kept},
        {"edited meanwhile", {finalWords(u"brand new words"_s, 0.0)}, {}, true, false,
         u"This transcript changed while it was being re-transcribed. Review the current text and try again."_s + kept},
        {"deleted meanwhile", {finalWords(u"brand new words"_s, 0.0)}, {}, false, true,
         u"This dictation is no longer saved in history."_s + kept},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so no message, undo or recorded path carries over from the case
        // before.
        HistoryRig r;
        AppModel &m = r.model();
        const SavedTranscript record = r.seed(HistoryRig::dictation(u"The saved words"_s));
        r.keepClip(record.id);
        r.capture->events = c.events;
        r.capture->failure = c.throws;
        const std::shared_ptr<NativeStore> store = m.store();
        // The step runs inside transcribeFile, after the words were delivered and before it
        // returns. The record therefore changes when the new text is known but not yet saved. It
        // writes to the store directly, as a second writer would, and finish waits until the write
        // is done.
        if (c.editMeanwhile)
            r.capture->during = [&] {
                finish(store->correctDictation(record.id, record.sourceRevision, u"My own edit"_s, {}, Date::now()));
            };
        if (c.deleteMeanwhile)
            r.capture->during = [&] { finish(store->removeTranscript(record.id)); };
        // Goes past requestRetranscribe, so no question can come up in between.
        m.retranscribe(record);
        ASSERT_TRUE(settle([&] { return !m.savedItems().retranscribingID; }));
        // A success may carry the cleanup's own notice after one space.
        const QString message = m.savedItems().retranscribeMessage.value_or(QString());
        // Either the exact sentence or the sentence followed by a space and more text; a longer
        // word run into the end would not match.
        EXPECT_TRUE(message == c.message || message.startsWith(c.message + u' ')) << message.toStdString();
        EXPECT_EQ(m.savedItems().retranscribeMessageID, record.id);
        EXPECT_FALSE(m.retranscribeTask());
        // One path in the list means one transcription per job, and it must be the clip of this
        // very record.
        EXPECT_EQ(r.capture->paths, QStringList{DictationAudioStore(m.keptAudioDirectory()).url(record.id)});
        // Brings the edit or removal made straight in the store into the model's history, which
        // current() reads.
        r.applySnapshot();
        const std::optional<SavedTranscript> after = r.current(record.id);
        if (c.message.startsWith(u"Replaced"_s)) {
            ASSERT_TRUE(after);
            // rawText holds the recognised words exactly. The shown text may have gone through
            // cleanup, so it is just required to differ from the old one.
            EXPECT_EQ(after->rawText, u"brand new words"_s);
            EXPECT_NE(after->text, record.text);
            EXPECT_EQ(after->segments.size(), 1);
            ASSERT_TRUE(m.savedItems().retranscribeUndo);
            EXPECT_EQ(m.savedItems().retranscribeUndo->previous.text, record.text);
            // The undo remembers the revision the job produced. A later edit moves the record past
            // that revision, and this is how a stale undo can be recognised.
            EXPECT_EQ(m.savedItems().retranscribeUndo->replacedRevision, after->sourceRevision);
        } else {
            EXPECT_FALSE(m.savedItems().retranscribeUndo);
            if (c.deleteMeanwhile) {
                EXPECT_FALSE(after);
            } else {
                ASSERT_TRUE(after);
                // A refused job leaves whatever is current: the user's own edit if there was one,
                // otherwise the words saved at the start.
                EXPECT_EQ(after->text, c.editMeanwhile ? u"My own edit"_s : record.text);
            }
        }
    }
}

TEST(Retranscription, UndoRestoresOnlyWhileTheRecordIsAsTheJobLeftIt)
{
    HistoryRig r;
    AppModel &m = r.model();
    SavedTranscript record = HistoryRig::dictation(u"Heading then words"_s);
    // The run starts at 0 and is 7 long, which covers "Heading". It gives undo something besides
    // words to bring back.
    record.formatting = TextFormatting{{{0, 7, false, false, false, 1}}};
    // Continues with the record as the model now holds it, including the revision the store gave
    // it.
    record = r.seed(record);
    r.keepClip(record.id);
    r.capture->events = {finalWords(u"a new take"_s, 0.0)};

    m.retranscribe(record);
    // Waits for the undo, not for the job's end, because an undo is offered after success alone.
    ASSERT_TRUE(settle([&] { return m.savedItems().retranscribeUndo.has_value(); }));
    finish(m.undoRetranscribe());
    EXPECT_EQ(m.savedItems().retranscribeMessage, u"Previous transcript restored."_s);
    EXPECT_FALSE(m.savedItems().retranscribeUndo);
    // Read without applySnapshot: undoing has to update the model's own history as well as the
    // store.
    std::optional<SavedTranscript> restored = r.current(record.id);
    EXPECT_EQ(restored->text, record.text);
    EXPECT_EQ(restored->rawText, record.rawText);
    EXPECT_EQ(restored->formatting, record.formatting);

    // An edit after the new take makes the undo stale: the store refuses and the undo is gone.
    m.retranscribe(*restored);
    // This wait means something because the first undo was checked to be gone; a leftover one
    // would end it at once.
    ASSERT_TRUE(settle([&] { return m.savedItems().retranscribeUndo.has_value(); }));
    const SavedTranscript replaced = *r.current(record.id);
    // Succeeds because it names the revision the job left. The record now has a newer one than the
    // undo expects.
    ASSERT_TRUE(finish(m.correctDictation(record.id, replaced.sourceRevision, u"Edited after"_s, {})));
    finish(m.undoRetranscribe());
    EXPECT_EQ(m.savedItems().retranscribeMessage,
              u"This transcript changed while it was being re-transcribed. Review the current text and try again."_s);
    // A refused undo is withdrawn, not kept for another try.
    EXPECT_FALSE(m.savedItems().retranscribeUndo);
    EXPECT_EQ(r.current(record.id)->text, u"Edited after"_s);

    // A new job drops the last one's undo as it starts.
    const SavedTranscript other = r.seed(HistoryRig::dictation(u"Another one"_s));
    r.keepClip(other.id);
    m.retranscribe(other);
    ASSERT_TRUE(settle([&] { return m.savedItems().retranscribeUndo.has_value(); }));
    // Set after the previous job has finished, so it holds the next one open. The checks that
    // follow then see the state at the start of a job, before any outcome.
    r.capture->holdUntilStopped = true;
    m.retranscribe(*r.current(record.id));
    EXPECT_FALSE(m.savedItems().retranscribeUndo);
    EXPECT_EQ(m.savedItems().retranscribeMessage, std::nullopt);
    m.retranscribeTask()->cancel();
    ASSERT_TRUE(settle([&] { return !m.savedItems().retranscribingID; }));
    EXPECT_EQ(m.savedItems().retranscribeMessage, u"Re-transcribe was stopped."_s + kept);
    EXPECT_FALSE(m.savedItems().retranscribingID);
}

// The whole road on this computer: words spoken into a kept clip are heard again by the real
// on-device recogniser, replace the saved text, and Undo brings the old text back.
// A spoken sentence kept as the dictation's clip, as a recording would have left it: 16 kHz, 16 bits.
void keepSpokenClip(AppModel &m, const SavedTranscript &saved, const QString &sentence)
{
    // The samples are 48 kHz mono 32-bit floats, as the sox arguments below describe them. Raw
    // audio has no header, so the two must agree.
    const QByteArray samples = synthesizedSpeech(sentence);
    // A fatal assertion leaves just this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_FALSE(samples.isEmpty()) << "espeak-ng and sox make the clip";
    QTemporaryDir dir;
    QFile raw(dir.filePath(u"spoken.raw"_s));
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write(samples);
    // Closing flushes the samples, so sox reads the whole file. The temporary directory lasts
    // until the helper returns, and execute waits for sox before that.
    raw.close();
    const DictationAudioStore clips(m.keptAudioDirectory());
    // sox does not create missing folders.
    QDir().mkpath(clips.directory);
    // Converts 48000 Hz floats to 16000 Hz 16-bit samples, one for every three. With -R sox gives
    // repeatable output, and a result of 0 covers both starting the program and its success.
    ASSERT_EQ(QProcess::execute(u"sox"_s, {u"-R"_s, u"-t"_s, u"raw"_s, u"-r"_s, u"48000"_s, u"-e"_s, u"floating-point"_s,
                                           u"-b"_s, u"32"_s, u"-c"_s, u"1"_s, raw.fileName(), u"-r"_s, u"16000"_s,
                                           u"-b"_s, u"16"_s, clips.url(saved.id)}),
              0);
    // The clip was written behind the model's back, so the model has to list the clips again
    // before it can offer this one.
    m.refreshDictationClipIDs();
}

TEST(Retranscription, AKeptSpokenClipIsHeardAgainOnTheComputerAndUndone)
{
    // The adjustment runs after the rig has installed its FileCapture, so this assignment replaces
    // it; r.capture gets no calls in this test.
    HistoryRig r([](Services &s) {
        s.capture = std::make_shared<CaptureCoordinator>(CaptureCoordinator::Seams::system(SpeechAssets::defaultModelFolder()));
    });
    AppModel &m = r.model();
    const SavedTranscript saved = r.seed(HistoryRig::dictation(u"Words from an older recogniser"_s));

    const QString sentence = u"please open the window in the kitchen"_s;
    ASSERT_NO_FATAL_FAILURE(keepSpokenClip(m, saved, sentence));
    ASSERT_TRUE(m.hasDictationClip(saved));

    m.requestRetranscribe(saved); // unedited and recognised here: starts at once
    ASSERT_EQ(m.savedItems().retranscribingID, saved.id);
    // Two minutes instead of the default ten seconds, because real recognition takes place here.
    ASSERT_TRUE(settle([&] { return !m.savedItems().retranscribingID; }, 120000));
    ASSERT_TRUE(m.savedItems().retranscribeMessage);
    EXPECT_TRUE(m.savedItems().retranscribeMessage->startsWith(u"Replaced with the new transcript."_s))
        << m.savedItems().retranscribeMessage->toStdString();
    const std::optional<SavedTranscript> heard = r.current(saved.id);
    ASSERT_TRUE(heard);
    EXPECT_NE(heard->text, saved.text);
    // The synthesised voice is heard poorly by the small model: the road is checked, not accuracy.
    EXPECT_FALSE(heard->rawText.trimmed().isEmpty());
    // Reads the profile's file itself, so the check does not rest on the model's memory.
    QFile store(r.rig.profile() + u"/store.json"_s);
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    const QJsonArray history = QJsonDocument::fromJson(store.readAll()).object().value(u"history"_s).toArray();
    const auto written = std::find_if(history.begin(), history.end(), [&](const QJsonValue &v) {
        // Ids are stored in upper case without braces, whereas QUuid writes lower case, so the
        // text is converted before comparing.
        return v.toObject().value(u"id"_s).toString() == saved.id.toString(QUuid::WithoutBraces).toUpper();
    });
    ASSERT_NE(written, history.end());
    EXPECT_EQ(written->toObject().value(u"text"_s).toString(), heard->text) << "written to the profile";
    EXPECT_TRUE(QFileInfo::exists(DictationAudioStore(m.keptAudioDirectory()).url(saved.id))) << "the clip is kept";

    finish(m.undoRetranscribe());
    EXPECT_EQ(m.savedItems().retranscribeMessage, u"Previous transcript restored."_s);
    EXPECT_EQ(r.current(saved.id)->text, saved.text);
    EXPECT_EQ(r.current(saved.id)->rawText, saved.rawText);
}

// Holds no credential and drops what it is given. The account's session can then come from
// setSession alone, and the desktop's keyring is not involved.
struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

// The cloud road with no network: the signed-in account lends its speech options, the real
// capture streams the kept clip to the account's speech relay, here the loopback peer, whose
// vendor hears "Relayed speech." once the clip is committed.
TEST(Retranscription, AKeptSpokenClipIsHeardAgainThroughTheAccountsSpeechRelayAndUndone)
{
    // A proxy from the environment could catch the loopback connection. The variables are cleared
    // for the whole process, before anything connects.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    LoopbackWebSocketPeer peer;
    ASSERT_TRUE(peer.listen());
    RelayPeerScript relay;
    relay.answerAsModel("gpt-transcribe-2026-03-20"); // a kept clip is a recorded file
    peer.setScript(relay.script());
    AccountController::Dependencies d;
    d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
    auto account = std::make_shared<AccountController>(peer.origin(), std::move(d));
    // Both the account and the capture are replaced, so the speech options come from the signed-in
    // account and the clip is really streamed.
    HistoryRig r([&](Services &s) {
        s.account = account;
        s.capture = std::make_shared<CaptureCoordinator>(CaptureCoordinator::Seams::system(SpeechAssets::defaultModelFolder()));
    });
    AppModel &m = r.model();
    SyncSession session;
    // A session filled in by hand, with a verified address and an expiry far ahead, so that no
    // sign-in is needed.
    session.user.id = QUuid::createUuid();
    session.user.email = u"ada@example.com"_s;
    session.user.emailVerified = true;
    session.expiresAt = u"2999-01-01T00:00:00Z"_s;
    session.token = u"tok_abcdefghijklmnopqrstuvwxyz012345"_s;
    account->setSession(session);
    NativeSettings online = m.settings();
    online.speechProvider = SpeechProvider::openAI;
    m.setSettings(online);
    const SavedTranscript saved = r.seed(HistoryRig::dictation(u"Words from an older recogniser"_s));

    ASSERT_NO_FATAL_FAILURE(keepSpokenClip(m, saved, u"please open the window in the kitchen"_s));

    // Online it costs the account's usage: the user is asked first, with what it uses.
    m.requestRetranscribe(saved);
    ASSERT_TRUE(m.savedItems().retranscribeConfirm);
    EXPECT_EQ(m.retranscribeConfirmMessage(),
              u"Uses OpenAI, same as dictation. Recordings up to 55 minutes, counted in your managed usage."_s);
    m.retranscribe(*m.savedItems().retranscribeConfirm);
    // Without a key or an account the same steps end in a message; here the account supplies what
    // is needed and the job starts.
    ASSERT_EQ(m.savedItems().retranscribingID, saved.id);
    ASSERT_TRUE(settle([&] { return !m.savedItems().retranscribingID; }, 60000));
    ASSERT_TRUE(m.savedItems().retranscribeMessage);
    EXPECT_TRUE(m.savedItems().retranscribeMessage->startsWith(u"Replaced with the new transcript."_s))
        << m.savedItems().retranscribeMessage->toStdString();
    // The exact words can be checked here because the relay's script decides them, whatever the
    // clip says.
    EXPECT_EQ(r.current(saved.id)->rawText, u"Relayed speech."_s);
    EXPECT_NE(r.current(saved.id)->text, saved.text);

    const QList<LoopbackWebSocketPeer::Handshake> handshakes = peer.handshakes();
    ASSERT_FALSE(handshakes.isEmpty());
    // Shows that the audio went to the account's relay path and was not recognised on the
    // computer.
    EXPECT_EQ(handshakes.first().path, u"/api/v1/quenmar/speech/stream"_s);
    const RelayPeerScript::Record record = relay.record();
    EXPECT_EQ(record.gaps, 0);
    EXPECT_GT(record.taken.size(), 10) << "the clip went in frames, then its commit";

    finish(m.undoRetranscribe());
    EXPECT_EQ(m.savedItems().retranscribeMessage, u"Previous transcript restored."_s);
    EXPECT_EQ(r.current(saved.id)->text, saved.text);
    EXPECT_EQ(r.current(saved.id)->rawText, saved.rawText);
}

} // namespace

#include "QuenmarNative/History/Views/RowMenu.h"


namespace {

// Turns a menu into comparable text: an entry with a divider above it gets the prefix "| ".
// Disabled entries are listed too unless enabledOnly is set.
QStringList titles(const QList<RowMenuEntry> &entries, CaptureMode mode, bool enabledOnly = false)
{
    QStringList out;
    for (const RowMenuEntry &e : entries)
        if (!enabledOnly || e.enabled)
            out.append((e.dividerBefore ? u"| "_s : QString()) + e.title(mode));
    return out;
}

TEST(RowMenu, EntriesFollowTheRecordAndTheModelsState)
{
    SavedTranscript dictation = HistoryRig::dictation(u"Words"_s);
    SavedTranscript meeting = HistoryRig::meeting(QString());
    // The flags are given by position and are all bool, so reordering the fields of RowMenuState
    // would change these cases without a compile error.
    const RowMenuState idle{false, true, false, false, true};

    EXPECT_EQ(titles(rowMenuItems(dictation, false, idle), CaptureMode::dictation),
              (QStringList{u"Open"_s, u"Copy"_s, u"Pin"_s, u"Continue dictation"_s, u"Export\u2026"_s}));
    RowMenuState withClip = idle;
    // A clip adds two entries at the end of the list. The pinned argument is what turns "Pin" into
    // "Unpin".
    withClip.hasDictationClip = true;
    EXPECT_EQ(titles(rowMenuItems(dictation, true, withClip), CaptureMode::dictation),
              (QStringList{u"Open"_s, u"Copy"_s, u"Unpin"_s, u"Continue dictation"_s, u"Export\u2026"_s,
                           u"Re-transcribe from audio\u2026"_s, u"Export audio\u2026"_s}));
    withClip.canRetranscribe = false;
    withClip.locked = true; // a dictation's entries do not depend on it
    // The clip menu has seven entries; with canRetranscribe off, one of them is disabled and six
    // are left.
    EXPECT_EQ(titles(rowMenuItems(dictation, false, withClip), CaptureMode::dictation, true).size(), 6);

    // With no text, "Copy" and "Export…" stay in the menu but are disabled.
    dictation.text.clear();
    EXPECT_EQ(titles(rowMenuItems(dictation, false, idle), CaptureMode::dictation, true),
              (QStringList{u"Open"_s, u"Pin"_s, u"Continue dictation"_s}));

    EXPECT_EQ(titles(rowMenuItems(meeting, false, idle), CaptureMode::meeting),
              (QStringList{u"Open"_s, u"Copy meeting notes"_s, u"Pin"_s, u"Export meeting\u2026"_s, u"| Delete meeting\u2026"_s}));
    // Of the meeting's five entries, export and delete are disabled in this state. Copying the
    // notes stays enabled although the record's text is empty.
    const RowMenuState busy{true, false, true, false, false};
    EXPECT_EQ(titles(rowMenuItems(meeting, false, busy), CaptureMode::meeting, true),
              (QStringList{u"Open"_s, u"Copy meeting notes"_s, u"Pin"_s}));
    // The identifier does not contain the title, so code that looks an entry up by it does not
    // depend on the wording.
    EXPECT_EQ(rowMenuItems(meeting, false, idle).last().identifier(), u"row.menu.delete"_s);
}

} // namespace
