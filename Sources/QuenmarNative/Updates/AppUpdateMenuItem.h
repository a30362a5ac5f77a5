#pragma once

#include <QAction>

#include <functional>

namespace quenmar {

class AppUpdater;

// The menu entry's decisions: its title follows the stage, and it acts only with an engine and
// while the model allows update interaction.
class AppUpdateMenuItemLogic
{
public:
    explicit AppUpdateMenuItemLogic(AppUpdater *updater) : m_updater(updater) {}

    QString title() const;
    bool enabled() const { return enabled(m_updater); }
    static bool enabled(const AppUpdater *updater);
    // Closes the menu first, then checks.
    void trigger(const std::function<void()> &dismiss);

private:
    AppUpdater *m_updater;
};

// One entry of a menu; dismiss closes the menu that holds it.
class AppUpdateMenuItem : public QAction
{
    Q_OBJECT
public:
    AppUpdateMenuItem(AppUpdater *updater, std::function<void()> dismiss, QObject *parent = nullptr);

    AppUpdateMenuItemLogic &logic() { return m_logic; }
    void render();

private:
    AppUpdateMenuItemLogic m_logic;
    std::function<void()> m_dismiss;
};

} // namespace quenmar
