#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace quenmar {

// An application a voice command may open: on Linux, one desktop entry.
struct VoiceApplication
{
    QString id;   // the desktop-file ID, at most 256 characters, never empty
    QString name; // the untranslated name, at most 128 characters, never empty
    QUrl url;     // the desktop entry file
    friend bool operator==(const VoiceApplication &, const VoiceApplication &) = default;
};

// The grammar of one spoken command such as "Open Firefox": it names exactly one application or is
// refused with the sentence the voice controls page shows. Pure: it opens nothing.
namespace VoiceCommand {

inline constexpr qsizetype maximumBytes = 512;

inline const QString tooLongSentence = QStringLiteral("Say one short command, such as “Open Firefox”.");
inline const QString verbSentence = QStringLiteral("Start with “Open”, followed by an app name.");
inline const QString noBrowserSentence = QStringLiteral("Choose a default browser in the system settings first.");
inline const QString noMatchSentence = QStringLiteral("No matching app. Choose an app below or try its full name.");
inline const QString ambiguousSentence = QStringLiteral("More than one app has that name. Choose the app below.");

// Throws NativeIssue with one of the sentences above.
VoiceApplication resolve(const QString &text, const QList<VoiceApplication> &applications,
                         const std::optional<VoiceApplication> &browser);

} // namespace VoiceCommand

} // namespace quenmar
