// Pictures of the personalisation pages, the import sheet and the shortcuts card, light and dark, written where
// QUENMAR_SCREENSHOT_DIR points; skipped otherwise.
#include "../NativeFakes.h"
#include "SettingsRig.h"

#include "QuenmarNative/Settings/Views/PersonalizationSettings.h"
#include "QuenmarNative/Settings/SettingsFile.h"
#include "QuenmarNative/Model/SettingsFileController.h"
#include "QuenmarNative/Settings/Views/SettingsImportSheet.h"
#include "QuenmarNative/Settings/Views/ShortcutSettings.h"
#include "QuenmarDesktop/Portal/DesktopWays.h"
#include "QuenmarDesktop/Wayland/WaylandPlatform.h"
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Empty both when the variable is unset and when it is set to nothing; the tests skip in either
// case.
QString shots()
{
    return qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR");
}

// The directory must already exist, as nothing here creates it and the image write then fails. The
// assertion returns from this helper only, so a failed picture marks the test failed while the
// later ones are still taken.
void save(QWidget &widget, const QString &name)
{
    // Where the caller has fixed the width, only the height follows the content. The events are
    // then run so pending layout work is done before the grab.
    widget.adjustSize();
    QCoreApplication::processEvents();
    ASSERT_TRUE(widget.grab().save(shots() + u'/' + name + u".png"_s));
}

void applyScheme(QWidget &w, bool dark)
{
    QPalette palette = WorkspaceAppearance::shared()->palette();
    // Dark replaces just these six roles; the others keep the shared palette's colours in both
    // schemes.
    if (dark) {
        palette.setColor(QPalette::Window, QColor(0x25, 0x29, 0x23));
        palette.setColor(QPalette::WindowText, QColor(0xF7, 0xF5, 0xEF));
        palette.setColor(QPalette::Base, QColor(0x30, 0x35, 0x2D));
        palette.setColor(QPalette::Text, QColor(0xF7, 0xF5, 0xEF));
        palette.setColor(QPalette::Button, QColor(0x30, 0x35, 0x2D));
        palette.setColor(QPalette::ButtonText, QColor(0xF7, 0xF5, 0xEF));
    }
    w.setPalette(palette);
    w.setAutoFillBackground(true);
}

} // namespace

TEST(SettingsScreenshots, PersonalisationPagesAndTheImportSheet)
{
    if (shots().isEmpty())
        GTEST_SKIP() << "QUENMAR_SCREENSHOT_DIR is not set";
    ModelRig rig;
    rig.model->refreshAvailability();
    // The refresh finishes asynchronously, so the test waits up to 20 seconds for it before
    // filling in the data to be drawn.
    runUntilDone(rig.model->availabilitySettled(), std::chrono::seconds(20));
    rig.desktop->applications = {{u"org.gnome.TextEditor"_s, u"Text Editor"_s}, {u"org.mozilla.firefox"_s, u"Firefox"_s}};
    NativeSettings s = rig.model->settings();
    s.snippets = {{QUuid::createUuid(), u"my sign-off"_s, u"Best regards,\nAda Lovelace — Head of Research\n+44 20 7946 0958"_s},
                  {QUuid::createUuid(), u"office address"_s, u"12 Mill Lane, Flat 4-B, Leeds LS1 4DY"_s}};
    // Covers both forms of key: a desktop application id, and a host name behind the "website:"
    // prefix.
    s.appWritingStyles = {{u"org.gnome.Evolution"_s, u"Evolution"_s, WritingStyle::formal},
                          {u"website:mail.example.com"_s, u"mail.example.com"_s, WritingStyle::casual}};
    rig.model->setSettings(s);
    // The page's source lambda captures this list by reference, so it has to outlive the pages
    // built in the loop.
    const QList<SnippetSuggestion> suggestions{
        {u"k1"_s, u"Thanks for your message, I will get back to you by 5 p.m. on Monday."_s, u"thanks for your"_s, 5}};
    for (const bool dark : {false, true}) {
        const QString scheme = dark ? u"dark"_s : u"light"_s;
        {
            // Each page lives in its own block and is destroyed before the next one is built on
            // the same model.
            PersonalizationSettings page(rig.model.get(), PersonalizationSettings::Section::snippets,
                                         SnippetSuggestionSource{[&] { return suggestions; }, [](const QString &) {}});
            applyScheme(page, dark);
            page.setFixedWidth(760);
            page.show();
            // The three lookups must match the object names set in the page, since findChild gives
            // null for an unknown name and the result is used at once.
            page.findChild<QToolButton *>(u"snippets.test-toggle"_s)->click();
            // The phrase ends in "my sign-off", the trigger of the first snippet above, so the
            // preview has a snippet to work on.
            page.findChild<QPlainTextEdit *>(u"snippets.test-phrase"_s)->setPlainText(u"please sign it, my sign-off"_s);
            page.findChild<QPushButton *>(u"snippets.test-preview"_s)->click();
            save(page, u"snippets-page-"_s + scheme);
        }
        {
            PersonalizationSettings page(rig.model.get(), PersonalizationSettings::Section::style);
            applyScheme(page, dark);
            page.setFixedWidth(760);
            page.show();
            save(page, u"style-page-"_s + scheme);
        }
    }
    QWidget window;
    window.resize(900, 700);
    window.show();
    // Follows the model before the review starts; the sheet is then looked up as a child of this
    // window straight after the review call, with no events run in between.
    SettingsImportSheet::follow(rig.model.get(), &window);
    // Starting from the model's own settings keeps the two existing snippets with their ids, so
    // the file holds three snippets against the model's two.
    NativeSettings file = s;
    file.snippets.append({QUuid::createUuid(), u"greeting"_s, u"Hello — see you at 10:30"_s});
    file.silenceSeconds = 8;
    rig.model->reviewSettingsFile(SettingsFile::data(file));
    auto *sheet = window.findChild<SettingsImportSheet *>();
    ASSERT_TRUE(sheet);
    // No mode is set for the first picture, so it shows the one the sheet opens in; its file name
    // expects that to be merge.
    save(*sheet, u"settings-import-merge"_s);
    sheet->setMode(SettingsFileMerge::Mode::replace);
    save(*sheet, u"settings-import-replace"_s);
}

