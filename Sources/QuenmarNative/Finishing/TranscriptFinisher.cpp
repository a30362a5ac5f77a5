/*
 * Takes a stopped session to a stored and delivered record: it cleans the words, saves them,
 * pastes them where allowed and publishes the outcome. saveTranscript runs the steps in a fixed
 * order over one SaveRun, and a step that returns false ends the run. At a co_await the finisher
 * may be destroyed or another session may begin, so steps test for that before they go on.
 * beginRecovery handles a failed session: it claims the session, cancels capture and sends what
 * was heard through the same save with pasting off. Both paths share the session state held by the
 * host.
 */
#include "QuenmarNative/Finishing/TranscriptFinisher.h"

#include "QuenmarNative/Base/ErrorSentence.h"
#include "QuenmarNative/Base/KeptTask.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Finishing/TranscriptFinishingHost.h"

#include "QuenmarAudio/Recording/DictationClipWriter.h"

#include "QuenmarCloud/ManagedSpeechSocket.h"

#include "QuenmarCore/History/MeetingContinuation.h"
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Refinement/TextRefiner.h"
#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/EchoTextMatch.h"

#include "QuenmarDesktop/DesktopDriver.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace quenmar {

namespace {

// Absent and empty parts are dropped, so they leave no stray spaces: "A", nothing, "B" gives "A
// B".
QString joined(std::initializer_list<std::optional<QString>> parts)
{
    QStringList kept;
    for (const std::optional<QString> &part : parts)
        if (part && !part->isEmpty())
            kept.append(*part);
    return kept.join(QLatin1Char(' '));
}

} // namespace

// ---- Saving and delivery ---------------------------------------------------------------------------

DiagnosticsPasteResult TranscriptFinisher::pasteResultCode() const
{
    // A paste that was not dispatched is told by the rule that refused it, where the desktop names
    // one; a dispatched one the target may never have taken.
    const DesktopDriver &desktop = m_host.desktop();
    if (!desktop.pasteWasDispatched()) {
        // The failure kinds are the result codes from `empty` on, in the same order.
        static_assert(int(DiagnosticsPasteResult::clipboardUnavailable) - int(DiagnosticsPasteResult::empty)
                      == int(InsertionFailure::clipboardUnavailable));
        // The cast adds the kind's number to the code of `empty`, so kind 2 becomes empty + 2. The
        // assertion compares one pair only; a kind added to one enum needs its partner at the same
        // place in the other.
        if (const std::optional<InsertionFailure> failure = desktop.insertionFailure())
            return DiagnosticsPasteResult(int(DiagnosticsPasteResult::empty) + int(*failure));
        return DiagnosticsPasteResult::notDispatched;
    }
    // Compared with false rather than negated, so an optional holding no answer would still count
    // as dispatched.
    return desktop.pasteConfirmed() == false ? DiagnosticsPasteResult::notConfirmed : DiagnosticsPasteResult::dispatched;
}

// One save's state, from the stopped session to the delivered record.
struct TranscriptFinisher::SaveRun
{
    QUuid session;
    bool allowPaste = false;
    bool fromRecovery = false;
    // Turns null when the finisher is destroyed, which the steps test after a wait before they
    // touch any member.
    QPointer<TranscriptFinisher> self;
    std::optional<MeetingRecording> recording;
    std::optional<QString> meetingAudioNotice;
    QString raw;
    CaptureMode mode = CaptureMode::dictation;
    bool importing = false;
    bool meeting = false;
    QString thoughts;
    DictationTextDraft draft;
    // What is pasted; it is formatted apart from record.text and may differ from it.
    QString insertText;
    NativeSettings settings;
    // Set only for a live meeting that continues a saved one. The continuation is built from it,
    // so the two have a value together.
    std::optional<SavedTranscript> meetingBase;
    std::optional<MeetingContinuation> continuation;
    std::optional<SavedTranscript> base; // the saved dictation this one continues
    std::optional<QString> notice;
    SavedTranscript record;
    // Null for a meeting, with history off or where the host has no log, so test it before use.
    DiagnosticsLog *log = nullptr;
    std::shared_ptr<NativeStore> store;
    QSet<QUuid> idsBefore; // the history's records before the save

