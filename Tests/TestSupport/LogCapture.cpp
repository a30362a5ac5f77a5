/*
 * Routes Qt's process-wide message handler into the entry list of the living capture, which the
 * static handler finds through a pointer guarded by a mutex.
 */
#include <TestSupport/LogCapture.h>

#include <QMutex>

namespace quenmar {

namespace {

QMutex captureLock;
QList<LogCapture::Entry> *activeEntries = nullptr;

} // namespace

LogCapture::LogCapture()
{
    const QMutexLocker locker(&captureLock);
    Q_ASSERT_X(!activeEntries, "LogCapture", "one capture at a time");
    activeEntries = &m_entries;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    // A call already inside handle() takes the lock and finds the list or null, so nothing is
    // appended after it is gone.
    qInstallMessageHandler(m_previous);
    const QMutexLocker locker(&captureLock);
    activeEntries = nullptr;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Messages may come from any thread, such as an actor's.
    const QMutexLocker locker(&captureLock);
    if (activeEntries)
        activeEntries->append({type, QString::fromUtf8(context.category ? context.category : ""), message});
}

} // namespace quenmar
