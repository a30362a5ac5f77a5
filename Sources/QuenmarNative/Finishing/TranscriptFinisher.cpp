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
        if (const std::optional<InsertionFailure> failure = desktop.insertionFailure())
            return DiagnosticsPasteResult(int(DiagnosticsPasteResult::empty) + int(*failure));
        return DiagnosticsPasteResult::notDispatched;
    }
    return desktop.pasteConfirmed() == false ? DiagnosticsPasteResult::notConfirmed : DiagnosticsPasteResult::dispatched;
}

QCoro::Task<> TranscriptFinisher::saveTranscript(QUuid session, bool allowPaste, bool fromRecovery)
{
    if (m_host.sessionID() != session)
        co_return;
    if (m_host.live().recoveringSession == session && !fromRecovery)
        co_return;

    QPointer<TranscriptFinisher> self(this);
    m_host.live().audioFinished = true;
    // Whatever way the run ends from here, the session's leftovers go.
    auto closing = qScopeGuard([self, session] {
        if (!self)
            return;
        TranscriptFinishingHost &host = self->m_host;
        host.live().wordsBySegment.clear();
        host.discardLiveClip(session);
        if (self->m_archiveBoundaryPending == session)
            self->m_archiveBoundaryPending.reset();
        if (host.committingDictationContinuation()) {
            host.setCommittingDictationContinuation(false);
            host.refreshRecordingPresentation();
        }
    });
    const auto stale = [&] { return !self || self->m_host.sessionID() != session; };

    std::optional<MeetingRecording> recording;
    std::optional<QString> meetingAudioNotice;
    if (m_host.live().liveArchiveID == session) {
        m_archiveBoundaryPending = session;
        m_host.live().liveArchiveID.reset();
        if (const auto &finishLiveArchive = m_host.finishLiveArchive()) {
            auto finishing = finishLiveArchive(m_host.meetingFolder(), session);
            LiveArchiveFinish::Outcome outcome = co_await finishing;
            if (!self)
                co_return;
            recording = outcome.kept;
            meetingAudioNotice = outcome.audioNotice;
        }
    }

    m_host.rebuildText();
    const QString raw = m_host.partial();
    const CaptureMode mode = m_host.sessionMode();
    const bool importing = m_host.importing();
    const bool meeting = mode == CaptureMode::meeting;
    const QString thoughts = meeting && !importing && m_host.notebookMeetingID() == session
                                 ? m_host.meetingThoughts()
                                 : QString();

    if (Text::isBlank(raw) && thoughts.isEmpty() && (!meeting || importing)) {
        cancelCleanups();
        m_host.sessionState().readyMessage = TranscriptFinishing::nothingSaidSentence();
        m_host.desktop().releaseTarget();
        m_host.endSession();
        m_host.setStatus(TranscriptFinishing::nothingSaidSentence());
        co_return;
    }

    DictationTextDraft draft;
    {
        auto cleaning = DictationText::cleanedDictationText(raw, session, fromRecovery, textContext(), *this);
        draft = co_await cleaning;
    }
    if (stale())
        co_return;
    if (m_host.live().recoveringSession == session && !fromRecovery)
        co_return;

    // The record.
    cancelCleanups();
    const FormattedDictationText formatted = DictationText::formattedDictationText(draft, fromRecovery, textContext());
    QString finalText = formatted.text;
    const QString insertText = formatted.insertText;
    const NativeSettings settings = m_host.activeSettings();
    if (meeting) {
        QList<TranscriptSegment> &segments = m_host.segments();
        segments = EchoTextMatch::flag(segments);
        const QString readable = MeetingNotesPolicy::readableText(segments, 500, true);
        if (!readable.isEmpty())
            finalText = readable;
    }
    QString delivery = settings.saveHistory ? QStringLiteral("Saved") : TranscriptFinishing::historyOffDelivery();
    const std::optional<SavedTranscript> meetingBase =
        meeting && !importing ? m_host.sessionState().meetingContinuationBase : std::nullopt;
    const std::optional<MeetingContinuation> continuation =
        meetingBase ? std::optional<MeetingContinuation>(MeetingContinuation(*meetingBase)) : std::nullopt;
    if (meeting && !importing) {
        const double partStart = continuation ? continuation->durationOffset() : 0;
        if (const std::optional<QString> note =
                m_host.live().meetingAudioHealth.completedLiveNote(m_host.elapsed(), partStart)) {
            delivery += delivery.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ");
            delivery += *note;
        }
    }
    std::optional<QString> notice = draft.notice;
    if (m_host.live().segmentInterrupted)
        notice = joined({ManagedSpeechSocket::interruptedNotice, draft.notice});

    SavedTranscript record;
    record.id = QUuid::createUuid();
    record.createdAt = Date::now();
    record.mode = mode;
    record.title = meeting ? TranscriptFinishing::meetingTitle(record.createdAt.toDateTime())
                           : Text::graphemePrefix(finalText, 70);
    record.text = finalText;
    record.rawText = raw;
    record.duration = m_host.elapsed();
    record.segments = m_host.segments();
    std::stable_sort(record.segments.begin(), record.segments.end(),
                     [](const TranscriptSegment &a, const TranscriptSegment &b) { return a.start < b.start; });
    record.delivery = delivery;
    record.notes = thoughts;
    record.imported = importing;
    record.cleanupNotice = notice;
    const std::optional<SavedTranscript> base = m_host.sessionState().dictationContinuationBase;
    if (!meeting && settings.saveHistory && !importing && !fromRecovery && !draft.snippet && !notice
        && !m_host.sessionState().dictationFailure && Text::graphemeCount(finalText) <= 100000)
        record.learningBaseline = finalText;
    m_host.setDisplayedText(finalText);
    m_host.live().interim.clear();

    DiagnosticsLog *log = !meeting && settings.saveHistory ? m_host.diagnostics() : nullptr;
    if (meeting) {
        record.id = session;
    } else if (!importing && log) {
        const RecognitionCounts &counts = m_host.live().recognitionCounts;
        log->recognition(session, counts.partials, counts.finals, counts.finalCharacters);
        log->finish(session, Text::graphemeCount(finalText),
                    qint64((m_host.uptimeSeconds() - m_host.live().diagnosticsStart) * 1000.0));
    }
    m_host.setLastTranscript(record);

    QSet<QUuid> idsBefore;
    for (const SavedTranscript &t : m_host.history())
        idsBefore.insert(t.id);
    std::exception_ptr failure;
    const std::shared_ptr<NativeStore> store = m_host.store();
    if (!store) {
        failure = std::make_exception_ptr(NativeIssue(TranscriptFinishing::storeUnavailableSentence()));
    } else {
        try {
            if (continuation) {
                const std::optional<QString> notes =
                    thoughts == meetingBase->notes ? std::nullopt : std::optional<QString>(thoughts);
                auto joining = store->appendMeetingPart(record, *continuation, notes);
                record = co_await joining;
            } else if (!meeting && !importing && base) {
                m_host.setCommittingDictationContinuation(true);
                m_host.refreshRecordingPresentation();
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
            m_host.setLastTranscript(record);
            m_host.setDisplayedText(record.text);
        }
        // The words stay with the user whether or not the session is still current.
        m_host.setPendingPersistence(record);
        m_host.keepInHistory(record);
        m_host.finishingChanged();
        if (stale()) {
            m_host.setError(errorSentence(failure, QString()));
            DictationSessionState &state = m_host.sessionState();
            if (state.readyTranscript && state.readyTranscript->id == record.id) {
                state.readyMessage = m_host.unsavedDraftSentence();
                m_host.refreshRecordingPresentation();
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
    m_host.applyStoreSnapshot(snapshot);
    {
        // Records that left history, and a continued dictation's old clip, lose their kept audio.
        QSet<QUuid> removed = idsBefore;
        for (const SavedTranscript &t : m_host.history())
            removed.remove(t.id);
        if (!meeting && !importing && base)
            removed.insert(base->id);
        removeDictationClips(removed);
    }
    if (stale())
        co_return;
    if (recording) {
        auto marking = TranscriptFinishing::writeArchiveBoundary(m_host.meetingFolder(), recording->id,
                                                                 MeetingContinuation(record).durationOffset());
        co_await marking;
        if (!self)
            co_return;
        m_archiveBoundaryPending.reset();
        if (stale())
            co_return;
    }

    const bool paste = allowPaste && !base && !m_host.live().deliveryInterrupted && m_host.sessionAvailable()
                       && !m_host.stopping() && !importing && !meeting && settings.autoPaste;
    if (paste) {
        m_host.sessionState().delivering = true;
        m_host.refreshRecordingPresentation();
        DesktopDriver &desktop = m_host.desktop();
        const std::optional<QString> bundle = desktop.targetApplicationID();
        QString sentence;
        {
            auto pasting = desktop.paste(insertText);
            sentence = co_await pasting;
        }
        if (!self)
            co_return;
        record.delivery = sentence;
        m_host.live().lastPasteSession = session;
        DiagnosticsLog *diagnostics = m_host.diagnostics();
        if (settings.saveHistory && diagnostics) {
            const std::optional<int> ms = desktop.pasteDispatchMilliseconds();
            // Only words the target took count as inserted.
            const DiagnosticsPasteResult result = pasteResultCode();
            const qint64 inserted = result == DiagnosticsPasteResult::dispatched ? insertText.size() : 0;
            diagnostics->paste(session, bundle, inserted, result, desktop.pasteWasDispatched(),
                               ms ? std::optional<qint64>(*ms) : std::nullopt, qint64(desktop.pasteAccessibilityReads()));
        }
        m_host.sessionState().delivering = false;
    }

    LiveSessionState &live = m_host.live();
    if (live.liveClip && live.liveClip->sessionID() == session && !meeting && !importing && !base) {
        std::shared_ptr<DictationClipWriter> writer = std::move(live.liveClip);
        live.liveClip.reset();
        m_committingClips.insert(record.id, writer);
        const qint64 budget = settings.dictationAudioBudgetMB * 1000000;
        std::weak_ptr<DictationClipWriter> weak = writer;
        const QUuid id = record.id;
        writer->commit(id, budget, [weak, self, id](bool) {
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
    } else if (live.clipOpenFailed && !meeting && !importing && !base) {
        live.clipOpenFailed = false;
        m_host.setDictationAudioNotice(TranscriptFinishing::audioNotKeptNotice());
    }

    if (stale())
        co_return;
    m_host.setLastTranscript(record);
    if (meeting || base)
        m_host.setDisplayedText(record.text);
    m_host.setHistoryDelivery(record.id, record.delivery);

    if (!meeting && !importing) {
        DictationSessionState &state = m_host.sessionState();
        state.readyTranscript = record;
        m_host.live().readyInsert = ReadyInsert{record.id, record.text, insertText};
        const bool dispatched = m_host.desktop().pasteWasDispatched();
        state.readyCanInsert = !base && allowPaste && !m_host.live().deliveryInterrupted && !dispatched
                               && TranscriptFinishing::insertable(insertText);
        QString lead;
        if (state.dictationFailure)
            lead = QStringLiteral("Recording stopped: ") + *state.dictationFailure
                   + QStringLiteral(" Your words are available to copy.");
        else
            lead = m_host.deliveryMessage();
        const std::optional<QString> historySentence =
            settings.saveHistory ? std::nullopt : std::optional<QString>(TranscriptFinishing::historyOffReadySentence());
        const QString message = (!base && !dispatched) || (base && state.dictationFailure)
                                    ? joined({lead, historySentence, notice})
                                    : joined({notice});
        state.readyMessage = message.isEmpty() ? std::nullopt : std::optional<QString>(message);
    }

    m_host.desktop().releaseTarget();
    m_host.endSession();
    m_host.setStatus(notice ? record.delivery + QLatin1Char(' ') + *notice : record.delivery);
    m_host.setLevel(0);

    if (meeting && !importing)
        handOffMeeting(record, recording, meetingAudioNotice);

    if (!m_host.stopping() && settings.intelligentCleanup) {
        const std::shared_ptr<TextRefining> refiner = m_engines.refiner;
        const WritingStyle style = m_host.activeStyle();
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

std::shared_ptr<KeptTask> TranscriptFinisher::beginRecovery(const QString &message, QUuid session)
{
    if (m_host.sessionID() != session)
        return {};
    if (m_recoveryFor == session && m_finishingRecovery)
        return m_finishingRecovery;
    m_recoveryFor = session;
    m_host.live().recoveringSession = session;
    cancelCleanups();
    DictationSessionState &state = m_host.sessionState();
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
    m_host.thoughtsDictation().finish();
    {
        auto settling = m_host.thoughtsDictation().settled();
        co_await settling;
    }
    if (!self || m_host.sessionID() != session)
        co_return;
    m_host.setError(message);
    if (!m_host.pendingPersistence()) {
        const bool words = !Text::isBlank(m_host.partial());
        const bool notes = m_host.sessionMode() == CaptureMode::meeting && !m_host.importing()
                           && m_host.notebookMeetingID() == session && !m_host.meetingThoughts().isEmpty();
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
    if (m_host.live().liveArchiveID == session) {
        auto discarding = m_host.discardLiveArchive(session);
        co_await discarding;
        if (!self)
            co_return;
    }
    m_host.discardLiveClip(session);
    DictationSessionState &state = m_host.sessionState();
    if (m_host.pendingPersistence() && state.liveDictationID == session) {
        state.readyTranscript = m_host.pendingPersistence();
        m_host.live().readyInsert.reset();
        state.readyCanInsert = false;
        state.readyMessage = m_host.unsavedDraftSentence();
    }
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
