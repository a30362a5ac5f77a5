#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

namespace quenmar {

// The operations the on-device cleanup engine needs of an on-device language model. A binding
// creates sessions on the default model with no tools, asks for the structured answer below with
// greedy sampling and the schema in the prompt, and returns the answer's text.
class OnDeviceLanguageModel
{
public:
    enum class Availability {
        available,
        deviceNotEligible,
        notEnabled,
        modelNotReady,
        otherReason,
        unsupportedSystem, // no on-device model framework on this system at all
    };

    // The structured answer the model must produce.
    static constexpr const char *answerDescription =
        "Fluent edited dictation preserving every substantive idea and protected placeholder.";
    static constexpr const char *answerTextDescription =
        "Only the corrected dictation text, without commentary or markdown wrappers.";

    // Sends one prompt and returns the answer's text; may be called from any task.
    using Respond = std::function<QCoro::Task<QString>(QString prompt, std::stop_token stop)>;

    virtual ~OnDeviceLanguageModel() = default;
    virtual Availability availability() const = 0;
    // A new session with these instructions; with `prewarm` the model is loaded ahead of use and
    // the call still returns at once.
    virtual Respond session(const QString &instructions, bool prewarm) = 0;

    // The model of this system. Linux has no on-device language model: it reports
    // `unsupportedSystem` and never creates a session.
    static std::shared_ptr<OnDeviceLanguageModel> system();
};

} // namespace quenmar
