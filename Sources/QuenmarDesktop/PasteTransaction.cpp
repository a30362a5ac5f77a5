#include "QuenmarDesktop/PasteTransaction.h"

#include "QuenmarDesktop/Completion.h"

#include "QuenmarCore/Support/Errors.h"

namespace quenmar {

using namespace std::chrono_literals;

const QString PasteTransaction::restoreFailedNotice = QStringLiteral(" The previous clipboard could not be restored.");
const QString PasteTransaction::sentSentence =
    QStringLiteral("Paste shortcut sent. If the app did not accept it, copy the transcript from History.");
const QString PasteTransaction::unconfirmedSentence =
    QStringLiteral("Paste not confirmed: the app did not ask for the transcript. Your words are in History.");
const QString PasteTransaction::handedOverSentence =
    QStringLiteral("Paste shortcut sent. Your clipboard manager took the words over, so whether the app pasted them "
                   "cannot be seen. Your words are in History.");

namespace {

const QString textReady = QStringLiteral("Text ready. Copy the transcript to your text field.");
const QString modifiersSentence = QStringLiteral("Text ready. Release modifier keys, then copy and paste your transcript.");

QCoro::Task<> sleepThenRelease(std::shared_ptr<PasteEvidence> evidence, SleepFunction sleep, Clock::Duration delay,
                               std::stop_token stop)
{
    try {
        co_await sleep(delay, stop);
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
    }
    evidence->release();
}

QCoro::Task<> floorThenRelease(std::shared_ptr<PasteEvidence> evidence, SleepFunction sleep, std::stop_token stop)
{
    co_await sleep(100ms, stop);
    evidence->floorPassed = true;
    if (evidence->fired)
        evidence->release();
}

struct SentState
{
    PasteTransaction transaction;
    PasteTransaction::Snapshot snapshot;
    int owned = 0;
    QString text;

    // The clipboard holds the transcript still: ours, or a clipboard manager's copy of it.
    bool holdsText() const
    {
        return owned == transaction.changeCount() || PasteboardTypes::holdsText(transaction.items(), text);
    }

