#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarDesktop/Portal/DesktopWays.h"

namespace quenmar {

namespace {

const QString switchOff = QStringLiteral("The desktop's accessibility switch is off");
const QString hotkeysTaken = QStringLiteral("Ctrl+Shift+Space or Ctrl+Shift+H is used by another app");
const QString waitingForUnlock = QStringLiteral("Waiting for the screen to unlock");
const QString secureInputOn = QStringLiteral("Secure input is on in the current app");

} // namespace

bool AppModel::desktopHearsKey() const
{
    return m_services.desktopWays && desktopGaveKey(m_services.desktopWays->state());
}

std::optional<ShortcutReadiness> AppModel::dictationShortcutReason() const
{
    const ShortcutState &s = m_shortcuts;
    if (desktopHearsKey())
        return std::nullopt;
    if (m_settings.settings.dictationModifier == DictationModifier::disabled)
        return s.shortcutReady ? std::nullopt : std::optional(ShortcutReadiness::registrationFailed);
    if (s.modifierShortcutAvailable)
        return s.shortcutReadiness == ShortcutReadiness::secureInput ? std::optional(ShortcutReadiness::secureInput)
                                                                      : std::nullopt;
    if (s.shortcutReadiness == ShortcutReadiness::ready || s.shortcutReadiness == ShortcutReadiness::accessibilityMissing)
        return ShortcutReadiness::accessibilityMissing;
    return s.shortcutReadiness;
}

QString AppModel::dictationShortcutReasonSentence(ShortcutReadiness reason)
{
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
    return m_settings.settings.dictationModifier == DictationModifier::disabled ? QStringLiteral("Press to start or finish")
                                                                               : QStringLiteral("Hold to speak");
}

QString AppModel::dictationShortcutInstructions() const
{
    const QString key = title(m_settings.settings.dictationModifier);
    const QString orButton = QStringLiteral("Start from a button or menu to keep recording until you press Stop.");
    if (m_settings.settings.dictationModifier == DictationModifier::disabled)
        return QStringLiteral("Ctrl+Shift+Space starts or finishes dictation. The single-key shortcut is off.");
    switch (m_settings.settings.dictationShortcutMode) {
    case ShortcutMode::automatic:
        return u"Hold " % key
               % u" while speaking and release to finish, or tap it once for hands-free dictation and tap again to "
                 u"finish (Esc cancels; five minutes of silence ends it). "
               % orButton;
    case ShortcutMode::hold:
        return u"Hold " % key % u" while speaking and release to finish. A quick tap does not start hands-free dictation. "
               % orButton;
    case ShortcutMode::toggle:
        break;
    }
    return u"Press " % key
           % u" once to start and again to finish, even if you hold it (Esc cancels; five minutes of silence ends it). "
           % orButton;
}

QString AppModel::dictationShortcutDescription() const
{
    const QString still = QStringLiteral(" You can still use the recording button.");
    const auto reason = dictationShortcutReason();
    if (!reason)
        return dictationShortcutInstructions();
    switch (*reason) {
    case ShortcutReadiness::accessibilityMissing:
        if (const std::optional<QString> session = m_services.hotkeysUnavailableSentence())
            return *session % still;
        return title(m_settings.settings.dictationModifier) % u" is selected, but the desktop's accessibility switch is "
               u"off. Choose Turn on accessibility to use it." % still;
    case ShortcutReadiness::registrationFailed:
        return hotkeysTaken % u"." % still;
    case ShortcutReadiness::screenLocked:
        return waitingForUnlock % u"." % still;
    case ShortcutReadiness::secureInput:
    case ShortcutReadiness::ready:
        break;
    }
    return secureInputOn % u"." % still;
}

} // namespace quenmar
