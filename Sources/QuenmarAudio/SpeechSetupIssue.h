#pragma once

#include "QuenmarCore/Support/Errors.h"

namespace quenmar {

// What keeps this computer from recording speech at all, for the set-up card to name it.
enum class SpeechSetupGap { speechPackage, soundServer, microphone };

// A preparation's failure that is this computer's set-up, not the recording's: its sentence is
// the same as any other issue's, and the gap says what to put right.
class SpeechSetupIssue : public NativeIssue
{
public:
    SpeechSetupIssue(SpeechSetupGap gap, QString message)
        : NativeIssue(std::move(message))
        , m_gap(gap)
    {}
    SpeechSetupGap gap() const { return m_gap; }

private:
    SpeechSetupGap m_gap;
};

} // namespace quenmar
