/*
 * Drives the dictation views on an X server and checks what reaches the store, the clipboard and
 * the screen, saving pictures on the way when asked. main starts the desktop session before it
 * creates the QApplication, and picks the offscreen platform when there is no session. The reason
 * for that travels in g_unavailable, which main sets and each test here reads first through
 * REQUIRE_DESKTOP in order to skip. The tests act through mouse, key and clipboard events, and
 * wait with settle where a result arrives through the event loop.
 */
#include "Printers.h"
#include "../HistoryFixture.h"

#include "QuenmarNative/History/Views/DictationCorrectionEditor.h"
#include "QuenmarNative/History/Views/DictationDocumentView.h"
#include "QuenmarNative/History/Views/DictationTextView.h"
#include "QuenmarNative/History/Views/LiveDictationView.h"
#include "QuenmarNative/History/Views/RichEditorTextView.h"
#include "QuenmarNative/History/Views/RichTextToolbar.h"
#include "QuenmarNative/History/Views/SelectableText.h"
#include "QuenmarNative/History/Views/SelectionSheet.h"
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Workspace/Views/TranscriptSegmentList.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"

#include "TestSupport/DesktopSession.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Bool
#undef None
#undef Status

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
using Format = DictationEditorState::Format;

namespace {

// Empty while the desktop session is up, otherwise the reason that each skipped test prints. main
// sets it before the tests run.
std::optional<QString> g_unavailable;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and inside
// a helper would leave only the helper. It belongs at the top of a test, before any widget is
// made. The last line has no semicolon; the caller's ends the statement.
#define REQUIRE_DESKTOP()                                                                                              \
    if (g_unavailable)                                                                                                 \
    GTEST_SKIP() << g_unavailable->toStdString()

// Pictures for the docs when asked for: QUENMAR_SCREENSHOT_DIR=docs/screenshots.
void snapshot(QWidget &widget, const QString &name)
{
    // With the variable unset or empty the function returns before the wait below, so a test must
    // not count on snapshot to settle its layout.
    const QString dir = QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // Heights that follow the width settle over a few layout passes.
    QTest::qWait(100);
    // The name "live-following-dark" becomes history-views-live-following-dark.png in that
    // directory.
    widget.grab().save(dir + u"/history-views-"_s + name + u".png"_s);
}

// Child widgets inherit the palette unless they set their own, so painting the outer frame is
// enough to bring the scheme to the views inside it.
void paint(QWidget &widget, WorkspaceScheme scheme)
{
    widget.setPalette(WorkspaceAppearance::palette(scheme));
    widget.setAutoFillBackground(true);
}

QString schemeName(WorkspaceScheme scheme)
{
    return scheme == WorkspaceScheme::dark ? u"dark"_s : u"light"_s;
}

SavedTranscript richDictation()
{
    // The last line is Hebrew, so one document holds paragraphs of both directions.
    SavedTranscript item = HistoryRig::dictation(u"Launch plan\nWe agreed to move the launch to the second week of May. Marta will send the budget notes on Thursday, and the design review stays on Friday.\nשלום לכולם, נתראה ביום שני."_s);
    item.rawText = u"launch plan we agreed to move the lunch to the second week of may marta will send the budget notes on thursday and the design review stays on friday"_s;
    // Offsets count through the whole text, line breaks included. 0 to 12 is "Launch plan" with
    // its newline; 88 to 94 is "budget", 12 for the first line and 76 into the second.
    item.formatting = TextFormatting{{TextFormatting::Run{0, 12, true, false, false, 1}, TextFormatting::Run{88, 6, true, false, false, 0}}};
    item.cleanupNotice = u"Filler words were removed."_s;
    // The digest comes from other words than the text above, which makes the summary stale; the
    // document test expects the stale label.
    item.dictationSummary = DictationSummary{u"The launch moves to the second week of May; Marta sends the budget notes on Thursday."_s,
                                             DictationSummary::digest(u"an older text"_s), u"m"_s, {}};
    return item;
}

TEST(HistoryViewsDesktop, TheDocumentViewOpensASeededDictationAndSwitchesTabs)
{
    REQUIRE_DESKTOP();
    for (WorkspaceScheme scheme : {WorkspaceScheme::light, WorkspaceScheme::dark}) {
        // A new rig for each scheme, so the second pass does not see what the first one seeded.
        HistoryRig r;
        const SavedTranscript item = r.seed(richDictation());
        QWidget frame;
        paint(frame, scheme);
        auto *layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(24, 24, 24, 24);
        auto *view = new DictationDocumentView(r.model(), item, [] {}, &frame);
        layout->addWidget(view);
        layout->addStretch(1);
        frame.resize(720, 560);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        snapshot(frame, u"document-transcript-wide-"_s + schemeName(scheme));

        QPushButton *summaryTab = nullptr;
        // Only the tab strip is searched, so a button with the same label elsewhere on the page
        // cannot be taken for the tab.
        for (QPushButton *b : view->findChild<QWidget *>(u"dictation.document-tabs"_s)->findChildren<QPushButton *>())
            if (b->text() == u"Summary"_s)
                summaryTab = b;
        ASSERT_TRUE(summaryTab);
        QTest::mouseClick(summaryTab, Qt::LeftButton);
        EXPECT_EQ(view->tab(), DictationDocumentRules::Tab::summary);
        EXPECT_TRUE(view->findChild<QWidget *>(u"dictation.summary-stale"_s)->isVisible());
        snapshot(frame, u"document-summary-wide-"_s + schemeName(scheme));

        // resize() may stop at the minimum size that the layout gives the window. A fixed size
        // overrides that, so the window really becomes 260 wide.
        frame.setFixedSize(260, 640);

        // On X11 a window's new size is settled with the server, so the stacking is waited for and
        // not read at once.
        EXPECT_TRUE(settle([&] { return view->headerStacked(); }, 3000));
        snapshot(frame, u"document-summary-narrow-"_s + schemeName(scheme));
        view->setTab(DictationDocumentRules::Tab::transcript);
        snapshot(frame, u"document-transcript-narrow-"_s + schemeName(scheme));
    }
}

TEST(HistoryViewsDesktop, ABoldWordSavedInTheCorrectionEditorIsStoredAndReopensBold)
{
    REQUIRE_DESKTOP();
    HistoryRig r;
    const SavedTranscript item = r.seed(HistoryRig::dictation(u"Send the draft to Marta before Friday."_s));
    QWidget window;
    paint(window, WorkspaceScheme::light);
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *editor = new DictationCorrectionEditor(r.model(), item, window.size(), &window);
    editor->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    RichEditorTextView *text = editor->textView()->textView();
    // Double-click the word, then the toolbar's Bold.
    QTextCursor cursor(text->document());
    // "draft" begins at position 9, after "Send the ". cursorRect answers in viewport coordinates,
    // which is why the double-click goes to the viewport; the 2 pixels to the right put it on the
    // word and not on its edge with the space.
    cursor.setPosition(9);
    const QRect word = text->cursorRect(cursor);
    QTest::mouseDClick(text->viewport(), Qt::LeftButton, {}, word.center() + QPoint(2, 0));
    EXPECT_EQ(text->textCursor().selectedText(), u"draft"_s);
    QTest::mouseClick(editor->findChild<QToolButton *>(u"editor.bold"_s), Qt::LeftButton);
    // Making a word bold changes no letters, yet it has to count as an edit that can be saved.
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    snapshot(*editor, u"correction-editor"_s);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return !editor->isVisible(); }));
    // Read back from the rig and not from the editor, so the check covers what was saved: a bold
    // run at 9, 5 long, which is "draft".
    const std::optional<SavedTranscript> stored = r.current(item.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->formatting, (TextFormatting{{TextFormatting::Run{9, 5, true, false, false, 0}}}));

    // The way back: the formatting read out of the displayed text must equal the stored one. The
    // view has to be shown first, because the loop below picks the text by visibility.
    DictationDocumentView reopened(r.model(), *stored, [] {});
    reopened.show();
    const SelectableText *shown = nullptr;
    for (SelectableText *t : reopened.findChildren<SelectableText *>(u"history.detail"_s))
        if (t->isVisible())
            shown = t;
    ASSERT_TRUE(shown);
    EXPECT_EQ(DictationRichText::formatting(shown->text()), stored->formatting);
    // Deleting the editor takes it off its parent's list of children, so the window does not
    // delete it a second time.
    delete editor;
}