    // The finisher has gone, or another session is current.
    bool stale() const { return !self || self->m_host.sessionID() != session; }
};

// The run lives in this coroutine's frame and the steps hold it by reference, so each step has to
// be awaited here. A failed store throws to the caller while the session is current; other early
// ends return quietly.
QCoro::Task<> TranscriptFinisher::saveTranscript(QUuid session, bool allowPaste, bool fromRecovery)
{
    if (m_host.sessionID() != session)
        co_return;
    // Once recovery has claimed the session, only the save that recovery itself starts may go on;
    // otherwise the same words could be stored twice.
    if (m_host.live().recoveringSession == session && !fromRecovery)
        co_return;

    SaveRun run;
    run.session = session;
    run.allowPaste = allowPaste;
    run.fromRecovery = fromRecovery;
    run.self = this;
    m_host.live().audioFinished = true;
    // Whatever way the run ends from here, the session's leftovers go.
    auto closing = qScopeGuard([self = run.self, session] {
        if (!self)
            return;
        TranscriptFinishingHost &host = self->m_host;
        host.live().wordsBySegment.clear();
        host.discardLiveClip(session);
        // Cleared only while it still names this session, since another save may have put its own
        // there.
        if (self->m_archiveBoundaryPending == session)
            self->m_archiveBoundaryPending.reset();
        // storeRecord sets this flag and does not clear it. Clearing it here covers every way out,
        // the thrown one included.
        if (host.committingDictationContinuation()) {
            host.setCommittingDictationContinuation(false);
            host.refreshRecordingPresentation();
        }
    });

    if (!co_await closeLiveArchive(run))
        co_return;
    readSession(run);
    // A live meeting is saved even with no words and no notes. A dictation or import with blank
    // text ends here, and nothing is stored.
    if (Text::isBlank(run.raw) && run.thoughts.isEmpty() && (!run.meeting || run.importing)) {
        endWithNothingSaid();
        co_return;
    }
    if (!co_await cleanDraft(run))
        co_return;
    buildRecord(run);
    logFinish(run);
    if (!co_await storeRecord(run))
        co_return;
    if (!co_await adoptStoredRecord(run))
        co_return;
    if (!co_await markArchiveBoundary(run))
        co_return;
    if (!co_await pasteRecord(run))
        co_return;
    // Comes before the stale test on purpose: the record is already stored, so its audio is kept
    // with it even if another session began during the paste.
    commitClip(run);
    if (run.stale())
        co_return;
    publishRecord(run);
    endSavedSession(run);
}

// A live meeting's recording is closed first; its end is marked once the record is saved.
QCoro::Task<bool> TranscriptFinisher::closeLiveArchive(SaveRun &run)
{
    if (m_host.live().liveArchiveID != run.session)
        co_return true;
    m_archiveBoundaryPending = run.session;
    // Cleared before the wait, because recoverTranscript discards the archive named here. From
    // this point the recording is kept even if the save fails later.
    m_host.live().liveArchiveID.reset();
    if (const auto &finishLiveArchive = m_host.finishLiveArchive()) {
        auto finishing = finishLiveArchive(m_host.meetingFolder(), run.session);
        LiveArchiveFinish::Outcome outcome = co_await finishing;
        if (!run.self)
            co_return false;
        run.recording = outcome.kept;
        run.meetingAudioNotice = outcome.audioNotice;
    }
    co_return true;
}

void TranscriptFinisher::readSession(SaveRun &run)
{
    m_host.rebuildText();
    run.raw = m_host.partial();
    run.mode = m_host.sessionMode();
    run.importing = m_host.importing();
    run.meeting = run.mode == CaptureMode::meeting;
    // Notes are read only when the notebook's meeting is this very session, so a dictation, an
    // import or another meeting's notebook yields none.
    run.thoughts = run.meeting && !run.importing && m_host.notebookMeetingID() == run.session ? m_host.meetingThoughts()
                                                                                                : QString();
}

void TranscriptFinisher::endWithNothingSaid()
{
    cancelCleanups();
    m_host.sessionState().readyMessage = TranscriptFinishing::nothingSaidSentence();
    m_host.desktop().releaseTarget();
    m_host.endSession();
    // Set after endSession, so this sentence is the last status written.
    m_host.setStatus(TranscriptFinishing::nothingSaidSentence());
}

