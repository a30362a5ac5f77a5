/*
 * Turns a DesktopWaysState into the sentences that tell the user how the dictation key is heard
 * and how words reach a field. desktopNamed and portalAsking work out enum values from a desktop
 * name list and a version number, while the other functions only read a finished state.
 * keyWaySentence picks its wording through desktopGaveKey, and wordsWaySentence takes its
 * permission clause from askingClause. Nothing is kept between calls.
 */
#include "QuenmarDesktop/Portal/DesktopWays.h"

#include "QuenmarDesktop/Portal/PortalDictationKeys.h"

namespace quenmar {

// One entry with a trigger is enough, provided it is neither the hide nor the rewrite key. If hide
// has "F9" and the dictation entry has an empty trigger, the answer is false, and keyWaySentence
// then asks the user to bind a key.
bool desktopGaveKey(const DesktopWaysState &state)
{
    if (state.key != DesktopWaysState::Key::portalShortcut)
        return false;
    // The hide and voice rewrite keys start no dictation.
    for (const PortalShortcut &shortcut : state.given)
        if (!shortcut.trigger.isEmpty() && shortcut.id != PortalDictationKeys::hideID
            && shortcut.id != PortalDictationKeys::rewriteID)
            return true;
    return false;
}

DesktopWaysState::Desktop desktopNamed(const QString &currentDesktop)
{
    // The value is a colon-separated list, searched in order: "ubuntu:GNOME" skips the unknown
    // "ubuntu" and gives gnome. The first recognised name wins, and an empty value has no names,
    // so it ends as other.
    const QStringList names = currentDesktop.split(u':', Qt::SkipEmptyParts);
    for (const QString &name : names) {
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return DesktopWaysState::Desktop::plasma;
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return DesktopWaysState::Desktop::gnome;
    }
    return DesktopWaysState::Desktop::other;
}

DesktopWaysState::Asking portalAsking(DesktopWaysState::Desktop desktop, std::optional<uint> version)
{
    // Without a version nothing is assumed, not even on Plasma, and askingClause then says only
    // that the desktop may ask.
    if (!version)
        return DesktopWaysState::Asking::unknown;
    // The version is tested before the desktop, so version 2 gives once on Plasma too. Version 1
    // gives never on Plasma and eachStart elsewhere.
    if (*version >= 2)
        return DesktopWaysState::Asking::once;
    // Plasma 5.27's backend starts a keyboard-only session without a dialog ("Only stream input").
    return desktop == DesktopWaysState::Desktop::plasma ? DesktopWaysState::Asking::never
                                                        : DesktopWaysState::Asking::eachStart;
}

// An empty result has three causes: the key does not come through the portal, no entry has this
// id, or the entry has no trigger yet. Callers that must tell these apart have to look at the
// state itself.
QString givenTrigger(const DesktopWaysState &state, const QString &id)
{
    if (state.key != DesktopWaysState::Key::portalShortcut)
        return {};
    for (const PortalShortcut &shortcut : state.given)
        if (shortcut.id == id)
            return shortcut.trigger;
    return {};
}

// The sentences that ask for a key binding end in a colon because the command itself is not part
// of the returned text; whoever shows them puts it after.
QString keyWaySentence(const DesktopWaysState &state)
{
    const bool plasma = state.desktop == DesktopWaysState::Desktop::plasma;
    switch (state.key) {
    case DesktopWaysState::Key::x11Grab:
        return QStringLiteral("Quenmar hears the dictation key itself (an X11 key grab).");
    case DesktopWaysState::Key::portalShortcut:
        // The test is for a usable dictation key, not for an empty list: shortcuts may have been
        // accepted while their triggers are still blank.
        if (!desktopGaveKey(state))
            return plasma ? QStringLiteral("KDE Plasma took Quenmar's shortcuts (the desktop portal's global shortcuts) "
                                           "but has given them no key yet. Give them keys in System Settings \u2192 "
                                           "Shortcuts, under Quenmar, or bind a key to this command there:")
                          : QStringLiteral("Your desktop took Quenmar's shortcuts through its global shortcuts (the "
                                           "desktop portal) but gave them no key. Bind a key to this command in your "
                                           "desktop's keyboard settings:");
        return QStringLiteral("Your desktop hears the dictation key and tells Quenmar through its global shortcuts "
                              "(the desktop portal). ")
            + (plasma ? QStringLiteral("Change the keys in System Settings \u2192 Shortcuts, under Quenmar.")
                      : QStringLiteral("Change the keys in your desktop's shortcut settings."));
    // Leaves the switch for the sentence built below in up to three parts: who gives no shortcut,
    // the problem if there is one, and where to bind a key.
    case DesktopWaysState::Key::desktopCommand:
        break;
    }
    QString sentence = state.desktop == DesktopWaysState::Desktop::gnome
        ? QStringLiteral("GNOME gives Quenmar no global shortcut.")
        : QStringLiteral("Your desktop gives Quenmar no global shortcut.");
    // Only this path reports keyProblem; the returns above leave it out. The joining space is
    // added here, so the problem text needs none of its own.
    if (!state.keyProblem.isEmpty())
        sentence += u' ' + state.keyProblem;
    switch (state.desktop) {
    case DesktopWaysState::Desktop::gnome:
        return sentence + QStringLiteral(" Add a custom shortcut that runs this command in Settings \u2192 Keyboard "
                                         "\u2192 View and Customize Shortcuts \u2192 Custom Shortcuts:");
    case DesktopWaysState::Desktop::plasma:
        return sentence + QStringLiteral(" Bind a key to this command in System Settings \u2192 Shortcuts:");
    case DesktopWaysState::Desktop::other:
        break;
    }
    return sentence + QStringLiteral(" Bind a key to this command in your desktop's keyboard settings:");
}

namespace {

// Whether the desktop asks before the words go in, as the end of the words' sentence.
QString askingClause(DesktopWaysState::Asking asking)
{
    // Each clause starts in lower case because it follows a semicolon in wordsWaySentence, and
    // ends with a full stop, which is why the text after it there begins with a space.
    switch (asking) {
    case DesktopWaysState::Asking::never:
        return QStringLiteral("your desktop lets it without asking.");
    case DesktopWaysState::Asking::eachStart:
        return QStringLiteral("your desktop asks you to allow it once each time Quenmar starts.");
    case DesktopWaysState::Asking::once:
        return QStringLiteral("your desktop asks you once to allow it and keeps your answer.");
    case DesktopWaysState::Asking::unknown:
        break;
    }
    return QStringLiteral("your desktop may ask you to allow it first.");
}

} // namespace

QString wordsWaySentence(const DesktopWaysState &state)
{
    QString sentence;
    // Only the two portal ways read state.asking; for the others its value has no effect on the
    // sentence.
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
                                  "(the desktop portal) presses; ")
            + askingClause(state.asking)
            + QStringLiteral(" Your clipboard comes back afterwards, and terminals get no pasted words.");
        break;
    case DesktopWaysState::Words::portalTyping:
        sentence = QStringLiteral("Words are typed through your desktop's remote control (the desktop portal); ")
            + askingClause(state.asking)
            + QStringLiteral(" Your clipboard is left alone, and terminals get no typed words.");
        break;
    case DesktopWaysState::Words::copyOnly:
        sentence = QStringLiteral("Words are saved in History, ready to copy with Copy and paste with Ctrl+V.");
        break;
    }
    // Unlike keyProblem, this is appended whichever way was chosen, so a fallback such as copyOnly
    // can carry its reason.
    if (!state.wordsProblem.isEmpty())
        sentence += u' ' + state.wordsProblem;
    return sentence;
}

// Lists every entry in its given order, the hide and rewrite keys included, and does not look at
// state.key as givenTrigger does. An entry described as "Dictate" without a trigger reads
// "Dictate: no key given yet".
QStringList givenShortcutLines(const DesktopWaysState &state)
{
    QStringList lines;
    for (const PortalShortcut &shortcut : state.given)
        lines << shortcut.description + QStringLiteral(": ")
                     + (shortcut.trigger.isEmpty() ? QStringLiteral("no key given yet") : shortcut.trigger);
    return lines;
}

} // namespace quenmar
