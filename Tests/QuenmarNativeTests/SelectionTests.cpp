/*
 * Checks what becomes of words selected in a transcript when a menu command turns them into a
 * snippet, a dictionary entry or a correction. The tests drive AppModel directly: a command leaves
 * a request or a notice, and the saving calls return tasks that finish() runs to their answer.
 * Steps within a test share one HistoryRig, so what an early step saved decides later answers and
 * the order of rows matters. Phase and hidden state are set by hand to bring on refusals, and put
 * back where a later step must save.
 */
#include "HistoryFixture.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncPreferences.h"

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

const QString recordingBusy = u"Stop recording to change your dictionary or snippets, then try again."_s;

TEST(SelectionActions, TitlesAndRequests)
{
    EXPECT_EQ(selectionTitle(SelectionAction::snippet), u"Create Snippet\u2026"_s);
    EXPECT_EQ(selectionAction(u"Correct and Learn\u2026"_s), SelectionAction::correct);
    // The lookup needs the exact title with the single character U+2026; three typed full stops
    // are another string and give no action.
    EXPECT_EQ(selectionAction(u"Correct and Learn..."_s), std::nullopt);

    HistoryRig r;
    AppModel &m = r.model();
    // Stands for the note the words came from and must come back unchanged in transcriptID. The
    // request has its own id, which differs between the two commands below.
    const QUuid id = QUuid::createUuid();
    m.handleSelection(SelectionAction::snippet, u"see you soon"_s, id);
    ASSERT_TRUE(m.selectionRequest());
    EXPECT_EQ(m.selectionRequest()->action, SelectionAction::snippet);
    EXPECT_EQ(m.selectionRequest()->transcriptID, id);
    const QUuid first = m.selectionRequest()->id;
    m.handleSelection(SelectionAction::correct, u"see you soon"_s, id);
    EXPECT_NE(m.selectionRequest()->id, first) << "a second command replaces the first";

    m.handleSelection(SelectionAction::dictionary, u"Quenmar"_s, std::nullopt);
    // The command is not awaited here, so settle() keeps checking until the notice appears.
    ASSERT_TRUE(settle([&] { return m.selectionNotice().has_value(); }));
    EXPECT_EQ(m.selectionNotice(), u"Added \u201CQuenmar\u201D to your dictionary"_s);
}

