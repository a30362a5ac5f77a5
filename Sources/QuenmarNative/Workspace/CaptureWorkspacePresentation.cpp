#include "QuenmarNative/Workspace/CaptureWorkspacePresentation.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QHash>
#include <QLocale>
#include <QMutex>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace quenmar::CaptureWorkspacePresentation {

namespace {

// Turkish and Azerbaijani fold the dotted and dotless i apart; every other locale folds I to i.
bool foldsTurkicI()
{
    const QLocale::Language language = QLocale().language();
    return language == QLocale::Turkish || language == QLocale::Azerbaijani;
}

// One searchable form of a text: canonical composition, then the locale's case folding.
QString fold(const QString &text, bool turkic)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString source(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    icu::UnicodeString composed;
    if (U_SUCCESS(status) && nfc->quickCheck(source, status) == UNORM_YES && U_SUCCESS(status))
        composed.fastCopyFrom(source);
    else {
        status = U_ZERO_ERROR;
        composed = nfc->normalize(source, status);
        if (U_FAILURE(status))
            composed = source;
    }
    composed.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    return QString(reinterpret_cast<const QChar *>(composed.getBuffer()), composed.length());
}

// The folded fields by their text. A text the list still holds is found by its buffer, without
// reading it: the cache keeps a reference, so the buffer can neither change nor be reused while
// it is a key. A text in a new buffer (a republished history) is found by its content.
class FoldCache
{
public:
    QString folded(const QString &text)
    {
        const bool turkic = foldsTurkicI();
        QMutexLocker lock(&m_mutex);
        if (turkic != m_turkic) {
            clearLocked();
            m_turkic = turkic;
        }
        const Key key{text.constData(), text.size()};
        if (const auto it = m_byBuffer.constFind(key); it != m_byBuffer.constEnd())
            return it->folded;
        QString result;
        if (const auto it = m_byContent.constFind(text); it != m_byContent.constEnd())
            result = *it;
        else
            result = fold(text, turkic);
        if (m_characters + result.size() > characterBudget)
            clearLocked();
        m_characters += result.size();
        m_byContent.insert(text, result);
        m_byBuffer.insert(key, {text, result});
        return result;
    }

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        clearLocked();
    }

private:
    struct Key
    {
        const QChar *data;
        qsizetype size;
        friend bool operator==(const Key &, const Key &) = default;
        friend size_t qHash(const Key &key, size_t seed = 0) { return qHashMulti(seed, key.data, key.size); }
    };
    struct Entry
    {
        QString original; // holds the key's buffer
        QString folded;
    };
    void clearLocked()
    {
        m_byBuffer.clear();
        m_byContent.clear();
        m_characters = 0;
    }

    // A full profile's texts fit: about 25 million characters.
    static constexpr qsizetype characterBudget = 64 * 1024 * 1024;
    QMutex m_mutex;
    QHash<Key, Entry> m_byBuffer;
    QHash<QString, QString> m_byContent;
    qsizetype m_characters = 0;
    bool m_turkic = false;
};

FoldCache &cache()
{
    static FoldCache instance;
    return instance;
}

// A hit that starts or ends inside a character (a base letter whose accent follows) is no hit:
// the search counts accents even where no composed letter exists.
bool onCharacterBoundaries(const QString &folded, qsizetype start, qsizetype end)
{
    const auto isCombining = [&](qsizetype at) {
        if (at <= 0 || at >= folded.size())
            return false;
        UChar32 c;
        int32_t i = int32_t(at);
        U16_NEXT(folded.utf16(), i, int32_t(folded.size()), c);
        const int8_t type = u_charType(c);
        return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK
            || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF);
    };
    if (!isCombining(start) && !isCombining(end) && !(end > 0 && end < folded.size() && folded.at(end).isLowSurrogate()))
        return true;
    // Rare: let the character iterator decide.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return true;
    icu::UnicodeString text(false, reinterpret_cast<const UChar *>(folded.utf16()), int32_t(folded.size()));
    characters->setText(text);
    return characters->isBoundary(int32_t(start)) && characters->isBoundary(int32_t(end));
}

