#pragma once

#include "QuenmarNative/Updates/UpdateEngine.h"

#include <QPointer>

namespace quenmar {

class AppModel;

// The model as the update controller sees it. The model is a QObject of its own, so it lends
// itself through this object rather than inheriting a second QObject base.
class ModelUpdateHost final : public UpdateHost
{
    Q_OBJECT
public:
    explicit ModelUpdateHost(AppModel *model);

    bool updateInstallationPending() const override;
    bool updatePrivateReviewNeeded() const override;
    void setUpdatePrivateReviewNeeded(bool needed) override;
    bool shutdownRequested() const override;
    void setShutdownRequested(bool requested) override;
    bool updateInteractionAllowed() const override;
    QString error() const override;
    void setError(const QString &error) override;
    QCoro::Task<bool> reserveUpdateInstallation(bool discardPrivateHistory) override;
    void releaseUpdateInstallation() override;
    void refreshRecordingPresentation() override;

private:
    QPointer<AppModel> m_model;
};

} // namespace quenmar
