/*
 * Puts the state of the shortcuts into words: key labels, the reason a dictation key does not
 * work, and the hint and description built on them. Where keyIsTheDesktops() holds, the names come
 * from what the desktop gave and can be empty; elsewhere they are the app's own keys.
 * dictationShortcutReason() is the decision that the hint and the description share: with a reason
 * they name the obstacle, without one they tell how to use the key.
 */
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarDesktop/Portal/DesktopWays.h"
#include "QuenmarDesktop/Portal/PortalDictationKeys.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// These carry no final full stop: the hint shows them bare, and the description adds the stop to
// those it uses.
const QString switchOff = QStringLiteral("The desktop's accessibility switch is off");
const QString hotkeysTaken = QStringLiteral("Ctrl+Shift+Space or Ctrl+Shift+H is used by another app");
const QString waitingForUnlock = QStringLiteral("Waiting for the screen to unlock");
const QString secureInputOn = QStringLiteral("Secure input is on in the current app");

// The key the desktop gave the portal's shortcut `id` (Wayland); empty where it gave none.
QString givenKey(const Services &services, const QString &id)
{
    return services.desktopWays ? givenTrigger(services.desktopWays->state(), id) : QString();
}

} // namespace

bool AppModel::desktopHearsKey() const
{
    return m_services.desktopWays && desktopGaveKey(m_services.desktopWays->state());
}

// Prefers the key to hold and falls back on the start-or-finish key. With the modifier disabled
// only the second is looked up, and the label is empty if the desktop gave no such key.
QString AppModel::dictationKeyLabel() const
{
    const DictationModifier modifier = m_settings.settings.dictationModifier;
    if (!keyIsTheDesktops())
        return shortcutLabel(modifier);
    // On Wayland no key of our own is heard: only what the desktop gave is a key to name.
    if (modifier != DictationModifier::disabled)
        if (QString held = givenKey(m_services, PortalDictationKeys::dictateID); !held.isEmpty())
            return held;
    return givenKey(m_services, PortalDictationKeys::toggleID);
}

QString AppModel::hideKeyLabel() const
{
    if (!keyIsTheDesktops())
        return QStringLiteral("Ctrl+Shift+H");
    return givenKey(m_services, PortalDictationKeys::hideID);
}

QString AppModel::rewriteKeyLabel() const
{
    if (!keyIsTheDesktops())
        return rewriteShortcut() == RewriteShortcut::off ? QString() : title(rewriteShortcut());
    return givenKey(m_services, PortalDictationKeys::rewriteID);
}

// Once the switch is granted the answer is no. With desktopWays present the answer depends on its
// `words` state and not on who hears the keys; without it, only keys of the app's own need the
// switch.
bool AppModel::accessibilitySwitchNeeded() const
{
    if (desktop().accessibilityGranted())
        return false;
    if (m_services.desktopWays)
        return m_services.desktopWays->state().words != DesktopWaysState::Words::copyOnly;
    return !keyIsTheDesktops();
}

// Returns nullopt when the key can be used. The order decides which obstacle is named: a locked
// session hides the others, and a key given by the desktop makes the app's own registration state
// irrelevant.
std::optional<ShortcutReadiness> AppModel::dictationShortcutReason() const
{
    const ShortcutState &s = m_shortcuts;
    // No key starts anything while the session is paused, whoever hears it.
    if (!m_session.sessionAvailable)
        return ShortcutReadiness::screenLocked;
    if (desktopHearsKey())
        return std::nullopt;
    if (m_settings.settings.dictationModifier == DictationModifier::disabled)
        return s.shortcutReady ? std::nullopt : std::optional(ShortcutReadiness::registrationFailed);
    // An available modifier key is held up by secure input alone; another readiness, such as
    // registrationFailed, does not count against it.
    if (s.modifierShortcutAvailable)
        return s.shortcutReadiness == ShortcutReadiness::secureInput ? std::optional(ShortcutReadiness::secureInput)
                                                                      : std::nullopt;
    // `ready` cannot be the reason for a modifier that is not available, so it is reported as
    // accessibilityMissing. Example: modifier set, modifierShortcutAvailable false, readiness
    // ready gives accessibilityMissing.
    if (s.shortcutReadiness == ShortcutReadiness::ready || s.shortcutReadiness == ShortcutReadiness::accessibilityMissing)
        return ShortcutReadiness::accessibilityMissing;
    return s.shortcutReadiness;
}

QString AppModel::dictationShortcutReasonSentence(ShortcutReadiness reason)
{
    // `ready` shares the accessibility sentence, in step with dictationShortcutReason(), which
    // turns it into accessibilityMissing. secureInput leaves the switch so that the last return
    // covers every path.
    switch (reason) {
    case ShortcutReadiness::accessibilityMissing:
    case ShortcutReadiness::ready:
        return switchOff;
    case ShortcutReadiness::registrationFailed:
        return hotkeysTaken;
    case ShortcutReadiness::screenLocked:
        return waitingForUnlock;
    case ShortcutReadiness::secureInput:
        break;
    }
    return secureInputOn;
}

