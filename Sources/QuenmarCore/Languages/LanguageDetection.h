#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Notices when on-device dictation is clearly in another language than the selected recogniser's.
namespace quenmar::LanguageDetection {

inline constexpr qsizetype minimumCharacters = 40;
inline constexpr qsizetype maximumCharacters = 500; // the prefix examined
inline constexpr double confidenceThreshold = 0.85;

struct Suggestion
{
    QString detectedLanguage; // as the detector names it
    QString suggestedLocale;  // one of the supported recognition locales

    friend bool operator==(const Suggestion &, const Suggestion &) = default;
};

// At most three languages of the text's first 500 characters, with a probability each (0...1).
QMap<QString, double> hypotheses(QStringView text);

std::optional<Suggestion> suggestion(QStringView text, const QString &selectedLocale,
                                     const QStringList &supportedLocales, const QMap<QString, double> &hypotheses);

// The language part of a locale or language identifier ("de" for "de_CH"), or empty.
QString languageCode(const QString &identifier);

} // namespace quenmar::LanguageDetection
