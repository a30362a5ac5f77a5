/*
 * Turns a meeting recording into what its list row shows: texts, a status chip, warnings and
 * buttons. Small tests over the recording's sources feed the presentation functions, and
 * MeetingRecordingRow::of() combines those with the page's inputs, such as the history, the
 * sign-in state and the lock. Nothing here changes a recording or starts work. The same conditions
 * are read in several places, so a change to one rule has to be followed through the chip, the
 * action, the hints and the buttons.
 */
#include "QuenmarNative/Meetings/Views/MeetingRecordingPresentation.h"

#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

// False for a recording without sources. The test is a plain function pointer, so only lambdas
// that capture nothing can be passed.
bool anySource(const MeetingRecording &r, bool (*test)(const MeetingRecordingSource &))
{
    return std::any_of(r.sources.cbegin(), r.sources.cend(), test);
}

bool uncertain(const MeetingRecording &r)
{
    return anySource(r, [](const MeetingRecordingSource &s) { return s.submissionUncertain; });
}

bool hasJob(const MeetingRecording &r)
{
    return anySource(r, [](const MeetingRecordingSource &s) { return s.providerJobID.has_value(); });
}

// True when at least one source has a provider job whose remote cleanup is not finished; a source
// without a job does not count.
bool jobAwaitingCleanup(const MeetingRecording &r)
{
    return anySource(r, [](const MeetingRecordingSource &s) { return s.providerJobID.has_value() && !s.remoteCleanupCompleted; });
}

} // namespace

