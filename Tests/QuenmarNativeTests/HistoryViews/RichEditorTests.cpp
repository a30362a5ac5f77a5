/*
 * Drives the dictation editor end to end: a state holds the rich text value, a view built over it
 * draws that value in a text document, and edits made there come back into the state as new
 * values. The tests act through keys, input method events, the clipboard, drops and state
 * commands. They then compare what the widget shows, the value in the state and the stored
 * formatting derived from that value. The shared editor fixture sets the value first and builds
 * the view second, so a test begins with a bound state and an empty undo history.
 */
#include "Printers.h"
#include "QuenmarNative/History/Views/DictationEditorState.h"
#include "QuenmarNative/History/Views/DictationTextView.h"
#include "QuenmarNative/History/Views/RichEditorTextView.h"
#include "QuenmarNative/History/Views/RichTextToolbar.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QMenu>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;
using Format = DictationEditorState::Format;

namespace {

// Fixed rather than taken from the system, because the limit sentence groups its digits by locale
// and is compared word for word.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// One editor over a state, shown offscreen, with a limit.
struct Editor
{
    // Declared before the view built over it, so it is destroyed after the view.
    DictationEditorState state;
    std::unique_ptr<DictationTextView> view;

    // The value goes into the state before the view exists, so the view opens with it instead of
    // receiving it as a later host change.
    explicit Editor(const RichTextValue &value, qsizetype limit = 1'500'000)
    {
        state.setValue(value);
        view = std::make_unique<DictationTextView>(state, DictationTextView::Options{true, u"Dictation text"_s, u"history.correction-editor"_s, limit, false, english});
        view->resize(500, 300);
        view->show();
    }
    explicit Editor(const QString &text, qsizetype limit = 1'500'000) : Editor(RichTextValue(text, {}), limit) {}

