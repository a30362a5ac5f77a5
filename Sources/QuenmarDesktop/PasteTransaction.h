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

// Evidence that a posted paste landed: the target field's value changed after the shortcut.
// Lives on the main thread.
class PasteEvidence : public QObject
{
    Q_OBJECT
public:
    bool armed = false;
    bool done = false;
    bool fired = false;
    bool floorPassed = false;
    std::function<void()> stopObserving;
    // Where the clipboard tells requests (X11): the longest wait for the target's first request.
    // A target that asked is then given `fallback` from its request, so a slow one is never
    // handed the user's old clipboard because the wait was counted from the key.
    std::optional<Clock::Duration> requestWait;
    bool requestSeen = false;

    // Returns at least 0.1 s after it began and at most `fallback` later: at the floor when the
    // value had changed by then, at the change when it came later, else when the fallback ends.
    // With `requestWait`, the fallback ends `requestWait` after the start when no request came,
    // else `fallback` after the first request.
    QCoro::Task<> wait(Clock::Duration fallback, SleepFunction sleep);

    // The field changed; counts only once the shortcut was posted.
    void valueChanged();
    // The target asked for the clipboard; counts only once the shortcut was posted.
    void requested();
    void release();

Q_SIGNALS:
    void released();

private:
    void startFallback(Clock::Duration delay);

    TaskHandle m_fallback;
    TaskHandle m_floor;
    std::optional<std::pair<Clock::Duration, SleepFunction>> m_waiting;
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

    // The posted shortcut, with the restore that must follow it.
    struct Dispatched
    {
        std::function<QCoro::Task<QString>()> restore;
    };
    using Outcome = std::variant<QString, Dispatched>;

    std::function<int()> changeCount;
    std::function<std::optional<QList<PasteboardItem>>()> items;
    std::function<int()> clear;
    std::function<bool(const QString &)> writeText;
    std::function<bool(const QList<PasteboardItem> &)> writeItems;
    std::function<bool()> validateTarget;
    std::function<bool()> modifiersReleased;
    std::function<std::optional<std::function<void()>>()> prepareShortcut;
    std::function<QCoro::Task<>()> waitForPaste;
    std::function<void(InsertionFailure)> didRefuse;
    std::function<bool()> preflightTarget;

    static const QString restoreFailedNotice;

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
