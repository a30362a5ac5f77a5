#pragma once

#include "QuenmarCore/Support/StringEnum.h"

namespace quenmar {

// The kind of a recording and of a saved record.
enum class CaptureMode { dictation, meeting };
template<>
struct EnumTable<CaptureMode>
{
    static constexpr std::array cases{
        EnumCase<CaptureMode>{CaptureMode::dictation, "dictation", "Dictation"},
        EnumCase<CaptureMode>{CaptureMode::meeting, "meeting", "Meeting notes"},
    };
};

// The audio source a piece of speech came from.
enum class AudioChannel { microphone, system };
template<>
struct EnumTable<AudioChannel>
{
    static constexpr std::array cases{
        EnumCase<AudioChannel>{AudioChannel::microphone, "microphone", "Microphone"},
        EnumCase<AudioChannel>{AudioChannel::system, "system", "Meeting audio"},
    };
};

} // namespace quenmar
