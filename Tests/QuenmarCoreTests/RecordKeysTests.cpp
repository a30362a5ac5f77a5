/*
 * Runs expectKeysFollowTheirRules once for each kind of stored record, from whole transcripts and
 * settings down to the entries nested in them. The records come from shared fixtures, and the test
 * fills in some further fields on copies. A new record type is covered only once it gets a line
 * here.
 */
#include <TestSupport/CodecTesting.h>
#include <TestSupport/RecordFixtures.h>

#include <QuenmarCore/History/MeetingContinuation.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::RecordFixtures;
using CodecTesting::expectKeysFollowTheirRules;

// Every record, with every field set, against its own codec table.
TEST(RecordKeys, EveryRecordWritesAndReadsItsKeysByItsTable)
{
    const SavedTranscript transcript = everyFieldTranscript();
    TranscriptSegment segment = transcript.segments.front();
    // Set on a copy, so the transcript checked below stays exactly as the fixture made it.
    segment.echo = false;
    MeetingInsight insight = transcript.meetingReview->summary.front();
    // Relies on the fixture giving its second speaker a suggestion. The calls to front() likewise
    // need at least one entry in each list they read.
    SpeakerSuggestion suggestion = *transcript.speakers.at(1).suggestion;
    suggestion.segmentID = uuid(0x20);
    MeetingSpeaker speaker = transcript.speakers.front();
    // Joins two parts of the fixture: the first speaker now carries the completed suggestion, so
    // it is checked both nested and alone.
    speaker.suggestion = suggestion;
    const NativeSettings preferences = settings();

    expectKeysFollowTheirRules(transcript);
    expectKeysFollowTheirRules(segment);
    expectKeysFollowTheirRules(*transcript.formatting);
    expectKeysFollowTheirRules(transcript.formatting->runs.front());
    expectKeysFollowTheirRules(*transcript.dictationSummary);
    expectKeysFollowTheirRules(*transcript.paragraphCache);
    expectKeysFollowTheirRules(MeetingContinuation(transcript));
    expectKeysFollowTheirRules(speaker);
    expectKeysFollowTheirRules(suggestion);
    expectKeysFollowTheirRules(*transcript.meetingReview);
    expectKeysFollowTheirRules(insight);
    expectKeysFollowTheirRules(transcript.meetingReview->actions.front());
    expectKeysFollowTheirRules(scratchpad());
    expectKeysFollowTheirRules(preferences);
    expectKeysFollowTheirRules(preferences.dictionary.front());
    expectKeysFollowTheirRules(preferences.snippets.front());
    expectKeysFollowTheirRules(preferences.appWritingStyles.front());
    expectKeysFollowTheirRules(backupState());
    expectKeysFollowTheirRules(backupState().checkpoints.value(AccountBackupState::preferencesKey));
    expectKeysFollowTheirRules(alertState());
    expectKeysFollowTheirRules(alertState().profiles.front());
}
