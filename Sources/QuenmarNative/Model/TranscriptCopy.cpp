// Copying a saved transcript to the clipboard: the one road every copy action takes, so a
// transcript the store refused stops blocking recordings and quitting once the user has it.
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/TextRules/TranscriptCleanup.h"

namespace quenmar {

bool AppModel::copy(const SavedTranscript &transcript, bool raw)
{
    // A meeting goes out in its export form, with the first recognition where it differs.
    const QString text = transcript.mode == CaptureMode::dictation
        ? (raw ? transcript.rawText : transcript.text)
        : TranscriptCleanup::exportMarkdown(transcript, true, raw);
    if (!desktop().copy(text)) {
        setError(QStringLiteral("The clipboard could not accept your transcript. Export it before quitting."));
        return false;
    }
    setStatus(QStringLiteral("Transcript copied"));
    if (m_notebook.pendingPersistence && m_notebook.pendingPersistence->id == transcript.id)
        setPendingPersistence(std::nullopt);
    return true;
}

} // namespace quenmar
