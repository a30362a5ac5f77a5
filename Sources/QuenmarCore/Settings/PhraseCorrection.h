#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include <QList>
#include <QString>
#include <QUuid>

namespace quenmar {

// One entry of the personal dictionary: a phrase as recognised and the form to write instead.
struct PhraseCorrection
{
    QUuid id;
    QString spoken;
    QString written;

    friend bool operator==(const PhraseCorrection &, const PhraseCorrection &); // texts by canonical equivalence

    void writeJson(Json::Writer &w) const;
    static PhraseCorrection readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
};

} // namespace quenmar