QCoro::Task<bool> TranscriptFinisher::cleanDraft(SaveRun &run)
{
    {
        auto cleaning = DictationText::cleanedDictationText(run.raw, run.session, run.fromRecovery, textContext(), *this);
        run.draft = co_await cleaning;
    }
    if (run.stale())
        co_return false;
    // Recovery may have claimed the session while the cleaning ran. This save then yields, and the
    // one recovery starts stores the words instead.
    co_return !(m_host.live().recoveringSession == run.session && !run.fromRecovery);
}

// Has no waits, so the settings, segments and session state it reads all belong to one moment. The
// field order matters: savedDelivery needs run.settings and run.continuation already filled in.
void TranscriptFinisher::buildRecord(SaveRun &run)
{
    cancelCleanups();
    const FormattedDictationText formatted = DictationText::formattedDictationText(run.draft, run.fromRecovery, textContext());
    QString finalText = formatted.text;
    run.insertText = formatted.insertText;
    run.settings = m_host.activeSettings();
    const NativeSettings &settings = run.settings;
    if (run.meeting) {
        QList<TranscriptSegment> &segments = m_host.segments();
        // The flags are written back to the host's own segments, so the record's copy below
        // carries them too.
        segments = EchoTextMatch::flag(segments);
        const QString readable = MeetingNotesPolicy::readableText(segments, 500, true);
        // With no readable paragraphs, the formatted text stays as the meeting's text.
        if (!readable.isEmpty())
            finalText = readable;
    }
    run.meetingBase = run.meeting && !run.importing ? m_host.sessionState().meetingContinuationBase : std::nullopt;
    run.continuation =
        run.meetingBase ? std::optional<MeetingContinuation>(MeetingContinuation(*run.meetingBase)) : std::nullopt;
    const QString delivery = savedDelivery(run);
    run.notice = run.draft.notice;
    if (m_host.live().segmentInterrupted)
        run.notice = joined({ManagedSpeechSocket::interruptedNotice, run.draft.notice});

    SavedTranscript &record = run.record;
    // Provisional for a meeting: logFinish replaces it with the session's ID before the record is
    // stored.
    record.id = QUuid::createUuid();
    record.createdAt = Date::now();
    record.mode = run.mode;
    // The title is cut by graphemes, so an accented letter or emoji made of several code units is
    // not split at the 70th place.
    record.title = run.meeting ? TranscriptFinishing::meetingTitle(record.createdAt.toDateTime())
                               : Text::graphemePrefix(finalText, 70);
    record.text = finalText;
    record.rawText = run.raw;
    record.duration = m_host.elapsed();
    record.segments = m_host.segments();
    // Stable, so segments that start at the same moment keep their order. Only the record's copy
    // is sorted.
    std::stable_sort(record.segments.begin(), record.segments.end(),
                     [](const TranscriptSegment &a, const TranscriptSegment &b) { return a.start < b.start; });
    record.delivery = delivery;
    record.notes = run.thoughts;
    record.imported = run.importing;
    record.cleanupNotice = run.notice;
    run.base = m_host.sessionState().dictationContinuationBase;
    // The baseline is set only for a plain dictation saved to history. A meeting, import,
    // recovery, snippet, notice or failure leaves it empty, as does a text above 100000 graphemes;
    // exactly 100000 still counts.
    if (!run.meeting && settings.saveHistory && !run.importing && !run.fromRecovery && !run.draft.snippet && !run.notice
        && !m_host.sessionState().dictationFailure && Text::graphemeCount(finalText) <= 100000)
        record.learningBaseline = finalText;
    m_host.setDisplayedText(finalText);
    m_host.live().interim.clear();
}

// "Saved" (or history off), with a live meeting's note on its audio.
QString TranscriptFinisher::savedDelivery(const SaveRun &run) const
{
    QString delivery = run.settings.saveHistory ? QStringLiteral("Saved") : TranscriptFinishing::historyOffDelivery();
    if (run.meeting && !run.importing) {
        // The part begins where the continued meeting left off, or at 0 for a new meeting.
        const double partStart = run.continuation ? run.continuation->durationOffset() : 0;
        if (const std::optional<QString> note =
                m_host.live().meetingAudioHealth.completedLiveNote(m_host.elapsed(), partStart)) {
            // Keeps a single full stop: "Saved" becomes "Saved. " plus the note, while a sentence
            // that already ends in a full stop gets just a space.
            delivery += delivery.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ");
            delivery += *note;
        }
    }
    return delivery;
}

