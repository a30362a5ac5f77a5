/*
 * Binds the program's shortcuts through the desktop portal, turns its signals into dictation
 * commands and publishes what the desktop gave. bind() asks for the keys of the latest wish,
 * refresh() reads them again, and both report through publish(), as do the portal's own change and
 * close signals. The held flag pairs each press of the dictation key with one release, even when
 * the session ends in between.
 */
#include "QuenmarDesktop/Portal/PortalDictationKeys.h"

#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

namespace quenmar {

// These ids go out with the bind and come back in the pressed and released signals, so both sides
// must use the same constants.
const QString PortalDictationKeys::dictateID = QStringLiteral("dictate");
const QString PortalDictationKeys::toggleID = QStringLiteral("toggle");
const QString PortalDictationKeys::cancelID = QStringLiteral("cancel");
const QString PortalDictationKeys::hideID = QStringLiteral("hide");
const QString PortalDictationKeys::rewriteID = QStringLiteral("rewrite");

// Toggle, cancel and hide are in the list whatever the wish; the dictation and rewrite keys are
// left out when switched off. A wish with fn and commandShiftR gives five shortcuts, with
// Control_R and CTRL+SHIFT+r for those two, and a default wish gives three.
QList<PortalShortcut> portalShortcutsFor(PortalDictationKeys::Wish wish)
{
    QList<PortalShortcut> shortcuts;
    if (wish.modifier != DictationModifier::disabled)
        shortcuts.append({PortalDictationKeys::dictateID, QStringLiteral("Hold to dictate, tap for hands-free"),
                          wish.modifier == DictationModifier::fn ? QStringLiteral("Control_R") : QStringLiteral("Alt_R")});
    shortcuts.append({PortalDictationKeys::toggleID, QStringLiteral("Start or finish dictation"), QStringLiteral("CTRL+SHIFT+space")});
    // No wish for the cancel key: a global Escape would take it from every application.
    shortcuts.append({PortalDictationKeys::cancelID, QStringLiteral("Cancel dictation"), QString()});
    shortcuts.append({PortalDictationKeys::hideID, QStringLiteral("Hide Quenmar or bring it back"), QStringLiteral("CTRL+SHIFT+h")});
    if (wish.rewrite != RewriteShortcut::off)
        shortcuts.append({PortalDictationKeys::rewriteID, QStringLiteral("Voice rewrite of the selected text"),
                          wish.rewrite == RewriteShortcut::commandShiftR ? QStringLiteral("CTRL+SHIFT+r")
                                                                         : QStringLiteral("CTRL+ALT+r")});
    return shortcuts;
}

QList<PortalShortcut> portalSessionShortcutsFor(PortalDictationKeys::Wish wish)
{
    QList<PortalShortcut> shortcuts = portalShortcutsFor(wish);
    // Only the trigger of the dictation key differs. Ids and order stay the same, and with the
    // modifier disabled there is no such entry to change.
    for (PortalShortcut &shortcut : shortcuts) {
        if (shortcut.id == PortalDictationKeys::dictateID)
            shortcut.trigger = QStringLiteral("CTRL+ALT+space");
    }
    return shortcuts;
}

PortalDictationKeys::PortalDictationKeys(std::unique_ptr<PortalShortcuts> portal, std::shared_ptr<DesktopWays> ways,
                                         Commands commands, QObject *parent)
    : QObject(parent)
    , m_portal(std::move(portal))
    , m_ways(std::move(ways))
    , m_commands(std::move(commands))
{
    connect(m_portal.get(), &PortalShortcuts::pressed, this, [this](const QString &id) {
        // A repeated press while the key is held matches no branch and is dropped. press, toggle,
        // cancel and release are called unchecked, so the caller has to set them; hide and rewrite
        // may be empty.
        if (id == dictateID && !m_held) {
            m_held = true;
            m_commands.press();
        } else if (id == toggleID) {
            m_commands.toggle();
        } else if (id == cancelID) {
            m_commands.cancel();
        } else if (id == hideID && m_commands.hide) {
            m_commands.hide();
        } else if (id == rewriteID && !m_held && m_commands.rewrite) {
            // As with the X11 key: no rewrite while the dictation key is held.
            m_commands.rewrite();
        }
    });
    connect(m_portal.get(), &PortalShortcuts::released, this, [this](const QString &id) {
        // A release counts only after a press that is still held, so one that comes after
        // forgetHeld() does nothing.
        if (id == dictateID && std::exchange(m_held, false))
            m_commands.release();
    });
    connect(m_portal.get(), &PortalShortcuts::givenChanged, this, [this] {
        // Without a session an empty list would be published with no problem and would wipe out
        // the reason already shown.
        if (m_portal->sessionOpen())
            publish(m_portal->given(), {});
    });
    // A session the desktop ends while the key is down lets it go: the words said so far are kept.
    connect(m_portal.get(), &PortalShortcuts::closed, this, [this] {
        if (std::exchange(m_held, false))
            m_commands.release();
        publish({}, QStringLiteral("The desktop ended Quenmar's shortcuts."));
    });
}

void PortalDictationKeys::publish(const QList<PortalShortcut> &given, const QString &problem)
{
    // Starts from the current state so that the fields about the words, the desktop and its asking
    // survive. An empty `problem` means the portal is the way for the key, even if `given` holds
    // no trigger.
    DesktopWaysState state = m_ways->state();
    state.key = problem.isEmpty() ? DesktopWaysState::Key::portalShortcut : DesktopWaysState::Key::desktopCommand;
    state.given = given;
    state.keyProblem = problem;
    m_ways->set(state);
}

QCoro::Task<> PortalDictationKeys::bind(Wish wish)
{
    // One bind at a time, the last wish last: two at once would open two sessions.
    m_wanted = wish;
    // The running loop picks up the stored wish. If B and then C arrive while A is being bound, B
    // is overwritten and C is bound after A.
    if (m_binding)
        co_return;
    m_binding = true;
    while (m_wanted) {
        // Emptied before the waits, so a value found here on the next pass is a wish that came in
        // meanwhile.
        const Wish next = *std::exchange(m_wanted, std::nullopt);
        try {
            const bool available = co_await m_portal->available();
            if (!available) {
                publish({}, QStringLiteral("Its desktop portal has no global shortcuts."));
                break;
            }
            // Both lists go along: one for the bind itself, one for the options of the session.
            const QList<PortalShortcut> given = co_await m_portal->bind(portalShortcutsFor(next), portalSessionShortcutsFor(next));
            publish(given, {});
        } catch (const NativeIssue &issue) {
            publish({}, issue.message());
        } catch (...) {
            logEscapedFailure("binding the portal's shortcuts");
        }
    }
    m_binding = false;
}

QCoro::Task<> PortalDictationKeys::refresh()
{
    // With no session there is nothing to list, and the published state keeps its reason.
    if (!m_portal->sessionOpen())
        co_return;
    try {
        const QList<PortalShortcut> given = co_await m_portal->list();
        publish(given, {});
    } catch (const NativeIssue &issue) {
        // A failed listing does not mean the keys are lost: the last known ones are published and
        // the failure is only logged.
        publish(m_portal->given(), {});
        qCInfo(coreLog) << "The desktop portal did not list the shortcuts:" << issue.message();
    } catch (...) {
        logEscapedFailure("listing the portal's shortcuts");
    }
}

} // namespace quenmar
