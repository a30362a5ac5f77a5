// The application model's side of the voice rewrite: the shortcut's toggle, sent through the
// account's rewrite and allowed only while the model can run it.
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Controls/RewriteController.h"
#include "QuenmarNative/Model/AppModel.h"

#include <QPointer>

namespace quenmar {

void AppModel::installVoiceRewrite()
{
    const QPointer<AppModel> self(this);
    sessionServices.toggleRewrite = [self](const NativeSettings &settings, std::optional<CloudSpeechOptions> cloud,
                                           std::optional<QString> refusal) {
        if (!self)
            return;
        const auto allowed = [self] {
            return self && !self->m_display.hidden && !self->m_quit.shutdownRequested
                   && !self->m_quit.updateInstallationPending && self->m_session.sessionAvailable;
        };
        const auto send = [self]() -> RewriteController::Sender {
            if (!self || !self->m_services.account)
                throw NativeIssue(QStringLiteral("Sign in to Quenmar to rewrite text by voice."));
            return self->m_services.account->cloudAIRequester(CloudAIOperation::rewrite);
        };
        self->m_rewrite->toggle(settings, std::move(cloud), std::move(refusal), send, allowed);
    };
}

} // namespace quenmar