TEST(HistoryViewsDesktop, PastingFromTheDesktopClipboardKeepsOnlyTheVocabulary)
{
    REQUIRE_DESKTOP();
    DictationEditorState state;
    DictationTextView view(state, {true, u"Dictation text"_s, u"history.correction-editor"_s, 1'500'000, false, QLocale(QLocale::English)});
    view.resize(500, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto *data = new QMimeData;
    // The bold word is the part to keep; the colour and the image are the parts that paste has to
    // drop.
    data->setHtml(u"<p><b>Agenda</b> <span style=\"color:#ff0000\">red</span><img src=\"file:///etc/hostname\"></p>"_s);
    data->setText(u"Agenda red"_s);
    QApplication::clipboard()->setMimeData(data);
    // Waits until the clipboard gives the new text back before the paste is sent, so an earlier
    // content cannot be pasted instead.
    ASSERT_TRUE(settle([] { return QApplication::clipboard()->text() == u"Agenda red"_s; }));
    view.textView()->setFocus();
    QTest::keyClick(view.textView(), Qt::Key_V, Qt::ControlModifier);
    // Equality also covers the image: in a Qt document an image takes up one character, which
    // would make this text longer.
    EXPECT_EQ(state.value().text(), u"Agenda red"_s);
    EXPECT_EQ(DictationRichText::formatting(state.value())->runs, (QList<TextFormatting::Run>{{0, 6, true, false, false, 0}}));
    // Colour is checked on the rich text itself, besides the bold run of "Agenda" above.
    for (const RichTextValue::Run &run : state.value().runs())
        EXPECT_EQ(run.attributes.colour, std::nullopt);
}

// What another program on the desktop reads from an X selection; the event loop runs meanwhile,
// since this process owns the selection and answers for it.
QString readSelection(const QString &selection)
{
    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-selection"_s, selection, u"-o"_s});
    // waitForFinished would block the event loop that has to answer xclip. start() leaves the
    // state at Starting, so the wait cannot end before the program had its chance. A program that
    // fails to start, or does not end in time, gives an empty string, and the caller's comparison
    // fails.
    if (!settle([&] { return xclip.state() == QProcess::NotRunning; }, 5000))
        return {};
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

// The meeting's segment rows on the private desktop: the real pointer dragged from the first row
// to below the last selects both rows' words, which become the primary selection, and Ctrl+C puts
// them on the X clipboard, where another program reads them.
TEST(HistoryViewsDesktop, SegmentWordsDraggedOverReachTheXClipboard)
{
    REQUIRE_DESKTOP();
    if (QStandardPaths::findExecutable(u"xclip"_s).isEmpty())
        GTEST_SKIP() << "xclip is not installed";
    TranscriptSegmentList list;
    paint(list, WorkspaceScheme::light);
    TranscriptSegment first;
    first.id = QUuid::createUuid();
    first.start = 65;
    first.channel = AudioChannel::microphone;
    first.text = u"Let's move the launch to the second week of May."_s;
    // Starts as a copy, so each field that must differ is set again, the ID included.
    TranscriptSegment second = first;
    second.id = QUuid::createUuid();
    second.start = 71;
    second.channel = AudioChannel::system;
    second.text = u"Agreed — Marta sends the budget notes on Thursday."_s;
    list.setSegments({first, second});
    // The rows get the height they need at this width, plus a strip of 20 pixels.
    list.resize(560, list.heightForWidth(560) + 20);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    // A second connection, apart from Qt's own. Events faked on it pass through the server, so Qt
    // receives them as it would from a real pointer and keyboard.
    Display *x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x);
    // Screen -1 means the one the pointer is on. Xlib buffers requests, hence the flush; the wait
    // runs Qt's event loop, so each move can be handled before the next one is sent.
    const auto moveTo = [&](QPoint at) {
        XTestFakeMotionEvent(x, -1, at.x(), at.y(), 0);
        XFlush(x);
        QTest::qWait(30);
    };
    moveTo(list.mapToGlobal(QPoint(4, 4)));
    XTestFakeButtonEvent(x, 1, True, 0);
    XFlush(x);
    moveTo(list.mapToGlobal(QPoint(list.width() / 2, list.height() / 2)));
    // The drag ends 40 pixels below the list. X keeps sending the pointer's events to the window
    // where the button was pressed, so the motion and the release still arrive.
    moveTo(list.mapToGlobal(QPoint(list.width() - 4, list.height() + 40)));
    XTestFakeButtonEvent(x, 1, False, 0);
    XFlush(x);
    // The selected rows come out as their words alone, one row to a line, without times or
    // channels.
    const QString both = first.text + u'\n' + second.text;
    EXPECT_TRUE(settle([&] { return list.selectedText() == both; }, 5000)) << list.selectedText().toStdString();
    // The rows offer the primary selection on the release, which may still be on its way when the
    // drag has already selected both rows: another program asking before it finds no owner.
    QClipboard *clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(settle([&] { return clipboard->ownsSelection(); }, 5000)) << "the release offered no primary selection";
    EXPECT_EQ(readSelection(u"primary"_s), both);
    snapshot(list, u"segments-selected"_s);

    // The keys go to the window under the pointer: it comes back over the rows first.
    moveTo(list.mapToGlobal(QPoint(list.width() / 2, 8)));
    EXPECT_TRUE(settle([&] { return list.hasFocus(); }, 5000));
    // Control goes down before C and comes up after it, or the list would see a plain C. The key
    // codes are looked up because they depend on the server's keyboard map.
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Control_L), True, 0);
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_c), True, 0);
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_c), False, 0);
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Control_L), False, 0);
    XFlush(x);
    // As with the primary selection, ownership is awaited first, since xclip would find nothing if
    // it asked too early.
    ASSERT_TRUE(settle([&] { return clipboard->ownsClipboard(); }, 10000)) << "Ctrl+C put nothing on the clipboard";
    EXPECT_EQ(readSelection(u"clipboard"_s), both);
    XCloseDisplay(x);
}

