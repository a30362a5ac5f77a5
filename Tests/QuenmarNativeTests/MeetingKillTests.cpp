#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "TestSupport/MeetingJobsPeer.h"
#include "TestSupport/RunUntilDone.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWaitCondition>

#include <csignal>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

const QByteArray jobs = "/api/v1/quenmar/meeting-jobs/";

// Where a run is stopped: at the first job's creation, its submission, its first poll or its
// deletion; once store.json holds the meeting (the service holds every deletion until then); or at
// the second job's deletion, once the first's was answered.
enum class KillAt { nothing, create, submit, firstPoll, storeChanged, firstDelete, secondDelete };

// Runs the meeting run's program over one profile against the meeting-job service in this process,
// and kills it by its pid from the service's thread as soon as the armed request comes in, or from
// this thread as soon as the profile's store.json names the recording.
class MeetingRuns
{
public:
    struct Ending
    {
        bool killed = false;
        QStringList lines;
        QString line(const QString &prefix) const
        {
            for (const QString &l : lines)
                if (l.startsWith(prefix))
                    return l.mid(prefix.size());
            return {};
        }
    };

    QTemporaryDir root;
    const QString token = u"token_0123456789abcdefghijklmnopqrstuv"_s;
    MeetingJobsPeer service{token};

    MeetingRuns()
    {
        service.pollsBeforeCompletion = 1;
        ScriptedHttpPeer::Handler answer = service.http().handler;
        service.http().handler = [this, answer](const HttpRequest &request) {
            if (!observe(request))
                return HttpAnswer{}.cut(); // reached a run already killed: never carried out
            return answer(request);
        };
    }
    QString data() const { return root.path() + u"/home/.local/share"_s; }
    QString profile() const { return data() + u"/Quenmar"_s; }
    QString folderOf(const QString &id) const { return profile() + u"/Recordings/"_s + id; }
    QString trash() const { return data() + u"/Trash/files"_s; }
    QString firstJob() const
    {
        QMutexLocker lock(&m_mutex);
        return QString::fromLatin1(m_first);
    }

    Ending run(KillAt at)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, root.path() + u"/home"_s);
        environment.insert(u"XDG_DATA_HOME"_s, data());
        environment.insert(u"XDG_CONFIG_HOME"_s, root.path() + u"/home/.config"_s);
        child.setProcessEnvironment(environment);
        {
            QMutexLocker lock(&m_mutex);
            m_armed = at;
            m_fired = false;
            m_pid = 0;
        }
        QEventLoop loop;
        QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::minutes(2), &loop, &QEventLoop::quit);
        // The run's lines as they come: the recording it names is the one the watcher looks for.
        QByteArray output;
        QObject::connect(&child, &QProcess::readyReadStandardOutput, &loop,
                         [&] { output += child.readAllStandardOutput(); });
        QFileSystemWatcher profileFolder;
        if (at == KillAt::storeChanged) {
            profileFolder.addPath(profile());
            QObject::connect(&profileFolder, &QFileSystemWatcher::directoryChanged, &loop, [&] {
                const qsizetype named = output.indexOf("recorded ");
                if (named < 0)
                    return;
                const QByteArray recording = output.mid(named + 9, 36).toLower();
                QFile store(profile() + u"/store.json"_s);
                if (store.open(QIODevice::ReadOnly) && store.readAll().toLower().contains(recording))
                    fire();
            });
        }
        child.start(QStringLiteral(QUENMAR_MEETING_RUN_CHILD), {profile(), service.origin(), token});
        if (!child.waitForStarted())
            return {};
        {
            QMutexLocker lock(&m_mutex);
            m_pid = pid_t(child.processId());
            if (m_fired) // came before the pid was known
                ::kill(m_pid, SIGKILL);
        }
        if (child.state() != QProcess::NotRunning)
            loop.exec();
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
            ADD_FAILURE() << "the run did not end";
        }
        Ending ending;
        output += child.readAllStandardOutput();
        ending.lines = QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
        QMutexLocker lock(&m_mutex);
        ending.killed = m_fired && child.exitStatus() == QProcess::CrashExit;
        return ending;
    }

    // The saved meeting as the store finds it on disk, read the way the next start reads it.
    std::optional<SavedTranscript> saved(const QString &id)
    {
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), std::chrono::seconds(30));
        return runUntilDone(store->persistedMeeting(QUuid::fromString(id)), std::chrono::seconds(30));
    }

