/*
 * Cleans a text chunk by chunk through a rewrite given by the caller, remembering answers and
 * refusals under the chunk's own text. A refine cuts the text into pieces and send() runs child
 * coroutines for the missing keys. A child starts or joins a request through State::request() and
 * waits on it, and the refine then rebuilds the text from the cache. run() fills the maps before
 * it wakes the waiters, so that rebuilding finds the results. Stopping a wait leaves the request
 * behind it running. Once stopRequests() has closed the document, new requests end in
 * CancellationError and late results are not stored.
 */
#include "QuenmarNative/Finishing/DocumentCleanup.h"

#include "QuenmarCore/Refinement/CleanupRejections.h"
#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/CodePointOrder.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/RefinementChunks.h"

#include <QHash>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace quenmar {

// Takes an outcome that came first, or leaves the continuation for resume() to find. The object
// serves one wait: a continuation installed after m_done is set would not be resumed.
void OnceResume::install(Continuation *continuation)
{
    std::optional<CleanupOutcome> ready;
    {
        std::lock_guard lock(m_lock);
        if (m_outcome && !m_done) {
            m_done = true;
            ready = std::move(m_outcome);
            m_outcome.reset();
        } else {
            m_continuation = continuation;
        }
    }
    // Posted after the lock is released, so the waiter can start on its own thread without meeting
    // m_lock held here.
    if (ready) {
        continuation->outcome = std::move(ready);
        continuation->resumer.post();
    }
}

void OnceResume::resume(CleanupOutcome outcome)
{
    Continuation *waiting = nullptr;
    {
        std::lock_guard lock(m_lock);
        // A parked outcome counts as a result too: a cancellation that came before install() is
        // not overwritten by a text arriving later.
        if (m_done || m_outcome)
            return; // the first result wins
        if (!m_continuation) {
            m_outcome = std::move(outcome);
            return;
        }
        // Taking the pointer under the lock leaves this call as its one user, so the outcome can
        // be written after the lock is released.
        waiting = std::exchange(m_continuation, nullptr);
        m_done = true;
    }
    // Written before post(), since the waiter may run at once on another thread and read it.
    waiting->outcome = std::move(outcome);
    waiting->resumer.post();
}

namespace {

// A running cleanup of one chunk key, awaited by any number of waiters.
struct Request
{
    // Stops the rewrite itself, when its chunk is pruned or the document is closed. A waiter that
    // gives up does not touch it.
    std::stop_source stop;
    std::optional<CleanupOutcome> outcome;
    std::vector<std::shared_ptr<OnceResume>> waiters;

    void settle(const CleanupOutcome &result)
    {
        // Kept for a join that comes after the end: an instant rewrite settles inside
        // State::request(), before its caller can add a waiter.
        outcome = result;
        auto waiting = std::move(waiters);
        waiters.clear();
        for (auto &waiter : waiting)
            waiter->resume(result);
    }
};

std::exception_ptr cancellation()
{
    return std::make_exception_ptr(CancellationError());
}

// A chunk with its key and whether it may be rewritten, worked out once per refine.
struct Piece
{
    RefinementChunks::Chunk chunk;
    QString key;
    bool rewritable = false;
};

QList<Piece> piecesOf(const QList<RefinementChunks::Chunk> &chunks)
{
    QList<Piece> pieces;
    pieces.reserve(chunks.size());
    for (const auto &chunk : chunks) {
        // canRewrite() is asked only when the key exceeds the limit in UTF-16 units. Some
        // characters, such as emoji, take two units, so a key can be over the limit in units and
        // still within it in characters.
        Piece piece{chunk, chunk.text(), false};
        // A key no longer than the limit in UTF-16 units is within it in characters too.
        piece.rewritable = !piece.key.isEmpty()
            && (piece.key.size() <= RefinementChunks::maximumRewriteCharacters || chunk.canRewrite());
        pieces.append(std::move(piece));
    }
    return pieces;
}

// Waits for a request; the waiter's own stop ends the wait at once while the request runs on.
class JoinAwaiter
{
public:
    JoinAwaiter(std::shared_ptr<Request> request, std::stop_token stop)
        : m_request(std::move(request))
        , m_stop(std::move(stop))
    {}

    // m_once keeps the address of m_continuation during the wait, so this object must stay in
    // place.
    JoinAwaiter(const JoinAwaiter &) = delete;
    JoinAwaiter &operator=(const JoinAwaiter &) = delete;

