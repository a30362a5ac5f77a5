/*
 * Checks what the Snippets and Style pages accept, refuse and say. The fixture tests put input
 * into the state of the settings logic, call an action, and compare the error left there with the
 * snippets or rules now in the model's settings. A shared fixture supplies a fresh model and logic
 * for each test. Snippet previews, style notices and the instructions limit are checked through
 * static functions that need no page. The last tests build the page itself offscreen and work its
 * controls, with a logic of its own over the same model.
 */
#include "../NativeFakes.h"

#include "QuenmarNative/Settings/Views/InstructionsSettings.h"
#include "QuenmarNative/Settings/Views/PersonalizationSettings.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarSync/SyncPreferences.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// The wording is part of what is tested, so these are written out here instead of being taken from
// the code under test. A text refused for its UTF-16 units gets the length sentence, a space and
// then the units sentence.
const QString duplicateSentence = u"That trigger already has a snippet. Choose a different phrase."_s;
const QString lengthSentence = u"Use up to 60 characters for the trigger and 4,000 for its text."_s;
const QString fullSentence = u"You have 500 snippets. Remove one before adding another."_s;
const QString phraseSentence = u"Use a phrase of 1–2,000 characters."_s;
const QString previewSentence = u"Could not preview these snippets. Check their triggers or try a shorter phrase."_s;
const QString rulesFullSentence = u"You have 200 app and website rules. Remove one before adding another."_s;
const QString domainSentence = u"Enter a valid domain of up to 192 characters, without a path or wildcard."_s;
const QString websiteTakenSentence = u"This website already has a rule. Update its style below."_s;

// A new random id comes with every call, and ids count when snippets are compared. A test that
// compares a whole snippet has to keep the one it made or reuse its id.
TextSnippet snippet(const QString &trigger, const QString &text)
{
    return {QUuid::createUuid(), trigger, text};
}

// Holds a model, the logic working on it, and the two callbacks the logic needs for suggestions.
// GoogleTest builds a new one for each test, so nothing carries over.
class Personalization : public ::testing::Test
{
protected:
    AppModel &model() { return *rig.model; }
    PersonalizationState &state() { return logic.state(); }
    // Copies the settings, swaps one list and writes them back. This goes around the editor's
    // checks, so a test can begin with 500 snippets.
    void setSnippets(QList<TextSnippet> snippets)
    {
        NativeSettings s = model().settings();
        s.snippets = std::move(snippets);
        model().setSettings(s);
    }
    // Like setSnippets, this skips the page's checks. One test uses that to store two rules with
    // the same id.
    void setRules(QList<AppWritingStyle> rules)
    {
        NativeSettings s = model().settings();
        s.appWritingStyles = std::move(rules);
        model().setSettings(s);
    }
    // Adds as a user would, starting from an empty editor. The reset ends an edit that is still
    // open; otherwise the save would update that snippet instead of adding one. The result is the
    // refusal, or nothing when the snippet was saved.
    std::optional<QString> add(const QString &trigger, const QString &text)
    {
        logic.resetSnippetEditor();
        state().trigger = trigger;
        state().snippetText = text;
        logic.saveSnippet();
        return state().snippetError;
    }
    ModelRig rig;
    QList<SnippetSuggestion> suggestions;
    QStringList dismissed;
    // Declared last because it is built from the model and its callbacks use the two lists above.
    // Members are created in this order and destroyed in reverse, so the logic never outlives what
    // it refers to.
    PersonalizationSettingsLogic logic{model(), {[this] { return suggestions; },
                                                 [this](const QString &key) { dismissed.append(key); }}};
};

// The texts of the labels a user can see on the page.
QStringList shownTexts(const QWidget &page)
{
    QStringList texts;
    // isVisibleTo() asks about visibility inside the page, so text in a closed section is left out
    // whether or not the page itself is on screen.
    for (QLabel *label : page.findChildren<QLabel *>())
        if (label->isVisibleTo(&page) && !label->text().isEmpty())
            texts.append(label->text());
    for (QAbstractButton *button : page.findChildren<QAbstractButton *>())
        if (button->isVisibleTo(&page) && !button->text().isEmpty())
            texts.append(button->text());
    return texts;
}

} // namespace

