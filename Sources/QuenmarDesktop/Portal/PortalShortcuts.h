#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace quenmar {

// One shortcut as we ask for it and as the desktop gave it: `trigger` is our wish
// (preferred_trigger, "CTRL+SHIFT+space") in a request and the desktop's own words for the key it
// bound (trigger_description) in an answer; empty where it bound none.
struct PortalShortcut
{
    QString id;
    QString description;
    QString trigger;
    friend bool operator==(const PortalShortcut &, const PortalShortcut &) = default;
};

// The held key through the desktop portal's global shortcuts: one session for the program's life,
// bound again when the user changes a shortcut. Press and release come as `pressed` and `released`
// for the ids we bound, nothing else. Main thread only.
//
// The session's token is the same at every start (`sessionToken`): KDE Plasma names its shortcut
// set after it, so a key given once stays Quenmar's. The shortcuts go with CreateSession, where
// Plasma 5.27 reads them (others ignore the option), and with BindShortcuts only where the
// desktop did not take them there: Plasma's BindShortcuts only opens its Shortcuts settings.
class PortalShortcuts : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        std::chrono::milliseconds answer{10'000}; // a request without a dialog
        std::chrono::milliseconds dialog{120'000}; // one the desktop may ask the user about
    };

    explicit PortalShortcuts(QDBusConnection bus, QObject *parent = nullptr) : PortalShortcuts(bus, Limits{}, parent) {}
    PortalShortcuts(QDBusConnection bus, Limits limits, QObject *parent = nullptr);
    ~PortalShortcuts() override;

    // Whether the desktop's portal offers global shortcuts at all (GNOME before 48 and the wlroots
    // portal do not).
    QCoro::Task<bool> available();
    // Binds `wanted` (opening the session first when none is open, with `atCreate` or else
    // `wanted` in its options) and answers what the desktop gave; a refusal or a portal that does
    // not answer is a NativeIssue. Where the desktop took the shortcuts with the session, a later
    // bind only reads what it gives: the keys are then the desktop's to change.
    QCoro::Task<QList<PortalShortcut>> bind(QList<PortalShortcut> wanted, QList<PortalShortcut> atCreate = {});
    // What the desktop gives now: the user may have changed it in the desktop's settings.
    QCoro::Task<QList<PortalShortcut>> list();
    bool sessionOpen() const { return !m_session.isEmpty(); }
    // Whether the desktop took the shortcuts with the session (Plasma 5.27) rather than by a bind.
    bool boundAtCreate() const { return m_boundAtCreate; }
    static QString sessionToken() { return QStringLiteral("quenmar"); }
    const QList<PortalShortcut> &given() const { return m_given; }
    void close();

Q_SIGNALS:
    void pressed(const QString &id);
    void released(const QString &id);
    // The desktop changed the keys (its settings), or the session ended (`given` is empty then).
    void givenChanged();
    void closed();

private Q_SLOTS:
    void activatedMessage(const QDBusMessage &message);
    void deactivatedMessage(const QDBusMessage &message);
    void changedMessage(const QDBusMessage &message);
    void sessionClosed();

private:
    QCoro::Task<> openSession(const QList<PortalShortcut> &atCreate);
    std::optional<QString> boundID(const QDBusMessage &message) const;
    void forget();

    QDBusConnection m_bus;
    Limits m_limits;
    QString m_session;
    QList<PortalShortcut> m_wanted;
    QList<PortalShortcut> m_given;
    bool m_boundAtCreate = false;
};

// The shortcut list the portal writes (a(sa{sv})); none where the value has another shape.
std::optional<QList<PortalShortcut>> portalShortcutList(const QVariant &value);

} // namespace quenmar
