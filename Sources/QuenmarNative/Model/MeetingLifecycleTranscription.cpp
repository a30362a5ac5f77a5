/*
 * Turns a recorded meeting into a saved transcript and then disposes of its audio.
 * transcribeMeetingRecording opens the archive and shares one MeetingRun with the later steps;
 * runMeetingTranscription settles old jobs, checks the recording against history and has the
 * tracks transcribed, online one after another or on the device together. Their results gather in
 * the run, and saveMeetingTranscription builds and stores the transcript from them. Remote jobs
 * and audio are let go only after the store reports the transcript as persisted, so an interrupted
 * run can be repeated. A recording already saved skips straight to that check.
 */
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Base/ErrorSentence.h"
#include "QuenmarNative/Meetings/MeetingProcessing.h"
#include "QuenmarNative/Meetings/MeetingServices.h"
#include "QuenmarNative/Meetings/UnreadableRecordings.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCloud/ManagedMeetingTransport.h"
#include "QuenmarCore/Store/DiagnosticsLog.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QStringBuilder>

#include <algorithm>
#include <iterator>
#include <vector>

namespace quenmar {

// What one run carries from step to step.
struct AppModel::MeetingRun
{
    MeetingArchive::Pointer archive;
    // Cleared just before the archive is closed or released, or once it has been moved, so that
    // transcribeMeetingRecording does not close it a second time when an error follows.
    bool archiveOpen = true;
    MeetingRecording recording; // the working copy
    QUuid session;
    std::stop_token stop;
    // Set only for an online recording that has a track with audio whose remote cleanup is still
    // owed. Where it is empty, the helpers ask the account at the time of use.
    std::optional<CloudSpeechOptions::Authorization> authorization;
    QUuid target;
    // The meeting as history held it when the run began; its sourceRevision is what a replacement
    // is later made against.
    std::optional<SavedTranscript> existing;
    bool completedAtStart = false;
    // True when turns saved live for this recording are to be exchanged for the newly transcribed
    // ones.
    bool replacing = false;
    // Read together with onDeviceSpeech: tracks without speech means the device listened and heard
    // nothing, which differs from a run in which no track was read on the device.
    bool onDeviceTracks = false;
    bool onDeviceSpeech = false;
    bool keptLiveTranscript = false;
    QList<MeetingSourceResult> results;
};

namespace {

using Authorization = CloudSpeechOptions::Authorization;

// A missing job is not current: "qn_7" gives true, while "job7" and an empty optional give false.
bool currentJob(const std::optional<QString> &job)
{
    return job && job->startsWith(QLatin1String("qn_"));
}

QString sourceName(AudioChannel channel)
{
    return channel == AudioChannel::microphone ? QStringLiteral("Microphone") : QStringLiteral("Meeting audio");
}

[[noreturn]] void fail(const QString &sentence)
{
    throw NativeIssue(sentence);
}

// The progress of one upload copy: reports are shown only while the copy is being made.
struct UploadGate
{
    // The flag is set by the copying coroutine and read by a lambda queued to the application's
    // thread. A report that arrives after the copy has finished finds it closed and is dropped.
    QMutex lock;
    bool open = false;
    void set(bool value)
    {
        QMutexLocker locker(&lock);
        open = value;
    }
    bool isOpen()
    {
        QMutexLocker locker(&lock);
        return open;
    }
};

// One track of several read at once: its failure stops the others as soon as it happens.
QCoro::Task<MeetingSourceResult> stoppingOthersOnFailure(QCoro::Task<MeetingSourceResult> track, std::stop_source others)
{
    try {
        co_return co_await track;
    } catch (...) {
        // Copies of a stop_source share one stop state, so this reaches the tokens of all tracks.
        // The rethrow still lets the awaiting loop see what failed.
        others.request_stop();
        throw;
    }
}

} // namespace

// The part list is searched only for continuations; for a first recording, any listed part is a
// later one. With parts B and C, B is at index 0 of 2 and gives true, C at index 1 gives false,
// and a continuation not in the list gives false.
bool AppModel::meetingHasLaterPart(const SavedTranscript &meeting, const MeetingRecording &recording)
{
    if (!recording.continuation)
        return !meeting.meetingPartIDs.isEmpty();
    const qsizetype index = meeting.meetingPartIDs.indexOf(recording.id);
    return index >= 0 && index < meeting.meetingPartIDs.size() - 1;
}

QCoro::Task<QString> AppModel::transcribeMeetingRecording(MeetingRecording recording, QUuid session, std::stop_token stop)
{
    auto run = std::make_shared<MeetingRun>();
    // Opening stays outside the try block: if it fails, there is no archive to close and the error
    // goes directly to the caller.
    auto opening = MeetingArchive::open(meetingFolder(), recording.id);
    run->archive = co_await opening;
    run->session = session;
    run->stop = stop;
    QPointer<AppModel> self(this);
    QString outcome;
    std::exception_ptr failure;
    try {
        auto running = runMeetingTranscription(run);
        outcome = co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // Close and fail: a failure of the closing takes the place of the run's.
    if (failure && run->archiveOpen) {
        // Only failures are handled here; the successful paths in saveMeetingTranscription end
        // their use of the archive themselves.
        run->archiveOpen = false;
        auto closing = run->archive->close();
        co_await closing;
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return outcome;
}

QCoro::Task<QString> AppModel::runMeetingTranscription(std::shared_ptr<MeetingRun> run)
{
    QPointer<AppModel> self(this);
    MeetingArchive &archive = *run->archive;
    auto reading = archive.snapshot();
    run->recording = co_await reading;

    // Jobs of an earlier version are never sent to the service: they are released and submitted anew.
    QList<AudioChannel> earlier;
    // A failed current job holds back the release below, which is requested per provider and not
    // per track. The run then stops at the providerJobFailure check, leaving that job for the user
    // to release.
    bool failedCurrent = false;
    for (const MeetingRecordingSource &source : run->recording.sources) {
        if (source.providerJobID && !currentJob(source.providerJobID))
            earlier.append(source.channel);
        if (source.providerJobFailure && currentJob(source.providerJobID))
            failedCurrent = true;
    }
    if (run->recording.provider == MeetingTranscriptionProvider::online && !run->recording.transcriptionCompleted
        && !earlier.isEmpty() && !failedCurrent) {
        // Only jobs without a recorded failure need marking; those that already have one are ready
        // for the release.
        for (const AudioChannel channel : earlier)
            if (!run->recording.source(channel)->providerJobFailure) {
                auto marking = archive.markProviderJobTerminal(channel,
                                                               QStringLiteral("This job belongs to an earlier version of Quenmar."));
                co_await marking;
            }
        auto releasing = archive.releaseFailedProviderJobs(MeetingTranscriptionProvider::online);
        co_await releasing;
        // The working copy must be read again: with the old one, failures just released would
        // still stop the run further down.
        auto rereading = archive.snapshot();
        run->recording = co_await rereading;
    }
    if (!self)
        throw CancellationError();
    const MeetingRecording &recording = run->recording;

    // Fetched once and kept, so that the uploads and the later removal of remote jobs use the same
    // authorization. A track with no frames is never submitted and does not call for one.
    if (recording.provider == MeetingTranscriptionProvider::online
        && std::any_of(recording.sources.begin(), recording.sources.end(), [](const MeetingRecordingSource &s) {
               return s.frameCount > 0 && !s.remoteCleanupCompleted;
           }))
        run->authorization = m_services.account->speechOptions({}, {}).authorization();

    // submissionUncertain is written before a track is sent and means a job may exist whose ID was
    // not stored. Sending the audio again could create a second job, so the run stops instead.
    if (recording.state == MeetingRecordingState::recording
        || std::any_of(recording.sources.begin(), recording.sources.end(),
                       [](const MeetingRecordingSource &s) { return s.submissionUncertain; }))
        throw MeetingSubmissionUncertain();
    if (std::any_of(recording.sources.begin(), recording.sources.end(),
                    [](const MeetingRecordingSource &s) { return s.providerJobFailure.has_value(); }))
        fail(QStringLiteral("The transcription service cannot finish a saved job for this recording. Release the "
                            "failed job to submit the retained audio again or transcribe it on device."));
    if (!m_store)
        fail(QStringLiteral("Local history is unavailable. Your audio is retained."));

    // Reconcile with the saved meeting.
    const std::shared_ptr<NativeStore> store = m_store;
    run->target = recording.transcriptID();
    auto snapshotting = store->snapshot();
    const StoreSnapshot snapshot = co_await snapshotting;
    for (const SavedTranscript &t : snapshot.history)
        if (t.id == run->target) {
            run->existing = t;
            break;
        }
    // Looked up separately because a meeting can be in the history list without being persisted;
    // saveMeetingTranscription has an ending for that case.
    auto lookingUp = store->persistedMeeting(run->target);
    const std::optional<SavedTranscript> persisted = co_await lookingUp;
    if (!self)
        throw CancellationError();
    run->completedAtStart = recording.transcriptionCompleted;
    if (run->completedAtStart && !persisted)
        fail(QStringLiteral("This recording's saved transcript is missing from history. Its retained audio is "
                            "preserved; restore the matching history backup before remote cleanup."));
    // For a first recording, the meeting's presence is enough. A continuation must also appear
    // among the meeting's parts, since the meeting existed before it.
    const bool partSaved = run->existing
                           && (!recording.continuation || run->existing->meetingPartIDs.contains(recording.id));
    if (run->completedAtStart && !partSaved)
        fail(QStringLiteral("This recording's appended transcript is missing. Its audio is retained for recovery."));
    // The text is already stored, so only verification and cleanup remain. A recording that
    // replaces live turns is not finished by being present, because what was saved may be just
    // those live turns.
    if (run->completedAtStart || (partSaved && !recording.replacesLiveTurns)) {
        auto saving = saveMeetingTranscription(run, true);
        co_return co_await saving;
    }
    if (recording.replacesLiveTurns && partSaved) {
        if (recording.state != MeetingRecordingState::recorded)
            fail(QStringLiteral("This recording was interrupted, so its live transcript was kept. The partial audio "
                                "cannot replace it; move it to Trash."));
        // liveTurnsEnd limits which turns may be replaced. Without that limit, turns of a later
        // part could fall into the range, so a continued meeting is refused.
        if (!recording.liveTurnsEnd && meetingHasLaterPart(*run->existing, recording))
            fail(QStringLiteral("This meeting continued after this recording, so its live transcript was kept. Move "
                                "the recording to Trash."));
        run->replacing = true;
    }
    // New turns are placed after the existing ones, so the meeting must still be the one the
    // continuation was recorded against. If it recorded an offset of 600 seconds and the meeting
    // now yields 540, the turns would land at the wrong times.
    if (recording.continuation && !run->replacing
        && (!run->existing || run->existing->sourceRevision != recording.continuation->sourceRevision()
            || MeetingContinuation(*run->existing).durationOffset() != recording.continuation->durationOffset()))
        fail(QStringLiteral("Restore the matching meeting revision before processing this additional recording. Its "
                            "audio is retained."));

    // The tracks, in recording order; on the device all at once, each on a decoder of its own.
    const QList<MeetingRecordingSource> sources = recording.sources;
    if (recording.provider == MeetingTranscriptionProvider::online) {
        for (const MeetingRecordingSource &source : sources) {
            if (source.frameCount <= 0)
                continue;
            // Repeated for each track, because the one before may have taken long enough for the
            // session to end or be stopped.
            requireMeetingSession(run->session, run->stop);
            auto track = transcribeManaged(run, source);
            co_await track;
            if (!self)
                throw CancellationError();
        }
    } else {
        QList<MeetingRecordingSource> tracks;
        std::copy_if(sources.begin(), sources.end(), std::back_inserter(tracks),
                     [](const MeetingRecordingSource &s) { return s.frameCount > 0; });
        if (!tracks.isEmpty()) {
            requireMeetingSession(run->session, run->stop);
            auto transcribing = transcribeOnDevice(run, tracks);
            co_await transcribing;
            if (!self)
                throw CancellationError();
        }
    }
    requireMeetingSession(run->session, run->stop);
    // Validation comes after the tracks and before the save, so an exception from it keeps the
    // transcript from being stored. Only the Account alternative carries such a function, and it
    // may be unset.
    if (run->authorization)
        if (const auto *account = std::get_if<CloudSpeechOptions::Account>(&*run->authorization);
            account && account->validate) {
            auto validating = account->validate();
            co_await validating;
        }
    if (!self)
        throw CancellationError();
    auto saving = saveMeetingTranscription(run, false);
    co_return co_await saving;
}

QCoro::Task<> AppModel::transcribeOnDevice(std::shared_ptr<MeetingRun> run, QList<MeetingRecordingSource> tracks)
{
    QPointer<AppModel> self(this);
    // Filled in the order of tracks, so files[i] is the audio of tracks[i] when the tasks are
    // created below.
    QStringList files;
    for (const MeetingRecordingSource &source : std::as_const(tracks)) {
        auto locating = run->archive->sourceURL(source.channel);
        files.append(co_await locating);
        if (!self)
            throw CancellationError();
    }
    // How far the tracks have come together, and at what pace.
    struct Progress
    {
        QMap<AudioChannel, FileProgress> tracks;
        Clock::Instant began;
    };
    // The pace leaves out the time the computer slept.
    const Clock *clock = m_services.awakeClock;
    auto progress = std::make_shared<Progress>();
    progress->began = clock->now();
    // Every track enters with its full length before any reports. With two tracks of 600 seconds,
    // one at 300 and the other silent so far, the share is 300 / 1200, or 25 percent, and not 50.
    for (const MeetingRecordingSource &source : std::as_const(tracks))
        progress->tracks.insert(source.channel, {0, double(source.frameCount) / MeetingRecordingSource::sampleRate});
    setMeetingWorkTitle(MeetingTranscriptionProgress::title(0, std::nullopt));

    // One track's failure stops the others at once: the run fails with it.
    std::stop_source stopTracks;
    // If the stop was already requested, the callback runs at once, here in the constructor. It
    // refers to stopTracks, so it must stay declared after it in order to be destroyed first.
    std::stop_callback forward(run->stop, [&stopTracks] { stopTracks.request_stop(); });
    std::vector<QCoro::Task<MeetingSourceResult>> running;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const AudioChannel channel = tracks[i].channel;
        FileProgressCallback onProgress = [self, progress, clock, channel](FileProgress now) {
            // A report without a length is ignored, which keeps the length entered at the start.
            if (!self || now.totalSeconds <= 0)
                return;
            progress->tracks[channel] = now;
            double done = 0, total = 0;
            for (const FileProgress &track : std::as_const(progress->tracks)) {
                // Capped per track: 610 seconds done of 600 counts as 600, so one track's excess
                // cannot hide what another still lacks.
                done += std::min(track.doneSeconds, track.totalSeconds);
                total += track.totalSeconds;
            }
            const double share = total > 0 ? done / total : 0;
            const double elapsed = std::chrono::duration<double>(clock->now() - progress->began).count();
            self->setMeetingWorkTitle(
                MeetingTranscriptionProgress::title(share, MeetingTranscriptionProgress::secondsLeft(share, elapsed)));
        };
        // QCoro tasks start running when called, so the tracks proceed side by side from here; the
        // loop below only collects them.
        running.push_back(stoppingOthersOnFailure(transcribeTrackOnDevice(m_services.meetingCapture, files[i],
                                                                          run->recording, tracks[i],
                                                                          stopTracks.get_token(), std::move(onProgress)),
                                                  stopTracks));
    }
    QList<MeetingSourceResult> results;
    std::exception_ptr failure;
    // Each task is awaited even after one has failed, so none is still reading when this coroutine
    // returns. Results keep the order of tracks whichever finishes first.
    for (QCoro::Task<MeetingSourceResult> &track : running) {
        try {
            results.append(co_await track);
        } catch (...) {
            // The track that failed, not one that its failure stopped.
            const std::exception_ptr caught = std::current_exception();
            // The loop meets tracks in list order, not in order of failure. If track 0 was stopped
            // because track 1 could not be read, the cancellation is caught first and then
            // replaced by track 1's error. Otherwise the first failure stands.
            if (!failure || (isCancellation(failure) && !isCancellation(caught)))
                failure = caught;
        }
    }
    if (!self)
        throw CancellationError();
    // A cancelled run is passed on unchanged: it is neither logged as a transcription failure nor
    // held against the recording.
    if (failure && (isCancellation(failure) || run->stop.stop_requested()))
        std::rethrow_exception(failure);
    if (failure) {
        // What went wrong is for the diagnostics log; the user learns that nothing is lost and
        // what to do.
        const QString reason = errorSentence(failure, QStringLiteral("unknown failure"));
        if (m_diagnostics)
            m_diagnostics->meetingTranscription(run->recording.id, reason,
                                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    clock->now() - progress->began).count());
        // The volume of the recordings' folder, or of the nearest folder still there.
        std::optional<qint64> freeBytes;
        QDir volume(meetingFolder());
        while (!volume.exists() && volume.cdUp()) {
        }
        // freeBytes stays empty when no function for it is provided or no existing folder is
        // found, and the failure is then judged without it.
        if (m_services.keptAudio.freeBytes && volume.exists())
            freeBytes = m_services.keptAudio.freeBytes(volume.absolutePath());
        const OnDeviceTranscriptionFailure ending = onDeviceTranscriptionFailure(failure, freeBytes);
        if (ending.unreadableRecording) {
            m_meetingWork.unreadableRecordings.insert(run->recording.id, ending.sentence);
            UnreadableRecordings::mark(meetingFolder(), run->recording.id, ending.sentence);
        }
        throw NativeIssue(ending.sentence);
    }
    // Results enter the run only after all tracks have succeeded. A single track with utterances
    // is enough for onDeviceSpeech: none from the microphone and 12 from the meeting audio still
    // gives true.
    for (MeetingSourceResult &result : results) {
        run->onDeviceTracks = true;
        run->onDeviceSpeech = run->onDeviceSpeech || !result.result.utterances.isEmpty();
        run->results.append(std::move(result));
    }
}

// Sends one track to the service and adds its result to the run. The archive is updated around the
// request, before sending, when a job ID arrives and after a failure, so that the next run can
// tell whether to resume a job, submit again or stop.
QCoro::Task<> AppModel::transcribeManaged(std::shared_ptr<MeetingRun> run, MeetingRecordingSource source)
{
    QPointer<AppModel> self(this);
    const Authorization authorization =
        run->authorization ? *run->authorization : m_services.account->speechOptions({}, {}).authorization();
    const MeetingArchive::Pointer archive = run->archive;
    const AudioChannel channel = source.channel;
    const Clock *clock = m_services.continuousClock;
    const Clock::Instant trackStart = clock->now();
    auto gate = std::make_shared<UploadGate>();
    std::function<void(int)> progress = [self, gate, clock, trackStart](int percent) {
        // Nothing is shown for the first two seconds, so a short copy does not flash a percentage.
        // The time counts from the start of the track, so a copy renewed later shows its progress
        // immediately.
        if (clock->now() - trackStart <= std::chrono::seconds(2))
            return;
        // The title is changed on the application's thread. The gate is tested when the queued
        // call runs, not when it is queued, because the copy may have ended in between.
        QMetaObject::invokeMethod(
            qApp,
            [self, gate, percent] {
                if (gate->isOpen() && self)
                    self->setMeetingWorkTitle(u"Preparing upload · " % QString::number(percent) % u" %");
            },
            Qt::QueuedConnection);
    };
    // A coroutine lambda reads its captures from the closure object, which must therefore outlive
    // the task: this one is a local of the frame, and refresh holds its own copy. The gate is
    // closed on both ways out.
    const auto prepare = [archive, channel, gate, progress]() -> QCoro::Task<MeetingUpload> {
        gate->set(true);
        try {
            auto copying = archive->uploadCopy(channel, progress);
            MeetingUpload upload = co_await copying;
            gate->set(false);
            co_return upload;
        } catch (...) {
            gate->set(false);
            throw;
        }
    };
    auto preparing = prepare();
    MeetingUpload upload = co_await preparing;
    if (!self)
        throw CancellationError();
    setMeetingWorkTitle(u"Transcribing " % sourceName(channel) % u"…");
    // Written before anything is sent, so an exit before the job ID arrives leaves a trace for the
    // next run. With a known job ID nothing new is submitted, and the mark is not needed.
    if (!source.providerJobID) {
        auto marking = archive->markSubmissionUncertain(channel);
        co_await marking;
    }
    ManagedMeetingClient::Refresh refresh = [archive, channel, prepare]() -> QCoro::Task<MeetingUpload> {
        auto releasing = archive->releaseUnpaidUpload(channel);
        co_await releasing;
        auto again = prepare();
        co_return co_await again;
    };
    // The ID is stored as soon as the client reports it, without waiting for the result, so a
    // later run can hand the same job back to transcribe.
    ManagedMeetingClient::JobIDHandler onJobID = [archive, channel](QString job) -> QCoro::Task<void> {
        auto recording = archive->setProviderJobID(std::move(job), channel);
        co_await recording;
    };
    std::exception_ptr failure;
    DiarizationResult result;
    try {
        auto transcribing = m_services.meetingDiarizer->transcribe(upload, authorization, source.providerJobID,
                                                                   std::move(refresh), std::move(onJobID), run->stop);
        result = co_await transcribing;
    } catch (...) {
        failure = std::current_exception();
    }
    // The result is held only in memory at this point. The job ID stays in the archive, and the
    // remote job is removed after the transcript has been saved.
    if (!failure) {
        run->results.append(MeetingSourceResult{channel, std::move(result)});
        co_return;
    }
    // Write down what the failure means for the track before the run fails with it.
    auto reading = archive->snapshot();
    // source is a copy from before the request and may lack a job ID stored since, so the archive
    // is asked again.
    const MeetingRecording now = co_await reading;
    const MeetingRecordingSource *saved = now.source(channel);
    bool uncertain = false;
    std::optional<std::pair<QString, QString>> terminal; // the job and what became of it
    // The handlers only sort the failure into flags, because the archive calls that follow from it
    // have to be awaited outside them.
    try {
        std::rethrow_exception(failure);
    } catch (const MeetingJobTerminal &ended) {
        terminal = {ended.jobID, ended.localizedDescription()};
    } catch (const MeetingSubmissionUncertain &) {
        uncertain = true;
    } catch (...) {
    }
    // The failure is recorded only if it concerns the job the archive holds for this track.
    if (terminal && saved && saved->providerJobID == terminal->first) {
        auto marking = archive->markProviderJobTerminal(channel, terminal->second);
        co_await marking;
    }
    // The mark is lifted only when no job can be outstanding: a failure before any job was created
    // lets the next run submit again. An uncertain outcome keeps the mark, and the next run stops
    // on it.
    if (!uncertain && (!saved || !saved->providerJobID)) {
        auto clearing = archive->clearSubmissionIntent(channel);
        co_await clearing;
    }
    std::rethrow_exception(failure);
}

bool AppModel::meetingFolderGone(const QUuid &recording) const
{
    return !QFileInfo::exists(meetingFolder() % u'/' % Json::uuidText(recording));
}

// A folder that is already absent counts as removed, since removeRecursively returns true for it.
void AppModel::removeMeetingFolder(const QString &path)
{
    // Qt removes a link to a folder as the link itself, never what it points at.
    if (!QDir(path).removeRecursively())
        throw NativeIssue(QStringLiteral("The recording folder could not be removed."));
}

// Runs in a fixed order: store, publish to the model, verify, mark complete, remove remote jobs,
// dispose of the audio. With skipToVerification it begins at the verification and builds nothing,
// so run->results may be empty.
QCoro::Task<QString> AppModel::saveMeetingTranscription(std::shared_ptr<MeetingRun> run, bool skipToVerification)
{
    QPointer<AppModel> self(this);
    MeetingArchive &archive = *run->archive;
    const std::shared_ptr<NativeStore> store = m_store;
    const bool localNoSpeech = !skipToVerification && run->onDeviceTracks && !run->onDeviceSpeech;
    const MeetingRecording &recording = run->recording;

    if (!skipToVerification) {
        // The archive's record may have changed during transcription, for example by gaining job
        // IDs, so the transcript is built from a fresh copy.
        auto reading = archive.snapshot();
        const MeetingRecording latest = co_await reading;
        SavedTranscript built = MeetingTranscriptBuilder::build(latest, run->results);
        if (!self)
            throw CancellationError();
        const bool notebookCapture = m_notebook.meetingNotebookCaptureID == recording.id;
        // Notes being written in the notebook for this very recording take precedence, then those
        // of the existing meeting; otherwise they start empty.
        built.notes = notebookCapture ? m_notebook.meetingThoughts : run->existing ? run->existing->notes : QString();
        if (!run->replacing && !recording.continuation) {
            auto appending = store->append(built, m_settings.settings.saveHistory);
            co_await appending;
        } else if (!run->replacing) {
            // Notes are passed only if they differ from those the continuation began with. If they
            // are unchanged this stays empty, which is distinct from passing an empty text.
            std::optional<QString> notes;
            if (notebookCapture) {
                const std::optional<SavedTranscript> &base = m_dictationSession.meetingContinuationBase;
                if (!base || base->notes != m_notebook.meetingThoughts)
                    notes = m_notebook.meetingThoughts;
            }
            auto appending = store->appendMeetingPart(built, *recording.continuation, notes);
            co_await appending;
        } else {
            const double offset = recording.continuation ? recording.continuation->durationOffset() : 0;
            // Turns that start before the offset belong to earlier parts: with an offset of 600,
            // one at 590 does not count and one at 600 does. If such live turns exist and the new
            // transcript is empty, replacing would trade text for nothing, so they are kept.
            const bool liveTurnsAfter =
                std::any_of(run->existing->segments.begin(), run->existing->segments.end(),
                            [offset](const TranscriptSegment &s) { return s.start >= offset; });
            if (built.segments.isEmpty() && liveTurnsAfter) {
                run->keptLiveTranscript = true;
            } else {
                // With an offset of 600 and a duration of 300 the range ends at 900. A
                // liveTurnsEnd of 880 shortens it to 880, while one of 950 leaves it at 900.
                const double end = recording.liveTurnsEnd ? std::min(offset + recording.duration, *recording.liveTurnsEnd)
                                                          : offset + recording.duration;
                auto replacing = store->replaceMeetingTurns(run->target, offset, end, run->existing->sourceRevision, built);
                co_await replacing;
            }
        }
        // The model is updated before the check on disk, so the user can copy or export the
        // transcript even if it turns out not to be persisted.
        auto publishing = store->snapshot();
        const StoreSnapshot published = co_await publishing;
        if (!self)
            throw CancellationError();
        applyStoreSnapshot(published, true);
    }

    // Nothing the meeting needs is let go until it is found on disk.
    auto verifying = store->persistedMeeting(run->target);
    const std::optional<SavedTranscript> persisted = co_await verifying;
    if (!self)
        throw CancellationError();
    requireMeetingSession(run->session, run->stop);
    // This is a normal ending, not an error. The recording is not marked complete and neither
    // audio nor remote jobs are touched, because the transcript would not outlast the program.
    if (!persisted) {
        run->archiveOpen = false;
        auto closing = archive.close();
        co_await closing;
        co_return QStringLiteral("Private transcript ready. Copy or export it before quitting. Original audio and any "
                                 "provider jobs are retained for recovery.");
    }
    if (!run->completedAtStart) {
        std::exception_ptr marking;
        try {
            auto completing = archive.markTranscriptionComplete();
            co_await completing;
        } catch (...) {
            marking = std::current_exception();
        }
        // The transcript is saved; a folder removed meanwhile leaves nothing to mark or move.
        // An online recording still owes its jobs' cleanup, which needs the folder's record.
        if (marking && (recording.provider == MeetingTranscriptionProvider::online || !meetingFolderGone(recording.id)))
            std::rethrow_exception(marking);
        // Only an on-device recording whose folder has vanished gets here. Its transcript is
        // saved, so the run still ends with an outcome and not an error.
        if (marking) {
            run->archiveOpen = false;
            auto releasing = archive.release();
            co_await releasing;
            co_return meetingSavedFolderRemoved;
        }
    }

    if (recording.provider == MeetingTranscriptionProvider::online) {
        // Job IDs received during this run are in the archive but not in run->recording, so the
        // list of jobs to remove comes from a new snapshot.
        auto reading = archive.snapshot();
        const MeetingRecording latest = co_await reading;
        QList<MeetingRecordingSource> pending;
        for (const MeetingRecordingSource &s : latest.sources)
            if (s.providerJobID && !s.remoteCleanupCompleted)
                pending.append(s);
        if (!self)
            throw CancellationError();
        if (!pending.isEmpty())
            setMeetingWorkTitle(QStringLiteral("Removing remote meeting data…"));
        for (const MeetingRecordingSource &s : pending) {
            requireMeetingSession(run->session, run->stop);
            // Jobs without the current prefix are never sent to the service, not even for removal;
            // they are just marked as cleaned up.
            if (currentJob(s.providerJobID)) {
                const Authorization authorization = run->authorization
                                                        ? *run->authorization
                                                        : m_services.account->speechOptions({}, {}).authorization();
                auto removing = m_services.meetingDiarizer->remove(*s.providerJobID, authorization, run->stop);
                co_await removing;
            }
            // Marked after each removal, not once at the end. If the second of two removals fails,
            // the next run finds only that one pending and does not repeat the first.
            auto marking = archive.markRemoteCleanupComplete(s.channel);
            co_await marking;
            if (!self)
                throw CancellationError();
        }
    }

    // Returning before the disposal is what keeps the audio. The remaining steps are done: the
    // meeting is stored and the recording is marked complete.
    if (localNoSpeech) {
        run->archiveOpen = false;
        auto closing = archive.close();
        co_await closing;
        co_return QStringLiteral("Meeting saved. No speech was recognized; the audio is kept for recovery.");
    }
    requireMeetingSession(run->session, run->stop);
    const bool replacesLive = recording.replacesLiveTurns;
    // A folder beside a live transcript is removed at once: the live transcript already holds it.
    const MeetingArchive::TrashMove dispose = replacesLive ? meetingRemoval : meetingTrash;
    bool moved = true;
    // The transcript is already safe in the store, so a failed move does not fail the run; it only
    // changes the sentence the user sees.
    try {
        auto moving = archive.moveToTrash(dispose);
        co_await moving;
    } catch (...) {
        moved = false;
    }
    // After a successful move no close follows. After a failed one the archive still has its
    // folder and is closed here.
    run->archiveOpen = false;
    if (!moved) {
        auto closing = archive.close();
        co_await closing;
        co_return replacesLive ? QStringLiteral("Meeting saved with speakers. The audio could not be removed from this "
                                                "computer; delete it from Settings > Recordings.")
                               : QStringLiteral("Meeting saved. The audio could not be moved to Trash; use Settings > "
                                                "Recordings.");
    }
    if (replacesLive)
        co_return run->keptLiveTranscript ? QStringLiteral("Meeting saved. Speaker identification heard no speech, so "
                                                           "the live transcript was kept. Audio removed from this "
                                                           "computer.")
                                          : QStringLiteral("Meeting saved with speakers. Audio removed from this computer.");
    co_return QStringLiteral("Meeting saved. Audio moved to Trash.");
}

} // namespace quenmar
