#pragma once

#include "QuenmarNative/Dictation/DictationSessionHost.h"

#include "QuenmarCore/Speech/SpeechEvent.h"

#include <QObject>

#include <memory>

namespace quenmar {

// The dictation session: what it hears, its live text, its language check and its clock. It
// works on the records the model publishes, through the host.
class DictationSession : public QObject
{
    Q_OBJECT
public:
    explicit DictationSession(std::unique_ptr<DictationSessionHost> host, QObject *parent = nullptr);
    ~DictationSession() override;

    // The dictation key, the hands-free Esc, and the session's toggles.
    void modifierPressed();
    void modifierReleased(bool isTap);
    void modifierCancelled();
    void handsFreeEscape();
    void toggleDictation();
    void toggle();

    // Live speech and the clock.
    void receive(const SpeechEvent &event, QUuid session);
    void rebuildText();
    LiveSessionState::JoinedFinals joinedFinals(bool meeting) const;
    void detectLanguageIfNeeded();
    void applyLanguageSuggestion();
    void startClock(QUuid session);
    double uptimeSeconds() const;
    // Seconds since the session began listening.
    double sessionTime() const;

private:
    bool clockTick(QUuid session);

    std::unique_ptr<DictationSessionHost> m_host;
};

} // namespace quenmar