    RichEditorTextView *text() const { return view->textView(); }
    QString plain() const { return text()->toPlainText(); }
    // The first position becomes the anchor and the second the caret: equal values give a bare
    // caret, and a first value above the second gives a backward selection. Both count UTF-16
    // units.
    void select(int from, int to) const
    {
        QTextCursor cursor(text()->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        text()->setTextCursor(cursor);
    }
    // The length of the plain text is also the last valid caret position, since the document's
    // closing paragraph break is not part of that text.
    void caretAtEnd() const { select(int(plain().size()), int(plain().size())); }
    // Empty when the value holds nothing but body text, so a test that reads the runs directly
    // also relies on some style being there.
    std::optional<TextFormatting> formatting() const { return DictationRichText::formatting(state.value()); }
};

// Heading 0 is body text, 1 a heading and 2 a subheading. The arguments follow the field order of
// the struct, because the braces fill it by position.
TextFormatting::Run run(qint64 start, qint64 length, bool bold, bool italic = false, bool underline = false, qint64 heading = 0)
{
    return {start, length, bold, italic, underline, heading};
}

// The start of the replacement counts from the caret: -2 with length 2 takes the two units just
// before it. With the defaults nothing is replaced and the text is inserted.
void sendCommit(QWidget *target, const QString &commit, int replaceFrom = 0, int replaceLength = 0)
{
    QInputMethodEvent event;
    event.setCommitString(commit, replaceFrom, replaceLength);
    QApplication::sendEvent(target, &event);
}

// A drag that enters the editor and drops at its top left, as the window system delivers it.
void sendDrop(RichEditorTextView *target, QMimeData *data)
{
    // Both events go to the viewport, where a scroll area receives its drags. They are handled
    // before this function returns and do not take over the data, so the caller still owns it and
    // may delete it afterwards.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target->viewport(), &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target->viewport(), &drop);
}

TEST(RichTextValue, FormattingRecordsOnlyTheVocabularyInUtf16Units)
{
    // All body text is no record; 22 px regular counts as a subheading by size alone.
    EXPECT_EQ(DictationRichText::formatting(RichTextValue(u"plain words"_s, {})), std::nullopt);
    // Only the size is set, with no weight. The run covers 6 of the 14 units, and the record still
    // calls it a subheading and keeps it regular.
    RichTextAttributes size22;
    size22.pixelSize = 22;
    EXPECT_EQ(DictationRichText::formatting(RichTextValue(u"Almost a title"_s, {{0, 6, size22}}))->runs,
              QList<TextFormatting::Run>{run(0, 6, false, false, false, 2)});

    // Two bold runs that differ only in colour are one stored run.
    RichTextAttributes red, blue;
    red.bold = blue.bold = true;
    red.colour = qRgb(255, 0, 0);
    blue.colour = qRgb(0, 0, 255);
    const RichTextValue coloured(u"redblue rest"_s, {{0, 3, red}, {3, 4, blue}});
    // Two runs went in and three come out: the value fills the uncovered units 7 to 12 with a
    // plain run, so its runs cover the whole text. The stored record drops both that filler and
    // the colours.
    EXPECT_EQ(coloured.runs().size(), 3);
    EXPECT_EQ(DictationRichText::formatting(coloured)->runs, QList<TextFormatting::Run>{run(0, 7, true)});

    // An underline taken off is stored as 0 and is not underlined.
    RichTextAttributes off;
    off.underline = 0;
    EXPECT_EQ(DictationRichText::formatting(RichTextValue(u"was underlined"_s, {{0, 3, off}})), std::nullopt);

    // A run after an emoji starts two units later than the characters before it.
    Editor e(u"🎙 said"_s);
    // The emoji takes units 0 and 1 and the space unit 2, so the word runs from 3 to 7.
    e.select(3, 7);
    e.state.apply(Format::bold);
    EXPECT_EQ(e.formatting()->runs, QList<TextFormatting::Run>{run(3, 4, true)});
}

// Builds random text and a random run list, opens them in an editor and reads the document back.
// The generator must make only lists that the editor could store itself, or the comparison would
// fail on a difference that is no error.
TEST(RichTextValue, EditorMadeRunListsSurviveTheEditorUnchanged)
{
    // Valid lists of the kind the editor makes: headings bold, neighbours that touch always differ.
    QRandomGenerator random(20260);
    // The seed is fixed, so each execution builds the same 200 cases and the round number in a
    // failure is enough to find one again.
    for (int round = 0; round < 200; ++round) {
        QString text;
        const int paragraphs = 1 + int(random.bounded(6));
        for (int p = 0; p < paragraphs; ++p) {
            if (p)
                text += u'\n';
            // Zero words are possible, which gives empty paragraphs. A single empty paragraph
            // gives an empty text, and then the run loop below is skipped.
            const int words = int(random.bounded(7));
            for (int w = 0; w < words; ++w)
                text += (w ? u" "_s : QString()) + (random.bounded(8) == 0 ? u"é🎙"_s : u"word"_s);
        }
        TextFormatting formatting;
        qint64 at = 0;
        // Each pass moves forward by at least one unit, also when it drops its run, so the loop
        // ends. The runs come out sorted and without overlap, because a new one starts at or after
        // the end of the last.
        while (at < text.size()) {
            qint64 gap = random.bounded(4);
            qint64 length = 1 + random.bounded(9);
            if (at + gap >= text.size())
                break;
            // Cuts the run at the end of the text: with 12 units, a position of 8 and a gap of 2,
            // a length of 7 becomes 2.
            length = std::min<qint64>(length, text.size() - at - gap);
            const qint64 start = at + gap;
            // Never split a surrogate pair: the editor's positions always stand between characters.
            const auto between = [&](qint64 p) { return p == 0 || p >= text.size() || !text.at(p).isLowSurrogate(); };
            // The end may equal the text's length, where there is no character to look at; the
            // helper answers for that position before it reads one.
            if (!between(start) || !between(start + length)) {
                at = start + 1;
                continue;
            }
            const qint64 heading = random.bounded(5) == 0 ? 1 + random.bounded(2) : 0;
            TextFormatting::Run r{start, length, heading > 0 || random.bounded(2) == 0, random.bounded(3) == 0, random.bounded(3) == 0, heading};
            // A run without any style leaves no record, so it would be missing from the list read
            // back. Italic makes it count.
            if (!r.isStyled())
                r.italic = true;
            // Touching runs with equal styles read back as one: bold at 0 to 4 followed by bold at
            // 4 to 7 would return as a single run of 7, which is not what was put in.
            if (!formatting.runs.isEmpty()) {
                const auto &last = formatting.runs.last();
                if (last.start + last.length == r.start && last.bold == r.bold && last.italic == r.italic
                    && last.underline == r.underline && last.heading == r.heading) {
                    at = start + 1; // the editor would have made them one run
                    continue;
                }
            }
            formatting.runs.append(r);
            at = start + length;
        }
        // Text without styles has no record at all, which is different from a record with an empty
        // list.
        const std::optional<TextFormatting> stored = formatting.runs.isEmpty() ? std::nullopt : std::optional(formatting);
        Editor e(RichTextValue::fromFormatting(text, stored));
        // Read from the widget's document and not from the state, so the check covers both drawing
        // the runs and reading them again.
        const RichTextValue shown = RichTextValue::fromDocument(*e.text()->document());
        ASSERT_EQ(shown.text(), text);
        ASSERT_EQ(DictationRichText::formatting(shown), stored) << "round " << round << ": " << text.toStdString();
    }
}

TEST(RichTextValue, BrokenStoredRunsStillOpenAndSave)
{
    // Overlapping, past the end, and cutting an emoji in half: the rest is drawn and saved.
    const QString text = u"ab🎙cd"_s;
    TextFormatting broken;
    // The emoji stands at units 2 and 3 of 6. The second run overlaps the first at unit 1 and ends
    // inside the emoji, the third starts inside it, and the fourth reaches far past the end. Unit
    // 1 becomes regular italic, which leaves bold on unit 0 alone.
    broken.runs = {run(0, 2, true), run(1, 2, false, true), run(3, 2, false, true), run(5, 50, false, false, true)};
    Editor e(RichTextValue::fromFormatting(text, broken));
    EXPECT_EQ(e.plain(), text);
    e.caretAtEnd();
    // One typed character makes the editor produce a new value, so the broken list is tested on
    // the way out as well as on the way in.
    QTest::keyClicks(e.text(), u"!"_s);
    EXPECT_EQ(e.state.value().text(), text + u"!"_s);
    ASSERT_TRUE(e.formatting().has_value());
    EXPECT_EQ(e.formatting()->runs.front(), run(0, 1, true)) << "a later run's slant and weight win where they overlap";
}

// Every editing path at the limit and one past it. The limit is 10 units.
struct LimitCase
{
    // Names the case in a failure. Two cases may share a name, since the trace adds the starting
    // text.
    const char *path;
    QString text;          // the host's value
    // Anchor and caret, set before the edit runs.
    std::pair<int, int> selection;
    std::function<void(Editor &)> edit;
    // True means that the text changes and no refusal is shown. False means that the edit is held
    // back and the limit sentence appears.
    bool accepted;
    // Left empty, an accepted edit only has to change the text and a refused one has to leave it
    // as it was. An empty text can therefore not be named as the expected result.
    QString after = {}; // the text the edit leaves, when it is the host's again or a refusal moved it
};

void typeKey(Editor &e, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(e.text(), key, modifiers); }

// The limit is judged by the length an edit would leave, not by whether it adds or removes text. A
// host value may start above the limit, and then even a deletion is refused if the result is still
// too long.
TEST(RichEditorLimit, EveryEditPathIsCheckedAtTheLimitAndOnePast)
{
    const QString nine = u"123456789"_s, ten = u"1234567890"_s, eleven = u"12345678901"_s, twelve = u"123456789012"_s;
    // The text is captured by value, because the returned function runs later in the loop, when
    // the argument given here is gone.
    const auto paste = [](const QString &what) {
        return [what](Editor &e) {
            QApplication::clipboard()->setText(what);
            e.text()->paste();
        };
    };
    const auto drop = [](const QString &what) {
        return [what](Editor &e) {
            auto *data = new QMimeData;
            data->setText(what);
            sendDrop(e.text(), data);
            delete data;
        };
    };
    // The deletion leaves 8 units and is accepted. Undoing it would bring back 10 units in one
    // case and 12 in the other, so only the second undo is refused. The caret is moved in between,
    // away from the place the undo restores.
    const auto deleteThenUndo = [](Editor &e) {
        typeKey(e, Qt::Key_Backspace);
        e.select(0, 0);
        e.text()->undoChecked();
    };
    // Some results to check by hand: Backspace takes 11 units to 10 and passes, but takes 12 to 11
    // and is refused. Word deletion removes "ab" from 12 units and leaves 10 with the space. A
    // replacement of two units by two stays at 10, by three makes 11. A bullet adds 2 units, so 8
    // pass and 9 do not. A number adds 3 to the filled line alone, taking 7 units to 10.
    const QList<LimitCase> cases{
        {"typing", nine, {9, 9}, [](Editor &e) { QTest::keyClicks(e.text(), u"x"_s); }, true},
        {"typing", ten, {10, 10}, [](Editor &e) { QTest::keyClicks(e.text(), u"x"_s); }, false},
        {"typing over a selection", ten, {0, 1}, [](Editor &e) { QTest::keyClicks(e.text(), u"x"_s); }, true},
        {"Return", nine, {9, 9}, [](Editor &e) { typeKey(e, Qt::Key_Return); }, true},
        {"Return", ten, {10, 10}, [](Editor &e) { typeKey(e, Qt::Key_Return); }, false},
        {"Tab", nine, {9, 9}, [](Editor &e) { typeKey(e, Qt::Key_Tab); }, true},
        {"Tab", ten, {10, 10}, [](Editor &e) { typeKey(e, Qt::Key_Tab); }, false},
        {"Backspace on a longer host text", eleven, {11, 11}, [](Editor &e) { typeKey(e, Qt::Key_Backspace); }, true},
        {"Backspace on a longer host text", twelve, {12, 12}, [](Editor &e) { typeKey(e, Qt::Key_Backspace); }, false},
        {"word deletion", u"123456789 ab"_s, {12, 12}, [](Editor &e) { typeKey(e, Qt::Key_Backspace, Qt::ControlModifier); }, true},
        {"word deletion", u"12345678901 a"_s, {13, 13}, [](Editor &e) { typeKey(e, Qt::Key_Backspace, Qt::ControlModifier); }, false},
        {"input method commit", nine, {9, 9}, [](Editor &e) { sendCommit(e.text(), u"x"_s); }, true},
        {"input method commit", ten, {10, 10}, [](Editor &e) { sendCommit(e.text(), u"x"_s); }, false},
        {"input method replacement", ten, {10, 10}, [](Editor &e) { sendCommit(e.text(), u"xy"_s, -2, 2); }, true},
        {"input method replacement", ten, {10, 10}, [](Editor &e) { sendCommit(e.text(), u"xyz"_s, -2, 2); }, false},
        {"paste", nine, {9, 9}, paste(u"x"_s), true},
        {"paste", ten, {10, 10}, paste(u"x"_s), false},
        {"drop", nine, {9, 9}, drop(u"x"_s), true},
        {"drop", ten, {0, 0}, drop(u"x"_s), false},
        {"cut", eleven, {0, 1}, [](Editor &e) { typeKey(e, Qt::Key_X, Qt::ControlModifier); }, true},
        {"cut", twelve, {0, 1}, [](Editor &e) { typeKey(e, Qt::Key_X, Qt::ControlModifier); }, false},
        {"undo back to the limit", ten, {8, 10}, deleteThenUndo, true, ten},
        {"undo back past the limit", twelve, {8, 12}, deleteThenUndo, false, u"12345678"_s},
        {"redo", ten, {8, 10},
         [](Editor &e) {
             // The text goes from 10 units to 8, back to 10 and to 8 again; the redo has to pass
             // the same check as the other edits.
             typeKey(e, Qt::Key_Backspace);
             e.text()->undoChecked();
             e.text()->redoChecked();
         },
         true, u"12345678"_s},
        {"bulleted list", u"12345678"_s, {0, 0}, [](Editor &e) { e.state.apply(Format::bullets); }, true},
        {"bulleted list", nine, {0, 0}, [](Editor &e) { e.state.apply(Format::bullets); }, false},
        {"numbered list", u"123456\n"_s, {0, 7}, [](Editor &e) { e.state.apply(Format::numbered); }, true},
    };
    const QString sentence = u"This edit exceeds the 10 character limit. Your text is unchanged."_s;
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " on " + c.text.toStdString());
        Editor e(c.text, 10);
        e.text()->setFocus();
        e.select(c.selection.first, c.selection.second);
        // Taken after the selection is set and before the edit, so it is the text that a refusal
        // has to keep.
        const QString before = e.plain();
        c.edit(e);
        if (c.accepted) {
            if (c.after.isEmpty())
                EXPECT_NE(e.plain(), before);
            else
                EXPECT_EQ(e.plain(), c.after);
            EXPECT_LE(e.plain().size(), 10);
            EXPECT_EQ(e.state.editError(), std::nullopt);
            // The host reads the value from the state, so an accepted edit must arrive there and
            // not only in the widget.
            EXPECT_EQ(e.state.value().text(), e.plain());
            continue;
        }
        // A refused undo is compared with the text left by the deletion before it, not with the
        // text the case began with.
        EXPECT_EQ(e.plain(), c.after.isEmpty() ? before : c.after);
        EXPECT_EQ(e.state.editError(), sentence);
    }
}

