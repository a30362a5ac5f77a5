/*
 * Reports the pointer's position to one callback, whether the movement happens over this
 * application or another. start() registers a global and a local monitor that share one handler,
 * and the handler reads the position afresh since the events carry none to it. Handlers may
 * outlive the registration that made them, so each holds a weak reference to the monitor and the
 * generation it was made for. stop() changes the generation and releases the tokens.
 */
#include "QuenmarNative/Controls/PointerDisplayMonitor.h"

#include "QuenmarNative/Controls/ScreenCoordinates.h"

#include "QuenmarDesktop/Linux/LinuxPlatform.h"
#include "QuenmarDesktop/Linux/X11Connection.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QThread>

namespace quenmar {

namespace {

// The application's own pointer movements, seen before any window handles them.
class MouseMoveFilter : public QObject
{
public:
    explicit MouseMoveFilter(std::function<void()> action)
        : m_action(std::move(action))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Each window's move comes once, to the window itself, not again to its children.
        if (event->type() == QEvent::MouseMove && watched->isWindowType())
            m_action();
        // Returning false lets the event travel on to its window; the filter merely observes.
        return false;
    }

private:
    std::function<void()> m_action;
};

} // namespace

std::optional<PointerDisplayMonitor::Operations> PointerDisplayMonitor::systemOperations()
{
    // Without the xcb platform or an X11 connection there are no operations to offer, and the
    // caller gets an empty optional.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !X11Connection::instance())
        return std::nullopt;
    Operations o;
    // The X pointer as the toolkit's own connection queries it, in its logical pixels.
    o.location = [] { return ScreenCoordinates::pointFromQt(QCursor::pos()); };
    o.addGlobal = [](quint64, std::function<void()> action) -> Token {
        const std::optional<quint64> reference = addPointerMotionMonitor(std::move(action));
        if (!reference)
            return nullptr;
        // The token owns a heap copy of the registration number, and its deleter unregisters the
        // monitor before freeing that number.
        return Token(new quint64(*reference), [](void *p) {
            auto *id = static_cast<quint64 *>(p);
            removePointerMotionMonitor(*id);
            delete id;
        });
    };
    o.addLocal = [](quint64, std::function<void()> action) -> Token {
        auto *filter = new MouseMoveFilter(std::move(action));
        QCoreApplication::instance()->installEventFilter(filter);
        // Deleting the filter is enough to uninstall it, since Qt drops a destroyed object from
        // the event filters.
        return Token(filter, [](void *p) { delete static_cast<MouseMoveFilter *>(p); });
    };
    // A token's owner releases it: dropping the last reference removes the monitor.
    o.remove = [](const Token &) {};
    return o;
}

PointerDisplayMonitor::PointerDisplayMonitor(Operations operations)
    : m_operations(std::move(operations))
{
}

PointerDisplayMonitor::~PointerDisplayMonitor()
{
    stop();
}

void PointerDisplayMonitor::start(std::function<void(QPointF)> changed)
{
    // Ending the previous run comes first, because stop() also clears m_changed and picks the
    // generation that the new handler captures below.
    stop();
    m_changed = std::move(changed);
    const QUuid generation = m_generation;
    const std::weak_ptr<PointerDisplayMonitor *> self = m_self;
    const auto handler = [self, generation] {
        Q_ASSERT_X(QThread::currentThread() == QCoreApplication::instance()->thread(), "PointerDisplayMonitor",
                   "pointer events arrive on the main thread");
        // m_self dies with the monitor, so a failed lock means the monitor is gone and must not be
        // touched.
        const auto alive = self.lock();
        if (!alive)
            return;
        PointerDisplayMonitor *monitor = *alive;
        if (monitor->m_generation != generation || !monitor->m_changed)
            return;
        monitor->m_changed(monitor->m_operations.location());
    };
    // Missing operations and null tokens are skipped, so monitorCount() reflects the registrations
    // that succeeded.
    for (const auto &add : {m_operations.addGlobal, m_operations.addLocal})
        if (add)
            if (Token token = add(eventMask, handler))
                m_monitors.append(std::move(token));
    // Calling the handler once gives the listener the starting position without waiting for a
    // movement.
    handler();
}

void PointerDisplayMonitor::stop()
{
    m_generation = QUuid::createUuid();
    m_changed = nullptr;
    // The list is moved to a local first, so m_monitors is already empty while the tokens are
    // removed. The local's destruction then drops these references, which is what unregisters the
    // system monitors.
    const QList<Token> monitors = std::exchange(m_monitors, {});
    for (const Token &token : monitors)
        if (m_operations.remove)
            m_operations.remove(token);
}

} // namespace quenmar
