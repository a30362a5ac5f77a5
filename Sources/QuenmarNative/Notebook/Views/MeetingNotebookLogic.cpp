/*
 * Turns the model's records and the view's own input into one state value for the notebook to
 * draw. state() reads the transcript and the recording flag once and hands them to a helper for
 * each area of the window, from the header down to the toolbar. The helpers write separate fields,
 * so none relies on another having run, and a field that no branch sets keeps its default. The
 * results are mostly texts, control titles and enabled flags.
 */
#include "QuenmarNative/Notebook/Views/MeetingNotebookLogic.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Notebook/NotebookPageHost.h"

#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Meetings/MeetingVoices.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncOrigin.h"

#include <QStringBuilder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenmar::MeetingNotebookLogic {

namespace {

QString activityLabel(MeetingAudioHealth::Activity activity)
{
    // There is no default case, which lets a compiler warn about an enumerator left out. The empty
    // string below the switch answers a value outside the enumeration.
    switch (activity) {
    case MeetingAudioHealth::Activity::waiting:
        return QStringLiteral("Waiting for audio");
    case MeetingAudioHealth::Activity::missing:
        return QStringLiteral("No audio received");
    case MeetingAudioHealth::Activity::quiet:
        return QStringLiteral("Quiet");
    case MeetingAudioHealth::Activity::audio:
        return QStringLiteral("Audio detected");
    case MeetingAudioHealth::Activity::words:
        return QStringLiteral("Words received");
    case MeetingAudioHealth::Activity::delayed:
        return QStringLiteral("Audio without words");
    }
    return {};
}

// A linear search by ID; a missing ID counts as not found.
bool inHistory(const NotebookPageHost &model, const std::optional<QUuid> &id)
{
    if (!id)
        return false;
    const QList<SavedTranscript> &history = model.historyState().history;
    return std::any_of(history.cbegin(), history.cend(), [&](const SavedTranscript &t) { return t.id == *id; });
}

// Recording is decided first, then background work, and a meeting with neither counts as stopped.
void header(const NotebookPageHost &model, const std::optional<SavedTranscript> &transcript, bool recording,
            NotebookViewState &s)
{
    const MeetingWorkState &work = model.meetingWork();
    const QString &phase = model.display().phase;
    if (recording) {
        // A pause outranks the phase, so a paused meeting reads "Paused" even while the phase is
        // still "listening".
        if (work.meetingPaused)
            s.statusLine = QStringLiteral("Paused");
        else if (phase == QLatin1String("listening"))
            s.statusLine = QStringLiteral("Recording in the background");
        else if (phase == QLatin1String("preparing"))
            s.statusLine = QStringLiteral("Preparing to record…");
        else
            s.statusLine = QStringLiteral("Finishing transcript…");
    } else if (work.activeMeetingWork) {
        // Work without a title of its own falls back to the general sentence.
        s.statusLine = model.availability().meetingWorkTitle.value_or(QStringLiteral("Finishing transcript…"));
    } else {
        s.statusLine = QStringLiteral("Meeting stopped");
    }
    // A transcript's own duration wins over the running clock, which serves until there is a
    // transcript.
    s.time = MeetingNotesPolicy::timestamp(transcript ? transcript->duration : model.display().elapsed);

    // Audio activity is worked out just while the meeting is really listening; when preparing,
    // paused or finishing, the source lines and the warning stay unset.
    if (recording && phase == QLatin1String("listening") && !work.meetingPaused) {
        const MeetingAudioHealth &health = model.liveSession().meetingAudioHealth;
        const double at = model.display().elapsed;
        const bool live = !work.activeRecoverableMeeting;
        s.audioSources = {
            QStringLiteral("Microphone · ") % activityLabel(health.activity(AudioChannel::microphone, at, live)),
            QStringLiteral("Meeting audio · ") % activityLabel(health.activity(AudioChannel::system, at, live)),
        };
        s.audioWarning = work.meetingAudioWarning;
    } else if (!recording && transcript && transcript->delivery != QLatin1String("Saved")) {
        // The delivery text is passed on when the meeting has stopped and it says something other
        // than "Saved".
        s.deliveryNote = transcript->delivery;
    }
}

// Fills either the readable conversation or the raw rows, or else a sentence that explains why
// there is nothing to read. Heading and style button are set for all tabs, the rest for the
// transcript tab alone.
void transcriptTab(const NotebookPageHost &model, const NotebookViewInput &input, const std::optional<SavedTranscript> &transcript,
                   bool recording, NotebookViewState &s)
{
    const bool hasSegments = transcript && !transcript->segments.isEmpty();
    // All three must hold: the transcript tab, the readable style and at least one segment. A
    // transcript without segments goes on to the explaining sentences below.
    s.liveConversation = input.tab == MeetingNotebookTab::transcript && !input.rawTranscript && hasSegments;
    s.transcriptHeading = input.rawTranscript ? QStringLiteral("Raw transcript") : QStringLiteral("Conversation");
    // The heading names the style on show, while the button names the one a press would switch to.
    s.transcriptStyle.title = input.rawTranscript ? QStringLiteral("Paragraphs") : QStringLiteral("Raw transcript");
    s.transcriptStyle.help =
        input.rawTranscript ? QStringLiteral("Read as paragraphs") : QStringLiteral("Show speakers and timestamps");
    // Left empty when not recording, so stale interim words cannot reach a stopped meeting.
    const QString interim = recording ? model.meetingInterimText() : QString();
    if (input.tab != MeetingNotebookTab::transcript)
        return;
    if (s.liveConversation) {
        const QStringList blocks = MeetingNotesPolicy::readableBlocks(*transcript, !recording);
        s.conversation = NotebookConversation::liveConversationText(blocks, interim);
        s.offersSelectionActions = !recording;
        // Offered while text is still arriving and the reader has stopped following it.
        s.jumpToLatest = recording && !input.following;
        s.cleanupKey = NotebookConversation::cleanupKey(transcript->id.toString(QUuid::WithoutBraces),
                                                        transcript->sourceRevision, recording);
        if (!recording)
            s.cleanupLine = model.meetingCleanup(transcript->id).message();
        // The interim words are already part of the conversation text, so returning here keeps
        // them from being shown a second time as interimLine.
        return;
    }
    // With segments present, this point is reached in raw style alone, because the readable style
    // has returned above.
    if (hasSegments) {
        // One label table for the whole list; the order is by start, ties as stored.
        const MeetingVoices voices(transcript->segments, transcript->speakers);
        // Sorting works on a copy, since the transcript is const and keeps its stored order.
        QList<TranscriptSegment> sorted = transcript->segments;
        // A start that is not a number sorts last, so the order stays a strict one.
        const auto key = [](double start) { return std::isnan(start) ? std::numeric_limits<double>::infinity() : start; };
        // Starts of 4, NaN and 1 come out as 1, 4, NaN. The stable sort keeps segments with equal
        // starts in their stored order.
        std::stable_sort(sorted.begin(), sorted.end(), [key](const TranscriptSegment &a, const TranscriptSegment &b) {
            return key(a.start) < key(b.start);
        });
        s.rows.reserve(sorted.size());
        // The const view keeps the loop from detaching the list.
        for (const TranscriptSegment &segment : std::as_const(sorted))
            s.rows.append({voices.label(segment.speakerID, segment.channel) % QStringLiteral(" · ")
                               % MeetingNotesPolicy::timestamp(segment.start),
                           segment.text});
    } else if (model.meetingWork().activeRecoverableMeeting || model.meetingWork().activeMeetingWork) {
        // Unfinished work is tested before recording and before a missing transcript, so the
        // sentence about processing wins when several of these hold.
        s.emptySentence = QStringLiteral("Your recording is safe. The transcript will appear when processing finishes.");
    } else if (recording) {
        s.emptySentence = QStringLiteral("The conversation will appear here as people speak.");
    } else if (!transcript) {
        // Not saved yet: its processing stopped or failed, and nothing says there was no speech.
        s.emptySentence = QStringLiteral("This meeting has no transcript yet. Your recording is kept in Saved audio, "
                                         "ready to transcribe again.");
    } else {
        // Reached when a transcript exists, has no segments, and nothing is recording or
        // processing.
        s.emptySentence = QStringLiteral("No speech was detected. Resume to continue this meeting.");
    }
    if (recording && !interim.isEmpty())
        s.interimLine = interim;
}

// Shows a review if there is one, else the progress title of running work, else a sentence with
// the next step. The button is worked out separately from these three cases.
void summaryTab(const NotebookPageHost &model, const std::optional<SavedTranscript> &transcript, bool recording,
                NotebookViewState &s)
{
    const MeetingWorkState &work = model.meetingWork();
    const bool signedIn = model.account().session().has_value();
    // An existing review stays visible while a new one is generated; the button title alone then
    // tells of the work.
    if (transcript && transcript->meetingReview) {
        const MeetingReview &review = *transcript->meetingReview;
        s.hasReview = true;
        for (const MeetingInsight &i : review.summary)
            s.summary.append(i.text);
        for (const MeetingInsight &i : review.decisions)
            s.decisions.append(i.text);
        for (const MeetingAction &a : review.actions)
            s.actions.append({a.text, MeetingNotesPolicy::actionDetails(a, *transcript).join(QStringLiteral(" · "))});
    } else if (work.activeMeetingWork && model.availability().meetingWorkTitle) {
        // Work without a title has no progress text to show and is handled by the branch below.
        s.summaryProgress = *model.availability().meetingWorkTitle;
    } else {
        if (recording)
            s.summarySentence =
                QStringLiteral("The summary, decisions, and action items are created automatically when you stop.");
        else if (!signedIn)
            s.summarySentence = QStringLiteral("Sign in to create a summary with clear next steps.");
        else
            s.summarySentence = QStringLiteral("Turn the conversation into a summary and clear next steps.");
        // Set when there is no review to show, so an earlier summary is not joined by the error
        // here.
        if (!recording)
            s.summaryError = work.meetingWorkError;
    }
    NotebookControl &button = s.generateSummary;
    // Running work is named first, then the missing sign-in, so "Update summary" appears to a
    // signed-in user whose meeting already has a review.
    if (work.activeMeetingWork)
        button.title = QStringLiteral("Generating…");
    else if (!signedIn)
        button.title = QStringLiteral("Sign in to create summary");
    else if (!transcript || !transcript->meetingReview)
        button.title = QStringLiteral("Create summary");
    else
        button.title = QStringLiteral("Update summary");
    // Being signed out does not disable the button, since its title then offers the sign-in. It
    // does need a transcript with segments, as there is nothing to summarize otherwise.
    button.enabled = !recording && !work.activeMeetingWork && !model.account().busy() && transcript
                     && !transcript->segments.isEmpty();
    button.help = QStringLiteral("Create a summary with the decisions and action items mentioned in this meeting");
}

// Combines the saved notes with the state of the dictation that writes into them.
void thoughtsTab(const NotebookPageHost &model, bool recording, NotebookViewState &s)
{
    const NotebookState &n = model.notebook();
    const EditorDictation &dictation = model.thoughtsDictation();
    const bool active = dictation.state() != EditorDictation::State::idle;
    const bool editable = model.canEditMeetingThoughts();
    s.thoughts = n.meetingThoughts;
    s.thoughtsEditable = editable;
    s.dictateThoughts.title = active ? QStringLiteral("Stop dictation") : QStringLiteral("Start dictation");
    // A running dictation keeps the button enabled even when the notes can no longer be edited, so
    // it can still be stopped.
    s.dictateThoughts.enabled = editable || active;
    s.dictateThoughts.help = QStringLiteral("Dictate into your personal notes");
    s.dictationProminent = active;
    if (active) {
        // Idle cannot occur here because active excludes it; the default covers the states in
        // which dictation is listening.
        switch (dictation.state()) {
        case EditorDictation::State::preparing:
            s.dictationStatus = QStringLiteral("Preparing microphone…");
            break;
        case EditorDictation::State::finishing:
            s.dictationStatus = QStringLiteral("Finishing your thought…");
            break;
        default:
            s.dictationStatus = QStringLiteral("Listening to your thought…");
        }
        s.microphoneNote = recording;
    }
    // After a failed save the dictated words stay on view although dictation has ended, so the
    // user can still read them.
    if (!dictation.preview().isEmpty() && (active || n.thoughtsSaveError))
        s.dictatedWords = dictation.preview();
    s.dictationError = dictation.error();
    s.saveError = n.thoughtsSaveError;
    // Recording outranks a save in progress, because the notes are then described as saved when
    // recording stops.
    if (recording)
        s.saveLine = QStringLiteral("Saved with this meeting when recording stops.");
    else if (model.thoughtsSaveTask())
        s.saveLine = QStringLiteral("Saving…");
    else
        s.saveLine = QStringLiteral("Changes saved.");
}

void notices(const NotebookPageHost &model, NotebookViewState &s)
{
    const NotebookState &n = model.notebook();
    s.answer = n.meetingAnswer;
    s.questionError = n.meetingQuestionError;
    s.error = model.error();
    // Without a pending speaker recording the control and its error keep their defaults. The error
    // is the general meeting work error, which summaryTab() may show as well.
    if (model.pendingSpeakerRecording()) {
        s.identifySpeakers = {true, !model.meetingWork().activeMeetingWork && !model.display().hidden,
                              QStringLiteral("Identify speakers"),
                              QStringLiteral("Separate the voices in this meeting. The saved transcript and your notes "
                                             "are kept if it fails.")};
        s.identifyError = model.meetingWork().meetingWorkError;
    }
    s.notice = n.notebookNotice;
}

// Fills either the stop or the resume control, never both.
void bottom(const NotebookPageHost &model, const NotebookViewInput &input, const std::optional<SavedTranscript> &transcript,
            bool recording, NotebookViewState &s)
{
    const MeetingWorkState &work = model.meetingWork();
    s.recordingSymbol = recording;
    s.stateLabel = recording                 ? QStringLiteral("Recording")
                   : work.activeMeetingWork ? QStringLiteral("Processing")
                                            : QStringLiteral("Recording stopped");
    // Stop needs a session ID besides the recording flag.
    if (recording && model.session().sessionID) {
        // Stop is disabled while the meeting is preparing or finishing, and while a pause or
        // resume is still under way.
        s.stop = {true, model.display().phase == QLatin1String("listening") && !work.meetingPauseTransition,
                  QStringLiteral("Stop"), QStringLiteral("Stop recording and save this meeting")};
    } else {
        s.resume = {true, model.canResumeMeetingNotebook(), QStringLiteral("Resume"),
                    QStringLiteral("Continue recording into this meeting")};
    }
    s.questionBusy = model.notebook().meetingQuestionBusy;
    // A question of nothing but white space does not count, and there must be transcript segments
    // to ask about.
    s.sendEnabled = !Text::trimmed(input.question).isEmpty() && transcript && !transcript->segments.isEmpty();
    s.footnote = recording ? QStringLiteral("Closing this window keeps recording. Stop anytime from the pill.")
                           : QStringLiteral("Your meeting is available in Quenmar.");
}

// Appends a path to an account origin, or gives nothing when the text is not accepted as an
// origin.
std::optional<QUrl> originURL(const QString &text, const QString &path)
{
    try {
        const SyncOrigin origin(text);
        QUrl url = origin.url();
        QString base = url.path();
        // The base path is kept and joined with one slash: /app with help gives /app/help, and an
        // empty path gives /help.
        if (!base.endsWith(QLatin1Char('/')))
            base += QLatin1Char('/');
        url.setPath(base + path);
        return url;
    } catch (const std::exception &) {
        // SyncOrigin reports unusable text by throwing; swallowing that here leaves the link out
        // and lets the rest of the state be built.
        return std::nullopt;
    }
}

void toolbar(const NotebookPageHost &model, const std::optional<SavedTranscript> &transcript, bool recording,
             NotebookViewState &s)
{
    const NotebookState &n = model.notebook();
    const bool hidden = model.display().hidden;
    // The meeting must already be in the history for the workspace to be offered, so one that is
    // not saved there leaves this disabled.
    s.openInWorkspace = {true, !hidden && n.meetingNotebookID && inHistory(model, n.meetingNotebookID),
                         QStringLiteral("Open in Quenmar"), QStringLiteral("Show this meeting in the Quenmar window")};
    s.sideBySide = n.notebookSideBySide;
    s.sideBySideHelp = n.notebookSideBySide ? QStringLiteral("Back to the narrow notebook")
                                            : QStringLiteral("Widen the notebook to half the screen beside your meeting app");
    s.calendarURL = model.account().calendarConnectionURL();
    // Sharing and linking concern the saved copy, so they wait until recording has stopped.
    // Copying as Markdown below asks for segments alone and can work during a recording.
    const bool shareable = transcript && !recording;
    s.share = {true, shareable, QStringLiteral("Share"), QStringLiteral("Share the saved copy through your account")};
    // A blocker's text takes the place of the usual help, telling the user why no link can be had.
    s.copyLink = {true, shareable, QStringLiteral("Copy link"),
                  model.notebookLinkBlocker().value_or(
                      QStringLiteral("Copy a link to the saved copy; opening it requires your account"))};
    s.copyMarkdown = {true, transcript && !transcript->segments.isEmpty(), QStringLiteral("Copy as Markdown"), {}};
    s.exportMeeting = {true, model.canExportNotebookMeeting(), QStringLiteral("Export meeting…"), {}};
    s.audioSettings = {true, !hidden, QStringLiteral("Audio settings…"), {}};
    s.reportURL = originURL(model.account().webOriginText(), QStringLiteral("help"));
    // Any blocker disables deletion; its text is not used here.
    s.deleteMeeting = {true, !model.notebookDeleteBlocker(), QStringLiteral("Delete meeting…"), {}};
    // The title and ID for the dialogs come from the transcript; without one, a sentence takes
    // their place.
    if (transcript) {
        s.deleteTitle = transcript->title;
        s.shareMeeting = transcript->id;
    } else {
        s.shareSentence = QStringLiteral("Stop the meeting to share its saved copy.");
    }
}

} // namespace

