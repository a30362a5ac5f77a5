#pragma once

#include "TestSupport/DesktopSession.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace quenmar::testing {

// KDE Plasma's own desktop portal on the session's KWin (DesktopSession::startKwin): the real
// xdg-desktop-portal frontend with xdg-desktop-portal-kde alone (XDG_CURRENT_DESKTOP "KDE"), an
// xdg-open of the tests' own that writes down what the backend opens, and a keyboard of the
// test's own through the portal's remote desktop (desktop_portal_keyboard.py). Its processes stop
// with it. The test sets XDG_CURRENT_DESKTOP "KDE" itself before its session starts any thread.
class KdePortal
{
public:
    static std::optional<QString> start(std::unique_ptr<KdePortal> &portal);
    ~KdePortal();

    // The keys, as evdev codes, go down in order / up in reverse order.
    bool down(const QList<int> &codes);
    bool up(const QList<int> &codes);
    // The shortcuts as KDE's backend lists them for the session `token` of the process `pid`
    // (ListShortcuts' trigger_description by id); empty where it has no such session.
    QList<std::pair<QString, QString>> shortcutsOf(qint64 pid, const QString &token);
    // Every address the backend gave xdg-open so far.
    QStringList opened() const;
    // The components kglobalaccel keeps, by their unique names.
    static QStringList globalShortcutComponents();

private:
    KdePortal() = default;
    std::optional<QString> launch();
    std::optional<QByteArray> answer(const QByteArray &line);

    QString m_directory;
    std::unique_ptr<ChildProcess> m_backend;
    std::unique_ptr<ChildProcess> m_frontend;
    std::unique_ptr<ChildProcess> m_keyboard;
};

// The evdev codes of a key as KDE writes it ("Ctrl+Alt+Space"); none for a name not in its table.
std::optional<QList<int>> evdevCodes(const QString &trigger);

} // namespace quenmar::testing