// Settings → Shortcuts on a desktop whose portal gave the keys and types the words, after the user
// refused the typing, and on one that gives no keys.
TEST(SettingsScreenshots, ShortcutsAsTheDesktopGivesThem)
{
    if (shots().isEmpty())
        GTEST_SKIP() << "QUENMAR_SCREENSHOT_DIR is not set";
    // Held here as well as handed to the services, so the test can change the desktop's state
    // after the model and the card are built.
    const auto ways = std::make_shared<DesktopWays>();
    // As the program on Wayland: the key is the desktop's, ready once the desktop gave it one.
    SettingsRig s([&](Services &services) {
        services.desktopWays = ways;
        services.hotkeysUnavailableSentence = [] { return std::optional<QString>(waylandShortcutSentence); };
    });
    s.model.setShortcutReadiness(ShortcutReadiness::accessibilityMissing);
    ShortcutSettings card(s.state);
    card.setFixedWidth(640);
    applyScheme(card, false);
    // Replaces the whole state, so no picture depends on the one before, and renders at once
    // instead of waiting for the card to update itself.
    const auto show = [&](const DesktopWaysState &state) {
        ways->set(state);
        card.renderNow();
    };

    // KDE Plasma 5.27: the keys it gave, the words pasted through its remote control, which asks nothing.
    DesktopWaysState portal;
    portal.key = DesktopWaysState::Key::portalShortcut;
    portal.words = DesktopWaysState::Words::portalPaste;
    portal.desktop = DesktopWaysState::Desktop::plasma;
    // Derived from the desktop assigned just above, so that assignment has to come first.
    portal.asking = portalAsking(portal.desktop, 1u);
    // The third shortcut has an empty trigger, so one picture shows two actions with keys and one
    // without.
    portal.given = {{u"dictate"_s, u"Hold to dictate, tap for hands-free"_s, u"Ctrl+Shift+F10"_s},
                    {u"toggle"_s, u"Start or finish dictation"_s, u"Meta+Shift+D"_s},
                    {u"cancel"_s, u"Cancel dictation"_s, QString()}};
    show(portal);
    save(card, u"settings-shortcuts-portal"_s);

    // KDE Plasma 5.27: the shortcuts taken, no key given until the user gives one in its settings.
    DesktopWaysState keyless = portal;
    // Clears the triggers but keeps the three entries: the shortcuts are still registered, which
    // differs from an empty list. The loop works on a copy, so portal keeps its keys for the next
    // case.
    for (PortalShortcut &shortcut : keyless.given)
        shortcut.trigger.clear();
    show(keyless);
    save(card, u"settings-shortcuts-portal-no-key"_s);

    // The user refused the desktop's question: the words are only copied until Ask again.
    DesktopWaysState refused = portal;
    // Copied from portal, not keyless, so the keys stay and only the way the words arrive changes.
    refused.words = DesktopWaysState::Words::copyOnly;
    refused.wordsProblem = u"You did not allow Quenmar to type into other applications; choose Ask again to be "
                           u"asked at the next dictation."_s;
    refused.canAskAgain = true;
    show(refused);
    save(card, u"settings-shortcuts-portal-refused"_s);

    // GNOME 43: no global shortcuts, the words typed after its question at each start.
    DesktopWaysState command;
    // Starts from a fresh state, so none of the Plasma shortcuts carry over into this picture.
    command.key = DesktopWaysState::Key::desktopCommand;
    command.keyProblem = u"Its desktop portal has no global shortcuts."_s;
    command.words = DesktopWaysState::Words::portalTyping;
    command.desktop = DesktopWaysState::Desktop::gnome;
    command.asking = portalAsking(command.desktop, 1u);
    show(command);
    save(card, u"settings-shortcuts-desktop-command"_s);
}
