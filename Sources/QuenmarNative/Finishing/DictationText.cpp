/*
 * Turns raw dictated words into the text to show and insert, with snippets, rule-based cleaning
 * and an optional rewrite by a cloud or on-device refiner. cleanupOperation() packs the chosen
 * route, its deadline and its document into one rewrite function that DictationCleanup can
 * schedule. cleanedDictationText() applies the rules first, then runs that rewrite and falls back
 * to the rule text when it fails, so its draft always has words in it to keep.
 * formattedDictationText() comes last: it applies spoken punctuation and paragraphs and puts the
 * snippets back in place of their markers.
 */
#include "QuenmarNative/Finishing/DictationText.h"

#include "QuenmarAudio/AudioDeadline.h"
#include "QuenmarCloud/OpenAITextRefiner.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/History/DictationParagraphs.h"
#include "QuenmarCore/Languages/CloudLanguagePolicy.h"
#include "QuenmarCore/Refinement/CleanupRejections.h"
#include "QuenmarCore/Refinement/TextRefinementPolicy.h"
#include "QuenmarCore/Store/DiagnosticsLog.h"
#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/CodingDictation.h"
#include "QuenmarCore/TextRules/RefinementChunks.h"
#include "QuenmarCore/TextRules/SpokenPunctuation.h"
#include "QuenmarCore/TextRules/TranscriptCleanup.h"

#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quenmar::DictationText {

namespace {

// What one chunk's rewrite needs, fixed when the operation is built.
struct ChunkInputs
{
    // Decides the route: when set, the chunk goes to the cloud and the on-device refiner below is
    // not tried, even after a failure. Falling back is left to the race in DictationCleanup.
    std::shared_ptr<CloudTextRefining> cloud;
    QList<PhraseCorrection> dictionary;
    std::optional<QString> context;
    WritingStyle style = WritingStyle::natural;
    bool coding = false;
    std::shared_ptr<TextRefining> refiner;
    std::function<QString()> status;
};

// Takes its inputs by value, so the coroutine frame owns them across suspensions. The order is
// cloud, on-device refiner, then a correction the policy can make by itself; with none of these it
// throws the status text.
QCoro::Task<QString> rewriteChunk(ChunkInputs in, QString key, std::stop_token stop)
{
    CleanupEvidence evidence(CloudLanguagePolicy::vocabulary(in.dictionary, key, in.context), in.context);
    if (in.cloud) {
        // One refiner per chunk; the account route never touches a transport of its own.
        const OpenAITextRefiner refiner(nullptr);
        // The callback holds its own share of the cloud refiner, so a request under way does not
        // depend on the session keeping it.
        OpenAITextRefiner::Send send = [cloud = in.cloud](QByteArray body) { return cloud->send(std::move(body)); };
        auto refining = refiner.refine(key, in.style, in.coding, std::move(evidence), false, std::move(send), stop);
        co_return co_await refining;
    }
    if (in.refiner && in.refiner->isAvailable()) {
        auto refining = in.refiner->refine(key, in.style, in.coding, std::move(evidence));
        co_return co_await refining;
    }
    // Works without a model, so some chunks still succeed where no refiner is available.
    if (auto corrected = TextRefinementPolicy::explicitCorrection(key))
        co_return *corrected;
    throw NativeIssue(in.status ? in.status() : u"On-device cleanup is not available."_s);
}

QCoro::Task<QString> runOperation(double deadline, std::shared_ptr<DocumentCleanup> document, ChunkInputs in,
                                  qsizetype chunkLimit, int parallelism, bool holdTail, const Clock *clock, QString text,
                                  std::stop_token stop)
{
    if (!check(document != nullptr, "a cleanup context names its documents"))
        throw NativeIssue(couldNotFinishNotice());
    CleanupRewrite rewrite = [in](QString key, std::stop_token token) {
        return rewriteChunk(in, std::move(key), std::move(token));
    };
    auto operation = [document, text, parallelism, chunkLimit, holdTail, rewrite](std::stop_token token) {
        return document->refine(text, parallelism, chunkLimit, holdTail, rewrite, token);
    };
    // The deadline covers the whole document, not each chunk, so a long text with many chunks gets
    // no extra time.
    auto bounded = withAudioDeadline(deadline, std::move(operation), stop, *clock);
    co_return co_await bounded;
}

QString rules(QStringView text, const NativeSettings &settings)
{
    QString cleaned =
        TranscriptCleanup::clean(text, settings.removeFillers, settings.dictionary, settings.codingDictation);
    // Commands are expanded after the general cleaning, so they are looked for in the cleaned
    // words and not in the raw ones.
    if (settings.codingDictation)
        cleaned = CodingDictation::expandCommands(cleaned);
    return cleaned;
}

DiagnosticsCleanupOutcome outcomeOf(DictationCleanupRejection rejection)
{
    switch (rejection) {
    case DictationCleanupRejection::invalidOutput:
        return DiagnosticsCleanupOutcome::invalidOutput;
    case DictationCleanupRejection::verbatimChange:
        return DiagnosticsCleanupOutcome::verbatimChange;
    case DictationCleanupRejection::numberChange:
        return DiagnosticsCleanupOutcome::numberChange;
    case DictationCleanupRejection::negationChange:
        return DiagnosticsCleanupOutcome::negationChange;
    case DictationCleanupRejection::meaningChange:
        return DiagnosticsCleanupOutcome::meaningChange;
    // Has no outcome of its own here and is counted as a plain failure.
    case DictationCleanupRejection::instructionConflict:
        return DiagnosticsCleanupOutcome::failed;
    }
    // Reached just for a value outside the enum. Leaving out a default case lets the compiler warn
    // when a new rejection is not handled above.
    return DiagnosticsCleanupOutcome::failed;
}

// Runs a rewrite and keeps its failure for the caller to read after a race.
QCoro::Task<QString> keepingFailure(DictationRewrite rewrite, std::shared_ptr<std::exception_ptr> failure, QString text,
                                    std::stop_token stop)
{
    try {
        auto rewriting = rewrite(std::move(text), std::move(stop));
        co_return co_await rewriting;
    } catch (...) {
        *failure = std::current_exception();
        // Thrown on after being stored, because the race must still see the primary fail in order
        // to turn to the backup.
        throw;
    }
}

// Two notices become one with a space between them, "A." and "B." giving "A. B."; a single one
// passes through, and none gives an empty result.
std::optional<QString> joined(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a && b)
        return *a + u' ' + *b;
    return a ? a : b;
}

} // namespace

