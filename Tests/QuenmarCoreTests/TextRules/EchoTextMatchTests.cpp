/*
 * Checks how microphone turns that merely repeat the system audio are recognised as echo. Texts
 * are first reduced to comparable tokens, then flag returns the turns with echo set on microphone
 * turns whose words are mostly found in system turns close by in time. The tests build segments
 * through one helper and read results back by position, so they depend on flag keeping the order
 * and number of turns. Edges of share, length and time are each pinned from both sides, and an
 * unset echo means that no match was found.
 */
#include "QuenmarCore/TextRules/EchoTextMatch.h"

#include "TextRulesTesting.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

TranscriptSegment segment(AudioChannel channel, const char *text, double start, double duration = 2)
{
    TranscriptSegment s;
    s.id = QUuid::createUuid();
    s.channel = channel;
    s.text = u8(text);
    s.start = start;
    s.duration = duration;
    return s;
}

// The result has three states: true for an echo, false only where a test has set it beforehand,
// and nullopt for a turn that was left undecided.
std::optional<bool> echoOf(const QList<TranscriptSegment> &segments, qsizetype index)
{
    return EchoTextMatch::flag(segments).at(index).echo;
}

} // namespace

TEST(EchoTextMatch, tokensFoldCaseAccentsContractionsAndNumbers)
{
    // Both sides of a pair must give equal token lists. Number words are combined by value, so 2 *
    // 1000000 + 300 * 1000 gives 2300000, and "and" closes that number, leaving 6 as a token of
    // its own. "one two" stays two numbers, and a lone "thousand" with no multiplier stays a word.
    const std::pair<const char *, const char *> same[] = {
        {"Café CAN'T", "cafe can not"},
        {"we won\u2019t go", "we will not go"},
        {"it's 1,250 items", "it is 1250 items"},
        {"twenty one", "21"},
        {"one hundred five", "105"},
        {"three thousand", "3000"},
        {"two million three hundred thousand and six", "2300000 and 6"},
        {"one two", "1 2"},
        {"thousand", "thousand"},
        {"ﬁve", "5"}, // compatibility ligature
    };
    for (const auto &[a, b] : same)
        EXPECT_EQ(EchoTextMatch::tokens(u8(a)), EchoTextMatch::tokens(u8(b))) << a;
    // The hyphen joins its two words into one number while the comma keeps 21 and 42 apart.
    EXPECT_EQ(EchoTextMatch::tokens(u"Twenty-one, forty two!"), QStringList({u"21"_qs, u"42"_qs}));
}

TEST(EchoTextMatch, flagsMicrophoneTurnsThatRepeatTheSystemAudio)
{
    const QList<TranscriptSegment> meeting = {
        segment(AudioChannel::system, "let us review the quarterly numbers now", 10),
        segment(AudioChannel::microphone, "let's review the quarterly numbers", 10.5), // 5 of 5
        segment(AudioChannel::microphone, "review the quarterly numbers please", 11),   // 4 of 5: exactly 0.8
        segment(AudioChannel::microphone, "the numbers look good", 11),                 // 2 of 4
        segment(AudioChannel::microphone, "review the numbers", 11),                    // 3 tokens: never judged
    };
    const QList<TranscriptSegment> flagged = EchoTextMatch::flag(meeting);
    EXPECT_EQ(flagged[0].echo, std::nullopt);
    EXPECT_EQ(flagged[1].echo, true);
    EXPECT_EQ(flagged[2].echo, true);
    EXPECT_EQ(flagged[3].echo, std::nullopt);
    EXPECT_EQ(flagged[4].echo, std::nullopt);
    EXPECT_EQ(flagged.size(), meeting.size());
    EXPECT_EQ(flagged[1].text, meeting[1].text);
}

TEST(EchoTextMatch, shareAndRepeatedWords)
{
    // The share is matched microphone tokens over all microphone tokens, and it needs 0.8. Here
    // three of four words match, which gives 0.75 and falls short.
    const auto system = segment(AudioChannel::system, "yes no maybe so", 0);
    EXPECT_EQ(echoOf({system, segment(AudioChannel::microphone, "yes no maybe later", 0)}, 1), std::nullopt); // 0.75
    // A repeated word matches only as often as the system turn says it. Two "go" against five give
    // 2 / 5 = 0.4, while four against five give exactly 0.8 and pass.
    EXPECT_EQ(echoOf({segment(AudioChannel::system, "go go", 0), segment(AudioChannel::microphone, "go go go go go", 0)}, 1),
              std::nullopt);
    EXPECT_EQ(echoOf({segment(AudioChannel::system, "go go go go", 0), segment(AudioChannel::microphone, "go go go go go", 0)}, 1),
              true);
}

