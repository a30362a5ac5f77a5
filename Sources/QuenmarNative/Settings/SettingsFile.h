#pragma once

#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/Store/SettingsFileMerge.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

// The settings file: the shareable preferences (dictionary, snippets, writing styles, language
// hints, the silence time-out) under a small header, moved between computers by hand.
namespace quenmar::SettingsFile {

inline constexpr qint64 maximumBytes = 2'100'000;
inline const QString suggestedName = QStringLiteral("Quenmar-settings.json");
inline const QString nameFilter = QStringLiteral("JSON (*.json)");
inline const QString notSettingsFileSentence = QStringLiteral("This is not a Quenmar settings file.");
inline const QString newerSentence =
    QStringLiteral("This settings file was made by a newer Quenmar. Update Quenmar first, then import it.");

// The file's bytes for these settings: pretty, sorted keys, upper-case ids.
QByteArray data(const NativeSettings &settings);

// A copy of `settings` with the file's preferences applied; throws a NativeIssue whose sentence
// is shown as it stands.
NativeSettings settings(const QByteArray &fromFile, const NativeSettings &applyingTo);

// What importing the file into `current` would change, after the same checks as `settings`.
SettingsFileMerge::Plan review(const QByteArray &fromFile, const NativeSettings &current);

// What the user chose, read without trusting it: opened without blocking, refused unless it is a
// regular file, and never more than one byte past the limit. Blocks on the disk only: run it off
// the main thread. Either the bytes or the sentence to show.
struct Read
{
    QByteArray data;
    std::optional<QString> failure;
};
Read readChosenFile(const QString &path);

} // namespace quenmar::SettingsFile

namespace quenmar {

// What an import of a reviewed file would change, as the import sheet shows it.
struct SettingsImportReview
{
    QUuid id;
    QByteArray data;
    SettingsFileMerge::Plan plan;
    bool signedIn = false;
};

} // namespace quenmar
