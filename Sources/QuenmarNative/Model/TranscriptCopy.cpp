// Copying a transcript to the clipboard: the one road every copy action takes, so a
// transcript the store refused stops blocking recordings and quitting once the user has it.
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/History/DictationRichText.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/TranscriptCleanup.h"
#include "QuenmarNative/Base/DialogService.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"

#include <QMimeDatabase>
#include <QPointer>
#include <QSaveFile>

namespace quenmar {

namespace {

const QString refusedSentence = QStringLiteral("The clipboard could not accept your transcript. Export it before quitting.");

QByteArray richText(const SavedTranscript &transcript)
{
    return DictationRichText::rtf({transcript.text, transcript.formatting}, WorkspaceColor::inkNS.light);
}

// Replaces the file only once every byte is written.
void writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw NativeIssue(QStringLiteral("The transcript could not be saved to %1: %2").arg(path, file.errorString()));
}

} // namespace

bool AppModel::copy(const SavedTranscript &transcript, bool raw)
{
    // A meeting goes out in its export form, with the first recognition where it differs; a
    // dictation as saved. Formatting travels as rich text beside the plain text, in one item.
    const QString text = transcript.mode == CaptureMode::dictation
        ? transcript.text
        : TranscriptCleanup::exportMarkdown(transcript, true, raw);
    const bool accepted = transcript.formatting
        ? desktop().copy(text, richText(transcript))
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

QCoro::Task<> AppModel::exportTranscript(SavedTranscript transcript, bool includeOriginal, bool raw)
{
    // One panel at a time, and none while hidden, quitting or installing an update.
    if (m_display.hidden || activePanel() || m_quit.shutdownRequested || m_quit.updateInstallationPending
        || !m_services.dialogs)
        co_return;
    // Checked for every export, a rich-text one too: the system must know what a Markdown file is.
    if (!QMimeDatabase().mimeTypeForName(QStringLiteral("text/markdown")).isValid()) {
        setError(QStringLiteral("The system could not resolve the Markdown document type. Copy the transcript instead."));
        co_return;
    }
    const bool rich = transcript.formatting.has_value();
    const QString extension = rich ? QStringLiteral("rtf") : QStringLiteral("md");
    const QString name = QStringLiteral("Quenmar-") + Json::uuidText(transcript.id).left(8) + u'.' + extension;
    const QStringList filters{rich ? QStringLiteral("Rich text (*.rtf)") : QStringLiteral("Markdown (*.md)")};
    QPointer<AppModel> self(this);
    std::shared_ptr<DialogService> dialogs = m_services.dialogs;
    auto choosing = dialogs->saveFile(QStringLiteral("Export Transcript"), name, filters);
    const std::optional<QString> path = co_await choosing;
    if (!self || !path || path->isEmpty() || m_display.hidden)
        co_return;
    try {
        writeAtomically(*path, rich ? richText(transcript)
                                    : TranscriptCleanup::exportMarkdown(transcript, includeOriginal, raw).toUtf8());
    } catch (const Error &failure) {
        setError(failure.localizedDescription());
        co_return;
    }
    if (m_notebook.pendingPersistence && *m_notebook.pendingPersistence == transcript)
        setPendingPersistence(std::nullopt);
    setStatus(QStringLiteral("Transcript exported"));
}

} // namespace quenmar
