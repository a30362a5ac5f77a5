#include "QuenmarDesktop/Portal/DesktopWays.h"

namespace quenmar {

bool desktopGaveKey(const DesktopWaysState &state)
{
    if (state.key != DesktopWaysState::Key::portalShortcut)
        return false;
    for (const PortalShortcut &shortcut : state.given)
        if (!shortcut.trigger.isEmpty())
            return true;
    return false;
}

QString keyWaySentence(const DesktopWaysState &state)
{
    switch (state.key) {
    case DesktopWaysState::Key::x11Grab:
        return QStringLiteral("Quenmar hears the dictation key itself (an X11 key grab).");
    case DesktopWaysState::Key::portalShortcut:
        if (!desktopGaveKey(state))
            return QStringLiteral("Your desktop took Quenmar's shortcuts through its global shortcuts (the desktop "
                                  "portal) but has given them no key yet. Give them keys in your desktop's shortcut "
                                  "settings (on KDE Plasma, its Shortcuts page), or bind a key to this command in its "
                                  "keyboard settings:");
        return QStringLiteral("Your desktop hears the dictation key and tells Quenmar through its global shortcuts "
                              "(the desktop portal). Change the keys in your desktop's settings.");
    case DesktopWaysState::Key::desktopCommand:
        break;
    }
    QString sentence = QStringLiteral("Your desktop gives Quenmar no global shortcut.");
    if (!state.keyProblem.isEmpty())
        sentence += u' ' + state.keyProblem;
    return sentence + QStringLiteral(" Bind a key to this command in your desktop's keyboard settings:");
}

QString wordsWaySentence(const DesktopWaysState &state)
{
    QString sentence;
    switch (state.words) {
    case DesktopWaysState::Words::accessibility:
        sentence = QStringLiteral("Words go into the field through accessibility (AT-SPI), or through the clipboard and "
                                  "a paste where the field does not offer it; your clipboard comes back afterwards.");
        break;
    case DesktopWaysState::Words::clipboardPaste:
        sentence = QStringLiteral("Words go in through the clipboard and a paste; your clipboard comes back afterwards.");
        break;
    case DesktopWaysState::Words::portalPaste:
        sentence = QStringLiteral("Words go in through the clipboard and a paste that your desktop's remote control "
                                  "(the desktop portal) presses; it asks you once to allow it. Your clipboard comes "
                                  "back afterwards, and terminals get no pasted words.");
        break;
    case DesktopWaysState::Words::portalTyping:
        sentence = QStringLiteral("Words are typed through your desktop's remote control (the desktop portal), which "
                                  "asks you once to allow it. Your clipboard is left alone, and terminals get no "
                                  "typed words.");
        break;
    case DesktopWaysState::Words::copyOnly:
        sentence = QStringLiteral("Words are saved in History, ready to copy with Copy and paste with Ctrl+V.");
        break;
    }
    if (!state.wordsProblem.isEmpty())
        sentence += u' ' + state.wordsProblem;
    return sentence;
}

QStringList givenShortcutLines(const DesktopWaysState &state)
{
    QStringList lines;
    for (const PortalShortcut &shortcut : state.given)
        lines << shortcut.description + QStringLiteral(": ")
                     + (shortcut.trigger.isEmpty() ? QStringLiteral("no key given yet") : shortcut.trigger);
    return lines;
}

} // namespace quenmar
