#pragma once

#include "QuenmarNative/Finishing/DictationCleanup.h"
#include "QuenmarNative/Finishing/DocumentCleanup.h"
#include "QuenmarNative/Base/TextRefining.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/Refinement/CleanupEvidence.h"
#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/TextRules/SnippetEditingInput.h"

#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

class DiagnosticsLog;

// The inputs of one dictation's sentence cleanup, copied from the session when read.
struct DictationTextContext
{
    static constexpr qsizetype liveChunkLimit = 160;
    static constexpr qsizetype importChunkLimit = 3000;

    CaptureMode mode = CaptureMode::dictation;
    NativeSettings settings;
    WritingStyle style = WritingStyle::natural;
    std::shared_ptr<CloudTextRefining> cloudRefiner; // present when the session cleans through the account
    CleanupEvidence evidence;
    bool applySnippets = true;
    bool applySpokenPunctuation = true;
    bool live = true;
    qsizetype chunkLimit = liveChunkLimit;
    // Held by reference: operations built from the context write into these documents.
    std::shared_ptr<DocumentCleanup> cloudDocument;
    std::shared_ptr<DocumentCleanup> localDocument;
};

// What cleanup operations use of the application besides one dictation's context.
struct CleanupEngines
{
    std::shared_ptr<TextRefining> refiner; // on the device
    // The on-device engine's sentence for why it cannot clean now.
    std::function<QString()> status;
    // The engine cannot run on this computer at all (not a passing "not ready").
    std::function<bool()> unavailableForGood;
    double refinementDeadlineSeconds = 8.0;
    double localCleanupSeconds = 2.5;
    const Clock *clock = &Clock::continuous();
};

// The result of the final cleanup of a dictation.
struct DictationTextDraft
{
    QString text;
    std::optional<Personalization::SnippetEditingInput> snippet;
    bool cleansProse = true;
    std::optional<QString> notice;
    // The text is what a cloud refiner returned: it already turned spoken marks into punctuation.
    bool cloudRefined = false;
};

struct FormattedDictationText
{
    QString text;       // saved to history, in paragraphs
    QString insertText; // inserted into the destination
};

// What the final cleanup of a live dictation reads and changes of the application model.
class FinalCleanupHost
{
public:
    virtual ~FinalCleanupHost() = default;
    virtual const CleanupEngines &engines() const = 0;
    // The diagnostics log when history is on, else none.
    virtual DiagnosticsLog *cleanupDiagnostics() const = 0;
    // May drop the destination's text context, cancel the speculative cleanups and replace the documents.
    virtual void refreshCleanupContext() = 0;
    virtual CleanupEvidence activeCleanupEvidence() const = 0;
    virtual std::shared_ptr<DocumentCleanup> cloudDocument() const = 0;
    virtual std::shared_ptr<DocumentCleanup> localDocument() const = 0;
    virtual std::optional<QString> targetCleanupContext() = 0;
    virtual DictationCleanup &dictationCleanup() = 0;
    virtual DictationCleanup &localCleanup() = 0;
    virtual const Clock &uptimeClock() const = 0;
};

namespace DictationText {

inline constexpr double raceGraceSeconds = 1.5;

// Turns a context into the sentence cleanup of a whole text: chunked through the context's
// documents, cloud or on-device, under the matching deadline.
DictationRewrite cleanupOperation(const DictationTextContext &context, bool localOnly, bool speculative,
                                  const CleanupEngines &engines);

// Snippet protection with the dictionary's phrases reserved; throws what the preparation throws.
std::optional<Personalization::SnippetEditingInput> snippetEditingInput(const QString &text, const NativeSettings &settings);

// The rule-based text the final cleanup of the same dictation starts from; none when there is
// nothing to improve or a rule fails.
std::optional<QString> cleanupInput(const QString &text, const NativeSettings &settings);

// The final cleanup: rules, then sentence improvement whose every failure keeps the rule-cleaned
// text with a notice. Throws only what the rules throw.
QCoro::Task<DictationTextDraft> cleanedDictationText(QString raw, QUuid session, bool fromRecovery,
                                                     DictationTextContext context, FinalCleanupHost &host,
                                                     std::stop_token stop = {});

// The saved text and the text to insert; throws when a snippet body cannot be put back.
FormattedDictationText formattedDictationText(const DictationTextDraft &draft, bool fromRecovery,
                                              const DictationTextContext &context);

QString couldNotFinishNotice();

} // namespace DictationText

} // namespace quenmar