TEST_F(Personalization, TheSnippetEditorRefusesInTheOrderItChecks)
{
    // The three spaces inside the trigger matter: "My Sign-off!" below is still a duplicate, since
    // case, repeated spaces and ending punctuation do not tell triggers apart.
    setSnippets({snippet(u"my   sign-off"_s, u"Best, Ada"_s)});
    const QString sixty(60, u'a'), text4000(4000, u'x');
    // Spaces around a trigger are trimmed before it is measured, so 60 letters between spaces
    // pass. 3,999 letters and a family are 4,000 characters but 4,007 units, so the refusal adds
    // the units sentence. 2,000 faces are exactly 4,000 units and pass. A trigger of punctuation
    // alone counts as empty, and so does a text of white space.
    const struct {
        QString trigger, text;
        std::optional<QString> error;
    } cases[] = {
        {u"  "_s + sixty + u"  "_s, u"ok"_s, std::nullopt},
        {sixty + u'b', u"ok"_s, lengthSentence},
        // The account counts UTF-16 units: a family is one character and eight units, a face two.
        {u"emoji"_s, QString(3999, u'x') + u"👩‍👩‍👧"_s, lengthSentence + u' ' + SyncPreferences::unitsSentence},
        {u"faces"_s, u"😀"_s.repeated(3000), lengthSentence + u' ' + SyncPreferences::unitsSentence},
        {u"ok "_s + u"😀"_s.repeated(30), u"ok"_s, lengthSentence + u' ' + SyncPreferences::unitsSentence},
        {u"fewer faces"_s, u"😀"_s.repeated(2000), std::nullopt},
        {u"long text"_s, text4000 + u'y', lengthSentence},
        {u"?!  ."_s, u"text"_s, u"Enter a spoken trigger and the text to insert."_s},
        {u"blank"_s, u" \n\u2028"_s, u"Enter a spoken trigger and the text to insert."_s},
        {u"My Sign-off!"_s, u"other"_s, duplicateSentence},
        {sixty + u"my sign-off"_s, u"other"_s, lengthSentence}, // too long and taken: the length
    };
    // The rows share one model, so an accepted snippet is still there for the rows after it. The
    // one stored at the start and the two accepted rows make the three counted below.
    for (const auto &c : cases) {
        EXPECT_EQ(add(c.trigger, c.text), c.error) << c.trigger.left(20).toStdString();
        if (c.error) {
            EXPECT_EQ(state().trigger, c.trigger) << "a refusal kept the fields";
        }
    }
    const QList<TextSnippet> saved = model().settings().snippets;
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved[1].trigger, sixty) << "the trigger is trimmed";
    EXPECT_EQ(saved[2].text, u"😀"_s.repeated(2000)) << "the text is saved as typed";
}

TEST_F(Personalization, FiveHundredSnippetsStopAddingButNotEditing)
{
    QList<TextSnippet> many;
    // The number in each trigger keeps all 500 distinct, so a duplicate appears only where a test
    // asks for one.
    for (int i = 0; i < 500; ++i)
        many.append(snippet(u"trigger %1"_s.arg(i), u"text %1"_s.arg(i)));
    setSnippets(many);
    // Both refusals apply here. The duplicate is the more useful one to hear about, since making
    // room would not help.
    EXPECT_EQ(add(u"trigger 7"_s, u"again"_s), duplicateSentence) << "a duplicate at 500 reports the duplicate";
    EXPECT_EQ(add(u"new one"_s, u"text"_s), fullSentence);

    // An edit adds nothing, so the limit of 500 does not stop it. Trimmed, the new trigger equals
    // the snippet's own old one, which shows that a snippet is not a duplicate of itself.
    ASSERT_TRUE(logic.editSnippet(many[3]));
    state().trigger = u" trigger 3 "_s;
    state().snippetText = u"line one\n  line two "_s;
    logic.saveSnippet();
    EXPECT_FALSE(state().snippetError);
    // The id and the place in the list stay the same. The trigger is trimmed, but the text keeps
    // its indent and its last space.
    EXPECT_EQ(model().settings().snippets[3], (TextSnippet{many[3].id, u"trigger 3"_s, u"line one\n  line two "_s}));
    EXPECT_FALSE(state().editingSnippetID) << "a successful update ends the edit";

    ASSERT_TRUE(logic.editSnippet(many[4]));
    // Without its capital and period this is the trigger of the next snippet, many[5], so the edit
    // would create a duplicate.
    state().trigger = u"Trigger 5."_s;
    logic.saveSnippet();
    EXPECT_EQ(state().snippetError, duplicateSentence);
    EXPECT_EQ(state().editingSnippetID, many[4].id) << "a failed update stays in edit mode";

    logic.removeSnippet(many[9].id);
    EXPECT_EQ(state().editingSnippetID, many[4].id) << "removing another snippet leaves the editor";
    // Removing the snippet that is being edited also closes the editor, which would otherwise hold
    // an id that no longer exists.
    logic.removeSnippet(many[4].id);
    EXPECT_FALSE(state().editingSnippetID);
    EXPECT_TRUE(state().trigger.isEmpty());
    // Two removals from 500 leave 498. The refused edits and additions changed nothing in the
    // count.
    EXPECT_EQ(model().settings().snippets.size(), 498);

    ASSERT_TRUE(logic.editSnippet(many[5]));
    // The list is emptied behind an open edit, so the id being edited no longer matches a snippet.
    // The save has to say so.
    setSnippets({});
    logic.saveSnippet();
    EXPECT_EQ(state().snippetError, u"This snippet is no longer available. Cancel the edit and add it again."_s);
}

