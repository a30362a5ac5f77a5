/*
 * Lets the transcript finisher work on the application model through an abstract host interface.
 * The finisher asks the host for session, settings, history and drivers, and hands its results
 * back through the setters and the awaitable calls. The host refers to the model but does not own
 * it, while it holds the finisher by value, so the finisher lasts exactly as long as the host.
 * Several calls return references, which give access to existing objects and not to copies.
 */
#pragma once

#include "QuenmarNative/Finishing/TranscriptFinisher.h"
#include "QuenmarNative/Finishing/TranscriptFinishingHost.h"

#include <QPointer>

namespace quenmar {

// Forward declarations are enough here, because the header uses both classes only through
// pointers, references and QPointer.
class AccountController;
class AppModel;

// The account's side of a meeting polish through the account controller: each request asks it for
// the current account, so a request that outlives a sign-out or an account switch gets the
// account-changed sentence.
PolishAccount polishAccountFrom(AccountController *account);

// The model's side of transcript finishing; it owns the finisher, made on the model's first use.
class FinishingCleanupHost final : public TranscriptFinishingHost
{
public:
    // The model is kept by reference, so it has to outlive the host.
    explicit FinishingCleanupHost(AppModel &model);
    ~FinishingCleanupHost() override;

    // The reference points at a member and is valid only while this host lives.
    TranscriptFinisher &finisher() { return m_finisher; }
    // The model's finisher once made; none before its first use, which reads the session's clocks.
    static const TranscriptFinisher *made(const AppModel &model);

    // An empty result has to be handled before the id is used. Work that waits can compare the id
    // afterwards with the one it began with.
    std::optional<QUuid> sessionID() const override;
    CaptureMode sessionMode() const override;
    const NativeSettings &activeSettings() const override;
    WritingStyle activeStyle() const override;
    bool importing() const override;
    bool recovering() const override;
    QString phase() const override;
    QString partial() const override;
    std::shared_ptr<CloudTextRefining> activeCloudRefiner() const override;
    const std::optional<CleanupEvidence> &cleanupEvidence() const override;
    void setCleanupEvidence(std::optional<CleanupEvidence> evidence) override;
    std::optional<QString> targetCleanupContext() override;
    DiagnosticsLog *diagnostics() const override;
    const Clock &uptimeClock() const override;
    void setLiveSentences(QList<LiveSentence> sentences) override;
    void refreshRecordingPresentation() override;

    const NativeSettings &settings() const override;
    bool hidden() const override;
    bool stopping() const override;
    bool storeOpen() const override;
    const QList<SavedTranscript> &history() const override;
    std::optional<QUuid> notebookMeetingID() const override;
    std::shared_ptr<CloudTextRefining> modelCloudRefiner() const override;
    // The id is passed by value because a reference parameter could dangle once the coroutine has
    // suspended. An empty result needs its own handling.
    QCoro::Task<std::optional<SavedTranscript>> persistedMeeting(QUuid id) override;
    // Text and cache are each optional, so one can be passed without the other. The result is a
    // plain record, which leaves no empty value for a caller to test.
    QCoro::Task<SavedTranscript> applyMeetingReadableText(QUuid id, qint64 expectedSourceRevision, QString sourceDigest,
                                                          std::optional<QString> text,
                                                          std::optional<ParagraphCleanupCache> cache) override;
    QCoro::Task<> applyLatestSnapshot() override;
    void finishingChanged() override;

    QString keptAudioDirectory() const override;
    void refreshDictationClipIDs() override;
    const MeetingHandOff &meetingHandOff() const override;
    void setNotebookNotice(std::optional<QString> notice) override;

    // This reference and the next are writable: a change lands in the referred object itself and
    // announces nothing on its own.
    LiveSessionState &live() override;
    DictationSessionState &sessionState() override;
    bool sessionAvailable() const override;
    double elapsed() const override;
    double uptimeSeconds() const override;
    void rebuildText() override;
    void setDisplayedText(QString text) override;
    QList<TranscriptSegment> &segments() override;
    QString meetingThoughts() const override;
    const std::optional<SavedTranscript> &pendingPersistence() const override;
    void setPendingPersistence(std::optional<SavedTranscript> transcript) override;
    void setLastTranscript(std::optional<SavedTranscript> transcript) override;
    bool committingDictationContinuation() const override;
    void setCommittingDictationContinuation(bool committing) override;
    void keepInHistory(const SavedTranscript &record) override;
    void setHistoryDelivery(const QUuid &id, const QString &delivery) override;
    std::shared_ptr<NativeStore> store() const override;
    void applyStoreSnapshot(const StoreSnapshot &snapshot) override;
    void setDictationAudioNotice(QString notice) override;
    void setPhase(const QString &phase) override;
    void setStatus(QString status) override;
    void setError(std::optional<QString> error) override;
    void setLevel(double level) override;
    void endSession() override;
    QString deliveryMessage() const override;
    const QString &unsavedDraftSentence() const override;
    DesktopDriver &desktop() const override;
    CaptureDriver &capture() const override;
    EditorDictation &thoughtsDictation() const override;
    void cancelClock() override;
    void discardLiveClip(QUuid session) override;
    QString meetingFolder() const override;
    // A std::function may be empty, and calling an empty one throws std::bad_function_call, so
    // test it before the call.
    const std::function<QCoro::Task<LiveArchiveFinish::Outcome>(QString root, QUuid session)> &
    finishLiveArchive() const override;
    QCoro::Task<> discardLiveArchive(QUuid session) override;

private:
    AppModel &m_model;
    // Turns null when the model is destroyed, which the plain reference above cannot show.
    QPointer<AppModel> m_owner;
    // Declared last, so it is built after the two model members and destroyed before them.
    TranscriptFinisher m_finisher;
};

} // namespace quenmar
