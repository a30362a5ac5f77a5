/*
 * Keeps the marks as JSON entries of id, sentence and a fingerprint of the recording's tracks.
 * mark() and load() both read the whole list, change it and write it back, so two of them must not
 * overlap.
 */
#include "QuenmarNative/Meetings/UnreadableRecordings.h"

#include "QuenmarCore/Support/JsonCoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>

namespace quenmar::UnreadableRecordings {

namespace {

// Each track's name, size and time of its last change: what a restored or replaced track changes.
QString tracksOf(const QString &recordingFolder)
{
    // Two tracks give a text like a.wav:900:17/b.wav:450:18. Sorting by name keeps it the same for
    // an unchanged folder; a folder without tracks gives an empty text.
    QStringList tracks;
    const QFileInfoList files =
        QDir(recordingFolder).entryInfoList({QStringLiteral("*.wav")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &file : files)
        tracks.append(file.fileName() + u':' + QString::number(file.size()) + u':'
                      + QString::number(file.lastModified().toMSecsSinceEpoch()));
    return tracks.join(u'/');
}

QString recordingFolder(const QString &folder, const QUuid &id)
{
    return folder + u'/' + Json::uuidText(id);
}

QJsonArray read(const QString &folder)
{
    // A missing or damaged file also ends as an empty list, which means no marks.
    QFile file(folder + u'/' + QLatin1StringView(fileName));
    // A mark file is a few lines; anything larger is not ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("recordings")).toArray();
}

void write(const QString &folder, const QJsonArray &recordings)
{
    const QString path = folder + u'/' + QLatin1StringView(fileName);
    if (recordings.isEmpty()) {
        QFile::remove(path);
        return;
    }
    // QSaveFile replaces the old file at commit(), so a write that fails before then leaves the
    // earlier marks in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("recordings"), recordings}})
                   .toJson(QJsonDocument::Compact));
    file.commit();
}

std::optional<QUuid> idOf(const QJsonObject &entry)
{
    return Json::parseUuid(entry.value(QStringLiteral("id")).toString());
}

} // namespace

void mark(const QString &folder, const QUuid &id, const QString &sentence)
{
    if (!QFileInfo(folder).isDir())
        return;
    // An older mark of the same recording is left out, so the new one replaces it. Entries without
    // a readable id pass here and are dropped by load().
    QJsonArray kept;
    for (const QJsonValue &value : read(folder))
        if (idOf(value.toObject()) != id)
            kept.append(value);
    kept.append(QJsonObject{{QStringLiteral("id"), Json::uuidText(id)},
                            {QStringLiteral("sentence"), sentence},
                            {QStringLiteral("tracks"), tracksOf(recordingFolder(folder, id))}});
    write(folder, kept);
}

QHash<QUuid, QString> load(const QString &folder, const QSet<QUuid> &present)
{
    const QJsonArray stored = read(folder);
    QJsonArray kept;
    QHash<QUuid, QString> marks;
    for (const QJsonValue &value : stored) {
        const QJsonObject entry = value.toObject();
        const std::optional<QUuid> id = idOf(entry);
        const QString sentence = entry.value(QStringLiteral("sentence")).toString();
        // One failed test is enough to forget a mark: no valid id, recording not present, no
        // sentence, or changed tracks.
        if (!id || !present.contains(*id) || sentence.isEmpty()
            || entry.value(QStringLiteral("tracks")).toString() != tracksOf(recordingFolder(folder, *id)))
            continue;
        marks.insert(*id, sentence);
        kept.append(entry);
    }
    // A load that drops nothing leaves the file untouched.
    if (kept.size() != stored.size())
        write(folder, kept);
    return marks;
}

} // namespace quenmar::UnreadableRecordings