    // The awaiter refers to this wait, which stays in the waiting frame.
    auto operator co_await()
    {
        struct Awaiter
        {
            JoinAwaiter *wait;
            // Suspends even when the request has settled; suspend() then hands over the stored
            // outcome through the event loop.
            bool await_ready() const { return false; }
            void await_suspend(std::coroutine_handle<> waiting) { wait->suspend(waiting); }
            QString await_resume() { return wait->resume(); }
        };
        return Awaiter{this};
    }

private:
    void suspend(std::coroutine_handle<> waiting)
    {
        // The resumer must be ready first: with a stop already requested, the callback runs inside
        // emplace() and install() posts its cancellation at once.
        m_continuation.resumer.prepare(waiting);
        m_onStop.emplace(m_stop, OnStop{m_once});
        // A cancellation parked by the stop callback is delivered here and the request's outcome
        // below is then ignored, so an already stopped wait ends in CancellationError even when
        // the text is ready.
        m_once->install(&m_continuation);
        if (m_request->outcome)
            m_once->resume(*m_request->outcome);
        else
            m_request->waiters.push_back(m_once);
    }
    QString resume()
    {
        // Unregisters the stop callback, waiting out one that is running on another thread. Its
        // late cancellation has no effect, because m_once is done by now.
        m_onStop.reset();
        auto &outcome = *m_continuation.outcome;
        if (auto *error = std::get_if<std::exception_ptr>(&outcome))
            std::rethrow_exception(*error);
        return std::get<QString>(outcome);
    }

    struct OnStop
    {
        std::shared_ptr<OnceResume> once;
        void operator()() const noexcept { once->resume(cancellation()); }
    };

    std::shared_ptr<Request> m_request;
    std::stop_token m_stop;
    // Shared with the request's waiter list, where it can outlive this wait. A settle() after a
    // stop finds m_done set and leaves the vanished continuation alone.
    std::shared_ptr<OnceResume> m_once = std::make_shared<OnceResume>();
    OnceResume::Continuation m_continuation;
    std::optional<std::stop_callback<OnStop>> m_onStop;
};

// The children of one send: at most two at a time; the first failure ends the group.
struct Group
{
    std::stop_source stop;
    int running = 0;
    // Children that ended but were not yet taken in by send(). Counting them keeps an end that
    // happens while nobody waits from being lost.
    int unread = 0;
    std::exception_ptr error;
    OnceResume::Continuation *waiter = nullptr;

    void childEnded(std::exception_ptr failure)
    {
        --running;
        ++unread;
        // The stop makes the sibling waits end with CancellationError. As the error is already
        // set, these later ends do not hide the first cause.
        if (failure && !error) {
            error = failure;
            stop.request_stop();
        }
        if (auto *waiting = std::exchange(waiter, nullptr)) {
            // A placeholder: ChildEnded reads the unread count, not this outcome.
            waiting->outcome = QString();
            waiting->resumer.post();
        }
    }
};

class ChildEnded
{
public:
    explicit ChildEnded(Group &group)
        : m_group(group)
    {}
    ChildEnded(const ChildEnded &) = delete;
    ChildEnded &operator=(const ChildEnded &) = delete;

    auto operator co_await()
    {
        struct Awaiter
        {
            ChildEnded *wait;
            // A child can end inside startChild(), before this wait exists; its end is then taken
            // in without suspending.
            bool await_ready() const { return wait->m_group.unread > 0; }
            void await_suspend(std::coroutine_handle<> waiting)
            {
                wait->m_continuation.resumer.prepare(waiting);
                wait->m_group.waiter = &wait->m_continuation;
            }
            void await_resume() { --wait->m_group.unread; }
        };
        return Awaiter{this};
    }

private:
    Group &m_group;
    OnceResume::Continuation m_continuation;
};

} // namespace

// A key moves from inflight to cache or rejected. A failure of another kind leaves it in none of
// the three, so a later refine sends it again.
struct DocumentCleanup::State : std::enable_shared_from_this<DocumentCleanup::State>
{
    QHash<QString, QString> cache;
    QHash<QString, std::shared_ptr<Request>> inflight;
    QHash<QString, DictationCleanupRejection> rejected;
    bool closed = false;
    // The first failure other than a refusal or a cancellation, kept for the result of
    // refineParagraphs().
    std::exception_ptr failure;
    qint64 joins = 0;
    std::function<void()> onChange;

    // Joins the request listed for the key or starts one. A joiner's own rewrite goes unused, and
    // its stop is checked just on entry, because the request may be shared with other refines.
    std::shared_ptr<Request> request(const QString &key, const CleanupRewrite &rewrite, const std::stop_token &stop)
    {
        if (closed || stop.stop_requested())
            throw CancellationError();
        if (auto found = inflight.constFind(key); found != inflight.cend()) {
            ++joins;
            return *found;
        }
        auto created = std::make_shared<Request>();
        inflight.insert(key, created);
        // Started after it is listed: an instant rewrite ends inside this call.
        auto running = run(shared_from_this(), key, created, rewrite);
        return created;
    }

