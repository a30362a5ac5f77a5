/*
 * Constructs and destroys the quit controller, which owns its host but borrows `work`, so that
 * record must outlive it.
 */
#include "QuenmarNative/Quit/QuitController.h"

#include "QuenmarNative/Quit/QuitHost.h"
#include "QuenmarNative/Updates/AppUpdater.h"

namespace quenmar {

QuitController::QuitController(QuitServices services, std::unique_ptr<QuitHost> host, ShutdownWork &work,
                               QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_host(std::move(host))
    , m_work(work)
{
}

// Defaulted here because unique_ptr needs the complete QuitHost to delete it.
QuitController::~QuitController() = default;

} // namespace quenmar
