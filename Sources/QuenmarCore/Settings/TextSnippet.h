#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include <QList>
#include <QString>
#include <QUuid>

namespace quenmar {

// A spoken snippet: saying the trigger inserts the text.
struct TextSnippet
{
    QUuid id;
    QString trigger;
    QString text;

    friend bool operator==(const TextSnippet &, const TextSnippet &); // texts by canonical equivalence

    void writeJson(Json::Writer &w) const;
    static TextSnippet readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
};

} // namespace quenmar
