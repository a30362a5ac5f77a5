#include "QuenmarNative/Dictation/HandsFreeCue.h"

#include <QLoggingCategory>

#include <canberra.h>

namespace quenmar::HandsFreeCue {

namespace {

Q_LOGGING_CATEGORY(cueLog, "quenmar.session")

// One context for the run: opening it connects to the sound server, which takes a while.
ca_context *context()
{
    static ca_context *shared = [] {
        ca_context *created = nullptr;
        if (ca_context_create(&created) != CA_SUCCESS)
            return static_cast<ca_context *>(nullptr);
        ca_context_change_props(created, CA_PROP_APPLICATION_NAME, "Quenmar", CA_PROP_APPLICATION_ID,
                                "com.halvist.quenmar", nullptr);
        return created;
    }();
    return shared;
}

} // namespace

void play()
{
    ca_context *c = context();
    if (!c)
        return;
    // The cue is a courtesy: a missing theme or sound server leaves the dictation as it is.
    const int result = ca_context_play(c, 0, CA_PROP_EVENT_ID, eventID, CA_PROP_EVENT_DESCRIPTION,
                                       "Hands-free dictation", nullptr);
    if (result != CA_SUCCESS)
        qCDebug(cueLog) << "hands-free cue not played:" << ca_strerror(result);
}

} // namespace quenmar::HandsFreeCue