    // The parameters are copies held by the coroutine, which can run on long after request() has
    // returned.
    static QCoro::Task<> run(std::shared_ptr<State> self, QString key, std::shared_ptr<Request> request, CleanupRewrite rewrite)
    {
        CleanupOutcome result = cancellation();
        try {
            QString text = co_await rewrite(key, request->stop.get_token());
            if (request->stop.stop_requested())
                throw CancellationError(); // a text after the request was cancelled is dropped
            result = std::move(text);
        } catch (...) {
            result = std::current_exception();
        }
        // Maps first, waiters second: a woken refine reads cache and rejected to build its text.
        self->finished(key, *request, result);
        request->settle(result);
    }

    void finished(const QString &key, const Request &request, const CleanupOutcome &result)
    {
        // A pruned request may have been replaced by a newer one for the same key.
        if (auto found = inflight.constFind(key); found != inflight.cend() && found->get() == &request)
            inflight.erase(found);
        // A late result must not refill the maps that discard() has cleared.
        if (closed)
            return;
        if (const auto *text = std::get_if<QString>(&result)) {
            cache.insert(key, *text);
            if (onChange)
                onChange();
            return;
        }
        // Rethrown to learn its type. A refusal is remembered, so the same wording is not sent
        // again while the entry stays.
        try {
            std::rethrow_exception(std::get<std::exception_ptr>(result));
        } catch (const DictationCleanupRejectionError &refusal) {
            rejected.insert(key, refusal.rejection());
        } catch (...) {
        }
    }

    void stopRequests()
    {
        closed = true;
        // The list is emptied before the stops go out: a rewrite that ends inside request_stop()
        // calls finished(), which would otherwise change the map being walked.
        auto running = std::exchange(inflight, {});
        for (auto &request : running)
            request->stop.request_stop();
    }

    // Handles one key and reports to the group once on either path. With keepsRejected, refusals
    // and failures are left for the caller to find afterwards; without it, the first one ends the
    // group.
    static QCoro::Task<> child(std::shared_ptr<State> self, QString key, CleanupRewrite rewrite, std::shared_ptr<Group> group,
                               bool keepsRejected)
    {
        std::exception_ptr failure;
        try {
            // Another refine's request may have answered for this key since the send chose it.
            if (self->cache.contains(key)) {
                group->childEnded(nullptr);
                co_return;
            }
            // A refusal recorded since the send chose this key is treated like a fresh one,
            // without another request.
            if (auto refused = self->rejected.constFind(key); refused != self->rejected.cend())
                throw DictationCleanupRejectionError(*refused);
            auto request = self->request(key, rewrite, group->stop.get_token());
            JoinAwaiter joining(std::move(request), group->stop.get_token());
            co_await joining;
        } catch (const DictationCleanupRejectionError &) {
            if (!keepsRejected)
                failure = std::current_exception();
        } catch (const CancellationError &) {
            // Cancellation ends the group in both modes, since the remaining chunks are no longer
            // wanted.
            failure = std::current_exception();
        } catch (...) {
            // With keepsRejected one failed chunk does not hold back the others, and just the
            // first error is kept.
            if (!keepsRejected)
                failure = std::current_exception();
            else if (!self->failure)
                self->failure = std::current_exception();
        }
        group->childEnded(failure);
    }

