/*
 * Checks the test sound server: its virtual sink and microphone must be the defaults, a short file
 * must play to its end, and the microphone must survive being remapped.
 */
#include "CaptureTesting.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace std::chrono_literals;

TEST(SoundServer, StartsWithTheVirtualDevicesAsDefaultsAndPlaysIntoTheMicrophoneFeed)
{
    QString why;
    auto *server = CaptureTesting::soundServer(&why);
    ASSERT_NE(server, nullptr) << why.toStdString();
    EXPECT_EQ(server->pactl({QStringLiteral("get-default-sink")}).value_or("").trimmed(), "vsink");
    EXPECT_EQ(server->pactl({QStringLiteral("get-default-source")}).value_or("").trimmed(), "vmic");

    const QString file = CaptureTesting::writeWave(QStringLiteral("short.wav"), std::vector<float>(4800, 0.25f));
    auto player = server->play(file);
    EXPECT_TRUE(player->waitForExit(10s));

    // A sink's monitor carries what is played into that sink, so after this the microphone hears
    // the sink. Its name and its place as default source must stay the same.
    ASSERT_TRUE(server->remapMicrophone(QStringLiteral("vsink.monitor")));
    const QByteArray sources = server->pactl({QStringLiteral("list"), QStringLiteral("sources"), QStringLiteral("short")}).value_or("");
    EXPECT_TRUE(sources.contains("vmic")) << sources.constData();
    EXPECT_EQ(server->pactl({QStringLiteral("get-default-source")}).value_or("").trimmed(), "vmic");
}
