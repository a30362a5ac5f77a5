// The meeting-jobs peer as a program of its own, for tests that kill the service mid-transfer:
// prints its origin as the first line, "upload" once an upload's first bytes arrived, leaves
// uploads unanswered and serves until it is stopped.
#include "TestSupport/MeetingJobsPeer.h"

#include <QCoreApplication>
#include <QMutex>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString token = arguments.value(1, QStringLiteral("token"));
    quenmar::testing::MeetingJobsPeer peer(token);
    auto announced = std::make_shared<bool>(false);
    peer.http().bodyFile = [announced](const quenmar::testing::HttpRequest &head) -> QString {
        if (head.path().endsWith("/audio") && !*announced) {
            *announced = true;
            std::printf("upload\n");
            std::fflush(stdout);
        }
        return QStringLiteral("/dev/null");
    };
    // An upload is never answered: the test kills the service while the client still waits.
    peer.script("/audio", quenmar::testing::HttpAnswer{}.silence(), 1'000);
    if (!peer.start())
        return 1;
    std::printf("%s\n", peer.origin().toLatin1().constData());
    std::fflush(stdout);
    return application.exec();
}
