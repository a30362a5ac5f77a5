/*
 * Works out the light or dark scheme and the reduced-motion setting from the desktop portal over
 * D-Bus, with the application palette as the fallback for the scheme. Construction takes the
 * palette's answer first, so scheme() is usable at once, then subscribes to changes and sends
 * asynchronous reads. Replies and change signals meet in take, and palette changes arrive through
 * eventFilter. Both routes end in update, which stores the new state and emits changed() only if
 * the outcome differs.
 */
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>

namespace quenmar {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");
// A portal that does not answer within this leaves the palette's answer standing.
constexpr int portalTimeoutMs = 1000;

// Read answers a variant holding the value's variant; a signal carries the value's variant alone.
QVariant unwrap(QVariant value)
{
    // A Read reply of 1 inside two variants takes two passes, while a signal's value needs none.
    // The bound ends the loop on deeper nesting, and what is still wrapped is then refused by the
    // type checks of the callers.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Tests the stored type rather than whether it converts, so a string "1" or a boolean is not taken
// for a scheme number.
bool isInteger(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

WorkspaceAppearance::WorkspaceAppearance(QObject *parent)
    : WorkspaceAppearance(QDBusConnection::sessionBus(), portalService, parent)
{
}

// Only the bus's name is stored; a QDBusConnection made from that name later refers to the same
// connection.
WorkspaceAppearance::WorkspaceAppearance(const QDBusConnection &bus, const QString &service, QObject *parent)
    : QObject(parent), m_connection(bus.name()), m_service(service),
      m_fallback(schemeFromPalette(QGuiApplication::palette()))
{
    // Installed before the bus check, so palette changes are still followed when there is no
    // session bus.
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
    if (!bus.isConnected())
        return;
    // The change signal's slot takes a variant: its type must be known before the slot is matched,
    // or the bus drops every change without a word.
    qRegisterMetaType<QDBusVariant>();
    QDBusConnection connection(m_connection);
    // Subscribing comes before reading, so a change made between the two steps is not missed.
    connection.connect(m_service, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                       SLOT(settingChanged(QString, QString, QDBusVariant)));
    readPortal();
}

WorkspaceAppearance::~WorkspaceAppearance()
{
    QDBusConnection connection(m_connection);
    if (connection.isConnected())
        connection.disconnect(m_service, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                              SLOT(settingChanged(QString, QString, QDBusVariant)));
}

WorkspaceAppearance *WorkspaceAppearance::shared()
{
    Q_ASSERT_X(QCoreApplication::instance(), "WorkspaceAppearance::shared", "the appearance needs the application");
    // The application owns the object and destroys it, so the pointer must not be used after the
    // application is gone.
    static WorkspaceAppearance *appearance = new WorkspaceAppearance(QCoreApplication::instance());
    return appearance;
}

WorkspaceScheme WorkspaceAppearance::scheme() const
{
    return m_portal.value_or(m_fallback);
}

QPalette WorkspaceAppearance::palette() const
{
    return palette(scheme());
}

QPalette WorkspaceAppearance::palette(WorkspaceScheme scheme)
{
    namespace C = WorkspaceColor;
    const auto c = [scheme](const WorkspaceAdaptiveColor &color) { return color.resolve(scheme); };
    QPalette p;
    // QPalette keeps separate colours for each group, so all three are filled; a skipped group
    // would keep its default colours.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? c(C::secondary) : c(C::ink);
        p.setColor(group, QPalette::Window, c(C::canvas));
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, c(C::surface));
        p.setColor(group, QPalette::AlternateBase, c(C::canvas));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, c(C::surface));
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, c(C::onAction));
        p.setColor(group, QPalette::PlaceholderText, c(C::secondary));
        p.setColor(group, QPalette::ToolTipBase, c(C::surface));
        p.setColor(group, QPalette::ToolTipText, c(C::ink));
        p.setColor(group, QPalette::Highlight, disabled ? c(C::line) : c(C::buttonAccent));
        p.setColor(group, QPalette::HighlightedText, c(C::onAction));
        p.setColor(group, QPalette::Link, c(C::accent));
        p.setColor(group, QPalette::LinkVisited, c(C::accent));
        // Fusion draws its frames and bevels from these.
        p.setColor(group, QPalette::Light, c(C::surface));
        p.setColor(group, QPalette::Midlight, c(C::line));
        p.setColor(group, QPalette::Mid, c(C::line));
        // A factor of 130 divides the colour's HSV value by 1.3, so 208 becomes 160.
        p.setColor(group, QPalette::Dark, c(C::line).darker(130));
        p.setColor(group, QPalette::Shadow, c(C::ink));
    }
    return p;
}