// The session sentence replaces only the accessibility reason, and loses its final full stop to
// match the constants above: "No keys here." would become "No keys here".
QString AppModel::shortcutReasonSentence(ShortcutReadiness reason) const
{
    // Without an X11 session no key is heard, and the accessibility switch would not change that.
    if (const std::optional<QString> session = m_services.hotkeysUnavailableSentence();
        session && reason == ShortcutReadiness::accessibilityMissing)
        return session->chopped(session->endsWith(u'.') ? 1 : 0);
    return dictationShortcutReasonSentence(reason);
}

QString AppModel::dictationShortcutHint() const
{
    if (const auto reason = dictationShortcutReason())
        return shortcutReasonSentence(*reason);
    // The desktop may have given the start-or-finish key and not the held one.
    const bool held = m_settings.settings.dictationModifier != DictationModifier::disabled
        && (!keyIsTheDesktops() || !givenKey(m_services, PortalDictationKeys::dictateID).isEmpty());
    // With a modifier chosen but only the start-or-finish key given by the desktop, `held` is
    // false and the hint speaks of pressing.
    return held ? QStringLiteral("Hold to speak") : QStringLiteral("Press to start or finish");
}

// Fills one set of sentences from three parts: key, toggleKey and ends. They start out as the
// app's own keys and are all replaced when the desktop owns the keys, so the sentences further
// down serve both cases.
QString AppModel::dictationShortcutInstructions() const
{
    const QString orButton = QStringLiteral("Start from a button or menu to keep recording until you press Stop.");
    QString key = title(m_settings.settings.dictationModifier);
    QString toggleKey = QStringLiteral("Ctrl+Shift+Space");
    QString ends = QStringLiteral("Esc cancels; five minutes of silence ends it");
    if (keyIsTheDesktops()) {
        // No Esc is heard either: only a cancel key the desktop gave.
        const QString cancelKey = givenKey(m_services, PortalDictationKeys::cancelID);
        ends = cancelKey.isEmpty() ? u"five minutes of silence ends it"_s
                                   : cancelKey % u" cancels; five minutes of silence ends it"_s;
        // Wayland: the keys are the ones the desktop gave, and there may be none yet.
        toggleKey = givenKey(m_services, PortalDictationKeys::toggleID);
        key = m_settings.settings.dictationModifier == DictationModifier::disabled
            ? QString()
            : givenKey(m_services, PortalDictationKeys::dictateID);
        if (key.isEmpty() && toggleKey.isEmpty())
            return u"Your desktop hears the dictation keys and has given Quenmar none yet; below is how to give it "
                   u"one. "
                   % orButton;
        if (key.isEmpty() && m_settings.settings.dictationModifier != DictationModifier::disabled)
            return toggleKey
                   % u" starts or finishes dictation. Your desktop has given no key to hold while speaking yet; below "
                     u"is how to give it one."_s;
    }
    // toggleKey cannot be empty here: in the desktop branch a disabled modifier leaves `key`
    // empty, and both being empty has already returned.
    if (m_settings.settings.dictationModifier == DictationModifier::disabled)
        return toggleKey % u" starts or finishes dictation. The single-key shortcut is off."_s;
    // `key` has a name from here on, since the desktop branch returned for a chosen modifier
    // without a key. The hold text leaves out `ends`, because there the release is what finishes.
    switch (m_settings.settings.dictationShortcutMode) {
    case ShortcutMode::automatic:
        return u"Hold " % key
               % u" while speaking and release to finish, or tap it once for hands-free dictation and tap again to "
                 u"finish ("
               % ends % u"). " % orButton;
    case ShortcutMode::hold:
        return u"Hold " % key % u" while speaking and release to finish. A quick tap does not start hands-free dictation. "
               % orButton;
    case ShortcutMode::toggle:
        break;
    }
    return u"Press " % key % u" once to start and again to finish, even if you hold it (" % ends % u"). " % orButton;
}

QString AppModel::dictationShortcutDescription() const
{
    // Starts with a space because it is joined straight onto a finished sentence.
    const QString still = QStringLiteral(" You can still use the recording button.");
    const auto reason = dictationShortcutReason();
    if (!reason)
        return dictationShortcutInstructions();
    switch (*reason) {
    case ShortcutReadiness::accessibilityMissing:
        // The session sentence is used whole, unlike in shortcutReasonSentence(), because another
        // sentence follows it.
        if (const std::optional<QString> session = m_services.hotkeysUnavailableSentence())
            return *session % still;
        return title(m_settings.settings.dictationModifier) % u" is selected, but the desktop's accessibility switch is "
               u"off. Choose Turn on accessibility to use it." % still;
    case ShortcutReadiness::registrationFailed:
        return hotkeysTaken % u"." % still;
    case ShortcutReadiness::screenLocked:
        return waitingForUnlock % u"." % still;
    // `ready` is listed to complete the enum; dictationShortcutReason() does not return it.
    case ShortcutReadiness::secureInput:
    case ShortcutReadiness::ready:
        break;
    }
    return secureInputOn % u"." % still;
}

} // namespace quenmar
