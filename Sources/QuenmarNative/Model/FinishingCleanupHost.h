#pragma once

#include "QuenmarNative/Finishing/TranscriptFinisher.h"
#include "QuenmarNative/Finishing/TranscriptFinishingHost.h"

#include <QPointer>

namespace quenmar {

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
    explicit FinishingCleanupHost(AppModel &model);
    ~FinishingCleanupHost() override;

    TranscriptFinisher &finisher() { return m_finisher; }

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
    QCoro::Task<std::optional<SavedTranscript>> persistedMeeting(QUuid id) override;
    QCoro::Task<SavedTranscript> applyMeetingReadableText(QUuid id, qint64 expectedSourceRevision, QString sourceDigest,
                                                          std::optional<QString> text,
                                                          std::optional<ParagraphCleanupCache> cache) override;
    QCoro::Task<> applyLatestSnapshot() override;
    void finishingChanged() override;

    QString keptAudioDirectory() const override;
    std::shared_ptr<DictationClipWriter> committingClip(const QUuid &record) const override;
    void refreshDictationClipIDs() override;
    const MeetingHandOff &meetingHandOff() const override;
    void setNotebookNotice(std::optional<QString> notice) override;

private:
    AppModel &m_model;
    QPointer<AppModel> m_owner;
    TranscriptFinisher m_finisher;
};

} // namespace quenmar
