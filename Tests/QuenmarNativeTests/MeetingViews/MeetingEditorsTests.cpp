/*
 * Exercises the sheets that rename a speaker, link speakers as one person and edit personal notes,
 * first through their logic objects and at the end through real widgets. A logic object is built
 * from what the meeting held when editing began, and its save() is a task that runUntilDone()
 * drives to a yes or no. A refused save keeps the typed text and leaves a sentence in error().
 * Stale edits are provoked by saving through another editor on the same rig, so the order in which
 * editors are built and saved within a test matters.
 */
#include "MeetingViewsFixture.h"

#include "QuenmarNative/Meetings/Views/MeetingEditorSheets.h"
#include "QuenmarNative/Meetings/Views/MeetingEditors.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

TEST(MeetingSpeakerEditor, StartsFromTheLabelOrEmptyForAnotherNameAndSendsTheLabelItSaw)
{
    MeetingRig r;
    MeetingSpeaker suggested = r.saved.speakers[0];
    suggested.suggestion = SpeakerSuggestion{u"Priya"_s, SpeakerSuggestion::Source::spoken, std::nullopt};
    // With an open suggestion on the speaker the field starts empty, yet the baseline is still the
    // stored label. An empty name cannot be saved, and since nothing was typed the sheet may still
    // be dismissed.
    MeetingSpeakerEditorLogic other(r.model(), r.saved.id, suggested);
    EXPECT_EQ(other.label(), QString());
    EXPECT_EQ(other.baselineLabel(), suggested.label);
    EXPECT_FALSE(other.canSave());
    EXPECT_TRUE(other.dismissible());

    MeetingSpeakerEditorLogic rename(r.model(), r.saved.id, r.saved.speakers[0]);
    EXPECT_EQ(rename.label(), r.saved.speakers[0].label);
    EXPECT_EQ(rename.explanation(), u"Microphone · This changes only the selected speaker label."_s);
    rename.setLabel(u"  Priya Shah \n"_s);
    EXPECT_FALSE(rename.dismissible()) << "an edited sheet is closed only by its buttons";
    EXPECT_TRUE(runUntilDone(rename.save()));
    EXPECT_EQ(r.stored()->speakers[0].label, u"Priya Shah"_s) << "the name is trimmed before it is sent";
    // The written JSON is read as well, because a rename held only in memory would leave it
    // unchanged.
    EXPECT_EQ(r.onDisk().value(u"speakers"_s).toArray().first().toObject().value(u"label"_s).toString(), u"Priya Shah"_s);
}

TEST(MeetingSpeakerEditor, LocalRuleStoreRefusalAndAStaleSentenceEachGiveTheRightText)
{
    MeetingRig r;
    MeetingSpeakerEditorLogic editor(r.model(), r.saved.id, r.saved.speakers[0]);
    // Taken before the refused save, so that a refusal which went through the model and wrote an
    // error there would show up as a changed count.
    const quint64 writes = r.model().errorWrites();
    // Even after the four padding spaces are trimmed, 81 letters are one over the limit of 80.
    editor.setLabel(u"  "_s + QString(81, u'a') + u"  "_s);
    EXPECT_FALSE(runUntilDone(editor.save()));
    EXPECT_EQ(editor.error(), u"Speaker names must be nonempty, on one line, and at most 80 characters."_s);
    EXPECT_EQ(r.model().errorWrites(), writes) << "the local rule sent nothing";
    editor.setLabel(QString(80, u'a'));

    // The speaker changed under the sheet: the store's sentence, the meeting unchanged, the input kept.
    MeetingSpeakerEditorLogic other(r.model(), r.saved.id, r.saved.speakers[0]);
    // The first editor was built before this rename, so its baseline is the old label once "Ada"
    // is stored. Its save of "Grace" is then refused although "Grace" is a valid name.
    other.setLabel(u"Ada"_s);
    ASSERT_TRUE(runUntilDone(other.save()));
    editor.setLabel(u"Grace"_s);
    EXPECT_FALSE(runUntilDone(editor.save()));
    EXPECT_EQ(editor.error(), u"This speaker changed while editing. Your proposed name is kept for review."_s);
    EXPECT_EQ(editor.label(), u"Grace"_s);
    EXPECT_EQ(r.stored()->speakers[0].label, u"Ada"_s);

    // An older, unrelated sentence is not this refusal's reason: an update waiting refuses silently.
    r.model().setError(u"The clipboard could not accept your transcript. Export it before quitting."_s);
    // The clipboard sentence is still the model's current error when the save is refused, so the
    // editor has to notice that the refusal wrote nothing new and fall back to its own general
    // sentence.
    r.model().setUpdateInstallationPending(true);
    EXPECT_TRUE(editor.canSave()) << "the rename sheet does not wait for an update";
    EXPECT_FALSE(runUntilDone(editor.save()));
    EXPECT_EQ(editor.error(), u"The name could not be saved. Your edit is still here."_s);
    EXPECT_EQ(editor.label(), u"Grace"_s);
    r.model().setUpdateInstallationPending(false);
}