void TranscriptFinisher::logFinish(SaveRun &run)
{
    run.log = !run.meeting && run.settings.saveHistory ? m_host.diagnostics() : nullptr;
    if (run.meeting) {
        // Must happen before the record is handed on below and stored, so that everyone knows the
        // meeting by its session ID.
        run.record.id = run.session;
    } else if (!run.importing && run.log) {
        const RecognitionCounts &counts = m_host.live().recognitionCounts;
        run.log->recognition(run.session, counts.partials, counts.finals, counts.finalCharacters);
        // Uptime is in seconds and the log takes milliseconds: a start at 12.5 and an end at 14.0
        // give 1500.
        run.log->finish(run.session, Text::graphemeCount(run.record.text),
                        qint64((m_host.uptimeSeconds() - m_host.live().diagnosticsStart) * 1000.0));
    }
    m_host.setLastTranscript(run.record);
}

// Appends the record, joined to the meeting or dictation it continues; a refused save keeps the
// words in history and rethrows while the session is current.
QCoro::Task<bool> TranscriptFinisher::storeRecord(SaveRun &run)
{
    // Taken before the save, because adoptStoredRecord later finds the records that left by
    // comparing with the new history.
    for (const SavedTranscript &t : m_host.history())
        run.idsBefore.insert(t.id);
    std::exception_ptr failure;
    // The run's own shared pointer keeps the store object alive across the waits here and in
    // adoptStoredRecord.
    run.store = m_host.store();
    if (!run.store) {
        failure = std::make_exception_ptr(NativeIssue(TranscriptFinishing::storeUnavailableSentence()));
    } else {
        try {
            if (run.continuation) {
                // No value stands for notes that are the same as the base's.
                const std::optional<QString> notes =
                    run.thoughts == run.meetingBase->notes ? std::nullopt : std::optional<QString>(run.thoughts);
                auto joining = run.store->appendMeetingPart(run.record, *run.continuation, notes);
                run.record = co_await joining;
            } else if (!run.meeting && !run.importing && run.base) {
                m_host.setCommittingDictationContinuation(true);
                m_host.refreshRecordingPresentation();
                auto merging = run.store->appendDictationPart(run.record, run.base->id, run.base->sourceRevision,
                                                              run.settings.saveHistory);
                run.record = co_await merging;
            } else {
                // Unlike the two joining calls, this one's result is not taken, so the record
                // stays as built.
                auto appending = run.store->append(run.record, run.settings.saveHistory);
                co_await appending;
            }
        } catch (...) {
            // Kept for later rather than handled here, so a missing store and a refused save share
            // the path below.
            failure = std::current_exception();
        }
    }
    if (!run.self)
        co_return false;
    if (failure) {
        keepUnsavedRecord(run, failure);
        // With the session still current, the caller gets the error. After a change of session it
        // is shown through the host, and the ready message changes only if it belongs to this
        // record.
        if (!run.stale())
            std::rethrow_exception(failure);
        m_host.setError(errorSentence(failure, QString()));
        DictationSessionState &state = m_host.sessionState();
        if (state.readyTranscript && state.readyTranscript->id == run.record.id) {
            state.readyMessage = m_host.unsavedDraftSentence();
            m_host.refreshRecordingPresentation();
        }
        co_return false;
    }
    if (run.log)
        run.log->persistence(run.session, true, std::nullopt, run.record.id, true);
    co_return true;
}

// The words stay with the user whether or not the session is still current.
void TranscriptFinisher::keepUnsavedRecord(SaveRun &run, const std::exception_ptr &failure)
{
    if (run.log)
        run.log->persistence(run.session, false, TranscriptFinishing::diagnosticsError(failure), run.record.id,
                             run.settings.saveHistory);
    // The joining failed in the store, so the same join is made here in memory, shifted by the
    // base's duration offset.
    if (run.continuation && run.meetingBase->id != run.record.id) {
        // The part is kept joined to the meeting it continues, as the user saw it.
        run.record = NativeStore::combiningMeeting(*run.meetingBase, run.record, run.continuation->durationOffset());
        m_host.setLastTranscript(run.record);
        m_host.setDisplayedText(run.record.text);
    }
    // Also read by recoverTranscript, which then skips a second save and offers this record as the
    // unsaved draft.
    m_host.setPendingPersistence(run.record);
    m_host.keepInHistory(run.record);
    m_host.finishingChanged();
}

