/*
 * Checks the path from selected history text to a saved snippet or correction. The text view
 * cleans the selected words and offers commands for them, and a chosen command calls a handler
 * with the words and the transcript's id. In the window, a request set on the model makes the host
 * open a sheet; saving there changes the model, closes the sheet and leaves a notice that goes
 * away by the clock. Saves finish later, so the tests wait for a condition, and they move the
 * clock by hand to test the notice.
 */
#include "Printers.h"
#include "../HistoryFixture.h"

#include "QuenmarNative/History/Views/SelectableText.h"
#include "QuenmarNative/History/Views/SelectionSheet.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// A negative end means the end of the text. One is taken off the character count because it
// includes the closing paragraph break, which is past the last caret position.
void selectAll(QTextEdit &view, int from = 0, int to = -1)
{
    QTextCursor cursor(view.document());
    cursor.setPosition(from);
    cursor.setPosition(to < 0 ? int(view.document()->characterCount() - 1) : to, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
}

// Separators are written as dashes, so a comparison covers the grouping of the menu too.
QStringList titles(QMenu *menu)
{
    QStringList out;
    for (QAction *action : menu->actions())
        out.append(action->isSeparator() ? u"-"_s : action->text());
    return out;
}

TEST(SelectableText, TheMenuOffersTheCommandsOnlyForRealWordsWithinTheLimit)
{
    SelectableText text(u"history.detail"_s);
    text.setText(RichTextValue(u"Send the   draft\nto Marta"_s, {}));

    // Nothing selected: the standard menu alone, no separator.
    std::unique_ptr<QMenu> offered(text.contextMenu({}));
    std::unique_ptr<QMenu> standard(text.createStandardContextMenu());
    EXPECT_EQ(titles(offered.get()), titles(standard.get()));

    // Spaces only: nothing offered.
    selectAll(text, 8, 11);
    EXPECT_EQ(text.selectedWords(), std::nullopt);

    // Across a line break: one space in its place; correction only when allowed.
    selectAll(text, 9);
    EXPECT_EQ(text.selectedWords(), u"draft to Marta"_s);
    std::unique_ptr<QMenu> menu(text.contextMenu({}));
    QStringList shown = titles(menu.get());
    ASSERT_GE(shown.size(), 3);
    // The standard entries come first and belong to Qt, so just the tail of the menu is compared.
    EXPECT_EQ(shown.mid(shown.size() - 3), (QStringList{u"-"_s, u"Add to Dictionary"_s, u"Create Snippet\u2026"_s}));
    text.setAllowsCorrection(true);
    menu.reset(text.contextMenu({}));
    shown = titles(menu.get());
    EXPECT_EQ(shown.last(), u"Correct and Learn\u2026"_s);

    // A chosen command reaches the current handler with the transcript's id.
    const QUuid id = QUuid::createUuid();
    text.setTranscriptID(id);
    std::optional<std::tuple<SelectionAction, QString, std::optional<QUuid>>> fired;
    // The menu was built before the id and this handler were set, so its actions must look both up
    // when they fire and not when the menu is made.
    text.setAction([&](SelectionAction a, const QString &w, std::optional<QUuid> t) { fired = {a, w, t}; });
    menu->actions().last()->trigger();
    ASSERT_TRUE(fired);
    EXPECT_EQ(*fired, std::make_tuple(SelectionAction::correct, u"draft to Marta"_s, std::optional(id)));

    // 4,000 characters after the white space is made single are offered; 4,001 are not. Characters
    // are what the reader sees: an emoji with its modifier is one.
    for (const auto &[count, expected] : {std::pair{4000, true}, std::pair{4001, false}}) {
        SelectableText longText(u"history.detail"_s);
        // The white space before the last letter shrinks to one space, so the emoji, that space
        // and the letter make exactly the count. Each emoji is 4 UTF-16 units, so a limit counted
        // in units would refuse both cases.
        QString words = QString(u"👍🏽"_s).repeated(count - 2) + u"  \n\n a"_s;
        longText.setText(RichTextValue(words, {}));
        selectAll(longText);
        EXPECT_EQ(longText.selectedWords().has_value(), expected) << count;
    }
}

TEST(SelectableText, ParagraphsReadInTheirOwnDirectionAndTheViewMeasuresItself)
{
    SelectableText text(u"history.detail"_s);
    text.setText(RichTextValue(u"Hello there\nשלום עולם\n12, مرحبا\nback to English"_s, {}));
    QList<bool> rightAligned;
    for (QTextBlock b = text.document()->begin(); b.isValid(); b = b.next()) {
        rightAligned.append(b.blockFormat().alignment() & Qt::AlignRight);
        EXPECT_EQ(b.blockFormat().lineHeight(), 6);
        EXPECT_EQ(b.blockFormat().layoutDirection(), rightAligned.last() ? Qt::RightToLeft : Qt::LeftToRight);
    }
    // The third line starts with digits and a comma but is set to the right, because its first
    // letter is Arabic.
    EXPECT_EQ(rightAligned, (QList<bool>{false, true, true, false})) << "digits and punctuation do not decide";

    // Without a given width the view takes 400, and a width of 0 is raised to 1.
    EXPECT_EQ(SelectableText::measuredWidth(std::nullopt), 400);
    EXPECT_EQ(SelectableText::measuredWidth(0), 1);
    const RichTextValue words(QString(u"word "_s).repeated(60), {});
    // The same words need more lines in a narrower column, so the height must depend on the width
    // given.
    EXPECT_GT(SelectableText::height(words, 100), SelectableText::height(words, 400));
    EXPECT_EQ(text.sizeHint().width(), 400);

    // An unchanged text keeps the reader's selection.
    selectAll(text, 0, 5);
    // Setting equal text must not rebuild the document, since that would drop the selection.
    text.setText(RichTextValue(u"Hello there\nשלום עולם\n12, مرحبا\nback to English"_s, {}));
    EXPECT_EQ(text.textCursor().selectedText(), u"Hello"_s);
}

// The window with the selection host over a real model and profile.
struct HostRig
{
    HistoryRig history;
    QWidget window;
    std::unique_ptr<SelectionActionsHost> host;

    HostRig()
    {
        // The size is fixed because the position of the notice is checked against the height of
        // 600.
        window.resize(800, 600);
        host = std::make_unique<SelectionActionsHost>(history.model(), &window);
        window.show();
    }
    ~HostRig()
    {
        // The notice is cleared while the host still exists to react. The host then goes before
        // its window and the model, and events still waiting are run while those two are alive.
        history.model().setSelectionNotice(std::nullopt);
        host.reset();
        QCoreApplication::processEvents();
    }
    AppModel &model() { return history.model(); }
    ManualClock &clock() { return history.rig.clock; }
    bool noticeShown() const { return host->notice()->isVisible(); }
    // The cast is not checked at run time, so the notice has to remain a QLabel.
    QString noticeText() const { return static_cast<QLabel *>(host->notice())->text(); }
};

TEST(SelectionSheet, ASnippetRefusalStaysInTheSheetAndASaveClosesItWithTheNotice)
{
    HostRig r;
    r.model().setSelectionRequest(SelectionRequest{QUuid::createUuid(), SelectionAction::snippet, u"see you at nine"_s, std::nullopt});
    // Read directly after the request is set, so the host must open the sheet within that call and
    // not from a later event.
    SelectionSheet *sheet = r.host->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), u"Create snippet"_s);
    EXPECT_EQ(sheet->findChild<QPlainTextEdit *>(u"selection.text"_s)->toPlainText(), u"see you at nine"_s);
    EXPECT_EQ(sheet->findChild<QLineEdit *>(u"selection.trigger"_s)->text(), QString());

    // The trigger field is still empty, so this save has to be refused.
    sheet->save();
    ASSERT_TRUE(settle([&] { return !sheet->isSaving(); }));
    EXPECT_EQ(sheet->error(), u"Type the words you will say to use this snippet."_s);
    EXPECT_EQ(sheet->findChild<WorkspaceLabel *>(u"selection.error"_s)->text(), u"Type the words you will say to use this snippet."_s);
    EXPECT_EQ(sheet->findChild<QPlainTextEdit *>(u"selection.text"_s)->toPlainText(), u"see you at nine"_s);

    sheet->findChild<QLineEdit *>(u"selection.trigger"_s)->setText(u"nine"_s);
    sheet->save();
    // Waits on the host's own pointer, because the sheet held here may be gone once the save
    // closes it.
    ASSERT_TRUE(settle([&] { return !r.host->sheet(); }));
    EXPECT_EQ(r.model().selectionRequest(), std::nullopt);
    EXPECT_EQ(r.model().settings().snippets.size(), 1);
    EXPECT_TRUE(r.noticeShown());
    EXPECT_EQ(r.noticeText(), u"Snippet saved"_s);
    // 4,900 ms and then 100 ms more make exactly five seconds: still shown just before the
    // deadline, gone when it is reached.
    r.clock().advance(std::chrono::milliseconds(4900));
    QCoreApplication::processEvents();
    EXPECT_TRUE(r.noticeShown());
    r.clock().advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(settle([&] { return !r.noticeShown(); }));
    EXPECT_EQ(r.model().selectionNotice(), std::nullopt);
}

