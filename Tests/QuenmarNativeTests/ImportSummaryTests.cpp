/*
 * Drives an AppModel through two jobs, importing an audio file and summarising a saved dictation,
 * and checks the state each leaves behind. Imports use clips that sox writes into a temporary
 * folder and a scripted capture that keeps the paths it was given. Summaries go first to a sender
 * lambda that can change the model or store in the middle of a request, then through an account
 * controller to a loopback service. A job may go on after the call that started it returns, so the
 * tests wait with settle on model state before they read results.
 */
#include "DictationSessionFixture.h"
#include "HistoryFixture.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"

#include "QuenmarCore/History/DictationSummary.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"

#include "TestAccountService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Two seconds of quiet speech-like noise, as sox writes it.
QString audioFile(const QTemporaryDir &folder, const QString &name)
{
    // The null input and synth make the sound from nothing, 2 s at 16000 Hz or 32,000 mono
    // samples, and -R keeps the noise the same on each run. If sox cannot start, the status is -2
    // and the check fails, but the path is still returned and the caller goes on without a file
    // there.
    const QString path = folder.filePath(name);
    const int status = QProcess::execute(u"sox"_s, {u"-R"_s, u"-n"_s, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, path,
                                                     u"synth"_s, u"2"_s, u"pinknoise"_s, u"vol"_s, u"0.01"_s});
    EXPECT_EQ(status, 0);
    return path;
}

TEST(AudioImport, AFileBecomesAnImportedDictationOfItsLength)
{
    // Shared with the services, so the test can still read what was pasted after the model has
    // used it.
    auto desktop = std::make_shared<SessionDesktop>();
    HistoryRig r([&](Services &s) { s.desktop = DesktopRoles(desktop); });
    AppModel &m = r.model();
    m.installTranscriptFinishing();
    QTemporaryDir folder;
    ASSERT_TRUE(m.availability().modelReady);
    const QString file = audioFile(folder, u"Standup 2026-12-29.flac"_s);
    r.rig.dialogs->openPath = file;
    // The scripted words end at 1.5 s while the file lasts 2.0 s, so the duration checked below
    // cannot have come from the last word.
    r.capture->events = {finalWords(u"notes from the standup at 9"_s, 0.0, 1.5)};
    // What the status line said while the file was heard.
    QStringList processingStatuses;
    // The status line is gone by the time the phase is idle, so it is collected on each change,
    // and a repeated text is kept once.
    QObject::connect(&m, &AppModel::changed, &m, [&] {
        if (m.display().phase == u"processing"_s && !processingStatuses.contains(m.status()))
            processingStatuses.append(m.status());
    });

    finish(m.importAudio());
    EXPECT_EQ(r.capture->paths, QStringList{file});
    // Idle is also the phase before an import starts. The saved entry is what shows that this one
    // has ended.
    ASSERT_TRUE(settle([&] { return m.display().phase == u"idle"_s && !m.historyState().history.isEmpty(); }));
    EXPECT_TRUE(processingStatuses.contains(u"Transcribing recording\u2026"_s)) << processingStatuses.join(u'|').toStdString();
    const SavedTranscript saved = m.historyState().history.first();
    EXPECT_TRUE(saved.imported);
    // The tolerance of 0.01 s is 160 samples at 16000 Hz, far too small to let the 1.5 s of the
    // words pass.
    EXPECT_NEAR(saved.duration, 2.0, 0.01);
    EXPECT_TRUE(saved.rawText.contains(u"standup"_s));
    EXPECT_TRUE(desktop->pasted.isEmpty()) << "an import is never inserted anywhere";
}

