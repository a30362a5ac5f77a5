/*
 * Keeps the draft in memory beside the copy last read or written, and saves while the two differ.
 * An edit goes through update(), which checks it and starts a single save task; that task writes
 * until nothing is left. A rewrite runs separately and leaves a suggestion that can be applied
 * only to the text it was made from. load() must finish first, since edits are ignored until then.
 * Coroutines check after each wait that the controller still exists.
 */
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Base/ErrorSentence.h"

#include "QuenmarNative/Base/KeptTask.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QPointer>

#include <chrono>

namespace quenmar {

namespace {

const QString limitSentence =
    QStringLiteral("The draft supports up to 100,000 characters. Copy a section before adding more.");


} // namespace

// Loading, saving and rewrite() do not touch the host; toggleDictation() and rewriteDraft() do.
ScratchpadController::ScratchpadController(EditorDictation *dictation, const Clock &clock, QObject *parent)
    : ScratchpadController(dictation, nullptr, clock, parent)
{}

ScratchpadController::ScratchpadController(EditorDictation *dictation, std::unique_ptr<ScratchpadHost> host,
                                           const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_dictation(dictation)
    , m_host(std::move(host))
    , m_clock(clock)
{
    connect(dictation, &EditorDictation::changed, this, &ScratchpadController::changed);
}

ScratchpadController::~ScratchpadController()
{
    // Only the pause before a write can be waiting here: with the model gone nothing is left to write to.
    if (m_saveTask)
        m_saveTask->cancel();
    if (m_rewriteTask)
        m_rewriteTask->cancel();
}

// None means the draft may be stored. The length is counted in UTF-16 units, and formatting must
// fit the very text it comes with.
std::optional<QString> ScratchpadController::refusal(const FormattedText &value)
{
    if (value.text.size() > draftLimit)
        return limitSentence;
    if (value.formatting) {
        try {
            value.formatting->validate(value.text);
        } catch (const std::exception &error) {
            return errorSentence(error);
        }
    }
    return std::nullopt;
}

QCoro::Task<> ScratchpadController::load(std::shared_ptr<NativeStore> store)
{
    if (!store)
        co_return;
    // Every availability check loads; only the first read is kept, so later ones never replace
    // an edit in progress.
    QPointer<ScratchpadController> self(this);
    auto reading = store->scratchpadDraft();
    const ScratchpadDraft saved = co_await reading;
    // Overlapping loads can all be reading at once; the first to return sets m_loaded and the
    // others discard their result.
    if (!self || m_loaded)
        co_return;
    m_store = store;
    m_document = m_savedDocument = FormattedText{saved.text, saved.formatting};
    m_loaded = true;
    Q_EMIT changed();
}

QCoro::Task<> ScratchpadController::reloadSaved()
{
    // A write under way or an active dictation would compete with the text read here, so the
    // reload is declined.
    if (!m_store || m_saving || m_dictation->state() != EditorDictation::State::idle)
        co_return;
    cancelRewrite();
    // Makes update() and save() return at once while the read runs, so no edit is taken in that
    // its result would overwrite.
    m_loaded = false;
    Q_EMIT changed();
    QPointer<ScratchpadController> self(this);
    const std::shared_ptr<NativeStore> store = m_store;
    auto reading = store->scratchpadDraft();
    const ScratchpadDraft saved = co_await reading;
    if (!self)
        co_return;
    // Replaces the document whole, including an edit that was refused or failed to save.
    m_document = m_savedDocument = FormattedText{saved.text, saved.formatting};
    m_saveError.reset();
    m_loaded = true;
    Q_EMIT changed();
}

void ScratchpadController::update(FormattedText value)
{
    // Setting the same value again neither drops a suggestion nor starts a save.
    if (!m_loaded || value == m_document)
        return;
    cancelRewrite();
    m_document = std::move(value);
    m_saveError.reset();
    // A refused edit stays on screen, so the user can still copy it; the store keeps the last good draft.
    m_saveError = refusal(m_document);
    Q_EMIT changed();
    if (!m_saveError)
        save();
}

void ScratchpadController::save()
{
    // One task writes at a time; edits made while it runs are picked up by its loop.
    if (!m_store || !m_loaded || m_saveTask || m_document == m_savedDocument)
        return;
    m_saving = true;
    m_saveError.reset();
    Q_EMIT changed();
    QPointer<ScratchpadController> self(this);
    m_saveTask = KeptTask::start([self](std::stop_token stop) { return self->runSave(stop); });
    // A task that ends inside start() has cleared m_saveTask before the assignment above puts it
    // back. Left there, it would block every later save.
    if (m_saveTask->isFinished())
        m_saveTask.reset();
}

QCoro::Task<bool> ScratchpadController::runSave(std::stop_token stop)
{
    QPointer<ScratchpadController> self(this);
    const std::shared_ptr<NativeStore> store = m_store;
    // The task is dropped before the signal, so a listener that calls save() is not turned away.
    const auto end = [&] {
        m_saving = false;
        m_saveTask.reset();
        Q_EMIT changed();
    };
    {
        // One pause per task: a burst of typing is written once.
        auto pausing = m_clock.sleep(std::chrono::milliseconds(250), stop);
        co_await pausing;
    }
    if (!self)
        co_return false;
    // Edits made during a write are written right after it, without another pause.
    while (m_document != m_savedDocument) {
        // An edit refused meanwhile keeps its sentence and is not written.
        if (refusal(m_document))
            break;
        // A copy, because the document may change during the write. If "ab" is being written when
        // the user types "abc", the saved copy becomes "ab", the loop sees a difference and writes
        // "abc" next.
        const FormattedText written = m_document;
        try {
            auto saving = store->saveScratchpad(written, m_savedDocument);
            co_await saving;
        } catch (const std::exception &error) {
            if (!self)
                co_return false;
            // The saved copy is left as it was, so the edit still counts as unsaved and the next
            // save() tries it again.
            m_saveError = errorSentence(error);
            end();
            co_return false;
        }
        if (!self)
            co_return false;
        m_savedDocument = written;
        if (onSaved)
            onSaved();
    }
    end();
    co_return true;
}

void ScratchpadController::appendDictation(const QString &text)
{
    if (text.isEmpty())
        return;
    // The blank line counts towards the limit: a draft two characters below it has no room for
    // even one more.
    const QString joined = m_document.text.isEmpty() ? text : m_document.text + QStringLiteral("\n\n") + text;
    if (joined.size() > draftLimit) {
        m_saveError = QStringLiteral(
            "This dictation does not fit in Notepad. Copy it from the dictation preview below; your draft is unchanged.");
        Q_EMIT changed();
        return;
    }
    // The runs still describe the unchanged beginning of the text.
    update(FormattedText{joined, m_document.formatting});
}

// The order matters: the dictation must settle first so that its last words reach the draft, and
// only then is the draft saved and the write awaited.
QCoro::Task<bool> ScratchpadController::flush()
{
    QPointer<ScratchpadController> self(this);
    m_dictation->finish();
    {
        auto settling = m_dictation->settled();
        co_await settling;
    }
    if (!self)
        co_return false;
    cancelRewrite();
    save();
    // Holds its own reference, since runSave() clears m_saveTask before it ends.
    if (const std::shared_ptr<KeptTask> saving = m_saveTask) {
        auto finishing = saving->finished();
        co_await finishing;
    }
    // Compares the documents because the task also returns true when a refused edit ended its
    // loop.
    co_return self && m_document == m_savedDocument;
}

void ScratchpadController::rewrite(WritingStyle style, Rewrite operation)
{
    if (!m_loaded || m_rewriting || m_dictation->state() != EditorDictation::State::idle || Text::isBlank(m_document.text))
        return;
    cancelRewrite();
    // Read after cancelRewrite(), which has just replaced the id; an earlier copy would be out of
    // date at once.
    const QUuid token = m_rewriteID;
    m_rewriting = true;
    Q_EMIT changed();
    QPointer<ScratchpadController> self(this);
    const FormattedText source = m_document;
    m_rewriteTask = KeptTask::start([self, token, source, style, operation](std::stop_token) {
        return self->runRewrite(token, source, style, operation);
    });
    if (m_rewriteTask->isFinished() && m_rewriteID == token)
        m_rewriteTask.reset();
}

QCoro::Task<bool> ScratchpadController::runRewrite(QUuid token, FormattedText source, WritingStyle style, Rewrite operation)
{
    QPointer<ScratchpadController> self(this);
    // A rewrite that was cancelled or replaced no longer holds the current id, even if its
    // operation ignores the cancellation.
    const auto current = [&] { return self && m_rewriteID == token; };
    std::optional<QString> failure;
    try {
        auto rewriting = operation(source.text, style);
        const QString result = co_await rewriting;
        if (current() && m_document == source) {
            // Thrown so that an unusable result takes the same path as a failed operation.
            if (Text::isBlank(result) || result.size() > draftLimit)
                throw NativeIssue(
                    QStringLiteral("The suggested text is empty or exceeds the draft limit. Your original is unchanged."));
            std::optional<TextFormatting> formatting;
            if (source.formatting)
                formatting = source.formatting->replacingText(source.text, result);
            if (formatting)
                formatting->validate(result);
            m_suggestion = FormattedText{result, formatting};
            m_suggestionSource = source;
        }
    } catch (const CancellationError &) {
    } catch (const std::exception &error) {
        failure = errorSentence(error);
    }
    // An outdated rewrite must leave here: the flag and the task below may already belong to a
    // newer one.
    if (!current())
        co_return false;
    if (failure)
        m_rewriteError = failure;
    m_rewriting = false;
    m_rewriteTask.reset();
    Q_EMIT changed();
    co_return !failure;
}

void ScratchpadController::editSuggestion(FormattedText value)
{
    if (!m_suggestion || m_suggestionSource != m_document)
        return;
    // A refused edit is kept with its sentence; applySuggestion() checks again and will not apply
    // it.
    m_suggestion = std::move(value);
    m_rewriteError = refusal(*m_suggestion);
    Q_EMIT changed();
}

void ScratchpadController::applySuggestion()
{
    if (!m_suggestion || !m_suggestionSource || *m_suggestionSource != m_document)
        return;
    if (const std::optional<QString> refused = refusal(*m_suggestion)) {
        m_rewriteError = refused;
        Q_EMIT changed();
        return;
    }
    // update() ignores an equal value and would leave the suggestion standing, so it is cleared
    // here.
    if (*m_suggestion == m_document) {
        cancelRewrite();
        return;
    }
    // update() takes its argument by value, so the text survives the reset of m_suggestion inside
    // it.
    update(*m_suggestion);
}

void ScratchpadController::cancelRewrite()
{
    // The new id disowns a running rewrite before it is asked to stop.
    m_rewriteID = QUuid::createUuid();
    if (m_rewriteTask) {
        m_rewriteTask->cancel();
        m_rewriteTask.reset();
    }
    m_rewriting = false;
    m_suggestion.reset();
    m_suggestionSource.reset();
    m_rewriteError.reset();
    Q_EMIT changed();
}

} // namespace quenmar
