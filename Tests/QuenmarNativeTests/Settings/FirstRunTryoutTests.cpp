/*
 * Checks the practice run offered on a first launch: when it shows, what a practice does, what its
 * three checks report and how its sheet ends it. Each test builds its own Tryout around a model
 * rig and a scripted capture, so no real microphone is needed. start() goes by the stored mark and
 * the first-install flag, then waits until the model is idle and not hidden. The checks reflect
 * the model, desktop and dictation at the time of asking, so tests change that state and call
 * checks() again.
 */
#include "../NativeFakes.h"
#include "../ScriptedCapture.h"

#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Model/FirstRunTryout.h"
#include "QuenmarNative/Settings/Views/FirstRunTryoutSheet.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
using Item = TryoutCheck::Item;

namespace {

// One handler can queue work for the next, so a single pass may not be enough. The fixed number of
// rounds keeps a test from hanging here if events never stop coming.
void settleEvents()
{
    for (int round = 0; round < 20; ++round)
        QCoreApplication::processEvents();
}

// Member order matters: tryout is given pointers to the model, the defaults and the capture when
// it is constructed, so they are declared before it and destroyed after it.
struct Tryout
{
    ModelRig rig;
    ScriptedCapture capture;
    FirstRunTryout tryout{rig.model.get(), rig.defaults.get(), std::make_unique<EditorDictation>(&capture)};
    QString mark() const { return rig.defaults->value(FirstRunTryout::shownKey).toString(); }
};

} // namespace

TEST(FirstRunTryoutLaunch, WaitsForTheFirstIdleMomentMarksItAndClosesForGoodWhenWorkStarts)
{
    Tryout t;
    AppModel &m = *t.rig.model;
    m.setPhase(u"listening"_s);
    t.tryout.start(true);
    EXPECT_TRUE(t.tryout.pending());
    EXPECT_FALSE(t.tryout.visible()) << "shown while busy";
    EXPECT_EQ(t.mark(), QString()) << "decided before it showed";
    // Idle is reached while hidden, so each of the two conditions is seen to hold the try-out back
    // by itself.
    m.setHidden(true);
    m.setPhase(u"idle"_s);
    EXPECT_FALSE(t.tryout.visible()) << "shown while hidden";
    m.setHidden(false);
    EXPECT_TRUE(t.tryout.visible());
    EXPECT_EQ(t.mark(), u"shown"_s) << "marked the moment it shows";

    m.setPhase(u"preparing"_s); // a real dictation from the shortcut
    EXPECT_FALSE(t.tryout.visible());
    m.setPhase(u"idle"_s);
    EXPECT_FALSE(t.tryout.visible()) << "the try-out came back";
    EXPECT_EQ(t.mark(), u"shown"_s);
}

TEST(FirstRunTryoutLaunch, ALaterLaunchIsSkippedOnceAndAnyMarkKeepsItAway)
{
    const struct {
        const char *name;
        bool firstInstall;
        QVariant before;
        QString after;
    } cases[] = {
        {"first launch", true, {}, u"shown"_s},
        {"later launch", false, {}, u"skipped"_s},
        {"marked shown", true, u"shown"_s, u"shown"_s},
        {"any other mark", true, u"whatever"_s, u"whatever"_s},
    };
    for (const auto &c : cases) {
        Tryout t;
        if (c.before.isValid())
            t.rig.defaults->setValue(FirstRunTryout::shownKey, c.before);
        t.tryout.start(c.firstInstall);
        // An after of shown is not enough: the row that starts with that mark also ends with it
        // but must stay closed. A visible try-out goes with a mark written by this call.
        EXPECT_EQ(t.tryout.visible(), c.after == u"shown"_s && !c.before.isValid()) << c.name;
        EXPECT_EQ(t.mark(), c.after) << c.name;
    }
}