std::optional<WorkspaceScheme> WorkspaceAppearance::schemeFromPortal(const QVariant &value)
{
    const QVariant v = unwrap(value);
    // A value of another type gives no scheme, as do numbers other than 1 and 2, which leaves the
    // decision to the palette.
    if (!isInteger(v))
        return std::nullopt;
    switch (v.toLongLong()) {
    case 1:
        return WorkspaceScheme::dark;
    case 2:
        return WorkspaceScheme::light;
    default:
        return std::nullopt;
    }
}

WorkspaceScheme WorkspaceAppearance::schemeFromPalette(const QPalette &palette)
{
    // The bound is strict: a lightness of 127 is dark and 128 is light.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128 ? WorkspaceScheme::dark
                                                                                : WorkspaceScheme::light;
}

bool WorkspaceAppearance::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application sees the events of other objects too, so the watched object is
    // checked as well. While a portal scheme is held, this changes only the fallback and nothing
    // is emitted.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
        update(m_portal, schemeFromPalette(QGuiApplication::palette()), m_reduceMotion);
    return QObject::eventFilter(watched, event);
}

void WorkspaceAppearance::readPortal()
{
    QDBusConnection connection(m_connection);
    for (const auto &[group, key] : {std::pair{appearanceGroup, colorSchemeKey}, std::pair{interfaceGroup, animationsKey}}) {
        QDBusMessage call = QDBusMessage::createMethodCall(m_service, portalPath, settingsInterface, QStringLiteral("Read"));
        call << group << key;
        // The call does not block, and the watcher is a child of this object, so a reply arriving
        // after destruction calls nothing.
        auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(call, portalTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, group, key](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            // An absent portal, an unknown key or a time-out leave the palette's answer.
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                take(group, key, reply.arguments().constFirst());
        });
    }
}

void WorkspaceAppearance::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    take(group, key, value.variant());
}

// Common end of replies and change signals; settings other than the two followed here are ignored.
void WorkspaceAppearance::take(const QString &group, const QString &key, const QVariant &value)
{
    if (group == appearanceGroup && key == colorSchemeKey) {
        // An answer without a scheme clears m_portal rather than keeping the earlier one, so the
        // palette decides again.
        update(schemeFromPortal(value), m_fallback, m_reduceMotion);
    } else if (group == interfaceGroup && key == animationsKey) {
        // A value that is not a boolean leaves the motion setting as it was. The meaning is
        // inverted on storing: animations enabled means motion is not reduced.
        const QVariant v = unwrap(value);
        if (v.metaType() == QMetaType::fromType<bool>())
            update(m_portal, m_fallback, !v.toBool());
    }
}

void WorkspaceAppearance::update(std::optional<WorkspaceScheme> portal, WorkspaceScheme fallback, bool reduceMotion)
{
    // The effective scheme has to be read before the members are overwritten. Comparing it, not
    // the members, avoids needless signals: with the portal at dark, a fallback going from light
    // to dark emits nothing.
    const WorkspaceScheme before = scheme();
    const bool motionBefore = m_reduceMotion;
    m_portal = portal;
    m_fallback = fallback;
    m_reduceMotion = reduceMotion;
    if (scheme() != before || m_reduceMotion != motionBefore)
        Q_EMIT changed();
}

} // namespace quenmar