private:
    // Kills the run once, now or as soon as its pid is known.
    void fire()
    {
        QMutexLocker lock(&m_mutex);
        fireLocked();
    }
    void fireLocked()
    {
        if (m_fired)
            return;
        m_fired = true;
        if (m_pid)
            ::kill(m_pid, SIGKILL);
        m_killed.wakeAll();
    }

    // Whether the service carries the request out.
    bool observe(const HttpRequest &request)
    {
        QMutexLocker lock(&m_mutex);
        const QByteArray path = request.path();
        const bool job = path.startsWith(jobs) && path.size() > jobs.size() && !path.mid(jobs.size()).contains('/');
        if (m_first.isEmpty() && request.method == "PUT" && job)
            m_first = path.mid(jobs.size());
        const bool firstJob = !m_first.isEmpty() && path == jobs + m_first;
        const bool deleting = job && request.method == "DELETE";
        if (m_armed == KillAt::storeChanged && deleting && !m_fired) {
            // The kill is the watcher's: nothing may be deleted before it lands. The bound only
            // keeps a run whose store never names the meeting from hanging the test.
            m_killed.wait(&m_mutex, QDeadlineTimer(std::chrono::seconds(30)));
            return !m_fired;
        }
        const bool hit = (m_armed == KillAt::create && firstJob && request.method == "PUT")
                         || (m_armed == KillAt::submit && path == jobs + m_first + "/submit")
                         || (m_armed == KillAt::firstPoll && firstJob && request.method == "GET")
                         || (m_armed == KillAt::firstDelete && firstJob && deleting)
                         || (m_armed == KillAt::secondDelete && deleting && !firstJob);
        if (hit)
            fireLocked();
        return true;
    }

    mutable QMutex m_mutex;
    QByteArray m_first;
    QWaitCondition m_killed;
    KillAt m_armed = KillAt::nothing;
    bool m_fired = false;
    pid_t m_pid = 0;
};

QList<QUuid> segmentIDs(const SavedTranscript &meeting)
{
    QList<QUuid> ids;
    for (const TranscriptSegment &segment : meeting.segments)
        ids.append(segment.id);
    return ids;
}

bool hasAudio(const QString &folder)
{
    return QFileInfo(folder + u"/microphone.wav"_s).size() > 0 && QFileInfo(folder + u"/system.wav"_s).size() > 0;
}

