#pragma once

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarCore/Support/Date.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quenmar {

// The kept clips of chosen dictations as one zip with a manifest.json, both at its top level.
namespace DictationAudioExport {

struct Entry
{
    QUuid id;
    Date date;
    QString title;
    std::optional<QString> text;
    std::optional<QString> preview;
};

struct ManifestClip
{
    QString noteId;
    Date date;
    double durationSec = 0;
    QString title;
    QString file;
    std::optional<QString> text;
    std::optional<QString> preview;
    bool textComplete = false;
};

struct Manifest
{
    int version = 1;
    Date exportedAt;
    QList<ManifestClip> clips;
};

inline constexpr QLatin1StringView stagingPrefix{"quenmar-audio-export-"};

using Cancelled = std::function<bool()>;
using Progress = std::function<void(int done, int total)>;

// The private folder export staging uses: ExportStaging beside the clips' folder, on their volume.
QString stagingRoot(const DictationAudioStore &store);
QString fileName(const Entry &entry);
QByteArray encode(const Manifest &manifest);
// Links (or copies) the clips and writes the manifest into `folder`; returns how many entries were
// left out. Throws NativeIssue, SystemError or CancellationError.
int stage(const QList<Entry> &entries, const DictationAudioStore &store, const QString &folder, const Cancelled &cancelled,
          const Progress &progress = {});
// Stages, zips and puts the archive at `destination`; the destination is written only by a good
// archive, and staging never outlives the call.
void zip(const QList<Entry> &entries, const DictationAudioStore &store, const QString &destination, const Cancelled &cancelled);
void sweepStaleStaging(const DictationAudioStore &store, Date olderThan);

} // namespace DictationAudioExport

} // namespace quenmar