    // Gets the wanted keys answered and returns them, including those already cached or refused.
    // Without holdTail the text counts as complete, so entries and requests for chunks no longer
    // in it are dropped.
    static QCoro::Task<QSet<QString>> send(std::shared_ptr<State> self, QList<Piece> pieces, int parallelism,
                                           bool holdTail, bool keepsRejected, CleanupRewrite rewrite, std::stop_token stop)
    {
        // A set, so a sentence that occurs twice in the text is sent once.
        QSet<QString> wanted;
        wanted.reserve(pieces.size());
        for (const auto &piece : std::as_const(pieces))
            if (piece.rewritable)
                wanted.insert(piece.key);
        if (!holdTail) {
            for (auto it = self->cache.begin(); it != self->cache.end();)
                it = wanted.contains(it.key()) ? std::next(it) : self->cache.erase(it);
            for (auto it = self->rejected.begin(); it != self->rejected.end();)
                it = wanted.contains(it.key()) ? std::next(it) : self->rejected.erase(it);
            for (auto it = self->inflight.begin(); it != self->inflight.end();) {
                if (wanted.contains(it.key())) {
                    ++it;
                } else {
                    (*it)->stop.request_stop();
                    it = self->inflight.erase(it);
                }
            }
        } else if (!pieces.isEmpty() && pieces.last().rewritable && !endsSentence(pieces.last().key)) {
            wanted.remove(pieces.last().key); // the unfinished sentence is still being spoken
        }

        std::vector<QString> order;
        for (const auto &key : std::as_const(wanted))
            if (!self->cache.contains(key) && !self->rejected.contains(key))
                order.push_back(key);
        // A QSet has no fixed order; sorting makes the order of sending repeatable.
        std::sort(order.begin(), order.end(), [](const QString &a, const QString &b) { return codePointLess(a, b); });
        // A parallelism of 0 or 1 gives one child at a time, and 2 or 8 gives two.
        const int width = parallelism < 2 ? 1 : 2;

        // Shared with the children, which may still be ending after an error has made this
        // coroutine leave.
        auto group = std::make_shared<Group>();
        std::stop_callback onStop(stop, [group]() noexcept { group->stop.request_stop(); });
        std::size_t next = 0;
        auto startChild = [&] {
            ++group->running;
            auto started = child(self, order[next++], rewrite, group, keepsRejected);
        };
        // A child that ends at once lowers running again, so this loop can start more keys than
        // the width without exceeding it at one time.
        while (next < order.size() && group->running < width)
            startChild();
        // Unread ends count too: when the children all ended inside startChild(), running is 0 but
        // their errors still have to be looked at.
        while (group->running > 0 || group->unread > 0) {
            ChildEnded ended(*group);
            co_await ended;
            if (group->error)
                std::rethrow_exception(group->error); // the other waits end at once; requests run on
            if (stop.stop_requested()) {
                group->stop.request_stop();
                throw CancellationError();
            }
            // One end frees one place. With five keys and a width of two, two start above and the
            // other three follow here.
            if (next < order.size())
                startChild();
        }
        if (stop.stop_requested())
            throw CancellationError();
        co_return wanted;
    }
};

DocumentCleanup::DocumentCleanup(std::function<void()> onChange)
    : m_state(std::make_shared<State>())
{
    m_state->onChange = std::move(onChange);
}

void DocumentCleanup::stopRequests()
{
    m_state->stopRequests();
}

void DocumentCleanup::discard()
{
    // Closing comes first, so a request that ends later cannot put its text back into the cleared
    // cache.
    m_state->stopRequests();
    m_state->cache.clear();
    m_state->rejected.clear();
}

qint64 DocumentCleanup::joins() const
{
    return m_state->joins;
}

bool DocumentCleanup::isClosed() const
{
    return m_state->closed;
}

qsizetype DocumentCleanup::inflightCount() const
{
    return m_state->inflight.size();
}

std::optional<QString> DocumentCleanup::cached(const QString &key) const
{
    if (auto found = m_state->cache.constFind(key); found != m_state->cache.cend())
        return *found;
    return std::nullopt;
}

bool DocumentCleanup::endsSentence(QStringView text)
{
    if (text.isEmpty())
        return false;
    // The last whole grapheme is compared, not the last UTF-16 unit. For "Yes." the greatest
    // boundary below the size 4 is 3, which leaves "." and gives true; a closing quote or a space
    // after the mark gives false.
    const auto boundaries = Text::graphemeBoundaries(text);
    qsizetype start = 0;
    for (auto boundary : boundaries)
        if (boundary < text.size())
            start = std::max(start, boundary);
    const QStringView last = text.mid(start);
    static const QStringView ends[] = {u".", u"!", u"?", u"\u2026", u"\u0964", u"\u0965"};
    return std::any_of(std::begin(ends), std::end(ends), [&](QStringView end) { return last == end; });
}

QList<LiveSentence> DocumentCleanup::preview(QStringView text, qsizetype chunkLimit) const
{
    return preview(text, chunkLimit, m_state->cache);
}

DocumentCleanup::Cache DocumentCleanup::cacheCopy() const
{
    // QHash shares its data until one side is written to, so the copy is cheap and later inserts
    // do not show in it.
    return m_state->cache;
}