namespace MeetingRecordingPresentation {

QString detail(const MeetingRecording &recording, bool hasTranscript)
{
    // A transcript outranks every state, so this test comes before the completed flag and the
    // state.
    if (hasTranscript)
        return u"Transcript available. Original audio retained."_s;
    if (recording.transcriptionCompleted)
        return u"The transcript is missing from History. Original audio is available for recovery."_s;
    switch (recording.state) {
    case MeetingRecordingState::recording:
        return u"Recording in progress."_s;
    case MeetingRecordingState::recorded:
        return u"Recording saved. Ready to process."_s;
    case MeetingRecordingState::interrupted:
        break;
    }
    // Reached for interrupted recordings, whose case leaves the switch instead of returning.
    return u"Interrupted recording retained. Available audio can be recovered."_s;
}

std::optional<QString> providerJobFailure(const MeetingRecording &recording)
{
    // A failure left on a source is ignored once the transcription is completed, so a finished
    // recording shows neither the failed chip nor the release button.
    if (recording.state == MeetingRecordingState::recording || recording.transcriptionCompleted)
        return std::nullopt;
    // Only the first failure in source order is reported, even if several sources failed.
    for (const MeetingRecordingSource &source : recording.sources) {
        if (source.providerJobFailure)
            return source.providerJobFailure;
    }
    return std::nullopt;
}

std::optional<QString> action(const MeetingRecording &recording, bool hasTranscript)
{
    // These cases offer no processing: the recording still runs, the transcript is missing and has
    // its own recover button, a submission is uncertain, or a failed job has to be released first.
    if (recording.state == MeetingRecordingState::recording || (recording.transcriptionCompleted && !hasTranscript)
        || uncertain(recording) || providerJobFailure(recording))
        return std::nullopt;
    if (!recording.transcriptionCompleted) {
        // One source with a job is enough to offer resuming, even when other sources have none
        // yet.
        if (hasJob(recording))
            return u"Resume processing"_s;
        return recording.provider == MeetingTranscriptionProvider::online ? u"Transcribe with Deepgram"_s
                                                                          : u"Transcribe on device"_s;
    }
    // Completed and with a transcript, so only cleanup can be left. With two jobs, one cleaned up
    // and one not, the retry is offered; with both cleaned up there is no action.
    if (jobAwaitingCleanup(recording))
        return u"Retry remote cleanup"_s;
    return std::nullopt;
}

QString processingDisclosure(const MeetingRecording &recording)
{
    const QString lead = hasJob(recording)
        ? u"Known jobs resume with their original transcription service. Audio needing a new job uses Deepgram in the EU."_s
        : u"New audio is processed by Deepgram in the EU."_s;
    return lead + u" Stopping local processing does not cancel work already accepted by the transcription service."_s;
}

bool canTrash(const MeetingRecording &recording, bool isLocked)
{
    if (isLocked || recording.state == MeetingRecordingState::recording)
        return false;
    // Each source must be free of uncertain submissions and of jobs still awaiting cleanup, since
    // the audio may be needed until then. A recording without sources passes.
    return std::all_of(recording.sources.cbegin(), recording.sources.cend(), [](const MeetingRecordingSource &s) {
        return !s.submissionUncertain && (!s.providerJobID || s.remoteCleanupCompleted);
    });
}

// A recording that continues a meeting has no transcript under its own id. Part B continuing
// transcript A counts only when A is in the history and lists B among its parts; A alone is not
// enough.
bool hasTranscript(const MeetingRecording &recording, const QList<SavedTranscript> &history)
{
    return std::any_of(history.cbegin(), history.cend(), [&recording](const SavedTranscript &t) {
        if (!recording.continuation)
            return t.id == recording.id;
        return t.id == recording.continuation->transcriptID() && t.meetingPartIDs.contains(recording.id);
    });
}

bool providerReady(const MeetingRecording &recording, bool signedIn)
{
    // On-device work needs no account, and without sources there is no provider work to sign in
    // for.
    if (recording.provider == MeetingTranscriptionProvider::onDevice || recording.sources.isEmpty())
        return true;
    const bool cleaned = std::all_of(recording.sources.cbegin(), recording.sources.cend(),
                                     [](const MeetingRecordingSource &s) { return s.remoteCleanupCompleted; });
    // Signing in is required as long as one source still lacks its cleanup; two cleaned sources
    // are ready even when signed out.
    return cleaned || signedIn;
}

// The first matching test wins. A completed recording keeps its completed or recovery chip
// whatever its sources say, and one with both a failure and an uncertain submission shows as
// failed.
Chip statusChip(const MeetingRecording &recording, bool hasTranscript)
{
    using T = WorkspaceChipTone;
    if (recording.transcriptionCompleted)
        return hasTranscript ? Chip{u"Completed"_s, u"checkmark"_s, T::neutral, false}
                             : Chip{u"Recovery"_s, u"exclamationmark.triangle"_s, T::warning, false};
    if (recording.state == MeetingRecordingState::recording)
        return {u"Recording"_s, {}, T::accent, true};
    if (providerJobFailure(recording))
        return {u"Failed"_s, u"exclamationmark.triangle"_s, T::warning, false};
    if (uncertain(recording))
        return {u"Unconfirmed"_s, u"questionmark.circle"_s, T::warning, false};
    if (recording.state == MeetingRecordingState::recorded)
        return {u"Pending"_s, u"clock"_s, T::accent, false};
    return {u"Interrupted"_s, u"exclamationmark.triangle"_s, T::warning, false};
}

QList<MeetingRecording> sorted(QList<MeetingRecording> recordings)
{
    // Newest first; the stable sort keeps recordings with the same creation time in their given
    // order, so rows do not swap places between refreshes.
    std::stable_sort(recordings.begin(), recordings.end(),
                     [](const MeetingRecording &a, const MeetingRecording &b) { return a.createdAt > b.createdAt; });
    return recordings;
}

} // namespace MeetingRecordingPresentation

