/*
 * Turns the session's records into the one presentation the bubble draws. refresh() tries its
 * rules in a fixed order and the first that applies decides: an editor's dictation, a live
 * meeting, a failed meeting, a meeting prompt, then the stages of the live dictation. The result
 * goes through publish(), which stores it, logs its letter and hands it to the host; clear() also
 * erases the dictation and failure records first. Level readings arrive often, so the phase, the
 * mode lines and the shown presentation are kept and compared before anything is rebuilt.
 */
#include "QuenmarNative/Dictation/RecordingPresenter.h"

#include "QuenmarNative/Dictation/EditorDictation.h"

#include "QuenmarCore/Support/StringEnum.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarDesktop/DesktopDriver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace quenmar {

namespace {

using Presentation = RecordingBubblePresentation;
using Stage = RecordingBubblePresentation::Stage;

const QString idlePhase = QStringLiteral("idle");
const QString preparingPhase = QStringLiteral("preparing");
const QString listeningPhase = QStringLiteral("listening");
const QString processingPhase = QStringLiteral("processing");
// Kept as a QString because the listening rule points at it instead of copying it.
const QString insertionOff = QStringLiteral("Automatic insertion is off. Your words will stay in Quenmar.");

// A phase with none of the four names becomes `other`, which the rules treat as not idle.
enum class PhaseKind { idle, preparing, listening, processing, other };

// The phase is read on every level reading: once told apart, the same string is known by its data,
// which the kept copy holds alive so that no other text can take its place.
PhaseKind phaseKind(const QString &phase)
{
    static QString known;
    static PhaseKind kind = PhaseKind::other;
    // Sharing the buffer also means that a later change of the phase in place must detach to a new
    // one, so the same address and length imply the same characters. A null string has no data of
    // its own and takes the full comparison.
    if (known.constData() == phase.constData() && known.size() == phase.size() && !known.isNull())
        return kind;
    kind = phase == idlePhase        ? PhaseKind::idle
           : phase == preparingPhase  ? PhaseKind::preparing
           : phase == listeningPhase  ? PhaseKind::listening
           : phase == processingPhase ? PhaseKind::processing
                                      : PhaseKind::other;
    known = phase;
    return kind;
}

Presentation editorPresentation(const EditorDictation &dictation)
{
    Presentation p;
    // The caller must have checked that the dictation has an id; refresh() does so for both
    // editors.
    p.sessionID = *dictation.id();
    switch (dictation.state()) {
    case EditorDictation::State::preparing:
        p.stage = Stage::preparing;
        break;
    case EditorDictation::State::listening:
        p.stage = Stage::listening;
        break;
    // An editor that is idle but still has its id is shown as working, like one that is finishing,
    // though it can still be cancelled.
    case EditorDictation::State::idle:
    case EditorDictation::State::finishing:
        p.stage = Stage::processing;
        break;
    }
    p.level = dictation.level();
    p.canCancel = dictation.state() != EditorDictation::State::finishing;
    return p;
}

// A test hook, off unless QUENMAR_PRESENTATION_LOG names a file: each published presentation
// appends its letter, so that a run of the real program shows the bubble's order. A editor
// dictation, B live meeting, C failed meeting, D meeting prompt, E ready transcript, F preparing,
// G listening, H processing, I failed dictation, "-" none.
void logPresentation(char rule)
{
    // Opened once, when the first presentation is published, and kept open from then on; changing
    // the variable later has no effect.
    static std::FILE *const log = []() -> std::FILE * {
        const char *path = std::getenv("QUENMAR_PRESENTATION_LOG");
        std::FILE *file = path && *path ? std::fopen(path, "a") : nullptr;
        // Unbuffered, so the letters written so far are in the file even if the program ends
        // abruptly.
        if (file)
            std::setvbuf(file, nullptr, _IONBF, 0);
        return file;
    }();
    if (log)
        std::fputc(rule, log);
}

} // namespace

