#include "QuenmarNative/Dictation/HandsFreeCue.h"

#include <QLoggingCategory>

#include <canberra.h>

namespace quenmar::HandsFreeCue {

namespace {

Q_LOGGING_CATEGORY(cueLog, "quenmar.session")

// One context at a time: opening it connects to the sound server, which takes a while. A server
// that went away leaves the context unusable, so a failed play opens a new one.
ca_context *g_context = nullptr;

ca_context *context()
{
    if (g_context)
        return g_context;
    if (ca_context_create(&g_context) != CA_SUCCESS) {
        g_context = nullptr;
        return nullptr;
    }
    ca_context_change_props(g_context, CA_PROP_APPLICATION_NAME, "Quenmar", CA_PROP_APPLICATION_ID,
                            "com.halvist.quenmar", nullptr);
    return g_context;
}

int playOnce()
{
    ca_context *c = context();
    if (!c)
        return CA_ERROR_NOTAVAILABLE;
    return ca_context_play(c, 0, CA_PROP_EVENT_ID, eventID, CA_PROP_EVENT_DESCRIPTION, "Hands-free dictation",
                           nullptr);
}

} // namespace

void play()
{
    // The cue is a courtesy: a missing theme or sound server leaves the dictation as it is.
    int result = playOnce();
    if (result == CA_ERROR_STATE || result == CA_ERROR_DISCONNECTED) {
        ca_context_destroy(g_context);
        g_context = nullptr;
        result = playOnce();
    }
    if (result != CA_SUCCESS)
        qCDebug(cueLog) << "hands-free cue not played:" << ca_strerror(result);
}

} // namespace quenmar::HandsFreeCue
