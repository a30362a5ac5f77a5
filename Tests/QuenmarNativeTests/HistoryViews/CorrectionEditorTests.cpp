/*
 * Checks the sheet that corrects a saved dictation, first through its plain rules and then through
 * the real widget. The widget tests build a Sheet, which seeds a record, opens the editor over a
 * shown window and is driven by selections, formatting and typed keys. Saving goes through the
 * model to the store, so a test runs the event loop until the sheet closes or isSaving clears. A
 * save counts against the revision the sheet was opened with; if the record has moved on, it is
 * refused and the draft stays.
 */
#include "Printers.h"
#include "../HistoryFixture.h"

#include "QuenmarNative/History/Views/DictationCorrectionEditor.h"
#include "QuenmarNative/History/Views/DictationTextView.h"
#include "QuenmarNative/History/Views/RichEditorTextView.h"
#include "QuenmarNative/History/Views/RichTextToolbar.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"

#include <QTest>
#include <QTextCursor>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
using Format = DictationEditorState::Format;

namespace {

TEST(CorrectionEditorRules, ChangedComparesWordsAndTheFormattingRecordItself)
{
    SavedTranscript saved = HistoryRig::dictation(u"Plain words"_s);
    const RichTextValue same(u"Plain words"_s, {});
    EXPECT_FALSE(CorrectionEditorRules::changed(same, saved));
    EXPECT_TRUE(CorrectionEditorRules::changed(RichTextValue(u"Plain word"_s, {}), saved));
    RichTextAttributes bold;
    bold.bold = true;
    // The run covers the five letters of "Plain". The words are equal, so the formatting alone
    // makes this a change.
    EXPECT_TRUE(CorrectionEditorRules::changed(RichTextValue(u"Plain words"_s, {{0, 5, bold}}), saved));
    // A stored record with no runs is not "no formatting".
    saved.formatting = TextFormatting{};
    EXPECT_TRUE(CorrectionEditorRules::changed(same, saved));

    // The no-break space and the paragraph separator count as white space too. The other arguments
    // match the passing case below, so the text alone causes the refusal.
    EXPECT_FALSE(CorrectionEditorRules::canSave(false, RichTextValue(u" \n\u00A0\u2029"_s, {}), true)) << "white space only";
    EXPECT_FALSE(CorrectionEditorRules::canSave(true, same, true));
    EXPECT_TRUE(CorrectionEditorRules::canSave(false, same, true));

    // After the row of defaults, each row has one condition that locks, given by position. The
    // phase "recording" locks and "idle" does not.
    const QList<std::pair<CorrectionEditorRules::Conditions, bool>> locks{
        {{}, false}, {{true}, true}, {{false, true}, true}, {{false, false, u"recording"_s}, true},
        {{false, false, u"idle"_s, true}, true}, {{false, false, u"idle"_s, false, true}, true},
    };
    for (const auto &[conditions, locked] : locks)
        EXPECT_EQ(CorrectionEditorRules::locked(conditions), locked);
    // Four fifths of each side: 1000 by 700 gives 800 by 560. A negative side gives 0, not a
    // negative size.
    EXPECT_EQ(CorrectionEditorRules::sheetSize({1000, 700}), QSize(800, 560));
    EXPECT_EQ(CorrectionEditorRules::sheetSize({-10, 0}), QSize(0, 0));
}

// The destructor body deletes the editor while the window and the model still exist. The QPointer
// turns null if the editor was deleted earlier, and deleting null does nothing.
struct Sheet
{
    HistoryRig history;
    QWidget window;
    SavedTranscript record;
    QPointer<DictationCorrectionEditor> editor;

