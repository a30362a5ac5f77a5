/*
 * Checks the live dictation text at three levels: the height as a function of the text alone, the
 * whole view with its scrolling and jump button, and the inner text view by itself. The tests
 * replace the full text again and again, as a growing transcript does, then read the scroll bar
 * and the cursor. The Live fixture shows the view at a fixed size, because the scroll range
 * depends on the layout, and the scrolling checks measure from the end of that range.
 */
#include "Printers.h"
#include "QuenmarNative/History/Views/LiveDictationView.h"
#include "QuenmarNative/History/Views/SelectableText.h"

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// Numbers the words from 0, so positions can be worked out: "word0 " takes six characters, and
// "word1" runs from 6 to 11.
QString words(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(u"word%1"_s.arg(i));
    return out.join(u' ');
}

TEST(LiveDictationView, HeightGrowsWithTheFirst700Characters)
{
    // An empty text still gets 110, and the height stops at 300 from 700 characters on, however
    // long the text grows.
    EXPECT_EQ(LiveDictationView::heightFor(QString()), 110);
    EXPECT_EQ(LiveDictationView::heightFor(QString(195, u'a')), 112);
    EXPECT_EQ(LiveDictationView::heightFor(QString(700, u'a')), 300);
    EXPECT_EQ(LiveDictationView::heightFor(QString(100000, u'a')), 300);
    // Characters, not units: 195 emoji count as 195.
    EXPECT_EQ(LiveDictationView::heightFor(QString(u"🎙"_s).repeated(195)), 112);
}

struct Live
{
    LiveDictationView view;
    QScrollBar *bar() const { return view.textView()->textView()->verticalScrollBar(); }
    QTextEdit *text() const { return view.textView()->textView(); }
    Live()
    {
        view.resize(400, 200);
        view.show();
    }
    // Measured from the bar's maximum and not from its present value, so calls do not add up: 24
    // and then 25 ends 25 pixels above the end.
    void scrollUp(int pixels) const
    {
        bar()->setValue(bar()->maximum() - pixels);
        QApplication::processEvents();
    }
};

TEST(LiveDictationView, FollowsTheNewestWordsUntilTheReaderScrollsMoreThan24PixelsUp)
{
    Live live;
    QString text = words(400);
    live.view.setText(text);
    // Stops the test if the text barely overflows, because the scroll checks below would then
    // prove nothing.
    ASSERT_GT(live.bar()->maximum(), 100);
    EXPECT_EQ(live.bar()->value(), live.bar()->maximum());
    EXPECT_FALSE(live.view.jumpButton()->isVisibleTo(&live.view));

    // Growing a hundred times in a row: still following, still at the end.
    for (int i = 0; i < 100; ++i) {
        text += u" more%1"_s.arg(i);
        live.view.setText(text);
    }
    EXPECT_TRUE(live.view.textView()->following());
    EXPECT_EQ(live.bar()->value(), live.bar()->maximum());

    // The limit itself still counts as following: 24 pixels up keeps it, 25 ends it.
    live.scrollUp(24);
    EXPECT_TRUE(live.view.textView()->following());
    live.scrollUp(25);
    EXPECT_FALSE(live.view.textView()->following());
    EXPECT_TRUE(live.view.jumpButton()->isVisibleTo(&live.view));

    // New words keep the reader's place and selection.
    QTextCursor cursor(live.text()->document());
    cursor.setPosition(6);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    live.text()->setTextCursor(cursor);
    // The place is set after the cursor, so moving the cursor cannot disturb it, and read back
    // from the bar because the bar keeps values within its range.
    live.bar()->setValue(live.bar()->maximum() - 200);
    const int place = live.bar()->value();
    live.view.setText(text + u" later words"_s);
    EXPECT_EQ(live.bar()->value(), place);
    EXPECT_EQ(live.text()->textCursor().selectedText(), u"word1"_s);

    // The button does both things at once: it scrolls to the end and turns following on again,
    // which hides the button.
    live.view.jumpButton()->click();
    EXPECT_TRUE(live.view.textView()->following());
    EXPECT_EQ(live.bar()->value(), live.bar()->maximum());
    EXPECT_FALSE(live.view.jumpButton()->isVisibleTo(&live.view));

    // A resize while following keeps following.
    live.view.resize(300, 220);
    QApplication::processEvents();
    EXPECT_TRUE(live.view.textView()->following());
    EXPECT_EQ(live.bar()->value(), live.bar()->maximum());
}

TEST(LiveDictationView, AShorterTextKeepsTheSelectionInsideIt)
{
    Live live;
    live.view.setText(u"one two three four"_s);
    QTextCursor cursor(live.text()->document());
    cursor.setPosition(8);
    // Selects "three four", from 8 to the end at 18. The next text is 11 long, so the selection
    // shrinks to 8 to 11, "thr". In "one" both ends land on 3 and nothing stays selected.
    cursor.setPosition(18, QTextCursor::KeepAnchor);
    live.text()->setTextCursor(cursor);
    live.view.setText(u"one two thr"_s);
    EXPECT_EQ(live.text()->textCursor().selectionStart(), 8);
    EXPECT_EQ(live.text()->textCursor().selectionEnd(), 11);
    live.view.setText(u"one"_s);
    EXPECT_EQ(live.text()->textCursor().selectionStart(), 3);
    EXPECT_FALSE(live.text()->textCursor().hasSelection());
}

TEST(LiveDictationTextView, RendersParagraphsInTheirDirectionAndOffersCommandsOnlyWithAHandler)
{
    LiveDictationTextView plain({.label = u"Live dictation"_s, .identifier = u"transcript.text"_s});
    plain.update(u"First part.\n\nשלום לכולם.\n\nLast part."_s);
    QList<bool> right;
    // The blank lines between paragraphs may form blocks of their own and are passed over, leaving
    // one flag per paragraph: only the Hebrew one is right-aligned.
    for (QTextBlock b = plain.textView()->document()->begin(); b.isValid(); b = b.next())
        if (!b.text().isEmpty())
            right.append(b.blockFormat().alignment() & Qt::AlignRight);
    EXPECT_EQ(right, (QList<bool>{false, true, false}));
    // Without an onAction handler the widget is not a SelectionTextView, the type that offers the
    // commands.
    EXPECT_EQ(qobject_cast<SelectionTextView *>(plain.textView()), nullptr);
    EXPECT_EQ(plain.textView()->accessibleName(), u"Live dictation"_s);

    std::optional<QString> chosen;
    LiveDictationTextView offering({.label = u"Conversation"_s,
                                    .identifier = u"meeting.live"_s,
                                    .onAction = [&](SelectionAction, const QString &w) { chosen = w; }});
    offering.update(u"alpha beta"_s);
    auto *selection = qobject_cast<SelectionTextView *>(offering.textView());
    ASSERT_TRUE(selection);
    QTextCursor cursor(selection->document());
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    selection->setTextCursor(cursor);
    // The menu is built without being shown. Triggering its last entry must hand the selected
    // word, positions 0 to 5, to the handler.
    std::unique_ptr<QMenu> menu(selection->contextMenu({}));
    menu->actions().last()->trigger();
    EXPECT_EQ(chosen, u"alpha"_s);

    // The same text again renders nothing.
    EXPECT_FALSE(offering.update(u"alpha beta"_s));
    // The result of update tells whether anything was rendered, so changed text has to give true.
    EXPECT_TRUE(offering.update(u"alpha beta gamma"_s));
}

} // namespace
