/*
 * Forwards sentence cleanup to the backend each object was built with, a shared engine or a stored
 * send function, and passes the result back unchanged.
 */
#include "QuenmarNative/Base/TextRefining.h"

#include "QuenmarCore/Refinement/TextRefiner.h"

namespace quenmar {

LocalTextRefiner::LocalTextRefiner(std::shared_ptr<TextRefiner> refiner)
    : m_refiner(std::move(refiner))
{}

bool LocalTextRefiner::isAvailable() const
{
    return m_refiner->isAvailable();
}

QCoro::Task<> LocalTextRefiner::prewarm(WritingStyle style, bool coding)
{
    m_refiner->prewarm(style, coding);
    co_return;
}

QCoro::Task<QString> LocalTextRefiner::refine(QString text, WritingStyle style, bool coding, CleanupEvidence evidence)
{
    // The task stays in a named local, so it lives in this coroutine's frame until the text
    // arrives.
    auto refined = m_refiner->refine(std::move(text), style, coding, std::move(evidence));
    co_return co_await refined;
}

QCoro::Task<QByteArray> ManagedCloudRefiner::send(QByteArray request)
{
    auto reply = m_send(std::move(request));
    co_return co_await reply;
}

} // namespace quenmar
