#include "QuenmarNative/App/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace quenmar {
namespace {

// The running owner answers on an event loop of its own, as the program's main loop does.
class Owner
{
public:
    Owner(const QString &profile, const QString &runtime)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(&m_context, [&] {
            m_lock = std::make_unique<InstanceLock>(profile, runtime);
            m_outcome = m_lock->acquire();
            m_lock->onReopen = [this] { reopened.release(); };
        }, Qt::BlockingQueuedConnection);
    }
    ~Owner()
    {
        QMetaObject::invokeMethod(&m_context, [&] { m_lock.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    InstanceLock::Outcome outcome() const { return m_outcome; }
    QSemaphore reopened;

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<InstanceLock> m_lock;
    InstanceLock::Outcome m_outcome = InstanceLock::Outcome::failed;
};

class InstanceLockTest : public ::testing::Test
{
protected:
    QTemporaryDir root;
    QString profile = root.filePath(u"data/profile"_s);
    QString runtime = root.filePath(u"run"_s);
    QString otherRuntime = root.filePath(u"run2"_s); // socket paths hold about a hundred bytes
    QString link = root.filePath(u"link-to-profile"_s);

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_TRUE(QDir().mkpath(otherRuntime));
    }
};

TEST_F(InstanceLockTest, EveryStartOfTheSameFolderMeetsTheOwner)
{
    Owner owner(profile, runtime);
    ASSERT_EQ(owner.outcome(), InstanceLock::Outcome::owner);
    EXPECT_TRUE(QFileInfo::exists(profile + u"/instance.lock"_s));
    ASSERT_TRUE(QFile::link(profile, link));

    struct Case
    {
        const char *name;
        QString path;
        QString runtime;
        InstanceLock::Outcome outcome;
    };
    const Case cases[] = {
        {"same path", profile, runtime, InstanceLock::Outcome::forwarded},
        {"through a link", link, runtime, InstanceLock::Outcome::forwarded},
        {"path with dot segments", root.filePath(u"data/../data/profile"_s), runtime, InstanceLock::Outcome::forwarded},
        // Another login of the same user cannot reach the owner's socket, yet still finds it running.
        {"another session", profile, otherRuntime, InstanceLock::Outcome::unanswered},
        {"another session through a link", link, otherRuntime, InstanceLock::Outcome::unanswered},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An answer ends the wait at once; only the unanswered starts wait out their limit.
        const auto limit = c.outcome == InstanceLock::Outcome::forwarded ? 10000ms : 300ms;
        InstanceLock later(c.path, c.runtime);
        EXPECT_EQ(later.acquire(limit), c.outcome);
        // The owner answers first and comes forward right after.
        EXPECT_EQ(owner.reopened.tryAcquire(1, c.outcome == InstanceLock::Outcome::forwarded ? 10000 : 0),
                  c.outcome == InstanceLock::Outcome::forwarded);
        InstanceLock signIn(c.path, c.runtime);
        EXPECT_EQ(signIn.forwardSignIn(u"com.halvist.quenmar.native:/auth/callback?code=1"_s, limit), c.outcome);
    }
}

TEST_F(InstanceLockTest, AnEndedOwnerLeavesTheProfileToTheNextStart)
{
    {
        Owner owner(profile, runtime);
        ASSERT_EQ(owner.outcome(), InstanceLock::Outcome::owner);
    }
    InstanceLock next(profile, otherRuntime);
    EXPECT_EQ(next.acquire(300ms), InstanceLock::Outcome::owner);
}

// A program Quenmar starts (a browser for the sign-in, a file manager) outlives it without
// keeping the profile: the lock's descriptor does not pass to it.
TEST_F(InstanceLockTest, AProgramStartedWhileTheLockIsHeldDoesNotKeepTheProfile)
{
    QProcess child;
    {
        Owner owner(profile, runtime);
        ASSERT_EQ(owner.outcome(), InstanceLock::Outcome::owner);
        child.start(u"cat"_s, {}); // runs until its input closes
        ASSERT_TRUE(child.waitForStarted());
    }
    ASSERT_EQ(child.state(), QProcess::Running);
    InstanceLock next(profile, otherRuntime);
    EXPECT_EQ(next.acquire(300ms), InstanceLock::Outcome::owner);
    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished());
}

TEST_F(InstanceLockTest, ASignInNeverCreatesTheProfile)
{
    InstanceLock signIn(profile, runtime);
    EXPECT_EQ(signIn.forwardSignIn(u"com.halvist.quenmar.native:/auth/callback?code=1"_s, 300ms),
              InstanceLock::Outcome::notRunning);
    EXPECT_FALSE(QFileInfo::exists(profile));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(u"data"_s)));

    // A profile that cannot be written is reported, not taken for a free one.
    ASSERT_TRUE(QDir().mkpath(profile));
    ASSERT_TRUE(QFile::setPermissions(profile, QFile::ReadOwner | QFile::ExeOwner));
    InstanceLock start(profile, runtime);
    if (::geteuid() != 0) {
        EXPECT_EQ(start.acquire(300ms), InstanceLock::Outcome::failed);
    }
    QFile::setPermissions(profile, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
} // namespace quenmar
