#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/Support/Date.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace quenmar {

// The generated summary saved with a dictation, with the fingerprint of the text it summarises.
struct DictationSummary
{
    static constexpr qsizetype maximumTextLength = 32000; // UTF-16 units
    static constexpr qsizetype maximumModelLength = 200;  // UTF-16 units

    QString text;
    QString sourceTextHash;
    QString model;
    Date generatedAt;

    // The system's one text fingerprint: lower-case hexadecimal SHA-256 of the UTF-8 bytes.
    static QString digest(QStringView text);

    bool isCurrent(QStringView dictationText) const { return sourceTextHash == digest(dictationText); }
    void validate() const;

    void writeJson(Json::Writer &w) const;
    static DictationSummary readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
    friend bool operator==(const DictationSummary &, const DictationSummary &); // texts by canonical equivalence
};

} // namespace quenmar