TEST(MeetingSpeakerLinkEditor, LinksOnlyTwoOrMoreWithANameAndNeverOverAnUpdate)
{
    MeetingRig r;
    const QUuid a = r.saved.speakers[0].id, b = r.saved.speakers[1].id;
    // Only the first speaker is checked at the start, so a usable name alone does not enable
    // saving; two checked speakers and a name that is not blank are both needed.
    MeetingSpeakerLinkEditorLogic editor(r.model(), r.current(), {a}, u"Priya"_s);
    EXPECT_FALSE(editor.canSave()) << "one box checked";
    editor.setSelected(b, true);
    editor.setName(u"   "_s);
    EXPECT_FALSE(editor.canSave()) << "a blank name";
    editor.setName(u"Priya Shah"_s);
    EXPECT_TRUE(editor.canSave());
    // Linking is switched off up front while an update waits, unlike the rename sheet, whose
    // canSave() stays true and whose save is refused instead.
    r.model().setUpdateInstallationPending(true);
    EXPECT_FALSE(editor.canSave());
    r.model().setUpdateInstallationPending(false);

    // The people changed under the sheet: refused with the store's sentence.
    MeetingSpeakerEditorLogic rename(r.model(), r.saved.id, r.saved.speakers[1]);
    // The link editor holds the people as they were when it was built. Renaming one of them makes
    // that copy out of date even though both selected ids still exist.
    rename.setLabel(u"Grace"_s);
    ASSERT_TRUE(runUntilDone(rename.save()));
    EXPECT_FALSE(runUntilDone(editor.save()));
    EXPECT_EQ(editor.error(), u"The meeting’s people changed while editing. Review them before linking."_s);
    EXPECT_EQ(editor.selected(), (QSet<QUuid>{a, b}));

    // Built from the current meeting, this editor has taken in the rename, so the same two ids and
    // name go through.
    MeetingSpeakerLinkEditorLogic fresh(r.model(), r.current(), {a, b}, u"Priya Shah"_s);
    EXPECT_TRUE(runUntilDone(fresh.save()));
    const SavedTranscript linked = *r.stored();
    // Checked before the comparison, because two unset participants would be equal as well.
    EXPECT_TRUE(linked.speakers[0].participantID);
    EXPECT_EQ(linked.speakers[0].participantID, linked.speakers[1].participantID);
}