// Builds the row from top to bottom, and the order matters: the transcript result feeds nearly
// everything after it, and the unreadable check must come after the normal detail and chip because
// it replaces them.
MeetingRecordingRow MeetingRecordingRow::of(const MeetingRecording &r, const MeetingRecordingRowInputs &in)
{
    namespace P = MeetingRecordingPresentation;
    // Used when no history is given, in which case no recording counts as having a transcript.
    static const QList<SavedTranscript> noHistory;
    MeetingRecordingRow row;
    const bool online = r.provider == MeetingTranscriptionProvider::online;
    row.hasTranscript = P::hasTranscript(r, in.history ? *in.history : noHistory);
    row.transcriptMissing = r.transcriptionCompleted && !row.hasTranscript;
    row.needsRemoteCleanup = r.transcriptionCompleted && row.hasTranscript && jobAwaitingCleanup(r);
    row.providerSymbol = online ? u"network"_s : u"waveform"_s;
    row.summary = MeetingNotesPolicy::timestamp(r.duration) + u" · "_s
        + (online ? u"Online · speaker identification"_s : u"On-device · source labels"_s);
    // The progress title replaces the detail only on the row being processed, and only when there
    // is a title.
    row.detail = in.processing == r.id && in.processingTitle ? *in.processingTitle : P::detail(r, row.hasTranscript);
    row.chip = P::statusChip(r, row.hasTranscript);
    row.failure = P::providerJobFailure(r);
    // A failure takes precedence, so the row does not show both warnings.
    row.uncertainWarning = uncertain(r) && !row.failure;
    // Audio that cannot be read is offered no reading again: the same failure would follow.
    const bool unreadable = !row.hasTranscript && in.unreadable && in.unreadable->contains(r.id);
    if (unreadable) {
        row.detail = in.unreadable->value(r.id);
        row.chip = {u"Unreadable"_s, u"exclamationmark.triangle"_s, WorkspaceChipTone::warning, false};
    }
    // Dropping the action here also removes the process button and the disclosure below. The
    // recover button may still appear, but disabled.
    const std::optional<QString> action = unreadable ? std::nullopt : P::action(r, row.hasTranscript);
    const bool ready = P::providerReady(r, in.signedIn);
    if (action && online)
        row.disclosure = row.needsRemoteCleanup ? u"The transcript is safe locally, but a provider job still needs cleanup."_s
                                                : P::processingDisclosure(r);
    if (row.transcriptMissing && !in.saveHistory)
        row.saveHistoryHint = u"Turn on Save local history before recovering this transcript."_s;
    // Shown only when there is something to continue. An online recording with an action, one
    // source not cleaned up and no sign-in gets this hint beside its disabled button.
    if ((row.transcriptMissing || action) && online && !ready)
        row.signInHint = u"Sign in to Quenmar to continue."_s;

    // Recovery needs history saving, since the recovered transcript is stored there, and is not
    // offered for a continuation. Whether the transcript is missing is left out here and added for
    // recoverEnabled; the button tests it before it is appended.
    const bool recoverable = !r.continuation && in.saveHistory && !in.isLocked && r.state != MeetingRecordingState::recording
        && !uncertain(r) && (!online || ready) && !unreadable;
    row.recoverEnabled = recoverable && row.transcriptMissing;
    row.releaseOnlineEnabled = !in.isLocked && in.signedIn && ready;
    row.releaseOnDeviceEnabled = !in.isLocked;
    row.trashEnabled = P::canTrash(r, in.isLocked);
    // Makes each button identifier unique to its recording.
    const QString id = r.id.toString(QUuid::WithoutBraces).toUpper();

    if (row.hasTranscript)
        row.buttons.append({u"meeting.view."_s + id, u"View transcript"_s, u"doc.text"_s, false, false, !in.isLocked, {}});
    if (row.failure)
        row.buttons.append({u"meeting.release."_s + id, u"Release failed provider job…"_s, {}, false, false, !in.isLocked, {}});
    if (row.transcriptMissing)
        row.buttons.append({u"meeting.recover."_s + id, u"Recover transcript…"_s, {}, true, false, recoverable,
                            u"Recover the missing transcript from retained audio or an existing provider job."_s});
    // The button stays visible but disabled while the page is locked or the provider is not ready.
    if (action)
        row.buttons.append({u"meeting.process."_s + id, *action, {}, !r.transcriptionCompleted, false,
                            !in.isLocked && (!online || ready), {}});
    // Present on every row; when canTrash() refuses, it is disabled rather than left out.
    row.buttons.append({u"meeting.trash."_s + id, u"Move audio to Trash"_s, u"trash"_s, false, true, row.trashEnabled,
                        row.hasTranscript
                            ? u"Move audio to the Trash and keep the available transcript. Resolve provider jobs first."_s
                            : u"Move audio to the Trash. No transcript is available in Quenmar. Resolve provider jobs first."_s});

    row.recoverMessage = online
        ? u"The transcript is missing from History. Quenmar will reuse known jobs with their original transcription "
          u"service. Audio needing a new job will be sent to Deepgram in the EU and may incur new charges. The "
          u"recovered transcript will be saved locally. Original audio is retained."_s
        : u"The transcript is missing from History. Quenmar will transcribe the retained audio on this computer and "
          u"save the recovered transcript locally. Original audio is retained."_s;
    // Whether a transcript exists decides the warning, because without one the audio is what a
    // recovery would need.
    row.trashMessage = row.hasTranscript
        ? u"The audio will move to the Trash. The available transcript and notes stay in Quenmar. You can restore the "
          u"audio from the Trash until you empty it."_s
        : u"No transcript is available in Quenmar. The audio will move to the Trash, where you can restore it until "
          u"you empty the Trash. Recover the transcript first if you need it."_s;
    return row;
}

} // namespace quenmar
