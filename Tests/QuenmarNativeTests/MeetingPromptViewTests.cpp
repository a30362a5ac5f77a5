// The meeting prompt card offscreen: what it shows for a call and for a calendar meeting, its two
// answers, and that it keeps exactly the width it is given.
#include "QuenmarNative/Controls/Views/BubbleButton.h"
#include "QuenmarNative/Controls/Views/BubbleText.h"
#include "QuenmarNative/Controls/Views/MeetingPromptView.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"

#include "QuenmarCore/Support/LocaleDates.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QPushButton>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// Leaving the scheduled start empty is what the call tests rely on, as a card for such a prompt
// has no time row.
MeetingPrompt callPrompt()
{
    return {QUuid::createUuid(), {u"us.zoom.xos"_s, u"Zoom"_s, std::nullopt}};
}

// Carries a fixed start, 10:01 in UTC, besides the title. The tests format the expected text from
// this same value.
MeetingPrompt calendarPrompt(const QString &title)
{
    return {QUuid::createUuid(), {u"calendar:ab12"_s, title, Date::fromUnixSeconds(1772704860)}};
}

// Counts the card's two answers. The callbacks capture `this`, so a Card must stay where it was
// built and not be copied or moved.
struct Card
{
    MeetingPromptView view;
    int records = 0;
    int dismissals = 0;
    Card()
    {
        view.record = [this] { ++records; };
        view.dismiss = [this] { ++dismissals; };
    }
    // May be called again on the same card to present another prompt; the counts carry on from
    // before.
    void show(const MeetingPrompt &prompt, double width, bool checking = false)
    {
        view.present(prompt, width, checking);
        view.show();
        view.adjustSize();
        if (QLayout *l = view.layout())
            l->activate();
        // Pending layout and resize events have to be delivered before a test reads widths or
        // wrapped lines.
        QApplication::processEvents();
    }
};

} // namespace

TEST(MeetingPromptView, ShowsACallOrAScheduledMeeting)
{
    Card call;
    call.show(callPrompt(), 340);
    EXPECT_EQ(call.view.title(), u"On a call in Zoom?"_s);
    EXPECT_EQ(call.view.startText(), QString()) << "a call prompt has no time row";

    Card scheduled;
    const MeetingPrompt prompt = calendarPrompt(u"Design review"_s);
    scheduled.show(prompt, 340);
    EXPECT_EQ(scheduled.view.title(), u"Scheduled meeting"_s);
    EXPECT_EQ(scheduled.view.meetingTitle()->text(), u"Design review"_s);
    // Formatted with the helper from the prompt's own start, so the check doesn't depend on the
    // machine's locale or time zone. The check after it rules out two empty texts matching.
    EXPECT_EQ(scheduled.view.startText(),
              LocaleDates::format(prompt.candidate.scheduledStart->toDateTime(), LocaleDates::Style::none,
                                  LocaleDates::Style::shortened));
    EXPECT_FALSE(scheduled.view.startText().isEmpty());

    // Shown again for a call, the card drops the calendar row.
    scheduled.show(callPrompt(), 340);
    EXPECT_EQ(scheduled.view.startText(), QString());
}

TEST(MeetingPromptView, RecordWaitsWhileCheckingAndBothDismissalsAnswerNotNow)
{
    Card c;
    c.show(calendarPrompt(u"Standup"_s), 340, true);
    EXPECT_EQ(c.view.recordButton()->text(), u"Checking…"_s);
    EXPECT_FALSE(c.view.recordButton()->isEnabled());
    // Qt ignores click() on a disabled button, so the count has to stay at 0.
    c.view.recordButton()->click();
    EXPECT_EQ(c.records, 0);
    c.view.skipButton()->click();
    c.view.closeButton()->click();
    // Skip and close both run the one `dismiss` callback, one count each.
    EXPECT_EQ(c.dismissals, 2);

    c.show(calendarPrompt(u"Standup"_s), 340, false);
    EXPECT_EQ(c.view.recordButton()->text(), u"Record meeting"_s);
    c.view.recordButton()->click();
    // Still 1 in total on the same card, so the click made while checking was dropped and not kept
    // for later.
    EXPECT_EQ(c.records, 1);
    EXPECT_EQ(c.view.skipButton()->toolTip(), u"Do not suggest recording again for this call"_s);
    EXPECT_EQ(c.view.recordButton()->toolTip(), u"Start recording your microphone and meeting audio"_s);
    EXPECT_EQ(c.view.closeButton()->objectName(), u"meeting-suggestion.dismiss"_s);
}

TEST(MeetingPromptView, KeepsItsWidthAndShowsHostileTitlesAsPlainText)
{
    // Tags, a right-to-left override with its closing mark, and 600 letters without a space, which
    // give the wrapping no place to break.
    const QString hostile = u"<b>Board</b> \u202Eweiver\u202C "_s + QString(600, u'x');
    for (const double width : {340.0, 200.0}) {
        SCOPED_TRACE(width);
        Card c;
        c.show(calendarPrompt(hostile), width);
        EXPECT_EQ(c.view.width(), int(width)) << "a long title widened the card";
        // Asks for the text as it is drawn at the label's present width, after wrapping and
        // cutting.
        const WrappedText::Shown shown = c.view.meetingTitle()->shown(c.view.meetingTitle()->width());
        EXPECT_EQ(shown.lines, 2);
        EXPECT_TRUE(shown.text.startsWith(u"<b>Board</b>"_s)) << "markup was read as markup";
        EXPECT_TRUE(shown.text.endsWith(u"…"_s));
    }
    Card narrow;
    narrow.show(callPrompt(), 150);
    auto *sentence = narrow.view.findChild<WrappedText *>(u"meeting-suggestion.explanation"_s);
    ASSERT_TRUE(sentence);
    EXPECT_EQ(sentence->shown(sentence->width()).text, u"Record your microphone and meeting audio in Quenmar."_s)
        << "the sentence was cut";
    // At 150 the explanation has to wrap to more lines, where a long title is cut at two.
    EXPECT_GT(sentence->shown(sentence->width()).lines, 1);
}

TEST(MeetingPromptView, Screenshots)
{
    const QString folder = QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
    // GTEST_SKIP returns from the test, so no image is drawn without a folder. The folder must
    // already exist, since saving doesn't create it and a failed save fails the test.
    if (folder.isEmpty())
        GTEST_SKIP() << "QUENMAR_SCREENSHOT_DIR is not set";
    Card call;
    call.show(callPrompt(), 340);
    EXPECT_TRUE(call.view.grab().save(QDir(folder).filePath(u"meeting-prompt-call.png"_s)));
    Card checking;
    checking.show(calendarPrompt(u"Quarterly planning with the design and research teams"_s), 340, true);
    EXPECT_TRUE(checking.view.grab().save(QDir(folder).filePath(u"meeting-prompt-calendar-checking.png"_s)));
}
