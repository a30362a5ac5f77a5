#pragma once

#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"

#include <QObject>
#include <QPalette>
#include <QVariant>

#include <optional>

class QDBusConnection;
class QDBusVariant;
class QWidget;

namespace quenmar {

// The desktop's appearance as the workspace follows it: light or dark from the settings portal's
// "color-scheme" (1 dark, 2 light), else from the system palette's window lightness; reduced
// motion from the desktop's "enable-animations". Signals every change.
class WorkspaceAppearance : public QObject
{
    Q_OBJECT
public:
    // Reads the desktop portal on the session bus.
    explicit WorkspaceAppearance(QObject *parent = nullptr);
    // Reads the portal named `service` on `bus`; the tests' own stand-in.
    WorkspaceAppearance(const QDBusConnection &bus, const QString &service, QObject *parent = nullptr);
    ~WorkspaceAppearance() override;

    // The process's one appearance, made on first use on the main thread.
    static WorkspaceAppearance *shared();

    WorkspaceScheme scheme() const;
    bool isDark() const { return scheme() == WorkspaceScheme::dark; }
    bool reduceMotion() const { return m_reduceMotion; }
    QColor color(const WorkspaceAdaptiveColor &color) const { return color.resolve(scheme()); }
    // The window palette drawn from the workspace colours for the current scheme.
    QPalette palette() const;
    static QPalette palette(WorkspaceScheme scheme);

    // The scheme a portal value asks for: none when the desktop has no preference or the value
    // is not a number it defines.
    static std::optional<WorkspaceScheme> schemeFromPortal(const QVariant &value);
    // Dark when the palette's window colour is darker than the middle grey.
    static WorkspaceScheme schemeFromPalette(const QPalette &palette);

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void readPortal();
    void take(const QString &group, const QString &key, const QVariant &value);
    void update(std::optional<WorkspaceScheme> portal, WorkspaceScheme fallback, bool reduceMotion);

    QString m_connection;
    QString m_service;
    std::optional<WorkspaceScheme> m_portal;
    WorkspaceScheme m_fallback = WorkspaceScheme::light;
    bool m_reduceMotion = false;
};

} // namespace quenmar
