#include "QuenmarNative/Model/AppModel.h"

#include <QPointer>

namespace quenmar {

void AppModel::installSessionShutdown()
{
    ShutdownWork &w = shutdownWork;
    QPointer<AppModel> self(this);
    // Finishing stops its own schedulers, documents and polish; the session's clock stops first.
    w.stopFinishing = [self, finishing = std::move(w.stopFinishing)] {
        if (!self)
            return;
        self->m_clock.cancel();
        if (finishing)
            finishing();
    };
    w.cancelDictationOperation = [self] {
        if (self)
            self->m_sessionOperation.cancel();
    };
    w.awaitDictationOperation = [self]() -> QCoro::Task<> {
        if (!self)
            co_return;
        try {
            auto running = self->m_sessionOperation.finished();
            co_await running;
        } catch (...) {
            // A failed finish has put its own sentence up; what it kept is in pendingPersistence.
        }
        // A recovery still saving the heard words holds the quit too: its save must not be cut off.
        for (const auto member : {&AppModel::m_recovery, &AppModel::m_finishingRecovery}) {
            const std::shared_ptr<KeptTask> recovery = self ? (*self).*member : nullptr;
            if (!recovery || recovery->isFinished())
                continue;
            auto recovering = recovery->finished();
            co_await recovering;
        }
    };
    w.discardLiveClip = [self] {
        if (self)
            self->discardLiveClip(std::nullopt);
    };
    w.liveArchiveID = [self] { return self ? self->m_live.liveArchiveID : std::nullopt; };
    w.discardLiveArchive = [self](QUuid archive) -> QCoro::Task<> {
        if (!self)
            co_return;
        auto discarding = self->discardLiveArchive(archive);
        co_await discarding;
    };
    w.elapsed = [self] { return self ? self->sessionTime() : 0.0; };
}

} // namespace quenmar