// The account counts UTF-16 units: an edit that would no longer fit is refused with the sentence an
// addition gets, and the saved snippet stays as it was until the edit fits.
TEST_F(Personalization, AnEditTheAccountCouldNotHoldIsRefusedAsAnAdditionIs)
{
    const TextSnippet stored = snippet(u"sign-off"_s, u"Best, Ada"_s);
    setSnippets({stored, snippet(u"address"_s, u"1 Main Street"_s)});
    const QList<TextSnippet> before = model().settings().snippets;
    const QString faces = u"😀"_s.repeated(3000); // 3,000 characters, 6,000 units
    const QString trigger61 = u"ok "_s + u"😀"_s.repeated(29); // 32 characters, 61 units
    // A row makes one field too long and leaves the other as stored. In the first row the trigger
    // is also taken, so the addition shows that the length is reported before the duplicate.
    const struct {
        const char *name;
        QString trigger, text;
    } cases[] = {
        {"3,000 emoji in the text", u"sign-off"_s, faces},
        {"a 61-unit trigger", trigger61, u"Best, Ada"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal of the addition becomes the expected answer for the edit, so the two paths
        // cannot drift apart in their wording.
        const std::optional<QString> added = add(c.trigger, c.text);
        ASSERT_EQ(added, lengthSentence + u' ' + SyncPreferences::unitsSentence);
        ASSERT_EQ(model().settings().snippets, before);

        // Opening the edit replaces what the refused addition left in the editor. The row's values
        // are then typed over the stored ones.
        ASSERT_TRUE(logic.editSnippet(stored));
        state().trigger = c.trigger;
        state().snippetText = c.text;
        logic.saveSnippet();
        EXPECT_EQ(state().snippetError, added);
        EXPECT_EQ(state().editingSnippetID, stored.id) << "a refused edit stays open with the user's words";
        EXPECT_EQ(state().snippetText, c.text);
        EXPECT_EQ(model().settings().snippets, before) << "the saved snippet changed";
        logic.resetSnippetEditor();
    }

    // One unit less on each side fits, and the same edit goes through.
    ASSERT_TRUE(logic.editSnippet(stored));
    // The 61 units are 3 for "ok " and 58 for 29 faces. Chopping 2 removes one whole face and
    // leaves 59, and the letter makes 60, the limit. The text keeps 4,000 units, which is 2,000
    // whole faces, so no pair is cut in half.
    state().trigger = trigger61.chopped(2) + u'a';
    state().snippetText = faces.left(4000);
    logic.saveSnippet();
    EXPECT_EQ(state().snippetError, std::nullopt);
    EXPECT_EQ(model().settings().snippets.first(), (TextSnippet{stored.id, trigger61.chopped(2) + u'a', faces.left(4000)}));
}

TEST_F(Personalization, NothingChangesWhileTheModelIsBusy)
{
    setSnippets({snippet(u"sig"_s, u"Ada"_s)});
    setRules({{u"website:a.example"_s, u"a.example"_s, WritingStyle::formal}});
    // The whole settings are kept for the comparison, so a change to something other than snippets
    // and rules would show as well.
    const NativeSettings before = model().settings();
    // This phase makes the model busy. The actions that follow are ones that would work if it were
    // idle.
    model().setPhase(u"listening"_s);
    add(u"new"_s, u"text"_s);
    logic.removeSnippet(before.snippets[0].id);
    EXPECT_FALSE(logic.editSnippet(before.snippets[0]));
    // The fields of the state can still be written while the model is busy; it is the action on
    // them that does nothing.
    state().websiteDomain = u"b.example"_s;
    logic.addWebsiteStyle();
    logic.removeStyleRule(u"website:a.example"_s);
    state().testPhrase = u"sig"_s;
    logic.runTest();
    EXPECT_EQ(model().settings(), before);
    // The actions are ignored without a message, so neither an error nor a preview may appear.
    EXPECT_FALSE(state().snippetError);
    EXPECT_FALSE(state().testPreview);
}

TEST(SnippetPreview, ExpandsAsDictationWouldAndRefusesWithItsTwoSentences)
{
    const QList<TextSnippet> snippets{snippet(u"my sign-off"_s, u"Best,\nAda — 555-0100"_s)};
    // The two triggers differ only in case, so it is unclear which text to insert. The preview
    // fails for any phrase, even one that contains neither.
    const QList<TextSnippet> clashing{snippet(u"brb"_s, u"be right back"_s), snippet(u"BRB"_s, u"other"_s)};
    // 7,990 letters leave room for ten more. "fill abcdefghi" expands to 7,990 plus a space and
    // nine letters, exactly 8,000, and one more letter goes over the limit.
    const QString long8000(7990, u'x');
    const QList<TextSnippet> big{snippet(u"fill"_s, long8000)};
    // The flag in a preview says whether a snippet matched. A phrase without a match comes back
    // unchanged with false, its outer spaces included. The phrase itself may have 2,000 units, and
    // one of white space gets the same sentence as one that is too long.
    const struct {
        const char *name;
        QString phrase;
        QList<TextSnippet> snippets;
        std::optional<SnippetPreview> preview;
        QString error;
    } cases[] = {
        {"whole trigger by its canonical form", u"My   Sign-off!"_s, snippets, SnippetPreview{u"Best,\nAda — 555-0100"_s, true}, {}},
        {"no match keeps the phrase untrimmed", u"  hello there "_s, snippets, SnippetPreview{u"  hello there "_s, false}, {}},
        {"trigger inside a sentence", u"thanks my sign-off"_s, snippets, SnippetPreview{u"thanks Best,\nAda — 555-0100"_s, true}, {}},
        {"2,000 units", QString(2000, u'a'), snippets, SnippetPreview{QString(2000, u'a'), false}, {}},
        {"2,001 units", QString(2001, u'a'), snippets, std::nullopt, phraseSentence},
        {"white space only", u" \n\t "_s, snippets, std::nullopt, phraseSentence},
        {"triggers differing only in case", u"anything"_s, clashing, std::nullopt, previewSentence},
        {"8,000 units", u"fill abcdefghi"_s, big, SnippetPreview{long8000 + u" abcdefghi"_s, true}, {}},
        {"8,001 units", u"fill abcdefghij"_s, big, std::nullopt, previewSentence},
    };
    for (const auto &c : cases) {
        // The function either returns a preview or throws. A row that expects a refusal has no
        // preview, so an unexpected success fails the comparison, and an unexpected throw fails on
        // both the message and the missing preview.
        try {
            const SnippetPreview got = PersonalizationSettingsLogic::previewSnippet(c.phrase, c.snippets);
            EXPECT_EQ(std::optional(got), c.preview) << c.name;
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), c.error) << c.name;
            EXPECT_FALSE(c.preview) << c.name;
        }
    }
}

