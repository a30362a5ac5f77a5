#pragma once

#include "QuenmarNative/Finishing/DictationCleanup.h"
#include "QuenmarNative/Finishing/DictationText.h"
#include "QuenmarNative/Finishing/DocumentCleanup.h"
#include "QuenmarNative/Finishing/LiveCleanup.h"
#include "QuenmarNative/Finishing/MeetingPolish.h"

#include "QuenmarCore/Store/DiagnosticsLog.h"
#include "QuenmarSync/AccountSyncClient.h"

#include <QStringView>
#include <QUuid>

#include <exception>
#include <memory>
#include <optional>

namespace quenmar {

class AccountController;

class AppModel;

namespace TranscriptFinishing {

QString nothingSaidSentence();     // "No speech detected. …"
QString historyOffDelivery();      // "History is off. This transcript remains …"
QString historyOffReadySentence(); // "Not saved to history. …"
QString storeUnavailableSentence();
QString audioNotKeptNotice();
QString recoveryStatus();          // "Recording stopped. Your visible words …"

// The bubble offers "Insert here" only for a one-line text.
bool insertable(QStringView text);
// "Meeting " with the abbreviated date and short time of the user's locale.
QString meetingTitle(const QDateTime &when);
// A store failure for the persistence line: its kind and system code.
DiagnosticsError diagnosticsError(std::exception_ptr error);
QString speakerIdentificationWaiting(); // "Speaker identification is waiting. …"
// Marks in a closed meeting recording where its saved live transcript ends; failures are dropped.
QCoro::Task<> writeArchiveBoundary(QString root, QUuid archive, double liveTurnsEnd);

} // namespace TranscriptFinishing

// The account's side of a meeting polish. The defaults stand for a signed-out account: the
// account controller has no client of its own yet.
struct PolishAccount
{
    // The cloud-AI requester for sentence cleanup; throws the account's sentence when it cannot serve.
    std::function<std::shared_ptr<CloudTextRefining>()> cleanupRequester;
    // The account's copy of a note; none for any failure.
    std::function<QCoro::Task<std::optional<CloudReadable>>(QUuid id)> cloudReadable;
    // Saves `ours` over the entries of `from` still in `live`; a failure is dropped.
    std::function<QCoro::Task<>(QUuid id, CloudReadable from, QMap<QString, QString> ours, QSet<QString> live)>
        saveCloudReadable;

    static PolishAccount signedOut();
    // Through the account service's client with a session token of the account `owner`.
    static PolishAccount through(std::shared_ptr<AccountSyncClient> client, QString token, QUuid owner);
    // Through the account controller: each request asks it for the current account, so a request
    // that outlives a sign-out or an account switch gets the account-changed sentence.
    static PolishAccount from(AccountController *account);
};

// The model's side of the sentence cleanups: the final cleanup's evidence and destination, the
// live cleanup's session and presentation, the meeting polish's settings, history and store. It
// owns the two schedulers and the two documents (through the live cleanup) and the polish.
class FinishingCleanupHost final : public FinalCleanupHost, public LiveCleanupHost, public MeetingPolishHost
{
public:
    explicit FinishingCleanupHost(AppModel &model);
    ~FinishingCleanupHost() override;

    // The final cleanup.
    const CleanupEngines &engines() const override { return m_engines; }
    DiagnosticsLog *cleanupDiagnostics() const override;
    void refreshCleanupContext() override;
    CleanupEvidence activeCleanupEvidence() const override;
    std::shared_ptr<DocumentCleanup> cloudDocument() const override { return m_live.cloudDocument(); }
    std::shared_ptr<DocumentCleanup> localDocument() const override { return m_live.localDocument(); }
    std::optional<QString> targetCleanupContext() override;
    DictationCleanup &dictationCleanup() override { return m_live.dictationCleanup(); }
    DictationCleanup &localCleanup() override { return m_live.localCleanup(); }
    const Clock &uptimeClock() const override;

    // The live cleanup.
    QString livePhase() const override;
    QString livePartial() const override;
    std::optional<QUuid> liveSessionID() const override;
    bool liveDictation() const override;
    bool liveCleanupOn() const override;
    bool liveCloudRefinerActive() const override;
    std::optional<QString> liveCleanupInput(const QString &text) const override;
    CleanupRules liveCleanupRules() const override;
    DictationTextContext liveTextContext() const override;
    const CleanupEngines &liveEngines() const override { return m_engines; }
    void refreshLiveCleanupContext() override;
    void liveSentencesChanged() override;

    // The meeting polish.
    const NativeSettings &polishSettings() const override;
    bool polishBlocked() const override;
    bool polishStopping() const override;
    const QList<SavedTranscript> &polishHistory() const override;
    bool notebookRecordingMeeting(const QUuid &id) const override;
    const CleanupEngines &polishEngines() const override { return m_engines; }
    std::shared_ptr<CloudTextRefining> polishCloudRefiner() override;
    QCoro::Task<std::optional<SavedTranscript>> persistedMeeting(QUuid id) override;
    QCoro::Task<SavedTranscript> applyMeetingReadableText(QUuid id, qint64 expectedSourceRevision, QString sourceDigest,
                                                          std::optional<QString> text,
                                                          std::optional<ParagraphCleanupCache> cache) override;
    QCoro::Task<> applyLatestSnapshot() override;
    QCoro::Task<std::optional<CloudReadable>> cloudReadable(QUuid id) override;
    QCoro::Task<> saveCloudReadable(QUuid id, CloudReadable from, QMap<QString, QString> ours,
                                    QSet<QString> live) override;

    LiveCleanup &live() { return m_live; }
    MeetingPolish &polish() { return m_polish; }
    const MeetingPolish &polish() const { return m_polish; }
    PolishAccount account = PolishAccount::signedOut();

    void cancelSchedulers();
    void stopRequests();
    // New documents and no live sentences; the presentation is rebuilt by whoever reset.
    void resetDocuments();

private:
    AppModel &m_model;
    CleanupEngines m_engines;
    LiveCleanup m_live;
    MeetingPolish m_polish;
};

} // namespace quenmar
