#pragma once

#include "QuenmarNative/Model/State/PageHost.h"

#include "QuenmarCore/History/SavedTranscript.h"

#include <QCoroTask>
#include <QUuid>

#include <memory>

namespace quenmar {

class NativeStore;

// What the shared views that reach the account's copy of saved work see of the model, wherever
// they are shown (a saved dictation, a meeting's page, the notebook): the pin of a record, the
// editors that hold the account's changes back while open, and the upload of a meeting for the web.
class CloudSyncHost : public virtual PageHost
{
public:
    // Pins or unpins a saved record, pending until the account backup has sent it.
    virtual QCoro::Task<> setPinned(SavedTranscript transcript, bool pinned) = 0;
    virtual void addSyncEditor(const QUuid &editor) = 0;
    virtual void removeSyncEditor(const QUuid &editor) = 0;

    // The store a meeting is read from, whether an upload may start now, and the upload.
    virtual const std::shared_ptr<NativeStore> &store() const = 0;
    virtual bool meetingUploadLocked() const = 0;
    virtual QCoro::Task<> uploadAccountMeeting(QUuid id) = 0;
};

} // namespace quenmar