QString couldNotFinishNotice()
{
    return u"Cleanup could not finish. Your words are kept."_s;
}

DictationRewrite cleanupOperation(const DictationTextContext &context, bool localOnly, bool speculative,
                                  const CleanupEngines &engines)
{
    std::shared_ptr<CloudTextRefining> cloud = localOnly ? nullptr : context.cloudRefiner;
    // On-device work gets the shorter of the two limits: with 30 s for local cleanup and 12 s for
    // refinement it stops at 12 s. The cloud route uses the refinement limit as it is.
    const double deadline = cloud ? engines.refinementDeadlineSeconds
                                  : std::min(engines.localCleanupSeconds, engines.refinementDeadlineSeconds);
    std::shared_ptr<DocumentCleanup> document = cloud ? context.cloudDocument : context.localDocument;
    const int parallelism = cloud ? 2 : 1;
    // Settings, style and evidence are copied now, so later changes to the context do not reach an
    // operation already built. Refresh the context before calling this function.
    ChunkInputs in{cloud,
                   context.settings.dictionary,
                   context.evidence.context(),
                   context.style,
                   context.settings.codingDictation,
                   engines.refiner,
                   engines.status};
    return [deadline, document, in, chunkLimit = context.chunkLimit, parallelism, speculative,
            clock = engines.clock](QString text, std::stop_token stop) {
        return runOperation(deadline, document, in, chunkLimit, parallelism, speculative, clock, std::move(text),
                            std::move(stop));
    };
}

std::optional<Personalization::SnippetEditingInput> snippetEditingInput(const QString &text, const NativeSettings &settings)
{
    // Both forms of each dictionary entry are handed over as reserved words, since rules() later
    // runs the dictionary over the text that comes back.
    QStringList reserving;
    for (const auto &entry : settings.dictionary) {
        reserving.append(entry.spoken);
        reserving.append(entry.written);
    }
    return Personalization::snippetEditingInput(text, settings.snippets, reserving);
}

