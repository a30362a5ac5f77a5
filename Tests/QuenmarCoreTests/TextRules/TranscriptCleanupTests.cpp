/*
 * Pins the exact text that cleaning a transcript and exporting it to Markdown produce. Cleaning
 * cases feed short strings through filler removal, the dictionary and the capital on the first
 * letter. Export cases start from one saved dictation, change the fields that matter and compare
 * whole documents or sections. The meeting cases also check when a stored text is merely a
 * rendering of the timed turns, because that decides which sections appear.
 */
#include "QuenmarCore/TextRules/TranscriptCleanup.h"

#include "QuenmarCore/Meetings/MeetingVoices.h"

#include "TextRulesTesting.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace quenmar;
using namespace quenmar::testing;
using TranscriptCleanup::clean;

TEST(TranscriptCleanup, fillersGoOnlyAtSentenceStartsBeforeAComma)
{
    // A filler goes only when it opens the text or a sentence and a comma or semicolon follows
    // with more text after it. So "um so" stays, "so um," stays, and a lone "um," stays instead of
    // leaving nothing. The space before a removed filler survives, as the three spaces in "Done!
    // Next" show, and a sentence after the first keeps its lower case.
    const std::pair<const char *, const char *> cases[] = {
        {"um, so we start", "So we start"},
        {"  Uh; right  ", "Right"},
        {"so um, we start", "So um, we start"},
        {"um so we start", "Um so we start"},
        {"Done. erm, next one", "Done. next one"},
        {"Done!   Er,  Next", "Done!   Next"},
        {"um,", "Um,"},
    };
    for (const auto &[text, cleaned] : cases)
        EXPECT_EQ(clean(u8(text), true, {}, false), u8(cleaned)) << text;
    // With the second argument false the filler stays, yet the first letter is still raised: the
    // two steps are independent.
    EXPECT_EQ(clean(u"um, so", false, {}, false), u"Um, so");
    EXPECT_EQ(clean(u" \n\t ", true, {}, false), u"");
}

TEST(TranscriptCleanup, dictionaryLongestFirstAsWholeWords)
{
    // "new york" is listed before "new york city" on purpose: the longer phrase must win whatever
    // the list order. "TEH" repeats "teh" in another case, so it must never take effect. Letters,
    // digits and underscores next to a match block it, while hyphens, brackets and full stops do
    // not.
    const auto dict = corrections({{"new york", "NYC"}, {"new york city", "New York City"}, {"teh", "the"}, {"TEH", "ignored"}});
    const std::pair<const char *, const char *> cases[] = {
        {"we love new york city", "We love New York City"},
        {"we love new york", "We love NYC"},
        {"so Teh end", "So the end"}, // the written form's own case
        {"tehran is far", "Tehran is far"}, // inside a longer word
        {"teh_x and x_teh and teh2", "Teh_x and x_teh and teh2"},
        {"(teh) -teh- teh.", "(the) -the- the."},
        {"TEH", "The"}, // the earlier entry wins for both letter cases
    };
    for (const auto &[text, cleaned] : cases)
        EXPECT_EQ(clean(u8(text), false, dict, false), u8(cleaned)) << text;
    // Entries with an empty side are ignored; metacharacters are literal.
    EXPECT_EQ(clean(u"a+b and c.d", false, corrections({{"a+b", "sum"}, {"", "x"}, {"c.d", ""}, {"c?d", "no"}}), true),
              u"sum and c.d");
}

// The last argument set to true leaves the first letter as it was. Otherwise it gets its full
// uppercase form, which may be longer: one sharp s becomes two letters. A combining accent after
// the first letter stays attached to it.
TEST(TranscriptCleanup, initialCase)
{
    EXPECT_EQ(clean(u"hello", false, {}, true), u"hello");
    EXPECT_EQ(clean(u"\u00DF is sharp", false, {}, false), u"SS is sharp");
    EXPECT_EQ(clean(u"e\u0301t\u00E9", false, {}, false), u"E\u0301t\u00E9");
}

