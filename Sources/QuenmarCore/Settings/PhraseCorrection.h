#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

namespace quenmar {

// One entry of the personal dictionary: a phrase as recognised and the form to write instead.
struct PhraseCorrection
{
    QUuid id;
    QString spoken;
    QString written;

    friend bool operator==(const PhraseCorrection &, const PhraseCorrection &) = default;

    QJsonObject toJson() const;
    static PhraseCorrection fromJson(const QJsonValue &value);
};

} // namespace quenmar