TEST(EchoTextMatch, decidedTurnsAndOneSidedMeetingsAreLeftAlone)
{
    auto mic = segment(AudioChannel::microphone, "yes no maybe so", 0);
    const auto system = segment(AudioChannel::system, "yes no maybe so", 0);
    // The words match completely, so only the value decided beforehand can keep this turn from
    // becoming true.
    mic.echo = false;
    EXPECT_EQ(echoOf({system, mic}, 1), false);
    const QList<TranscriptSegment> micOnly = {segment(AudioChannel::microphone, "yes no maybe so", 0),
                                              segment(AudioChannel::microphone, "yes no maybe so", 0)};
    EXPECT_EQ(EchoTextMatch::flag(micOnly), micOnly);
    auto unlabelled = system;
    // A turn without a channel does not count as system audio, so the same words offer nothing to
    // compare with.
    unlabelled.channel.reset();
    EXPECT_EQ(echoOf({unlabelled, segment(AudioChannel::microphone, "yes no maybe so", 0)}, 1), std::nullopt);
}

TEST(EchoTextMatch, timeWindow)
{
    // The system turn runs from 10 to 12.
    const auto system = segment(AudioChannel::system, "yes no maybe so", 10, 2);
    // The texts are identical in each case, which leaves time as the only thing that decides. The
    // window is uneven: a microphone turn may end up to 0.3 s before the system turn starts, but
    // may start up to 1 s after it ends.
    const struct
    {
        double start, duration;
        bool compared;
    } cases[] = {
        {5, 4.7, true},   // ends 0.3 s before the system turn starts
        {5, 4.69, false}, // 0.31 s before
        {13, 1, true},    // starts 1 s after it ends
        {13.01, 1, false},
    };
    for (const auto &c : cases) {
        const auto flagged = echoOf({system, segment(AudioChannel::microphone, "yes no maybe so", c.start, c.duration)}, 1);
        EXPECT_EQ(flagged == true, c.compared) << c.start << " + " << c.duration;
    }
}

// The match reads the system turns by their times, in whatever order they were stored: a long turn
// that started early still reaches a microphone turn later than the short turns between them.
TEST(EchoTextMatch, systemTurnsInAnyOrderAndOfAnyLength)
{
    QList<TranscriptSegment> meeting;
    // Counting down stores the short turns latest first, with starts from 300 back to 100, so a
    // search that trusts the stored order would go wrong.
    for (int i = 20; i >= 0; --i)
        meeting << segment(AudioChannel::system, "something else entirely was said", 10.0 * i + 100, 2);
    meeting << segment(AudioChannel::system, "the long keynote about our roadmap", 0, 400);
    auto timeless = segment(AudioChannel::system, "nobody knows when this was said", 0);
    // NaN compares false with every number, so a turn with such a start must be kept from
    // upsetting any ordering by time.
    timeless.start = std::numeric_limits<double>::quiet_NaN();
    meeting << timeless;
    meeting << segment(AudioChannel::microphone, "the long keynote about our roadmap", 250)
            << segment(AudioChannel::microphone, "something else entirely was said", 145)
            << segment(AudioChannel::microphone, "something else entirely was said", 500)
            << segment(AudioChannel::microphone, "nobody knows when this was said", 0);
    const QList<TranscriptSegment> flagged = EchoTextMatch::flag(meeting);
    // The four microphone turns were appended last, so they begin four places from the end.
    const qsizetype first = meeting.size() - 4;
    EXPECT_EQ(flagged[first].echo, true);            // within the keynote's 400 s
    // The nearest short turns run from 140 to 142 and from 150 to 152, each 3 s away. The keynote
    // does overlap this turn but shares no words with it.
    EXPECT_EQ(flagged[first + 1].echo, std::nullopt); // 145 to 147 is between the short turns
    EXPECT_EQ(flagged[first + 2].echo, std::nullopt); // after everything
    EXPECT_EQ(flagged[first + 3].echo, std::nullopt); // the turn without a time is never near
}
