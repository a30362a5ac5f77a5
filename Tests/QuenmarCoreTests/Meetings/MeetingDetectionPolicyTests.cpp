/*
 * Covers the path from running applications to an offer to record, and from there to noticing that
 * a call has ended. MeetingCandidate::from turns audio readings into candidates,
 * MeetingDetectionPolicy decides over successive updates when to offer one, and CallEndTracker
 * reports when tracked calls have been gone long enough. Times are plain seconds given by the
 * test, and they rise from update to update because both classes judge by elapsed time. The policy
 * keeps an episode per candidate, so earlier answers affect later updates.
 */
#include "MeetingBuilders.h"

#include <QuenmarCore/Meetings/CallEndTracker.h>
#include <QuenmarCore/Meetings/MeetingDetectionPolicy.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// The candidates without a date act as audio calls, and the one with a date as a calendar event;
// the policy and the tracker treat the two kinds differently.
const MeetingCandidate zoom{u"us.zoom.xos"_s, u"Zoom"_s, std::nullopt};
const MeetingCandidate slack{u"com.tinyspeck.slackmacgap"_s, u"Slack"_s, std::nullopt};
const MeetingCandidate standup{u"event-1"_s, u"Stand-up"_s, Date{789912000}};

// Keeps the given order, so comparing the result checks the order of the candidates as well as
// their presence.
QStringList ids(const QList<MeetingCandidate> &candidates)
{
    QStringList list;
    for (const MeetingCandidate &c : candidates)
        list.append(c.id);
    return list;
}

} // namespace

TEST(MeetingCandidate, CallApplicationsUsingAudioBothWays)
{
    const struct
    {
        // Both flags must be true for an application, but they may come from different processes:
        // the main process can supply one and its helper the other. Helper suffixes are removed in
        // either letter case, whereas the application's own identifier must match exactly, and
        // "helperx" is no helper. Identifiers outside the known table are ignored.
        QList<MeetingAudioActivity> activities;
        QStringList candidates;
    } cases[] = {
        {{{u"us.zoom.xos"_s, true, false}, {u"us.zoom.xos.helper"_s, false, true}}, {u"us.zoom.xos"_s}},
        {{{u"us.zoom.xos"_s, true, true}}, {u"us.zoom.xos"_s}},
        {{{u"us.zoom.xos"_s, true, false}}, {}},
        {{{u"us.zoom.xos"_s, false, true}}, {}},
        {{{u"com.microsoft.teams2.helper"_s, true, true}}, {u"com.microsoft.teams2"_s}},
        {{{u"com.google.Chrome.helper.renderer"_s, true, true}}, {u"com.google.Chrome"_s}},
        {{{u"com.google.Chrome.Helper.GPU"_s, true, false}, {u"com.google.Chrome"_s, false, true}}, {u"com.google.Chrome"_s}},
        {{{u"com.google.Chrome.helperx"_s, true, true}}, {}},
        {{{u"com.google.chrome"_s, true, true}}, {}},
        {{{u"com.example.recorder"_s, true, true}}, {}},
        // In table order, whatever order the processes come in.
        {{{u"org.mozilla.firefox"_s, true, true}, {u"com.microsoft.teams"_s, true, true}, {u"us.zoom.xos"_s, true, true}},
         {u"us.zoom.xos"_s, u"com.microsoft.teams"_s, u"org.mozilla.firefox"_s}},
    };
    // The failure text reads the first activity, so a new case needs at least one.
    for (const auto &c : cases)
        EXPECT_EQ(ids(MeetingCandidate::from(c.activities)), c.candidates) << c.activities.first().bundleID.toStdString();
    // The display name comes from the known table; the reading holds only the identifier and the
    // flags.
    EXPECT_EQ(MeetingCandidate::from({{u"com.cisco.webexmeetingsapp"_s, true, true}}).first().appName, u"Webex"_s);
}