TEST(FirstRunTryoutPractice, APracticeShowsItsWordsProvesTheMicrophoneAndSavesNothing)
{
    Tryout t;
    t.tryout.start(true);
    ASSERT_TRUE(t.tryout.visible());
    // No value in passed means not tried yet, which is neither a pass nor a failure.
    EXPECT_EQ(t.tryout.checks().value(0), (TryoutCheck{Item::microphone, std::nullopt, u"Press Start and say a sentence."_s, std::nullopt}));
    EXPECT_FALSE(t.tryout.micProved());
    t.tryout.startPractice();
    settleEvents();
    ASSERT_EQ(t.tryout.dictation().state(), EditorDictation::State::listening);
    t.capture.onEvent(words("testing one two", 0.5, false));
    EXPECT_EQ(t.tryout.practice(), u"testing one two"_s);
    // Words heard so far are shown while listening. lastResults is what the capture gives when the
    // dictation finishes, so it is set before finish(), and its longer sentence replaces the
    // earlier text.
    t.capture.lastResults = {words("testing one two three", 0.5)};
    t.tryout.dictation().finish();
    settleEvents();
    ASSERT_EQ(t.tryout.dictation().state(), EditorDictation::State::idle);
    EXPECT_EQ(t.tryout.practice(), u"testing one two three"_s) << "the words stay after Stop";
    EXPECT_TRUE(t.tryout.micProved());
    EXPECT_EQ(t.tryout.checks().value(0).detail, u"Quenmar heard you."_s);
    EXPECT_TRUE(t.rig.model->historyState().history.isEmpty()) << "the practice reached the history";

    t.tryout.finish();
    EXPECT_EQ(t.tryout.practice(), QString());

    // A microphone that will not start: the check fails with its reason and says where to look.
    t.capture.startFailure = u"No working microphone is available."_s;
    // finish() emptied the practice text, but another practice can still be started, and its
    // failure shows as false in place of the earlier pass.
    t.tryout.startPractice();
    settleEvents();
    const TryoutCheck microphone = t.tryout.checks().value(0);
    EXPECT_EQ(microphone.passed, false);
    EXPECT_EQ(microphone.detail, u"No working microphone is available."_s);
    EXPECT_EQ(microphone.fix, u"Check the input device in the sound settings."_s);
    // The fault is taken away first, so the last refusal can be put down to the busy phase.
    t.capture.startFailure.reset();
    t.tryout.finish();

    t.rig.model->setPhase(u"listening"_s);
    t.tryout.startPractice();
    EXPECT_EQ(t.tryout.dictation().state(), EditorDictation::State::idle) << "a practice started while busy";
}

TEST(FirstRunTryoutChecks, FollowTheShortcutStateInLinuxWords)
{
    // Accessibility and shortcut are judged apart: a locked screen or secure input fails the
    // shortcut alone, and with secure input that happens although the key is available. When
    // accessibility is missing both fail, but the fix is given on the accessibility row.
    const struct {
        const char *name;
        DictationModifier key;
        bool available;
        ShortcutReadiness readiness;
        std::optional<bool> accessibility, shortcut;
        QString shortcutDetail;
    } cases[] = {
        {"ready", DictationModifier::fn, true, ShortcutReadiness::ready, true, true, u"Right Ctrl is ready: hold to speak."_s},
        {"accessibility missing", DictationModifier::fn, false, ShortcutReadiness::accessibilityMissing, false, false,
         u"Right Ctrl needs the accessibility switch first."_s},
        {"screen locked", DictationModifier::rightOption, false, ShortcutReadiness::screenLocked, true, false,
         u"Waiting for the screen to unlock"_s},
        {"secure input", DictationModifier::fn, true, ShortcutReadiness::secureInput, true, false,
         u"Secure input is on in the current app"_s},
    };
    for (const auto &c : cases) {
        Tryout t;
        AppModel &m = *t.rig.model;
        NativeSettings s = m.settings();
        s.dictationModifier = c.key;
        m.setSettings(s);
        m.setLocalSettingsLoaded(true);
        m.setShortcutReady(true);
        m.setModifierShortcutAvailable(c.available);
        m.setShortcutReadiness(c.readiness);
        const QList<TryoutCheck> checks = t.tryout.checks();
        ASSERT_EQ(checks.size(), 3) << c.name;
        EXPECT_EQ(checks[1].passed, c.accessibility) << c.name;
        EXPECT_EQ(checks[2].passed, c.shortcut) << c.name;
        EXPECT_EQ(checks[2].detail, c.shortcutDetail) << c.name;
        EXPECT_FALSE(checks[2].fix) << c.name;
        if (c.readiness == ShortcutReadiness::accessibilityMissing) {
            EXPECT_EQ(checks[1].detail, u"The desktop's accessibility switch is off"_s);
            EXPECT_EQ(checks[1].fix, u"Set up Right Ctrl"_s);
        } else {
            EXPECT_EQ(checks[1].detail, u"Quenmar can paste into other apps."_s) << c.name;
            EXPECT_FALSE(checks[1].fix) << c.name;
        }
    }
}

