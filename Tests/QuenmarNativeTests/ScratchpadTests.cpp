/*
 * Exercises how the notepad saves, refuses, reloads and rewrites a draft, against a store in a
 * temporary folder. Typing goes to the controller, moving the manual clock ends the pause before a
 * write, and the store is then read back. The text on screen and the stored text are checked
 * separately, because a refused edit leaves them different. Rewrites use small coroutines in place
 * of a service.
 */
#include "HistoryFixture.h"

#include "QuenmarNative/Dictation/ScratchpadController.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A loaded notepad over a real store, on a clock the test moves.
struct PadRig
{
    // Declared first so that it is destroyed last, after the store and the notepad that use files
    // in it.
    QTemporaryDir folder;
    ManualClock clock;
    EditorDictation dictation;
    ScratchpadController pad{&dictation, clock};
    std::shared_ptr<NativeStore> store = finish(NativeStore::open(folder.path()));
    int writes = 0;

    PadRig()
    {
        // Set before loading, so no write can go uncounted.
        pad.onSaved = [this] { ++writes; };
        finish(pad.load(store));
    }
    ~PadRig()
    {
        // A save still pausing ends before its clock goes.
        pad.cancelRewrite();
        // Cancelling only requests the end, so the event loop runs until the task has really
        // finished. The lambda holds its own pointer to the task while it waits.
        if (const std::shared_ptr<KeptTask> saving = pad.saveTask()) {
            saving->cancel();
            settle([saving] { return saving->isFinished(); });
        }
    }
    void type(const QString &text) { pad.update(FormattedText{text, std::nullopt}); }
    // Past the pause, until the last write has ended.
    bool saved()
    {
        // Without this step the pause never ends, since the clock moves only when told to.
        clock.advance(250ms);
        return settle([this] { return !pad.saving(); });
    }
    QString stored() { return finish(store->scratchpadDraft()).text; }
};

TEST(Scratchpad, EditsAreWrittenAfterOnePauseAndEditsDuringAWriteRightAfterIt)
{
    PadRig r;
    ASSERT_TRUE(r.pad.loaded());
    QString text;
    // The clock stands still during all thousand edits, so they fall within one pause.
    for (int i = 0; i < 1000; ++i)
        r.type(text += u"a"_s);
    EXPECT_TRUE(r.pad.saving());
    ASSERT_TRUE(r.saved());
    EXPECT_EQ(r.writes, 1) << "a burst of typing is one write";
    EXPECT_EQ(r.stored(), text);
    EXPECT_EQ(r.pad.savedDocument().text, text);

    // An edit arriving while a write is under way: written straight after it, no second pause.
    r.pad.onSaved = [&] {
        // The count is 1 on entry. Writing "first" makes it 2 and types again, and writing that
        // makes it 3, where the condition no longer holds and the chain stops.
        if (++r.writes == 2)
            r.type(u"typed while writing"_s);
    };
    r.type(u"first"_s);
    // The only advance in this part. If the edit made during the write needed a pause of its own,
    // the wait below would not succeed.
    r.clock.advance(250ms);
    ASSERT_TRUE(settle([&] { return !r.pad.saving(); }));
    EXPECT_EQ(r.writes, 3);
    EXPECT_EQ(r.stored(), u"typed while writing"_s);
}