    explicit Sheet(const SavedTranscript &seed = HistoryRig::dictation(u"Send it to Marta"_s))
    {
        window.resize(1000, 700);
        window.show();
        record = history.seed(seed);
        editor = new DictationCorrectionEditor(history.model(), record, window.size(), &window, QLocale(QLocale::English));
        editor->open();
    }
    ~Sheet() { delete editor.data(); }
    RichEditorTextView *text() const { return editor->textView()->textView(); }
    // Selects from one position to the other; equal positions just place the caret.
    void select(int from, int to) const
    {
        QTextCursor cursor(text()->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        text()->setTextCursor(cursor);
    }
    bool saveEnabled() const { return editor->saveButton()->isEnabled(); }
};

TEST(DictationCorrectionEditor, SaveFollowsTheChangeAndTheSheetIsFourFifthsOfTheWindow)
{
    Sheet s;
    EXPECT_EQ(s.editor->size(), QSize(800, 560));
    EXPECT_FALSE(s.saveEnabled());
    s.select(0, 4);
    s.editor->editor().apply(Format::bold);
    EXPECT_TRUE(s.saveEnabled());
    // The second apply removes the bold. Save goes off again because the draft is compared with
    // the record, not marked as touched.
    s.editor->editor().apply(Format::bold);
    EXPECT_FALSE(s.saveEnabled()) << "bold taken off again";

    // Closing by Escape waits while changed; Cancel still closes.
    s.select(0, 16);
    s.text()->setFocus();
    // The selection 0 to 16 is the whole sentence, so typing replaces it with two spaces.
    QTest::keyClicks(s.text(), u"  "_s);
    EXPECT_FALSE(s.saveEnabled()) << "only white space";
    QTest::keyClicks(s.text(), u"x"_s);
    EXPECT_TRUE(s.saveEnabled());
    // QDialog calls reject on Escape, so this takes the same way.
    s.editor->reject();
    EXPECT_TRUE(s.editor->isVisible());
    s.editor->cancelButton()->click();
    // Closing may delete the editor, so the pointer is tested before it is used.
    EXPECT_FALSE(s.editor && s.editor->isVisible());
}

TEST(DictationCorrectionEditor, StartingADictationLocksTheTextButNotCancel)
{
    Sheet s;
    s.history.model().setPhase(u"listening"_s);
    EXPECT_TRUE(s.text()->isReadOnly());
    EXPECT_FALSE(s.editor->findChild<RichTextToolbar *>()->isEnabled());
    EXPECT_FALSE(s.saveEnabled());
    EXPECT_TRUE(s.editor->cancelButton()->isEnabled());
    s.history.model().setPhase(u"idle"_s);
    EXPECT_FALSE(s.text()->isReadOnly());
}

TEST(DictationCorrectionEditor, ABoldWordIsSavedAndReopensBold)
{
    Sheet s;
    // "Marta" is at 11 to 16, which is saved as a run with start 11 and length 5.
    s.select(11, 16);
    s.editor->editor().apply(Format::bold);
    s.editor->save();
    EXPECT_TRUE(s.editor->isSaving());
    EXPECT_TRUE(s.text()->isReadOnly()) << "nothing changes under a running save";
    ASSERT_TRUE(settle([&] { return !s.editor || !s.editor->isVisible(); }));
    const std::optional<SavedTranscript> stored = s.history.current(s.record.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->formatting, (TextFormatting{{TextFormatting::Run{11, 5, true, false, false, 0}}}));

    // Built from the stored record, so the bold belongs to the baseline and does not count as a
    // change.
    DictationCorrectionEditor reopened(s.history.model(), *stored, s.window.size(), &s.window);
    EXPECT_EQ(DictationRichText::formatting(reopened.editor().value()), stored->formatting);
    EXPECT_FALSE(reopened.saveButton()->isEnabled());
}

TEST(DictationCorrectionEditor, ARefusedSaveShowsOnlyItsOwnSentenceAndKeepsTheDraft)
{
    Sheet s;
    // A second writer raises the revision after the sheet opened.
    ASSERT_TRUE(finish(s.history.model().correctDictation(s.record.id, s.record.sourceRevision, u"Send it to Marta now"_s, {})));
    s.text()->setFocus();
    s.select(16, 16);
    QTest::keyClicks(s.text(), u"!"_s);
    s.editor->save();
    // Waits for the save to end, not for the sheet to close, since a refused save leaves it open.
    ASSERT_TRUE(settle([&] { return !s.editor->isSaving(); }));
    EXPECT_EQ(s.editor->error(), u"This transcript changed while you were editing. Review the current text and try again."_s);
    EXPECT_EQ(s.text()->toPlainText(), u"Send it to Marta!"_s);
    EXPECT_TRUE(s.editor->isVisible());
    EXPECT_TRUE(s.saveEnabled());

    // Refused without a sentence of its own (a transcript waits only in memory): an older,
    // unrelated error stays out of the sheet.
    Sheet quiet;
    quiet.text()->setFocus();
    quiet.select(16, 16);
    QTest::keyClicks(quiet.text(), u"?"_s);
    quiet.history.model().setError(u"An unrelated older failure."_s);
    // A record waiting in memory makes the model refuse the save without giving a reason, so the
    // sheet falls back to its general sentence.
    quiet.history.model().setPendingPersistence(HistoryRig::dictation(u"held in memory"_s));
    quiet.editor->save();
    ASSERT_TRUE(settle([&] { return !quiet.editor->isSaving(); }));
    quiet.history.model().setPendingPersistence(std::nullopt);
    EXPECT_EQ(quiet.editor->error(), u"The correction could not be saved. Your draft is still here."_s);
    EXPECT_EQ(quiet.text()->toPlainText(), u"Send it to Marta?"_s);
    EXPECT_TRUE(quiet.editor->isVisible());
}

} // namespace