TEST(AudioImport, RefusalsAndFilesThatAreNotAudio)
{
    HistoryRig r;
    AppModel &m = r.model();
    QTemporaryDir folder;
    int meetingImports = 0;
    m.importMeetingAudio = [&] { ++meetingImports; };
    m.setMode(CaptureMode::meeting);
    // In meeting mode importAudio hands over to the callback and opens no panel of its own. The
    // mode goes back to dictation afterwards so that the next refusal is tested on the dictation
    // path.
    finish(m.importAudio());
    EXPECT_EQ(meetingImports, 1);
    EXPECT_TRUE(r.rig.dialogs->openFilters.isEmpty()) << "the meeting import asks for its own file";
    m.setMode(CaptureMode::dictation);

    // A transcript that is still waiting to be saved blocks the import before the file panel
    // opens. It is cleared again below, or the import of the text file would stop at this same
    // refusal.
    m.setPendingPersistence(HistoryRig::dictation(u"Unsaved"_s));
    finish(m.importAudio());
    EXPECT_EQ(m.error(), u"Copy or export the unsaved transcript before importing another recording."_s);
    EXPECT_TRUE(r.rig.dialogs->openFilters.isEmpty());
    m.setPendingPersistence(std::nullopt);

    // Something that is not audio goes to the recovery with the reader's sentence.
    QFile text(folder.filePath(u"notes.wav"_s));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("these are not samples");
    text.close();
    QStringList recoveries;
    // Stands in for the recovery: it keeps the sentence and returns a task that sets the phase to
    // idle. The task captures the model pointer by value, as the local named target is gone once
    // this lambda returns.
    m.sessionServices.beginRecovery = [&](QString message, QUuid) {
        recoveries.append(message);
        AppModel *target = &m;
        return KeptTask::start([target](std::stop_token) -> QCoro::Task<bool> {
            target->setPhase(u"idle"_s);
            co_return true;
        });
    };
    r.rig.dialogs->openPath = text.fileName();
    finish(m.importAudio());
    ASSERT_TRUE(settle([&] { return !recoveries.isEmpty(); }));
    EXPECT_FALSE(recoveries.first().isEmpty());
    // The file is turned down before the capture is asked for anything. The session keeps its ID
    // and the history gains no entry.
    EXPECT_EQ(r.capture->calls, 0);
    EXPECT_TRUE(m.session().sessionID.has_value());
    EXPECT_TRUE(m.historyState().history.isEmpty());
}

// Silence of an exact length, as FLAC keeps it small.
QString silence(const QTemporaryDir &folder, const QString &name, const QString &seconds)
{
    // Trimming the endless null input from 0 gives exactly the length asked for. At 8000 Hz and 16
    // bits, 3300 s would be 52.8 MB of raw samples, which is why the format matters here.
    const QString path = folder.filePath(name);
    EXPECT_EQ(QProcess::execute(u"sox"_s, {u"-n"_s, u"-r"_s, u"8000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, path,
                                           u"trim"_s, u"0"_s, seconds}),
              0);
    return path;
}

TEST(AudioImport, OnlineSpeechTakesFiftyFiveMinutesAndRefusesMoreBeforeSendingAnything)
{
    HistoryRig r;
    AppModel &m = r.model();
    QTemporaryDir folder;
    // No account service runs in this test. The made-up session only lets the model count as
    // signed in while the rig's capture stands where the speech would be sent.
    SyncSession account;
    account.user.id = QUuid::createUuid();
    account.user.email = u"ada@example.com"_s;
    account.token = u"token_0123456789abcdefghijklmnopqrstuv"_s;
    m.account().setSession(account);
    NativeSettings online = m.settings();
    online.speechProvider = SpeechProvider::openAI;
    online.intelligentCleanup = false;
    m.setSettings(online);
    QStringList recoveries;
    m.sessionServices.beginRecovery = [&](QString message, QUuid) {
        recoveries.append(message);
        AppModel *target = &m;
        return KeptTask::start([target](std::stop_token) -> QCoro::Task<bool> {
            target->setPhase(u"idle"_s);
            co_return true;
        });
    };
    // Replaces saving with a return to idle, so the accepted import can end here without a history
    // entry.
    m.sessionServices.saveTranscript = [&](QUuid, bool, bool) -> QCoro::Task<> {
        m.setPhase(u"idle"_s);
        co_return;
    };

    // 55 minutes are 3300 s, so this file is over by half a second. Calling transcribeAudio
    // directly leaves the file panel out of it.
    m.transcribeAudio(silence(folder, u"long.flac"_s, u"3300.5"_s));
    ASSERT_TRUE(settle([&] { return !recoveries.isEmpty(); }));
    EXPECT_EQ(recoveries, QStringList{u"OpenAI imports are limited to 55 minutes. Split this recording before importing it."_s});
    EXPECT_EQ(r.capture->calls, 0) << "nothing was sent";

    const QString exact = silence(folder, u"exact.flac"_s, u"3300"_s);
    // Exactly 3300 s is still accepted, so the limit includes its own value. The capture's list
    // then holds this path alone, and the one recovery is still that of the longer file.
    m.transcribeAudio(exact);
    ASSERT_TRUE(settle([&] { return m.display().phase == u"idle"_s; }));
    EXPECT_EQ(r.capture->paths, QStringList{exact});
    EXPECT_EQ(recoveries.size(), 1);
    EXPECT_DOUBLE_EQ(m.display().elapsed, 3300.0);
}

// Builds a complete model answer whose output text is itself JSON, hence the escaped quotes: a
// summary of Hello arrives as {"text":"Hello"} inside the outer string. The summary is pasted in
// unescaped, so it must hold no quotes, backslashes or line breaks.
QByteArray summaryAnswer(const QString &summary)
{
    return R"({"status":"complete","model":"gpt-summary","output":[{"type":"message","status":"complete",)"
           R"("role":"assistant","content":[{"type":"output_text","text":"{\"text\":\")"
        + summary.toUtf8() + R"(\"}"}]}]})";
}

