/*
 * Delivers events already posted to the calling thread's objects, without entering an event loop.
 */
#include <TestSupport/RunUntilDone.h>

#include <QCoreApplication>

namespace quenmar {

void runPendingEvents()
{
    QCoreApplication::sendPostedEvents();
}

} // namespace quenmar
