#include "QuenmarNative/Finishing/LiveCleanup.h"

#include "QuenmarCore/Concurrency/Actor.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace LivePreview {

QList<LiveSentence> liveTail(const QList<LiveSentence> &sentences, qsizetype limit)
{
    QList<LiveSentence> taken;
    qsizetype total = 0;
    for (qsizetype i = sentences.size() - 1; i >= 0; --i) {
        const LiveSentence &sentence = sentences[i];
        if (sentence.text.isEmpty())
            break;
        const qsizetype length = Text::graphemeCount(Text::trimmed(sentence.text));
        if (!taken.isEmpty() && total + length > limit)
            break;
        total += length;
        taken.prepend(sentence);
    }
    if (total > limit && taken.size() == 1) {
        const QString &text = taken.first().text;
        const QList<qsizetype> boundaries = Text::graphemeBoundaries(text);
        // The boundaries run from 0 to the end; the last limit − 1 characters start here.
        const qsizetype count = boundaries.size() - 1;
        const qsizetype from = count > limit - 1 ? boundaries[count - (limit - 1)] : 0;
        taken.first().text = u"\u2026"_s + Text::trimmedSpacesAndTabs(QStringView(text).mid(from));
    }
    return taken;
}

QList<LiveSentence> Freshness::mark(const QList<LiveSentence> &sentences, double now)
{
    QList<LiveSentence> marked = sentences;
    for (auto &sentence : marked) {
        if (!sentence.corrected)
            continue;
        auto first = shown.constFind(sentence.text);
        if (first == shown.cend())
            first = shown.insert(sentence.text, now);
        sentence.fresh = now - *first < freshSeconds;
    }
    return marked;
}

} // namespace LivePreview

namespace {

double seconds(const Clock &clock)
{
    return std::chrono::duration<double>(clock.now().sinceOrigin).count();
}

bool livePhase(const QString &phase)
{
    return phase == u"listening"_s || phase == u"processing"_s;
}

void later(std::function<void()> work)
{
    QTimer::singleShot(0, [work = std::move(work)]() noexcept {
        try {
            work();
        } catch (...) {
            logEscapedFailure("a live cleanup step");
        }
    });
}

} // namespace

// One round of work for the background thread: the text as it stands, prepared once for both
// the speculative cleanup and the preview.
struct BackgroundRound
{
    QString partial; // not yet trimmed: the trimming is part of the work
    LiveCleanupHost::CleanupRules rules;
    std::optional<QUuid> session;
    std::optional<qint64> prepare; // the preparation's serial, when the speculative cleanup wants it
    std::optional<qint64> preview; // the preview's generation, when a preview was asked for
    DocumentCleanup::Cache cache;

    struct Outcome
    {
        std::optional<QString> input;
        QList<LiveSentence> sentences;
    };

    Outcome run() const
    {
        Outcome outcome;
        const QString trimmed = Text::trimmed(partial);
        outcome.input = rules(trimmed);
        if (preview)
            outcome.sentences = DocumentCleanup::preview(outcome.input.value_or(trimmed), LivePreview::chunkLimit, cache);
        return outcome;
    }
};

struct LiveCleanup::State : std::enable_shared_from_this<LiveCleanup::State>
{
    State(LiveCleanupHost &owner, const Clock &uptimeClock, const Clock &continuousClock)
        : host(&owner)
        , uptime(&uptimeClock)
        , continuous(&continuousClock)
        , dictationCleanup(std::chrono::milliseconds(350), uptimeClock)
        , localCleanup(std::chrono::milliseconds(350), uptimeClock)
    {}

    LiveCleanupHost *host;
    const Clock *uptime;
    const Clock *continuous;
    DictationCleanup dictationCleanup;
    DictationCleanup localCleanup;
    // The documents made with the model have no change handler; every session's reset adds it.
    std::shared_ptr<DocumentCleanup> cloudDocument = std::make_shared<DocumentCleanup>();
    std::shared_ptr<DocumentCleanup> localDocument = std::make_shared<DocumentCleanup>();
    QList<LiveSentence> sentences;
    qint64 generation = 0;
    LivePreview::Freshness freshness;
    std::function<QCoro::Task<>()> *gate = nullptr;
    // Background rounds: at most one runs and one waits; a newer request takes the waiting one's
    // place, so a busy thread skips texts that are already stale.
    qint64 prepareSerial = 0;
    qint64 cleared = 0; // the generation of the last clearing or reset
    qint64 applied = 0; // the generation of the last preview shown
    std::optional<BackgroundRound> waiting;
    bool roundRunning = false;
    std::shared_ptr<Actor> background;

