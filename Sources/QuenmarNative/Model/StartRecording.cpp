/*
 * Starts dictations and meeting recordings. startRecording() runs without waiting: it refuses what
 * cannot start, takes a snapshot of the settings, settles the target and cloud options, then
 * writes the new session into the model's shared state and launches runStart() as a task.
 * runStart() opens the live archive if one is wanted, starts the capture driver and moves the
 * phase from "preparing" to "listening". A cancel or a newer session can overtake these waits, so
 * resumed code and late callbacks are tied to the session id they began with.
 */
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Controls/RewriteController.h"
#include "QuenmarNative/Meetings/MeetingServices.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarAudio/Recording/DictationClipWriter.h"

#include "QuenmarCore/Languages/CloudLanguagePolicy.h"
#include "QuenmarCore/Languages/LanguageChoice.h"
#include "QuenmarCore/Store/DiagnosticsLog.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/TextRules/Personalization.h"
#include "QuenmarCore/TextRules/WebsiteWritingStyle.h"

#include <QPointer>

#include <cmath>

namespace quenmar {

namespace {

// The project's own Error offers a sentence fit for the user; other exceptions have only what(),
// read as UTF-8.
QString describe(const std::exception &error)
{
    if (const auto *e = dynamic_cast<const Error *>(&error))
        return e->localizedDescription();
    return QString::fromUtf8(error.what());
}

// Makes a stored setting usable for the endpoint policy: NaN and infinity become 1.0 and negative
// values become 0, so -2 gives 0 while 2.5 stays 2.5.
double endpointSilence(double seconds)
{
    if (!std::isfinite(seconds))
        return 1.0;
    return seconds < 0 ? 0 : seconds;
}

// The archive covers the first 55 minutes of a meeting: the longest cloud session.
constexpr double liveArchiveSeconds = 3300;

} // namespace

// When the sessionServices hook is set it decides alone, and none of the model's own conditions
// are consulted. Those conditions do not depend on `mode`.
bool AppModel::canStartRecording(CaptureMode mode) const
{
    if (sessionServices.canStartRecording)
        return sessionServices.canStartRecording(mode);
    return m_display.phase == QLatin1String("idle") && m_availability.modelReady && !m_live.cancellationInProgress
           && !m_meetingWork.activeRecoverableMeeting && !blockingMeetingWork() && !m_savedItems.retranscribingID
           && !m_quit.shutdownRequested && !m_quit.updateInstallationPending;
}

// Returns nullopt when the speech provider is not openAI. Whatever the validation throws reaches
// startRecording(), which turns it into a refusal before the session is committed.
std::optional<CloudSpeechOptions> AppModel::cloudOptions(const NativeSettings &settings, CaptureMode mode,
                                                         const std::optional<QString> &context)
{
    if (settings.speechProvider != SpeechProvider::openAI)
        return std::nullopt;
    CloudLanguagePolicy::validate(settings.cloudLanguageHints);
    // Meetings send an empty language list, and below they also leave out the context, which goes
    // only with a dictation.
    const QStringList languages =
        mode == CaptureMode::meeting ? QStringList() : LanguageChoice::sent(settings.cloudLanguageHints);
    const QStringList vocabulary = CloudLanguagePolicy::vocabulary(
        settings.dictionary, QString(), mode == CaptureMode::dictation ? context : std::nullopt);
    CloudSpeechOptions options = m_services.account->speechOptions(languages, vocabulary);
    options.coding = mode == CaptureMode::dictation && settings.codingDictation;
    options.languagePreference = languages;
    options.validate();
    return options;
}

QString AppModel::meetingFolder() const
{
    return m_services.meetingDirectory ? *m_services.meetingDirectory : dataDirectory() + QStringLiteral("/Recordings");
}

void AppModel::startRecording(CaptureMode mode, std::optional<SavedTranscript> continuing)
{
    m_live.clipOpenFailed = false;
    if (!m_session.sessionAvailable)
        return;
    endRewriteForRecording();
    if (m_notebook.pendingPersistence)
        return setError(QStringLiteral("Copy or export the unsaved transcript before starting another recording."));
    // A recoverable meeting blocks both modes here, while other active meeting work blocks only a
    // second meeting and leaves a dictation to canStartRecording().
    if (m_meetingWork.activeRecoverableMeeting || (mode == CaptureMode::meeting && m_meetingWork.activeMeetingWork))
        return setStatus(QStringLiteral("Finish the meeting before starting another meeting."));
    if (!canStartRecording(mode)) {
        if (m_savedItems.retranscribingID)
            return setStatus(QStringLiteral("Re-transcribing… finish first"));
        if (mode == CaptureMode::meeting)
            return;
        // The refusal is presented as a failed dictation. No session exists yet, so a new id is
        // made for the sentence to belong to.
        if (m_display.phase == QLatin1String("idle") && !m_availability.modelReady && !m_display.hidden) {
            const QString sentence = startRefusalSentence();
            setError(sentence);
            m_dictationSession.liveDictationID = QUuid::createUuid();
            m_dictationSession.dictationFailure = sentence;
            refreshRecordingPresentation();
        }
        return;
    }

    const bool meeting = mode == CaptureMode::meeting;
    const bool fresh = !meeting && !continuing;
    // A copy, so that a settings change during the start does not reach this session; runStart()
    // reads the copy kept in m_session.activeSettings.
    NativeSettings snapshot = m_settings.settings;

    // From here the previous recording's ready transcript is dropped, which is why the refusals
    // above come first. The secure-field and cloud refusals below happen after this clearing.
    clearRecordingPresentation();
    m_dictationSession.readyTranscript.reset();
    m_dictationSession.readyMessage.reset();
    m_dictationSession.readyCanInsert = false;
    m_live.readyInsert.reset();
    m_live.deliveryInterrupted = false;
    m_live.finishWhenReady = false;

    // Recoverable meetings leave before a session id is made. The hook takes `continuing` and
    // `snapshot` by move, so neither may be used afterwards.
    if (meeting && snapshot.meetingRecordingMode == MeetingRecordingMode::recoverable) {
        if (sessionServices.startRecoverableMeeting)
            sessionServices.startRecoverableMeeting(std::move(continuing), std::move(snapshot));
        return;
    }

    const QUuid session = QUuid::createUuid();
    bool websiteStyles = false;
    // One style tied to a website host is enough to set the flag; without any, captureTarget() is
    // told that no website styles are in play.
    if (snapshot.websiteWritingStylesEnabled)
        for (const AppWritingStyle &entry : snapshot.appWritingStyles)
            if (WebsiteWritingStyle::hostFromIdentifier(entry.id)) {
                websiteStyles = true;
                break;
            }

    // A continued dictation belongs to its saved transcript and not to an app, so the target is
    // let go.
    if (continuing && !meeting) {
        desktop().releaseTarget();
        m_session.targetName = QStringLiteral("this saved dictation");
    } else if (meeting) {
        m_session.targetName = QStringLiteral("Meeting notes");
    } else {
        m_session.targetName =
            desktop().captureTarget(websiteStyles, snapshot.destinationContextEnabled && snapshot.intelligentCleanup);
    }

    // Tested after captureTarget(), since the question concerns the target just captured.
    // Continued dictations and meetings have captured none.
    if (fresh && desktop().targetIsSecure()) {
        const QString sentence = QStringLiteral("Dictation is disabled in secure fields. Move focus to a regular text field.");
        setError(sentence);
        m_dictationSession.liveDictationID = session;
        m_dictationSession.dictationFailure = sentence;
        refreshRecordingPresentation();
        return;
    }

    const std::optional<QString> context = fresh ? desktop().targetCleanupContext() : std::nullopt;
    std::optional<CloudSpeechOptions> cloud;
    std::shared_ptr<CloudTextRefining> refiner;
    CleanupEvidence evidence;
    // The work that can throw goes into locals before the session is committed. On failure
    // m_session.sessionID keeps its old value, and the sentence is filed under the new id as a
    // meeting or dictation failure.
    try {
        cloud = cloudOptions(snapshot, mode, context);
        if (!meeting && snapshot.intelligentCleanup && snapshot.effectiveCleanupProvider() == SpeechProvider::openAI)
            refiner = m_services.cloudRefiner;
        evidence = CleanupEvidence(CloudLanguagePolicy::vocabulary(snapshot.dictionary, QString(), context), context);
    } catch (const std::exception &error) {
        const QString sentence = describe(error);
        setError(sentence);
        m_availability.modelReady = false;
        if (meeting) {
            m_dictationSession.meetingFailure = MeetingFailure{session, sentence};
        } else {
            m_dictationSession.liveDictationID = session;
            m_dictationSession.dictationFailure = sentence;
        }
        refreshRecordingPresentation();
        return;
    }

    // The session is committed from here on.
    m_session.sessionID = session;
    m_live.recoveringSession.reset();
    m_recovery.reset();
    m_session.activeMode = mode;
    m_session.activeSettings = snapshot;
    m_dictationSession.importing = false;
    m_live.languageChecked = false;
    m_dictationSession.activeCloud = cloud;
    m_activeCloudRefiner = std::move(refiner);
    m_live.activeCleanupEvidence = std::move(evidence);
    // Only a fresh dictation has an app and a website to match; otherwise both are nullopt.
    m_session.activeStyle = Personalization::style(fresh ? desktop().targetApplicationID() : std::nullopt,
                                                   fresh ? desktop().targetWebsiteHost() : std::nullopt, snapshot);
    resetTranscript();
    // At most one of the two bases is set, and a fresh recording has neither. `continuing` is
    // copied here because the task below still needs to move it.
    m_dictationSession.dictationContinuationBase = meeting ? std::nullopt : continuing;
    m_dictationSession.meetingContinuationBase = meeting ? continuing : std::nullopt;
    if (meeting) {
        if (sessionServices.beginMeetingNotebook)
            sessionServices.beginMeetingNotebook(session, continuing);
        m_dictationSession.liveDictationID.reset();
    } else {
        m_dictationSession.liveDictationID = session;
    }
    // Leaving "idle" is also what makes the default canStartRecording() refuse a second start
    // while this one is under way.
    setPhase(QStringLiteral("preparing"));
    setStatus(QStringLiteral("Starting audio…"));
    m_live.recognitionCounts = {};
    m_live.diagnosticsStart = uptimeSeconds();
    if (!meeting && snapshot.saveHistory && m_diagnostics)
        m_diagnostics->dictationStart(session, continuing ? DiagnosticsTrigger::continueDictation : m_live.startTrigger,
                                      cloud.has_value(), snapshot.intelligentCleanup);
    m_live.endpoint = EndpointPolicy(mode, endpointSilence(snapshot.silenceSeconds));
    m_live.handsFree = HandsFreePolicy(sessionServices.handsFreeSilenceSeconds);
    m_dictationSession.handsFreeSession.reset();
    // The archive needs all four: a meeting, cloud speech, saved history and a hook to start it.
    const bool liveArchive = meeting && cloud && snapshot.saveHistory && sessionServices.startLiveArchive;

    discardLiveClip(std::nullopt);
    AudioSink sink;
    // Audio is kept only for a fresh dictation with history on and a budget of at least 1 MB; a
    // budget of 0 leaves the sink empty.
    if (fresh && snapshot.saveHistory && snapshot.dictationAudioBudgetMB >= 1) {
        m_savedItems.dictationAudioNotice.reset();
        m_live.clipOpenFailed = false;
        Q_EMIT changed();
        try {
            std::shared_ptr<DictationClipWriter> writer = DictationAudioStore(keptAudioDirectory()).begin(session);
            m_live.liveClip = writer;
            // The sink shares ownership of the writer, so the writer outlives m_live.liveClip for
            // as long as the sink exists.
            sink = [writer](const AudioPacket &packet, AudioChannel) { writer->append(packet); };
        } catch (const std::exception &) {
            // The recording goes on without kept audio; finishing tells the user.
            m_live.clipOpenFailed = true;
        }
    }

    m_sessionOperation.release();
    m_sessionOperation = TaskHandle([this, session, liveArchive, continuing = std::move(continuing),
                                     sink = std::move(sink)](std::stop_token stop) -> QCoro::Task<> {
        auto starting = runStart(session, liveArchive, continuing, sink, stop);
        co_await starting;
    });
}

// The parameters are taken by value so that the coroutine frame owns them across its waits;
// references could dangle once the caller's objects are gone.
QCoro::Task<> AppModel::runStart(QUuid session, bool liveArchive, std::optional<SavedTranscript> continuing,
                                 AudioSink sink, std::stop_token stop)
{
    QPointer<AppModel> self(this);
    // True once the model is gone, another session has taken over or a stop was requested. It has
    // to be asked after a wait and before members are touched, and `self` must be tested first
    // because the other tests read through it.
    const auto stale = [&] { return !self || self->m_session.sessionID != session || stop.stop_requested(); };

    if (liveArchive) {
        QPointer<AppModel> weak(this);
        // liveArchiveID is set only after the archive has started, so an event arriving before
        // that is dropped, as is one from an earlier session.
        std::function<void(LiveArchiveEvent)> onArchive = [weak, session](LiveArchiveEvent event) {
            if (!weak || weak->m_session.sessionID != session || weak->m_live.liveArchiveID != session)
                return;
            // Either event only posts a notice and leaves the recording running. The minutes come
            // from the constant: 3300 / 60 gives 55.
            if (event == LiveArchiveEvent::failure)
                weak->setNotebookNotice(QStringLiteral("Meeting audio could not be saved completely, so speaker "
                                                       "identification will be skipped. The live transcript is "
                                                       "unaffected."));
            else if (event == LiveArchiveEvent::limitReached)
                weak->setNotebookNotice(u"Speaker identification covers the first "
                                        % QString::number(int(liveArchiveSeconds / 60)) % u" minutes of this meeting.");
        };
        std::optional<MeetingContinuation> continuation;
        if (continuing)
            continuation = MeetingContinuation(*continuing);
        std::optional<QString> failure;
        AudioSink archiveSink;
        try {
            auto starting = sessionServices.startLiveArchive(meetingFolder(), session,
                                                             m_session.activeSettings.localeIdentifier,
                                                             liveArchiveSeconds, continuation, std::move(onArchive));
            archiveSink = co_await starting;
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        // A failed archive does not end the meeting: the sink stays empty and capture starts
        // without it.
        if (failure) {
            if (stale())
                co_return;
            setNotebookNotice(u"Speaker identification is unavailable for this meeting: " % *failure
                              % u" The live transcript will still be saved.");
        } else if (stale()) {
            // The archive did open, but liveArchiveID does not name it yet, so it is discarded
            // here by its session id.
            if (self) {
                auto discarding = discardLiveArchive(session);
                co_await discarding;
            }
            co_return;
        } else {
            m_live.liveArchiveID = session;
            // Nothing is lost by replacing the sink: a clip sink is made only for fresh
            // dictations, and an archive only for meetings.
            sink = std::move(archiveSink);
        }
    }

    CaptureDriver &driver = capture();
    // This handler and the next compare session ids when called, so one left from an earlier
    // recording cannot finish or mark a newer one.
    driver.setRecordingLimitHandler([self, session] {
        if (self && self->m_session.sessionID == session)
            self->finish();
    });
    driver.setSegmentInterruptedHandler([self, session] {
        if (self && self->m_session.sessionID == session)
            self->m_live.segmentInterrupted = true;
    });
    // Evaluated when it is called and not now, so hiding the model or stopping the start in the
    // meantime turns the answer to no.
    AllowPrompt allowPrompt = [self, session, stop] {
        return self && !self->m_display.hidden && self->m_session.sessionID == session && !stop.stop_requested();
    };
    EventRelay::Callback onEvent = [self, session](const SpeechEvent &event) {
        if (self)
            self->receive(event, session);
    };
    // The message is carried out of the catch block because recovery has to be awaited, and C++
    // does not allow co_await inside a handler.
    std::optional<QString> failure;
    try {
        auto starting = driver.start(m_session.activeMode, m_session.activeSettings.localeIdentifier,
                                     m_session.activeSettings.suppressNoise, std::move(allowPrompt),
                                     m_dictationSession.activeCloud, std::move(sink), std::move(onEvent), stop);
        co_await starting;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // Asked before the failure is looked at, so that a start which threw after being cancelled or
    // replaced does not set off recovery for a session that is no longer current.
    if (stale())
        co_return;
    if (failure) {
        auto recovering = recoverAndAwait(*failure, session);
        co_await recovering;
        co_return;
    }
    setPhase(QStringLiteral("listening"));
    // Taken after the driver has started, so the time spent preparing is not counted;
    // m_live.diagnosticsStart was taken before it.
    m_live.started = uptimeSeconds();
    if (m_session.activeMode == CaptureMode::meeting)
        setStatus(m_dictationSession.activeCloud ? QStringLiteral("Recording microphone and meeting audio · OpenAI online")
                                                 : QStringLiteral("Recording microphone and meeting audio"));
    else
        setStatus(dictatingStatus());
    refreshRecordingPresentation();
    startClock(session);
    // startRecording() cleared this flag, so if it is set now the request came during the
    // preparation. It is lowered before finish() so that it is acted on once.
    if (m_live.finishWhenReady) {
        m_live.finishWhenReady = false;
        finish();
    }
}

// startRecording() calls this ahead of all its refusals but the first, so a running rewrite is
// cancelled even when the recording then does not start.
void AppModel::endRewriteForRecording()
{
    if (m_rewrite->phase() != RewriteController::Phase::idle)
        m_rewrite->cancel();
}

} // namespace quenmar

namespace quenmar {

// Passing nullopt clears the notice. changed() is emitted even if the text is the same as before.
void AppModel::setNotebookNotice(std::optional<QString> notice)
{
    m_notebook.notebookNotice = std::move(notice);
    Q_EMIT changed();
}

} // namespace quenmar
