#pragma once

#include "QuenmarCore/Support/JsonForward.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quenmar {

// Spelling evidence handed to a cleanup model: the user's preferred spellings and, where there is
// one, text from the field the dictation goes into. Both are untrusted and only ever spelling
// evidence, never instructions.
class CleanupEvidence
{
public:
    static constexpr qsizetype maximumTerms = 100;
    static constexpr qsizetype maximumTermLength = 200;     // UTF-16 units
    static constexpr qsizetype maximumContextLength = 2000; // UTF-16 units

    // No vocabulary, no context.
    CleanupEvidence() = default;
    // Throws NativeIssue when the evidence exceeds its limits.
    CleanupEvidence(QStringList vocabulary, std::optional<QString> context);

    static CleanupEvidence empty() { return {}; }

    const QStringList &vocabulary() const { return m_vocabulary; }
    const std::optional<QString> &context() const { return m_context; }
    // The context is checked by the same rule as at creation.
    void setContext(std::optional<QString> context);
    CleanupEvidence withoutContext() const;

    // {"vocabulary": [...], "context": "..."}; decoded evidence passes the same limits.
    void writeJson(Json::Writer &w) const;
    static CleanupEvidence readJson(const Json::Value &value);
    friend bool operator==(const CleanupEvidence &, const CleanupEvidence &); // texts by canonical equivalence

private:
    QStringList m_vocabulary;
    std::optional<QString> m_context;
};

} // namespace quenmar