namespace {

SavedTranscript dictation()
{
    SavedTranscript t;
    t.id = QUuid::createUuid();
    t.title = u"Note"_qs;
    // The fraction of .75 seconds is there to show that the export writes whole seconds: the
    // expected stamp ends in 13:20Z.
    t.createdAt = Date::fromUnixSeconds(1'700'000'000.75);
    t.mode = CaptureMode::dictation;
    t.text = u"Hello *world*"_qs;
    // Raw and cleaned text start out equal, which is why the plain export has no original section
    // even when one is asked for.
    t.rawText = t.text;
    t.delivery = u"Saved"_qs;
    return t;
}

TranscriptSegment turn(const char *text, double start, std::optional<AudioChannel> channel, std::optional<QUuid> speaker = {})
{
    // The echo flag keeps its default here; a test that needs an echoed turn sets it afterwards.
    TranscriptSegment s;
    s.id = QUuid::createUuid();
    s.text = u8(text);
    s.start = start;
    s.duration = 1;
    s.channel = channel;
    s.speakerID = speaker;
    return s;
}

} // namespace

TEST(TranscriptExport, plainDictationIsFiveLines)
{
    EXPECT_EQ(TranscriptCleanup::exportMarkdown(dictation(), true, false), u"# Note\n\n2023-11-14T22:13:20Z\n\nHello *world*\n");
}

TEST(TranscriptExport, reviewNotesAndOriginal)
{
    SavedTranscript t = dictation();
    t.rawText = u"hello world"_qs;
    t.notes = u"remember"_qs;
    MeetingReview review;
    // The third field is left empty in both items, which is what yields the bare "()" at the end
    // of each bullet. The last field of the action, "Friday", is put in after a dash.
    review.summary = {{QUuid::createUuid(), u"Point"_qs, {}, std::nullopt, std::nullopt}};
    review.actions = {{QUuid::createUuid(), u"Ship"_qs, {}, std::nullopt, u"Friday"_qs}};
    t.meetingReview = review;
    EXPECT_EQ(TranscriptCleanup::exportMarkdown(t, true, false),
              u"# Note\n\n2023-11-14T22:13:20Z\n\nHello *world*\n"
              u"\n## Summary\n\n- Point ()\n"
              u"\n## Action items\n\n- Ship \u2014 Friday ()\n"
              u"\n## Personal notes\n\nremember\n"
              u"\n## Original transcript\n\nhello world\n");
    // The second argument alone switches the original section off, even though the raw text still
    // differs from the cleaned one.
    EXPECT_FALSE(TranscriptCleanup::exportMarkdown(t, false, false).contains(u"Original transcript"));
}

TEST(TranscriptExport, rawMeetingTimelineSkipsEchoesAndKnowsItsOwnRendering)
{
    SavedTranscript t = dictation();
    t.mode = CaptureMode::meeting;
    TranscriptSegment echo = turn("echoed words", 10, AudioChannel::microphone);
    echo.echo = true;
    // The later turn is listed first, so the expected order proves that the export sorts by start
    // time. The stamps cut fractions instead of rounding: 3599.9 gives 59:59, and 3600 is the
    // first to need an hour field.
    t.segments = {turn("later words", 3600, AudioChannel::system), turn("first words", 3599.9, AudioChannel::system), echo};
    t.text = u"Microphone: echoed words\n\nMeeting audio: first words\n\nMeeting audio: later words"_qs;
    // Two lines in the wrong order no longer match a rendering of the turns, so this raw text
    // counts as something of its own and is exported.
    t.rawText = u"[59:59] Meeting audio: first words\n[00:10] Microphone: echoed words\n"_qs; // out of order
    const QString markdown = TranscriptCleanup::exportMarkdown(t, true, true);
    // The label is computed the same way for the expected text, so the test does not depend on the
    // wording of speaker names.
    const QString label = MeetingVoices(t.segments, t.speakers).label(std::nullopt, AudioChannel::system);
    EXPECT_TRUE(markdown.endsWith(u"\n## Transcript\n\n[59:59] " % label % u": first words\n\n[01:00:00] " % label
                                  % u": later words\n\n\n## Original transcript\n\n[59:59] Meeting audio: first words\n"
                                    u"[00:10] Microphone: echoed words\n\n"))
        << qPrintable(markdown);
    EXPECT_FALSE(markdown.contains(u"## Transcript text")) << "the text is a rendering of the turns";

    // The raw text is the rendering of the same turns, echo included: no original section.
    t.rawText = u"[00:10] Microphone: echoed words\n[59:59] Meeting audio: first words\n[01:00:00] Meeting audio: later words\n"_qs;
    EXPECT_FALSE(TranscriptCleanup::exportMarkdown(t, true, true).contains(u"## Original transcript"));

    // A negative start stands for a turn without a time and is printed as dashes.
    t.segments = {turn("never timed", -1, AudioChannel::system)};
    EXPECT_TRUE(TranscriptCleanup::exportMarkdown(t, false, true).contains(u"[--:--] "));
}

TEST(TranscriptExport, meetingSections)
{
    SavedTranscript t = dictation();
    t.mode = CaptureMode::meeting;
    t.delivery = u"Saved"_qs;
    // This text shares no wording with the turn, so it cannot be a rendering of it and must get
    // its own section ahead of the timeline.
    t.text = u"My own summary of it all"_qs;
    t.segments = {turn("alpha beta", 0, AudioChannel::system)};
    EXPECT_FALSE(TranscriptCleanup::presentsSegmentsOnly(t));
    QString markdown = TranscriptCleanup::exportMarkdown(t, false, true);
    EXPECT_TRUE(markdown.contains(u"\n## Transcript text\n\nMy own summary of it all\n\n## Transcript\n\n")) << qPrintable(markdown);
    EXPECT_FALSE(markdown.contains(u"Recording note"));

    t.delivery = u"Saved on this computer only."_qs;
    // Without turns there is no timeline, so the text itself goes under the transcript heading and
    // the separate text section disappears. The longer delivery sentence, unlike plain "Saved", is
    // worth a recording note.
    t.segments.clear();
    markdown = TranscriptCleanup::exportMarkdown(t, false, true);
    EXPECT_TRUE(markdown.endsWith(u"\n## Recording note\n\nSaved on this computer only.\n\n## Transcript\n\nMy own summary of it all\n"))
        << qPrintable(markdown);
}

TEST(TranscriptCleanup, presentsSegmentsOnly)
{
    SavedTranscript t = dictation();
    t.mode = CaptureMode::meeting;
    t.segments = {turn("Hello there.", 0, AudioChannel::microphone), turn("General Kenobi.", 2, AudioChannel::system)};
    // A text passes as bare turns, with channel labels, with stamps and labels, or when its words
    // agree after case and punctuation are ignored. A stamp written "[0:00]" does not match the
    // two-digit form, and added words count as an edit that must not be hidden.
    const std::tuple<const char *, bool> cases[] = {
        {"Hello there.\n\nGeneral Kenobi.", true},
        {"Microphone: Hello there.\nMeeting audio: General Kenobi.\n", true},
        {"[00:00] Microphone: Hello there.\n[00:02] Meeting audio: General Kenobi.", true},
        {"[0:00] Microphone: Hello there.\n[00:02] Meeting audio: General Kenobi.", false},
        {"hello, there! general kenobi", true}, // the same words
        {"Hello there. General Kenobi, I edited this.", false},
    };
    for (const auto &[text, expected] : cases) {
        t.text = u8(text);
        EXPECT_EQ(TranscriptCleanup::presentsSegmentsOnly(t), expected) << text;
    }
}
