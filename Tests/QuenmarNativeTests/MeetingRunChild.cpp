// One online meeting run in a process of its own, for the test that kills it by its pid: the real
// model over the profile folder given as the first argument, signed in to the meeting-job service
// at the origin given as the second with the token given as the third. The first start records a
// meeting and processes it as Stop does; every later start processes the recording it finds in the
// recordings list, as Transcribe there does. The Trash is the freedesktop one under
// $XDG_DATA_HOME, which the test sets.
#include "NativeFakes.h"
#include "MeetingTone.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"

#include "QuenmarAudio/Recording/MeetingArchive.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <iostream>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

template<class T>
T done(QCoro::Task<T> &&task)
{
    return runUntilDone(task, std::chrono::seconds(30));
}

void say(const QString &line)
{
    std::cout << line.toStdString() << std::endl;
}

// Ten seconds on both channels, long enough for every utterance the service answers.
MeetingRecording record(const QString &directory)
{
    MeetingArchive::Pointer archive = done(MeetingArchive::create(
        directory, QUuid::createUuid(), MeetingTranscriptionProvider::online, u"en-US"_s, 3600, std::nullopt, false));
    for (const AudioChannel channel : {AudioChannel::microphone, AudioChannel::system})
        for (int tenth = 0; tenth < 100; ++tenth)
            done(archive->append(tone(tenth / 10.0, 2400), channel));
    MeetingRecording recording = done(archive->finish(false, 10));
    done(archive->close());
    return recording;
}

// Runs the event loop until the model's meeting work has ended.
void waitForTheWork(AppModel &model)
{
    QEventLoop loop;
    QObject::connect(&model, &AppModel::changed, &loop, [&] {
        if (!model.meetingWork().activeMeetingWork)
            loop.quit();
    });
    QTimer::singleShot(std::chrono::minutes(2), &loop, &QEventLoop::quit);
    if (model.meetingWork().activeMeetingWork)
        loop.exec();
    runUntilDone(model.meetingOperationFinished(), std::chrono::seconds(30));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4)
        return 2;
    const QString profile = arguments[1];
    const QString origin = arguments[2];
    const QString token = arguments[3];
    int code = 1;
    {
        AccountController::Dependencies d;
        d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
        d.clientFactory = [](const SyncOrigin &at) {
            return std::make_shared<SyncClient>(at, std::make_shared<URLSessionSyncTransport>(), SyncClient::Client::desktop,
                                                std::nullopt);
        };
        auto account = std::make_shared<AccountController>(origin, std::move(d));
        ModelRig rig([&](Services &s) {
            s.continuousClock = &Clock::continuous();
            s.environment = [profile, origin] {
                return NativeProfile::Environment{{u"QUENMAR_NATIVE_DATA_DIR"_s, profile}, {u"QUENMAR_API_ORIGIN"_s, origin}};
            };
            s.account = account;
            s.credentials = std::make_shared<NoKeyring>();
            s.legacyMeetingCredentials = std::make_shared<NoKeyring>();
        });
        rig.load();
        AppModel &model = *rig.model;
        // The notes are not this run's concern: they would only ask the service for a summary.
        model.meetingHandOff.autoSummarizeMeeting = [](QUuid) {};
        SyncSession session;
        session.user.id = QUuid::createUuid();
        session.user.email = u"ada@example.com"_s;
        session.user.displayName = u"Ada Lovelace"_s;
        session.expiresAt = u"2999-01-01T00:00:00Z"_s;
        session.token = token;
        account->setSession(session);

        done(model.refreshMeetingRecordings(std::nullopt));
        const QList<MeetingRecording> listed = model.meetingRecordings();
        bool started = false;
        if (listed.isEmpty() && !QDir(model.meetingDirectory()).exists()) {
            const MeetingRecording recording = record(model.meetingDirectory());
            say(u"recorded "_s + Json::uuidText(recording.id));
            started = model.startMeetingProcessing(recording);
        } else if (listed.size() == 1) {
            say(u"resuming "_s + Json::uuidText(listed.first().id));
            model.processMeetingRecording(listed.first());
            started = model.meetingWork().activeMeetingWork;
        } else {
            say(u"listed "_s + QString::number(listed.size()));
        }
        if (started) {
            waitForTheWork(model);
            say(u"outcome "_s + model.meetingWork().meetingStatus.value_or(u"(none)"_s));
            if (model.error())
                say(u"error "_s + *model.error());
            code = 0;
        } else if (model.error()) {
            say(u"error "_s + *model.error());
        }
    }
    Actor::settleBeforeExit(10000);
    return code;
}
