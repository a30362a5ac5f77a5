#pragma once

#include "QuenmarCore/Settings/PhraseCorrection.h"

#include <QList>
#include <QStringList>

#include <optional>

// What cloud recognition is told about the user's languages and vocabulary.
namespace quenmar::CloudLanguagePolicy {

inline constexpr qsizetype mostLanguageHints = 16;
inline constexpr qsizetype maximumTextLength = 64000;   // UTF-16 units; longer text is ignored
inline constexpr qsizetype maximumContextLength = 2000; // UTF-16 units; longer context is ignored
inline constexpr qsizetype maximumTermLength = 200;     // UTF-16 units
inline constexpr qsizetype mostVocabularyTerms = 100;
inline constexpr char16_t wordPattern[] = u"[^\\p{L}\\p{N}\\p{M}_]+";

QStringList chineseRegionalCodes(); // zh-cn, zh-hk, zh-tw
QString tooManyHintsMessage();
QString invalidHintMessage();

// Throws NativeIssue with one of the two messages.
void validate(const QStringList &hints);

// The dictionary terms to offer as vocabulary, best first: terms heard in the text, then terms in
// the destination field's context, then the rest, each group in dictionary order.
QStringList vocabulary(const QList<PhraseCorrection> &dictionary, const QString &text,
                       const std::optional<QString> &context);

} // namespace quenmar::CloudLanguagePolicy