QCoro::Task<bool> TranscriptFinisher::adoptStoredRecord(SaveRun &run)
{
    StoreSnapshot snapshot;
    {
        auto reading = run.store->snapshot();
        snapshot = co_await reading;
    }
    // Only the finisher is tested here. The history must show the stored record even if another
    // session has begun, so the session is tested at the very end.
    if (!run.self)
        co_return false;
    m_host.applyStoreSnapshot(snapshot);
    // Records that left history, and a continued dictation's old clip, lose their kept audio.
    QSet<QUuid> removed = run.idsBefore;
    // What is left are the IDs that vanished: with A, B, C before and A, C, D now, only B remains.
    for (const SavedTranscript &t : m_host.history())
        removed.remove(t.id);
    // Added by hand, since the comparison misses it if its ID is still in the history.
    if (!run.meeting && !run.importing && run.base)
        removed.insert(run.base->id);
    removeDictationClips(removed);
    co_return !run.stale();
}

QCoro::Task<bool> TranscriptFinisher::markArchiveBoundary(SaveRun &run)
{
    if (!run.recording)
        co_return true;
    // The offset is taken from the record as stored, which for a continued meeting is the joined
    // one.
    auto marking = TranscriptFinishing::writeArchiveBoundary(m_host.meetingFolder(), run.recording->id,
                                                             MeetingContinuation(run.record).durationOffset());
    co_await marking;
    if (!run.self)
        co_return false;
    m_archiveBoundaryPending.reset();
    co_return !run.stale();
}

QCoro::Task<bool> TranscriptFinisher::pasteRecord(SaveRun &run)
{
    // Worked out after the save, so an interruption or a stop that came during it still prevents
    // the paste. A continued dictation is not pasted either.
    const bool paste = run.allowPaste && !run.base && !m_host.live().deliveryInterrupted && m_host.sessionAvailable()
                       && !m_host.stopping() && !run.importing && !run.meeting && run.settings.autoPaste;
    if (!paste)
        co_return true;
    m_host.sessionState().delivering = true;
    m_host.refreshRecordingPresentation();
    DesktopDriver &desktop = m_host.desktop();
    // Read before the wait, as the target may have changed by the time the paste returns.
    const std::optional<QString> bundle = desktop.targetApplicationID();
    QString sentence;
    {
        auto pasting = desktop.paste(run.insertText);
        sentence = co_await pasting;
    }
    if (!run.self)
        co_return false;
    // The stored copy was written before the paste, so this sentence reaches the history through
    // setHistoryDelivery in publishRecord.
    run.record.delivery = sentence;
    m_host.live().lastPasteSession = run.session;
    DiagnosticsLog *diagnostics = m_host.diagnostics();
    if (run.settings.saveHistory && diagnostics) {
        const std::optional<int> ms = desktop.pasteDispatchMilliseconds();
        // Only words the target took count as inserted.
        const DiagnosticsPasteResult result = pasteResultCode();
        // Counts UTF-16 units, unlike the grapheme counts logged in logFinish.
        const qint64 inserted = result == DiagnosticsPasteResult::dispatched ? run.insertText.size() : 0;
        diagnostics->paste(run.session, bundle, inserted, result, desktop.pasteWasDispatched(),
                           ms ? std::optional<qint64>(*ms) : std::nullopt, qint64(desktop.pasteAccessibilityReads()));
    }
    m_host.sessionState().delivering = false;
    // True even when the session has changed, so that saveTranscript still reaches commitClip.
    co_return true;
}

