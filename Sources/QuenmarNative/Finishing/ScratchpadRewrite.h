#pragma once

#include "QuenmarNative/Dictation/ScratchpadController.h"

#include "QuenmarCore/Refinement/CleanupEvidence.h"
#include "QuenmarCore/Settings/NativeSettings.h"

#include <QByteArray>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <stop_token>

namespace quenmar {

class TextRefining;

// Which engine rewrites the Notepad and how: the account's cloud cleanup, two chunks in flight,
// or the on-device model, one at a time. Every rewrite cleans through a fresh chunked cleanup, so
// nothing one rewrite learned is reused by the next.
namespace ScratchpadRewrite {

inline constexpr qsizetype chunkLimit = 3000;
inline constexpr int cloudParallelism = 2;
inline constexpr int onDeviceParallelism = 1;

enum class Engine { cloud, onDevice };
// The cleanup provider, else the speech provider.
Engine engine(const NativeSettings &settings);

// One request body through the account's AI relay to its response body.
using Send = std::function<QCoro::Task<QByteArray>(QByteArray body, std::stop_token stop)>;
// What a rewrite runs chunk by chunk; the draft's whole text in, the whole cleaned text out.
using Chunk = std::function<QCoro::Task<QString>(QString chunk, WritingStyle style, std::stop_token stop)>;

ScratchpadController::Rewrite cloud(Send send, bool coding, CleanupEvidence evidence);
ScratchpadController::Rewrite onDevice(std::shared_ptr<TextRefining> refiner, bool coding, CleanupEvidence evidence);
// The chunking shared by both: `parallelism` calls of `chunk` at most, the last sentence cleaned too.
ScratchpadController::Rewrite chunked(int parallelism, Chunk chunk);

} // namespace ScratchpadRewrite

} // namespace quenmar
