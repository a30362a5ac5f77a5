/*
 * Keeps the draft of a dictionary import, from pasted text or a chosen file through a preview to
 * the entries to add. review() parses the text and remembers the dictionary and owner it was
 * checked against, and takeAdditions() hands the entries out only while both still match. update()
 * and cancel() renew m_generation, so a file read that ends after either of them finds its token
 * stale and its text is dropped.
 */
#include "QuenmarNative/Settings/DictionaryImportDraft.h"

#include "QuenmarCore/Store/StoreDocument.h"
#include "QuenmarCore/Support/Errors.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmar {

const QString DictionaryImportDraft::clipboardUnavailable = QStringLiteral("Clipboard text is unavailable. Paste into the text box.");
const QString DictionaryImportDraft::tooLarge = QStringLiteral("Use a file or pasted text of 128 KB or less.");
const QString DictionaryImportDraft::wrongType = QStringLiteral("Choose a .txt, .csv or .json file.");
const QString DictionaryImportDraft::unreadable =
    QStringLiteral("Could not read this UTF-8 file. Choose a .txt, .csv or .json file of 128 KB or less.");
const QString DictionaryImportDraft::dictionaryChanged = QStringLiteral("Dictionary changed. Review these words again.");

namespace {

// The file's text, or none: not a regular file, unreadable, over the limit or not UTF-8. Runs on
// a worker thread and never blocks on a FIFO or a device.
std::optional<QString> readRegularFile(const QString &path)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang the worker.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    QByteArray bytes;
    bool fits = false;
    // The check is made on the open descriptor, not the path, so the file tested is the one that
    // is read.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // An exception becomes a plain failure here, so the descriptor is still closed below.
        try {
            fits = StoreFile::readAtMost(fd, DictionaryImportDraft::maximumBytes, bytes);
        } catch (...) {
            fits = false;
        }
    }
    ::close(fd);
    if (!fits)
        return std::nullopt;
    // Stateless makes a character cut off at the end of the file an error, instead of being held
    // back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Order and ids count as well as the words: A, B against B, A is a change.
bool sameEntries(const QList<PhraseCorrection> &a, const QList<PhraseCorrection> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].spoken != b[i].spoken || a[i].written != b[i].written)
            return false;
    }
    return true;
}

} // namespace

DictionaryImportDraft::DictionaryImportDraft(QObject *parent) : QObject(parent) {}

void DictionaryImportDraft::open()
{
    m_open = true;
    Q_EMIT changed();
}

void DictionaryImportDraft::cancel()
{
    // A new generation orphans a file read still running. The owner is kept, since closing a draft
    // does not change whose dictionary it is for.
    m_generation = QUuid::createUuid();
    m_open = false;
    m_text.clear();
    m_format = Format::text;
    m_preview.reset();
    m_error.reset();
    m_busy = false;
    m_baseline.clear();
    m_reviewedOwner.reset();
    Q_EMIT changed();
}

void DictionaryImportDraft::changeOwner(const std::optional<QUuid> &owner)
{
    // The same owner again leaves the draft alone; a different one empties it, so no words pass
    // from one owner to another.
    if (owner == m_owner)
        return;
    cancel();
    m_owner = owner;
}

// Any preview described the old text, so it goes. Clearing m_busy frees the draft at once, without
// waiting for a running read.
void DictionaryImportDraft::update(const QString &text)
{
    m_generation = QUuid::createUuid();
    m_text = text;
    m_preview.reset();
    m_error.reset();
    m_busy = false;
    Q_EMIT changed();
}

void DictionaryImportDraft::chooseFormat(Format format)
{
    // Drops the preview, which was parsed in the previous format.
    update(m_text);
    m_format = format;
    Q_EMIT changed();
}

void DictionaryImportDraft::setError(QString sentence)
{
    m_error = std::move(sentence);
    Q_EMIT changed();
}

void DictionaryImportDraft::receive(const QString &text, Format format)
{
    m_preview.reset();
    // The limit counts UTF-8 bytes, not characters: an "é" takes two. Text over the limit leaves
    // the earlier text in place with an error.
    if (text.toUtf8().size() <= maximumBytes) {
        update(text);
        m_format = format;
        Q_EMIT changed();
    } else {
        setError(tooLarge);
    }
}