std::optional<std::pair<qsizetype, qsizetype>> LiveSentence::underlineSpan() const
{
    // The list holds the end of the text as well, so n graphemes give n + 1 boundaries and the
    // loop stops one short. The results are grapheme indices, not string positions: for "  hi "
    // the first is 2 and the last 3, which gives (2, 4). A grapheme counts as white space by its
    // first scalar.
    const QList<qsizetype> boundaries = Text::graphemeBoundaries(text);
    std::optional<qsizetype> first;
    qsizetype last = 0;
    for (qsizetype i = 0; i + 1 < boundaries.size(); ++i) {
        if (Text::isWhiteSpace(Text::scalarAt(text, boundaries[i])))
            continue;
        if (!first)
            first = i;
        last = i;
    }
    if (!first)
        return std::nullopt;
    return std::pair(*first, last + 1);
}

QString RecordingBubblePresentation::handsFreeCopy(double elapsed, const QString &key)
{
    // Infinite, NaN and negative times become 0 before the conversion, which is undefined for
    // values an integer cannot hold. 65.9 gives 65 and reads 01:05; minutes are not carried into
    // hours, so 3661 reads 61:01.
    const qint64 seconds = std::isfinite(elapsed) && elapsed > 0 ? qint64(std::floor(elapsed)) : 0;
    // The key goes in last, so a percent sign in its name is not taken for a placeholder.
    return QStringLiteral("Hands-free · %1:%2 · tap %3 to finish · Esc to cancel")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(key);
}

RecordingPresenter::RecordingPresenter(std::unique_ptr<RecordingPresenterHost> host, QObject *parent)
    : QObject(parent), m_host(std::move(host))
{}

RecordingPresenter::~RecordingPresenter() = default;

// Stores the value before the host is told, so a reader that asks for presentation() during the
// call gets the new one. Nothing is compared here; callers that want to skip equal values use
// publishIfChanged in refresh().
void RecordingPresenter::publish(std::optional<Presentation> value, char rule)
{
    m_presentation = std::move(value);
    logPresentation(rule);
    m_host->presentationPublished(m_presentation);
}

// More than hiding the bubble: without the live id the next refresh() stops at its "no live
// dictation" rule. The ready message and transcript stay in the records.
void RecordingPresenter::clear()
{
    DictationSessionState &s = m_host->sessionState();
    s.liveDictationID.reset();
    s.dictationFailure.reset();
    s.meetingFailure.reset();
    publish(std::nullopt, '-');
}

