#pragma once

#include "QuenmarDesktop/InsertionFailure.h"
#include "QuenmarDesktop/Pasteboard.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"

#include <QObject>

#include <functional>
#include <memory>
#include <variant>

namespace quenmar {

// Evidence that a posted paste landed: the target field's value changed after the shortcut, or,
// where the clipboard tells who asked for it, the target application's own fetch. Lives on the
// main thread.
class PasteEvidence : public QObject
{
    Q_OBJECT
public:
    bool armed = false;
    bool done = false;
    bool fired = false;
    bool floorPassed = false;
    std::function<void()> stopObserving;
    // Where the clipboard tells who asked (X11): the longest wait for the target's first fetch,
    // counted from the shortcut, and again the longest a target may go on asking after it.
    std::optional<Clock::Duration> requestWait;
    // The pause in the target's requests that ends its paste; long enough for a loaded machine,
    // where a browser's dozen requests come tens of milliseconds apart.
    Clock::Duration quietTime = std::chrono::milliseconds(1000);
    // The uptime in seconds; needed with `requestWait`.
    std::function<double()> now;
    // The target fetched the text (with `requestWait`).
    bool confirmed = false;
    // Another program (a clipboard manager) took the clipboard over with the very words offered:
    // the target may fetch them from it, unseen here. With the target's field observed, its change
    // confirms the paste, and the wait goes on for it.
    bool handedOver = false;
    bool fieldObserved = false;

    // Returns at least 0.1 s after it began and at most `fallback` later: at the floor when the
    // value had changed by then, at the change when it came later, else when the fallback ends.
    // With `requestWait`, returns once the target's requests have paused for `quietTime` after
    // its first fetch (at most `requestWait` after that fetch), or `requestWait` after the
    // shortcut when no fetch came, or as soon as another owner took the clipboard.
    QCoro::Task<> wait(Clock::Duration fallback, SleepFunction sleep);
    // With `requestWait`: whether the target fetched the text, once that is known (its first
    // fetch, or the end of the wait); none without `requestWait`.
    QCoro::Task<std::optional<bool>> confirmation();

    // Marks the shortcut posted: only what follows counts.
    void arm();
    // The field changed; counts only once the shortcut was posted.
    void valueChanged();
    // The target application asked for the clipboard, the text itself or not; counts only once
    // the shortcut was posted.
    void targetRequested(bool fetchedText);
    // Another program took the clipboard: nothing is left to wait for or to put back over it.
    void ownershipLost();
    void release();

Q_SIGNALS:
    void released();
    void decided();

private:
    void startFallback(Clock::Duration delay);
    void scheduleQuiet();

    TaskHandle m_fallback;
    TaskHandle m_floor;
    std::optional<std::pair<Clock::Duration, SleepFunction>> m_waiting;
    double m_armedAt = 0;
    std::optional<double> m_lastRequest;
    std::optional<double> m_firstFetch;
    bool m_decided = false;
};

// One key of the paste shortcut, resolved through the keyboard map.
struct SyntheticKey
{
    quint32 keycode = 0;
    bool down = true;
    friend bool operator==(const SyntheticKey &, const SyntheticKey &) = default;
};

// One insertion attempt: snapshot the user's clipboard, place the text, post the paste shortcut
// and, once the field took it, put the user's clipboard back. Made only of replaceable operations.
struct PasteTransaction
{
    struct Snapshot
    {
        QList<PasteboardItem> items;
        bool droppedConcealed = false;
    };

    // The posted shortcut, with the restore that must follow it and, where it can be known,
    // whether the target took the text.
    struct Dispatched
    {
        std::function<QCoro::Task<QString>()> restore;
        std::function<QCoro::Task<std::optional<bool>>()> confirmation;
    };
    using Outcome = std::variant<QString, Dispatched>;

    std::function<int()> changeCount;
    std::function<std::optional<QList<PasteboardItem>>()> items;
    // Each takes the clipboard with its contents in place and answers the change count, or none.
    std::function<std::optional<int>(const QString &)> writeText;
    std::function<std::optional<int>(const QList<PasteboardItem> &)> writeItems;
    std::function<bool()> validateTarget;
    std::function<bool()> modifiersReleased;
    std::function<std::optional<std::function<void()>>()> prepareShortcut;
    std::function<QCoro::Task<>()> waitForPaste;
    std::function<QCoro::Task<std::optional<bool>>()> waitForConfirmation;
    std::function<void(InsertionFailure)> didRefuse;
    std::function<bool()> preflightTarget;

    static const QString restoreFailedNotice;
    static const QString sentSentence;
    static const QString unconfirmedSentence;
    static const QString handedOverSentence;

    // Shift, Control, Alt and Super of the keyboard state; Lock and Num Lock do not count.
    static constexpr quint32 heldModifierMask = 0x1 | 0x4 | 0x8 | 0x40;

    struct Platform
    {
        std::shared_ptr<Pasteboard> pasteboard;
        std::function<quint32()> modifierFlags;
        std::function<std::optional<QList<SyntheticKey>>()> pasteShortcut;
        std::function<void(SyntheticKey)> postEvent;
    };

    static PasteTransaction make(Platform platform, std::function<bool()> validateTarget,
                                 std::function<bool()> preflightTarget, Clock::Duration gracePeriod,
                                 std::shared_ptr<PasteEvidence> evidence, SleepFunction sleep,
                                 std::function<void()> didDispatch, std::function<void(InsertionFailure)> didRefuse);

    Outcome send(const QString &text) const;
};

// Orders clipboard restores: a paste takes its snapshot only after the previous restore.
class PasteQueue
{
public:
    // Waits for the previous restore, sends, and keeps the restore as the pending one.
    QCoro::Task<QString> run(PasteTransaction transaction, QString text, std::function<void(const QString &)> restored,
                             std::function<void()> finally);
    // Completes when the pending restore, if any, has finished.
    QCoro::Task<> pending();
    bool hasPending() const;

private:
    struct Restore;
    std::shared_ptr<Restore> m_pending;
};

} // namespace quenmar
