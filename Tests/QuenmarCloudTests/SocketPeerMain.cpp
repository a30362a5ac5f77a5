// The scripted vendor peer as a program of its own, for the tests that stop or kill it:
// quenmar-test-socket-peer <certificate.pem> <key.pem>; or the account relay over plain ws:
// quenmar-test-socket-peer --relay <cut at client frame> <answer the commit: 0 or 1>. Its first
// output line is the port.
#include "TestSupport/RelayPeerScript.h"
#include "TestSupport/LoopbackWebSocketPeer.h"
#include "VendorPeerScript.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 4 && arguments[1] == u"--relay") {
        quenmar::testing::LoopbackWebSocketPeer peer;
        quenmar::testing::RelayPeerScript relay(0, arguments[2].toLongLong(), arguments[3] == u"1");
        peer.setScript(relay.script());
        if (!peer.listen())
            return 1;
        std::printf("%u\n", unsigned(peer.port()));
        std::fflush(stdout);
        return application.exec();
    }
    if (arguments.size() != 3)
        return 2;
    const auto contents = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    quenmar::testing::LoopbackWebSocketPeer peer;
    quenmar::testing::VendorPeerScript vendor;
    peer.setScript(vendor.script());
    if (!peer.listen(contents(arguments[1]), contents(arguments[2])))
        return 1;
    std::printf("%u\n", unsigned(peer.port()));
    std::fflush(stdout);
    return application.exec();
}