TEST(HistoryViewsDesktop, CorrectingSelectedWordsThroughTheSheetShowsTheNoticeForFiveSeconds)
{
    REQUIRE_DESKTOP();
    HistoryRig r;
    const SavedTranscript item = r.seed(HistoryRig::dictation(u"We meet at the cafe on Friday."_s));
    QWidget window;
    paint(window, WorkspaceScheme::light);
    window.resize(800, 520);
    auto *column = new QVBoxLayout(&window);
    auto *view = new DictationDocumentView(r.model(), item, [] {}, &window);
    column->addWidget(view);
    column->addStretch(1);
    auto host = std::make_unique<SelectionActionsHost>(r.model(), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    SelectableText *text = nullptr;
    for (SelectableText *t : view->findChildren<SelectableText *>(u"history.detail"_s))
        if (t->isVisible())
            text = t;
    ASSERT_TRUE(text);
    QTextCursor cursor(text->document());
    // "cafe" runs from 15 to 19; moving to the end with KeepAnchor leaves the start where it was
    // and so selects the word.
    cursor.setPosition(15);
    cursor.setPosition(19, QTextCursor::KeepAnchor);
    text->setTextCursor(cursor);
    // The menu is built but not popped up, and the pointer owns it. The correction command is
    // taken as the last entry, so a new entry placed after it would be triggered here instead.
    std::unique_ptr<QMenu> menu(text->contextMenu({}));
    menu->actions().last()->trigger();
    ASSERT_TRUE(settle([&] { return host->sheet() && host->sheet()->isVisible(); }));
    auto *corrected = host->sheet()->findChild<QLineEdit *>(u"selection.corrected"_s);
    corrected->setFocus();
    QTest::keyClicks(corrected, u"coffee bar"_s);
    snapshot(*host->sheet(), u"selection-sheet"_s);
    QTest::mouseClick(host->sheet()->findChild<QPushButton *>(u"selection.save"_s), Qt::LeftButton);
    // The sheet goes away through the event loop; the store is read only once the host has let go
    // of it.
    ASSERT_TRUE(settle([&] { return !host->sheet(); }));
    EXPECT_EQ(r.current(item.id)->text, u"We meet at the coffee bar on Friday."_s);
    ASSERT_TRUE(host->notice()->isVisible());
    // The 1 counts the places changed: "cafe" occurs once in the note.
    EXPECT_EQ(static_cast<QLabel *>(host->notice())->text(), u"Corrected 1 in this note."_s);
    // Hands the view the corrected record, so that the picture shows the new words beside the
    // notice.
    view->setItem(*r.current(item.id));
    snapshot(window, u"selection-notice"_s);
    // Time comes from the rig's clock, so the five seconds cost no waiting. At 4999 ms the notice
    // must still stand, even after pending events have run; one more millisecond completes the
    // 5000.
    r.rig.clock.advance(std::chrono::milliseconds(4999));
    QApplication::processEvents();
    EXPECT_TRUE(host->notice()->isVisible());
    r.rig.clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(settle([&] { return !host->notice()->isVisible(); }));
    // The host is destroyed while the window it was given still exists.
    host.reset();
}

TEST(HistoryViewsDesktop, TheLiveViewPicture)
{
    REQUIRE_DESKTOP();
    for (WorkspaceScheme scheme : {WorkspaceScheme::light, WorkspaceScheme::dark}) {
        QWidget frame;
        paint(frame, scheme);
        auto *layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(20, 20, 20, 20);
        auto *live = new LiveDictationView(&frame);
        layout->addWidget(live);
        frame.resize(560, 360);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        QString words;
        // Forty repeats overflow the 360-pixel frame by far, which gives the view something to
        // scroll.
        for (int i = 0; i < 40; ++i)
            words += u"and then we agreed to move the launch to the second week of May "_s;
        live->setText(words);
        snapshot(frame, u"live-following-"_s + schemeName(scheme));
        QScrollBar *bar = live->textView()->textView()->verticalScrollBar();
        // Being 120 pixels above the end counts as having scrolled away, so following stops and
        // the jump button appears.
        bar->setValue(bar->maximum() - 120);
        QApplication::processEvents();
        EXPECT_TRUE(live->jumpButton()->isVisible());
        snapshot(frame, u"live-scrolled-up-"_s + schemeName(scheme));
    }
}

} // namespace

// The flags are parsed first because list_tests is read from them. Skipped tests do not count as
// failures, so a run without a desktop session still returns success.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The private X server comes up before the application connects to it, and goes after the
    // application has closed its connection; listing the tests needs no server.
    if (!GTEST_FLAG_GET(list_tests))
        g_unavailable = DesktopSession::start();
    else
        g_unavailable = QStringLiteral("Only listing the tests.");
    // QApplication reads this variable when it is constructed, so it has to be set before that.
    // Without a session, offscreen lets the application start and the tests report their skips.
    qputenv("QT_QPA_PLATFORM", g_unavailable ? "offscreen" : "xcb");
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    DesktopSession::stop();
    return result;
}
