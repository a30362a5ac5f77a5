// Appends generated meeting audio to a new archive the way the recorder's writer does, and
// reports each whole second of audio appended on standard output, until it is killed.
// Arguments: meetings root, recording id.

#include "RecordingTesting.h"

#include <QCoreApplication>
#include <QUuid>

#include <cstdio>

#include <unistd.h>

using namespace quenmar;
using namespace quenmar::RecordingTesting;
using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QUuid id = QUuid::fromString(QString::fromLatin1(argv[2]));
    try {
        MeetingArchive::Pointer archive = await(MeetingArchive::create(root, id, MeetingTranscriptionProvider::onDevice, u"en"_s,
                                                                       120, std::nullopt, false));
        constexpr qint64 packetFrames = 1024;
        int reported = 0;
        for (qint64 frame = 0; frame + packetFrames <= 120 * 48000; frame += packetFrames) {
            for (AudioChannel channel : {AudioChannel::microphone, AudioChannel::system}) {
                AudioPacket packet = AudioTesting::packet(AudioTesting::sine(packetFrames, 48000, 2, 440, frame), MediaTime{frame, 48000});
                await(archive->append(packet, channel));
            }
            // A second counts once the converter's short delay has passed it too.
            const int whole = int((frame + packetFrames - 4800) / 48000);
            if (frame + packetFrames >= 4800 && whole > reported) {
                reported = whole;
                std::printf("%d\n", reported);
                std::fflush(stdout);
            }
        }
        await(archive->finish(false, 120));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
