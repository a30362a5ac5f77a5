/*
 * Checks the text helpers for meeting notes: timestamps, generated speaker labels, citations of
 * turns and the details shown for an action. Citations and action details look up identifiers in a
 * transcript, and the tests show that unknown ones are left out rather than raising an error.
 */
#include "MeetingBuilders.h"

#include <QuenmarCore/Meetings/MeetingNotesPolicy.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenmar;
using namespace quenmar::MeetingBuilders;
using namespace Qt::StringLiterals;

TEST(MeetingTimestamp, FormatsPositionsAndRefusesWhatCannotBeShown)
{
    const struct
    {
        // Fractions are cut, not rounded, so 59.999 stays at 00:59. Hours appear from 3600 on and
        // are not limited to two digits: 360000 / 3600 gives 100. The value 9223372036854775808.0
        // is 2^63, one more than a signed 64-bit integer can hold, so it must be refused before
        // conversion. Negative zero counts as zero, not as a negative position.
        double seconds;
        const char *text;
    } cases[] = {
        {std::nan(""), "--:--"},
        {std::numeric_limits<double>::infinity(), "--:--"},
        {-1, "--:--"},
        {1e19, "--:--"},
        {9223372036854775808.0, "--:--"},
        {-0.0, "00:00"},
        {0, "00:00"},
        {59.999, "00:59"},
        {65.9, "01:05"},
        {3599.5, "59:59"},
        {3600, "01:00:00"},
        {3725, "01:02:05"},
        {360000, "100:00:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MeetingNotesPolicy::timestamp(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(MeetingGeneratedLabel, BuildsAndRecognisesOnlyTheExactForm)
{
    EXPECT_EQ(MeetingNotesPolicy::generatedSpeakerLabel(room, u"B"), QStringLiteral("Meeting audio · Speaker B"));
    EXPECT_EQ(MeetingNotesPolicy::generatedSpeakerLabel(mic, u"1"), QStringLiteral("Microphone · Speaker 1"));

    const struct
    {
        // Letter case and the middle dot must match exactly, and something has to follow the
        // prefix.
        QString label;
        bool generated;
    } cases[] = {
        {QStringLiteral("Microphone · Speaker "), false},
        {QStringLiteral("Microphone · Speaker 1"), true},
        {QStringLiteral("Meeting audio · Speaker B"), true},
        {QStringLiteral("microphone · Speaker 1"), false},
        {QStringLiteral("Microphone - Speaker 1"), false},
        {QStringLiteral("Ada Lovelace"), false},
        {QString(), false},
        // A mark after the prefix joins its last space: no character of its own follows.
        {QStringLiteral("Microphone · Speaker \u0301"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MeetingNotesPolicy::isGeneratedSpeakerLabel(c.label), c.generated) << c.label.toStdString();
}

TEST(MeetingEvidence, CitesEachTurnOnceInTimeOrder)
{
    SavedTranscript t = meeting({turn(1, u"late"_s, 75), turn(2, u"early"_s, 12), turn(3, u"same start"_s, 12),
                                 turn(4, u"uncited"_s, 5)});
    // The repeated identifier is cited once, the unknown one is skipped, and the order follows the
    // start times, not the request: 12 s comes before 75 s, shown as 01:15.
    EXPECT_EQ(MeetingNotesPolicy::evidence({uuid(1), uuid(2), uuid(1), uuid(99)}, t), QStringLiteral("[00:12], [01:15]"));
    // Duplicates are judged by identifier, so two turns with the same start both stay, even though
    // their text is equal.
    EXPECT_EQ(MeetingNotesPolicy::evidence({uuid(3), uuid(2)}, t), QStringLiteral("[00:12], [00:12]"));
    EXPECT_EQ(MeetingNotesPolicy::evidence({uuid(99)}, t), QString());
    // A turn whose start cannot be shown is still cited, with the placeholder in place of a time.
    t.segments[0].start = -4;
    EXPECT_EQ(MeetingNotesPolicy::evidence({uuid(1)}, t), QStringLiteral("[--:--]"));
}

TEST(MeetingActionDetails, GivesStoredAssigneeLabelAndDueText)
{
    const SavedTranscript t = meeting({}, {voice(10, micLabel(u"A"_s), mic)});
    MeetingAction action{uuid(50), u"Send it"_s, {}, uuid(10), u"by Friday"_s};
    // The label comes before the due text; callers get them in this order.
    EXPECT_EQ(MeetingNotesPolicy::actionDetails(action, t), (QStringList{micLabel(u"A"_s), u"by Friday"_s}));
    action.assigneeSpeakerID = uuid(11); // no longer among the speakers
    EXPECT_EQ(MeetingNotesPolicy::actionDetails(action, t), QStringList{u"by Friday"_s});
    // An empty due text is still a present value and yields one empty entry; only the reset below
    // removes it.
    action.dueText = QString();
    EXPECT_EQ(MeetingNotesPolicy::actionDetails(action, t), QStringList{QString()});
    action.dueText.reset();
    EXPECT_TRUE(MeetingNotesPolicy::actionDetails(action, t).isEmpty());
}