TEST_F(Personalization, TheTestUsesTheSavedSnippetsAndIsDroppedWhenTheyChange)
{
    setSnippets({snippet(u"addr"_s, u"12 Mill Lane"_s)});
    logic.setTestPhrase(u"addr"_s);
    logic.runTest();
    ASSERT_TRUE(state().testPreview);
    EXPECT_EQ(state().testPreview->text, u"12 Mill Lane"_s);
    // Saving another snippet could change what the phrase expands to, so the old result is
    // dropped. The phrase stays and can be tried again.
    add(u"other"_s, u"text"_s);
    EXPECT_FALSE(state().testPreview) << "saving a snippet keeps a stale result";
    EXPECT_EQ(state().testPhrase, u"addr"_s);
    // One letter over the limit of 2,000. The refusal goes into the test's own error, apart from
    // the editor's.
    logic.setTestPhrase(QString(2001, u'a'));
    logic.runTest();
    EXPECT_EQ(state().testError, phraseSentence);
    EXPECT_FALSE(state().testPreview);
}

TEST_F(Personalization, SuggestionsSaveThroughTheEditorsChecks)
{
    setSnippets({snippet(u"see you soon"_s, u"Bye!"_s)});
    // The values are the key used to dismiss it, the text, the proposed trigger and a count. The
    // second suggestion proposes a trigger that is already saved.
    const SnippetSuggestion free{u"key one"_s, u"Thanks for your message, I will reply by 5 p.m. on Monday."_s, u"thanks for your"_s, 5};
    const SnippetSuggestion taken{u"key two"_s, u"See you soon and take care of yourself out there."_s, u"see you soon"_s, 3};
    // An edit is left open on purpose. Saving a suggestion has to add a new snippet and must not
    // write over the one being edited.
    ASSERT_TRUE(logic.editSnippet(model().settings().snippets[0]));
    logic.saveSuggestedSnippet(free);
    ASSERT_EQ(model().settings().snippets.size(), 2);
    EXPECT_EQ(model().settings().snippets[1].trigger, free.trigger);
    EXPECT_EQ(model().settings().snippets[1].text, free.text);
    EXPECT_EQ(model().settings().snippets[0].text, u"Bye!"_s) << "the edited snippet changed";
    EXPECT_TRUE(state().trigger.isEmpty());

    // A refused suggestion is put into the editor with its trigger and text, so the user can pick
    // another trigger and save from there.
    logic.saveSuggestedSnippet(taken);
    EXPECT_EQ(state().snippetError, duplicateSentence);
    EXPECT_EQ(state().trigger, taken.trigger);
    EXPECT_EQ(state().snippetText, taken.text);
    EXPECT_EQ(model().settings().snippets.size(), 2);

    // Editing a suggestion fills the editor as for a new snippet: the last refusal is cleared, no
    // id is being edited and nothing is saved yet.
    EXPECT_TRUE(logic.editSuggestedSnippet(free));
    EXPECT_FALSE(state().snippetError);
    EXPECT_FALSE(state().editingSnippetID);
    EXPECT_EQ(model().settings().snippets.size(), 2) << "Edit saved something";

    // The callback is given the key, not the trigger or the text, so that is what the suggestion
    // source has to recognise.
    logic.dismissSuggestion(taken);
    EXPECT_EQ(dismissed, QStringList{u"key two"_s});
    // The expected name is computed with the same hash call instead of a fixed number, so it does
    // not depend on how Qt hashes strings.
    EXPECT_EQ(PersonalizationSettingsLogic::suggestionSaveName(free), u"snippets.suggestion-save."_s + QString::number(qHash(u"key one"_s)));
}

