/*
 * Turns a finished capture session into a stored record and delivers it: the text is cleaned, the
 * record built and saved, then a dictation may be pasted and a meeting is handed on.
 * installTranscriptFinishing connects this work to the callbacks that sessions and shutdown use.
 * Recovery stops the capture and calls saveTranscript itself with fromRecovery set, while an
 * ordinary save of the same session steps aside. m_session.sessionID is the claim on the work:
 * code resuming from a wait checks that the model still exists, and at several points that the
 * session is still current. A record the store refuses is kept as pendingPersistence.
 */
#include "QuenmarNative/Finishing/TranscriptFinishing.h"

#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Finishing/TranscriptFinisher.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Model/FinishingCleanupHost.h"

#include "QuenmarAudio/Recording/DictationClipWriter.h"

#include "QuenmarCloud/ManagedSpeechSocket.h"

#include "QuenmarCore/History/MeetingContinuation.h"
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Refinement/TextRefiner.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/EchoTextMatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace quenmar {

namespace {

// Rethrows to recover the exception's type, so the pointer must not be null. Error is tried first
// to get its own localized sentence, and an exception outside std::exception gives an empty
// string.
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.localizedDescription();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QString();
    }
}

// Skips absent and empty parts so that no stray spaces appear: "A", nothing and "B" give "A B".
// With no part left the result is an empty string, not an absent one.
QString joined(std::initializer_list<std::optional<QString>> parts)
{
    QStringList kept;
    for (const std::optional<QString> &part : parts)
        if (part && !part->isEmpty())
            kept.append(*part);
    return kept.join(QLatin1Char(' '));
}

} // namespace

// ---- The model's side --------------------------------------------------------------------------

void AppModel::installTranscriptFinishing()
{
    installLiveArchive();
    installCleanupWiring();
    sessionServices.saveTranscript = [this](QUuid session, bool allowPaste, bool fromRecovery) {
        return saveTranscript(session, allowPaste, fromRecovery);
    };
    sessionServices.beginRecovery = [this](QString message, QUuid session) { return beginRecovery(message, session); };
    shutdownWork.saveTranscript = [this](QUuid session) { return saveTranscript(session, false, false); };
    // A quit right after a dictation waits for its clip to be moved into place instead of losing it.
    shutdownWork.committingClips = [this] { return m_committingClips.values(); };
    // An empty task means there is nothing to wait for; otherwise the quit waits until the
    // recovery has finished.
    shutdownWork.beginRecovery = [this](QUuid session, QString reason) -> QCoro::Task<> {
        std::shared_ptr<KeptTask> recovery = recover(reason, session);
        if (recovery) {
            auto recovering = recovery->finished();
            co_await recovering;
        }
    };
}

DictationTextContext AppModel::activeTextContext()
{
    return transcriptFinisher().textContext();
}

DiagnosticsPasteResult AppModel::pasteResultCode() const
{
    // This desktop reports no insertion failure kind: a paste was dispatched or it was not.
    return desktop().pasteWasDispatched() ? DiagnosticsPasteResult::dispatched : DiagnosticsPasteResult::notDispatched;
}

void AppModel::cancelFinishingCleanups()
{
    transcriptFinisher().cancelCleanups();
}

