#pragma once

#include "QuenmarNative/Finishing/DictationCleanup.h"
#include "QuenmarNative/Finishing/DictationText.h"
#include "QuenmarNative/Finishing/DocumentCleanup.h"

#include "QuenmarCore/Store/DiagnosticsLog.h"

#include <QStringView>
#include <QUuid>

#include <exception>
#include <memory>
#include <optional>

namespace quenmar {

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
// "Meeting " with the medium date and short time of the user's locale.
QString meetingTitle(const QDateTime &when);
// A store failure for the persistence line: its kind and system code.
DiagnosticsError diagnosticsError(std::exception_ptr error);
QString speakerIdentificationWaiting(); // "Speaker identification is waiting. …"
// Marks in a closed meeting recording where its saved live transcript ends; failures are dropped.
QCoro::Task<> writeArchiveBoundary(QString root, QUuid archive, double liveTurnsEnd);

} // namespace TranscriptFinishing

// The model's side of the final cleanup: the session's evidence and destination, the on-device
// engine's state and the two schedulers and documents the run cleans through.
class FinishingCleanupHost final : public FinalCleanupHost
{
public:
    explicit FinishingCleanupHost(AppModel &model);

    const CleanupEngines &engines() const override { return m_engines; }
    DiagnosticsLog *cleanupDiagnostics() const override;
    void refreshCleanupContext() override;
    CleanupEvidence activeCleanupEvidence() const override;
    std::shared_ptr<DocumentCleanup> cloudDocument() const override { return m_cloudDocument; }
    std::shared_ptr<DocumentCleanup> localDocument() const override { return m_localDocument; }
    std::optional<QString> targetCleanupContext() override;
    DictationCleanup &dictationCleanup() override { return m_primary; }
    DictationCleanup &localCleanup() override { return m_backup; }
    const Clock &uptimeClock() const override;

    // A new session cleans into new documents; the last session's cache is let go.
    void beginSession(const QUuid &session);
    void cancelSchedulers();
    void stopRequests();

private:
    AppModel &m_model;
    CleanupEngines m_engines;
    std::optional<QUuid> m_session;
    std::shared_ptr<DocumentCleanup> m_cloudDocument = std::make_shared<DocumentCleanup>();
    std::shared_ptr<DocumentCleanup> m_localDocument = std::make_shared<DocumentCleanup>();
    DictationCleanup m_primary;
    DictationCleanup m_backup;
};

} // namespace quenmar
