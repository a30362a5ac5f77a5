/*
 * Checks how a corrected dictation reaches the store, the model's status line and the dictionary,
 * and when repeated dictations are offered as a snippet. Each test seeds records through a
 * HistoryRig and then drives the rig's AppModel. Calls that return a task are run to their end
 * with finish. Accepting or dismissing a suggestion returns before its work is done, so settle
 * waits for the mutation flag, the error or the offer list to change before the outcome is read.
 */
#include "HistoryFixture.h"

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

TEST(Corrections, SavedUnderTheEditorsRevisionOrRefusedWithTheStoresSentence)
{
    HistoryRig r;
    AppModel &m = r.model();
    // This copy keeps the revision it was seeded with. That makes it valid for the first
    // correction and stale for the second.
    SavedTranscript record = r.seed(HistoryRig::dictation(u"Send it to Marta on 12 March"_s));
    // Makes the record the latest one, so the correction has to reach the notebook's copy and the
    // displayed text as well as the store.
    m.setLastTranscript(record);

    EXPECT_TRUE(finish(m.correctDictation(record.id, record.sourceRevision, u"Send it to Marta on 14 March"_s, {})));
    EXPECT_EQ(m.status(), u"Changes saved"_s);
    EXPECT_FALSE(m.settingsState().settingsMutationActive);
    EXPECT_EQ(r.current(record.id)->text, u"Send it to Marta on 14 March"_s);
    EXPECT_EQ(m.notebook().lastTranscript->text, u"Send it to Marta on 14 March"_s) << "the latest one follows";
    EXPECT_EQ(m.display().partial, u"Send it to Marta on 14 March"_s);

    // The editor started from the revision before: the store refuses and says why, and the write is
    // counted so a sheet can tell its own error from an older one.
    const quint64 writesBefore = m.errorWrites();
    EXPECT_FALSE(finish(m.correctDictation(record.id, record.sourceRevision, u"A stale edit"_s, {})));
    EXPECT_EQ(m.error(), u"This transcript changed while you were editing. Review the current text and try again."_s);
    EXPECT_EQ(r.current(record.id)->text, u"Send it to Marta on 14 March"_s);
    EXPECT_GT(m.errorWrites(), writesBefore);

    // While recording nothing happens and nothing is said.
    m.setError(std::nullopt);
    m.setPhase(u"listening"_s);
    // Counted after the error is cleared, so a write made by the clearing itself cannot upset the
    // comparison.
    const quint64 writesWhileRecording = m.errorWrites();
    // The revision is read afresh from the store, so the refusal comes from the listening phase
    // and not from a stale edit.
    EXPECT_FALSE(finish(m.correctDictation(record.id, r.current(record.id)->sourceRevision, u"Later"_s, {})));
    EXPECT_EQ(m.error(), std::nullopt);
    EXPECT_EQ(m.errorWrites(), writesWhileRecording);
    m.setPhase(u"idle"_s);
}

// A correction made in a second dictation teaches the dictionary, and the status names what it learned.
TEST(Corrections, TheStatusNamesWhatARecurringCorrectionTaught)
{
    struct Case
    {
        QString heard, written, status;
    };
    // One learned word is named in the status, while two are given as a number: the second row
    // replaces both "cube cuddle" and "post gress".
    const Case cases[] = {
        {u"We deploy with cube cuddle every day."_s, u"We deploy with Kubernetes every day."_s,
         u"Changes saved. Learned \u201CKubernetes\u201D for your dictionary."_s},
        {u"Ask cube cuddle and post gress today."_s, u"Ask Kubernetes and Postgres today."_s,
         u"Changes saved. Learned 2 words for your dictionary."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written.toStdString());
        HistoryRig r;
        AppModel &m = r.model();
        // The stored settings are read whole and saved back with one field changed, so the other
        // fields keep their values.
        NativeSettings settings = finish(m.store()->snapshot()).settings;
        settings.learnWordsAutomatically = true;
        finish(m.store()->saveSettings(settings));
        // Two records with the same heard text stand for two separate dictations. Correcting the
        // first is one sighting, and correcting the second makes it recur.
        const SavedTranscript first = r.seed(HistoryRig::dictation(c.heard));
        const SavedTranscript second = r.seed(HistoryRig::dictation(c.heard));
        EXPECT_TRUE(finish(m.correctDictation(first.id, first.sourceRevision, c.written, {})));
        EXPECT_EQ(m.status(), u"Changes saved"_s) << "seen once teaches nothing";
        EXPECT_TRUE(finish(m.correctDictation(second.id, second.sourceRevision, c.written, {})));
        EXPECT_EQ(m.status(), c.status);
    }

    // Without automatic learning the same correction waits as a suggestion until the user adds it.
    HistoryRig r;
    AppModel &m = r.model();
    NativeSettings manual = finish(m.store()->snapshot()).settings;
    manual.learnWordsAutomatically = false;
    finish(m.store()->saveSettings(manual));
    for (int n = 0; n < 2; ++n) {
        const SavedTranscript record = r.seed(HistoryRig::dictation(cases[0].heard));
        EXPECT_TRUE(finish(m.correctDictation(record.id, record.sourceRevision, cases[0].written, {})));
        EXPECT_EQ(m.status(), u"Changes saved"_s);
    }
    const QList<VocabularyCandidate> offered = finish(m.store()->snapshot()).learning.candidates;
    // Both corrections fold into one candidate. The assertion also guards the call to first(),
    // which needs a list that is not empty.
    ASSERT_EQ(offered.size(), 1);
    m.acceptVocabularySuggestion(offered.first().id);
    ASSERT_TRUE(settle([&] { return !m.settingsState().settingsMutationActive; }));
    EXPECT_EQ(m.error(), std::nullopt);
    EXPECT_EQ(m.status(), u"Added to your dictionary"_s);
    ASSERT_EQ(m.settings().dictionary.size(), 1);
    EXPECT_EQ(m.settings().dictionary.first().written, u"Kubernetes"_s);
}

