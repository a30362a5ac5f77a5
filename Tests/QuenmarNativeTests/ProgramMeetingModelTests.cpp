// A meeting through the real model in this process, with the real recorder on the private
// desktop's sound server, the real store and archive, and the loopback account service's meeting
// jobs and relay: started from the pill, spoken into, stopped from the bubble, transcribed, saved,
// its folder in the Trash and its summary stored.
#include "InProcessMeeting.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarNative/Meetings/MeetingServices.h"
#include "TestAccountService.h"

#include <QSet>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Online, each track goes to a job of the meeting-job service; on this computer, to the speech
// recogniser. Either way the meeting is saved with turns from both sources, its audio goes to the
// Trash and its notes are made through the relay.
TEST_F(InProcessMeeting, TheRealRecorderRecordsAMeetingThatIsTranscribedSavedAndSummarized)
{
    for (const MeetingTranscriptionProvider provider :
         {MeetingTranscriptionProvider::online, MeetingTranscriptionProvider::onDevice}) {
        const bool online = provider == MeetingTranscriptionProvider::online;
        SCOPED_TRACE(online ? "online" : "on this computer");
        TestAccountService service;
        ASSERT_TRUE(service.listen());
        const TestAccountService::Account user =
            service.addAccount(u"ada.lovelace@example.com"_s, QString(12, u'p'), u"Ada Lovelace"_s);
        const QString origin = service.origin();
        ModelRig rig(realMeetingServices(origin));
        AppModel &model = *rig.model;
        model.installTranscriptFinishing();
        rig.load();
        SyncSession session;
        session.user.id = user.id;
        session.user.email = user.email;
        session.token = service.issueToken(user.id);
        model.account().setSession(session);
        NativeSettings settings = model.settings();
        settings.meetingRecordingMode = MeetingRecordingMode::recoverable;
        settings.meetingTranscriptionProvider = provider;
        model.setSettings(settings);
        MeetingJobRoutes &jobs = service.meetingJobs;
        jobs.lines = {u"We agreed to ship the kitchen window."_s, u"Thanks, I will send the drawings tomorrow."_s};
        jobs.pollsBeforeCompletion = 0;

        // Every outcome the meeting work reports, in order: the save's, then the summary's.
        QStringList outcomes;
        QObject::connect(&model, &AppModel::changed, &model, [&] {
            const std::optional<QString> status = model.meetingWork().meetingStatus;
            if (status && (outcomes.isEmpty() || outcomes.last() != *status))
                outcomes.append(*status);
        });
        model.startMeetingFromPill();
        ASSERT_TRUE(running([&] { return model.display().phase == u"listening"; }, 20s))
            << model.display().phase.toStdString() << " / " << model.error().value_or(QString()).toStdString();
        const std::optional<QUuid> id = model.session().sessionID;
        ASSERT_TRUE(id);
        play(mine, u"micfeed"_s);
        play(theirs, u"vsink"_s);
        model.finishRecordingBubble(*id);
        ASSERT_TRUE(running([&] {
            return model.display().phase == u"idle" && !model.meetingWork().activeMeetingWork
                   && !model.meetingWork().activeRecoverableMeeting;
        }, 90s)) << model.availability().meetingWorkTitle.value_or(QString()).toStdString();

        // The meeting in the store, with its notes.
        std::optional<SavedTranscript> saved;
        ASSERT_TRUE(running([&] {
            saved = runUntilDone(model.store()->persistedMeeting(*id), 5s);
            return saved && saved->meetingReview;
        }, 30s)) << "no summary stored: " << (saved ? "saved" : "not saved") << " | " << outcomes.join(u" | "_s).toStdString()
                  << " | " << model.error().value_or(QString()).toStdString();
        EXPECT_EQ(outcomes, (QStringList{u"Meeting saved. Audio moved to Trash."_s,
                                         u"Meeting notes saved. Review the linked source turns for accuracy."_s}))
            << model.error().value_or(QString()).toStdString();
        EXPECT_EQ(service.requestCount("/api/v1/quenmar/ai/summary"), 1);
        // Turns from both sources.
        QSet<AudioChannel> sources;
        for (const TranscriptSegment &segment : saved->segments)
            sources.insert(segment.channel.value_or(AudioChannel::microphone));
        EXPECT_EQ(sources, (QSet<AudioChannel>{AudioChannel::microphone, AudioChannel::system}));
        if (online) {
            // Each track went to one job, submitted once and deleted after the save; its words are
            // the turn's, over the span the track's speech covers.
            ASSERT_EQ(jobs.jobs().size(), 2);
            for (const MeetingJobRoutes::Job &job : jobs.jobs()) {
                EXPECT_EQ(job.submits, 1);
                EXPECT_EQ(job.state, u"deleted");
                EXPECT_TRUE(job.speech) << "a track without the speech played into it";
            }
            // The microphone's sentence first, after its 2.5 s of quiet; the other participant's last.
            ASSERT_EQ(saved->segments.size(), 2);
            EXPECT_EQ(saved->segments[0].channel, AudioChannel::microphone);
            EXPECT_GT(saved->segments[0].start, 1.5);
            EXPECT_EQ(saved->segments[0].text, jobs.lines[0]);
            EXPECT_EQ(saved->segments[1].text, jobs.lines[1]);
            EXPECT_GT(saved->segments[1].start, saved->segments[0].end());
            EXPECT_EQ(saved->speakers.size(), 2);
        } else {
            // Recognised here; a turn of the second track is timed within its own track, not after
            // the first one the recogniser heard.
            EXPECT_TRUE(jobs.jobs().isEmpty()) << "an on-device meeting reached the meeting-job service";
            for (const TranscriptSegment &segment : saved->segments) {
                EXPECT_FALSE(segment.text.trimmed().isEmpty());
                EXPECT_LE(segment.end(), saved->duration + 1) << segment.text.toStdString();
            }
        }
        // The folder left the profile for the desktop's Trash, audio and all.
        const QString folder = Json::uuidText(*id);
        EXPECT_FALSE(QFileInfo::exists(model.meetingDirectory() + u'/' + folder));
        EXPECT_TRUE(QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + u"/Trash/files/"_s + folder + u"/microphone.wav"_s));
    }
}

} // namespace
