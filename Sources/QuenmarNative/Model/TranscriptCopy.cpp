// Copying a transcript to the clipboard: the one road every copy action takes, so a
// transcript the store refused stops blocking recordings and quitting once the user has it.
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/History/DictationRichText.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/TranscriptCleanup.h"
#include "QuenmarNative/Workspace/WorkspaceColor.h"

namespace quenmar {

namespace {

const QString refusedSentence = QStringLiteral("The clipboard could not accept your transcript. Export it before quitting.");

} // namespace

bool AppModel::copy(const SavedTranscript &transcript, bool raw)
{
    // A meeting goes out in its export form, with the first recognition where it differs; a
    // dictation as saved. Formatting travels as rich text beside the plain text, in one item.
    const QString text = transcript.mode == CaptureMode::dictation
        ? transcript.text
        : TranscriptCleanup::exportMarkdown(transcript, true, raw);
    const bool accepted = transcript.formatting
        ? desktop().copy(text, DictationRichText::rtf({transcript.text, transcript.formatting}, WorkspaceColor::inkNS.light))
        : desktop().copy(text);
    if (!accepted) {
        setError(refusedSentence);
        return false;
    }
    setStatus(QStringLiteral("Transcript copied"));
    // Only that very record: a refused continuation keeps the id of the saved original it extends.
    if (m_notebook.pendingPersistence && *m_notebook.pendingPersistence == transcript)
        setPendingPersistence(std::nullopt);
    return true;
}

void AppModel::copyCurrent()
{
    const QString text = m_display.partial;
    if (text.isEmpty())
        return;
    if (!desktop().copy(text)) {
        setError(refusedSentence);
        return;
    }
    // The live words secure a pending transcript only when they are its very text.
    if (m_notebook.pendingPersistence && Text::nfc(m_notebook.pendingPersistence->text) == Text::nfc(text))
        setPendingPersistence(std::nullopt);
    setStatus(QStringLiteral("Current transcript copied"));
}

} // namespace quenmar
