// An audio file chosen by the user becomes a saved dictation: it runs through the dictation's own
// session as if it had just been spoken, without a microphone and without inserting anything.
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Base/ErrorSentence.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Finishing/TranscriptFinishing.h"
#include "QuenmarNative/Base/DialogService.h"

#include "QuenmarAudio/AudioFileReader.h"
#include "QuenmarCore/Languages/CloudLanguagePolicy.h"

#include <QPointer>

namespace quenmar {

namespace {

// Shared by both entry points: importAudio checks for an unsaved transcript before it opens the
// panel, transcribeAudio before it starts the session.
const QString unsavedSentence = QStringLiteral("Copy or export the unsaved transcript before importing another recording.");


// What libsndfile opens, as the open panel offers it.
const QStringList audioFilters{
    QStringLiteral("Audio files (*.wav *.flac *.ogg *.oga *.opus *.mp3 *.aiff *.aif *.caf *.au *.w64)")};

} // namespace

// Gate for both importAudio and transcribeAudio. The store and a ready model are part of it, so an
// import is refused while checkAvailability has not yet set modelReady.
bool AppModel::audioImportAllowed() const
{
    return m_display.phase == QLatin1String("idle") && !m_savedItems.retranscribingID && !m_voiceControls->busy()
        && !hasPendingNotebookEdits() && !m_services.account->busy() && m_availability.modelReady && m_store
        && !m_display.hidden;
}

QCoro::Task<> AppModel::importAudio()
{
    if (m_display.mode == CaptureMode::meeting) {
        // Meeting mode hands the import to its own hook and never reaches the dictation path
        // below; without a hook the request does nothing.
        if (importMeetingAudio)
            importMeetingAudio();
        co_return;
    }
    if (!audioImportAllowed() || activePanel() || m_quit.shutdownRequested || m_quit.updateInstallationPending
        || !m_services.dialogs)
        co_return;
    // Unlike the refusals above, which are silent, this one sets an error, because the user has to
    // copy or export the transcript first.
    if (m_notebook.pendingPersistence) {
        setError(unsavedSentence);
        co_return;
    }
    QPointer<AppModel> self(this);
    // The local shared_ptr keeps the dialog service alive while the panel is open, even if the
    // model goes away in the meantime.
    const std::shared_ptr<DialogService> dialogs = m_services.dialogs;
    auto choosing = dialogs->openFile(QStringLiteral("Import Audio"), audioFilters);
    const std::optional<QString> path = co_await choosing;
    // The world may have moved on while the panel was open; a pending transcript now says nothing.
    if (!self || !path || path->isEmpty() || m_display.hidden || m_display.phase != QLatin1String("idle")
        || hasPendingNotebookEdits() || !m_availability.modelReady || !m_store || m_notebook.pendingPersistence
        || m_quit.shutdownRequested || m_quit.updateInstallationPending)
        co_return;
    // The check after the panel leaves out the account, the voice controls and a running
    // retranscription; transcribeAudio covers them by asking audioImportAllowed again.
    transcribeAudio(*path);
}

void AppModel::transcribeAudio(QString path)
{
    if (!audioImportAllowed())
        return;
    if (m_notebook.pendingPersistence) {
        setError(unsavedSentence);
        return;
    }
    // Cloud options, cleanup and writing style all come from this one copy, which is also kept as
    // activeSettings, so a settings change during the import does not mix two configurations.
    const NativeSettings snapshot = settings();
    const CaptureMode mode = m_display.mode;
    try {
        m_dictationSession.activeCloud = cloudOptions(snapshot, mode);
        // Cleared first, so a refiner left from an earlier session cannot serve an import that
        // does not meet the conditions below. When they are met, a refiner supplied through the
        // services wins over the account's own.
        m_activeCloudRefiner.reset();
        if (snapshot.intelligentCleanup && mode == CaptureMode::dictation
            && snapshot.effectiveCleanupProvider() == SpeechProvider::openAI)
            m_activeCloudRefiner = m_services.cloudRefiner ? m_services.cloudRefiner : polishAccount().cleanupRequester();
        m_live.activeCleanupEvidence =
            CleanupEvidence(CloudLanguagePolicy::vocabulary(snapshot.dictionary, QString(), std::nullopt), std::nullopt);
    } catch (const std::exception &error) {
        setError(errorSentence(error));
        // With modelReady false, audioImportAllowed refuses further imports. No session has been
        // started at this point, so the phase is still idle.
        m_availability.modelReady = false;
        Q_EMIT changed();
        return;
    }
    const QUuid session = QUuid::createUuid();
    // Must be set before the task starts: runImport compares its own id with this one to learn
    // whether it still owns the model.
    m_session.sessionID = session;
    m_live.recoveringSession.reset();
    m_recovery.reset();
    m_dictationSession.importing = true;
    m_session.activeMode = mode;
    m_session.activeSettings = snapshot;
    m_session.activeStyle = snapshot.defaultWritingStyle;
    resetTranscript();
    // Leaving idle makes audioImportAllowed false, so a second import cannot start while this one
    // runs.
    setPhase(QStringLiteral("processing"));
    setStatus(QStringLiteral("Transcribing recording…"));
    m_sessionOperation.release();
    m_sessionOperation = TaskHandle([this, path, session](std::stop_token stop) -> QCoro::Task<> {
        auto importing = runImport(path, session, stop);
        co_await importing;
    });
}

QCoro::Task<> AppModel::runImport(QString path, QUuid session, std::stop_token stop)
{
    QPointer<AppModel> self(this);
    // C++ does not allow co_await inside a catch handler, so the sentence is carried out of the
    // handler and the recovery is awaited after it.
    std::optional<QString> failure;
    try {
        {
            // The reader lives only in this block, so it is destroyed before transcribeFile is
            // given the same path.
            const std::unique_ptr<AudioFileReader> reader = AudioFileReader::open(path);
            // Frames divided by the sample rate give seconds: 72000 frames at 48000 Hz make 1.5.
            // The cast keeps the fraction.
            m_display.elapsed = double(reader->length()) / reader->processingFormat().sampleRate;
            Q_EMIT changed();
        }
        // The cloud's file limit is checked before any connection is made.
        if (m_dictationSession.activeCloud && m_display.elapsed > 3300)
            throw NativeIssue(QStringLiteral("OpenAI imports are limited to 55 minutes. Split this recording before importing it."));
        {
            // Events arrive while the coroutine is suspended, so the callback checks that the
            // model still exists and passes the session id along with each event.
            auto transcribing = capture().transcribeFile(path, m_session.activeSettings.localeIdentifier,
                                                         m_dictationSession.activeCloud,
                                                         [self, session](const SpeechEvent &event) {
                                                             if (self)
                                                                 self->receive(event, session);
                                                         },
                                                         stop);
            co_await transcribing;
        }
        if (!self || m_session.sessionID != session || stop.stop_requested())
            co_return; // a newer session owns the model
        auto saving = sessionServices.saveTranscript ? sessionServices.saveTranscript(session, false, false)
                                                     : saveWithoutFinishing(session);
        co_await saving;
        co_return;
    } catch (const std::exception &error) {
        failure = errorSentence(error);
    }
    // Reached only after an exception, since the success and superseded paths return inside the
    // try; failure therefore always holds a value here.
    if (!self)
        co_return;
    auto recovering = recoverAndAwait(*failure, session);
    co_await recovering;
}

} // namespace quenmar