TEST(MeetingDetectionPolicy, OffersAfterThreeSecondsAndWithdrawsAfterTwenty)
{
    MeetingDetectionPolicy policy;
    // The arguments after the time tell whether an offer may be made and whether reading the audio
    // failed.
    EXPECT_EQ(policy.update({zoom}, 0, true, false), std::nullopt);
    EXPECT_EQ(policy.update({zoom}, 2, true, false), std::nullopt);
    // First seen at 0, the call is offered once it has lasted 3 s; at 2 s it was still too early.
    const auto prompt = policy.update({zoom}, 3, true, false);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->candidate, zoom);
    // The same prompt, including its identifier, must come back while it stands, so a caller can
    // tell that nothing new is being offered.
    for (double t = 5; t < 23; t += 2)
        EXPECT_EQ(policy.update({zoom}, t, true, false), prompt) << t;
    // The offer was made at 3 and lapses 20 s later although the call is still running.
    EXPECT_EQ(policy.update({zoom}, 23, true, false), std::nullopt);
    EXPECT_EQ(policy.prompt(), std::nullopt);
}

TEST(MeetingDetectionPolicy, AnOfferedCallThatGoesMissingIsNotOfferedAgainInItsEpisode)
{
    MeetingDetectionPolicy policy;
    policy.update({zoom}, 0, true, false);
    const auto first = policy.update({zoom}, 3, true, false);
    ASSERT_TRUE(first);
    // An offer is withdrawn as soon as its call is missing from an update.
    EXPECT_EQ(policy.update({}, 5, true, false), std::nullopt);
    // The call is back, but its episode was already offered, so even 4 s of presence up to 11
    // brings no second prompt.
    EXPECT_EQ(policy.update({zoom}, 7, true, false), std::nullopt);
    EXPECT_EQ(policy.update({zoom}, 11, true, false), std::nullopt);
    EXPECT_EQ(policy.update({}, 36.9, true, false), std::nullopt); // 29.9 s absent: kept
    EXPECT_EQ(policy.update({zoom}, 37, true, false), std::nullopt);
    policy.update({}, 67, true, false); // 30 s absent: the episode ends
    policy.update({zoom}, 68, true, false);
    const auto second = policy.update({zoom}, 71, true, false);
    ASSERT_TRUE(second);
    // A new episode brings a new identifier, so an answer to the old prompt cannot be taken for an
    // answer to this one.
    EXPECT_NE(second->id, first->id);
}

TEST(MeetingDetectionPolicy, NotEligibleSilencesTheCurrentEpisodes)
{
    MeetingDetectionPolicy policy;
    policy.update({zoom}, 0, true, false);
    // The 3 s are reached while offers are not allowed. The episode is then treated as handled,
    // not postponed, so zoom stays silent below.
    EXPECT_EQ(policy.update({zoom}, 3, false, false), std::nullopt);
    EXPECT_EQ(policy.update({zoom, slack}, 5, true, false), std::nullopt);
    EXPECT_EQ(policy.update({zoom, slack}, 7, true, false), std::nullopt);
    // slack was first seen at 5 and so is due at 8; at 7 it had lasted only 2 s.
    const auto prompt = policy.update({zoom, slack}, 8, true, false);
    ASSERT_TRUE(prompt); // slack arrived after the skip
    EXPECT_EQ(prompt->candidate, slack);
}

TEST(MeetingDetectionPolicy, FailedAudioReadingKeepsAudioEpisodesHandled)
{
    MeetingDetectionPolicy policy;
    policy.update({zoom, standup}, 0, true, false);
    policy.update({zoom, standup}, 1, true, false);
    // Calendar episodes still end after 30 s; audio ones stay, however old.
    policy.update({}, 100, true, true);
    policy.update({zoom, standup}, 101, true, false);
    // standup began a new episode at 101 and is due at 104. zoom comes first in the list but is
    // passed over, because its old episode survived the failed reading.
    EXPECT_EQ(policy.update({zoom, standup}, 104, true, false)->candidate, standup);
    // Silences what is currently present, so neither candidate is offered at 110 despite having
    // lasted long enough.
    policy.suppress();
    EXPECT_EQ(policy.update({zoom, standup}, 110, true, false), std::nullopt);
}

