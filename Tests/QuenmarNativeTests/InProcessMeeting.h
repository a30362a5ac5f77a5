// A meeting through the real model in this process: the real recorder on the private desktop's
// sound server, with a sentence for each side of the call.
#pragma once

#include "NativeFakes.h"
#include "ProgramFixture.h"

#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarNative/Meetings/MeetingServices.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace quenmar::testing {

// Runs the event loop until the condition holds: the recorder's writes are taken on this thread,
// so the loop never sleeps between checks as `eventually` does.
inline bool running(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer check;
    const QDeadlineTimer deadline(limit);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition() || deadline.hasExpired())
            loop.quit();
    });
    check.start(10);
    if (!condition())
        loop.exec();
    return condition();
}

// The model's services for a meeting recorded by the real recorder on this desktop and heard by
// the real capture, against the account service at `origin`. The job polls and the meeting's
// waits run on real time, as the sound server does.
inline std::function<void(Services &)> realMeetingServices(const QString &origin)
{
    return [origin](Services &s) {
        s.meetingRecorder = std::make_shared<SystemMeetingRecorder>();
        s.meetingCapture =
            std::make_shared<CaptureCoordinator>(CaptureCoordinator::Seams::system(SpeechAssets::defaultModelFolder()));
        s.continuousClock = &Clock::continuous();
        s.environment = [base = s.environment, origin] {
            NativeProfile::Environment environment = base();
            environment.insert(QStringLiteral("QUENMAR_API_ORIGIN"), origin);
            return environment;
        };
    };
}

class InProcessMeeting : public RealProgram
{
protected:
    void SetUp() override
    {
        RealProgram::SetUp();
        if (IsSkipped())
            return;
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        QDir().mkpath(qEnvironmentVariable("XDG_DATA_HOME"));
        sound = DesktopSession::instance()->soundServer();
        ASSERT_NE(sound, nullptr);
        mine = PulseAudioTestServer::spokenSentence(m_folder.path(), QStringLiteral("we agreed to ship the kitchen window"), 2.5);
        const QString other = m_folder.filePath(QStringLiteral("other"));
        QDir().mkpath(other);
        theirs = PulseAudioTestServer::spokenSentence(other, QStringLiteral("thanks i will send the drawings tomorrow"), 1);
        ASSERT_FALSE(mine.isEmpty());
        ASSERT_FALSE(theirs.isEmpty());
    }

    void play(const QString &file, const QString &sink)
    {
        std::unique_ptr<ChildProcess> playing = sound->play(file, sink);
        ASSERT_TRUE(running([&] { return playing->waitForExit(std::chrono::milliseconds(0)); }, std::chrono::seconds(30)));
    }

    PulseAudioTestServer *sound = nullptr;
    QString mine, theirs;
};

} // namespace quenmar::testing