// The online run killed by its pid while the first job is polled, then again while that job is
// deleted once the meeting is saved: each start on the same profile goes on from where the last
// stopped, submits each job once, lets no audio go before the meeting is on disk and disposes of
// the recording once.
TEST(MeetingKill, ARunKilledWhilePollingOrDeletingGoesOnFromWhereItStopped)
{
    MeetingRuns runs;
    ASSERT_TRUE(runs.root.isValid());
    ASSERT_TRUE(QDir().mkpath(runs.profile()));
    ASSERT_TRUE(runs.service.start());

    const MeetingRuns::Ending polled = runs.run(KillAt::firstPoll);
    ASSERT_TRUE(polled.killed) << polled.lines.join(u'\n').toStdString();
    const QString id = polled.line(u"recorded "_s);
    ASSERT_FALSE(id.isEmpty());
    const QString first = runs.firstJob();
    ASSERT_TRUE(runs.service.job(first));
    EXPECT_EQ(runs.service.job(first)->submits, 1);
    EXPECT_EQ(runs.service.submits(), 1) << "the second job started before the first was done";
    EXPECT_EQ(runs.saved(id), std::nullopt) << "a meeting before the save";
    EXPECT_TRUE(hasAudio(runs.folderOf(id)));

    const MeetingRuns::Ending deleting = runs.run(KillAt::firstDelete);
    ASSERT_TRUE(deleting.killed) << deleting.lines.join(u'\n').toStdString();
    EXPECT_EQ(deleting.line(u"resuming "_s), id);
    EXPECT_EQ(runs.service.job(first)->submits, 1) << "the polled job was submitted again";
    EXPECT_EQ(runs.service.submits(), 2);
    const std::optional<SavedTranscript> meeting = runs.saved(id);
    ASSERT_TRUE(meeting) << "the first job was deleted before the meeting was on disk";
    EXPECT_FALSE(meeting->segments.isEmpty());
    EXPECT_TRUE(hasAudio(runs.folderOf(id))) << "the audio went before its remote jobs were deleted";

    const MeetingRuns::Ending finished = runs.run(KillAt::nothing);
    EXPECT_EQ(finished.line(u"resuming "_s), id);
    EXPECT_EQ(finished.line(u"outcome "_s), u"Meeting saved. Audio moved to Trash."_s)
        << finished.lines.join(u'\n').toStdString();
    EXPECT_EQ(runs.service.submits(), 2) << "a job was submitted twice";
    const std::optional<SavedTranscript> after = runs.saved(id);
    ASSERT_TRUE(after);
    EXPECT_EQ(segmentIDs(*after), segmentIDs(*meeting)) << "the meeting was built again";
    int deleted = 0;
    for (const HttpRequest &request : runs.service.http().requests()) {
        const QString job = QString::fromLatin1(request.path().mid(jobs.size()));
        if (request.method == "DELETE") {
            EXPECT_EQ(runs.service.job(job).value_or(MeetingJobsPeer::Job{}).state, u"deleted"_s);
            ++deleted;
        }
    }
    EXPECT_EQ(deleted, 3) << "the first job once before the kill and again after it, the second once";

    EXPECT_FALSE(QDir(runs.folderOf(id)).exists());
    const QStringList trashed = QDir(runs.trash()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(trashed.filter(id).size(), 1) << trashed.join(u", "_s).toStdString();
    EXPECT_TRUE(hasAudio(runs.trash() + u"/"_s + trashed.filter(id).value(0)));
}

// A run killed once at each point of its work, then started again on the same profile: the next
// run goes on from there, each job is submitted once and deleted, the meeting is saved once (with
// the segment identifiers it had if it was already on disk), no audio goes before the meeting is,
// and the folder reaches the Trash once.
TEST(MeetingKill, ARunKilledAtAnyPointIsFinishedByTheNextOnce)
{
    struct Case
    {
        const char *name;
        KillAt at;
        bool savedBefore; // the meeting was on disk when the run was killed
    };
    const Case cases[] = {
        {"at the first job's creation", KillAt::create, false},
        {"at its submission", KillAt::submit, false},
        {"once store.json holds the meeting", KillAt::storeChanged, true},
        {"after the first job's deletion", KillAt::secondDelete, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MeetingRuns runs;
        ASSERT_TRUE(runs.root.isValid());
        ASSERT_TRUE(QDir().mkpath(runs.profile()));
        ASSERT_TRUE(runs.service.start());
        const MeetingRuns::Ending killed = runs.run(c.at);
        ASSERT_TRUE(killed.killed) << killed.lines.join(u'\n').toStdString();
        const QString id = killed.line(u"recorded "_s);
        ASSERT_FALSE(id.isEmpty());
        EXPECT_TRUE(hasAudio(runs.folderOf(id))) << "audio went before its jobs were deleted";
        const std::optional<SavedTranscript> before = runs.saved(id);
        EXPECT_EQ(before.has_value(), c.savedBefore);

        const MeetingRuns::Ending finished = runs.run(KillAt::nothing);
        EXPECT_EQ(finished.line(u"resuming "_s), id);
        EXPECT_EQ(finished.line(u"outcome "_s), u"Meeting saved. Audio moved to Trash."_s)
            << finished.lines.join(u'\n').toStdString();
        const std::optional<SavedTranscript> after = runs.saved(id);
        ASSERT_TRUE(after);
        EXPECT_FALSE(after->segments.isEmpty());
        if (before) {
            EXPECT_EQ(segmentIDs(*after), segmentIDs(*before)) << "the meeting was built again";
        }

        QSet<QString> known;
        for (const HttpRequest &request : runs.service.http().requests())
            if (request.path().startsWith(jobs) && request.path().size() > jobs.size())
                known.insert(QString::fromLatin1(request.path().mid(jobs.size()).split('/').first()));
        known.remove(u"availability"_s);
        EXPECT_EQ(known.size(), 2) << "a job was made for a channel that had one";
        for (const QString &job : known) {
            SCOPED_TRACE(job.toStdString());
            const std::optional<MeetingJobsPeer::Job> state = runs.service.job(job);
            ASSERT_TRUE(state);
            EXPECT_EQ(state->submits, 1);
            EXPECT_EQ(state->state, u"deleted"_s);
        }
        EXPECT_FALSE(QDir(runs.folderOf(id)).exists());
        const QStringList trashed =
            QDir(runs.trash()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        ASSERT_EQ(trashed.filter(id).size(), 1) << trashed.join(u", "_s).toStdString();
        EXPECT_TRUE(hasAudio(runs.trash() + u"/"_s + trashed.filter(id).value(0)));
    }
}

} // namespace
