/*
 * Picks the engine that cleans a draft and builds the function that runs it. cloud and onDevice
 * each bind their own refiner call to the coding flag and evidence, then hand it to chunked, which
 * turns it into a function of text and style. Each run of that function makes a new
 * DocumentCleanup, which calls back with one chunk at a time per parallel slot. The lambdas
 * capture by value, so the returned function does not depend on its maker's locals.
 */
#include "QuenmarNative/Finishing/ScratchpadRewrite.h"

#include "QuenmarNative/Finishing/DocumentCleanup.h"
#include "QuenmarNative/Base/TextRefining.h"

#include "QuenmarCloud/OpenAITextRefiner.h"

namespace quenmar::ScratchpadRewrite {

namespace {

// The text and the callback come in by value because the coroutine outlives the call that starts
// it. The cleanup sits in the same frame, alive until the whole text is back.
QCoro::Task<QString> cleanInChunks(QString text, WritingStyle style, int parallelism, Chunk chunk)
{
    DocumentCleanup cleanup;
    CleanupRewrite perChunk = [style, chunk](QString key, std::stop_token stop) {
        return chunk(std::move(key), style, stop);
    };
    auto refining = cleanup.refine(std::move(text), parallelism, chunkLimit, false, std::move(perChunk));
    QString cleaned = co_await refining;
    co_return cleaned;
}

QCoro::Task<QString> cloudChunk(QString chunk, WritingStyle style, bool coding, CleanupEvidence evidence, Send send,
                                std::stop_token stop)
{
    // The account route never uses the refiner's own transport.
    const OpenAITextRefiner refiner{std::shared_ptr<CloudHTTPTransport>()};
    OpenAITextRefiner::Send through = [send, stop](QByteArray body) { return send(std::move(body), stop); };
    auto refining = refiner.refine(std::move(chunk), style, coding, std::move(evidence), false, std::move(through), stop);
    QString cleaned = co_await refining;
    co_return cleaned;
}

QCoro::Task<QString> onDeviceChunk(QString chunk, WritingStyle style, bool coding, CleanupEvidence evidence,
                                   std::shared_ptr<TextRefining> refiner)
{
    auto refining = refiner->refine(std::move(chunk), style, coding, std::move(evidence));
    QString cleaned = co_await refining;
    co_return cleaned;
}

} // namespace

Engine engine(const NativeSettings &settings)
{
    // A provider other than openAI falls to the on-device engine.
    return settings.effectiveCleanupProvider() == SpeechProvider::openAI ? Engine::cloud : Engine::onDevice;
}

ScratchpadController::Rewrite chunked(int parallelism, Chunk chunk)
{
    return [parallelism, chunk](QString text, WritingStyle style) {
        return cleanInChunks(std::move(text), style, parallelism, chunk);
    };
}

ScratchpadController::Rewrite cloud(Send send, bool coding, CleanupEvidence evidence)
{
    return chunked(cloudParallelism, [send, coding, evidence](QString chunk, WritingStyle style, std::stop_token stop) {
        return cloudChunk(std::move(chunk), style, coding, evidence, send, stop);
    });
}

ScratchpadController::Rewrite onDevice(std::shared_ptr<TextRefining> refiner, bool coding, CleanupEvidence evidence)
{
    // The stop token is left unnamed because onDeviceChunk passes none on, so a stop request does
    // not reach the refiner.
    return chunked(onDeviceParallelism, [refiner, coding, evidence](QString chunk, WritingStyle style, std::stop_token) {
        return onDeviceChunk(std::move(chunk), style, coding, evidence, refiner);
    });
}

} // namespace quenmar::ScratchpadRewrite
