#include "QuenmarCore/Settings/SettingsChoices.h"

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
    return {};
}

QString shortcutLabel(DictationModifier modifier)
{
    switch (modifier) {
    case DictationModifier::fn:
        return QStringLiteral("Fn");
    case DictationModifier::rightOption:
        return QStringLiteral("Right Option");
    case DictationModifier::disabled:
        return QStringLiteral("⌘ ⇧ Space");
    }
    return {};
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
    return false;
}

} // namespace quenmar
