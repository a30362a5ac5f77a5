#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

namespace quenmar {

// The cleaned wording of a meeting's readable paragraphs. The fingerprint and the keys belong to
// the meeting polishing that fills the cache; the record only carries them, compared as is.
struct ParagraphCleanupCache
{
    QString fingerprint;
    QMap<QString, QString> entries;

    QJsonObject toJson() const;
    static ParagraphCleanupCache fromJson(const QJsonValue &value);
    friend bool operator==(const ParagraphCleanupCache &, const ParagraphCleanupCache &) = default;
};

} // namespace quenmar
