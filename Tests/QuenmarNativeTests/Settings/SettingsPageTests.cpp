/*
 * Drives the settings search, the settings page and its cards, and checks the sentences, locks and
 * offers they give for a model state and a desktop. Most tests build a SettingsRig, alter its
 * services in the constructor callback where a desktop or locale list matters, then change
 * settings or model flags and read a logic object's state or the widgets by object name. The
 * desktop tests share a DesktopWays object between the services and the test, so that later calls
 * to set() reach views already built. Cards that were not shown on screen are drawn with
 * renderNow() before their labels are read.
 */
#include "SettingsRig.h"

#include "TestSupport/Eventually.h"
#include "TestSupport/OtherPlatformWords.h"


#include "QuenmarNative/Settings/SettingsIndex.h"
#include "QuenmarNative/Settings/Views/SettingsLocks.h"
#include "QuenmarNative/Workspace/Views/SettingsPage.h"
#include "QuenmarNative/Settings/Views/SettingsSearchView.h"
#include "QuenmarNative/Settings/Views/ShortcutSettings.h"
#include "QuenmarNative/Settings/Views/PrivacySettings.h"
#include "QuenmarNative/Model/FirstRunTryout.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Workspace/Views/CaptureRules.h"
#include "QuenmarNative/Workspace/WorkspaceShellRules.h"
#include "QuenmarDesktop/Wayland/WaylandPlatform.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarDesktop/Portal/DesktopWays.h"
#include "QuenmarNative/Settings/Views/SpeechSettings.h"
#include "QuenmarNative/Settings/Views/WritingSettings.h"

#include <QAbstractButton>
#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

// Keeps the order of the hits, so comparing the result with an expected list checks the ranking as
// well as which settings were found.
QStringList labels(const QList<SettingEntry> &hits)
{
    QStringList out;
    for (const SettingEntry &hit : hits)
        out.append(hit.label);
    return out;
}

// The hit rows on show; replaced ones wait hidden for their deletion.
QList<QAbstractButton *> shownHits(const QWidget &view)
{
    QList<QAbstractButton *> out;
    // Asks isHidden() and not isVisible(): the view under test is not put on screen, so
    // isVisible() would be false for the live rows too.
    for (QAbstractButton *hit : view.findChildren<QAbstractButton *>(QStringLiteral("settings.search.hit")))
        if (!hit->isHidden())
            out.append(hit);
    return out;
}

} // namespace

// The expected lists are compared in order. For "text", two labels that hold the word come first,
// then "Voice rewrite shortcut" and "Snippets", which match through their other text. For "um" no
// label holds the letters, and both hits still come back in table order.
TEST(SettingsIndex, RanksTitleMatchesBeforeKeywordMatchesInTableOrder)
{
    // The answer to "settings": 16 of the 27 entries. "Export settings" stays last although its
    // label holds the word, so a label match is not lifted above these other entries; a new entry
    // that answers to "settings" has to be added here at its place in the table.
    const QStringList settingsPage{
        u"Single-key dictation shortcut"_qs, u"Shortcut behavior"_qs, u"Voice rewrite shortcut"_qs,
        u"Pause media while dictating"_qs, u"Updates"_qs, u"Speech provider"_qs, u"Speech language"_qs,
        u"Reduce background noise"_qs, u"Improve sentences"_qs, u"Use nearby text for spelling"_qs,
        u"Coding dictation"_qs, u"Remove filler words"_qs, u"Paste dictation into the active app"_qs,
        u"Save local history"_qs, u"Hide Quenmar"_qs, u"Export settings"_qs};
    // Besides ranking, the rows fix how a query is read: case does not matter, a query of white
    // space alone finds nothing instead of everything, and an unknown word gives an empty list.
    const struct
    {
        QString query;
        QStringList expected;
    } cases[] = {
        {u"text"_qs, {u"Use nearby text for spelling"_qs, u"Text actions"_qs, u"Voice rewrite shortcut"_qs, u"Snippets"_qs}},
        {u"um"_qs, {u"Pause media while dictating"_qs, u"Remove filler words"_qs}},
        {u"SPEECH"_qs, {u"Speech provider"_qs, u"Speech language"_qs}},
        {u"writing style"_qs, {u"Writing style"_qs, u"Spoken punctuation"_qs}},
        {u"settings"_qs, settingsPage},
        {u"mcp"_qs, {u"Integrations"_qs}},
        {u"import"_qs, {u"Export settings"_qs, u"Dictionary words"_qs}},
        {u"  \t "_qs, {}},
        {u"\u3000speech\u2003language\n"_qs, {u"Speech language"_qs}}, // any Unicode white space parts terms
        {u"zebra"_qs, {}},
        {u"SPEİ"_qs, {}}, // full lower-casing gives "i̇", which no entry holds
    };
    for (const auto &c : cases)
        EXPECT_EQ(labels(SettingsIndex::search(c.query)), c.expected) << c.query.toStdString();
    // Pins the size of the table, so adding or removing a setting means changing this number along
    // with the expected lists it affects.
    EXPECT_EQ(SettingsIndex::entries().size(), 27);
}