TEST(SelectionSheet, ARefusedCorrectionKeepsTheWordingAndCancelDropsTheRequest)
{
    HostRig r;
    const SavedTranscript record = r.history.seed(HistoryRig::dictation(u"meet at the cafe"_s));
    r.model().setSelectionRequest(SelectionRequest{QUuid::createUuid(), SelectionAction::correct, u"cafe"_s, record.id});
    SelectionSheet *sheet = r.host->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), u"Correct and Learn"_s);
    auto *corrected = sheet->findChild<QLineEdit *>(u"selection.corrected"_s);
    // One character over the limit of 200.
    corrected->setText(QString(201, u'x'));
    sheet->save();
    ASSERT_TRUE(settle([&] { return !sheet->isSaving(); }));
    EXPECT_EQ(sheet->error(), u"Use 200 characters or fewer."_s);
    EXPECT_EQ(corrected->text(), QString(201, u'x'));

    corrected->setText(u"café"_s);
    sheet->save();
    ASSERT_TRUE(settle([&] { return !r.host->sheet(); }));
    EXPECT_EQ(r.noticeText(), u"Corrected 1 in this note."_s);
    // The correction changes the stored note itself, not just what is learned from it.
    EXPECT_EQ(r.history.current(record.id)->text, u"meet at the café"_s);

    // Cancel: nothing saved, and the request goes with the sheet.
    r.model().setSelectionRequest(SelectionRequest{QUuid::createUuid(), SelectionAction::correct, u"meet"_s, record.id});
    ASSERT_TRUE(r.host->sheet());
    r.host->sheet()->reject();
    ASSERT_TRUE(settle([&] { return !r.model().selectionRequest(); }));
}