    // A request is newer than another by its distance along the wrapping counter.
    static bool newer(qint64 a, qint64 b) { return qint64(quint64(a) - quint64(b)) > 0; }

    qint64 advance()
    {
        generation = qint64(quint64(generation) + 1); // wraps instead of overflowing
        return generation;
    }

    void cancelSpeculation()
    {
        dictationCleanup.cancel();
        localCleanup.cancel();
    }

    void prepare()
    {
        if (host->livePhase() != u"listening"_s || !host->liveDictation() || !host->liveCleanupOn())
            return;
        host->refreshLiveCleanupContext();
        const qint64 serial = ++prepareSerial;
        const QString partial = host->livePartial();
        if (Text::isBlank(partial)) {
            cancelSpeculation();
            return;
        }
        if (BackgroundRound *round = backgroundRound(partial)) {
            round->prepare = serial;
            return;
        }
        schedule(host->liveCleanupInput(Text::trimmed(partial)));
    }

    // Hands the prepared text to the speculative cleanups; none cancels them.
    void schedule(const std::optional<QString> &input)
    {
        if (!input) {
            cancelSpeculation();
            return;
        }
        const DictationTextContext context = host->liveTextContext();
        const CleanupEngines &engines = host->liveEngines();
        dictationCleanup.prepare(*input, false, DictationText::cleanupOperation(context, false, true, engines));
        if (host->liveCloudRefinerActive())
            localCleanup.prepare(*input, false, DictationText::cleanupOperation(context, true, true, engines));
    }

    void refresh()
    {
        if (!host->liveDictation() || !livePhase(host->livePhase())) {
            if (!sentences.isEmpty()) {
                cleared = advance();
                sentences.clear();
                host->liveSentencesChanged();
            }
            return;
        }
        const QString partial = host->livePartial();
        if (Text::isBlank(partial))
            return;
        auto document = host->liveCloudRefinerActive() ? cloudDocument : localDocument;
        const std::optional<QUuid> session = host->liveSessionID();
        const qint64 request = advance();
        if (BackgroundRound *round = backgroundRound(partial)) {
            round->preview = request;
            round->cache = document->cacheCopy();
            return;
        }
        const QString trimmed = Text::trimmed(partial);
        const QString text = host->liveCleanupInput(trimmed).value_or(trimmed);
        auto previewing = apply(weak_from_this(), document->preview(text, LivePreview::chunkLimit), request, session, false);
    }

    // The waiting round for a long text, made and posted when there is none; null for a text
    // prepared here, at once.
    BackgroundRound *backgroundRound(const QString &partial)
    {
        if (partial.size() <= LivePreview::backgroundCharacters)
            return nullptr;
        LiveCleanupHost::CleanupRules rules = host->liveCleanupRules();
        if (!rules)
            return nullptr;
        const bool posted = waiting.has_value();
        if (!waiting || waiting->session != host->liveSessionID())
            waiting = BackgroundRound{};
        waiting->partial = partial;
        waiting->rules = std::move(rules);
        waiting->session = host->liveSessionID();
        // One event's preparation and preview become one round: it starts once the event is through.
        if (!posted) {
            std::weak_ptr<State> weak = weak_from_this();
            later([weak] {
                if (auto self = weak.lock())
                    self->startRound();
            });
        }
        return &*waiting;
    }

    void startRound()
    {
        if (roundRunning || !waiting)
            return;
        if (!background)
            background = std::make_shared<Actor>(u"Live cleanup"_s);
        roundRunning = true;
        BackgroundRound round = std::move(*waiting);
        waiting.reset();
        auto running = runRound(weak_from_this(), background, std::move(round));
    }

    static QCoro::Task<> runRound(std::weak_ptr<State> weak, std::shared_ptr<Actor> actor, BackgroundRound round)
    {
        std::optional<BackgroundRound::Outcome> outcome;
        try {
            auto running = actor->run([&round] { return round.run(); });
            outcome = co_await running;
        } catch (...) {
            logEscapedFailure("a live cleanup round");
        }
        auto self = weak.lock();
        if (!self)
            co_return;
        self->roundRunning = false;
        if (outcome)
            self->finishRound(round, std::move(*outcome));
        if (self->waiting) {
            std::weak_ptr<State> again = weak;
            later([again] {
                if (auto next = again.lock())
                    next->startRound();
            });
        }
    }

