#include "QuenmarNative/Dictation/DictationSession.h"

#include "QuenmarCore/Concurrency/Clock.h"

#include <algorithm>
#include <chrono>

namespace quenmar {

DictationSession::DictationSession(std::unique_ptr<DictationSessionHost> host, QObject *parent)
    : QObject(parent), m_host(std::move(host))
{}

DictationSession::~DictationSession() = default;

double DictationSession::uptimeSeconds() const
{
    return std::chrono::duration<double>(m_host->services().uptime->now().sinceOrigin).count();
}

double DictationSession::sessionTime() const
{
    return std::max(0.0, uptimeSeconds() - m_host->live().started);
}

} // namespace quenmar
