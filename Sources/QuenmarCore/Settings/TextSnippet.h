#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

namespace quenmar {

// A spoken snippet: saying the trigger inserts the text.
struct TextSnippet
{
    QUuid id;
    QString trigger;
    QString text;

    friend bool operator==(const TextSnippet &, const TextSnippet &) = default;

    QJsonObject toJson() const;
    static TextSnippet fromJson(const QJsonValue &value);
};

} // namespace quenmar