    // A round's results count only for the newest request of the session still under way.
    void finishRound(const BackgroundRound &round, BackgroundRound::Outcome outcome)
    {
        const bool sameSession = host->liveSessionID() == round.session;
        if (round.prepare && *round.prepare == prepareSerial && sameSession && host->livePhase() == u"listening"_s
            && host->liveDictation() && host->liveCleanupOn())
            schedule(outcome.input);
        if (round.preview) {
            auto applying = apply(weak_from_this(), std::move(outcome.sentences), *round.preview, round.session, true);
        }
    }

    // A preview made here must be the newest request; one from the background thread, which may
    // always be overtaken while partial results keep coming, must be newer than the last shown
    // and than the last clearing or reset.
    static QCoro::Task<> apply(std::weak_ptr<State> weak, QList<LiveSentence> result, qint64 request,
                               std::optional<QUuid> session, bool fromBackground)
    {
        try {
            auto self = weak.lock();
            if (self && self->gate && *self->gate) {
                auto gating = (*self->gate)();
                self.reset();
                co_await gating;
            }
        } catch (...) {
            logEscapedFailure("the live preview's gate");
            co_return;
        }
        auto self = weak.lock();
        if (!self || self->host->liveSessionID() != session
            || (fromBackground ? !newer(request, self->cleared) || !newer(request, self->applied) : self->generation != request)
            || !livePhase(self->host->livePhase()))
            co_return;
        self->applied = request;
        const double now = seconds(*self->uptime);
        const QList<LiveSentence> marked = self->freshness.mark(LivePreview::liveTail(result, LivePreview::tailLimit), now);
        if (std::any_of(marked.cbegin(), marked.cend(), [](const LiveSentence &s) { return s.fresh; })) {
            auto fading = fade(weak, self->continuous); // one per apply, never kept or cancelled
        }
        if (marked != self->sentences) {
            self->sentences = marked;
            self->host->liveSentencesChanged();
        }
    }

    static QCoro::Task<> fade(std::weak_ptr<State> weak, const Clock *clock)
    {
        try {
            auto sleeping = clock->sleep(durationFromSeconds(LivePreview::fadeSeconds), {});
            co_await sleeping;
        } catch (...) {
        }
        if (auto self = weak.lock())
            self->refresh();
    }

    std::shared_ptr<DocumentCleanup> makeDocument()
    {
        std::weak_ptr<State> weak = weak_from_this();
        return std::make_shared<DocumentCleanup>([weak] {
            later([weak] {
                if (auto self = weak.lock())
                    self->refresh();
            });
        });
    }

    void reset()
    {
        cleared = advance();
        ++prepareSerial; // a round under way prepared the old documents' text
        sentences.clear();
        freshness = {};
        visit(cloudDocument, localDocument, true);
        cloudDocument = makeDocument();
        localDocument = makeDocument();
    }

    static void visit(std::shared_ptr<DocumentCleanup> first, std::shared_ptr<DocumentCleanup> second, bool discard)
    {
        later([first, second, discard] {
            for (const auto &document : {first, second}) {
                if (discard)
                    document->discard();
                else
                    document->stopRequests();
            }
        });
    }
};

LiveCleanup::LiveCleanup(LiveCleanupHost &host, const Clock &uptime, const Clock &continuous)
    : m_state(std::make_shared<State>(host, uptime, continuous))
{
    m_state->gate = &liveRefreshGate;
}

LiveCleanup::~LiveCleanup()
{
    m_state->gate = nullptr;
}

void LiveCleanup::prepareDictationCleanup()
{
    m_state->prepare();
}

void LiveCleanup::refreshLiveText()
{
    m_state->refresh();
}

void LiveCleanup::resetCleanupDocuments()
{
    m_state->reset();
}

void LiveCleanup::stopCleanupRequests()
{
    State::visit(m_state->cloudDocument, m_state->localDocument, false);
}

void LiveCleanup::discardCleanupRequests()
{
    State::visit(m_state->cloudDocument, m_state->localDocument, true);
}

DictationCleanup &LiveCleanup::dictationCleanup()
{
    return m_state->dictationCleanup;
}

DictationCleanup &LiveCleanup::localCleanup()
{
    return m_state->localCleanup;
}

std::shared_ptr<DocumentCleanup> LiveCleanup::cloudDocument() const
{
    return m_state->cloudDocument;
}

std::shared_ptr<DocumentCleanup> LiveCleanup::localDocument() const
{
    return m_state->localDocument;
}

const QList<LiveSentence> &LiveCleanup::liveSentences() const
{
    return m_state->sentences;
}

qint64 LiveCleanup::liveGeneration() const
{
    return m_state->generation;
}

} // namespace quenmar