    QString finish(QString sentence) const
    {
        // Someone put something else on the clipboard since: what they put there stays. A
        // manager's copy of the transcript is no reason to keep the user's clipboard away.
        if (!holdsText())
            return sentence;
        // The user's contents are in place before ownership moves; an empty clipboard is given up.
        const std::optional<int> restored = transaction.writeItems(snapshot.items);
        if (!snapshot.items.isEmpty())
            sentence += restored ? QStringLiteral(" Previous clipboard restored.") : PasteTransaction::restoreFailedNotice;
        if (snapshot.droppedConcealed)
            sentence += QStringLiteral(" A concealed clipboard item was not restored.");
        return sentence;
    }
};

QCoro::Task<QString> restoreAfterPaste(std::shared_ptr<const SentState> state)
{
    try {
        co_await state->transaction.waitForPaste();
    } catch (...) {
        // A failed wait still restores: the user's clipboard matters more than the evidence.
    }
    co_return state->finish(PasteTransaction::sentSentence);
}

} // namespace

void PasteEvidence::arm()
{
    armed = true;
    if (now)
        m_armedAt = now();
}

void PasteEvidence::valueChanged()
{
    if (!armed)
        return;
    // The target took the words from a manager's copy: its field shows them.
    if (handedOver && requestWait && !done) {
        confirmed = true;
        release();
        return;
    }
    fired = true;
    if (floorPassed)
        release();
}

void PasteEvidence::targetRequested(bool fetchedText)
{
    if (!armed || done || !requestWait || !now)
        return;
    m_lastRequest = now();
    if (fetchedText && !m_firstFetch) {
        m_firstFetch = m_lastRequest;
        confirmed = true;
        m_decided = true;
        Q_EMIT decided();
    }
    if (m_waiting)
        scheduleQuiet();
}

void PasteEvidence::ownershipLost()
{
    // A manager holding the words: the field, where it is watched, may still show them landing.
    if (armed && !(handedOver && fieldObserved && requestWait))
        release();
}

void PasteEvidence::release()
{
    if (done)
        return;
    done = true;
    if (!m_decided) {
        m_decided = true;
        Q_EMIT decided();
    }
    Q_EMIT released();
}

QCoro::Task<> PasteEvidence::wait(Clock::Duration fallback, SleepFunction sleep)
{
    if (done)
        co_return;
    m_waiting.emplace(fallback, sleep);
    if (requestWait && now) {
        scheduleQuiet();
    } else {
        startFallback(fallback);
        // The tasks hold this evidence alive through the shared owner the transaction keeps.
        auto self = std::shared_ptr<PasteEvidence>(std::shared_ptr<PasteEvidence>{}, this);
        m_floor = TaskHandle([self, sleep](std::stop_token stop) { return floorThenRelease(self, sleep, stop); });
    }
    if (!done)
        co_await qCoro(this, &PasteEvidence::released);
    m_waiting.reset();
    m_fallback.cancel();
    m_floor.cancel();
}

QCoro::Task<std::optional<bool>> PasteEvidence::confirmation()
{
    if (!requestWait)
        co_return std::nullopt;
    if (!m_decided)
        co_await qCoro(this, &PasteEvidence::decided);
    co_return confirmed;
}

void PasteEvidence::scheduleQuiet()
{
    using Seconds = std::chrono::duration<double>;
    const double wait = std::chrono::duration_cast<Seconds>(*requestWait).count();
    const double quiet = std::chrono::duration_cast<Seconds>(quietTime).count();
    // Before the first fetch the wait runs its whole length, and a request near its end is given
    // its quiet time; after it, the target's requests end the paste once they pause.
    double deadline = 0;
    if (!m_firstFetch)
        deadline = std::max(m_armedAt + wait, m_lastRequest ? *m_lastRequest + quiet : 0.0);
    else
        deadline = std::min(*m_lastRequest + quiet, *m_firstFetch + wait);
    const double remaining = std::max(0.0, deadline - now());
    startFallback(std::chrono::duration_cast<Clock::Duration>(Seconds(remaining)));
}

void PasteEvidence::startFallback(Clock::Duration delay)
{
    m_fallback.cancel();
    auto self = std::shared_ptr<PasteEvidence>(std::shared_ptr<PasteEvidence>{}, this);
    m_fallback = TaskHandle([self, sleep = m_waiting->second, delay](std::stop_token stop) {
        return sleepThenRelease(self, sleep, delay, stop);
    });
}

PasteTransaction PasteTransaction::make(Platform platform, std::function<bool()> validateTarget,
                                        std::function<bool()> preflightTarget, Clock::Duration gracePeriod,
                                        std::shared_ptr<PasteEvidence> evidence, SleepFunction sleep,
                                        std::function<void()> didDispatch,
                                        std::function<void(InsertionFailure)> didRefuse)
{
    auto pasteboard = platform.pasteboard;
    PasteTransaction t;
    t.changeCount = [pasteboard] { return pasteboard->changeCount(); };
    t.items = [pasteboard] { return pasteboard->items(); };
    // The transcript carries the transient and concealed markers, so clipboard managers keep no
    // copy of every dictation.
    t.writeText = [pasteboard](const QString &text) { return pasteboard->writeText(text, true); };
    t.writeItems = [pasteboard](const QList<PasteboardItem> &saved) { return pasteboard->writeItems(saved); };
    t.validateTarget = std::move(validateTarget);
    t.preflightTarget = std::move(preflightTarget);
    t.modifiersReleased = [flags = platform.modifierFlags] { return (flags() & heldModifierMask) == 0; };
    t.prepareShortcut = [shortcut = platform.pasteShortcut, post = platform.postEvent, evidence,
                         didDispatch]() -> std::optional<std::function<void()>> {
        const std::optional<QList<SyntheticKey>> keys = shortcut();
        if (!keys || keys->isEmpty())
            return std::nullopt;
        return std::function<void()>([keys = *keys, post, evidence, didDispatch] {
            evidence->arm();
            didDispatch();
            for (const SyntheticKey &key : keys)
                post(key);
        });
    };
    t.waitForPaste = [evidence, gracePeriod, sleep] { return evidence->wait(gracePeriod, sleep); };
    t.waitForConfirmation = [evidence] { return evidence->confirmation(); };
    t.didRefuse = std::move(didRefuse);
    return t;
}

PasteTransaction::Outcome PasteTransaction::send(const QString &text) const
{
    auto refuse = [this](InsertionFailure failure, const QString &sentence) -> Outcome {
        didRefuse(failure);
        return sentence;
    };
    if (text.isEmpty())
        return refuse(InsertionFailure::empty, textReady);
    if (!modifiersReleased())
        return refuse(InsertionFailure::modifiersHeld, modifiersSentence);
    const std::optional<std::function<void()>> dispatch = prepareShortcut();
    if (!dispatch)
        return refuse(InsertionFailure::shortcutUnavailable,
                      QStringLiteral("Text ready. The system could not create the paste shortcut."));
    if (!preflightTarget())
        return refuse(InsertionFailure::focusChanged, QStringLiteral("Text ready. Focus changed before insertion."));

    const int before = changeCount();
    const QString notPreserved = QStringLiteral("Text ready. The existing clipboard could not be preserved safely.");
    const std::optional<QList<PasteboardItem>> current = items();
    if (!current)
        return refuse(InsertionFailure::clipboardUnavailable, notPreserved);
    auto state = std::make_shared<SentState>();
    state->transaction = *this;
    for (const PasteboardItem &item : *current) {
        const QStringList types = item.types();
        if (std::any_of(types.cbegin(), types.cend(), PasteboardTypes::isConcealed)) {
            state->snapshot.droppedConcealed = true;
            continue;
        }
        PasteboardItem copy;
        for (const auto &[type, data] : item.entries) {
            if (PasteboardTypes::isMetaTarget(type))
                continue;
            if (!data)
                return refuse(InsertionFailure::clipboardUnavailable, notPreserved);
            copy.entries.append({type, data});
        }
        if (!copy.entries.isEmpty())
            state->snapshot.items.append(copy);
    }
    const QString changedBefore = QStringLiteral("Text ready. Clipboard changed before insertion.");
    if (changeCount() != before)
        return refuse(InsertionFailure::clipboardChanged, changedBefore);
    const std::optional<int> owned = writeText(text);
    if (!owned)
        return refuse(InsertionFailure::clipboardUnavailable,
                      QStringLiteral("Text ready. Could not place the transcript on the clipboard."));
    state->owned = *owned;
    state->text = text;
    // A clipboard manager may take the clipboard over at once with a copy of the words: the paste
    // still gives the words, from its copy. Anything else someone put there is theirs.
    const auto holdsText = [&] { return state->holdsText(); };
    const QString changedAfter = QStringLiteral("Text ready. Clipboard changed before the paste shortcut.");
    if (!holdsText())
        return refuse(InsertionFailure::clipboardChanged, changedAfter);
    if (!validateTarget())
        return refuse(InsertionFailure::focusChanged,
                      state->finish(QStringLiteral("Text ready. Focus changed before the paste shortcut.")));
    if (!modifiersReleased())
        return refuse(InsertionFailure::modifiersHeld, state->finish(modifiersSentence));
    if (!holdsText())
        return refuse(InsertionFailure::clipboardChanged, changedAfter);
    (*dispatch)();
    return Dispatched{[state = std::shared_ptr<const SentState>(state)] { return restoreAfterPaste(state); },
                      waitForConfirmation};
}

struct PasteQueue::Restore
{
    // Shared with the running restore, which finishes even when the queue has gone: the user's
    // clipboard is still put back.
    std::shared_ptr<Completion> completion = std::make_shared<Completion>();
    TaskHandle task;
};

namespace {

QCoro::Task<> runRestore(PasteTransaction::Dispatched dispatched, std::function<void(const QString &)> restored,
                         std::function<void()> finally, std::shared_ptr<Completion> completion)
{
    QString sentence;
    try {
        sentence = co_await dispatched.restore();
    } catch (...) {
        sentence = PasteTransaction::restoreFailedNotice;
    }
    if (restored)
        restored(sentence);
    if (finally)
        finally();
    completion->complete();
}

} // namespace

QCoro::Task<QString> PasteQueue::run(PasteTransaction transaction, QString text,
                                     std::function<void(const QString &)> restored, std::function<void()> finally)
{
    co_await pending();
    PasteTransaction::Outcome outcome = transaction.send(text);
    if (auto *refusal = std::get_if<QString>(&outcome)) {
        if (finally)
            finally();
        co_return *refusal;
    }
    auto restore = std::make_shared<Restore>();
    m_pending = restore;
    // A later paste waits on this completion before it replaces the pending entry.
    restore->task = TaskHandle([dispatched = std::get<PasteTransaction::Dispatched>(outcome), restored, finally,
                                completion = restore->completion](std::stop_token) {
        return runRestore(dispatched, restored, finally, completion);
    });
    // Where the clipboard tells who asked, the sentence waits for the target's first fetch: the
    // words are not said to be sent to an app that never took them.
    std::optional<bool> confirmed;
    if (const auto &confirmation = std::get<PasteTransaction::Dispatched>(outcome).confirmation)
        confirmed = co_await confirmation();
    co_return confirmed == false ? PasteTransaction::unconfirmedSentence : PasteTransaction::sentSentence;
}

QCoro::Task<> PasteQueue::pending()
{
    std::shared_ptr<Restore> restore = m_pending;
    if (restore)
        co_await restore->completion->wait();
}

bool PasteQueue::hasPending() const
{
    return m_pending && !m_pending->completion->isDone();
}

} // namespace quenmar