TEST(MeetingNotesEditor, CountsCharactersNotUnitsAndSavesOnlyAChange)
{
    MeetingRig r;
    // The draft is compared with this empty starting text, so "x" enables saving and going back to
    // nothing disables it again.
    MeetingNotesEditorLogic editor(r.model(), r.saved.id, QString());
    EXPECT_FALSE(editor.canSave());
    editor.setDraft(u"x"_s);
    EXPECT_TRUE(editor.canSave());
    editor.setDraft(QString());
    EXPECT_FALSE(editor.canSave()) << "typed and deleted back to the start";

    // Four emoji of two UTF-16 units each plus three zero-width joiners: 4 × 2 + 3 = 11.
    const QString family = u"👩\u200d👩\u200d👧\u200d👦"_s; // one character of eleven units
    QString notes;
    // Room for 11 × 100,001 = 1,100,011 units, so the loop appends without reallocating.
    notes.reserve(family.size() * 100'001);
    for (int i = 0; i < 100'001; ++i)
        notes += family;
    editor.setDraft(notes);
    EXPECT_FALSE(runUntilDone(editor.save()));
    EXPECT_EQ(editor.error(), u"Keep personal notes to 100,000 characters or fewer."_s);
    // Leaves exactly 100,000 characters, the largest draft allowed. chop() counts units, so
    // chopping 1 would split the last emoji's surrogate pair instead of removing a character.
    notes.chop(family.size());
    editor.setDraft(notes);
    EXPECT_TRUE(runUntilDone(editor.save())) << editor.error().value_or(QString()).toStdString();
    // Compares 1,100,000 units, so notes cut to 100,000 units on the way to the store would be
    // caught.
    EXPECT_EQ(r.stored()->notes.size(), notes.size());

    // Against notes that changed meanwhile: the store's sentence, the draft kept.
    MeetingNotesEditorLogic stale(r.model(), r.saved.id, QString());
    // This editor also started from an empty text, but the meeting now holds the long notes saved
    // above, so its baseline no longer matches.
    stale.setDraft(u"Mine"_s);
    EXPECT_FALSE(runUntilDone(stale.save()));
    EXPECT_EQ(stale.error(), u"These notes changed while editing. Copy your draft and review the latest version before saving."_s);
    EXPECT_EQ(stale.draft(), u"Mine"_s);
}

TEST(MeetingEditorSheets, TheSheetsNameTheirControlsAndCloseOnlyWhenSaved)
{
    MeetingRig r;
    // Declared after the rig and therefore destroyed before it, taking any sheet it still owns
    // along while the model exists.
    QWidget window;
    window.resize(800, 600);
    window.show();
    auto *sheet = new MeetingSpeakerEditor(r.model(), r.saved.id, r.saved.speakers[0], &window);
    sheet->open();
    drain();
    auto *name = named<QLineEdit>(sheet, u"meeting.speaker-name"_s);
    auto *save = named<QPushButton>(sheet, u"meeting.save-speaker"_s);
    ASSERT_TRUE(name && save);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    name->setText(QString());
    // QLineEdit::setText() does not emit textEdited, which reports edits by the user, so the
    // signal is sent by hand to let the sheet see the new text.
    Q_EMIT name->textEdited(QString());
    EXPECT_FALSE(save->isEnabled());
    // Markup in a name is plain text here: the stored label must keep the tags exactly as typed.
    name->setText(u"Priya <b>Shah</b>"_s);
    Q_EMIT name->textEdited(name->text());
    EXPECT_TRUE(save->isEnabled());
    sheet->reject();
    EXPECT_TRUE(sheet->isVisible()) << "an edited sheet stays open on Escape";
    screenshot(sheet, u"meeting-sheet-rename"_s);
    save->click();
    // The click only starts the save, so the stored label is read after the sheet has closed.
    EXPECT_TRUE(waitFor([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(r.stored()->speakers[0].label, u"Priya <b>Shah</b>"_s);

    auto *notes = new MeetingNotesEditor(r.model(), r.saved.id, u"Call the printer."_s, &window);
    notes->open();
    drain();
    auto *editor = named<QPlainTextEdit>(notes, u"meeting.notes-editor"_s);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->toPlainText(), u"Call the printer."_s);
    EXPECT_FALSE(named<QPushButton>(notes, u"meeting.save-notes"_s)->isEnabled());
    editor->setPlainText(u"Call the printer.\nAsk for 3 quotes."_s);
    screenshot(notes, u"meeting-sheet-notes"_s);
    // The stored notes differ from what the sheet opened with: refused, the draft kept.
    named<QPushButton>(notes, u"meeting.save-notes"_s)->click();
    EXPECT_TRUE(waitFor([&] { return notes->logic().error().has_value(); }));
    EXPECT_TRUE(notes->isVisible());
    EXPECT_EQ(editor->toPlainText(), u"Call the printer.\nAsk for 3 quotes."_s);
    EXPECT_TRUE(named<WorkspaceLabel>(notes, u"meeting.editor-error"_s)->isVisible());

    auto *link = new MeetingSpeakerLinkEditor(r.model(), r.current(), {}, {}, &window);
    link->open();
    drain();
    screenshot(link, u"meeting-sheet-link"_s);
    EXPECT_FALSE(named<QPushButton>(link, u"meeting.save-link"_s)->isEnabled());
    link->reject();
    EXPECT_FALSE(link->isVisible()) << "an untouched link sheet closes";
    // This sheet is still open with its refused draft, so it is deleted outright instead of being
    // closed.
    delete notes;
}
