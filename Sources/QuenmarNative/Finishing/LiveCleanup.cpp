#include "QuenmarNative/Finishing/LiveCleanup.h"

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
        const QString trimmed = Text::trimmed(host->livePartial());
        if (trimmed.isEmpty()) {
            cancelSpeculation();
            return;
        }
        const std::optional<QString> input = host->liveCleanupInput(trimmed);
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
                advance();
                sentences.clear();
                host->liveSentencesChanged();
            }
            return;
        }
        const QString trimmed = Text::trimmed(host->livePartial());
        if (trimmed.isEmpty())
            return;
        const QString text = host->liveCleanupInput(trimmed).value_or(trimmed);
        auto document = host->liveCloudRefinerActive() ? cloudDocument : localDocument;
        const std::optional<QUuid> session = host->liveSessionID();
        const qint64 request = advance();
        auto previewing = preview(weak_from_this(), document, text, request, session);
    }

    static QCoro::Task<> preview(std::weak_ptr<State> weak, std::shared_ptr<DocumentCleanup> document, QString text,
                                 qint64 request, std::optional<QUuid> session)
    {
        const QList<LiveSentence> result = document->preview(text, LivePreview::chunkLimit);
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
        if (!self || self->generation != request || self->host->liveSessionID() != session
            || !livePhase(self->host->livePhase()))
            co_return;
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
        advance();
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
