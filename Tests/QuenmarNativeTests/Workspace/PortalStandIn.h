#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QVariantMap>

namespace quenmar::testing {

// The desktop settings portal as the workspace reads it, registered on a private bus. It answers
// Read with the value wrapped twice, as the real portal does, or stays silent when told to.
class PortalStandIn : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit PortalStandIn(const QDBusConnection &bus) : m_bus(bus) {}
    bool publish(const QString &service)
    {
        qRegisterMetaType<QDBusVariant>(); // before the signal is exported

        return m_bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
            && m_bus.registerService(service);
    }

    QHash<QString, QVariant> values; // "group/key" → value
    bool silent = false;
    int reads = 0;

    void change(const QString &group, const QString &key, const QVariant &value)
    {
        values.insert(group + u'/' + key, value);
        Q_EMIT SettingChanged(group, key, QDBusVariant(value));
    }

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        ++reads;
        if (silent) {
            setDelayedReply(true);
            return {};
        }
        const auto it = values.constFind(group + u'/' + key);
        if (it == values.constEnd()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*it)));
    }
    QVariantMap ReadAll(const QStringList &) { return {}; }

Q_SIGNALS:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    QDBusConnection m_bus;
};

} // namespace quenmar::testing
