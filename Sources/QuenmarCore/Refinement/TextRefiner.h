#pragma once

#include "QuenmarCore/Refinement/CleanupEvidence.h"
#include "QuenmarCore/Refinement/OnDeviceLanguageModel.h"
#include "QuenmarCore/Settings/SettingsChoices.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar {

// The on-device cleanup engine: spoken corrections, literal protection, the model's request and
// the acceptance guard around one on-device language model. A cleanup either returns text the
// guard accepted or throws; it never returns the model's raw answer, and the caller keeps the
// original text on every failure. Use it on its owner's thread: a refine gives the engine up only
// while it awaits the model, and it takes the prepared session out first, so no session serves
// two cleanups.
class TextRefiner
{
public:
    explicit TextRefiner(std::shared_ptr<OnDeviceLanguageModel> model = OnDeviceLanguageModel::system());

    bool isAvailable() const;
    // The sentence for the model's current availability.
    QString status() const;
    static QString statusSentence(OnDeviceLanguageModel::Availability availability);

    // Prepares a session for the next cleanup with this style and coding flag; reports nothing.
    void prewarm(WritingStyle style, bool coding);
    // Whether a session is prepared, and for what (for the settings page and tests).
    bool isWarmed(WritingStyle style, bool coding) const;

    // The accepted, cleaned text. Throws CancellationError once stop is requested (also when the
    // answer arrives after it), the input sentence, the guard's sentences, the status sentence
    // when no model can be used, or the model's own error.
    QCoro::Task<QString> refine(QString text, WritingStyle style, bool coding, CleanupEvidence evidence,
                                std::stop_token stop = {});

    static QString prompt(const QString &requestText);

private:
    struct Warmed
    {
        WritingStyle style;
        bool coding;
        OnDeviceLanguageModel::Respond respond;
    };

    OnDeviceLanguageModel::Respond responder(WritingStyle style, bool coding, bool prewarm);

    std::shared_ptr<OnDeviceLanguageModel> m_model;
    std::optional<Warmed> m_warmed;
};

} // namespace quenmar
