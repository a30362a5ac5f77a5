#pragma once

#include "QuenmarCore/Concurrency/CoroutineResumer.h"
#include "QuenmarNative/Dictation/RecordingBubblePresentation.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

namespace quenmar {

// The sentence cleanup of one chunk key: returns the cleaned text, throws
// DictationCleanupRejectionError to refuse, anything else to fail. Called for several keys at once.
using CleanupRewrite = std::function<QCoro::Task<QString>(QString key, std::stop_token stop)>;
using CleanupOutcome = std::variant<QString, std::exception_ptr>;

// Hands one outcome to one waiter exactly once, whichever of the two arrives first; either side
// may come from any thread. The waiter is resumed from its own thread's event loop.
class OnceResume
{
public:
    struct Continuation
    {
        std::optional<CleanupOutcome> outcome;
        CoroutineResumer resumer;
    };

    // The continuation stays where it is until it has been resumed.
    void install(Continuation *continuation);
    void resume(CleanupOutcome outcome);

private:
    std::mutex m_lock;
    Continuation *m_continuation = nullptr;
    std::optional<CleanupOutcome> m_outcome;
    bool m_done = false;
};

// Sentence cleanup of a long text chunk by chunk: cleaned chunks and refusals are remembered under
// their own text, overlapping refines share one request per chunk, at most two requests run for
// one refine. Used on one thread; its coroutines re-check the maps after every suspension, since
// other refines, previews and stopRequests() run in between. Letting a document go cancels nothing:
// running requests keep its state alive.
class DocumentCleanup
{
public:
    struct Paragraph
    {
        QString text;
        bool rejected = false;
        bool failed = false;

        friend bool operator==(const Paragraph &, const Paragraph &) = default;
    };
    struct ParagraphsResult
    {
        QList<Paragraph> paragraphs;
        std::exception_ptr failure;
    };

    // `onChange` runs after each newly cleaned chunk is stored; it must only post work elsewhere.
    explicit DocumentCleanup(std::function<void()> onChange = {});

    void stopRequests();
    void discard();

    QList<LiveSentence> preview(QStringView text, qsizetype chunkLimit) const;
    // The same preview from a copy of the cleaned chunks, on any thread.
    using Cache = QHash<QString, QString>;
    Cache cacheCopy() const;
    static QList<LiveSentence> preview(QStringView text, qsizetype chunkLimit, const Cache &cache);
    QCoro::Task<QString> refine(QString text, int parallelism, qsizetype chunkLimit, bool holdTail, CleanupRewrite rewrite,
                                std::stop_token stop = {});
    QCoro::Task<ParagraphsResult> refineParagraphs(QList<QString> paragraphs, int parallelism, qsizetype chunkLimit,
                                                   CleanupRewrite rewrite, std::stop_token stop = {});

    // How many requests were answered by one already running for the same chunk.
    qint64 joins() const;
    bool isClosed() const;
    qsizetype inflightCount() const;
    std::optional<QString> cached(const QString &key) const;

    static bool endsSentence(QStringView text);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quenmar
