/*
 * Turns settings choices into the tone sentence for cleanup, the key name shown to the user and
 * the decision on key release. Each function is a pure switch over its enum.
 */
#include "QuenmarCore/Settings/SettingsChoices.h"

#include "QuenmarCore/Support/Check.h"

namespace quenmar {

QString instruction(WritingStyle style)
{
    switch (style) {
    case WritingStyle::natural:
        return QStringLiteral("Use a natural tone with standard capitalization and punctuation.");
    case WritingStyle::casual:
        return QStringLiteral("Use a conversational tone and relaxed punctuation while preserving every fact and detail.");
    case WritingStyle::formal:
        return QStringLiteral("Use a professional tone with complete sentences, standard capitalization, and punctuation.");
    case WritingStyle::concise:
        return QStringLiteral("Remove redundant wording only when all facts and details remain intact. Do not summarize or omit information.");
    }
    // Reached only by a value outside the named styles, such as a bad cast. Without a default
    // label a compiler can warn about a style that lacks a case.
    return impossibleCase("every writing style has an instruction", QString());
}

QString shortcutLabel(DictationModifier modifier)
{
    switch (modifier) {
    case DictationModifier::fn:
        return QStringLiteral("Right Ctrl");
    case DictationModifier::rightOption:
        return QStringLiteral("Right Alt");
    // Differs from the choice's title in EnumTable, which begins with "Off": a hint needs just the
    // keys that still work.
    case DictationModifier::disabled:
        return QStringLiteral("Ctrl+Shift+Space");
    }
    return impossibleCase("every dictation key has a label", QString());
}

bool releaseKeepsRecording(ShortcutMode mode, bool quick)
{
    switch (mode) {
    case ShortcutMode::automatic:
        return quick; // a tap starts hands-free dictation; holding and releasing finishes it
    case ShortcutMode::hold:
        return false;
    case ShortcutMode::toggle:
        return true;
    }
    return impossibleCase("every shortcut mode decides on release", false);
}

} // namespace quenmar