TEST(SelectionNotice, EachNewSentenceGetsItsOwnFiveSecondsAndARepeatDoesNotRestart)
{
    HostRig r;
    r.model().setSelectionNotice(u"Added to Dictionary"_s);
    r.clock().advance(std::chrono::seconds(3));
    QCoreApplication::processEvents();
    r.model().setSelectionNotice(u"Already in your Dictionary"_s);
    // The first sentence was due to go at 5 seconds and the second, set at 3, at 8. The clock now
    // stands at 7, between the two.
    r.clock().advance(std::chrono::seconds(4));
    QCoreApplication::processEvents();
    EXPECT_EQ(r.noticeText(), u"Already in your Dictionary"_s) << "the first wait does not clear the second sentence";
    EXPECT_TRUE(r.noticeShown());
    r.clock().advance(std::chrono::seconds(1));
    ASSERT_TRUE(settle([&] { return !r.noticeShown(); }));

    // The same sentence again while shown keeps its first deadline.
    r.model().setSelectionNotice(u"Snippet saved"_s);
    r.clock().advance(std::chrono::seconds(3));
    QCoreApplication::processEvents();
    r.model().setSelectionNotice(u"Snippet saved"_s);
    // The clock reaches 5 seconds after the first showing. Had the repeat at 3 started a new wait,
    // the notice would stay until 8.
    r.clock().advance(std::chrono::seconds(2));
    ASSERT_TRUE(settle([&] { return !r.noticeShown(); }));
    // A hidden widget keeps its geometry, so the place can still be read: the bottom edge is at
    // 580, 20 px above the window's lower edge.
    EXPECT_EQ(r.host->notice()->y() + r.host->notice()->height(), 0 + 600 - 20);
}

} // namespace
