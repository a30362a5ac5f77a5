#include "MeetingBuilders.h"

#include <QuenmarCore/History/DictationSummary.h>
#include <QuenmarCore/Meetings/MeetingNotesPolicy.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::MeetingBuilders;
using namespace Qt::StringLiterals;

TEST(MeetingReadingCleanup, CleansSpokenParagraphs)
{
    const struct
    {
        QString input;
        QString cleaned;
    } cases[] = {
        {u"um, so I I think, uh, we should go"_s, u"So I think, we should go."_s},
        {u"uh-huh that works"_s, u"Uh-huh that works."_s},
        {u"uh oh. we lost him"_s, u"Uh oh. We lost him."_s},
        {u"we need the wh- whole budget"_s, u"We need the whole budget."_s},
        {u"i think i'm right"_s, u"I think I'm right."_s},
        {u"the meeting ended at 5"_s, u"The meeting ended at 5."_s},
        {u"see e.g. chapter two. then stop"_s, u"See e.g. chapter two. Then stop."_s},
        // A filler that opened a sentence leaves its next word capitalised.
        {u"Done. uhm let's go"_s, u"Done. Let's go."_s},
        // Stutters of up to three rounds of repeats, with or without commas.
        {u"the, the the plan and and and and and and and and and it"_s, u"The plan and it."_s},
        {u"Okay… um, the plan,, is set ,."_s, u"Okay… The plan, is set."_s},
        {u"ask dr. smith, then mr. jones"_s, u"Ask dr. smith, then mr. jones."_s},
        // um without a comma stays unless the text is English; i stays lower case then too.
        {u"um vamos i"_s, u"Um vamos i."_s},
        {u"um we go um"_s, u"We go."_s},
        // Endings that get no full stop.
        {u"is it ready?"_s, u"Is it ready?"_s},
        {u"and then…"_s, u"And then…"_s},
        {u"c'est fini é"_s, u"C'est fini é"_s},
        {u"他说好"_s, u"他说好"_s},
        // Nothing but fillers and punctuation comes back as it was.
        {u"uh, um, ..."_s, u"uh, um, ..."_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MeetingNotesPolicy::cleanForReading(c.input), c.cleaned) << c.input.toStdString();
}

namespace {

// Two voices, two paragraphs; the stored correction was made from them.
SavedTranscript correctedMeeting()
{
    SavedTranscript t = meeting({turn(1, u"um, first point"_s, 0, mic, uuid(10)), turn(2, u"second point"_s, 5, room, uuid(11))},
                                {voice(10, micLabel(u"A"_s), mic), voice(11, roomLabel(u"B"_s), room)});
    t.readableVersion = 2;
    t.readableSource = DictationSummary::digest(u"Um, first point\n\nSecond point"_s);
    t.text = u"First point, polished.\n\nSecond point, polished."_s;
    return t;
}

} // namespace

TEST(MeetingReadableBlocks, RuleCleanedUnlessACurrentCorrectionIsAskedFor)
{
    SavedTranscript t = correctedMeeting();
    const QStringList rules{u"First point."_s, u"Second point."_s};
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, false), rules);
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), (QStringList{u"First point, polished."_s, u"Second point, polished."_s}));

    t.readableVersion = 1;
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), rules);
    t.readableVersion.reset();
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), rules);

    // Several voices and a different number of pieces: the correction no longer lines up.
    t = correctedMeeting();
    t.text = u"All in one."_s;
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), rules);
}

TEST(MeetingReadableBlocks, EditedTurnsFallBackToTheParagraphCache)
{
    SavedTranscript t = correctedMeeting();
    t.segments[1].text = u"second point, edited"_s; // the correction is stale now
    t.paragraphCache = ParagraphCleanupCache{u"any"_s, {{DictationSummary::digest(u"Um, first point"_s), u"  Cached\n\n first  "_s}}};
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), (QStringList{u"Cached\nfirst"_s, u"Second point, edited."_s}));
}

TEST(MeetingReadableBlocks, OneVoiceKeepsStoredPiecesWhateverTheirNumber)
{
    SavedTranscript t = meeting({turn(1, u"just me talking"_s, 0, mic, uuid(10))}, {voice(10, micLabel(u"A"_s), mic)});
    t.readableVersion = 2;
    t.readableSource = DictationSummary::digest(u"Just me talking"_s);
    t.text = u"Just me.\n\n\n\nTalking."_s;
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), (QStringList{u"Just me."_s, QString(), u"Talking."_s}));
    t.text.clear();
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), QStringList{u"Just me talking."_s});
}