TEST_F(Personalization, AppRulesComeFromRunningAppsAndShareTheLimitWithWebsites)
{
    rig.desktop->applications = {{u"org.gnome.TextEditor"_s, u"Text Editor"_s}, {u"org.mozilla.firefox"_s, u"Firefox"_s}};
    // Reads the running applications, so they have to be set first.
    logic.appeared();
    ASSERT_EQ(logic.appChoices().size(), 2);
    state().selectedAppID = u"org.gnome.TextEditor"_s;
    state().overrideStyle = WritingStyle::formal;
    logic.addAppStyle();
    // value(0) gives an empty rule when the list is empty, so a missing rule fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(model().settings().appWritingStyles.value(0),
              (AppWritingStyle{u"org.gnome.TextEditor"_s, u"Text Editor"_s, WritingStyle::formal}));
    EXPECT_TRUE(state().selectedAppID.isEmpty());
    EXPECT_EQ(logic.appChoices().size(), 1) << "an app with a rule is still offered";
    // The app is still running but already has a rule, so it is no longer among the choices.
    // Setting its id by hand gets the same refusal as an app that has gone.
    state().selectedAppID = u"org.gnome.TextEditor"_s;
    logic.addAppStyle();
    EXPECT_EQ(state().appError, u"Choose a running app. Refresh the list if it has changed."_s);

    QList<AppWritingStyle> rules;
    // 199 websites replace the app rule from above, so the next addition makes exactly 200.
    // Firefox is then refused although it has no rule, because apps and websites share the limit.
    for (int i = 0; i < 199; ++i)
        rules.append({u"website:site%1.example"_s.arg(i), u"site%1.example"_s.arg(i), WritingStyle::casual});
    setRules(rules);
    state().websiteDomain = u"last.example"_s;
    logic.addWebsiteStyle();
    EXPECT_FALSE(state().websiteError);
    EXPECT_EQ(model().settings().appWritingStyles.size(), 200);
    state().selectedAppID = u"org.mozilla.firefox"_s;
    logic.addAppStyle();
    EXPECT_EQ(state().appError, rulesFullSentence);
    // In plain form this is site3.example, which has a rule from the loop. The list is full as
    // well, so this also fixes which refusal comes first.
    state().websiteDomain = u"SITE3.example."_s;
    logic.addWebsiteStyle();
    EXPECT_EQ(state().websiteError, websiteTakenSentence) << "the duplicate is told before the limit";
    state().websiteDomain = u"new.example"_s;
    logic.addWebsiteStyle();
    EXPECT_EQ(state().websiteError, rulesFullSentence);
    EXPECT_EQ(state().websiteDomain, u"new.example"_s) << "a refusal keeps the typed domain";

    // Two rules carry the same id. Removal goes by id and takes both, which leaves the one in
    // between.
    setRules({{u"same"_s, u"A"_s, WritingStyle::casual}, {u"other"_s, u"B"_s, WritingStyle::casual}, {u"same"_s, u"A"_s, WritingStyle::formal}});
    logic.removeStyleRule(u"same"_s);
    EXPECT_EQ(model().settings().appWritingStyles.size(), 1);
}