TEST(DictationSummaries, WrittenOnlyOntoTheTextTheyWereMadeFrom)
{
    HistoryRig r;
    AppModel &m = r.model();
    const SavedTranscript record = r.seed(HistoryRig::dictation(u"Ship build 4.2 on Friday, then review the 18 open bugs."_s));
    const SavedTranscript other = r.seed(HistoryRig::dictation(u"Another dictation"_s));
    std::function<void()> whileAsked;
    int requests = 0;
    // The model asks for a sender and then calls it with each request body. The sender refers to
    // the test's locals, so both must stay alive until the job ends.
    m.summarySender = [&](WritingStyle) -> DictationSummarizer::Send {
        return [&](QByteArray) -> QCoro::Task<QByteArray> {
            ++requests;
            // The step is taken out before it runs, so it acts on one request and a later one
            // finds nothing. Assigning whileAsked again arms it for the next job.
            if (const std::function<void()> step = std::exchange(whileAsked, {}))
                step(); // once
            co_return summaryAnswer(u"Ship 4.2 Friday; review 18 bugs."_s);
        };
    };

    m.summarizeDictation(record);
    // No running ID is also the state before a job begins, so the wait asks for the written
    // summary as well.
    ASSERT_TRUE(settle([&] { return !m.savedItems().summarizingDictationID && r.current(record.id)->dictationSummary; }));
    EXPECT_EQ(r.current(record.id)->dictationSummary->text, u"Ship 4.2 Friday; review 18 bugs."_s);
    EXPECT_EQ(m.savedItems().dictationSummaryError, std::nullopt);

    // Edited while the proxy answered: the old summary stays and the sentence names this dictation.
    whileAsked = [&] {
        m.summarizeDictation(other); // a second request while one runs does nothing
        const SavedTranscript now = *r.current(record.id);
        // The correction goes straight to the store with the revision it is based on, while the
        // model's job still works from the earlier text.
        finish(m.store()->correctDictation(record.id, now.sourceRevision, u"Ship build 4.3 instead."_s, {}, Date::now()));
    };
    // The copy in record was taken before the first summary was saved, so the job is given the
    // current entry instead.
    m.summarizeDictation(*r.current(record.id));
    ASSERT_TRUE(settle([&] { return !m.savedItems().summarizingDictationID && m.savedItems().dictationSummaryError; }));
    EXPECT_EQ(m.savedItems().dictationSummaryError, u"The transcript changed. Generate a summary of the current text."_s);
    EXPECT_EQ(m.savedItems().dictationSummaryErrorID, record.id);
    r.applySnapshot();
    EXPECT_EQ(r.current(record.id)->dictationSummary->text, u"Ship 4.2 Friday; review 18 bugs."_s);
    EXPECT_FALSE(r.current(other.id)->dictationSummary);

    // A meeting starts the job, which ends at once; recording makes it do nothing; hiding cancels.
    const SavedTranscript meeting = r.seed(HistoryRig::meeting(u"A meeting"_s));
    // The count still holds the requests of the jobs above. From zero, the check below shows that
    // neither the meeting nor the call made while listening sent one.
    requests = 0;
    m.summarizeDictation(meeting);
    m.setPhase(u"listening"_s);
    m.summarizeDictation(other);
    m.setPhase(u"idle"_s);
    EXPECT_EQ(requests, 0);
    // The sender still returns its answer after the model is hidden, so this also shows that an
    // answer to a cancelled job is not written.
    whileAsked = [&] { m.setHidden(true); };
    m.summarizeDictation(other);
    ASSERT_TRUE(settle([&] { return !m.savedItems().summarizingDictationID; }));
    EXPECT_FALSE(r.current(other.id)->dictationSummary);
    EXPECT_EQ(m.savedItems().dictationSummaryError, std::nullopt) << "a cancel says nothing";

    // Without an account the request says so and starts nothing.
    m.setHidden(false);
    // Here the call that should supply the sender throws, before there is any request. The error
    // can therefore be read right after summarizeDictation, with no settle.
    m.summarySender = [](WritingStyle) -> DictationSummarizer::Send {
        throw NativeIssue(u"Sign in to Quenmar to use cloud sentence improvement, summaries and questions."_s);
    };
    m.summarizeDictation(other);
    EXPECT_EQ(m.savedItems().dictationSummaryError, u"Sign in to Quenmar to use cloud sentence improvement, summaries and questions."_s);
    EXPECT_EQ(m.savedItems().dictationSummaryErrorID, other.id);
}

// A credential store that reads nothing and keeps nothing, so the test leaves the user's keyring
// alone and the only session is the one it sets itself.
struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

