#pragma once

#include <QList>
#include <QPointF>
#include <QUuid>

#include <any>
#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

// Tells a listener where the pointer is whenever it moves, over any application's window. Main
// thread only.
class PointerDisplayMonitor
{
public:
    using Token = std::shared_ptr<void>;
    // Mouse moved, and dragged with any button.
    static constexpr quint64 eventMask = 0x80000E0;

    struct Operations
    {
        // In global screen coordinates, y up from the bottom of the primary display.
        std::function<QPointF()> location;
        // A monitor of events delivered to other applications; none when there can be none.
        std::function<Token(quint64 mask, std::function<void()> action)> addGlobal;
        // A monitor of this application's own events.
        std::function<Token(quint64 mask, std::function<void()> action)> addLocal;
        std::function<void(const Token &)> remove;
    };
    // This desktop's: X11 raw motion, the application's own mouse events and the X pointer's
    // position; none without X11.
    static std::optional<Operations> systemOperations();

    explicit PointerDisplayMonitor(Operations operations);
    ~PointerDisplayMonitor();
    PointerDisplayMonitor(const PointerDisplayMonitor &) = delete;
    PointerDisplayMonitor &operator=(const PointerDisplayMonitor &) = delete;

    void start(std::function<void(QPointF)> changed);
    void stop();
    qsizetype monitorCount() const { return m_monitors.size(); }

private:
    Operations m_operations;
    QList<Token> m_monitors;
    QUuid m_generation = QUuid::createUuid();
    std::function<void(QPointF)> m_changed;
    std::shared_ptr<PointerDisplayMonitor *> m_self = std::make_shared<PointerDisplayMonitor *>(this);
};

} // namespace quenmar