void RecordingPresenter::refresh()
{
    ++m_refreshes;
    RecordingPresenterHost &host = *m_host;
    const DictationSessionState &s = host.sessionState();
    const PhaseKind phase = phaseKind(host.phase());
    const bool idle = phase == PhaseKind::idle;

    // Account alerts stay quiet while anything records or works.
    host.setAccountAlertsSuppressed(accountAlertsSuppressed());

    // For the presentations rebuilt on every level reading: an equal value is not redrawn.
    const auto publishIfChanged = [this](Presentation value, char rule) {
        // With nothing shown there is nothing to compare, so the value is published.
        if (m_presentation && *m_presentation == value)
            return;
        publish(std::move(value), rule);
    };

    // Being blocked does not end the refresh here, because the dictation rules below must still
    // decide whether its records are dropped or kept.
    const bool blocked = host.hidden() || host.shutdownRequested() || host.updateInstallationPending()
                         || !host.sessionAvailable();
    const EditorDictation &voice = host.voiceDictation();
    const EditorDictation &notepad = host.notepadDictation();
    // Editors get the bubble only while the main session is idle, and the voice dictation goes
    // before the notepad's. The third editor, thoughtsDictation(), has no rule here; it counts
    // only for the account alerts.
    if (!blocked && idle && voice.id())
        return publish(editorPresentation(voice), 'A');
    if (!blocked && idle && notepad.id())
        return publish(editorPresentation(notepad), 'A');
    const std::optional<QUuid> &sessionID = host.sessionID();
    if (!blocked && host.activeMode() == CaptureMode::meeting && !s.importing && sessionID
        && (phase == PhaseKind::preparing || phase == PhaseKind::listening || phase == PhaseKind::processing)) {
        Presentation p;
        p.sessionID = *sessionID;
        p.stage = phase == PhaseKind::preparing   ? Stage::preparing
                  : phase == PhaseKind::listening ? Stage::listening
                                                  : Stage::processing;
        // A paused meeting is held at 0, so readings that still change do not redraw the bubble.
        p.level = host.meetingPaused() ? 0 : host.level();
        // The warning is left out while paused or between the two states, when audio is not simply
        // being recorded.
        if (phase == PhaseKind::listening && !host.meetingPaused() && !host.meetingPauseTransition())
            p.message = host.meetingAudioWarning();
        p.canCancel = true;
        p.isMeeting = true;
        p.paused = host.meetingPaused();
        p.captionsOn = host.liveCaptions();
        // The session id is known to be set here, so an empty callEndedSession() does not match
        // it.
        p.callEnded = host.callEndedSession() == sessionID;
        return publishIfChanged(std::move(p), 'B');
    }
    if (!blocked && idle && s.meetingFailure) {
        Presentation p;
        p.sessionID = s.meetingFailure->id;
        p.stage = Stage::failed;
        p.message = s.meetingFailure->message;
        p.canCancel = true;
        p.isMeeting = true;
        return publish(std::move(p), 'C');
    }
    // Comes after the failed meeting, so a prompt waits until that failure is gone. The prompt's
    // own id takes the place of a session id.
    if (const std::optional<MeetingPrompt> &prompt = host.meetingPrompt(); !blocked && idle && prompt) {
        Presentation p;
        p.sessionID = prompt->id;
        p.stage = Stage::ready;
        p.meetingPrompt = prompt;
        p.checkingMeeting = host.checkingMeetingPrompt() == prompt->id;
        p.canCancel = true;
        return publish(std::move(p), 'D');
    }
    // Everything below concerns the live dictation, so without its id the bubble is empty.
    if (!s.liveDictationID)
        return publish(std::nullopt, '-');
    const QUuid live = *s.liveDictationID;
    // Must come before the blocked test: hidden also means blocked, and that test would return
    // with the records still in place. With a ready message the records survive until the bubble
    // can be shown again.
    if (host.hidden() && idle && !s.readyMessage)
        return clear();
    // The ready transcript is kept while the bubble cannot show it.
    if (blocked)
        return publish(std::nullopt, '-');
    // Another session has taken over, or none has an id, while the phase is not idle: the live
    // dictation is stale and dropped. A ready transcript being delivered is exempt, as it may be
    // at work under a different session.
    if (sessionID != live && !idle && !(s.delivering && s.readyTranscript))
        return clear();
    if (idle && s.readyMessage) {
        Presentation p;
        p.sessionID = live;
        p.stage = Stage::ready;
        p.message = s.readyMessage;
        p.canInsert = s.readyCanInsert;
        p.hasTranscript = s.readyTranscript.has_value();
        p.canCancel = true;
        return publish(std::move(p), 'E');
    }
    // Past this point an idle phase implies a failure to show.
    if (idle && !s.dictationFailure)
        return clear();
    if (phase == PhaseKind::listening) {
        // Declared outside the block because `message` may point into it until the presentation is
        // built.
        std::optional<QString> notice;
        const QString *message = nullptr;
        // A continued dictation gets neither the target's notice nor the line about insertion
        // being off.
        if (!s.dictationContinuationBase) {
            if (host.activeSettings().autoPaste) {
                notice = host.desktop().targetNotice();
                message = notice ? &*notice : nullptr;
            } else {
                message = &insertionOff;
            }
        }
        const QString *line = modeLine(live);
        // A null pointer equals only an absent text; an empty text that is shown still counts as
        // different.
        const auto same = [](const std::optional<QString> &shown, const QString *value) {
            return value ? shown && *shown == *value : !shown;
        };
        const double level = host.level();
        // Rebuilt for every level reading: an unchanged bubble is recognised in place, before a
        // new presentation is made.
        if (const std::optional<Presentation> &shown = m_presentation;
            shown && shown->stage == Stage::listening && shown->sessionID == live && shown->level == level
            && same(shown->message, message) && same(shown->modeCopy, line) && shown->canCancel && !shown->canInsert
            && !shown->hasTranscript && !shown->isMeeting && !shown->paused && !shown->captionsOn && !shown->callEnded
            && !shown->meetingPrompt && !shown->checkingMeeting && shown->live == s.liveSentences)
            return;
        // A field newly set here must join the comparison above as well, or a change in that field
        // alone would not reach the bubble.
        Presentation p;
        p.sessionID = live;
        p.canCancel = true;
        p.stage = Stage::listening;
        p.level = level;
        if (message)
            p.message = *message;
        if (line)
            p.modeCopy = *line;
        p.live = s.liveSentences;
        return publishIfChanged(std::move(p), 'G');
    }
    Presentation p;
    p.sessionID = live;
    p.canCancel = true;
    char rule = 'F';
    if (phase == PhaseKind::preparing) {
        p.stage = Stage::preparing;
    } else if (phase == PhaseKind::processing) {
        p.stage = Stage::processing;
        rule = 'H';
        // Cancel is withdrawn once the words are being delivered or a continuation is being
        // committed.
        p.canCancel = !s.delivering && !host.committingDictationContinuation();
        p.live = s.liveSentences;
    } else if (s.dictationFailure) {
        // Reached when idle or in an unrecognised phase; the latter without a failure falls to the
        // clear() below.
        p.stage = Stage::failed;
        p.message = s.dictationFailure;
        rule = 'I';
    } else {
        return clear();
    }
    publishIfChanged(std::move(p), rule);
}

