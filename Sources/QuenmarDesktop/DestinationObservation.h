#pragma once

#include "QuenmarDesktop/AccessibleElement.h"

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

// Watches the captured field and its application for typing, caret moves and focus changes, and
// reports each as one change. Main thread only.
class DestinationObservation : public std::enable_shared_from_this<DestinationObservation>
{
public:
    enum class Change { selection, value, contentOrFocus };

    using Observer = quint64;
    using Callback = std::function<void(const QString &notification)>;

    struct Operations
    {
        // An observer of one process's accessibility events, delivered to the callback.
        std::function<int(qint32 pid, Callback callback, Observer &observer)> create;
        std::function<int(Observer, const AccessibleElement &element, const QString &notification)> add;
        std::function<void(Observer, const AccessibleElement &element, const QString &notification)> remove;
        std::function<void(Observer)> attach;
        std::function<void(Observer)> detach;
        // Window-manager events that move the user elsewhere (active window, workspace).
        std::function<std::function<void()>(std::function<void()> handler)> observeWorkspace;
    };

    // The stop operation, or none when observation could not be set up.
    static std::optional<std::function<void()>> start(qint32 pid, const AccessibleElement &field,
                                                      std::function<void(Change)> changed, Operations operations);

    // The application object of a process.
    static AccessibleElement applicationElement(qint32 pid, const AccessibleElement &field);

    ~DestinationObservation();
    void stop();

private:
    DestinationObservation() = default;

    struct Watched
    {
        bool onField;
        const char *notification;
        Change change;
    };
    static const Watched notifications[4];

    void receive(const QString &notification);

    Operations m_operations;
    std::optional<Observer> m_observer;
    AccessibleElement m_field;
    AccessibleElement m_application;
    std::function<void(Change)> m_changed;
    std::function<void()> m_stopWorkspace;
    bool m_stopped = false;
};

} // namespace quenmar