// End to end with no network: the model's own sender, the account controller's relay and the
// loopback account service, which summarises each section by its first sentence.
TEST(DictationSummaries, ALongDictationIsSummarisedSectionBySectionThroughTheSignedInAccount)
{
    // A proxy named in the environment could draw the loopback requests away from the test
    // service. The variables stay unset for the rest of the process.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    TestAccountService service;
    ASSERT_TRUE(service.listen());
    const TestAccountService::Account ada = service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada"_s);
    AccountController::Dependencies d;
    // Client and transport are the ones the program uses; only the service at the other end
    // belongs to the test.
    d.clientFactory = [](const SyncOrigin &origin) {
        return std::make_shared<SyncClient>(origin, std::make_shared<URLSessionSyncTransport>(),
                                            SyncClient::Client::desktop, std::nullopt);
    };
    d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
    auto account = std::make_shared<AccountController>(service.origin(), std::move(d));
    HistoryRig r([&](Services &s) { s.account = account; });
    AppModel &m = r.model();
    NativeSettings formal = m.settings();
    formal.defaultWritingStyle = WritingStyle::formal;
    m.setSettings(formal);

    // Two sections: the relay sees the second with the first one's summary.
    QString text = u"Ship build 4.2 on Friday. "_s;
    // The opening has 26 characters and each repeat 34, so the loop stops after 706 repeats at
    // 24,030, or 24,029 once trimmed.
    while (text.size() < 24'000)
        text += u"We review the open bugs in order. "_s;
    const SavedTranscript record = r.seed(HistoryRig::dictation(text.trimmed()));
    const QByteArray summaryPath = "/api/v1/quenmar/ai/summary";

    // No session is set yet, so the model's own sender refuses at once and the service sees no
    // request.
    m.summarizeDictation(record);
    EXPECT_EQ(m.savedItems().dictationSummaryError,
              u"Sign in to Quenmar to use cloud sentence improvement, summaries and questions."_s);
    EXPECT_EQ(service.requestCount(summaryPath), 0);

    SyncSession session;
    // The account and token come from the test service itself, so it recognises the requests. The
    // distant expiry keeps the session from counting as expired.
    session.user.id = ada.id;
    session.user.email = ada.email;
    session.user.displayName = ada.displayName;
    session.user.emailVerified = true;
    session.expiresAt = u"2999-01-01T00:00:00Z"_s;
    session.token = service.issueToken(ada.id);
    account->setSession(session);
    m.summarizeDictation(*r.current(record.id));
    ASSERT_TRUE(settle([&] {
        return !m.savedItems().summarizingDictationID && r.current(record.id)->dictationSummary;
    }, 20000)) << m.savedItems().dictationSummaryError.value_or(u"no sentence"_s).toStdString();
    EXPECT_EQ(m.savedItems().dictationSummaryError, std::nullopt);

    QList<QJsonObject> asked;
    // The service may have received other calls as well, so only those to the summary path are
    // kept, in the order they came.
    for (const ReceivedRequest &request : service.requests())
        if (request.path() == summaryPath)
            asked.append(QJsonDocument::fromJson(request.body).object());
    ASSERT_EQ(asked.size(), 2);
    // A missing key also reads as an empty string, so the first section may leave the field out or
    // send it empty. The second must carry the first one's answer, which is that section's opening
    // sentence.
    EXPECT_EQ(asked[0].value(u"previousSummary"_s).toString(), QString());
    EXPECT_EQ(asked[1].value(u"previousSummary"_s).toString(), u"Ship build 4.2 on Friday."_s);
    for (const QJsonObject &body : asked) {
        EXPECT_EQ(body.value(u"kind"_s).toString(), u"dictation"_s);
        EXPECT_EQ(body.value(u"style"_s).toString(), u"formal"_s) << "the user's writing style goes along";
        EXPECT_EQ(body.value(u"totalSections"_s).toInt(), 2);
    }
    const DictationSummary summary = *r.current(record.id)->dictationSummary;
    // The result joins both answers with a space. Only the ending of the second is compared, which
    // leaves open where the text was cut.
    EXPECT_TRUE(summary.text.startsWith(u"Ship build 4.2 on Friday. "_s)) << summary.text.toStdString();
    EXPECT_TRUE(summary.text.endsWith(u" in order."_s)) << summary.text.toStdString();
    EXPECT_EQ(summary.model, u"loopback-summary"_s);
    // The hash covers the trimmed text as it was saved and ties the summary to exactly that text.
    EXPECT_EQ(summary.sourceTextHash, DictationSummary::digest(record.text));
    // Written to the profile, not only shown.
    const StoreSnapshot stored = finish(m.store()->snapshot());
    ASSERT_FALSE(stored.history.isEmpty());
    EXPECT_EQ(stored.history.first().dictationSummary, summary);
}

} // namespace
