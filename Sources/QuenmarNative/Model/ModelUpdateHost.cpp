/*
 * Lends the app model to the update controller through a tracked pointer that turns null once the
 * model is destroyed. Each call checks it first: without a model, questions answer false or an
 * empty string and orders do nothing.
 */
#include "QuenmarNative/Model/ModelUpdateHost.h"

#include "QuenmarNative/Model/AppModel.h"

#include <QPointer>

namespace quenmar {

ModelUpdateHost::ModelUpdateHost(AppModel *model) : m_model(model) {}

bool ModelUpdateHost::updateInstallationPending() const
{
    return m_model && m_model->quitState().updateInstallationPending;
}

bool ModelUpdateHost::updatePrivateReviewNeeded() const
{
    return m_model && m_model->quitState().updatePrivateReviewNeeded;
}

void ModelUpdateHost::setUpdatePrivateReviewNeeded(bool needed)
{
    if (m_model)
        m_model->setUpdatePrivateReviewNeeded(needed);
}

bool ModelUpdateHost::shutdownRequested() const
{
    return m_model && m_model->quitState().shutdownRequested;
}

void ModelUpdateHost::setShutdownRequested(bool requested)
{
    if (m_model)
        m_model->setShutdownRequested(requested);
}

bool ModelUpdateHost::updateInteractionAllowed() const
{
    return m_model && m_model->updateInteractionAllowed();
}

QString ModelUpdateHost::error() const
{
    // The interface has no optional, so no error becomes an empty string; setError() maps an empty
    // string back to no error.
    return m_model ? m_model->error().value_or(QString()) : QString();
}

void ModelUpdateHost::setError(const QString &error)
{
    if (m_model)
        m_model->setError(error.isEmpty() ? std::nullopt : std::optional<QString>(error));
}

QCoro::Task<bool> ModelUpdateHost::reserveUpdateInstallation(bool discardPrivateHistory)
{
    // This copy lives in the coroutine's own frame, and nothing after the wait touches this object
    // or the model.
    const QPointer<AppModel> model = m_model;
    if (!model)
        co_return false;
    auto reserving = model->reserveUpdateInstallation(discardPrivateHistory);
    co_return co_await reserving;
}

void ModelUpdateHost::releaseUpdateInstallation()
{
    if (m_model)
        m_model->releaseUpdateInstallation();
}

void ModelUpdateHost::refreshRecordingPresentation()
{
    if (m_model)
        m_model->refreshRecordingPresentation();
}

} // namespace quenmar