TEST_F(Personalization, WebsiteDomainsAreNormalisedOrRefused)
{
    const QString label63(63, u'a');
    const QString host192 = label63 + u'.' + label63 + u'.' + QString(64, u'b'); // 192 with a 64-label: refused
    // 63 + 1 + 63 + 1 + 62 + 2 makes 192, the longest domain accepted. The refused host above has
    // the same length, so what rules it out is its last label of 64, one over what DNS allows.
    const QString fine192 = label63 + u'.' + label63 + u'.' + QString(62, u'c') + u".d"_s;
    ASSERT_EQ(fine192.size(), 192);
    // Outer spaces, capitals and one trailing dot are put right. A scheme, path, port, user name,
    // wildcard, underscore, IP address or leading hyphen is refused, not stripped. An
    // international name has to be typed in its xn-- form.
    const struct {
        QString typed;
        std::optional<QString> host;
    } cases[] = {
        {u"  Mail.Example.COM. "_s, u"mail.example.com"_s},
        {u"xn--bcher-kva.example"_s, u"xn--bcher-kva.example"_s},
        {u"localhost"_s, u"localhost"_s},
        {fine192, fine192},
        {fine192 + u'e', std::nullopt},
        {host192, std::nullopt},
        {u"https://mail.example.com"_s, std::nullopt},
        {u"mail.example.com/inbox"_s, std::nullopt},
        {u"mail.example.com:8080"_s, std::nullopt},
        {u"ada@mail.example.com"_s, std::nullopt},
        {u"*.example.com"_s, std::nullopt},
        {u"my_host.example"_s, std::nullopt},
        {u"bücher.example"_s, std::nullopt},
        {u"192.168.0.1"_s, std::nullopt},
        {u"-bad.example"_s, std::nullopt},
    };
    for (const auto &c : cases) {
        // Rules and error are cleared for each row. Otherwise a rule from an earlier row would
        // stand first in the list and be compared by mistake.
        setRules({});
        state().websiteDomain = c.typed;
        state().websiteError.reset();
        logic.addWebsiteStyle();
        if (c.host) {
            EXPECT_FALSE(state().websiteError) << c.typed.toStdString();
            // The id carries the prefix that sets websites apart from applications; the name shown
            // is the host alone.
            EXPECT_EQ(model().settings().appWritingStyles.value(0).id, u"website:"_s + *c.host);
            EXPECT_EQ(model().settings().appWritingStyles.value(0).appName, *c.host);
        } else {
            EXPECT_EQ(state().websiteError, domainSentence) << c.typed.toStdString();
            EXPECT_TRUE(model().settings().appWritingStyles.isEmpty());
        }
    }
    // The prefix alone does not make a website rule. This host has capitals and a space, so
    // normalising could not give it back unchanged.
    EXPECT_FALSE(PersonalizationSettingsLogic::isWebsiteRule({u"website:Not Normal"_s, u"x"_s, WritingStyle::natural}))
        << "a rule from elsewhere whose host is not in normal form is listed with the apps";
}

TEST(StyleNotice, SaysWhatAppliesOnLinuxWhereTheOnDeviceModelIsAbsent)
{
    const struct {
        bool improve;
        SpeechProvider provider;
        QString notice;
    } cases[] = {
        {false, SpeechProvider::openAI, u"Turn on Improve sentences in Settings to apply writing styles. Online improvement uses your Quenmar account; no personal API key is needed."_s},
        {false, SpeechProvider::onDevice, u"Turn on Improve sentences in Settings to apply writing styles. On-device styles require the on-device language model."_s},
        {true, SpeechProvider::openAI, u"Writing styles use online sentence improvement through your Quenmar account. No personal API key is needed. Saved snippet text is never rewritten."_s},
        {true, SpeechProvider::onDevice, u"The on-device language model is unavailable, so on-device writing styles cannot be applied. Choose online sentence improvement in Settings, or keep these preferences for later."_s},
    };
    for (const auto &c : cases) {
        NativeSettings s;
        s.intelligentCleanup = c.improve;
        // Speech stays on the device in every row while the cleanup provider varies. The notice
        // therefore has to follow the cleanup choice and not the one for speech.
        s.speechProvider = SpeechProvider::onDevice;
        s.cleanupProvider = c.provider;
        EXPECT_EQ(PersonalizationSettingsLogic::availabilityNotice(s), c.notice);
    }
}

