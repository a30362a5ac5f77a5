#pragma once

#include "QuenmarCore/Settings/PhraseCorrection.h"
#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace quenmar::Personalization {

enum class DictionaryImportFormat { text, csv, json };

struct DictionaryImportEntry
{
    QString spoken;  // trimmed, NFC
    QString written; // trimmed, NFC

    void writeJson(Json::Writer &w) const;
    static DictionaryImportEntry readJson(const Json::Value &value);
    friend bool operator==(const DictionaryImportEntry &, const DictionaryImportEntry &); // texts by canonical equivalence
};

struct DictionaryImportPreview
{
    QList<DictionaryImportEntry> entries; // new entries, in input order
    qsizetype duplicates = 0;             // items the dictionary already held with the same spelling
    friend bool operator==(const DictionaryImportPreview &, const DictionaryImportPreview &) = default;
};

inline constexpr qsizetype maximumImportBytes = 131'072;
inline constexpr qsizetype maximumImportItems = 1000;
inline constexpr qsizetype maximumPhraseLength = 200; // UTF-16 units
inline constexpr qsizetype maximumDictionaryEntries = 500;

// Parses pasted text or a file (one word per line, CSV with a spoken,written header, or a JSON
// array of words and {spoken, written} objects) against the current dictionary. Changes nothing;
// either the whole preview or a NativeIssue naming what to fix.
DictionaryImportPreview dictionaryImport(QStringView text, DictionaryImportFormat format, const QList<PhraseCorrection> &existing);

// The CSV rows of a text whose line breaks are single line feeds; throws on a quoting error.
QList<QStringList> dictionaryCSV(QStringView text);

} // namespace quenmar::Personalization

namespace quenmar {
template<>
struct EnumTable<Personalization::DictionaryImportFormat>
{
    using F = Personalization::DictionaryImportFormat;
    static constexpr std::array cases{
        EnumCase<F>{F::text, "text"},
        EnumCase<F>{F::csv, "csv"},
        EnumCase<F>{F::json, "json"},
    };
};
} // namespace quenmar
