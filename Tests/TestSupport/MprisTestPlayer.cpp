// quenmar-test-mpris-player NAME: an MPRIS player on the session bus for the media-pause tests and
// benchmark, as org.mpris.MediaPlayer2.NAME. It starts playing, obeys Pause and Play and announces
// each change; stopped with SIGSTOP it answers nothing, like a frozen player.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <cstdio>

namespace {

// Qt D-Bus exposes the slots and property of an adaptor attached to a registered object, under the
// interface named in the class info. The slot and property names are therefore the names callers
// use on the bus.
class Player final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ status)
public:
    explicit Player(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    QString status() const { return m_status; }

public Q_SLOTS:
    void Pause() { set(QStringLiteral("Paused")); }
    void Play() { set(QStringLiteral("Playing")); }

private:
    void set(const QString &status)
    {
        // Stored before the signal goes out, so a client that reads the property on receiving it
        // gets the new value.
        m_status = status;
        QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/mpris/MediaPlayer2"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("PropertiesChanged"));
        // The arguments are the interface, the changed values and the names of invalidated
        // properties, empty here because the value is sent along.
        changed << QStringLiteral("org.mpris.MediaPlayer2.Player") << QVariantMap{{QStringLiteral("PlaybackStatus"), status}}
                << QStringList{};
        QDBusConnection::sessionBus().send(changed);
    }

    QString m_status = QStringLiteral("Playing");
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: quenmar-test-mpris-player NAME\n", stderr);
        return 2;
    }
    QObject root;
    // The parent owns the adaptor and deletes it.
    new Player(&root);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name, so whoever sees the name appear can already call
    // the player.
    if (!bus.registerObject(QStringLiteral("/org/mpris/MediaPlayer2"), &root)
        || !bus.registerService(QStringLiteral("org.mpris.MediaPlayer2.") + QString::fromLocal8Bit(argv[1]))) {
        std::fputs("quenmar-test-mpris-player: the session bus refused the player\n", stderr);
        return 1;
    }
    std::puts("ready");
    // Standard output to a pipe is buffered, so a waiting parent would not see the line without
    // this.
    std::fflush(stdout);
    return application.exec();
}

#include "MprisTestPlayer.moc"
