#pragma once

#include <QRegularExpression>
#include <QString>

#include <optional>

namespace quenmar::testing {

// The first word of the other desktop platform in a text a Linux user reads, if any: its maker
// and its places (also in lower case, as search words are written), its key symbols and key
// names, and Accessibility named as a permission. A field named "Command" (a voice command) or
// the lower-case system settings are Linux's own.
inline std::optional<QString> otherPlatformWord(const QString &text)
{
    static const QRegularExpression words(QStringLiteral(
        "\\b(Mac|macOS|Finder|Apple|iCloud|Safari|System Settings|System Preferences)\\b"
        "|(?i:keychain|\\bmacs?\\b|\\bapple\\b|\\bspotlight\\b|\\bdock\\b|\\bmenu bar\\b)"
        "|[\u2318\u2325\u2303\u21E7]|\U0001F310"
        "|\\b(Option|Command|Control|Fn|fn)(\\+|-[A-Z]| key\\b)"
        "|\\bRight Option\\b|\\bthe fn key\\b"
        "|\\bAccessibility\\b(?! switch| error)"));
    const QRegularExpressionMatch found = words.match(text);
    return found.hasMatch() ? std::optional(found.captured()) : std::nullopt;
}

} // namespace quenmar::testing