// Returns a copy, since the text modeLine() points to is overwritten when the second or the key
// changes.
std::optional<QString> RecordingPresenter::modeCopy(const QUuid &session) const
{
    const QString *line = modeLine(session);
    return line ? std::optional<QString>(*line) : std::nullopt;
}

// The pointer leads into a line this object keeps, so use it before the next call. Hands-free is
// tested first and wins if both records name the session.
const QString *RecordingPresenter::modeLine(const QUuid &session) const
{
    const QString key = title(m_host->settings().dictationModifier);
    const DictationSessionState &s = m_host->sessionState();
    if (s.handsFreeSession == session) {
        // The line changes once a second; the level readings in between reuse it.
        const double elapsed = m_host->elapsed();
        // Cut to whole seconds exactly as handsFreeCopy() does, so the kept second always matches
        // its text: 65.2 and 65.9 share one line, 66.0 builds the next. The initial -1 matches no
        // time, so the first call builds the line.
        const qint64 second = std::isfinite(elapsed) && elapsed > 0 ? qint64(std::floor(elapsed)) : 0;
        if (std::get<0>(m_handsFreeLine) != second || std::get<1>(m_handsFreeLine) != key)
            m_handsFreeLine = {second, key, RecordingBubblePresentation::handsFreeCopy(elapsed, key)};
        return &std::get<2>(m_handsFreeLine);
    }
    if (s.modifierSession == session && !s.modifierFinishesExisting) {
        // Rebuilt on every level reading: the line is kept so that an unchanged refresh allocates nothing.
        if (m_holdLine.first != key)
            m_holdLine = {key, u"Hold to talk · release " % key % u" to finish"};
        return &m_holdLine.second;
    }
    return nullptr;
}

QString RecordingPresenter::dictatingStatus() const
{
    QString status = u"Dictating for " % m_host->targetName();
    if (m_host->sessionState().activeCloud)
        status += QStringLiteral(" · OpenAI online");
    return status;
}

// Compares with the idle name directly, so an unrecognised phase also keeps the alerts quiet.
bool RecordingPresenter::accountAlertsSuppressed() const
{
    const auto busy = [](const EditorDictation &d) { return d.state() != EditorDictation::State::idle; };
    const RecordingPresenterHost &host = *m_host;
    return host.hidden() || host.shutdownRequested() || host.updateInstallationPending() || !host.sessionAvailable()
           || host.phase() != idlePhase || host.recoverableMeeting() || host.meetingWorkActive()
           || busy(host.voiceDictation()) || busy(host.thoughtsDictation()) || busy(host.notepadDictation());
}

QString RecordingPresenter::meetingInterimText() const
{
    const DictationSessionState &s = m_host->sessionState();
    QStringList parts;
    // The microphone's words come first whatever order they arrived in; a channel with no entry
    // adds no separator.
    for (const AudioChannel channel : {AudioChannel::microphone, AudioChannel::system})
        if (const auto found = s.pending.constFind(channel); found != s.pending.cend())
            parts.append(*found);
    return parts.join(u' ');
}

} // namespace quenmar
