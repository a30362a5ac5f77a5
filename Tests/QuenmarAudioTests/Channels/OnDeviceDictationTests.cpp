#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "../Capture/CaptureTesting.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace std::chrono_literals;

namespace {

template<class Done>
bool processUntil(Done done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The whole road of a dictation on this computer: the private sound server's microphone, the
// coordinator with the system's seams, and the on-device recogniser over the installed model.
TEST(OnDeviceDictation, ASentenceSpokenIntoTheMicrophoneBecomesFinalText)
{
    if (!SpeechAssets::isAvailable(SpeechAssets::defaultModelFolder()))
        GTEST_SKIP() << "the on-device model is not installed";
    QString why;
    quenmar::testing::PulseAudioTestServer *server = CaptureTesting::soundServer(&why);
    ASSERT_NE(server, nullptr) << why.toStdString();
    const QString sentence = quenmar::testing::PulseAudioTestServer::spokenSentence(server->directory(), QStringLiteral("please open the window in the kitchen"));
    ASSERT_FALSE(sentence.isEmpty());

    CaptureCoordinator coordinator(CaptureCoordinator::Seams::system(SpeechAssets::defaultModelFolder()));
    runUntilDone(coordinator.prepare(QStringLiteral("en-US"), false, false, std::nullopt), 30s);
    std::vector<SpeechEvent> events;
    std::atomic<qint64> captured = 0;
    auto starting = coordinator.start(
        CaptureMode::dictation, QStringLiteral("en-US"), false, [] { return true; }, std::nullopt,
        [&](const AudioPacket &packet, AudioChannel) { captured += packet.buffer->frameLength; },
        [&](const SpeechEvent &event) { events.push_back(event); });
    runUntilDone(starting, 30s);

    auto player = server->play(sentence);
    // The main thread keeps running: the recogniser is fed from it while the sentence plays.
    ASSERT_TRUE(processUntil([&] { return player->waitForExit(0ms); }, 20s));
    // Past the played audio's end on the microphone's time line.
    const qint64 after = captured + 24'000;
    ASSERT_TRUE(processUntil([&] { return captured >= after; }, 5s));
    runUntilDone(coordinator.stop(), 30s);
    // The stop warms the recogniser again for the next dictation: that warm-up ends before the
    // coordinator goes.
    runUntilDone(coordinator.prepare(QStringLiteral("en-US"), false, false, std::nullopt), 60s);
    runPendingEvents();

    QStringList failures;
    QString finalText;
    int partials = 0;
    for (const SpeechEvent &event : events) {
        if (const auto *failure = std::get_if<SpeechFailure>(&event))
            failures << failure->message;
        if (const auto *transcript = std::get_if<SpeechTranscript>(&event)) {
            if (transcript->isFinal)
                finalText += transcript->text;
            else
                ++partials;
        }
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
    EXPECT_GT(partials, 0);
    EXPECT_FALSE(finalText.trimmed().isEmpty());
}

} // namespace
