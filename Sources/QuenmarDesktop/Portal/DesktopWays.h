#pragma once

#include "QuenmarDesktop/Portal/PortalShortcuts.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quenmar {

// How the desktop the program runs on hears the dictation key and takes the words, as Settings
// says it: found once at start and updated as the desktop answers.
struct DesktopWaysState
{
    enum class Key { x11Grab, portalShortcut, desktopCommand };
    enum class Words { accessibility, clipboardPaste, portalPaste, portalTyping, copyOnly };
    // Whose settings give the portal's shortcuts their keys.
    enum class Desktop { other, plasma, gnome };
    // What the desktop's remote control asks before the first words go in: nothing (KDE Plasma 5.27,
    // keyboard only), once each start (portal 1.16 keeps no consent), once for good (a restore token).
    enum class Asking { unknown, never, eachStart, once };

    Key key = Key::x11Grab;
    Words words = Words::accessibility;
    QList<PortalShortcut> given;  // the portal's shortcuts as the desktop bound them
    QString keyProblem;           // why the portal gave no shortcut, when it gave none
    QString wordsProblem;         // why the words are only copied, when they are
    bool canAskAgain = false;     // the user refused the desktop's question; Settings offers it again
    Desktop desktop = Desktop::other;
    Asking asking = Asking::unknown;

    friend bool operator==(const DesktopWaysState &, const DesktopWaysState &) = default;
};

// The line to bind in the desktop's keyboard settings where no key reaches the program.
inline QString desktopDictationCommand() { return QStringLiteral("quenmar --dictation toggle"); }
// The same for the hide key and the voice rewrite key.
inline QString desktopHideCommand() { return QStringLiteral("quenmar --hide"); }
inline QString desktopRewriteCommand() { return QStringLiteral("quenmar --rewrite"); }

// Whether the desktop's global shortcuts gave any of the program's dictation shortcuts a key. KDE
// Plasma 5.27 answers a bind with none and leaves the keys to its own shortcut settings.
bool desktopGaveKey(const DesktopWaysState &state);

// The desktop named by XDG_CURRENT_DESKTOP ("KDE", "ubuntu:GNOME").
DesktopWaysState::Desktop desktopNamed(const QString &currentDesktop);
// What the portal's remote control asks on `desktop`, by the portal's RemoteDesktop version: from
// version 2 a restore token keeps the answer; KDE Plasma's backend asks nothing for the keyboard alone.
DesktopWaysState::Asking portalAsking(DesktopWaysState::Desktop desktop, std::optional<uint> version);

// The key the desktop gave the shortcut `id`, in its own words; empty where it gave none.
QString givenTrigger(const DesktopWaysState &state, const QString &id);

// The sentences of Settings for `state`: how the key is heard, how the words are delivered.
QString keyWaySentence(const DesktopWaysState &state);
QString wordsWaySentence(const DesktopWaysState &state);
// The given shortcuts as Settings lists them: "Hold to dictate: Ctrl+Alt+Space", or "not bound".
QStringList givenShortcutLines(const DesktopWaysState &state);

// The published ways; main thread only.
class DesktopWays : public QObject
{
    Q_OBJECT
public:
    const DesktopWaysState &state() const { return m_state; }
    void set(const DesktopWaysState &state)
    {
        if (state == m_state)
            return;
        m_state = state;
        Q_EMIT changed();
    }
    // Settings shows the shortcuts: what the desktop gives is read again.
    void requestRefresh() { Q_EMIT refreshRequested(); }
    // The user asks for the desktop's question again.
    void askAgain() { Q_EMIT askAgainRequested(); }

Q_SIGNALS:
    void changed();
    void refreshRequested();
    void askAgainRequested();

private:
    DesktopWaysState m_state;
};

} // namespace quenmar