// The upper-case text form of an identifier orders like its 16 bytes; QUuid's own order looks at
// the variant first.
bool identifierBefore(const QUuid &a, const QUuid &b)
{
    if (a.data1 != b.data1)
        return a.data1 < b.data1;
    if (a.data2 != b.data2)
        return a.data2 < b.data2;
    if (a.data3 != b.data3)
        return a.data3 < b.data3;
    return std::memcmp(a.data4, b.data4, sizeof a.data4) < 0;
}

bool matches(const SavedTranscript &transcript, const QString &q)
{
    if (contains(transcript.title, q) || contains(transcript.text, q) || contains(transcript.notes, q))
        return true;
    return std::any_of(transcript.speakers.cbegin(), transcript.speakers.cend(),
                       [&](const MeetingSpeaker &speaker) { return contains(speaker.label, q); });
}

} // namespace

void forgetFoldedFields()
{
    cache().clear();
}

QString foldedQuery(const QString &query)
{
    return fold(query, foldsTurkicI());
}

bool contains(const QString &field, const QString &q)
{
    if (q.isEmpty())
        return true;
    if (field.isEmpty() || field.size() * 3 < q.size()) // folding at most triples a text's length
        return false;
    const QString folded = cache().folded(field);
    for (qsizetype from = 0;;) {
        const qsizetype at = folded.indexOf(q, from);
        if (at < 0)
            return false;
        if (onCharacterBoundaries(folded, at, at + q.size()))
            return true;
        from = at + 1;
    }
}

QList<SavedTranscript> saved(const QList<SavedTranscript> &history, CaptureMode mode, const QString &query)
{
    const QString q = foldedQuery(Text::trimmed(query));
    QList<SavedTranscript> kept;
    for (const SavedTranscript &transcript : history)
        if (transcript.mode == mode && (q.isEmpty() || matches(transcript, q)))
            kept.append(transcript);
    std::stable_sort(kept.begin(), kept.end(), [](const SavedTranscript &a, const SavedTranscript &b) {
        if (a.pinned != b.pinned)
            return a.pinned;
        if (a.createdAt != b.createdAt)
            return a.createdAt > b.createdAt;
        return identifierBefore(a.id, b.id);
    });
    return kept;
}

Page page(const QList<SavedTranscript> &list, qint64 index)
{
    Page result;
    result.total = int(list.size());
    result.count = result.total == 0 ? 1 : (result.total + pageSize - 1) / pageSize;
    const qint64 requested = std::max<qint64>(index, 0);
    const int last = result.total == 0 ? 0 : (result.total - 1) / pageSize;
    result.index = int(std::min<qint64>(requested, last));
    result.items = list.mid(qsizetype(result.index) * pageSize, pageSize);
    return result;
}

QString Page::rangeLabel() const
{
    if (total == 0)
        return QStringLiteral("0 items");
    const qint64 first = qint64(pageSize) * index + 1;
    const qint64 final = std::min<qint64>(total, qint64(pageSize) * (qint64(index) + 1));
    return QString::number(first) + QChar(0x2013) + QString::number(final) + QStringLiteral(" of ")
        + QString::number(total);
}

QList<std::optional<int>> Page::numbers() const
{
    QList<std::optional<int>> out;
    if (count <= 0)
        return out;
    if (count < 5) {
        for (int n = 0; n < count; ++n)
            out.append(n);
        return out;
    }
    if (index <= 2)
        return {0, 1, 2, std::nullopt, count - 1};
    if (index < count - 3)
        return {0, std::nullopt, index, std::nullopt, count - 1};
    return {0, std::nullopt, count - 3, count - 2, count - 1};
}

QString action(CaptureMode mode, const QString &phase)
{
    const bool listening = phase == QLatin1String("listening");
    if (mode == CaptureMode::meeting)
        return listening ? QStringLiteral("Stop recording") : QStringLiteral("Start meeting");
    return listening ? QStringLiteral("Stop dictation") : QStringLiteral("Start dictation");
}

} // namespace quenmar::CaptureWorkspacePresentation