TEST(InstructionsLimit, KeepsTheFirst500UnitsByWholeCharacters)
{
    EXPECT_EQ(InstructionsSettings::limited(QString(600, u'a')), QString(500, u'a'));
    QString wide;
    // 260 faces are 520 units. Cut to 500 units, exactly 250 whole faces remain.
    for (int i = 0; i < 260; ++i)
        wide += u"😀"_s;
    EXPECT_EQ(InstructionsSettings::limited(wide).size(), 500) << "250 characters outside the basic plane fill it";
    // 499 letters and a face are 501 units. A plain cut at 500 would leave half of the face's
    // surrogate pair, so the whole face goes and 499 units stay.
    const QString crossing = QString(499, u'a') + u"😀"_s;
    EXPECT_EQ(InstructionsSettings::limited(crossing), QString(499, u'a')) << "the character over the limit goes whole";
    EXPECT_EQ(InstructionsSettings::limited(u"short"_s), u"short"_s);
}

// The page itself, offscreen: its controls carry the names assistive tools and tests use.
TEST_F(Personalization, TheSnippetsPageAddsASnippetAndPreviewsIt)
{
    // The page has its own logic and state, apart from the fixture's. The two meet in the model,
    // so results are read from the settings or from page.logic().
    PersonalizationSettings page(&model(), PersonalizationSettings::Section::snippets);
    page.resize(800, 1400);
    page.show();
    auto *trigger = page.findChild<QLineEdit *>(u"snippets.trigger"_s);
    auto *text = page.findChild<QPlainTextEdit *>(u"snippets.text"_s);
    ASSERT_TRUE(trigger && text);
    ASSERT_TRUE(page.findChild<QLabel *>(u"snippets.suggestions-empty"_s));
    EXPECT_EQ(page.findChild<QLabel *>(u"snippets.suggestions-empty"_s)->text(), u"No suggestions yet."_s);
    EXPECT_EQ(page.findChild<QLabel *>(u"snippets.count"_s)->text(),
              u"No snippets yet. Add a signature, address, or text you often repeat."_s);
    // The test panel is opened first, because its explanation counts as shown only while the panel
    // is open.
    page.findChild<QAbstractButton *>(u"snippets.test-toggle"_s)->click();
    const QStringList texts = shownTexts(page);
    // Each sentence has to be the whole text of a label or button, so a change of wording on the
    // page has to be made here too.
    for (const QString &sentence : {
             u"Say a complete trigger phrase anywhere in your dictation, then finish. Every matching phrase expands to your "
             u"exact saved text, including ordinary mentions."_s,
             u"Snippets expand during live dictation. Sentence improvement can polish surrounding speech while preserving "
             u"saved snippet text exactly. Say \u2018literal\u2019 before a trigger to keep its words: \u2018literal my "
             u"signature\u2019 types \u2018my signature\u2019."_s,
             u"Up to 60 characters. Case, extra spaces, and ending punctuation do not distinguish triggers."_s,
             u"Something you dictated word for word in at least three saved dictations can become a snippet. Nothing is saved "
             u"until you choose Save snippet; Edit lets you change the trigger first."_s,
             u"Type a phrase to preview its snippet expansion before sentence improvement."_s,
         })
        EXPECT_TRUE(texts.contains(sentence)) << sentence.toStdString();
    QTest::keyClicks(trigger, u"my address"_s);
    text->setPlainText(u"12 Mill Lane, Flat 4-B"_s);
    page.findChild<QPushButton *>(u"snippets.save"_s)->click();
    ASSERT_EQ(model().settings().snippets.size(), 1);
    EXPECT_EQ(model().settings().snippets[0].trigger, u"my address"_s);
    // Brings the page up to date with the model at once, so the new count can be read without
    // waiting.
    page.render();
    EXPECT_EQ(page.findChild<QLabel *>(u"snippets.count"_s)->text(), u"1 of 500 snippets"_s);
    page.findChild<QPlainTextEdit *>(u"snippets.test-phrase"_s)->setPlainText(u"send it to my address"_s);
    page.findChild<QPushButton *>(u"snippets.test-preview"_s)->click();
    EXPECT_EQ(page.findChild<QLabel *>(u"snippets.test-status"_s)->text(), u"Snippet expansion preview."_s);
    // The new phrase shares "my" with the trigger but does not contain all of it, so nothing
    // expands and the status says so.
    page.findChild<QPlainTextEdit *>(u"snippets.test-phrase"_s)->setPlainText(u"send it to my office"_s);
    page.findChild<QPushButton *>(u"snippets.test-preview"_s)->click();
    EXPECT_EQ(page.findChild<QLabel *>(u"snippets.test-status"_s)->text(), u"No matching snippets."_s);
    // Once the model is busy the whole page is disabled, and drawing it again also clears the
    // phrase typed for the test.
    model().setPhase(u"listening"_s);
    page.render();
    EXPECT_FALSE(page.isEnabled());
    EXPECT_TRUE(page.logic().state().testPhrase.isEmpty()) << "starting work keeps the test";
}

