#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace quenmar {

// One running Quenmar per profile. The first start holds a lock named after the profile's
// folder until it exits and answers later starts on a local socket of the same name; a later
// start asks it to come forward and leaves the profile alone.
class InstanceLock
{
public:
    enum class Outcome {
        owner,      // this process holds the profile
        forwarded,  // the running instance was asked to come forward
        unanswered, // another instance holds the profile but did not answer
        failed,     // the lock could not be taken or checked
    };

    static inline const QString unansweredSentence = QStringLiteral(
        "Quenmar is already running with this profile, but it did not answer. Quit it, then start Quenmar again.");

    // The name of a profile's lock and socket: the SHA-256 of its absolute path.
    static QString key(const QString &profileDirectory);

    InstanceLock(const QString &profileDirectory, const QString &runtimeDirectory);
    ~InstanceLock();

    Outcome acquire(std::chrono::milliseconds answerLimit = std::chrono::seconds(2));

    // Run in the owner when a later start asks it to come forward.
    std::function<void()> onReopen;

    QString lockPath() const { return m_lockPath; }
    QString socketPath() const { return m_socketPath; }

private:
    bool listen();
    Outcome forward(std::chrono::milliseconds answerLimit);

    QString m_lockPath;
    QString m_socketPath;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace quenmar
