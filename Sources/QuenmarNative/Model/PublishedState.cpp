/*
 * Changes the state that the model shows to its listeners and answers whether that state currently
 * forbids account changes. The setters share one order: store the value, emit changed(), then run
 * the consequences, such as stopping an editor dictation or refreshing the bubble. Directly
 * connected listeners therefore see the new value before those consequences have happened. Some
 * setters call others, so one call can emit changed() several times: returning to idle passes
 * through the meeting setters, and choosing a capture page passes through the mode.
 */
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/TeamController.h"
#include "QuenmarNative/Controls/RewriteController.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"

#include <QSettings>

namespace quenmar {

namespace {

bool idle(const EditorDictation &dictation)
{
    return dictation.state() == EditorDictation::State::idle;
}

} // namespace

void AppModel::setPhase(const QString &phase)
{
    m_display.phase = phase;
    Q_EMIT changed();
    // The thoughts dictation may go on through "preparing" and "listening", whereas the
    // scratchpad's is finished in every phase but "idle". With "preparing", for example, the
    // thoughts dictation is left alone while the scratchpad dictation ends and the dictionary
    // import is cancelled. "idle" also finishes the thoughts dictation.
    if (phase != QLatin1String("listening") && phase != QLatin1String("preparing"))
        m_thoughtsDictation->finish();
    if (phase != QLatin1String("idle")) {
        m_dictionaryImport->cancel();
        m_scratchpadDictation->finish();
        m_voiceControls->invalidate();
        refreshRecordingPresentation();
        return;
    }
    // Only the idle phase gets here. Meeting leftovers are cleared before the last refresh and
    // before availability is looked at again, so neither works from the state of the meeting that
    // ended.
    setMeetingPaused(false);
    // Written without a signal of its own; setMeetingAudioWarning below emits changed() after it.
    m_meetingWork.meetingPauseTransition = false;
    endMeetingCountdown();
    setMeetingAudioWarning(std::nullopt);
    refreshRecordingPresentation();
    refreshAvailabilityWhenIdle();
}

void AppModel::setMode(CaptureMode mode)
{
    m_display.mode = mode;
    Q_EMIT changed();
    // The page follows the mode only between the two capture pages. Switching to meeting mode on
    // the dictation page opens the meeting page, but on the dictionary page it leaves the page as
    // it is.
    if (m_display.workspacePage == WorkspacePage::dictation || m_display.workspacePage == WorkspacePage::meeting)
        setWorkspacePage(mode == CaptureMode::meeting ? WorkspacePage::meeting : WorkspacePage::dictation);
}

void AppModel::setWorkspacePage(WorkspacePage page)
{
    m_display.workspacePage = page;
    Q_EMIT changed();
    // An import draft does not outlast a move to another page.
    if (page != WorkspacePage::dictionary)
        m_dictionaryImport->cancel();
}

void AppModel::setLiveCaptions(bool on)
{
    m_display.liveCaptions = on;
    Q_EMIT changed();
    defaults().setValue(QStringLiteral("quenmar.liveCaptions"), on);
    refreshRecordingPresentation();
}

void AppModel::setPartial(QString partial)
{
    m_display.partial = std::move(partial);
    Q_EMIT changed();
}

void AppModel::setLanguageSuggestion(std::optional<LanguageDetection::Suggestion> suggestion)
{
    m_history.languageSuggestion = std::move(suggestion);
    Q_EMIT changed();
}

void AppModel::setSegments(QList<TranscriptSegment> segments)
{
    m_availability.segments = std::move(segments);
    Q_EMIT changed();
}

void AppModel::setHidden(bool hidden)
{
    m_display.hidden = hidden;
    Q_EMIT changed();
    // Sent after changed() and before the work below is stopped. Showing the application again
    // restarts none of that work.
    Q_EMIT hiddenChanged(hidden);
    if (hidden) {
        m_rewrite->cancel();
        m_dictionaryImport->cancel();
        m_voiceControls->invalidate();
        m_thoughtsDictation->finish();
        m_scratchpadDictation->finish();
        m_scratchpad->cancelRewrite();
        if (m_dictationSummaryTask)
            m_dictationSummaryTask->cancel();
    }
    refreshRecordingPresentation();
}

void AppModel::setLevel(double level)
{
    // There is no comparison with the old level, so repeating the same value still emits and
    // refreshes the bubble.
    m_display.level = level;
    Q_EMIT changed();
    refreshRecordingPresentation();
}

void AppModel::setActiveMeetingWork(bool active)
{
    m_meetingWork.activeMeetingWork = active;
    Q_EMIT changed();
    refreshRecordingPresentation();
}

void AppModel::setMeetingPaused(bool paused)
{
    m_meetingWork.meetingPaused = paused;
    Q_EMIT changed();
    refreshRecordingPresentation();
}

void AppModel::setMeetingAudioWarning(std::optional<QString> warning)
{
    m_meetingWork.meetingAudioWarning = std::move(warning);
    Q_EMIT changed();
    refreshRecordingPresentation();
}

void AppModel::setCallEndedSession(std::optional<QUuid> session)
{
    m_display.callEndedSession = session;
    Q_EMIT changed();
    refreshRecordingPresentation();
}

void AppModel::setMeetingPrompt(std::optional<MeetingPrompt> prompt)
{
    m_bubble.meetingPrompt = std::move(prompt);
    Q_EMIT changed();
    refreshRecordingPresentation();
}

void AppModel::setMeetingDetectionNotice(std::optional<QString> notice)
{
    // No bubble refresh follows, unlike the prompt setters: PresenterModelHost does not hand this
    // notice to the presenter.
    m_bubble.meetingDetectionNotice = std::move(notice);
    Q_EMIT changed();
}

void AppModel::setCheckingMeetingPrompt(std::optional<QUuid> prompt)
{
    m_bubble.checkingMeetingPrompt = prompt;
    Q_EMIT changed();
    refreshRecordingPresentation();
}

void AppModel::setSettingsMutationActive(bool active)
{
    m_settings.settingsMutationActive = active;
    Q_EMIT changed();
    if (active)
        m_dictionaryImport->cancel();
}

void AppModel::setUpdateInstallationPending(bool pending)
{
    m_quit.updateInstallationPending = pending;
    Q_EMIT changed();
    if (pending)
        m_dictionaryImport->cancel();
}

void AppModel::selectWorkspacePage(WorkspacePage page)
{
    // Voice control and scratchpad dictation are stopped before the check on a running session, so
    // they end even when the page change is then refused.
    if (page != WorkspacePage::voiceControls)
        m_voiceControls->invalidate();
    // Scratchpad dictation carries on only between the scratchpad and transforms pages; going to
    // settings, for example, finishes it.
    if (page == WorkspacePage::voiceControls || (page != WorkspacePage::scratchpad && page != WorkspacePage::transforms))
        m_scratchpadDictation->finish();
    if (page == WorkspacePage::dictation || page == WorkspacePage::meeting) {
        const CaptureMode mode = page == WorkspacePage::meeting ? CaptureMode::meeting : CaptureMode::dictation;
        // A running session keeps its own capture page.
        if (m_display.phase != QLatin1String("idle") && m_display.mode != mode)
            return;
        // setMode moves the page only when a capture page is already showing, so setWorkspacePage
        // below is still needed when coming from, say, settings.
        setMode(mode);
    }
    setWorkspacePage(page);
}

void AppModel::selectSettingsSection(const QString &section)
{
    // Stored before the page changes, so the requested section is already in place when the
    // settings page is announced.
    setSettingsSectionRequest(section);
    selectWorkspacePage(WorkspacePage::settings);
}

void AppModel::setSettingsSectionRequest(std::optional<QString> section)
{
    // Asking again for the section already stored emits nothing; it has to be cleared or changed
    // first.
    if (m_display.settingsSection == section)
        return;
    m_display.settingsSection = std::move(section);
    Q_EMIT changed();
}

void AppModel::dismissCallEnded(const QUuid &session)
{
    // The session is compared so that a late dismissal of an earlier call cannot clear the notice
    // of a newer one. With no ended call stored, nothing matches.
    if (m_display.callEndedSession == session)
        setCallEndedSession(std::nullopt);
}

bool AppModel::localAccountChangesLocked() const
{
    return m_display.phase != QLatin1String("idle") || m_display.hidden || m_quit.shutdownRequested
           || m_quit.updateInstallationPending || m_meetingWork.activeMeetingWork
           || m_meetingWork.meetingMaintenanceActive || m_voiceControls->busy() || !idle(*m_thoughtsDictation)
           || !idle(m_scratchpad->dictation()) || m_scratchpad->rewriting()
           || m_savedItems.summarizingDictationID.has_value();
}

bool AppModel::accountActionsLocked() const
{
    // A wider lock than localAccountChangesLocked: whatever blocks local changes blocks account
    // actions too, but a busy account, team or remote backup blocks only the actions.
    return m_services.account->busy() || m_team->busy() || m_backup->applyingRemote() || localAccountChangesLocked();
}

bool AppModel::blockingMeetingWork() const
{
    if (!m_meetingWork.activeMeetingWork)
        return false;
    // An automatic summary does not block. If the work ID and the automatic summary ID are both A,
    // the answer is false; if they are A and B, or no automatic summary ID is set, it is true.
    return !m_meetingWork.automaticSummaryWorkID || m_meetingWork.meetingWorkID != m_meetingWork.automaticSummaryWorkID;
}

bool AppModel::hasPendingNotebookEdits() const
{
    // A failed save counts as pending too, so the answer stays true until the stored error is
    // cleared.
    return !idle(*m_thoughtsDictation) || m_thoughtsSaveTask || m_notebook.thoughtsSaveError.has_value();
}

} // namespace quenmar