// Sends nothing: a chunk with a cached text is shown cleaned and marked by the second field, the
// others keep their source. It must be given the chunk limit used for refining, or the keys may
// not match the cache.
QList<LiveSentence> DocumentCleanup::preview(QStringView text, qsizetype chunkLimit, const Cache &cache)
{
    QList<Piece> pieces;
    try {
        pieces = piecesOf(RefinementChunks::split(text, chunkLimit));
    } catch (const Error &) {
        return {};
    }
    QList<LiveSentence> sentences;
    sentences.reserve(pieces.size());
    for (const auto &piece : std::as_const(pieces)) {
        if (piece.rewritable) {
            if (auto found = cache.constFind(piece.key); found != cache.cend()) {
                sentences.append(LiveSentence{piece.chunk.restoringSpacing(*found), true, false});
                continue;
            }
        }
        sentences.append(LiveSentence{piece.chunk.source, false, false});
    }
    return sentences;
}

QCoro::Task<QString> DocumentCleanup::refine(QString text, int parallelism, qsizetype chunkLimit, bool holdTail,
                                             CleanupRewrite rewrite, std::stop_token stop)
{
    // Holds the state itself, since the DocumentCleanup may be gone when this coroutine resumes.
    auto self = m_state;
    if (stop.stop_requested())
        throw CancellationError();
    const QList<Piece> pieces = piecesOf(RefinementChunks::split(text, chunkLimit));
    auto sending = State::send(self, pieces, parallelism, holdTail, false, rewrite, stop);
    const QSet<QString> wanted = co_await sending;
    for (const auto &piece : pieces) {
        if (!piece.rewritable || !wanted.contains(piece.key))
            continue;
        // send() skips keys already known as refused, so an earlier refusal surfaces here. A held
        // tail is not in wanted and cannot raise one.
        if (auto found = self->rejected.constFind(piece.key); found != self->rejected.cend())
            throw DictationCleanupRejectionError(*found);
    }
    QString result;
    // Leaves room for some growth: 800 units of text reserve 900.
    result.reserve(text.size() + text.size() / 8);
    for (const auto &piece : pieces) {
        if (!piece.rewritable) {
            result += piece.chunk.source;
            continue;
        }
        const auto found = self->cache.constFind(piece.key);
        if (!holdTail || wanted.contains(piece.key)) {
            // The answer can be missing although send() succeeded, for instance when another
            // refine pruned the cache or discard() ran before this coroutine resumed.
            if (found == self->cache.cend())
                throw NativeIssue(u"Sentence improvement was interrupted. Original wording is kept."_s, false);
            result += piece.chunk.restoringSpacing(*found);
        } else {
            // The held tail is not waited for: it takes a text cached earlier or stays as spoken.
            result += found != self->cache.cend() ? piece.chunk.restoringSpacing(*found) : piece.chunk.source;
        }
    }
    co_return result;
}

// Cleans several paragraphs with one send, so a refused or failed chunk affects its own paragraph
// rather than the whole result. Cancellation is still thrown.
QCoro::Task<DocumentCleanup::ParagraphsResult> DocumentCleanup::refineParagraphs(QList<QString> paragraphs, int parallelism,
                                                                                 qsizetype chunkLimit, CleanupRewrite rewrite,
                                                                                 std::stop_token stop)
{
    auto self = m_state;
    if (stop.stop_requested())
        throw CancellationError();
    QList<QList<Piece>> cut;
    QList<Piece> all;
    for (const auto &paragraph : std::as_const(paragraphs)) {
        cut.append(piecesOf(RefinementChunks::split(paragraph, chunkLimit)));
        // One joint list, because send() prunes what it is not given: separate sends would drop
        // the chunks of the other paragraphs.
        all.append(cut.last());
    }
    // Cleared before the children start, as they record an error just when none is present.
    self->failure = nullptr;
    auto sending = State::send(self, all, parallelism, false, true, rewrite, stop);
    co_await sending;
    ParagraphsResult result;
    for (const auto &pieces : std::as_const(cut)) {
        Paragraph entry;
        bool stopped = false;
        for (const auto &piece : pieces) {
            if (!piece.rewritable) {
                entry.text += piece.chunk.source;
            } else if (self->rejected.contains(piece.key)) {
                // A refused chunk keeps its source while the paragraph's other chunks are still
                // cleaned.
                entry.text += piece.chunk.source;
                entry.rejected = true;
            } else if (auto found = self->cache.constFind(piece.key); found != self->cache.cend()) {
                entry.text += piece.chunk.restoringSpacing(*found);
            } else {
                stopped = true;
                break;
            }
        }
        if (stopped) {
            // An unanswered chunk returns the whole paragraph to its source. If the first of three
            // chunks was cleaned and the second failed, the cleaned text is thrown away too, and
            // rejected goes back to false.
            entry = Paragraph{};
            for (const auto &piece : pieces)
                entry.text += piece.chunk.source;
            entry.failed = true;
        }
        result.paragraphs.append(entry);
    }
    result.failure = self->failure;
    co_return result;
}

} // namespace quenmar