TEST(Corrections, AVocabularySuggestionWaitsForNoOtherMutation)
{
    HistoryRig r;
    AppModel &m = r.model();
    // The flag stands for another change in progress. The call below is then dropped without an
    // error, although its id is unknown.
    m.setSettingsMutationActive(true);
    m.acceptVocabularySuggestion(QUuid::createUuid());
    EXPECT_TRUE(m.settingsState().settingsMutationActive);
    EXPECT_EQ(m.error(), std::nullopt);
    m.setSettingsMutationActive(false);

    // With the flag free, an unknown id is looked up and refused, which shows that the earlier
    // call was ignored and not merely slow.
    m.acceptVocabularySuggestion(QUuid::createUuid());
    EXPECT_TRUE(m.settingsState().settingsMutationActive) << "held while it works";
    ASSERT_TRUE(settle([&] { return !m.settingsState().settingsMutationActive; }));
    EXPECT_EQ(m.error(), u"This suggestion is no longer available. Corrections must recur in two separate dictations."_s);

    // Without this the wait below would end at once on the error left by the accepted suggestion.
    m.setError(std::nullopt);
    m.dismissVocabularySuggestion(QUuid::createUuid());
    ASSERT_TRUE(settle([&] { return m.error().has_value(); }));
    EXPECT_EQ(m.error(), u"This suggestion is no longer available."_s);
}

TEST(SnippetSuggestions, RepeatedDictationsOnlyAndDismissalsStick)
{
    HistoryRig r;
    AppModel &m = r.model();
    const QString repeated = u"Thanks for the update, talk to you on Monday at 10"_s;
    r.seed(HistoryRig::dictation(repeated));
    // Case does not separate repeats: the original, this upper-case copy and the lower-case one
    // further down make the three occurrences.
    r.seed(HistoryRig::dictation(repeated.toUpper()));
    EXPECT_TRUE(m.snippetSuggestions().isEmpty()) << "two are not a habit";

    SavedTranscript imported = HistoryRig::dictation(repeated);
    imported.imported = true;
    imported.learningBaseline.reset(); // the store keeps no baseline for what the user did not dictate
    r.seed(imported);
    r.seed(HistoryRig::meeting(repeated));
    SavedTranscript noBaseline = HistoryRig::dictation(repeated);
    noBaseline.learningBaseline.reset();
    r.seed(noBaseline);
    EXPECT_TRUE(m.snippetSuggestions().isEmpty()) << "imports, meetings and records without a baseline do not count";

    r.seed(HistoryRig::dictation(repeated.toLower()));
    const QList<SnippetSuggestion> offered = m.snippetSuggestions();
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered.first().occurrences, 3);

    m.dismissSnippetSuggestion(offered.first().id);
    ASSERT_TRUE(settle([&] { return m.snippetSuggestions().isEmpty(); }));
    // The dismissal is kept in the store under the suggestion's id, so it does not depend on this
    // model's memory.
    EXPECT_TRUE(finish(m.store()->snapshot()).learning.dismissedSnippets.contains(offered.first().id));
}

} // namespace