TEST(FirstRunTryoutChecks, TheAccessibilityRowFollowsTheSwitchWhileTheKeyIsReady)
{
    Tryout t;
    AppModel &m = *t.rig.model;
    m.setLocalSettingsLoaded(true);
    m.setShortcutReady(true);
    m.setModifierShortcutAvailable(true);
    m.setShortcutReadiness(ShortcutReadiness::ready);
    t.rig.desktop->trusted = false;
    // row is a copy, so it is fetched again after the switch changes. Readiness stays ready
    // throughout: this row goes by the desktop's own answer, and its fix differs from the one
    // shown when readiness itself reports accessibility missing.
    TryoutCheck row = t.tryout.checks().value(1);
    EXPECT_EQ(row.passed, false) << "nothing is pasted into other apps while the switch is off";
    EXPECT_EQ(row.detail, u"The desktop's accessibility switch is off"_s);
    EXPECT_EQ(row.fix, u"Turn on accessibility"_s);
    EXPECT_EQ(t.tryout.checks().value(2).passed, true) << "the key itself is heard";

    t.rig.desktop->trusted = true;
    row = t.tryout.checks().value(1);
    EXPECT_EQ(row.passed, true);
    EXPECT_EQ(row.detail, u"Quenmar can paste into other apps."_s);
}

TEST(FirstRunTryoutChecks, TheRegistrationFailureNamesTheCtrlShortcuts)
{
    Tryout t;
    AppModel &m = *t.rig.model;
    NativeSettings s = m.settings();
    // With the modifier key disabled the row has to speak of the key combinations, and a shortcut
    // not ready after the settings have loaded is reported as taken by another app.
    s.dictationModifier = DictationModifier::disabled;
    m.setSettings(s);
    m.setLocalSettingsLoaded(true);
    m.setShortcutReady(false);
    EXPECT_EQ(t.tryout.checks().value(2).detail, u"Ctrl+Shift+Space or Ctrl+Shift+H is used by another app"_s);
}

TEST(FirstRunTryoutSheetView, ShowsSkipUntilTheMicrophoneIsProvedAndClosingEndsTheTryout)
{
    Tryout t;
    QWidget window;
    window.resize(900, 700);
    window.show();
    // The window is the parent, yet the sheet is deleted when the try-out ends. held turns null
    // then, so it is tested afterwards and the reference is not used again.
    auto *owned = new FirstRunTryoutSheet(&t.tryout, t.rig.model.get(), &window);
    QPointer<FirstRunTryoutSheet> held(owned);
    FirstRunTryoutSheet &sheet = *owned;
    EXPECT_FALSE(sheet.isVisible());
    NativeSettings settings = t.rig.model->settings();
    // Chosen before start() because the first sentence of the sheet names the key.
    settings.dictationModifier = DictationModifier::fn;
    t.rig.model->setSettings(settings);
    t.tryout.start(true);
    ASSERT_TRUE(sheet.isVisible());
    QStringList texts;
    for (QLabel *label : sheet.findChildren<QLabel *>())
        if (label->isVisibleTo(&sheet))
            texts.append(label->text());
    for (const QString &sentence : {u"Say a sentence to check the microphone, the accessibility switch and Right Ctrl before your first real dictation."_s,
                                    u"Your words appear here. Nothing is saved or sent."_s, u"Accessibility switch"_s})
        EXPECT_TRUE(texts.contains(sentence)) << sentence.toStdString() << " among " << texts.join(u'|').toStdString();
    auto *skip = sheet.findChild<QPushButton *>(u"tryout.skip"_s);
    auto *done = sheet.findChild<QPushButton *>(u"tryout.done"_s);
    ASSERT_TRUE(skip && done);
    EXPECT_TRUE(skip->isVisibleTo(&sheet));
    EXPECT_FALSE(done->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.findChild<QWidget *>(u"tryout.microphone"_s));
    sheet.findChild<QPushButton *>(u"tryout.practice-toggle"_s)->click();
    settleEvents();
    // Set before the second click: the same button starts and stops the practice, and stopping
    // collects these words.
    t.capture.lastResults = {words("hello from the practice box", 0.2)};
    sheet.findChild<QPushButton *>(u"tryout.practice-toggle"_s)->click();
    settleEvents();
    EXPECT_TRUE(done->isVisibleTo(&sheet));
    EXPECT_FALSE(skip->isVisibleTo(&sheet));
    sheet.reject(); // Escape, or the window closing the sheet
    EXPECT_FALSE(t.tryout.visible());
    EXPECT_EQ(t.tryout.practice(), QString());
    // A deferred delete waits for control to return to an event loop, and the test runs none, so
    // it is sent by hand. Without this the sheet would still exist on the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(held) << "the sheet outlived the try-out";
}