TEST(MeetingDetectionPolicy, CalendarAndAudioOffersCoalesce)
{
    // An audio offer silences a calendar episode even when it has been seen for longer.
    MeetingDetectionPolicy policy;
    policy.update({standup}, 0, false, false); // seen while not eligible: handled anyway
    MeetingDetectionPolicy audioFirst;
    audioFirst.update({slack, standup}, 0, true, false);
    const auto offered = audioFirst.update({slack, standup}, 3, true, false);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->candidate, slack);
    audioFirst.dismiss(offered->id);
    // Dismissing the audio offer does not bring up the calendar event, which would otherwise be
    // due by now.
    EXPECT_EQ(audioFirst.update({slack, standup}, 5, true, false), std::nullopt);

    // A calendar offer silences every other episode, audio included.
    MeetingDetectionPolicy calendarFirst;
    calendarFirst.update({standup, zoom}, 0, true, false);
    const auto meeting = calendarFirst.update({standup, zoom}, 3, true, false);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->candidate, standup);
    calendarFirst.dismiss(meeting->id);
    EXPECT_EQ(calendarFirst.update({standup, zoom}, 5, true, false), std::nullopt);

    // Two audio calls: answering one leaves the other to be offered.
    MeetingDetectionPolicy twoCalls;
    twoCalls.update({zoom, slack}, 0, true, false);
    const auto zoomOffer = twoCalls.update({zoom, slack}, 3, true, false);
    ASSERT_TRUE(zoomOffer);
    twoCalls.dismiss(QUuid::createUuid()); // not the current prompt: nothing changes
    EXPECT_EQ(twoCalls.prompt(), zoomOffer);
    twoCalls.dismiss(zoomOffer->id);
    // slack has been present since 0, so it needs no new wait of 3 s and is offered in the first
    // update after the dismissal.
    EXPECT_EQ(twoCalls.update({zoom, slack}, 5, true, false)->candidate, slack);
}

TEST(MeetingDetectionPolicy, UnavailableSuppressesLikeSkip)
{
    MeetingDetectionPolicy policy;
    policy.update({zoom}, 0, true, false);
    ASSERT_TRUE(policy.update({zoom}, 3, true, false));
    // Clears the standing prompt at once and marks the episode as handled, so the continuing call
    // is not offered again.
    policy.unavailable();
    EXPECT_EQ(policy.prompt(), std::nullopt);
    EXPECT_EQ(policy.update({zoom}, 5, true, false), std::nullopt);
}

TEST(CallEndTracker, AnswersOnceAfterTwentySecondsOfAbsence)
{
    CallEndTracker tracker;
    EXPECT_FALSE(tracker.isTracking());
    // Only the audio call is tracked; the calendar event in the same list has no influence on the
    // end.
    tracker.begin({zoom, standup}, 0);
    EXPECT_TRUE(tracker.isTracking());
    EXPECT_FALSE(tracker.observe({zoom}, 10));
    EXPECT_FALSE(tracker.observe({standup}, 29.9));
    // zoom was last seen at 10, so 30 completes the 20 s of absence; at 29.9 it was just short.
    // The event still being present does not hold the answer back.
    EXPECT_TRUE(tracker.observe({standup}, 30));
    // The end is reported a single time, so a caller polling on does not stop a recording twice.
    EXPECT_FALSE(tracker.observe({}, 60));
    tracker.reset();
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_FALSE(tracker.observe({}, 100));

    tracker.begin({standup}, 0); // calendar events alone never end a recording
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_FALSE(tracker.observe({}, 1000));
}
