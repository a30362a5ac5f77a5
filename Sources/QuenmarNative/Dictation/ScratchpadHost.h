#pragma once

#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCore/Settings/NativeSettings.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace quenmar {

// The Notepad's view of the model: whether its dictation may start or hear now, the settings and
// cloud options it dictates with, and the rewrite engine the settings choose.
class ScratchpadHost
{
public:
    using Rewrite = std::function<QCoro::Task<QString>(QString text, WritingStyle style)>;

    virtual ~ScratchpadHost() = default;

    virtual bool hidden() const = 0;
    virtual bool shutdownRequested() const = 0;
    virtual bool updateInstallationPending() const = 0;
    // The Notepad hears dictation only while one of its two pages shows and nothing else is under way.
    virtual bool mayListen() const = 0;
    virtual bool canStartDictation() const = 0;
    virtual const NativeSettings &settings() const = 0;
    // Throws the sentence that refuses the cloud recogniser.
    virtual std::optional<CloudSpeechOptions> cloudOptions(const NativeSettings &settings) = 0;
    // The rewrite these settings choose; throws the sentence that refuses it.
    virtual Rewrite rewriteOperation(const NativeSettings &settings) = 0;
    virtual void setError(std::optional<QString> error) = 0;
};

} // namespace quenmar