// The dictation's kept clip moves into place beside its record.
void TranscriptFinisher::commitClip(SaveRun &run)
{
    LiveSessionState &live = m_host.live();
    const bool ownClip = !run.meeting && !run.importing && !run.base;
    if (live.liveClip && live.liveClip->sessionID() == run.session && ownClip) {
        // Taken out of the live state, where the discardLiveClip that closes the save would
        // otherwise look for it.
        std::shared_ptr<DictationClipWriter> writer = std::move(live.liveClip);
        live.liveClip.reset();
        // Keeps the writer alive until its commit reports back. The callback holds only a weak
        // pointer, so the writer does not end up owning itself.
        m_committingClips.insert(run.record.id, writer);
        // A megabyte is 1000000 bytes here: a setting of 200 gives 200000000.
        const qint64 budget = run.settings.dictationAudioBudgetMB * 1000000;
        std::weak_ptr<DictationClipWriter> weak = writer;
        const QUuid id = run.record.id;
        writer->commit(id, budget, [weak, self = run.self, id](bool) {
            const std::shared_ptr<DictationClipWriter> w = weak.lock();
            const bool lost = w && w->wasLost();
            // Back to the main thread; the model may be gone by then.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, id, lost] {
                if (!self)
                    return;
                self->m_committingClips.remove(id);
                self->m_host.refreshDictationClipIDs();
                if (lost) {
                    self->m_host.setDictationAudioNotice(TranscriptFinishing::audioNotKeptNotice());
                    self->m_host.finishingChanged();
                }
            }, Qt::QueuedConnection);
        });
    } else if (live.clipOpenFailed && ownClip) {
        // Reset so that one failed opening leads to one notice.
        live.clipOpenFailed = false;
        m_host.setDictationAudioNotice(TranscriptFinishing::audioNotKeptNotice());
    }
}

void TranscriptFinisher::publishRecord(SaveRun &run)
{
    const SavedTranscript &record = run.record;
    m_host.setLastTranscript(record);
    if (run.meeting || run.base)
        m_host.setDisplayedText(record.text);
    m_host.setHistoryDelivery(record.id, record.delivery);
    // The ready state below, with its insert button and message, is for live dictations only.
    if (run.meeting || run.importing)
        return;
    DictationSessionState &state = m_host.sessionState();
    state.readyTranscript = record;
    m_host.live().readyInsert = ReadyInsert{record.id, record.text, run.insertText};
    const bool dispatched = m_host.desktop().pasteWasDispatched();
    // Insertion is offered when pasting was allowed but not dispatched, for instance with
    // auto-paste off. A continued dictation or an interrupted delivery gets no offer.
    state.readyCanInsert = !run.base && run.allowPaste && !m_host.live().deliveryInterrupted && !dispatched
                           && TranscriptFinishing::insertable(run.insertText);
    QString lead;
    if (state.dictationFailure)
        lead = QStringLiteral("Recording stopped: ") + *state.dictationFailure
               + QStringLiteral(" Your words are available to copy.");
    else
        lead = m_host.deliveryMessage();
    const std::optional<QString> historySentence =
        run.settings.saveHistory ? std::nullopt : std::optional<QString>(TranscriptFinishing::historyOffReadySentence());
    // A dispatched paste speaks for itself, so only a notice is shown, or no message at all. The
    // full message is for a new dictation that was not dispatched, or a continued one that failed.
    const QString message = (!run.base && !dispatched) || (run.base && state.dictationFailure)
                                ? joined({lead, historySentence, run.notice})
                                : joined({run.notice});
    state.readyMessage = message.isEmpty() ? std::nullopt : std::optional<QString>(message);
}

void TranscriptFinisher::endSavedSession(SaveRun &run)
{
    const SavedTranscript &record = run.record;
    m_host.desktop().releaseTarget();
    m_host.endSession();
    m_host.setStatus(run.notice ? record.delivery + QLatin1Char(' ') + *run.notice : record.delivery);
    m_host.setLevel(0);

    if (run.meeting && !run.importing)
        handOffMeeting(record, run.recording, run.meetingAudioNotice);

    if (!m_host.stopping() && run.settings.intelligentCleanup) {
        const std::shared_ptr<TextRefining> refiner = m_engines.refiner;
        const WritingStyle style = m_host.activeStyle();
        const bool coding = run.settings.codingDictation;
        // The zero delay lets the current work return to the event loop first. With the finisher
        // as context, the timer is dropped if the finisher is destroyed before it fires; the
        // shared pointer keeps the refiner alive.
        if (refiner)
            QTimer::singleShot(0, this, [refiner, style, coding] {
                KeptTask::start([refiner, style, coding](std::stop_token) -> QCoro::Task<bool> {
                    auto warming = refiner->prewarm(style, coding);
                    co_await warming;
                    co_return true;
                });
            });
    }
}

