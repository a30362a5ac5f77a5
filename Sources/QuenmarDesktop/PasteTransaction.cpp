#include "QuenmarDesktop/PasteTransaction.h"

#include "QuenmarDesktop/Completion.h"

#include "QuenmarCore/Support/Errors.h"

namespace quenmar {

using namespace std::chrono_literals;

const QString PasteTransaction::restoreFailedNotice = QStringLiteral(" The previous clipboard could not be restored.");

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

    QString finish(QString sentence) const
    {
        if (transaction.changeCount() != owned)
            return sentence;
        const int cleared = transaction.clear();
        if (cleared != transaction.changeCount())
            return sentence;
        if (!snapshot.items.isEmpty()) {
            sentence += transaction.writeItems(snapshot.items) ? QStringLiteral(" Previous clipboard restored.")
                                                               : PasteTransaction::restoreFailedNotice;
        }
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
    co_return state->finish(
        QStringLiteral("Paste shortcut sent. If the app did not accept it, copy the transcript from History."));
}

} // namespace

void PasteEvidence::valueChanged()
{
    if (!armed)
        return;
    fired = true;
    if (floorPassed)
        release();
}

void PasteEvidence::requested()
{
    if (!armed || done || requestSeen)
        return;
    requestSeen = true;
    if (m_waiting)
        startFallback(m_waiting->first);
}

void PasteEvidence::release()
{
    if (done)
        return;
    done = true;
    Q_EMIT released();
}

QCoro::Task<> PasteEvidence::wait(Clock::Duration fallback, SleepFunction sleep)
{
    if (done)
        co_return;
    m_waiting.emplace(fallback, sleep);
    startFallback(requestWait && !requestSeen ? *requestWait : fallback);
    // The tasks hold this evidence alive through the shared owner the transaction keeps.
    auto self = std::shared_ptr<PasteEvidence>(std::shared_ptr<PasteEvidence>{}, this);
    m_floor = TaskHandle([self, sleep](std::stop_token stop) { return floorThenRelease(self, sleep, stop); });
    if (!done)
        co_await qCoro(this, &PasteEvidence::released);
    m_waiting.reset();
    m_fallback.cancel();
    m_floor.cancel();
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
    t.clear = [pasteboard] { return pasteboard->clear(); };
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
            evidence->armed = true;
            didDispatch();
            for (const SyntheticKey &key : keys)
                post(key);
        });
    };
    t.waitForPaste = [evidence, gracePeriod, sleep] { return evidence->wait(gracePeriod, sleep); };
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
    state->owned = clear();
    if (state->owned != changeCount())
        return refuse(InsertionFailure::clipboardChanged, changedBefore);
    if (!writeText(text))
        return refuse(InsertionFailure::clipboardUnavailable,
                      state->finish(QStringLiteral("Text ready. Could not place the transcript on the clipboard.")));
    if (!validateTarget())
        return refuse(InsertionFailure::focusChanged,
                      state->finish(QStringLiteral("Text ready. Focus changed before the paste shortcut.")));
    if (!modifiersReleased())
        return refuse(InsertionFailure::modifiersHeld, state->finish(modifiersSentence));
    if (state->owned != changeCount())
        return refuse(InsertionFailure::clipboardChanged,
                      QStringLiteral("Text ready. Clipboard changed before the paste shortcut."));
    (*dispatch)();
    return Dispatched{[state = std::shared_ptr<const SentState>(state)] { return restoreAfterPaste(state); }};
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
    co_return QStringLiteral("Paste shortcut sent. If the app did not accept it, copy the transcript from History.");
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