// Words from this platform must lead to a setting, and words from others to none. "computer" finds
// both "Speech provider" and "Export settings", while "computers" finds just the second: the
// longer query is not cut down to its stem.
TEST(SettingsIndex, FindsSettingsByLinuxWordsAndNotByTheOtherPlatforms)
{
    const struct
    {
        QString query;
        QStringList expected;
    } cases[] = {
        {u"panel"_qs, {u"Hide Quenmar"_qs}},
        {u"tray"_qs, {u"Hide Quenmar"_qs}},
        {u"System Tray"_qs, {u"Hide Quenmar"_qs}},
        {u"super"_qs, {u"Single-key dictation shortcut"_qs}},
        {u"right ctrl"_qs, {u"Single-key dictation shortcut"_qs}},
        {u"computers"_qs, {u"Export settings"_qs}},
        {u"computer"_qs, {u"Speech provider"_qs, u"Export settings"_qs}},
        {u"offline"_qs, {u"Speech provider"_qs}},
        {u"fn"_qs, {}},
        {u"apple"_qs, {}},
        {u"dock"_qs, {}},
        {u"menu bar"_qs, {}},
        {u"macs"_qs, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(labels(SettingsIndex::search(c.query)), c.expected) << c.query.toStdString();
    // Goes beyond the sample queries and scans the label, place and keywords of the whole table. A
    // missing result is turned into an empty string, so that a failure prints the foreign word
    // that was found next to the text holding it.
    for (const SettingEntry &e : SettingsIndex::entries())
        for (const QString &text : {e.label, e.where_, e.keywords})
            EXPECT_EQ(otherPlatformWord(text).value_or(QString()).toStdString(), "") << text.toStdString();
}

TEST(SettingsIndex, ResultsShowForAQueryWithMoreThanSpacesAndTabs)
{
    // The no-break space and the en space count as blank here just like ordinary spaces and tabs,
    // so such a query leaves the results card closed.
    EXPECT_FALSE(SettingsSearchResults::of(u" \t\u00A0\u2002"_qs).shown);
    // A line break is not trimmed for display: the card shows that nothing matched.
    const SettingsSearchResults lineBreak = SettingsSearchResults::of(u"\n"_qs);
    EXPECT_TRUE(lineBreak.shown);
    EXPECT_EQ(lineBreak.countLine, u"0 settings found"_qs);

    // The message quotes the query after trimming: "  zebra \t" is shown as “zebra”, without the
    // blanks around it.
    const SettingsSearchResults none = SettingsSearchResults::of(u"  zebra \t"_qs);
    EXPECT_EQ(none.countLine, u"0 settings found"_qs);
    EXPECT_EQ(none.noMatch, u"No setting matches “zebra”. Try a shorter word."_qs);
    // One hit takes the singular "setting", where zero takes the plural. With a hit there is no
    // "no match" sentence at all, not an empty one.
    EXPECT_EQ(SettingsSearchResults::of(u"mcp"_qs).countLine, u"1 setting found"_qs);
    EXPECT_EQ(SettingsSearchResults::of(u"mcp"_qs).noMatch, std::nullopt);
}

// Covers both ways of leaving the search: picking a hit, which also moves the workspace to its
// page, and pressing Escape, which empties the field.
TEST(SettingsSearchView, PickingAHitEmptiesTheFieldAndOpensItsPage)
{
    SettingsRig s;
    SettingsSearchView view(s.model);
    QTest::keyClicks(view.field(), QStringLiteral("notif"));
    const QList<QAbstractButton *> hits = shownHits(view);
    // An assertion that stops the test, since front() below needs a row to exist. "notif" is a
    // part of a word and must leave exactly one hit.
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits.front()->accessibleName(), u"Notifications"_qs);
    // The row is not touched again after this click: emptying the field replaces the rows, and a
    // replaced one is merely waiting for deletion.
    hits.front()->click();
    EXPECT_TRUE(view.field()->text().isEmpty());
    EXPECT_FALSE(view.results().shown);
    EXPECT_EQ(s.model.display().workspacePage, WorkspacePage::notifications);

    // Typing again after a pick must bring the results back, which shows that the pick cleared the
    // search without switching it off.
    QTest::keyClicks(view.field(), QStringLiteral("speech"));
    EXPECT_TRUE(view.results().shown);
    QTest::keyClick(view.field(), Qt::Key_Escape);
    EXPECT_TRUE(view.field()->text().isEmpty());
}

TEST(ShortcutSettings, RowsFollowTheChosenKeys)
{
    SettingsRig s;
    ShortcutSettingsLogic logic(s.state);
    // The order of these labels is a contract, because the setters take an index into them:
    // setModifier(1) means "Right Alt" and setRewrite(2) means "Ctrl+Alt+R". Reordering the labels
    // without the setters would store a different key from the one picked.
    EXPECT_EQ(ShortcutSettingsLogic::modifierLabels(),
              (QStringList{u"Right Ctrl"_qs, u"Right Alt"_qs, u"Off — use Ctrl+Shift+Space"_qs}));
    EXPECT_EQ(ShortcutSettingsLogic::rewriteLabels(), (QStringList{u"Off"_qs, u"Ctrl+Shift+R"_qs, u"Ctrl+Alt+R"_qs}));

    // With the single key off there is nothing to hold or tap, so the mode row goes. The
    // alternative row goes too, since the instructions already name Ctrl+Shift+Space as the main
    // shortcut.
    s.edit([](NativeSettings &n) { n.dictationModifier = DictationModifier::disabled; });
    ShortcutCardState off = logic.state();
    EXPECT_FALSE(off.showMode);
    EXPECT_FALSE(off.showAlternative);
    EXPECT_EQ(off.instructions, u"Ctrl+Shift+Space starts or finishes dictation. The single-key shortcut is off."_qs);

    // Index 1 is "Right Alt", stored as rightOption; choosing a key again brings back both rows
    // that the disabled state had taken away.
    logic.setModifier(1);
    EXPECT_EQ(s.model.settings().dictationModifier, DictationModifier::rightOption);
    EXPECT_TRUE(logic.state().showMode);
    EXPECT_TRUE(logic.state().showAlternative);

    // The warning needs two things at once: a rewrite shortcut that could not be had, and one that
    // is wanted. Index 0 is "Off", so the flag alone shows nothing; index 2 asks for a key and the
    // warning appears.
    s.model.setRewriteShortcutUnavailable(true);
    logic.setRewrite(0);
    EXPECT_FALSE(logic.state().showRewriteWarning);
    logic.setRewrite(2);
    EXPECT_EQ(s.model.settings().rewriteShortcut, RewriteShortcut::controlOptionR);
    EXPECT_TRUE(logic.state().showRewriteWarning);
}

// A failed registration is not cured by the accessibility switch, so the row must stay away for it
// and appear for accessibilityMissing, carrying the model's own description as its text.
TEST(ShortcutSettings, AccessibilityRowOnlyWhenTheSwitchIsMissing)
{
    SettingsRig s;
    ShortcutSettingsLogic logic(s.state);
    s.model.setShortcutReadiness(ShortcutReadiness::registrationFailed);
    EXPECT_FALSE(logic.state().showAccessibility);
    s.model.setShortcutReadiness(ShortcutReadiness::accessibilityMissing);
    EXPECT_TRUE(logic.state().showAccessibility);
    EXPECT_EQ(logic.state().accessibilityText, s.model.dictationShortcutDescription());
    // The count is compared with its value at this point, so the two calls below are judged by
    // what they add: nothing while Quenmar is hidden, one once it is back.
    const int before = s.rig.desktop->accessibilityOpened;
    s.model.setHidden(true);
    logic.openAccessibility();
    EXPECT_EQ(s.rig.desktop->accessibilityOpened, before);
    s.model.setHidden(false);
    logic.openAccessibility();
    EXPECT_EQ(s.rig.desktop->accessibilityOpened, before + 1);
}

// Every lock of the page over each model state, read from the controls themselves.
TEST(SettingsPage, LocksFollowTheModelState)
{
    // What is expected for one model state. "notice" means that the lock notice is visible, while
    // the other flags mean that the control or group is usable, so true stands for unlocked there.
    struct Expect
    {
        ModelCondition condition;
        bool notice, shortcut, lower, speech, writing, cloud;
    };
    // The locks do not move together. Recording locks shortcuts, speech and writing but leaves the
    // lower group as a whole and cloud speech free; hiding locks shortcuts and cloud speech
    // without showing the notice; a mutation locks nothing and looks just like idle.
    const Expect table[] = {
        {ModelCondition::idle, false, true, true, true, true, true},
        {ModelCondition::recording, true, false, true, false, false, true},
        {ModelCondition::hidden, false, false, true, true, true, false},
        {ModelCondition::meetingWork, true, false, true, false, false, false},
        {ModelCondition::maintenance, true, false, true, false, false, false},
        {ModelCondition::accountBusy, false, false, false, false, false, true},
        {ModelCondition::mutation, false, true, true, true, true, true},
    };
    for (const Expect &e : table) {
        // A new rig and page for each row, so a condition applied for one row cannot leave a lock
        // behind for the next.
        SettingsRig s;
        SettingsPage page(s.model, s.state);
        // The page has to be on screen for isVisible() to mean anything. It is also built before
        // the condition is applied, so the controls must follow a change and not merely start out
        // right.
        page.show();
        apply(s.model, e.condition);
        SettingsRig::settle();
        // Cloud speech is the one lock taken from the computed locks instead of from a control; it
        // is stored as "locked" and turned round when compared with the table.
        const SettingsLocks locks = SettingsLocks::of(s.state);
        SCOPED_TRACE(int(e.condition));
        EXPECT_EQ(page.lockNotice()->isVisible(), e.notice);
        EXPECT_EQ(page.findChild<QComboBox *>(u"settings.dictationShortcut"_qs)->isEnabled(), e.shortcut);
        EXPECT_EQ(page.findChild<QComboBox *>(u"settings.rewriteShortcut"_qs)->isEnabled(), e.shortcut);
        EXPECT_EQ(page.findChild<QWidget *>(u"settings.pauseMedia"_qs)->isEnabled(), e.shortcut);
        // isEnabled() takes in the ancestors, so a control counts as locked when a group around it
        // is disabled, even if nobody disabled the control itself.
        EXPECT_EQ(page.lowerGroup()->isEnabled(), e.lower);
        EXPECT_EQ(page.findChild<QWidget *>(u"settings.speech"_qs)->findChild<QCheckBox *>()->isEnabled(), e.speech);
        EXPECT_EQ(page.findChild<QWidget *>(u"settings.destination-context"_qs)->isEnabled(), e.writing);
        EXPECT_EQ(!locks.cloudSpeech, e.cloud);
        // The search and the update card are never locked by the page.
        EXPECT_TRUE(page.findChild<QLineEdit *>(u"settings.search"_qs)->isEnabled());
    }
}

// The links are found by their visible text. If no button carries the text, nothing is clicked,
// the page stays where it was and the expectation fails. The second link starts from the page that
// the first one opened, so both checks need a real move.
TEST(SettingsPage, QuickLinksOpenTheirPages)
{
    SettingsRig s;
    SettingsPage page(s.model, s.state);
    for (const auto &[text, expected] : {std::pair{u"Writing Style"_qs, WorkspacePage::style}, std::pair{u"Snippets"_qs, WorkspacePage::snippets}}) {
        for (QAbstractButton *button : page.findChildren<QAbstractButton *>())
            if (button->text() == text)
                button->click();
        EXPECT_EQ(s.model.display().workspacePage, expected);
    }
}

TEST(SpeechSettings, LanguageRowFollowsProviderLocalesAndModel)
{
    // The locale service answers with an empty list, which keeps the model without speech
    // languages for the whole test; the on-device card must then say that they have not loaded.
    SettingsRig s([](Services &services) { services.supportedLocales = []() -> QCoro::Task<QStringList> { co_return {}; }; });
    SpeechSettingsLogic logic(s.state);
    // With the online provider the card offers no language list and tells when Quenmar connects
    // instead.
    s.edit([](NativeSettings &n) { n.speechProvider = SpeechProvider::openAI; });
    SpeechCardState online = logic.state();
    EXPECT_TRUE(online.online);
    EXPECT_EQ(online.subtitle, u"Quenmar connects when recording starts."_qs);
    EXPECT_TRUE(online.languages.isEmpty());

    s.edit([](NativeSettings &n) {
        n.speechProvider = SpeechProvider::onDevice;
        // An identifier that has no display name, so that the fallback of the language label can
        // be seen.
        n.localeIdentifier = u"qq-ZZ"_qs;
    });
    {
        // Checks the ground the rest of the block stands on: the "not loaded" texts would prove
        // little if the model did hold locales.
        ASSERT_TRUE(s.model.availability().locales.isEmpty());
        const SpeechCardState unloaded = logic.state();
        EXPECT_EQ(unloaded.subtitle, u"On-device speech recognition on this computer."_qs);
        EXPECT_FALSE(unloaded.localesLoaded);
        EXPECT_EQ(unloaded.languageLabel, u"Language: qq-ZZ"_qs); // no name: the identifier itself
        EXPECT_EQ(unloaded.languageDetail, u"Available speech languages have not loaded. Refresh availability to try again."_qs);
    }
    // An unknown code comes back unchanged, and a known one as a name that no longer contains the
    // code. The wording of the name itself is left open.
    EXPECT_EQ(SpeechSettingsLogic::displayName(u"xx"_qs), u"xx"_qs);
    EXPECT_FALSE(SpeechSettingsLogic::displayName(u"de-DE"_qs).contains(u"de-DE"_qs));
}

// A stored language that the service does not list must not be dropped or quietly swapped for
// another: it stays in the picker, marked as unavailable, until the user chooses something else.
TEST(SpeechSettings, StoredLanguageMissingFromTheListStaysFirstAndSelected)
{
    SettingsRig s([](Services &services) {
        services.supportedLocales = []() -> QCoro::Task<QStringList> { co_return QStringList{u"en-US"_qs, u"de-DE"_qs}; };
    });
    s.edit([](NativeSettings &n) { n.localeIdentifier = u"fr-FR"_qs; });
    s.model.refreshAvailability();
    // The locale list arrives through a coroutine, so the test waits for the refresh to settle
    // before it reads the card; read earlier, the list could still be empty.
    runUntilDone(s.model.availabilitySettled());
    SpeechSettingsLogic logic(s.state);
    const SpeechCardState state = logic.state();
    // Two languages come from the service and one from the settings. The stored fr-FR is put at 0,
    // which moves en-US to 1 and de-DE to 2.
    ASSERT_EQ(state.languages.size(), 3);
    EXPECT_TRUE(state.languages[0].first.endsWith(u" (unavailable)"_qs));
    EXPECT_EQ(state.languages[0].second, u"fr-FR"_qs);
    EXPECT_EQ(state.selected, 0);
    EXPECT_EQ(state.languages[2].second, u"de-DE"_qs);
    // Choosing de-DE drops the extra fr-FR entry, so the list is en-US, de-DE again and the
    // selected index is 1, where de-DE stood at 2 before.
    logic.chooseLanguage(u"de-DE"_qs);
    EXPECT_EQ(logic.state().selected, 1); // the stored one is in the list now: no extra entry
}

// Cleanup may have a provider of its own or follow the one for speech. The texts must go by the
// provider in effect, while the picker shows what is stored.
TEST(WritingSettings, TextsFollowTheCleanupProviderInEffect)
{
    SettingsRig s;
    WritingSettingsLogic logic(s.state, false);
    const QString account = u"Online sentence improvement is included through your Quenmar account. Sign in to use it."_qs;
    // No cleanup provider is stored, so the online speech provider decides: the subtitle asks for
    // the account although the picker stands at 0, "Same as speech".
    s.edit([](NativeSettings &n) {
        n.cleanupProvider.reset();
        n.speechProvider = SpeechProvider::openAI;
    });
    EXPECT_EQ(logic.state().subtitle, account);
    EXPECT_EQ(logic.state().provider, 0);
    EXPECT_TRUE(logic.state().closingNote.endsWith(u"only. Review important wording before using it."_qs));

    // Index 1 stores the on-device provider for cleanup alone. Speech is still online here, so the
    // new subtitle and closing note can come only from the cleanup choice.
    logic.setProvider(1);
    EXPECT_EQ(s.model.settings().cleanupProvider, SpeechProvider::onDevice);
    EXPECT_EQ(logic.state().subtitle, WritingSettingsLogic::onDeviceStatus(s.model));
    EXPECT_TRUE(logic.state().closingNote.contains(u"On-device speech recognition supplies punctuation"_qs));

    logic.setProvider(0);
    EXPECT_EQ(s.model.settings().cleanupProvider, std::nullopt); // "Same as speech" stores none
    // Changing the speech provider must not write a cleanup provider, or the link between the two
    // would be cut and cleanup would stop following later changes.
    s.edit([](NativeSettings &n) { n.speechProvider = SpeechProvider::onDevice; });
    EXPECT_EQ(s.model.settings().cleanupProvider, std::nullopt);

    s.edit([](NativeSettings &n) { n.intelligentCleanup = true; });
    logic.setCleanup(false);
    EXPECT_EQ(logic.state().provider, 0); // turning cleanup off leaves the picker alone
    EXPECT_EQ(WritingSettingsLogic::providerLabels(),
              (QStringList{u"Same as speech"_qs, u"On this computer"_qs, u"Quenmar · online"_qs}));
}

TEST(WritingSettings, IdentifiersOnlyOnTheirRows)
{
    SettingsRig s;
    // The rows are looked up by object name, so renaming one in the card has to be matched here.
    WritingSettings card(s.state, true);
    for (const char *name : {"settings.intelligent-cleanup", "settings.destination-context", "settings.coding-dictation"})
        EXPECT_NE(card.findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_NE(card.findChild<QComboBox *>(u"settings.cleanup-provider"_qs), nullptr);
    // Busy state is set on the account and not on the card; drawing the card again is what carries
    // it over to the lock.
    s.model.account().setBusy(true);
    card.renderNow();
    EXPECT_FALSE(card.isEnabled()); // the style page's host also locks it while the account works
}

// An ordinary missing switch brings up the accessibility row, as another test here shows. With a
// sentence saying that hotkeys are unavailable and the default desktop ways, the same readiness
// must not offer it.
TEST(ShortcutSettings, OnWaylandTheSwitchIsNotOfferedForTheKey)
{
    SettingsRig s([](Services &services) {
        services.desktopWays = std::make_shared<DesktopWays>();
        services.hotkeysUnavailableSentence = [] {
            return std::optional<QString>(u"On Wayland your desktop hears the dictation key."_qs);
        };
    });
    s.model.setShortcutReadiness(ShortcutReadiness::accessibilityMissing);
    ShortcutSettings card(s.state);
    card.renderNow();
    // The button has to exist before its visibility is judged. isVisibleTo() tells whether it
    // would be seen if the card were shown; plain isVisible() would be false for a card that is
    // off screen and so prove nothing.
    QWidget *turnOn = card.findChild<QWidget *>(u"settings.shortcut-permissions"_qs);
    ASSERT_NE(turnOn, nullptr);
    EXPECT_FALSE(turnOn->isVisibleTo(&card));
}

TEST(ShortcutSettings, SaysHowThisDesktopHearsTheKeyAndTakesTheWords)
{
    // The test keeps its own hold on the object handed to the services, so it can play one desktop
    // after another on the same card: set a state, render, read.
    const auto ways = std::make_shared<DesktopWays>();
    SettingsRig s([&](Services &services) { services.desktopWays = ways; });
    ShortcutSettings card(s.state);
    const auto label = [&](const char *name) { return card.findChild<WorkspaceLabel *>(QString::fromLatin1(name)); };
    // A widget that is missing and one that is hidden both count as not shown. The label helper
    // has no such fallback and expects its label to exist.
    const auto shown = [&](const char *name) {
        QWidget *widget = card.findChild<QWidget *>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(&card);
    };

    // A portal with global shortcuts: what the desktop gave, not our wish.
    DesktopWaysState portal;
    // Two shortcuts are granted, but just the first has a key. The card joins them as lines of
    // "description: key", so the empty key of the second becomes "no key given yet". As dictation
    // has F9, no command is offered.
    portal.key = DesktopWaysState::Key::portalShortcut;
    portal.words = DesktopWaysState::Words::portalTyping;
    portal.given = {{u"dictate"_qs, u"Hold to dictate, tap for hands-free"_qs, u"F9"_qs},
                    {u"cancel"_qs, u"Cancel dictation"_qs, QString()}};
    ways->set(portal);
    card.renderNow();
    EXPECT_TRUE(label("settings.keyWay")->text().startsWith(u"Your desktop hears the dictation key"_qs));
    EXPECT_EQ(label("settings.givenShortcuts")->text(),
              u"Hold to dictate, tap for hands-free: F9\nCancel dictation: no key given yet"_qs);
    EXPECT_FALSE(shown("settings.copyDictationCommand"));
    EXPECT_TRUE(label("settings.wordsWay")->text().startsWith(u"Words are typed through your desktop's remote control"_qs));

    // Global shortcuts that gave no key (KDE Plasma 5.27 leaves them to its shortcut settings): how
    // to give them one, and the command beside it.
    DesktopWaysState keyless = portal;
    // Differs from the first state in the shortcut list alone, so the new sentence and the command
    // must come from the missing key. The desktop is left at its default, hence the check that
    // Plasma is not mentioned.
    keyless.given = {{u"dictate"_qs, u"Hold to dictate, tap for hands-free"_qs, QString()}};
    ways->set(keyless);
    card.renderNow();
    EXPECT_TRUE(label("settings.keyWay")->text().contains(u"gave them no key"_qs)) << label("settings.keyWay")->text().toStdString();
    EXPECT_FALSE(label("settings.keyWay")->text().contains(u"Plasma"_qs)) << "Plasma's page named on another desktop";
    EXPECT_EQ(label("settings.givenShortcuts")->text(), u"Hold to dictate, tap for hands-free: no key given yet"_qs);
    EXPECT_TRUE(shown("settings.copyDictationCommand"));

    // No global shortcuts: the command to bind, ready to copy.
    DesktopWaysState command;
    // The reported problem becomes the middle of the sentence, between the statement that there is
    // no global shortcut and the instructions for binding the command. The label is compared in
    // full, so the spacing around it is checked too.
    command.key = DesktopWaysState::Key::desktopCommand;
    command.keyProblem = u"Its desktop portal has no global shortcuts."_qs;
    command.words = DesktopWaysState::Words::copyOnly;
    ways->set(command);
    card.renderNow();
    EXPECT_EQ(label("settings.keyWay")->text(),
              u"Your desktop gives Quenmar no global shortcut. Its desktop portal has no global shortcuts. Bind a key to "
              u"this command in your desktop's keyboard settings:"_qs);
    EXPECT_FALSE(shown("settings.givenShortcuts"));
    // Stops the test if the button is missing or hidden, since the next step clicks it.
    ASSERT_TRUE(shown("settings.copyDictationCommand"));
    EXPECT_EQ(label("settings.dictationCommand")->text(), u"quenmar --dictation toggle"_qs);
    card.findChild<QAbstractButton *>(u"settings.copyDictationCommand"_qs)->click();
    // value(0) gives an empty string when nothing was copied, so a failed copy shows up as a
    // mismatch and not as a crash. The copied text must equal the command on the label.
    EXPECT_EQ(s.rig.desktop->copied.value(0), u"quenmar --dictation toggle"_qs);
    EXPECT_EQ(label("settings.wordsWay")->text(),
              u"Words are saved in History, ready to copy with Copy and paste with Ctrl+V."_qs);
    EXPECT_FALSE(shown("settings.askAgainToType"));

    // The user refused the desktop's question: Settings offers it again.
    DesktopWaysState refused = command;
    // Built on the previous state, so the refusal and the right to ask again are the only news:
    // the problem is added at the end of the sentence about the words, and the button appears.
    refused.wordsProblem = u"You did not allow Quenmar to type into other applications."_qs;
    refused.canAskAgain = true;
    ways->set(refused);
    card.renderNow();
    EXPECT_TRUE(label("settings.wordsWay")->text().endsWith(refused.wordsProblem));
    ASSERT_TRUE(shown("settings.askAgainToType"));
    int asked = 0;
    // Connected before the click, as the signal is what is being counted. One click must send one
    // request.
    QObject::connect(ways.get(), &DesktopWays::askAgainRequested, [&] { ++asked; });
    card.findChild<QAbstractButton *>(u"settings.askAgainToType"_qs)->click();
    EXPECT_EQ(asked, 1);
}

// What every view says of the key, the switch and the words, desktop by desktop: on Wayland no key
// of our own is named, only what the desktop gave; the switch is offered wherever the words need it.
TEST(ShortcutSettings, EveryViewSaysWhatThisDesktopDid)
{
    // Makes the three shortcuts that a portal can report. "cancel" has no key in any case, so the
    // views must cope with a list that is filled just in part.
    const auto given = [](const QString &held, const QString &toggle) {
        return QList<PortalShortcut>{{u"dictate"_qs, u"Hold to dictate, tap for hands-free"_qs, held},
                                     {u"toggle"_qs, u"Start or finish dictation"_qs, toggle},
                                     {u"cancel"_qs, u"Cancel dictation"_qs, QString()}};
    };
    using W = DesktopWaysState;
    // Left at its defaults, which stand for X11 in the table below.
    W x11;
    W sway;
    sway.key = W::Key::desktopCommand;
    sway.words = W::Words::clipboardPaste;
    W gnome;
    gnome.key = W::Key::desktopCommand;
    gnome.keyProblem = u"Its desktop portal has no global shortcuts."_qs;
    gnome.words = W::Words::portalTyping;
    gnome.desktop = W::Desktop::gnome;
    // Version 1 of the portal on GNOME gives "asks at each start", which the row below expects in
    // words: "asks you to allow it once each time Quenmar starts". Plasma with the same version
    // gives "never asks", read as "lets it without asking".
    gnome.asking = portalAsking(W::Desktop::gnome, 1u);
    W plasma;
    plasma.key = W::Key::portalShortcut;
    plasma.words = W::Words::portalPaste;
    plasma.desktop = W::Desktop::plasma;
    plasma.asking = portalAsking(W::Desktop::plasma, 1u);
    plasma.given = given(u"Ctrl+Shift+F10"_qs, u"Meta+D"_qs);
    // The same desktop with empty keys, so any difference between the two Plasma rows comes from
    // the keys alone.
    W plasmaKeyless = plasma;
    plasmaKeyless.given = given({}, {});
    // GNOME with the permission refused. It keeps the desktop and the key problem and swaps the
    // way the words travel.
    W noWay = gnome;
    noWay.words = W::Words::copyOnly;
    noWay.wordsProblem = u"You did not allow Quenmar to type into other applications."_qs;

    // The inputs are the desktop and whether its accessibility switch is on; the rest is what the
    // model, the settings card, the capture page and the first-run checks must say about it. Texts
    // given as a piece are matched by their start or by containment.
    const struct Case {
        const char *name;
        bool wayland;
        W ways;
        bool switchOn;
        QString key;              // the key every view names; none where the desktop gave none
        const char *instructions; // how Settings → Shortcuts' line begins
        QString alternative;      // empty: no alternative shown
        const char *keyWay;       // a piece of the key's sentence
        const char *wordsWay;     // a piece of the words' sentence
        bool command;             // the line to bind is offered
        const char *delivery;     // the capture page's line
        std::optional<bool> switchRow;
        const char *switchDetail;
        // Off is not enough for an offer. X11 and sway have it off and need it, so they offer it;
        // the last row has it off too, but nothing there reaches other apps, so turning it on
        // would help nobody.
        bool offersSwitch;        // the notice, Settings and the try-out offer to turn it on
        // True for X11 and for a desktop that grants shortcuts through its portal. Where a command
        // has to be bound by hand there is no key for Quenmar to choose or ask for.
        bool picksKey;            // Settings offers the key to ask the desktop for
    } cases[] = {
        {"X11", false, x11, false, u"Right Ctrl"_qs, "Hold Right Ctrl while speaking",
         ShortcutSettingsLogic::alternativeText, "an X11 key grab", "through accessibility (AT-SPI)", false,
         "Dictation is pasted into", false, "The desktop's accessibility switch is off", true, true},
        {"sway", true, sway, false, QString(), "Your desktop hears the dictation keys and has given Quenmar none yet",
         QString(), "in your desktop's keyboard settings:", "through the clipboard and a paste;", true,
         "Dictation is pasted into", false, "The desktop's accessibility switch is off", true, false},
        {"GNOME, typed through the portal", true, gnome, true, QString(),
         "Your desktop hears the dictation keys and has given Quenmar none yet", QString(),
         "Settings \u2192 Keyboard \u2192 View and Customize Shortcuts \u2192 Custom Shortcuts",
         "asks you to allow it once each time Quenmar starts", true, "Dictation is typed into", true,
         "Quenmar can type into other apps.", false, false},
        {"KDE Plasma, pasted, a key given", true, plasma, true, u"Ctrl+Shift+F10"_qs, "Hold Ctrl+Shift+F10 while speaking",
         u"Alternative shortcut: Meta+D starts or finishes dictation."_qs,
         "Change the keys in System Settings \u2192 Shortcuts, under Quenmar.", "lets it without asking", false,
         "Dictation is pasted into", true, "Quenmar can paste into other apps.", false, true},
        {"KDE Plasma, pasted, no key given", true, plasmaKeyless, true, QString(),
         "Your desktop hears the dictation keys and has given Quenmar none yet", QString(),
         "Give them keys in System Settings \u2192 Shortcuts, under Quenmar", "lets it without asking", true,
         "Dictation is pasted into", true, "Quenmar can paste into other apps.", false, true},
        {"no way into other apps", true, noWay, false, QString(),
         "Your desktop hears the dictation keys and has given Quenmar none yet", QString(), "GNOME gives Quenmar no global shortcut.",
         "Words are saved in History", true, "Dictation is not put into other apps on this desktop.", false,
         "Dictation is not put into other apps on this desktop; copy it from History.", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto ways = std::make_shared<DesktopWays>();
        ways->set(c.ways);
        SettingsRig s([&](Services &services) {
            services.desktopWays = ways;
            if (c.wayland)
                services.hotkeysUnavailableSentence = [] { return std::optional<QString>(waylandShortcutSentence); };
        });
        // The same stored choice for all rows, so the key each one names depends on the desktop:
        // "Right Ctrl" on X11, Ctrl+Shift+F10 where Plasma gave that key, and none where nothing
        // was given.
        s.edit([](NativeSettings &n) { n.dictationModifier = DictationModifier::fn; });
        // As the hotkeys report it: no key of ours without the switch, and none at all on Wayland.
        s.model.setModifierShortcutAvailable(!c.wayland && c.switchOn);
        // On the X11 row the switch is off, so the key is reported as unavailable and the
        // readiness as accessibilityMissing. The Wayland rows report the same whatever their
        // switch says.
        s.model.setShortcutReadiness(c.wayland || !c.switchOn ? ShortcutReadiness::accessibilityMissing
                                                               : ShortcutReadiness::ready);
        // Set before the refresh, which has to see the new value for the notice and the offer in
        // the model to match the row.
        s.rig.desktop->trusted = c.switchOn;
        s.model.refreshAccessibilitySwitch();

        const ShortcutCardState card = ShortcutSettingsLogic(s.state).state();
        EXPECT_EQ(s.model.dictationKeyLabel(), c.key);
        EXPECT_TRUE(card.instructions.startsWith(QString::fromUtf8(c.instructions))) << card.instructions.toStdString();
        EXPECT_EQ(card.showAlternative, !c.alternative.isEmpty());
        // The text is compared only while it is shown; a hidden alternative counts as empty, so
        // whatever it may hold does not matter.
        EXPECT_EQ(card.showAlternative ? card.alternative : QString(), c.alternative);
        EXPECT_TRUE(card.keyWay.contains(QString::fromUtf8(c.keyWay))) << card.keyWay.toStdString();
        EXPECT_TRUE(card.wordsWay.contains(QString::fromUtf8(c.wordsWay))) << card.wordsWay.toStdString();
        EXPECT_FALSE(card.wordsWay.contains(u"asks you once to allow it"_qs)) << "a question no desktop here asks";
        EXPECT_EQ(card.showCommand, c.command);
        EXPECT_EQ(card.showModifier, c.picksKey);
        EXPECT_EQ(card.showAccessibility, c.offersSwitch);
        // The card and the model are held to the same expectation, so Settings cannot offer the
        // switch while the window's notice keeps quiet, or the other way round.
        EXPECT_EQ(s.model.availability().accessibilitySwitch.canTurnOn, c.offersSwitch);
        EXPECT_EQ(s.model.availability().accessibilitySwitch.notice.has_value(), c.offersSwitch);

        const QString delivery = CaptureRules::deliveryHelp(CaptureInputs::from(s.model, s.state));
        EXPECT_TRUE(delivery.startsWith(QString::fromUtf8(c.delivery))) << delivery.toStdString();

        FirstRunTryout tryout(&s.model, nullptr, std::make_unique<EditorDictation>());
        const QList<TryoutCheck> checks = tryout.checks();
        // The checks are read by position below: 1 is the switch and 2 is the dictation key. The
        // size is asserted first so that both indexes are valid.
        ASSERT_EQ(checks.size(), 3);
        EXPECT_EQ(checks[1].passed, c.switchRow);
        EXPECT_EQ(checks[1].detail, QString::fromUtf8(c.switchDetail));
        if (c.offersSwitch) {
            // The button names the key on X11, where the switch is what lets that key be heard. On
            // Wayland it names accessibility alone, because the switch brings no key there.
            EXPECT_EQ(checks[1].fix, c.wayland ? u"Turn on accessibility"_qs : u"Set up Right Ctrl"_qs);
        }
        // A key must be known and must be heard. X11 names Right Ctrl but its switch is off, so
        // the check fails; Plasma with a key passes without regard to the switch; an empty key
        // fails everywhere.
        EXPECT_EQ(checks[2].passed, !c.key.isEmpty() && (c.wayland || c.switchOn));
        // With no key from the desktop the failed check has to give a way out, which is the
        // command to bind.
        if (c.wayland && c.key.isEmpty()) {
            EXPECT_TRUE(checks[2].detail.contains(u"quenmar --dictation toggle"_qs)) << checks[2].detail.toStdString();
        }

        // Every line a user reads names no key that is never heard.
        if (c.wayland) {
            const PrivacyCardState privacy = PrivacySettingsLogic(s.state).state();
            EXPECT_FALSE(privacy.showRestore) << "a restore shortcut Wayland never lets us hear";
            // Gathers the lines from the card, the privacy page, the first-run checks, the model
            // and the capture page. A new view that speaks of keys belongs in this list, or its
            // text escapes the check below.
            QStringList said{card.instructions, card.alternative, card.keyWay, card.accessibilityText, privacy.dictationKey,
                             privacy.hint, privacy.description, privacy.shortcutWarning, tryout.subtitle(),
                             s.model.dictationShortcutHint(), delivery};
            for (const TryoutCheck &check : checks)
                said << check.detail << check.fix.value_or(QString());
            for (const QString &line : said)
                for (const QString &unheard : {u"Right Ctrl"_qs, u"Ctrl+Shift+Space"_qs, u"Esc "_qs})
                    EXPECT_FALSE(line.contains(unheard)) << line.toStdString();
        }
    }
}

// The hide key and the voice rewrite key, desktop by desktop: named only where they reach Quenmar
// (ours on X11, what the desktop gave on Wayland), the command to bind where the desktop gave none,
// and Hide offered only where a key brings Quenmar back.
TEST(ShortcutSettings, TheHideAndRewriteKeysAreNamedOnlyWhereTheyReachQuenmar)
{
    using W = DesktopWaysState;
    // The dictation key is fixed at Meta+D and just the other two vary, so the rows test the hide
    // and rewrite keys apart from dictation. The entry for dictation comes first, which the end of
    // the test relies on.
    const auto plasmaGave = [](const QString &hide, const QString &rewrite) {
        W plasma;
        plasma.key = W::Key::portalShortcut;
        plasma.words = W::Words::portalPaste;
        plasma.desktop = W::Desktop::plasma;
        plasma.given = {{u"toggle"_qs, u"Start or finish dictation"_qs, u"Meta+D"_qs},
                        {u"hide"_qs, u"Hide Quenmar or bring it back"_qs, hide},
                        {u"rewrite"_qs, u"Voice rewrite of the selected text"_qs, rewrite}};
        return plasma;
    };
    W gnome;
    gnome.key = W::Key::desktopCommand;
    gnome.words = W::Words::portalTyping;
    gnome.desktop = W::Desktop::gnome;
    W sway;
    sway.key = W::Key::desktopCommand;
    sway.words = W::Words::clipboardPaste;

    const struct Case {
        const char *name;
        bool wayland;
        W ways;
        QString hideKey;     // the hide key every view names; none where none reaches Quenmar
        QString rewriteKey;  // the same for voice rewrite
        // True on X11 and on Plasma, even before Plasma has given a key. The two desktops with a
        // command to bind hide the picker, yet their labels are still compared.
        bool picker;         // Settings offers the rewrite key to choose
        // Plain on X11, where Quenmar takes the key itself. On Plasma it begins with "Ask for",
        // because the desktop decides: Ctrl+Shift+R is requested in the fourth row and Meta+R is
        // what was given.
        const char *labels;  // the picker's second choice
        const char *note;    // a piece of the rewrite row's note
        bool hideCommand;    // `quenmar --hide` offered to bind
        bool rewriteCommand; // `quenmar --rewrite` offered to bind
    } cases[] = {
        {"X11", false, W{}, u"Ctrl+Shift+H"_qs, u"Ctrl+Shift+R"_qs, true, "Ctrl+Shift+R",
         "so Ctrl+Shift+R no longer reloads", false, false},
        {"GNOME 43", true, gnome, QString(), QString(), false, "Ctrl+Shift+R", "the key you bound to the command below",
         true, true},
        {"sway", true, sway, QString(), QString(), false, "Ctrl+Shift+R", "the key you bound to the command below", true,
         true},
        {"KDE Plasma, both keys given", true, plasmaGave(u"Meta+H"_qs, u"Meta+R"_qs), u"Meta+H"_qs, u"Meta+R"_qs, true,
         "Ask for Ctrl+Shift+R", "Your desktop gave it Meta+R.", false, false},
        {"KDE Plasma, no key given", true, plasmaGave({}, {}), QString(), QString(), true, "Ask for Ctrl+Shift+R",
         "has given voice rewrite no key yet", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto ways = std::make_shared<DesktopWays>();
        ways->set(c.ways);
        SettingsRig s([&](Services &services) {
            services.desktopWays = ways;
            if (c.wayland)
                services.hotkeysUnavailableSentence = [] { return std::optional<QString>(waylandShortcutSentence); };
        });
        // The wish is the same in all rows and reads as Ctrl+Shift+R here. Where the desktop gave
        // another key, or none, the wish must not be named as if it worked.
        s.edit([](NativeSettings &n) { n.rewriteShortcut = RewriteShortcut::commandShiftR; });
        // As the program reports it: ours registered on X11; on Wayland, the hide key the desktop gave.
        s.model.setShortcutReady(!c.wayland || !c.hideKey.isEmpty());

        const ShortcutCardState card = ShortcutSettingsLogic(s.state).state();
        EXPECT_EQ(s.model.hideKeyLabel(), c.hideKey);
        EXPECT_EQ(s.model.rewriteKeyLabel(), c.rewriteKey);
        EXPECT_EQ(card.showRewrite, c.picker);
        // Position 0 is the "Off" choice, so 1 is the first real key.
        EXPECT_EQ(card.rewriteLabels.value(1), QString::fromUtf8(c.labels));
        EXPECT_TRUE(card.rewriteNote.contains(QString::fromUtf8(c.note))) << card.rewriteNote.toStdString();
        EXPECT_EQ(card.showHideCommand, c.hideCommand);
        EXPECT_EQ(card.showRewriteCommand, c.rewriteCommand);

        const PrivacyCardState privacy = PrivacySettingsLogic(s.state).state();
        // The restore row and the warning exclude each other: a key that brings Quenmar back shows
        // the row, and no such key shows the warning in its place.
        EXPECT_EQ(privacy.showRestore, !c.hideKey.isEmpty());
        EXPECT_EQ(privacy.showShortcutWarning, c.hideKey.isEmpty());
        if (privacy.showRestore) {
            EXPECT_EQ(privacy.restoreKey, c.hideKey);
        }
        if (c.wayland && c.hideKey.isEmpty()) {
            EXPECT_TRUE(privacy.shortcutWarning.contains(u"quenmar --hide"_qs)) << privacy.shortcutWarning.toStdString();
        }
        // Hide asks first, naming the key that brings Quenmar back; refused where there is none.
        std::optional<QString> reminder;
        // Stands in for the dialog and records its text. The callback is left uncalled, so the
        // question stays unanswered. A reminder that is still empty after the request means that
        // hiding was refused before anything was asked.
        s.model.presentHideReminder = [&](const HideReminder &shown, std::function<void(int)>) {
            reminder = shown.informativeText;
        };
        s.model.requestHide();
        EXPECT_EQ(reminder.has_value(), !c.hideKey.isEmpty());
        if (reminder) {
            EXPECT_TRUE(reminder->contains(u"press "_qs + c.hideKey + u" to bring it back"_qs)) << reminder->toStdString();
        }

        // Every line a user reads names no hide or rewrite key this desktop does not deliver.
        if (c.wayland) {
            QStringList said{card.rewriteNote, privacy.shortcutWarning, reminder.value_or(QString()),
                             WorkspaceShellRules::hideToolTip(s.model.shortcuts().shortcutReady, s.model.hideKeyLabel())};
            // Holds for the Plasma row with both keys too: it may name Meta+H and Meta+R, but not
            // the keys that were merely wished for.
            for (const QString &line : said)
                for (const QString &unheard : {u"Ctrl+Shift+H"_qs, u"Ctrl+Shift+R"_qs, u"Ctrl+Alt+R"_qs})
                    EXPECT_FALSE(line.contains(unheard)) << line.toStdString();
        }
    }
    // The hide key alone is no dictation key: the card still says the desktop gave none.
    W onlyHide = plasmaGave(u"Meta+H"_qs, {});
    // Takes out the dictation entry, which plasmaGave puts first. What is left is a hide key with
    // Meta+H and a rewrite entry without a key, and neither may count as a key for dictation.
    onlyHide.given.removeFirst();
    EXPECT_FALSE(desktopGaveKey(onlyHide));
}

// Turning the switch on from Settings goes through the model, so that the window's notice follows.
TEST(ShortcutSettings, TheSwitchTurnedOnFromSettingsEndsTheNoticeOnWayland)
{
    const auto ways = std::make_shared<DesktopWays>();
    // Typing through the portal is a way that needs the switch, so with the switch off the card
    // has something to offer.
    DesktopWaysState typing;
    typing.key = DesktopWaysState::Key::desktopCommand;
    typing.words = DesktopWaysState::Words::portalTyping;
    ways->set(typing);
    SettingsRig s([&](Services &services) {
        services.desktopWays = ways;
        services.hotkeysUnavailableSentence = [] { return std::optional<QString>(waylandShortcutSentence); };
    });
    s.rig.desktop->trusted = false;
    s.model.refreshAccessibilitySwitch();
    ShortcutSettings card(s.state);
    card.renderNow();
    auto *turnOn = card.findChild<QAbstractButton *>(u"settings.shortcut-permissions"_qs);
    // Both the button and its visibility are required here; otherwise the later check that it has
    // gone could pass without it ever having been offered.
    ASSERT_TRUE(turnOn && turnOn->isVisibleTo(&card));
    turnOn->click();
    EXPECT_EQ(s.rig.desktop->accessibilityOpened, 1);
    // The test does not refresh the model after the click, so the click itself must have brought
    // the model up to date.
    EXPECT_FALSE(s.model.availability().accessibilitySwitch.canTurnOn);
    // The notice does not vanish at once: it changes to say that the switch is on, while the offer
    // to turn it on has ended.
    EXPECT_TRUE(s.model.availability().accessibilitySwitch.notice.value_or(QString()).startsWith(
        u"The desktop's accessibility switch is on."_qs));
    card.renderNow();
    EXPECT_FALSE(turnOn->isVisibleTo(&card));

    // The words only copied: nothing needs the switch.
    typing.words = DesktopWaysState::Words::copyOnly;
    // The switch is put back to off before the way changes, so the missing offer cannot be
    // explained by a switch that is still on.
    s.rig.desktop->trusted = false;
    ways->set(typing);
    EXPECT_FALSE(s.model.availability().accessibilitySwitch.canTurnOn);
}

// The desktop is known from XDG_CURRENT_DESKTOP, and its question from the portal's version.
TEST(DesktopWays, TheDesktopAndItsQuestionComeFromItsNameAndItsPortal)
{
    using D = DesktopWaysState::Desktop;
    using A = DesktopWaysState::Asking;
    EXPECT_EQ(desktopNamed(u"KDE"_qs), D::plasma);
    // The variable holds a list parted by colons, so the desktop has to be found inside it and not
    // by comparing the whole value.
    EXPECT_EQ(desktopNamed(u"ubuntu:GNOME"_qs), D::gnome);
    EXPECT_EQ(desktopNamed(u"sway"_qs), D::other);
    // An unset or empty name falls back to "other", as an unfamiliar one does, so callers have no
    // separate failure to handle.
    EXPECT_EQ(desktopNamed(QString()), D::other);
    EXPECT_EQ(portalAsking(D::gnome, 1u), A::eachStart); // 1.16 keeps no answer across starts
    EXPECT_EQ(portalAsking(D::plasma, 1u), A::never);    // Plasma 5.27 asks nothing for the keyboard alone
    EXPECT_EQ(portalAsking(D::gnome, 2u), A::once);      // a restore token keeps the answer
    // Without a portal version nothing can be said about the question, so the answer is "unknown"
    // and not a guess at one of the other three.
    EXPECT_EQ(portalAsking(D::other, std::nullopt), A::unknown);
}

// While the session is paused every desktop's views say so, the card among them as the model
// changes, and what they said before comes back after.
TEST(ShortcutSettings, APausedSessionIsSaidOnEveryDesktopAndWhatWasSaidComesBack)
{
    using W = DesktopWaysState;
    // Two different Wayland desktops, one that gave keys and one where a command is bound, so that
    // the text coming back after the pause differs from row to row.
    W portal;
    portal.key = W::Key::portalShortcut;
    portal.words = W::Words::portalPaste;
    portal.desktop = W::Desktop::plasma;
    portal.given = {{u"dictate"_qs, u"Hold to dictate, tap for hands-free"_qs, u"Ctrl+Alt+Space"_qs},
                    {u"toggle"_qs, u"Start or finish dictation"_qs, u"Meta+D"_qs}};
    W command;
    command.key = W::Key::desktopCommand;
    command.keyProblem = u"Its desktop portal has no global shortcuts."_qs;
    command.words = W::Words::portalTyping;
    command.desktop = W::Desktop::gnome;
    const struct
    {
        const char *name;
        std::optional<W> ways; // none: X11
    } cases[] = {{"X11", std::nullopt}, {"Wayland, the key the desktop gave", portal}, {"Wayland, a command bound", command}};
    const QString waiting = u"Waiting for the screen to unlock"_qs;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto ways = std::make_shared<DesktopWays>();
        SettingsRig s([&](Services &services) {
            // On X11 the services stay as the rig made them: no desktop ways and no sentence about
            // hotkeys.
            if (!c.ways)
                return;
            ways->set(*c.ways);
            services.desktopWays = ways;
            services.hotkeysUnavailableSentence = [] { return std::optional<QString>(waylandShortcutSentence); };
        });
        s.edit([](NativeSettings &n) { n.dictationModifier = DictationModifier::fn; });
        s.model.setModifierShortcutAvailable(!c.ways);
        s.model.setShortcutReadiness(c.ways ? ShortcutReadiness::accessibilityMissing : ShortcutReadiness::ready);
        ShortcutSettings card(s.state);
        card.renderNow();
        // Works the four texts out anew on each call, so the same helper serves before, during and
        // after the pause.
        const auto said = [&] {
            return QStringList{ShortcutSettingsLogic(s.state).state().instructions, s.model.dictationShortcutHint(),
                               s.model.dictationShortcutDescription(),
                               WorkspaceShellRules::shortcutReason(s.model.dictationShortcutReason(),
                                                                   s.model.keyIsTheDesktops())};
        };
        const QStringList before = said();
        // Looks through the labels of the card itself, since the logic's state can be right while
        // the widget still shows old text.
        const auto cardSays = [&](const QString &text) {
            const QList<WorkspaceLabel *> labels = card.findChildren<WorkspaceLabel *>();
            return std::ranges::any_of(labels, [&](WorkspaceLabel *l) { return l->text().startsWith(text); });
        };
        // Makes sure the waiting text is absent at the start; otherwise finding it during the
        // pause would prove nothing.
        ASSERT_FALSE(cardSays(waiting));

        int changes = 0;
        QObject::connect(&s.model, &AppModel::changed, [&] { ++changes; });
        s.model.interruptDictation(false, SessionPause::screenLocked);
        // At least one signal is needed for views to learn of the pause. More than one is allowed,
        // as the number of emissions is not part of the promise.
        EXPECT_GE(changes, 1);
        // The same four texts are expected on all three desktops: while the screen is locked no
        // key is named, whoever hears it, and the recording button is pointed out instead.
        EXPECT_EQ(said(), (QStringList{waiting % u". You can still use the recording button."_qs, waiting,
                                       waiting % u". You can still use the recording button."_qs,
                                       u"waiting for unlock"_qs}));
        // No renderNow() here: the card must update from the model's change by itself, which may
        // take a moment, so the check is repeated until it holds or gives up.
        EXPECT_TRUE(eventually([&] { return cardSays(waiting); }));

        s.model.interruptDictation(true);
        // Compared with the saved texts and not with fixed ones, so each desktop must get back
        // exactly what it said before the lock.
        EXPECT_EQ(said(), before);
        EXPECT_TRUE(eventually([&] { return !cardSays(waiting); }));
    }
}