// ---- Recovery ------------------------------------------------------------------------------------

std::shared_ptr<KeptTask> TranscriptFinisher::beginRecovery(const QString &message, QUuid session)
{
    if (m_host.sessionID() != session)
        return {};
    // A second failure of the same session joins the recovery already begun, so the first message
    // stands.
    if (m_recoveryFor == session && m_finishingRecovery)
        return m_finishingRecovery;
    m_recoveryFor = session;
    // Claimed before the task starts, so an ordinary save still waiting for its cleaning gives up
    // in cleanDraft.
    m_host.live().recoveringSession = session;
    cancelCleanups();
    DictationSessionState &state = m_host.sessionState();
    // Set before the save, because buildRecord and publishRecord read it to leave out the learning
    // baseline and to word the message.
    if (state.liveDictationID == session)
        state.dictationFailure = message;
    m_host.cancelClock();
    m_host.setPhase(QStringLiteral("processing"));
    QPointer<TranscriptFinisher> self(this);
    m_finishingRecovery = KeptTask::start([self, message, session](std::stop_token) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto recovering = self->recoverTranscript(message, session);
        co_await recovering;
        co_return true;
    });
    return m_finishingRecovery;
}

QCoro::Task<> TranscriptFinisher::recoverTranscript(QString message, QUuid session)
{
    QPointer<TranscriptFinisher> self(this);
    if (m_host.sessionID() != session)
        co_return;
    m_host.cancelClock();
    {
        auto cancelling = m_host.capture().cancel();
        co_await cancelling;
    }
    if (!self)
        co_return;
    // The notes' own dictation is finished and awaited first, so that its last words can be in the
    // notes read below.
    m_host.thoughtsDictation().finish();
    {
        auto settling = m_host.thoughtsDictation().settled();
        co_await settling;
    }
    if (!self || m_host.sessionID() != session)
        co_return;
    m_host.setError(message);
    // A pending record means an earlier save failed and its words are already kept, so they are
    // not saved again.
    if (!m_host.pendingPersistence()) {
        const bool words = !Text::isBlank(m_host.partial());
        const bool notes = m_host.sessionMode() == CaptureMode::meeting && !m_host.importing()
                           && m_host.notebookMeetingID() == session && !m_host.meetingThoughts().isEmpty();
        // Either is enough: a meeting with notes but no recognized words is still saved.
        if (words || notes) {
            std::exception_ptr failure;
            try {
                auto saving = saveTranscript(session, false, true);
                co_await saving;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
            if (failure)
                m_host.setError(message + QLatin1Char(' ') + errorSentence(failure, QString()));
        }
    }
    // The save clears this ID when it takes over the archive, so one still named here was not kept
    // by any save and is discarded.
    if (m_host.live().liveArchiveID == session) {
        auto discarding = m_host.discardLiveArchive(session);
        co_await discarding;
        if (!self)
            co_return;
    }
    m_host.discardLiveClip(session);
    DictationSessionState &state = m_host.sessionState();
    // The unsaved words are shown as ready, but without the offer to insert them.
    if (m_host.pendingPersistence() && state.liveDictationID == session) {
        state.readyTranscript = m_host.pendingPersistence();
        m_host.live().readyInsert.reset();
        state.readyCanInsert = false;
        state.readyMessage = m_host.unsavedDraftSentence();
    }
    // Covers the cases where no save ran or the save failed, as neither ends the session.
    if (m_host.sessionID() == session) {
        m_host.endSession();
        m_host.setLevel(0);
        m_host.refreshRecordingPresentation();
        m_host.setStatus(TranscriptFinishing::recoveryStatus());
    }
    if (m_host.sessionMode() == CaptureMode::meeting) {
        m_host.sessionState().meetingFailure = MeetingFailure{session, message};
        m_host.refreshRecordingPresentation();
    }
}

} // namespace quenmar