NotebookViewState state(const NotebookPageHost &model, const NotebookViewInput &input)
{
    // Built from defaults on each call, so nothing from an earlier rendering can linger.
    NotebookViewState s;
    s.tab = input.tab;
    s.following = input.following;
    // Read once per rendering: the live transcript is built afresh on every read.
    const std::optional<SavedTranscript> transcript = model.notebookTranscript();
    // One reading of the flag serves all helpers, which keeps the header, tabs and bottom bar in
    // agreement.
    const bool recording = model.notebookRecording();
    header(model, transcript, recording, s);
    transcriptTab(model, input, transcript, recording, s);
    summaryTab(model, transcript, recording, s);
    thoughtsTab(model, recording, s);
    notices(model, s);
    bottom(model, input, transcript, recording, s);
    toolbar(model, transcript, recording, s);
    return s;
}

// A title of Standup opens the message with “Standup”; a missing title opens it with “This
// meeting”.
QString deleteConfirmationMessage(const std::optional<QString> &title)
{
    return QStringLiteral("“") % title.value_or(QStringLiteral("This meeting"))
           % QStringLiteral("” is removed from this computer permanently and its recordings move to the Trash. A copy "
                            "already in your account stays in the account library.");
}

} // namespace quenmar::MeetingNotebookLogic