void DictionaryImportDraft::paste(const std::optional<QString> &clipboardText)
{
    if (!m_open || m_busy)
        return;
    update(m_text);
    if (clipboardText)
        receive(*clipboardText, Format::text);
    else
        setError(clipboardUnavailable);
}

void DictionaryImportDraft::review(const QList<PhraseCorrection> &existing)
{
    if (!m_open || m_busy)
        return;
    m_preview.reset();
    m_error.reset();
    // When parsing fails there is no preview, so takeAdditions() gives nothing, whatever an
    // earlier review had stored.
    try {
        m_preview = Personalization::dictionaryImport(m_text, m_format, existing);
        m_baseline = existing;
        m_reviewedOwner = m_owner;
    } catch (const NativeIssue &issue) {
        m_error = issue.message();
    }
    Q_EMIT changed();
}

std::optional<QUuid> DictionaryImportDraft::beginFileSelection()
{
    if (!m_open || m_busy)
        return std::nullopt;
    update(m_text);
    // The generation serves as a ticket for load(): an edit or cancel while the file dialog is
    // open makes it stale, and the chosen file is then ignored.
    return m_generation;
}

QCoro::Task<> DictionaryImportDraft::load(QString path, QUuid selection, Reader read)
{
    if (!m_open || m_busy || m_generation != selection)
        co_return;
    // Renews the generation, so a ticket works once; the token for this read is taken afterwards.
    update(m_text);
    const QString extension = QFileInfo(path).suffix().toLower();
    if (path.isEmpty() || (extension != u"txt" && extension != u"csv" && extension != u"json")) {
        setError(wrongType);
        co_return;
    }
    const QUuid token = m_generation;
    m_busy = true;
    Q_EMIT changed();
    QPointer<DictionaryImportDraft> self(this);
    std::optional<QString> text;
    try {
        QCoro::Task<QString> reading = read(path);
        text = co_await std::move(reading);
    } catch (...) {
        text.reset();
    }
    if (!self)
        co_return;
    // After an edit or cancel this read must leave m_busy alone, because a newer load may have set
    // it.
    const bool current = m_generation == token && m_open;
    if (current) {
        m_busy = false;
        if (text)
            receive(*text, extension == u"csv" ? Format::csv : extension == u"json" ? Format::json : Format::text);
        else
            setError(unreadable);
    }
    if (m_generation == token && m_busy) {
        m_busy = false;
        Q_EMIT changed();
    }
}

QCoro::Task<QString> DictionaryImportDraft::readFile(QString path)
{
    // Named, not a temporary of the co_await: the compiler keeps a named future safely across it.
    QFuture<std::optional<QString>> reading = QtConcurrent::run([path] { return readRegularFile(path); });
    const std::optional<QString> text = co_await reading;
    if (!text)
        throw NativeIssue(QStringLiteral("Use a UTF-8 file of 128 KB or less."));
    co_return *text;
}

std::optional<QList<PhraseCorrection>> DictionaryImportDraft::takeAdditions(const QList<PhraseCorrection> &existing,
                                                                           const std::optional<QUuid> &owner)
{
    // The owner has to match both the draft's current one and the one at review time.
    if (!m_open || m_busy || !m_preview || m_preview->entries.isEmpty() || owner != m_owner
        || owner != m_reviewedOwner)
        return std::nullopt;
    // The text stays in the draft, so the user can review it against the new dictionary.
    if (!sameEntries(existing, m_baseline)) {
        m_preview.reset();
        setError(dictionaryChanged);
        return std::nullopt;
    }
    QList<PhraseCorrection> additions;
    for (const Personalization::DictionaryImportEntry &entry : std::as_const(m_preview->entries))
        additions.append({QUuid::createUuid(), entry.spoken, entry.written});
    // Comes after the list is built, because it clears the preview; a second call then gets
    // nothing.
    cancel();
    return additions;
}

} // namespace quenmar