TEST(RichEditorLimit, ARefusedEditKeepsTextSelectionAndHistory)
{
    Editor e(u"12345678"_s, 10);
    e.text()->setFocus();
    e.caretAtEnd();
    QTest::keyClicks(e.text(), u"9"_s);
    e.select(2, 4);
    // The typed character has put a step in the history. A refusal that emptied the history would
    // show as a difference here.
    const bool couldUndo = e.text()->document()->isUndoAvailable();
    // Four units over a selection of two would take the text from 9 to 11, one past the limit. The
    // selection must survive, so it may not be removed before the length is checked.
    QApplication::clipboard()->setText(u"abcd"_s);
    e.text()->paste();
    EXPECT_EQ(e.plain(), u"123456789"_s);
    EXPECT_EQ(e.text()->textCursor().selectionStart(), 2);
    EXPECT_EQ(e.text()->textCursor().selectionEnd(), 4);
    EXPECT_EQ(e.text()->document()->isUndoAvailable(), couldUndo);
    ASSERT_TRUE(e.state.editError());

    // Bold on the full text is attributes only: it passes and the refusal stays.
    e.select(0, 9);
    e.state.apply(Format::bold);
    EXPECT_TRUE(e.formatting().has_value());
    EXPECT_TRUE(e.state.editError());
    // The next accepted edit clears it.
    e.caretAtEnd();
    // Nine units and one more make exactly 10, which is still allowed.
    QTest::keyClicks(e.text(), u"0"_s);
    EXPECT_EQ(e.state.editError(), std::nullopt);
}

