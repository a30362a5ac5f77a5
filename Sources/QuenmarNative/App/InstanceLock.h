#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace quenmar {

// One running Quenmar per profile. The first start holds an exclusive lock on a file inside the
// profile's folder until it exits, so every start of that folder meets it, whatever path or
// session it comes from. The holder answers later starts of its session on a local socket named
// after the folder's resolved path; a later start asks it to come forward and leaves the profile
// alone.
class InstanceLock
{
public:
    enum class Outcome {
        owner,      // this process holds the profile
        forwarded,  // the running instance was asked to come forward
        unanswered, // another instance holds the profile but did not answer
        failed,     // the lock could not be taken or checked
        notRunning, // nobody holds the profile (a sign-in callback then has nobody to go to)
    };

    static inline const QString unansweredSentence = QStringLiteral(
        "Quenmar is already running with this profile, but it did not answer. Quit it, then start Quenmar again.");

    // The name of a profile's socket: the SHA-256 of its resolved absolute path.
    static QString key(const QString &profileDirectory);
    static inline const QString lockFileName = QStringLiteral("instance.lock");

    InstanceLock(const QString &profileDirectory, const QString &runtimeDirectory);
    ~InstanceLock();

    Outcome acquire(std::chrono::milliseconds answerLimit = std::chrono::seconds(2));
    // Hands a sign-in callback address to the running instance without ever holding the profile.
    Outcome forwardSignIn(const QString &callback, std::chrono::milliseconds answerLimit = std::chrono::seconds(2));

    // The longest callback address passed on; the browser's are far shorter.
    static constexpr qsizetype maximumCallbackBytes = 8192;

    // Run in the owner when a later start asks it to come forward.
    std::function<void()> onReopen;
    // Run in the owner with the callback address a later start was given.
    std::function<void(const QString &callback)> onSignInCallback;

    // Valid once `acquire` or `forwardSignIn` has resolved the profile's folder.
    QString lockPath() const { return m_lockPath; }
    QString socketPath() const { return m_socketPath; }

private:
    enum class Lock { taken, held, missing, failed };

    void resolve();
    Lock tryLock(bool create);
    void unlock();
    bool listen();
    Outcome forward(const QByteArray &message, std::chrono::milliseconds answerLimit, bool mayOwn);
    void answer(QLocalSocket *socket);

    QString m_profileDirectory;
    QString m_runtimeDirectory;
    QString m_lockPath;
    QString m_socketPath;
    int m_lockDescriptor = -1;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace quenmar