// Prepares text the way the final cleanup does when snippets apply, so a job started on it can
// match the final text and be taken up. Nothing comes back when the words are all snippet or a
// step throws.
std::optional<QString> cleanupInput(const QString &text, const NativeSettings &settings)
{
    try {
        const auto snippet = snippetEditingInput(text, settings);
        if (snippet && !snippet->hasProse())
            return std::nullopt;
        return rules(snippet ? QStringView(snippet->text()) : QStringView(text), settings);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QCoro::Task<DictationTextDraft> cleanedDictationText(QString raw, QUuid session, bool fromRecovery,
                                                     DictationTextContext context, FinalCleanupHost &host,
                                                     std::stop_token stop)
{
    // Refers into the context held by this coroutine's own frame, so it stays valid across
    // suspensions. The host is a plain reference and must outlive the whole cleanup.
    const NativeSettings &settings = context.settings;
    const bool dictation = context.mode == CaptureMode::dictation;
    DictationTextDraft draft;
    if (dictation && context.applySnippets && !fromRecovery)
        draft.snippet = snippetEditingInput(raw, settings);
    // Text with a snippet and prose goes through the rules with markers in place; text that is all
    // snippet is expanded here and skips cleaning. Recovered text and other capture modes keep the
    // raw words.
    if (draft.snippet) {
        draft.cleansProse = draft.snippet->hasProse();
        draft.text = draft.cleansProse ? rules(draft.snippet->text(), settings) : draft.snippet->expanded();
    } else {
        draft.text = !dictation || fromRecovery ? raw : rules(raw, settings);
    }
    const Clock &uptime = host.uptimeClock();
    const Clock::Instant started = uptime.now();
    if (!draft.cleansProse || fromRecovery || !dictation || !settings.intelligentCleanup)
        co_return draft;
    const CleanupEngines &engines = host.engines();
    // No on-device model can ever run here and no cloud refiner serves the session: sentence
    // improvement is off, not failing, so no notice repeats on every dictation.
    if (!context.cloudRefiner && engines.unavailableForGood && engines.unavailableForGood())
        co_return draft;

    DiagnosticsLog *diagnostics = nullptr;
    if (context.live) {
        diagnostics = host.cleanupDiagnostics();
        // The refresh has to come before the three reads below, and those before
        // cleanupOperation(), which copies the evidence and the document pointer.
        host.refreshCleanupContext();
        context.evidence = host.activeCleanupEvidence();
        context.cloudDocument = host.cloudDocument();
        context.localDocument = host.localDocument();
    }
    const DictationRewrite primary = cleanupOperation(context, false, false, engines);
    // Remembered so that the destination can be compared once the rewrite is over.
    const std::optional<QString> expectedContext = context.evidence.context();
    const QString ruleText = draft.text;
    auto elapsed = [&uptime, started] {
        return qint64(std::chrono::duration<double, std::milli>(uptime.now() - started).count());
    };

    std::optional<QString> notice;
    QString improved;
    bool cloudRefined = false;
    // Shared because the primary's coroutine may still be running, and may store its failure,
    // after this function has returned.
    auto primaryFailure = std::make_shared<std::exception_ptr>();
    DiagnosticsCleanupOutcome outcome = DiagnosticsCleanupOutcome::used;
    std::exception_ptr failure;
    try {
        std::optional<QString> lengthNotice;
        // Splits the text just to find a passage that cannot be rewritten; the rewrite does its
        // own splitting. One such chunk is enough for the notice, and blank ones do not count.
        for (const auto &chunk : RefinementChunks::split(ruleText, DictationTextContext::importChunkLimit)) {
            if (!chunk.canRewrite() && !Text::trimmed(chunk.source).isEmpty()) {
                lengthNotice = u"Long protected passages were kept verbatim."_s;
                break;
            }
        }
        // With no cloud refiner the primary operation is already the on-device one, so there is
        // nothing to race and the scheduler can join a job begun while the user spoke.
        if (context.live && !context.cloudRefiner) {
            auto finishing = host.dictationCleanup().finish(ruleText, primary, stop);
            improved = co_await finishing;
            notice = lengthNotice;
        } else if (context.live) {
            const DictationRewrite backup = cleanupOperation(context, true, false, engines);
            const DictationRewrite cloud = [primary, primaryFailure](QString text, std::stop_token token) {
                return keepingFailure(primary, primaryFailure, std::move(text), std::move(token));
            };
            auto racing = host.dictationCleanup().finish(ruleText, cloud, host.localCleanup(), backup,
                                                         engines.refinementDeadlineSeconds, raceGraceSeconds, stop);
            const DictationCleanup::Selection selection = co_await racing;
            primaryFailure.reset(); // the race gave a text: later failures are the finish's own
            improved = selection.text;
            cloudRefined = !selection.usedBackup;
            notice = joined(lengthNotice, selection.notice());
            if (selection.notice())
                outcome = DiagnosticsCleanupOutcome::fallback;
        } else {
            // Outside a live session the rewrite runs directly, without the schedulers, so it
            // neither joins nor disturbs their jobs.
            auto cleaning = primary(ruleText, stop);
            improved = co_await cleaning;
            cloudRefined = context.cloudRefiner != nullptr;
            notice = lengthNotice;
        }
        if (expectedContext) {
            // A context that is gone counts as changed. The throw is caught below, so the user
            // keeps the rule text instead of a rewrite made for another place.
            const std::optional<QString> now = host.targetCleanupContext();
            if (!now || *now != *expectedContext)
                throw NativeIssue(u"The destination changed during sentence improvement."_s);
        }
        // A trial run whose result is dropped: a rewrite that lost a marker has to fail here,
        // while the rule text can still be used. The real replacement happens in
        // formattedDictationText().
        if (draft.snippet)
            (void)draft.snippet->restoring(improved); // every marker must have survived
    } catch (...) {
        // Cancellation ends up here too, so a stop during the rewrite gives a draft with the rule
        // text and a notice, not an exception.
        failure = std::current_exception();
    }

    const qint64 ruleLength = Text::graphemeCount(ruleText);
    if (!failure) {
        if (diagnostics)
            diagnostics->cleanup(session, ruleLength, Text::graphemeCount(improved), outcome, elapsed());
        draft.text = improved;
        draft.notice = notice;
        draft.cloudRefined = cloudRefined;
        co_return draft;
    }

    // Where no on-device engine can ever run, the backup's failure says nothing: the cloud's own
    // reason (a used-up allowance, say) is the one the user can act on.
    if (primaryFailure && *primaryFailure && engines.unavailableForGood && engines.unavailableForGood())
        failure = *primaryFailure;
    DiagnosticsCleanupOutcome failed = DiagnosticsCleanupOutcome::failed;
    QString sentence = couldNotFinishNotice();
    try {
        std::rethrow_exception(failure);
    } catch (const UsageLimitReached &limit) {
        // Building the localized message can itself throw, and the plain description then takes
        // its place.
        try {
            sentence = limit.message(QLocale(), false);
        } catch (const Error &) {
            sentence = limit.localizedDescription();
        }
    } catch (const DictationCleanupRejectionError &refusal) {
        failed = outcomeOf(refusal.rejection());
        sentence = CleanupRejection::message(refusal.rejection()) + u" Original wording was kept."_s;
    } catch (...) {
    }
    // The rule length is logged for both sides because the text stays as the rules left it.
    if (diagnostics)
        diagnostics->cleanup(session, ruleLength, ruleLength, failed, elapsed());
    draft.text = ruleText;
    draft.notice = sentence;
    co_return draft;
}

FormattedDictationText formattedDictationText(const DictationTextDraft &draft, bool fromRecovery,
                                              const DictationTextContext &context)
{
    FormattedDictationText result;
    // Other capture modes get the same unformatted text for display and for insertion.
    if (context.mode != CaptureMode::dictation) {
        result = {draft.text, draft.text};
    } else {
        QString text = draft.text;
        // Every text no cloud refiner rewrote still holds its spoken marks, a failed cleanup's too.
        if (draft.cleansProse && !fromRecovery && context.applySpokenPunctuation && !draft.cloudRefined
            && context.settings.spokenPunctuation)
            text = SpokenPunctuation::apply(text);
        result.insertText = text;
        // Paragraphs go into the displayed text alone; insertText keeps the words without them. A
        // text that is all snippet is left as it was expanded.
        result.text = draft.cleansProse ? DictationParagraphs::format(text) : text;
    }
    // Snippets return after punctuation and paragraphs are done, so their stored contents are not
    // changed by either step.
    if (draft.snippet && draft.snippet->hasProse()) {
        result.text = draft.snippet->restoring(result.text);
        result.insertText = draft.snippet->restoring(result.insertText);
    }
    return result;
}

} // namespace quenmar::DictationText
