/*
 * Fills the table of kept-audio operations with the real clip store; each lambda builds a
 * DictationAudioStore for the folder it is given, so no store is kept between calls.
 */
#include "QuenmarNative/Model/Services.h"

#include "QuenmarAudio/Recording/DictationAudioExport.h"
#include "QuenmarAudio/Recording/DictationAudioStore.h"

namespace quenmar {

KeptAudioOperations KeptAudioOperations::clipStore()
{
    KeptAudioOperations ops;
    ops.sweepStaleStaging = [](const QString &folder, Date olderThan) {
        DictationAudioExport::sweepStaleStaging(DictationAudioStore(folder), olderThan);
    };
    ops.sweepOrphans = [](const QString &folder, const QSet<QUuid> &keep, Date olderThan) {
        DictationAudioStore(folder).sweepOrphans(keep, olderThan);
    };
    ops.evict = [](const QString &folder, qint64 budgetBytes) { DictationAudioStore(folder).evict(budgetBytes); };
    ops.ids = [](const QString &folder) { return DictationAudioStore(folder).ids(); };
    // A function pointer is enough here, because the query needs no store object.
    ops.freeBytes = &DictationAudioStore::volumeFreeBytes;
    return ops;
}

} // namespace quenmar
