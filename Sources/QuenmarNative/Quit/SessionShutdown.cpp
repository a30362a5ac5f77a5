#include "QuenmarNative/Quit/QuitController.h"
#include "QuenmarNative/Quit/QuitHost.h"

#include "QuenmarNative/Base/KeptTask.h"

#include <QPointer>

namespace quenmar {

void QuitController::installSessionShutdown()
{
    ShutdownWork &w = m_work;
    QPointer<QuitController> self(this);
    // Finishing stops its own schedulers, documents and polish; the session's clock stops first.
    w.stopFinishing = [self, finishing = std::move(w.stopFinishing)] {
        if (!self)
            return;
        self->m_host->stopSessionClock();
        if (finishing)
            finishing();
    };
    w.cancelDictationOperation = [self] {
        if (self)
            self->m_host->cancelSessionOperation();
    };
    w.awaitDictationOperation = [self]() -> QCoro::Task<> {
        if (!self)
            co_return;
        try {
            auto running = self->m_host->sessionOperationFinished();
            co_await running;
        } catch (...) {
            // A failed finish has put its own sentence up; what it kept is in pendingPersistence.
        }
        // A recovery still saving the heard words holds the quit too: its save must not be cut off.
        for (const auto recoveryOf : {&QuitHost::sessionRecovery, &QuitHost::finishingRecovery}) {
            const std::shared_ptr<KeptTask> recovery = self ? ((*self->m_host).*recoveryOf)() : nullptr;
            if (!recovery || recovery->isFinished())
                continue;
            auto recovering = recovery->finished();
            co_await recovering;
        }
    };
    w.discardLiveClip = [self] {
        if (self)
            self->m_host->discardLiveClip();
    };
    w.liveArchiveID = [self] { return self ? self->m_host->liveArchiveID() : std::nullopt; };
    w.discardLiveArchive = [self](QUuid archive) -> QCoro::Task<> {
        if (!self)
            co_return;
        auto discarding = self->m_host->discardLiveArchive(archive);
        co_await discarding;
    };
    w.elapsed = [self] { return self ? self->m_host->sessionTime() : 0.0; };
}

} // namespace quenmar
