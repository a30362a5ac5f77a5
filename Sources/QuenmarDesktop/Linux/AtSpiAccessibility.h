#pragma once

#include "QuenmarDesktop/AccessibleElement.h"
#include "QuenmarDesktop/DestinationObservation.h"

#include <QHash>

#include <functional>
#include <optional>

typedef struct _AtspiAccessible AtspiAccessible;

namespace quenmar {

// Other applications' accessibility trees through AT-SPI, in the attribute vocabulary the capture
// rules are written in. Main thread only: libatspi delivers its events through the GLib main loop
// that Qt's event dispatcher runs.
class AtSpiAccessibility
{
public:
    static AtSpiAccessibility &instance();

    // The session's accessibility switch (org.a11y.Status IsEnabled); false when the bus is gone.
    bool enabled();
    void setEnabled(bool on);

    void setTimeout(double seconds);
    // Drops the states read in the last few milliseconds, so the next read asks the application.
    void forgetCachedStates() { m_states.clear(); }
    AccessibleRead read(const AccessibleElement &element, const QString &attribute);
    AccessibleRead textInRange(const AccessibleElement &element, TextRange64 range);
    int setSelection(const AccessibleElement &element, TextRange64 range);
    std::pair<int, qint32> pid(const AccessibleElement &element);
    AccessibleElement applicationElement(qint32 pid);
    // The process of another application whose window says it is active (where the window system
    // names no process of its own, as on Wayland), else of one whose window has this title (a
    // window between two activations); none when no such window is found.
    std::optional<qint32> activeWindowPid(const QString &title = {});

    // Observation of one process's field and application, for DestinationObservation.
    DestinationObservation::Operations observationOperations();

private:
    AtSpiAccessibility();
    bool ready();
    AtspiAccessible *lookup(const AccessibleElement &element);
    AccessibleElement remember(AtspiAccessible *accessible);
    AtspiAccessible *focusedIn(AtspiAccessible *application);
    bool countsUtf16(AtspiAccessible *accessible);
    // States and roles, read at most once per element within a few milliseconds (states) or at all
    // (roles, which do not change): one capture asks for them several times.
    bool hasState(AtspiAccessible *accessible, int state);
    int roleOf(AtspiAccessible *accessible, int *error);
    // The readers of read(), by attribute.
    AccessibleRead readFocusedWindow(AtspiAccessible *a);
    AccessibleRead readRole(AtspiAccessible *a, bool subrole);
    AccessibleRead readEditableAncestor(AtspiAccessible *a);
    AccessibleRead readDocument(AtspiAccessible *a);
    AccessibleRead readText(AtspiAccessible *a, const QString &attribute);
    void received(const QString &type, AtspiAccessible *source, int detail1);
    static void onEvent(void *event, void *self);

    bool m_initialised = false;
    bool m_available = false;
    QHash<AccessibleElement, AtspiAccessible *> m_elements;
    QList<AccessibleElement> m_order;
    QHash<QString, AccessibleElement> m_lastFocused; // by bus name
    QHash<QString, bool> m_utf16;                    // by bus name
    QHash<AccessibleElement, std::pair<double, quint64>> m_states;
    QHash<AccessibleElement, int> m_roles;
    QHash<qint32, AccessibleElement> m_applications;
    std::optional<std::pair<double, bool>> m_enabledCache;

    struct Watch
    {
        DestinationObservation::Observer id;
        QString bus;
        DestinationObservation::Callback callback;
        QList<std::pair<AccessibleElement, QString>> notifications;
        bool attached = false;
    };
    QList<Watch> m_watches;
    DestinationObservation::Observer m_nextWatch = 1;
};

} // namespace quenmar
