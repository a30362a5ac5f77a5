#pragma once

#include "QuenmarNative/Dictation/RecordingBubblePresentation.h"
#include "QuenmarNative/Finishing/DictationCleanup.h"
#include "QuenmarNative/Finishing/DictationText.h"
#include "QuenmarNative/Finishing/DocumentCleanup.h"

#include "QuenmarCore/Concurrency/Clock.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

namespace LivePreview {

inline constexpr qsizetype chunkLimit = 160;
inline constexpr qsizetype tailLimit = 150;
inline constexpr double freshSeconds = 0.6;
inline constexpr double fadeSeconds = 0.62;
// A longer text is prepared and cut for the preview on a thread of its own, so that a long
// dictation's partial results do not wait on work that grows with everything said so far.
inline constexpr qsizetype backgroundCharacters = 4000;

// The sentences that fit the bubble, counted from the end by their trimmed length; a single
// longer last sentence becomes "…" and its end.
QList<LiveSentence> liveTail(const QList<LiveSentence> &sentences, qsizetype limit);

// When each corrected text was first shown this session; a corrected sentence is fresh for a
// moment after that.
struct Freshness
{
    QHash<QString, double> shown;
    QList<LiveSentence> mark(const QList<LiveSentence> &sentences, double now);
};

} // namespace LivePreview

// What the live cleanup reads of the session and calls on the application model.
class LiveCleanupHost
{
public:
    virtual ~LiveCleanupHost() = default;
    virtual QString livePhase() const = 0;
    virtual QString livePartial() const = 0;
    virtual std::optional<QUuid> liveSessionID() const = 0;
    // A dictation that is not an import and not being recovered.
    virtual bool liveDictation() const = 0;
    virtual bool liveCleanupOn() const = 0;
    virtual bool liveCloudRefinerActive() const = 0;
    virtual std::optional<QString> liveCleanupInput(const QString &text) const = 0;
    // The same preparation over the settings as they are now, callable on any thread; none keeps
    // every preparation on the main thread.
    using CleanupRules = std::function<std::optional<QString>(const QString &text)>;
    virtual CleanupRules liveCleanupRules() const { return {}; }
    virtual DictationTextContext liveTextContext() const = 0;
    virtual const CleanupEngines &liveEngines() const = 0;
    // Drops the destination's text context once it is gone (and then resets the documents).
    virtual void refreshLiveCleanupContext() = 0;
    virtual void liveSentencesChanged() = 0;
};

// The speculative cleanup while the user speaks, the live preview from the cleanup cache, and the
// lifecycle of the two cleanup documents. Main thread; previews, fades and change handlers hold it
// weakly and check the generation and the session after their last suspension.
class LiveCleanup
{
public:
    explicit LiveCleanup(LiveCleanupHost &host, const Clock &uptime = Clock::uptime(),
                         const Clock &continuous = Clock::continuous());
    ~LiveCleanup();

    void prepareDictationCleanup();
    void refreshLiveText();
    void resetCleanupDocuments();
    void stopCleanupRequests();
    void discardCleanupRequests();

    DictationCleanup &dictationCleanup();
    DictationCleanup &localCleanup();
    std::shared_ptr<DocumentCleanup> cloudDocument() const;
    std::shared_ptr<DocumentCleanup> localDocument() const;
    const QList<LiveSentence> &liveSentences() const;
    qint64 liveGeneration() const;
    // Awaited by every preview before it applies its result; tests hold previews back with it.
    std::function<QCoro::Task<>()> liveRefreshGate;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quenmar
