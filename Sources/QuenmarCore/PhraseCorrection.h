#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

namespace quenmar {

// One personal-dictionary entry: a phrase as recognition hears it and the form to write instead.
struct PhraseCorrection
{
    QUuid id;
    QString spoken;
    QString written;

    // All three keys are required and always written.
    QJsonObject toJson() const;
    static PhraseCorrection fromJson(const QJsonValue &value);

    friend bool operator==(const PhraseCorrection &, const PhraseCorrection &) = default;
};

} // namespace quenmar