// 3,000 emoji are 3,000 characters and 6,000 of the account's units: the page refuses them and says why.
TEST_F(Personalization, TheSnippetsPageSaysWhyTheAccountWouldRefuseASnippet)
{
    PersonalizationSettings page(&model(), PersonalizationSettings::Section::snippets);
    page.resize(800, 1400);
    page.show();
    auto *trigger = page.findChild<QLineEdit *>(u"snippets.trigger"_s);
    QTest::keyClicks(trigger, u"faces"_s);
    // 3,000 faces stay under the 4,000 shown to the user but take 6,000 units, so the count alone
    // would not explain the refusal.
    page.findChild<QPlainTextEdit *>(u"snippets.text"_s)->setPlainText(u"😀"_s.repeated(3000));
    page.findChild<QPushButton *>(u"snippets.save"_s)->click();
    page.render();
    EXPECT_TRUE(model().settings().snippets.isEmpty());
    const QStringList texts = shownTexts(page);
    EXPECT_TRUE(texts.contains(lengthSentence + u' ' + SyncPreferences::unitsSentence)) << texts.join(u'|').toStdString();
    // The counter goes by characters and still looks within the limit, which is why the refusal
    // has to mention units.
    EXPECT_TRUE(texts.contains(u"3,000 / 4,000 characters · Line breaks are preserved"_s));
    // What follows only takes a picture. Without the variable the test ends here, with its checks
    // already done.
    const QString folder = QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
    if (folder.isEmpty())
        return;
    // Climbs from the trigger field to the card around it, comparing class names as text. If there
    // is no such card, the climb ends at the topmost widget and that is pictured.
    QWidget *card = trigger;
    while (card->parentWidget() && !card->inherits("quenmar::WorkspaceCard"))
        card = card->parentWidget();
    QWidget *counter = page.findChild<QPlainTextEdit *>(u"snippets.text"_s);
    // The bottom of the text field is converted to the card's coordinates, with 120 pixels added
    // to take in what stands below it. The height is then kept within the card.
    const int bottom = counter->mapTo(card, QPoint(0, counter->height())).y() + 120;
    card->grab(QRect(0, 0, card->width(), std::min(bottom, card->height()))).save(folder + u"/snippet-editor-emoji-refused.png"_s);
}

// With no rules and no other app running, the Style page says what applies and how rules are made.
TEST_F(Personalization, TheStylePageExplainsItsRulesBeforeThereAreAny)
{
    PersonalizationSettings page(&model(), PersonalizationSettings::Section::style);
    page.resize(800, 1800);
    page.show();
    // Drawn once by hand so the labels are complete before they are collected. The fixture was
    // given no applications or rules, and the sentences about empty lists depend on that.
    page.render();
    const QStringList texts = shownTexts(page);
    // These sentences tell the user what is read from the browser, what is synced and what stays
    // on this computer, so they are compared word for word.
    for (const QString &sentence : {
             u"One default for dictation, Notepad, Text actions and generated summaries and answers. App and website "
             u"preferences apply when dictating into those destinations. Each operation keeps the style it started with."_s,
             u"Say comma, period, question mark, new line or new paragraph to type it, when online cleanup is off. Text with "
             u"a line break stays in Quenmar to copy. Say literal period to keep the word. This choice stays on this computer."_s,
             u"Open an app, then refresh this list to add it. Apps use the default unless listed here. Website rules below can "
             u"override a browser's app preference."_s,
             u"No other running apps are available to add. Open the app you want and refresh."_s,
             u"Use website writing styles on this computer"_s,
             u"When enabled, Quenmar checks the browser window's URL metadata at recording start and keeps only its domain for "
             u"choosing a style. It does not read page contents or typed text, or save or upload detected browsing metadata. "
             u"This may include private windows."_s,
             u"Availability depends on your browser. If metadata is unavailable, the browser's app style applies. Each "
             u"subdomain needs its own rule; HTTP/HTTPS and ports share that rule. Saved rules sync with your account. This "
             u"permission stays on this computer."_s,
             u"Enter a domain without a URL, path or wildcard. For international domains, use the ASCII (xn--) form."_s,
             u"No app preferences yet. Your default applies unless a website rule matches."_s,
             u"No website rules yet. Your app preferences and default style apply."_s,
         })
        EXPECT_TRUE(texts.contains(sentence)) << sentence.toStdString();
}
