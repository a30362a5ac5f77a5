#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarNative/Finishing/TranscriptFinishing.h"

#include <QPointer>
#include <QTimer>

namespace quenmar {

void AppModel::installSessionShutdown()
{
    ShutdownWork &w = shutdownWork;
    QPointer<AppModel> self(this);
    w.stopFinishing = [self] {
        if (!self)
            return;
        self->m_clock.cancel();
        self->finishingHost().cancelSchedulers();
        if (self->sessionServices.cancelCleanups)
            self->sessionServices.cancelCleanups();
        // The document engines let go of their requests and caches after this turn, unawaited.
        QTimer::singleShot(0, self.data(), [self] {
            if (!self)
                return;
            self->finishingHost().stopRequests();
            if (self->sessionServices.stopCleanupRequests)
                self->sessionServices.stopCleanupRequests();
        });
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