TEST(SelectionActions, EveryMenuActsOnTheWordsWithTheirWhiteSpaceMadeOneSpaceUpToTheLimit)
{
    const QString accented = QString(u"e\u0301"_s).repeated(4000); // 4,000 characters in 8,000 units
    // The limit is 4,000 characters as a reader counts them, after white space is folded. The
    // accented row passes with 8,000 UTF-16 units; one more letter is refused. With three line
    // breaks folded, 3,999 letters, one space and one b make 4,001. Words over the limit are
    // refused whole, not cut.
    const struct
    {
        const char *what;
        QString selected;
        std::optional<QString> words;
    } cases[] = {
        {"a paragraph end and a run of spaces", u"  draft\u2029to \t Marta\n"_s, u"draft to Marta"_s},
        {"line and paragraph separators", u"see\u2028you\u2029\u2029soon"_s, u"see you soon"_s},
        {"nothing selected", QString(), std::nullopt},
        {"white space only", u" \t\u2029\u00A0\u3000\n"_s, std::nullopt},
        {"4,000 letters with white space around", u"\n "_s + QString(4000, u'a') + u"\u2029\u2029"_s, QString(4000, u'a')},
        {"4,000 characters of several units each", accented, accented},
        {"4,001 letters", QString(4001, u'a'), std::nullopt},
        {"4,001 once a line break is one space", QString(3999, u'a') + u"\n\n\nb"_s, std::nullopt},
        {"4,001 characters of several units each", accented + u'e', std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(selectionWords(c.selected), c.words) << c.what;
}

TEST(SelectionActions, DictionaryAdditionsSayWhyNot)
{
    HistoryRig r;
    AppModel &m = r.model();
    EXPECT_EQ(finish(m.selectionAddToDictionary(u"one two three four five"_s)),
              u"Not added. Too long for a dictionary word"_s);
    // The two spaces are made one before saving, which is why the same name with one space is a
    // duplicate on the next call.
    EXPECT_EQ(finish(m.selectionAddToDictionary(u"Marta  Kowalska"_s)), u"Added \u201CMarta Kowalska\u201D to your dictionary"_s);
    EXPECT_EQ(finish(m.selectionAddToDictionary(u"Marta Kowalska"_s)), u"Already in your dictionary"_s);
    EXPECT_EQ(finish(m.selectionAddToDictionary(u"user_id"_s)), u"Not added. This looks like code"_s);
    // One entry was accepted above, so the loop adds 499, word1 to word499. The number is the size
    // before each append, which keeps the spoken forms distinct.
    NativeSettings full = m.settings();
    while (full.dictionary.size() < 500)
        full.dictionary.append({QUuid::createUuid(), u"word%1"_s.arg(full.dictionary.size()), u"Word"_s});
    m.setSettings(full);
    EXPECT_EQ(finish(m.selectionAddToDictionary(u"Zanzibar"_s)), u"Not added. Your dictionary is full (500 words)"_s);
    // The dictionary is still full here, so this answer also shows that recording is checked
    // before room.
    m.setPhase(u"listening"_s);
    EXPECT_EQ(finish(m.selectionAddToDictionary(u"Other"_s)), recordingBusy);
}

TEST(SelectionActions, SnippetChecksInOrder)
{
    HistoryRig r;
    AppModel &m = r.model();
    struct Case
    {
        const char *name;
        QString trigger;
        QString text;
        std::optional<QString> sentence;
    };
    const QString limits = u"The trigger can be 60 characters and the text 4,000."_s;
    // Rows run in order against one model: the duplicate is refused, whatever its capitals,
    // because the row before it saved my address. The emoji rows fit as characters but not as
    // UTF-16 units: 3,000 faces make 6,000 units against 4,000, and the trigger has 33 characters
    // but 3 + 60 = 63 units against 60. These two get the extra sentence about units.
    const Case cases[] = {
        {"no trigger", u"  \n"_s, u"Body"_s, u"Type the words you will say to use this snippet."_s},
        {"61 characters", QString(61, u'a'), u"Body"_s, limits},
        {"4,001 characters", u"long body"_s, QString(4001, u'b'), limits},
        {"blank text", u"blank body"_s, u" \n\n "_s, limits},
        {"60 and 4,000 characters", QString(60, u'c'), QString(4000, u'd'), std::nullopt},
        // The account counts UTF-16 units, two for each of these faces.
        {"3,000 emoji", u"faces"_s, u"😀"_s.repeated(3000), limits + u' ' + SyncPreferences::unitsSentence},
        {"30 emoji in the trigger", u"ok "_s + u"😀"_s.repeated(30), u"Body"_s, limits + u' ' + SyncPreferences::unitsSentence},
        {"spaces folded", u"my  \n address"_s, u"  12 Long Road\nLondon  "_s, std::nullopt},
        {"duplicate", u"My Address"_s, u"Elsewhere"_s, u"That trigger already has a snippet. Use a different phrase."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(finish(m.saveSelectionSnippet(c.trigger, c.text)), c.sentence);
    }
    // The duplicate was refused, so the last snippet is still the folded one. Its trigger has one
    // space between words, while the text is trimmed at the ends and keeps its line break.
    const TextSnippet &saved = m.settings().snippets.last();
    EXPECT_EQ(saved.trigger, u"my address"_s);
    EXPECT_EQ(saved.text, u"12 Long Road\nLondon"_s);

    m.setPhase(u"listening"_s);
    EXPECT_EQ(finish(m.saveSelectionSnippet(u"new one"_s, u"text"_s)), recordingBusy);
    m.setPhase(u"idle"_s);
    // Idle but not free to write (here hidden): the sentence asks for the save in hand to finish.
    m.setHidden(true);
    EXPECT_EQ(finish(m.saveSelectionSnippet(u"new one"_s, u"text"_s)), u"Wait for the current save to finish, then try again."_s);
    m.setHidden(false);
    NativeSettings full = m.settings();
    while (full.snippets.size() < 500)
        full.snippets.append({QUuid::createUuid(), u"trigger %1"_s.arg(full.snippets.size()), u"text"_s});
    m.setSettings(full);
    EXPECT_EQ(finish(m.saveSelectionSnippet(u"my address"_s, u"text"_s)), u"Your snippet list is full (500)."_s)
        << "the full list is said before the duplicate";
}

TEST(SelectionActions, CorrectionsReplaceEveryOccurrenceAndTeachOnce)
{
    HistoryRig r;
    AppModel &m = r.model();
    const SavedTranscript record = r.seed(HistoryRig::dictation(u"Ask kwen mar first. Then kwen mar again."_s));
    SavedTranscript formatted = HistoryRig::dictation(u"Heading kwen mar"_s);
    // The heard words do occur in this note, so the refusal below comes from its formatting and
    // not from a failed search.
    formatted.formatting = TextFormatting{{{0, 7, false, false, false, 1}}};
    formatted = r.seed(formatted);

    struct Case
    {
        const char *name;
        QUuid id;
        QString heard;
        QString corrected;
        QString sentence;
    };
    // The unchanged row differs from the heard words in white space alone, which is no correction.
    // 201 letters are one over the limit, and a random id stands for a note that is gone.
    const Case refusals[] = {
        {"unchanged", record.id, u"kwen mar"_s, u" kwen  mar "_s, u"Type the wording you meant. It must differ from what was heard."_s},
        {"201 characters", record.id, u"kwen mar"_s, QString(201, u'q'), u"Use 200 characters or fewer."_s},
        {"gone", QUuid::createUuid(), u"kwen mar"_s, u"Quenmar"_s, u"This note is no longer available."_s},
        {"formatted", formatted.id, u"kwen mar"_s, u"Quenmar"_s, u"This note has formatting. Use Edit dictation to change it."_s},
        {"not there", record.id, u"nowhere"_s, u"Quenmar"_s,
         u"\u201Cnowhere\u201D is not in this note's saved text, so nothing was changed. Select the words as they appear in the transcript."_s},
    };
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.name);
        const AppModel::SelectionCorrection outcome = finish(m.correctSelection(c.id, c.heard, c.corrected));
        EXPECT_FALSE(outcome.done);
        EXPECT_EQ(outcome.text, c.sentence);
    }
    EXPECT_TRUE(m.settings().dictionary.isEmpty());

    // A save refused without a sentence of its own says so, never an older error still on screen.
    m.setError(u"The microphone could not start."_s);
    m.setPhase(u"listening"_s);
    AppModel::SelectionCorrection outcome = finish(m.correctSelection(record.id, u"kwen mar"_s, u"Quenmar"_s));
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.text, u"Not saved. Your change is kept. Try again."_s);
    m.setPhase(u"idle"_s);
    m.setError(std::nullopt);

    outcome = finish(m.correctSelection(record.id, u"kwen mar"_s, u"Quenmar"_s));
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.text, u"Corrected 2 in this note."_s);
    EXPECT_EQ(r.current(record.id)->text, u"Ask Quenmar first. Then Quenmar again."_s);
    ASSERT_EQ(m.settings().dictionary.size(), 1);
    EXPECT_EQ(m.settings().dictionary.first().spoken, u"kwen mar"_s);

    // The same heard words again: the note changes, the dictionary keeps its one entry.
    const SavedTranscript second = r.seed(HistoryRig::dictation(u"Kwen mar said hello"_s));
    // Kwen differs from the stored kwen in its capital, yet it counts as the same spoken form, so
    // no second entry is added.
    outcome = finish(m.correctSelection(second.id, u"Kwen mar"_s, u"Quenmar"_s));
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(m.settings().dictionary.size(), 1);

    // The note is corrected but the dictionary's save fails: the sentence says which half was kept.
    const SavedTranscript other = r.seed(HistoryRig::dictation(u"Call bob bee tomorrow."_s));
    // The co_return is not reached but makes the lambda a coroutine. The exception is then held in
    // the task and comes out where the task is awaited, instead of flying out of the call itself.
    m.persistSettingsEdit = [](std::shared_ptr<NativeStore>, NativeSettings, NativeSettings) -> QCoro::Task<NativeSettings> {
        throw SystemError(u"Quenmar could not save your settings."_s, EROFS);
        co_return NativeSettings{};
    };
    outcome = finish(m.correctSelection(other.id, u"bob bee"_s, u"Bobby"_s));
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.text, u"Corrected 1 in this note. The dictionary was not updated. Try again from Dictionary."_s);
    EXPECT_EQ(r.current(other.id)->text, u"Call Bobby tomorrow."_s);
}

} // namespace
