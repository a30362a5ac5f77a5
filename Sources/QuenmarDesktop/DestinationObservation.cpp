/*
 * Turns four accessibility notifications and the desktop's workspace events into a single stream
 * of Change values for one captured field. start() builds the object, subscribes, and hands back a
 * stop function that owns it, while the platform callbacks hold only weak pointers. Events pass
 * through receive(), which maps the notification name to a Change, and stop() undoes the
 * subscriptions once.
 */
#include "QuenmarDesktop/DestinationObservation.h"

namespace quenmar {

// The flag picks the element to subscribe on: true for the field itself, false for its application
// object. start(), receive() and stop() all walk this table, so a new row is added, mapped and
// removed without further code.
const DestinationObservation::Watched DestinationObservation::notifications[4] = {
    {true, "AXValueChanged", Change::value},
    {true, "AXSelectedTextChanged", Change::selection},
    {false, "AXFocusedUIElementChanged", Change::contentOrFocus},
    {false, "AXFocusedWindowChanged", Change::contentOrFocus},
};

AccessibleElement DestinationObservation::applicationElement(qint32 pid, const AccessibleElement &field)
{
    // The application object sits at the root path of the field's bus connection; the pid alone
    // names it when the field has no bus.
    if (field.bus.isEmpty())
        return {QStringLiteral("pid:") + QString::number(pid), QStringLiteral("/org/a11y/atspi/accessible/root")};
    return {field.bus, QStringLiteral("/org/a11y/atspi/accessible/root")};
}

std::optional<std::function<void()>> DestinationObservation::start(qint32 pid, const AccessibleElement &field,
                                                                    std::function<void(Change)> changed,
                                                                    Operations operations)
{
    std::shared_ptr<DestinationObservation> self(new DestinationObservation);
    self->m_operations = std::move(operations);
    self->m_field = field;
    self->m_application = applicationElement(pid, field);
    self->m_changed = std::move(changed);

    std::weak_ptr<DestinationObservation> weak = self;
    Observer observer = 0;
    const int created = self->m_operations.create(
        pid,
        [weak](const QString &notification) {
            if (auto strong = weak.lock())
                strong->receive(notification);
        },
        observer);
    // With m_observer still unset, the destructor's stop() has nothing to remove or detach.
    if (created != AccessibilityError::success)
        return std::nullopt;
    self->m_observer = observer;
    for (const Watched &watched : notifications) {
        const AccessibleElement &element = watched.onField ? self->m_field : self->m_application;
        if (self->m_operations.add(observer, element, QString::fromLatin1(watched.notification))
            != AccessibilityError::success) {
            // One refused notification gives up the whole observation; stop() asks for removal of
            // all four, including those not yet added.
            self->stop();
            return std::nullopt;
        }
    }
    self->m_operations.attach(observer);
    self->m_stopWorkspace = self->m_operations.observeWorkspace([weak] {
        if (auto strong = weak.lock(); strong && !strong->m_stopped)
            strong->m_changed(Change::contentOrFocus);
    });
    // The lambda holds the strong reference, so dropping its last copy also ends the observation,
    // through the destructor.
    return std::function<void()>([self] { self->stop(); });
}

DestinationObservation::~DestinationObservation()
{
    stop();
}

void DestinationObservation::receive(const QString &notification)
{
    if (m_stopped)
        return;
    // A name outside the table is reported as contentOrFocus.
    Change change = Change::contentOrFocus;
    for (const Watched &watched : notifications) {
        if (notification == QLatin1StringView(watched.notification))
            change = watched.change;
    }
    m_changed(change);
}

void DestinationObservation::stop()
{
    if (m_stopped)
        return;
    // Set before anything is removed, so an event delivered during the teardown is ignored and a
    // second call returns at once.
    m_stopped = true;
    if (m_observer) {
        for (const Watched &watched : notifications) {
            const AccessibleElement &element = watched.onField ? m_field : m_application;
            m_operations.remove(*m_observer, element, QString::fromLatin1(watched.notification));
        }
        m_operations.detach(*m_observer);
        m_observer.reset();
    }
    if (auto stopWorkspace = std::exchange(m_stopWorkspace, {}))
        stopWorkspace();
}

} // namespace quenmar
