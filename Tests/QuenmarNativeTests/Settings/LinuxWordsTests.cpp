// What a Linux user reads where insertion or the single-key shortcut wait for the desktop's
// accessibility switch: Linux's words, and none of the other platform's.
#include "SettingsRig.h"

#include "TestSupport/OtherPlatformWords.h"

#include "QuenmarNative/Controls/VoiceCommand.h"
#include "QuenmarNative/Workspace/Views/SettingsPage.h"
#include "QuenmarNative/Workspace/WorkspaceShellRules.h"
#include "QuenmarDesktop/InsertionFailure.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Every text the widget and its children show or give assistive tools.
QStringList textsOf(const QWidget &root)
{
    QStringList texts;
    // The search goes through the whole tree below root, hidden widgets included, but does not
    // return root itself.
    for (const QWidget *w : root.findChildren<QWidget *>()) {
        texts << w->accessibleName() << w->toolTip();
        if (const auto *label = qobject_cast<const QLabel *>(w))
            texts << label->text();
        if (const auto *button = qobject_cast<const QAbstractButton *>(w))
            texts << button->text();
        // A closed box shows one entry, so the others have to be read from its items.
        if (const auto *box = qobject_cast<const QComboBox *>(w))
            for (int i = 0; i < box->count(); ++i)
                texts << box->itemText(i);
    }
    // Unset names and tips arrive as empty strings. A null QString equals an empty one, so this
    // drops both kinds.
    texts.removeAll(QString());
    return texts;
}

} // namespace

TEST(LinuxWords, TheSettingsPageWhileTheSwitchIsOffSaysTheSwitch)
{
    SettingsRig s;
    // The stored choice is fn, yet the sentence expected below names Right Ctrl: the page has to
    // show the Linux key for the stored value.
    s.edit([](NativeSettings &n) { n.dictationModifier = DictationModifier::fn; });
    // Both readiness values are set before the page is built, so its first drawing already has the
    // switch off.
    s.model.setModifierShortcutAvailable(false);
    s.model.setShortcutReadiness(ShortcutReadiness::accessibilityMissing);
    SettingsPage page(s.model, s.state);
    page.show();
    SettingsRig::settle();
    const QStringList texts = textsOf(page);
    // No foreign word becomes an empty string, so a failure prints the word that was found next to
    // the text that holds it.
    for (const QString &text : texts)
        EXPECT_EQ(otherPlatformWord(text).value_or(QString()).toStdString(), "") << text.toStdString();
    // The list is searched for whole texts, so a sentence has to be the complete text of one
    // widget. A longer label that merely contains it does not count.
    for (const QString &sentence : {
             u"Turn on accessibility"_s,
             u"Right Ctrl is selected, but the desktop's accessibility switch is off. Choose Turn on accessibility to "
             u"use it. You can still use the recording button."_s,
             u"Requires the desktop's accessibility switch. Meeting notes are never pasted automatically."_s,
         })
        EXPECT_TRUE(texts.contains(sentence)) << sentence.toStdString();
}

TEST(LinuxWords, SentencesOutsideTheSettingsPage)
{
    // This rig's service gives a reason why hotkeys cannot work at all. It affects the last two
    // rows of the table; the first four come from functions and a constant that take no model.
    SettingsRig wayland([](Services &services) {
        services.hotkeysUnavailableSentence = [] {
            return std::optional(u"Global shortcuts and insertion into other apps need an X11 session."_s);
        };
    });
    wayland.model.setModifierShortcutAvailable(false);
    wayland.model.setShortcutReadiness(ShortcutReadiness::accessibilityMissing);
    // The last two rows start from the same service sentence. The hint drops its final period,
    // while the description keeps it and adds that the recording button still works.
    const struct
    {
        const char *where;
        QString said;
        QString expected;
    } cases[] = {
        {"the sidebar's key hint", WorkspaceShellRules::shortcutReason(ShortcutReadiness::accessibilityMissing),
         u"needs the accessibility switch"_s},
        {"the reason", AppModel::dictationShortcutReasonSentence(ShortcutReadiness::accessibilityMissing),
         u"The desktop's accessibility switch is off"_s},
        {"an insertion refused", message(InsertionFailure::accessibilityPermission),
         u"Turn on the desktop's accessibility switch to let Quenmar insert text automatically."_s},
        {"a long voice command", VoiceCommand::tooLongSentence, u"Say one short command, such as “Open Firefox”."_s},
        // Without X11 no key is heard whatever the switch says: the session is named, not the switch.
        {"the hint without X11", wayland.model.dictationShortcutHint(),
         u"Global shortcuts and insertion into other apps need an X11 session"_s},
        {"the description without X11", wayland.model.dictationShortcutDescription(),
         u"Global shortcuts and insertion into other apps need an X11 session. You can still use the recording "
         u"button."_s},
    };
    for (const auto &c : cases) {
        // The wording is compared exactly, and the platform check then runs on what was said, so
        // an expected text that itself held a foreign word would fail too.
        EXPECT_EQ(c.said, c.expected) << c.where;
        EXPECT_EQ(otherPlatformWord(c.said).value_or(QString()).toStdString(), "") << c.where;
    }
    // The check itself tells the other platform's words apart from Linux's.
    for (const char16_t *foreign : {u"Quenmar isn’t allowed in Accessibility", u"Open System Settings", u"Press ⌘V",
                                    u"Hold the Fn key", u"Saved in the Keychain", u"Show in Finder", u"Option-Space"})
        EXPECT_NE(otherPlatformWord(QString::fromUtf16(foreign)), std::nullopt) << QString::fromUtf16(foreign).toStdString();
    // These sit close to the foreign list: "Accessibility", "system settings", "Space" and
    // "command" are fine in Linux sentences. The check therefore cannot simply ban such words
    // wherever they occur.
    for (const char16_t *own : {u"Accessibility switch", u"Say a command", u"Ctrl+Shift+Space", u"the system settings"})
        EXPECT_EQ(otherPlatformWord(QString::fromUtf16(own)).value_or(QString()).toStdString(), "");
}