// Does nothing unless the session is the current one. A store failure is kept as the pending
// transcript and, while the session is still current, thrown to the caller with the session left
// open; recoverTranscript relies on this to close it.
QCoro::Task<> AppModel::saveTranscript(QUuid session, bool allowPaste, bool fromRecovery)
{
    if (m_session.sessionID != session)
        co_return;
    // Once recovery has claimed the session, only recovery's own call may save it; two saves would
    // store the words twice.
    if (m_live.recoveringSession == session && !fromRecovery)
        co_return;

    QPointer<AppModel> self(this);
    m_live.audioFinished = true;
    // Whatever way the run ends from here, the session's leftovers go.
    auto closing = qScopeGuard([self, session] {
        // The guard also runs when the coroutine resumes after the model has gone, so it goes
        // through the guarded pointer and not through this.
        if (!self)
            return;
        self->m_live.wordsBySegment.clear();
        self->discardLiveClip(session);
        if (self->m_archiveBoundaryPending == session)
            self->m_archiveBoundaryPending.reset();
        // The flag is raised just before a dictation part is appended. Lowering it here covers the
        // early returns and the rethrown failure as well as the normal end.
        if (self->m_history.committingDictationContinuation) {
            self->m_history.committingDictationContinuation = false;
            self->refreshRecordingPresentation();
        }
    });
    // Tests self before the session, so it can be called after a wait that the model did not
    // outlive.
    const auto stale = [&] { return !self || self->m_session.sessionID != session; };

    std::optional<MeetingRecording> recording;
    std::optional<QString> meetingAudioNotice;
    if (m_live.liveArchiveID == session) {
        m_archiveBoundaryPending = session;
        // Given up before the wait, so that recoverTranscript, which discards an archive still
        // named here, leaves this one alone.
        m_live.liveArchiveID.reset();
        if (finishLiveArchive) {
            auto finishing = finishLiveArchive(meetingFolder(), session);
            LiveArchiveFinish::Outcome outcome = co_await finishing;
            if (!self)
                co_return;
            recording = outcome.kept;
            meetingAudioNotice = outcome.audioNotice;
        }
    }

    rebuildText();
    const QString raw = m_display.partial;
    const CaptureMode mode = m_session.activeMode;
    const bool importing = m_dictationSession.importing;
    const bool meeting = mode == CaptureMode::meeting;
    // The notebook may be pointed at another meeting, so its thoughts count only when it belongs
    // to this session.
    const QString thoughts = meeting && !importing && m_notebook.meetingNotebookID == session
                                 ? m_notebook.meetingThoughts
                                 : QString();

    // A dictation or an import without words ends here and stores nothing. A live meeting goes on
    // even with no words and no notes, so it still gets its record.
    if (Text::isBlank(raw) && thoughts.isEmpty() && (!meeting || importing)) {
        cancelFinishingCleanups();
        m_dictationSession.readyMessage = TranscriptFinishing::nothingSaidSentence();
        desktop().releaseTarget();
        m_session.sessionID.reset();
        m_dictationSession.activeCloud.reset();
        m_activeCloudRefiner.reset();
        setPhase(QStringLiteral("idle"));
        setStatus(TranscriptFinishing::nothingSaidSentence());
        co_return;
    }

    DictationTextDraft draft;
    {
        auto cleaning = DictationText::cleanedDictationText(raw, session, fromRecovery, activeTextContext(),
                                                            transcriptFinisher());
        draft = co_await cleaning;
    }
    if (stale())
        co_return;
    // Asked again because a recovery may have begun while the text was being cleaned; from then on
    // the save is recovery's to make.
    if (m_live.recoveringSession == session && !fromRecovery)
        co_return;

    // The record.
    cancelFinishingCleanups();
    const FormattedDictationText formatted =
        DictationText::formattedDictationText(draft, fromRecovery, activeTextContext());
    // Two forms of the same words: finalText is what the record keeps, insertText is what a paste
    // sends to the target application.
    QString finalText = formatted.text;
    const QString insertText = formatted.insertText;
    const NativeSettings settings = m_session.activeSettings;
    // Segments are flagged for echo before the readable text is built from them. If that yields
    // nothing, the formatted text stays.
    if (meeting) {
        m_availability.segments = EchoTextMatch::flag(m_availability.segments);
        const QString readable = MeetingNotesPolicy::readableText(m_availability.segments, 500, true);
        if (!readable.isEmpty())
            finalText = readable;
    }
    QString delivery = settings.saveHistory ? QStringLiteral("Saved") : TranscriptFinishing::historyOffDelivery();
    const std::optional<SavedTranscript> meetingBase =
        meeting && !importing ? m_dictationSession.meetingContinuationBase : std::nullopt;
    const std::optional<MeetingContinuation> continuation =
        meetingBase ? std::optional<MeetingContinuation>(MeetingContinuation(*meetingBase)) : std::nullopt;
    if (meeting && !importing) {
        const double partStart = continuation ? continuation->durationOffset() : 0;
        if (const std::optional<QString> note =
                m_live.meetingAudioHealth.completedLiveNote(m_display.elapsed, partStart)) {
            // Joins the note as its own sentence: "Saved" becomes "Saved. " before the note, while
            // a delivery already ending in a full stop gets only the space.
            delivery += delivery.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ");
            delivery += *note;
        }
    }
    std::optional<QString> notice = draft.notice;
    if (m_live.segmentInterrupted)
        notice = joined({ManagedSpeechSocket::interruptedNotice, draft.notice});

    SavedTranscript record;
    record.id = QUuid::createUuid();
    record.createdAt = Date::now();
    record.mode = mode;
    record.title = meeting ? TranscriptFinishing::meetingTitle(record.createdAt.toDateTime())
                           : Text::graphemePrefix(finalText, 70);
    record.text = finalText;
    record.rawText = raw;
    record.duration = m_display.elapsed;
    record.segments = m_availability.segments;
    // Segments with the same start keep the order they had, so two that both start at 4.0 are not
    // swapped.
    std::stable_sort(record.segments.begin(), record.segments.end(),
                     [](const TranscriptSegment &a, const TranscriptSegment &b) { return a.start < b.start; });
    record.delivery = delivery;
    record.notes = thoughts;
    record.imported = importing;
    record.cleanupNotice = notice;
    const std::optional<SavedTranscript> base = m_dictationSession.dictationContinuationBase;
    // A baseline is kept only for an ordinary dictation with history on, and not after a snippet,
    // a notice, a failure or a recovery. The length limit is inclusive: 100000 graphemes still
    // qualify, 100001 do not.
    if (!meeting && settings.saveHistory && !importing && !fromRecovery && !draft.snippet && !notice
        && !m_dictationSession.dictationFailure && Text::graphemeCount(finalText) <= 100000)
        record.learningBaseline = finalText;
    m_display.partial = finalText;
    m_live.interim.clear();

    // Null for meetings, with history off, or without a diagnostics log, so testing log further
    // down covers all three cases.
    DiagnosticsLog *log = !meeting && settings.saveHistory ? m_diagnostics.get() : nullptr;
    if (meeting) {
        // A meeting's record takes the session's id in place of the random one set above; a
        // dictation keeps its random id.
        record.id = session;
    } else if (!importing && log) {
        log->recognition(session, m_live.recognitionCounts.partials, m_live.recognitionCounts.finals,
                         m_live.recognitionCounts.finalCharacters);
        log->finish(session, Text::graphemeCount(finalText),
                    qint64((uptimeSeconds() - m_live.diagnosticsStart) * 1000.0));
    }
    setLastTranscript(record);

    // Taken before the write, to be compared with the fresh snapshot afterwards.
    QSet<QUuid> idsBefore;
    for (const SavedTranscript &t : m_history.history)
        idsBefore.insert(t.id);
    // The failure is carried out of the catch block so that the model can be checked first, and so
    // that a missing store and a throwing one are handled in the same place.
    std::exception_ptr failure;
    const std::shared_ptr<NativeStore> store = m_store;
    if (!store) {
        failure = std::make_exception_ptr(NativeIssue(TranscriptFinishing::storeUnavailableSentence()));
    } else {
        try {
            if (continuation) {
                // Notes equal to those of the meeting being continued are passed as absent, which
                // marks them as unchanged.
                const std::optional<QString> notes =
                    thoughts == meetingBase->notes ? std::nullopt : std::optional<QString>(thoughts);
                auto joining = store->appendMeetingPart(record, *continuation, notes);
                // From here on record is the joined meeting the store returned. If the call
                // throws, record is still the new part alone, which the failure branch below
                // depends on.
                record = co_await joining;
            } else if (!meeting && !importing && base) {
                m_history.committingDictationContinuation = true;
                refreshRecordingPresentation();
                auto merging = store->appendDictationPart(record, base->id, base->sourceRevision, settings.saveHistory);
                record = co_await merging;
            } else {
                auto appending = store->append(record, settings.saveHistory);
                co_await appending;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self)
        co_return;
    if (failure) {
        if (log)
            log->persistence(session, false, TranscriptFinishing::diagnosticsError(failure), record.id, settings.saveHistory);
        if (continuation && meetingBase->id != record.id) {
            // The part is kept joined to the meeting it continues, as the user saw it.
            record = NativeStore::combiningMeeting(*meetingBase, record, continuation->durationOffset());
            setLastTranscript(record);
            m_display.partial = record.text;
        }
        // The words stay with the user whether or not the session is still current.
        setPendingPersistence(record);
        // The unsaved record is shown in the history in memory. A row with the same id is
        // replaced, so no second one appears for it.
        auto existing = std::find_if(m_history.history.begin(), m_history.history.end(),
                                     [&](const SavedTranscript &t) { return t.id == record.id; });
        if (existing != m_history.history.end())
            *existing = record;
        else
            m_history.history.prepend(record);
        Q_EMIT changed();
        // With another session current, the failure is shown here and the run ends normally.
        // Throwing it would have the caller treat it as a failure of the session now running.
        if (stale()) {
            setError(describe(failure));
            if (m_dictationSession.readyTranscript && m_dictationSession.readyTranscript->id == record.id) {
                m_dictationSession.readyMessage = unsavedDraftSentence;
                refreshRecordingPresentation();
            }
            co_return;
        }
        std::rethrow_exception(failure);
    }
    if (log)
        log->persistence(session, true, std::nullopt, record.id, true);
    StoreSnapshot snapshot;
    {
        auto reading = store->snapshot();
        snapshot = co_await reading;
    }
    if (!self)
        co_return;

    // Delivery.
    applyStoreSnapshot(snapshot, true);
    {
        // Records that left history, and a continued dictation's old clip, lose their kept audio.
        QSet<QUuid> removed = idsBefore;
        // What is left are the ids that disappeared: with A and B before and B and C now, only A
        // is removed.
        for (const SavedTranscript &t : m_history.history)
            removed.remove(t.id);
        if (!meeting && !importing && base)
            removed.insert(base->id);
        removeDictationClips(removed);
    }
    if (stale())
        co_return;
    if (recording) {
        // Written only after the store has accepted the record, and measured on the record as it
        // was stored, joined parts included. m_archiveBoundaryPending stays set until the write
        // has returned.
        auto marking = TranscriptFinishing::writeArchiveBoundary(meetingFolder(), recording->id,
                                                                 MeetingContinuation(record).durationOffset());
        co_await marking;
        if (!self)
            co_return;
        m_archiveBoundaryPending.reset();
        if (stale())
            co_return;
    }

    // Decided after the waits above, so a quit, an update or an interruption that came during the
    // save still prevents the paste. A continuation is not pasted even with autoPaste on.
    const bool paste = allowPaste && !base && !m_live.deliveryInterrupted && m_session.sessionAvailable
                       && !m_quit.shutdownRequested && !m_quit.updateInstallationPending && !importing && !meeting
                       && settings.autoPaste;
    if (paste) {
        m_dictationSession.delivering = true;
        refreshRecordingPresentation();
        // Read before the paste, so the log names the application that was the target when it
        // began.
        const std::optional<QString> bundle = desktop().targetApplicationID();
        QString sentence;
        {
            auto pasting = desktop().paste(insertText);
            sentence = co_await pasting;
        }
        if (!self)
            co_return;
        record.delivery = sentence;
        m_live.lastPasteSession = session;
        if (settings.saveHistory && m_diagnostics) {
            const std::optional<int> ms = desktop().pasteDispatchMilliseconds();
            m_diagnostics->paste(session, bundle, insertText.size(), pasteResultCode(), desktop().pasteWasDispatched(),
                                 ms ? std::optional<qint64>(*ms) : std::nullopt, qint64(desktop().pasteAccessibilityReads()));
        }
        m_dictationSession.delivering = false;
    }

    // Comes before the next session check because the record is already stored, and its audio
    // belongs to it even if another session has started. Moving the writer out of m_live also
    // keeps the closing guard from discarding it.
    if (m_live.liveClip && m_live.liveClip->sessionID() == session && !meeting && !importing && !base) {
        std::shared_ptr<DictationClipWriter> writer = std::move(m_live.liveClip);
        m_live.liveClip.reset();
        // Entered before the commit starts, since the callback removes it again and a quit waits
        // for the writers listed here.
        m_committingClips.insert(record.id, writer);
        // Megabytes are counted in decimal: a setting of 200 gives 200000000 bytes.
        const qint64 budget = settings.dictationAudioBudgetMB * 1000000;
        // The callback is handed to the writer itself, so a shared pointer inside it could keep
        // the writer alive through its own callback.
        std::weak_ptr<DictationClipWriter> weak = writer;
        const QUuid id = record.id;
        QPointer<AppModel> model(this);
        writer->commit(id, budget, [weak, model, id](bool) {
            const std::shared_ptr<DictationClipWriter> w = weak.lock();
            const bool lost = w && w->wasLost();
            // Back to the main thread; the model may be gone by then.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [model, id, lost] {
                if (!model)
                    return;
                model->m_committingClips.remove(id);
                model->refreshDictationClipIDs();
                if (lost) {
                    model->m_savedItems.dictationAudioNotice = TranscriptFinishing::audioNotKeptNotice();
                    Q_EMIT model->changed();
                }
            }, Qt::QueuedConnection);
        });
    } else if (m_live.clipOpenFailed && !meeting && !importing && !base) {
        // Cleared as it is reported, so the next dictation is not blamed for this one's clip.
        m_live.clipOpenFailed = false;
        m_savedItems.dictationAudioNotice = TranscriptFinishing::audioNotKeptNotice();
    }

    if (stale())
        co_return;
    setLastTranscript(record);
    if (meeting || base)
        m_display.partial = record.text;
    // The snapshot was read before the paste, so its row still has the delivery it was saved with;
    // the paste's sentence is copied in here.
    for (SavedTranscript &t : m_history.history)
        if (t.id == record.id) {
            t.delivery = record.delivery;
            break;
        }

    if (!meeting && !importing) {
        m_dictationSession.readyTranscript = record;
        m_live.readyInsert = ReadyInsert{record.id, record.text, insertText};
        const bool dispatched = desktop().pasteWasDispatched();
        // Insertion is offered only when no paste was dispatched, so the same words are not put
        // into the target twice.
        m_dictationSession.readyCanInsert = !base && allowPaste && !m_live.deliveryInterrupted && !dispatched
                                            && TranscriptFinishing::insertable(insertText);
        QString lead;
        if (m_dictationSession.dictationFailure)
            lead = QStringLiteral("Recording stopped: ") + *m_dictationSession.dictationFailure
                   + QStringLiteral(" Your words are available to copy.");
        else
            lead = deliveryMessage();
        const std::optional<QString> historySentence =
            settings.saveHistory ? std::nullopt : std::optional<QString>(TranscriptFinishing::historyOffReadySentence());
        // The full message is for words that were not pasted, or for a continuation that broke
        // off. Otherwise only the notice is shown, so a pasted dictation without one has no
        // message at all.
        const QString message = (!base && !dispatched) || (base && m_dictationSession.dictationFailure)
                                    ? joined({lead, historySentence, notice})
                                    : joined({notice});
        m_dictationSession.readyMessage = message.isEmpty() ? std::nullopt : std::optional<QString>(message);
    }

    // The target is released only after the paste result and the delivery message have been read
    // from the desktop's state.
    desktop().releaseTarget();
    m_session.sessionID.reset();
    m_dictationSession.activeCloud.reset();
    m_activeCloudRefiner.reset();
    setPhase(QStringLiteral("idle"));
    setStatus(notice ? record.delivery + QLatin1Char(' ') + *notice : record.delivery);
    setLevel(0);

    // Called once the session is cleared and the phase is idle, so the meeting's follow-up does
    // not start inside the session that produced it.
    if (meeting && !importing)
        handOffMeeting(record, recording, meetingAudioNotice);

    if (!m_quit.shutdownRequested && !m_quit.updateInstallationPending && settings.intelligentCleanup) {
        const std::shared_ptr<TextRefining> refiner = m_services.refiner;
        const WritingStyle style = m_session.activeStyle;
        const bool coding = settings.codingDictation;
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

std::shared_ptr<KeptTask> AppModel::beginRecovery(const QString &message, QUuid session)
{
    if (m_session.sessionID != session)
        return {};
    if (m_recoveryFor == session && m_finishingRecovery)
        return m_finishingRecovery;
    m_recoveryFor = session;
    // Set before the task starts, so a save already waiting on its cleanup finds the session
    // claimed when it resumes.
    m_live.recoveringSession = session;
    cancelFinishingCleanups();
    if (m_dictationSession.liveDictationID == session)
        m_dictationSession.dictationFailure = message;
    m_clock.cancel();
    setPhase(QStringLiteral("processing"));
    QPointer<AppModel> self(this);
    m_finishingRecovery = KeptTask::start([self, message, session](std::stop_token) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto recovering = self->recoverTranscript(message, session);
        co_await recovering;
        co_return true;
    });
    return m_finishingRecovery;
}

// The order matters: capture is stopped and the thoughts dictation settled before words and notes
// are examined, so neither is still changing when the decision to save is made.
QCoro::Task<> AppModel::recoverTranscript(QString message, QUuid session)
{
    QPointer<AppModel> self(this);
    if (m_session.sessionID != session)
        co_return;
    m_clock.cancel();
    {
        auto cancelling = capture().cancel();
        co_await cancelling;
    }
    if (!self)
        co_return;
    m_thoughtsDictation->finish();
    {
        auto settling = m_thoughtsDictation->settled();
        co_await settling;
    }
    if (!self || m_session.sessionID != session)
        co_return;
    setError(message);
    // A transcript already waiting to be secured is left alone; saving again could put another
    // record in its place.
    if (!m_notebook.pendingPersistence) {
        const bool words = !Text::isBlank(m_display.partial);
        const bool notes = m_session.activeMode == CaptureMode::meeting && !m_dictationSession.importing
                           && m_notebook.meetingNotebookID == session && !m_notebook.meetingThoughts.isEmpty();
        if (words || notes) {
            std::exception_ptr failure;
            try {
                // Pasting is off, and the recovery flag lets the call past the check that turns
                // ordinary saves away.
                auto saving = saveTranscript(session, false, true);
                co_await saving;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
            if (failure)
                setError(message + QLatin1Char(' ') + describe(failure));
        }
    }
    // saveTranscript takes the archive over as it starts, so one still named here means that no
    // save was attempted.
    if (m_live.liveArchiveID == session) {
        auto discarding = discardLiveArchive(session);
        co_await discarding;
        if (!self)
            co_return;
    }
    discardLiveClip(session);
    // The unsaved words are offered on the ready dictation for copying, with insertion turned off.
    if (m_notebook.pendingPersistence && m_dictationSession.liveDictationID == session) {
        m_dictationSession.readyTranscript = m_notebook.pendingPersistence;
        m_live.readyInsert.reset();
        m_dictationSession.readyCanInsert = false;
        m_dictationSession.readyMessage = unsavedDraftSentence;
    }
    // A successful save has already cleared the session. This closes it when there was nothing to
    // save or the save threw.
    if (m_session.sessionID == session) {
        m_session.sessionID.reset();
        m_dictationSession.activeCloud.reset();
        m_activeCloudRefiner.reset();
        setPhase(QStringLiteral("idle"));
        setLevel(0);
        refreshRecordingPresentation();
        setStatus(TranscriptFinishing::recoveryStatus());
    }
    // Outside the block above on purpose of order: the meeting's failure is recorded even when its
    // words were saved and the session is already closed.
    if (m_session.activeMode == CaptureMode::meeting) {
        m_dictationSession.meetingFailure = MeetingFailure{session, message};
        refreshRecordingPresentation();
    }
}

} // namespace quenmar