TEST(Scratchpad, TheLimitAndFormattingRefuseAnEditButKeepItOnScreen)
{
    PadRig r;
    // Exactly at the limit, which is still accepted; one more character below is refused.
    r.type(QString(100'000, u'x'));
    ASSERT_TRUE(r.saved());
    EXPECT_EQ(r.pad.saveError(), std::nullopt);
    EXPECT_EQ(r.stored().size(), 100'000);

    r.type(QString(100'001, u'x'));
    EXPECT_EQ(r.pad.saveError(), u"The draft supports up to 100,000 characters. Copy a section before adding more."_s);
    // The refusal comes at once, with no write started, so the store keeps the earlier 100,000
    // characters while the screen holds 100,001.
    EXPECT_FALSE(r.pad.saving());
    EXPECT_EQ(r.pad.document().text.size(), 100'001);
    EXPECT_EQ(r.stored().size(), 100'000);

    // The formatting range reaches past the five characters of "short", so the edit is refused
    // although its text is well within the limit.
    r.pad.update(FormattedText{u"short"_s, TextFormatting{{{2, 40, true, false, false, 0}}}});
    EXPECT_TRUE(r.pad.saveError().has_value());
    EXPECT_EQ(r.stored().size(), 100'000);
}

TEST(Scratchpad, DictationIsAppendedAfterABlankLineOnlyWhenItFits)
{
    PadRig r;
    r.pad.appendDictation(u"First words"_s);
    EXPECT_EQ(r.pad.document().text, u"First words"_s);
    r.pad.appendDictation(u"More"_s);
    EXPECT_EQ(r.pad.document().text, u"First words\n\nMore"_s);
    // The dictation alone would fit, but the draft's 17 characters and the two line breaks bring
    // it to 100,019. It is refused whole, and no part of it is added.
    r.pad.appendDictation(QString(100'000, u'y'));
    EXPECT_EQ(r.pad.saveError(),
              u"This dictation does not fit in Notepad. Copy it from the dictation preview below; your draft is unchanged."_s);
    EXPECT_EQ(r.pad.document().text, u"First words\n\nMore"_s);
}

TEST(Scratchpad, ASecondWriterIsNeverOverwrittenAndFlushSaysSo)
{
    PadRig r;
    r.type(u"mine"_s);
    ASSERT_TRUE(r.saved());
    EXPECT_TRUE(finish(r.pad.flush()));

    // Another writer changes the stored draft behind the notepad's back.
    finish(r.store->saveScratchpad(FormattedText{u"theirs"_s, std::nullopt}, FormattedText{u"mine"_s, std::nullopt}));
    // The notepad still takes "mine" for the stored text, so its write meets "theirs" and is
    // refused.
    r.type(u"mine, edited"_s);
    ASSERT_TRUE(r.saved());
    EXPECT_EQ(r.pad.saveError(), u"The saved scratchpad changed. Copy your draft before reopening it."_s);
    EXPECT_EQ(r.pad.document().text, u"mine, edited"_s);
    EXPECT_EQ(r.stored(), u"theirs"_s);
    // The flush is started before the clock moves and awaited afterwards, so a pause it waits on
    // can end.
    auto flushing = r.pad.flush();
    r.clock.advance(250ms);
    EXPECT_FALSE(finish(flushing));

    // Reloading gives up the notepad's own text for the stored one and clears the error.
    finish(r.pad.reloadSaved());
    EXPECT_EQ(r.pad.document().text, u"theirs"_s);
    EXPECT_EQ(r.pad.saveError(), std::nullopt);
}

// Finishes without suspending, so a rewrite using it is over when `rewrite` returns and the tests
// can check at once. The text is taken by value so the coroutine holds its own copy.
QCoro::Task<QString> answer(QString text)
{
    co_return text;
}

TEST(Scratchpad, ARewriteIsASuggestionUntilAppliedAndDropsWhenTheDraftMoves)
{
    PadRig r;
    r.type(u"draft words"_s);
    ASSERT_TRUE(r.saved());

    // Text made only of white space counts as empty and never becomes a suggestion.
    r.pad.rewrite(WritingStyle::natural, [](QString, WritingStyle) { return answer(u"  \n"_s); });
    EXPECT_EQ(r.pad.rewriteError(), u"The suggested text is empty or exceeds the draft limit. Your original is unchanged."_s);
    EXPECT_FALSE(r.pad.rewriting());

    // The draft changes while the rewrite runs: its result is dropped without a word.
    r.pad.rewrite(WritingStyle::natural, [&](QString, WritingStyle) -> QCoro::Task<QString> {
        r.type(u"draft words, edited"_s);
        co_return u"Draft words."_s;
    });
    EXPECT_FALSE(r.pad.suggestionDocument());
    EXPECT_EQ(r.pad.rewriteError(), std::nullopt);

    ASSERT_TRUE(r.saved());
    const int writes = r.writes;
    r.pad.rewrite(WritingStyle::natural, [](QString text, WritingStyle) { return answer(text); });
    ASSERT_TRUE(r.pad.suggestionDocument());
    r.pad.applySuggestion(); // the same as the draft: nothing to save
    EXPECT_FALSE(r.pad.suggestionDocument());
    EXPECT_FALSE(r.pad.saving());
    EXPECT_EQ(r.writes, writes);

    r.pad.rewrite(WritingStyle::natural, [](QString, WritingStyle) { return answer(u"A better draft."_s); });
    // Applying takes the suggestion as edited, not as the rewrite returned it.
    r.pad.editSuggestion(FormattedText{u"A better draft, edited."_s, std::nullopt});
    r.pad.applySuggestion();
    EXPECT_EQ(r.pad.document().text, u"A better draft, edited."_s);
    ASSERT_TRUE(r.saved());
    EXPECT_EQ(r.stored(), u"A better draft, edited."_s);
}

} // namespace
