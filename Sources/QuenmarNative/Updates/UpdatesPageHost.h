#pragma once

#include "QuenmarNative/Model/State/PageHost.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace quenmar {

// What the update settings see of the model besides the published records: whether an update may
// be installed now, why not, whether private history still waits for the user's review, and the
// browser for the release notes.
class UpdatesPageHost : public virtual PageHost
{
public:
    virtual bool updateInteractionAllowed() const = 0;
    virtual std::optional<QString> updateInstallBlocker() const = 0;
    virtual bool updatePrivateReviewNeeded() const = 0;
    virtual bool openUrl(const QUrl &url) = 0;
};

} // namespace quenmar
