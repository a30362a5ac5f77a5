#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include <QList>
#include <QMap>
#include <QString>

namespace quenmar {

// The cleaned wording of a meeting's readable paragraphs. The fingerprint and the keys belong to
// the meeting polishing that fills the cache; the record only carries them, compared as is.
struct ParagraphCleanupCache
{
    QString fingerprint;
    QMap<QString, QString> entries;

    void writeJson(Json::Writer &w) const;
    static ParagraphCleanupCache readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
    friend bool operator==(const ParagraphCleanupCache &, const ParagraphCleanupCache &); // texts by canonical equivalence
};

} // namespace quenmar