TEST(RichEditorLimit, TheSentenceUsesTheLocalesGroupingAndAHugePasteIsRefusedAtOnce)
{
    EXPECT_EQ(DictationTextView::limitSentence(1'500'000, english),
              u"This edit exceeds the 1,500,000 character limit. Your text is unchanged."_s);
    EXPECT_EQ(DictationTextView::limitSentence(100'000, QLocale(QLocale::German, QLocale::Germany)),
              u"This edit exceeds the 100.000 character limit. Your text is unchanged."_s);

    // Lines of 100 units, as a long dictation has paragraphs.
    QString text = QString(QString(99, u'a') + u'\n').repeated(15'000);
    // 15,000 lines of 100 units are 1,500,000; without the last line break the text stands one
    // unit below the default limit.
    text.chop(1);
    Editor e(text);
    e.text()->setFocus();
    e.caretAtEnd();
    QApplication::clipboard()->setText(QString(10 * 1024 * 1024, u'b'));
    QElapsedTimer timer;
    timer.start();
    e.text()->paste();
    // The length can be checked before any of the 10,485,760 units enter the document, and the
    // time bound holds the paste to that order.
    EXPECT_LT(timer.elapsed(), 2000) << "a refused paste is not built first";
    EXPECT_EQ(e.plain().size(), 1'499'999);
    EXPECT_EQ(e.state.editError(), u"This edit exceeds the 1,500,000 character limit. Your text is unchanged."_s);
    // Two units would end at 1,500,001 and are refused, although one would still fit: a paste is
    // taken whole or not at all. The single key after it fills the last place and clears the
    // refusal.
    QApplication::clipboard()->setText(u"bb"_s);
    e.text()->paste();
    EXPECT_EQ(e.plain().size(), 1'499'999);
    QTest::keyClicks(e.text(), u"c"_s);
    EXPECT_EQ(e.plain().size(), 1'500'000);
    EXPECT_EQ(e.state.editError(), std::nullopt);
}

TEST(RichEditorPaste, OnlyTheVocabularyArrivesAndNothingIsLoaded)
{
    Editor e{QString(), 1000};
    e.text()->setFocus();
    auto *data = new QMimeData;
    data->setHtml(u"<p><b style=\"color:red\">Bold</b> <i>it</i><img src=\"file:///etc/passwd\"> <span style=\"font-size:30px\">big</span></p>"_s);
    // The data offers both HTML and plain text. The styles expected below can come only from the
    // HTML.
    data->setText(u"Bold it big"_s);
    sendDrop(e.text(), data);
    delete data;
    const RichTextValue value = e.state.value();
    // Qt marks an inline image in the text with this character, so its absence shows that the
    // image left no trace in the value.
    EXPECT_FALSE(value.text().contains(QChar::ObjectReplacementCharacter));
    for (const RichTextValue::Run &r : value.runs())
        EXPECT_EQ(r.attributes.colour, std::nullopt);
    // Looks at the document itself as well, fragment by fragment, because an image format there
    // need not show in the value.
    for (QTextBlock b = e.text()->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
    const auto runs = DictationRichText::formatting(value)->runs;
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[0], run(0, 4, true));
    EXPECT_EQ(runs[1], run(5, 2, false, true));
    // The 30 px span counts as a heading, where 22 px gave a subheading in the test of the record.
    EXPECT_EQ(runs[2].heading, 1);

    // A dropped file or image: only a path as plain text, or nothing.
    Editor files{QString(), 1000};
    auto *file = new QMimeData;
    // The data has a URL and no text, so the path must be derived from the URL.
    file->setUrls({QUrl::fromLocalFile(u"/tmp/a picture.png"_s)});
    sendDrop(files.text(), file);
    delete file;
    EXPECT_EQ(files.plain(), u"/tmp/a picture.png"_s);
    EXPECT_EQ(files.formatting(), std::nullopt);
    auto *image = new QMimeData;
    // An image alone offers no text to insert, so the path from the drop before must remain the
    // whole content.
    image->setImageData(QImage(4, 4, QImage::Format_RGB32));
    sendDrop(files.text(), image);
    delete image;
    EXPECT_EQ(files.plain(), u"/tmp/a picture.png"_s);
}

TEST(DictationEditorState, StyleCommandsDecideOnceFromTheFirstCharacter)
{
    const QString text = u"bold plain"_s;
    TextFormatting leadingBold;
    leadingBold.runs = {run(0, 4, true)};

    // Starts in bold: all plain. Starts in plain: all bold.
    Editor a(RichTextValue::fromFormatting(text, leadingBold));
    // The selection covers bold and plain text, and its first character is bold, so the command
    // removes bold from all of it. Deciding run by run would have swapped the two parts instead.
    a.select(0, 10);
    a.state.apply(Format::bold);
    EXPECT_EQ(a.formatting(), std::nullopt);
    Editor c(RichTextValue::fromFormatting(text, leadingBold));
    // Position 4 is the space after the bold word, so the decision is made on plain text.
    c.select(4, 10);
    c.state.apply(Format::bold);
    // The command covered 4 to 10. The bold already at 0 to 4 touches it and matches, so the
    // record holds one run.
    EXPECT_EQ(c.formatting()->runs, QList<TextFormatting::Run>{run(0, 10, true)});

    // Underline off stores 0, which is not underlined.
    Editor u(text);
    u.select(0, 4);
    u.state.apply(Format::underline);
    EXPECT_EQ(u.formatting()->runs, QList<TextFormatting::Run>{run(0, 4, false, false, true)});
    u.state.apply(Format::underline);
    EXPECT_EQ(u.state.value().runs().front().attributes.underline, 0);
    EXPECT_EQ(u.formatting(), std::nullopt);

    // Bold keeps each run's size: a heading made regular stays 24 px and is still a heading.
    Editor h(u"Title\nbody"_s);
    h.select(2, 2);
    h.state.apply(Format::heading);
    // A bare caret is enough for a paragraph style, which takes the whole paragraph: five letters
    // and the line break make 6 units.
    EXPECT_EQ(h.formatting()->runs, QList<TextFormatting::Run>{run(0, 6, true, false, false, 1)});
    EXPECT_EQ(h.text()->textCursor().position(), 2) << "the caret stays where it was";
    h.select(0, 5);
    h.state.apply(Format::bold);
    // The selection ended before the line break, so the break stays bold and the heading splits
    // into runs of 5 and 1.
    EXPECT_EQ(h.formatting()->runs, (QList<TextFormatting::Run>{run(0, 5, false, false, false, 1), run(5, 1, true, false, false, 1)}));
}

TEST(DictationEditorState, AnEmptySelectionChangesOnlyWhatIsTypedNext)
{
    Editor e(u"words"_s);
    e.text()->setFocus();
    e.caretAtEnd();
    int changes = 0;
    e.state.onChange = [&](const RichTextValue &) { ++changes; };
    e.state.apply(Format::bold);
    // The command is reported to the host once, even though the text and its stored record stay
    // the same.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(e.formatting(), std::nullopt);
    QTest::keyClicks(e.text(), u" more"_s);
    // The space and four letters typed after position 5 carry the style; the word before them
    // stays plain.
    EXPECT_EQ(e.formatting()->runs, QList<TextFormatting::Run>{run(5, 5, true)});

    // A heading in an empty text: what is typed next is a heading.
    Editor empty{QString()};
    empty.text()->setFocus();
    empty.state.apply(Format::heading);
    QTest::keyClicks(empty.text(), u"Plan"_s);
    EXPECT_EQ(empty.formatting()->runs, QList<TextFormatting::Run>{run(0, 4, true, false, false, 1)});

    // Nothing bound, or read-only: nothing happens and nothing is published.
    DictationEditorState alone;
    // This state has no view, so its commands have no text to act on.
    int published = 0;
    QObject::connect(&alone, &DictationEditorState::valueChanged, [&] { ++published; });
    alone.apply(Format::bold);
    e.view->setEditable(false);
    e.state.apply(Format::italic);
    // The counter listens to the unbound state alone. For the read-only editor, the evidence is
    // the run that is still the same in the next check.
    EXPECT_EQ(published, 0);
    EXPECT_EQ(e.formatting()->runs, QList<TextFormatting::Run>{run(5, 5, true)});
}

TEST(DictationEditorState, ListsPrefixNonEmptyLinesAndUndoAsOneNamedStep)
{
    Editor e(u"one\n\ntwo"_s);
    e.select(0, 8);
    e.state.apply(Format::numbered);
    // The empty line gets no prefix and uses up no number, so the third line is numbered 2.
    EXPECT_EQ(e.plain(), u"1. one\n\n2. two"_s);
    EXPECT_EQ(e.text()->textCursor().selectionStart(), 0);
    // The selection grows with the text it covered: 8 units and two prefixes of 3 make 14.
    EXPECT_EQ(e.text()->textCursor().selectionEnd(), 14);
    EXPECT_EQ(e.state.undoActionName(), u"Format text"_s);
    // One undo has to remove both prefixes, so the lines must be changed inside a single edit
    // step.
    e.text()->undoChecked();
    EXPECT_EQ(e.plain(), u"one\n\ntwo"_s);
    EXPECT_EQ(e.state.redoActionName(), u"Format text"_s);
    e.text()->redoChecked();
    EXPECT_EQ(e.plain(), u"1. one\n\n2. two"_s);

    // Bullets carry only the 16 px body font, even inside a heading, and toggle nothing.
    Editor b(u"Heading\nline"_s);
    b.select(0, 0);
    b.state.apply(Format::heading);
    b.select(0, 12);
    // The selection left by the first command still covers both lines, so the second call can
    // follow without selecting again.
    b.state.apply(Format::bullets);
    b.state.apply(Format::bullets);
    EXPECT_EQ(b.plain(), u"\u2022 \u2022 Heading\n\u2022 \u2022 line"_s);
    const RichTextValue::Run first = b.state.value().runs().front();
    // Two bullets with their spaces are 4 units. They form a run of their own in front of the
    // heading, since they do not take its size or weight.
    EXPECT_EQ(first.length, 4);
    EXPECT_EQ(first.attributes, RichTextAttributes{});

    // Typing is the document's own step, with no name.
    b.caretAtEnd();
    b.text()->setFocus();
    QTest::keyClicks(b.text(), u"s"_s);
    EXPECT_EQ(b.state.undoActionName(), QString());
}

TEST(DictationEditorState, TheValueKeptChangeByChangeEqualsTheWholeDocumentRead)
{
    // Typing, deleting, pasting, commands, direct document edits (block formats, line separators,
    // no-break spaces), undo, redo and host values, at random: after every published change the
    // value is exactly what reading the whole document gives.
    QRandomGenerator random(3035);
    const QList<Format> commands{Format::bold,    Format::italic,     Format::underline, Format::body,
                                 Format::heading, Format::subheading, Format::bullets,   Format::numbered};
    // A no-break space and U+2028 are awkward here because Qt's plain text turns them into a space
    // and a line break. A value patched change by change must treat them just as a full read does.
    const QStringList pieces{u"a"_s, u"word "_s, u"é"_s, u"\u00a0"_s, u"\n"_s, u"two\nlines"_s, u"x\u2028y"_s};
    for (int round = 0; round < 12; ++round) {
        TextFormatting stored;
        stored.runs = {run(0, 5, true, false, false, 1), run(9, 4, false, true), run(20, 3, false, false, true)};
        Editor e(RichTextValue::fromFormatting(u"Title\nsome words\nand more\n\nend"_s, stored));
        e.text()->setFocus();
        int step = 0;
        QString failure;
        // Runs in the middle of an edit, so it only notes the first mismatch and lets the loop
        // end. The step counter is declared outside the loop so that the message can name it.
        e.state.onChange = [&](const RichTextValue &value) {
            if (failure.isEmpty() && value != RichTextValue::fromDocument(*e.text()->document()))
                failure = u"round %1 step %2: %3"_s.arg(round).arg(step).arg(e.plain());
        };
        QTextDocument &document = *e.text()->document();
        // The character count includes the closing paragraph break, so the highest result, count
        // minus one, is the last valid caret position. An empty document gives 0.
        const auto position = [&] { return int(random.bounded(int(document.characterCount()))); };
        const auto type = [&](const QString &text) {
            for (const QChar c : text) {
                // The widget inserts the text of the event, so one key code serves for any
                // character, including those without a key.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QString(c));
                QApplication::sendEvent(e.text(), &press);
            }
        };
        for (step = 0; step < 60 && failure.isEmpty(); ++step) {
            const int from = position();
            // One time in three this is a bare caret; otherwise the end may also lie before the
            // start, which makes a backward selection.
            const int to = random.bounded(3) == 0 ? from : position();
            switch (random.bounded(10)) {
            case 0:
            case 1:
                e.select(from, to);
                // Limited to the first four pieces, which have no line breaks; the others come in
                // through the document's own edits below.
                type(pieces[random.bounded(4)]);
                break;
            case 2:
                e.select(from, to);
                QTest::keyClick(e.text(), random.bounded(2) ? Qt::Key_Backspace : Qt::Key_Delete);
                break;
            case 3:
                e.select(from, to);
                QTest::keyClick(e.text(), Qt::Key_Return);
                break;
            case 4:
                e.select(from, to);
                e.state.apply(commands[random.bounded(int(commands.size()))]);
                break;
            case 5: {
                auto *mime = new QMimeData;
                mime->setHtml(u"<b>bold</b> and <i style=\"font-size:24px\">large\u00a0slant</i><p>next</p>"_s);
                // The clipboard takes ownership of the data, so it is not deleted here as the
                // dropped data is.
                QApplication::clipboard()->setMimeData(mime);
                e.select(from, to);
                e.text()->paste();
                break;
            }
            case 6: {
                // The document's own edits, which no key makes.
                QTextCursor cursor(&document);
                cursor.setPosition(from);
                cursor.setPosition(to, QTextCursor::KeepAnchor);
                RichTextAttributes attributes;
                attributes.bold = random.bounded(2);
                attributes.pixelSize = random.bounded(2) ? 16 : 20;
                switch (random.bounded(4)) {
                case 0:
                    cursor.insertText(pieces[random.bounded(int(pieces.size()))], attributes.charFormat());
                    break;
                case 1:
                    // Changes the format of the paragraph breaks without touching a letter. The
                    // value has formats for breaks too, so it must notice an edit that leaves the
                    // text the same.
                    cursor.setBlockCharFormat(attributes.charFormat());
                    break;
                case 2:
                    cursor.mergeCharFormat(attributes.charFormat());
                    break;
                default:
                    cursor.insertBlock(QTextBlockFormat(), attributes.charFormat());
                    break;
                }
                break;
            }
            case 7:
                e.text()->undoChecked();
                break;
            case 8:
                e.text()->redoChecked();
                break;
            default:
                if (random.bounded(4) == 0) {
                    RichTextAttributes bold;
                    bold.bold = true;
                    // The step number makes each host value of a round different from the earlier
                    // ones, so it is not skipped as unchanged.
                    e.state.setValue(RichTextValue(u"host\nvalue %1"_s.arg(step), {{0, 4, bold}}));
                } else {
                    e.select(from, from);
                    // The first three commands are bold, italic and underline. At a bare caret
                    // they wait for the next typing, which follows at once.
                    e.state.apply(commands[random.bounded(3)]);
                    type(pieces[random.bounded(3)]);
                }
                break;
            }
        }
        EXPECT_EQ(failure, QString());
        // Also covers a step that changed the document but published nothing, which the check
        // inside the callback could not see.
        EXPECT_EQ(e.state.value(), RichTextValue::fromDocument(document)) << "round " << round;
    }
}

TEST(DictationTextView, AHostValueReplacesTheTextOnlyWhenItDiffers)
{
    Editor e(u"first words"_s);
    e.text()->setFocus();
    e.caretAtEnd();
    QTest::keyClicks(e.text(), u"!"_s);
    ASSERT_TRUE(e.text()->document()->isUndoAvailable());

    // The same value again leaves the selection and history alone.
    e.select(2, 5);
    // Equal to what the typing has already made, as when a host hands back the value it was just
    // given.
    e.state.setValue(RichTextValue(u"first words!"_s, {}));
    EXPECT_TRUE(e.text()->document()->isUndoAvailable());
    EXPECT_EQ(e.text()->textCursor().selectionEnd(), 5);

    // A different one clears the history and puts the caret at min(old place, new length).
    e.caretAtEnd();
    // The caret stood at 12 and the new text has 5 units, so it lands at 5.
    e.state.setValue(RichTextValue(u"short"_s, {}));
    EXPECT_EQ(e.plain(), u"short"_s);
    EXPECT_FALSE(e.text()->document()->isUndoAvailable());
    EXPECT_EQ(e.text()->textCursor().position(), 5);
    EXPECT_FALSE(e.text()->textCursor().hasSelection());
}

TEST(DictationTextView, ThePlaceholderShowsOnlyInAnEditableEmptyUnsuppressedEditor)
{
    // The braces matter: with parentheses this line would declare a function instead of an editor.
    Editor e{QString()};
    EXPECT_EQ(RichEditorTextView::placeholder(), u"Type or dictate here\u2026"_s);
    EXPECT_TRUE(e.text()->showsPlaceholder());
    e.text()->setFocus();
    QTest::keyClicks(e.text(), u"a"_s);
    EXPECT_FALSE(e.text()->showsPlaceholder());
    QTest::keyClick(e.text(), Qt::Key_Backspace);
    EXPECT_TRUE(e.text()->showsPlaceholder());
    // The text is empty again at this point, so suppression alone must hide the placeholder, and
    // after it read-only mode alone.
    e.view->setSuppressPlaceholder(true);
    EXPECT_FALSE(e.text()->showsPlaceholder());
    e.view->setSuppressPlaceholder(false);
    e.view->setEditable(false);
    EXPECT_FALSE(e.text()->showsPlaceholder());
    EXPECT_EQ(e.text()->document()->documentMargin(), 14);
}

TEST(RichTextToolbar, ButtonsAndMenuRunTheCommandsOnTheBoundText)
{
    Editor e(u"Title\nwords"_s);
    // Built over the state and not over the view, so its commands reach the text through the same
    // path as direct calls to the state.
    RichTextToolbar toolbar(e.state);
    toolbar.show();
    QStringList names;
    for (QToolButton *button : toolbar.findChildren<QToolButton *>())
        names.append(button->accessibleName() + u'|' + button->toolTip());
    // The list has the order in which the children were added, so the sequence of the buttons is
    // checked along with their names.
    EXPECT_EQ(names, (QStringList{u"Bold|Bold"_s, u"Italic|Italic"_s, u"Underline|Underline"_s, u"Format|Paragraph and list formatting"_s}));
    QStringList items;
    for (QAction *action : toolbar.formatMenuButton()->menu()->actions())
        items.append(action->isSeparator() ? u"-"_s : action->text());
    EXPECT_EQ(items, (QStringList{u"Body"_s, u"Heading"_s, u"Subheading"_s, u"-"_s, u"Bulleted list"_s, u"Numbered list"_s}));

    e.select(6, 11);
    toolbar.findChild<QToolButton *>(u"editor.italic"_s)->click();
    // Index 2 is the subheading in the list above. Italic is set just before, so that the
    // paragraph style has something to remove.
    toolbar.formatMenuButton()->menu()->actions().at(2)->trigger();
    EXPECT_EQ(e.formatting()->runs, QList<TextFormatting::Run>{run(6, 5, true, false, false, 2)})
        << "a subheading is bold 20 px and drops italic";
}

} // namespace
