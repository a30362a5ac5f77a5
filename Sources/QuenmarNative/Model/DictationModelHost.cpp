#include "QuenmarNative/Model/DictationModelHost.h"

#include "QuenmarNative/Dictation/DictationSession.h"
#include "QuenmarNative/Model/AppModel.h"

namespace quenmar {

// ---- The host ------------------------------------------------------------------------------------

LiveSessionState &DictationModelHost::live() { return m_model.m_live; }
DictationSessionState &DictationModelHost::sessionState() { return m_model.m_dictationSession; }
SessionServices &DictationModelHost::services() { return m_model.sessionServices; }
TaskHandle &DictationModelHost::clock() { return m_model.m_clock; }
const Clock *DictationModelHost::continuousClock() const { return m_model.m_services.continuousClock; }

std::optional<QUuid> DictationModelHost::sessionID() const { return m_model.m_session.sessionID; }
CaptureMode DictationModelHost::activeMode() const { return m_model.m_session.activeMode; }
const NativeSettings &DictationModelHost::activeSettings() const { return m_model.m_session.activeSettings; }
const QString &DictationModelHost::phase() const { return m_model.m_display.phase; }
bool DictationModelHost::recoverableMeeting() const { return m_model.m_meetingWork.activeRecoverableMeeting; }
bool DictationModelHost::sessionAvailable() const { return m_model.m_session.sessionAvailable; }
CaptureMode DictationModelHost::mode() const { return m_model.m_display.mode; }
DiagnosticsLog *DictationModelHost::diagnostics() const { return m_model.m_diagnostics.get(); }

QList<TranscriptSegment> &DictationModelHost::segments() { return m_model.m_availability.segments; }
const QString &DictationModelHost::partial() const { return m_model.m_display.partial; }
void DictationModelHost::setPartial(QString partial) { m_model.setPartial(std::move(partial)); }
void DictationModelHost::setLevel(double level) { m_model.setLevel(level); }

void DictationModelHost::setElapsed(double elapsed)
{
    m_model.m_display.elapsed = elapsed;
    Q_EMIT m_model.changed();
}

void DictationModelHost::setStatus(QString status) { m_model.setStatus(std::move(status)); }
std::optional<double> DictationModelHost::liveSegmentStart() const { return m_model.capture().liveSegmentStart(); }

const QStringList &DictationModelHost::locales() const { return m_model.m_availability.locales; }
bool DictationModelHost::targetIsSecure() const { return m_model.desktop().targetIsSecure(); }

const std::optional<LanguageDetection::Suggestion> &DictationModelHost::languageSuggestion() const
{
    return m_model.m_history.languageSuggestion;
}

void DictationModelHost::setLanguageSuggestion(std::optional<LanguageDetection::Suggestion> suggestion)
{
    m_model.setLanguageSuggestion(std::move(suggestion));
}

void DictationModelHost::dropLanguageSuggestion() { m_model.m_history.languageSuggestion.reset(); }
const NativeSettings &DictationModelHost::settings() const { return m_model.m_settings.settings; }

void DictationModelHost::saveSettingsEdit(NativeSettings edited)
{
    m_model.setSettings(std::move(edited));
    m_model.saveSettings(false);
}

void DictationModelHost::startRecording(CaptureMode mode, std::optional<SavedTranscript> continuing)
{
    m_model.startRecording(mode, std::move(continuing));
}

bool DictationModelHost::finishBusyEditorDictation() { return m_model.finishBusyEditorDictation(); }
void DictationModelHost::endRewriteForRecording() { m_model.endRewriteForRecording(); }
void DictationModelHost::finish() { m_model.finish(); }
void DictationModelHost::cancel() { m_model.cancel(); }
void DictationModelHost::recover(const QString &message, QUuid session) { m_model.recover(message, session); }
void DictationModelHost::refreshRecordingPresentation() { m_model.refreshRecordingPresentation(); }
void DictationModelHost::endMeetingCountdown() { m_model.endMeetingCountdown(); }

// ---- The model's members that are the session's --------------------------------------------------

void AppModel::receive(const SpeechEvent &event, QUuid session) { m_dictation->receive(event, session); }
void AppModel::rebuildText() { m_dictation->rebuildText(); }
LiveSessionState::JoinedFinals AppModel::joinedFinals(bool meeting) const { return m_dictation->joinedFinals(meeting); }
void AppModel::detectLanguageIfNeeded() { m_dictation->detectLanguageIfNeeded(); }
void AppModel::applyLanguageSuggestion() { m_dictation->applyLanguageSuggestion(); }
void AppModel::startClock(QUuid session) { m_dictation->startClock(session); }
double AppModel::uptimeSeconds() const { return m_dictation->uptimeSeconds(); }
double AppModel::sessionTime() const { return m_dictation->sessionTime(); }
void AppModel::modifierPressed() { m_dictation->modifierPressed(); }
void AppModel::modifierReleased(bool isTap) { m_dictation->modifierReleased(isTap); }
void AppModel::modifierCancelled() { m_dictation->modifierCancelled(); }
void AppModel::handsFreeEscape() { m_dictation->handsFreeEscape(); }
void AppModel::toggleDictation() { m_dictation->toggleDictation(); }
void AppModel::toggle() { m_dictation->toggle(); }

} // namespace quenmar
