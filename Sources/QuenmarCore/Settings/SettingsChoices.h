#pragma once

#include "QuenmarCore/Support/StringEnum.h"

#include <QString>

namespace quenmar {

// The tone sentence cleanup is asked to write in.
enum class WritingStyle { natural, casual, formal, concise };
template<>
struct EnumTable<WritingStyle>
{
    static constexpr std::array cases{
        EnumCase<WritingStyle>{WritingStyle::natural, "natural", "Natural"},
        EnumCase<WritingStyle>{WritingStyle::casual, "casual", "Casual"},
        EnumCase<WritingStyle>{WritingStyle::formal, "formal", "Formal"},
        EnumCase<WritingStyle>{WritingStyle::concise, "concise", "Concise"},
    };
};
// The sentence given to the cleanup model for the style.
QString instruction(WritingStyle style);

// The key that starts dictation. Linux hears the `fn` choice as Right Ctrl; the raw values stay.
enum class DictationModifier { fn, rightOption, disabled };
template<>
struct EnumTable<DictationModifier>
{
    static constexpr std::array cases{
        EnumCase<DictationModifier>{DictationModifier::fn, "fn", "Right Ctrl"},
        EnumCase<DictationModifier>{DictationModifier::rightOption, "rightOption", "Right Alt"},
        EnumCase<DictationModifier>{DictationModifier::disabled, "disabled", "Off — use Ctrl+Shift+Space"},
    };
};
// The key as hints and the recording bubble name it.
QString shortcutLabel(DictationModifier modifier);

// The key combination that rewrites the selected text by voice.
enum class RewriteShortcut { off, commandShiftR, controlOptionR };
template<>
struct EnumTable<RewriteShortcut>
{
    static constexpr std::array cases{
        EnumCase<RewriteShortcut>{RewriteShortcut::off, "off", "Off"},
        EnumCase<RewriteShortcut>{RewriteShortcut::commandShiftR, "commandShiftR", "Ctrl+Shift+R"},
        EnumCase<RewriteShortcut>{RewriteShortcut::controlOptionR, "controlOptionR", "Ctrl+Alt+R"},
    };
};

// How the dictation key behaves.
enum class ShortcutMode { automatic, hold, toggle };
template<>
struct EnumTable<ShortcutMode>
{
    static constexpr std::array cases{
        EnumCase<ShortcutMode>{ShortcutMode::automatic, "automatic", "Automatic"},
        EnumCase<ShortcutMode>{ShortcutMode::hold, "hold", "Hold to talk"},
        EnumCase<ShortcutMode>{ShortcutMode::toggle, "toggle", "Tap to start and stop"},
    };
};
// Whether releasing the dictation key leaves the recording running; `quick` is a tap.
bool releaseKeepsRecording(ShortcutMode mode, bool quick);

// Where speech recognition (and, in the settings, sentence cleanup) runs.
enum class SpeechProvider { onDevice, openAI };
template<>
struct EnumTable<SpeechProvider>
{
    static constexpr std::array cases{
        EnumCase<SpeechProvider>{SpeechProvider::onDevice, "onDevice", "On this computer"},
        EnumCase<SpeechProvider>{SpeechProvider::openAI, "openAI", "Quenmar · online"},
    };
};

// How meetings are recorded.
enum class MeetingRecordingMode { live, recoverable };
template<>
struct EnumTable<MeetingRecordingMode>
{
    static constexpr std::array cases{
        EnumCase<MeetingRecordingMode>{MeetingRecordingMode::live, "live", "Live transcript"},
        EnumCase<MeetingRecordingMode>{MeetingRecordingMode::recoverable, "recoverable", "Recoverable recording"},
    };
};

// Who transcribes a recorded meeting. `online` keeps its historical stored text.
enum class MeetingTranscriptionProvider { onDevice, online };
template<>
struct EnumTable<MeetingTranscriptionProvider>
{
    static constexpr std::array cases{
        EnumCase<MeetingTranscriptionProvider>{MeetingTranscriptionProvider::onDevice, "onDevice", "On-device · source labels"},
        EnumCase<MeetingTranscriptionProvider>{MeetingTranscriptionProvider::online, "assemblyAI", "Online · speaker identification"},
    };
};

} // namespace quenmar
