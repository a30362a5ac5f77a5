#include "QuenmarCore/Refinement/CleanupEvidence.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"

namespace quenmar {
namespace {

[[noreturn]] void refuse()
{
    throw NativeIssue(QStringLiteral("Sentence cleanup spelling context exceeds its limits."));
}

bool validTerm(const QString &term)
{
    if (Text::isBlank(term) || term.size() > CleanupEvidence::maximumTermLength || term.contains(u'<')
        || term.contains(u'>'))
        return false;
    bool clean = true;
    Text::forEachScalar(term, [&](char32_t s) {
        if (Text::isControlOrFormat(s) || Text::isLineBreak(s))
            clean = false;
    });
    return clean;
}

void checkContext(const std::optional<QString> &context)
{
    if (context && (Text::isBlank(*context) || context->size() > CleanupEvidence::maximumContextLength))
        refuse();
}

} // namespace

CleanupEvidence::CleanupEvidence(QStringList vocabulary, std::optional<QString> context)
    : m_vocabulary(std::move(vocabulary))
    , m_context(std::move(context))
{
    if (m_vocabulary.size() > maximumTerms)
        refuse();
    for (const QString &term : std::as_const(m_vocabulary))
        if (!validTerm(term))
            refuse();
    checkContext(m_context);
}

void CleanupEvidence::setContext(std::optional<QString> context)
{
    checkContext(context);
    m_context = std::move(context);
}

CleanupEvidence CleanupEvidence::withoutContext() const
{
    CleanupEvidence copy = *this;
    copy.m_context.reset();
    return copy;
}

QJsonObject CleanupEvidence::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("vocabulary"), QList<QString>(m_vocabulary))
        .optional(QStringLiteral("context"), m_context)
        .object();
}

// Decoded evidence passes the same limits as evidence built in code.
CleanupEvidence CleanupEvidence::fromJson(const QJsonValue &value)
{
    const JsonObjectReader r(value);
    return CleanupEvidence(r.required<QList<QString>>(QStringLiteral("vocabulary")),
                           r.optional<QString>(QStringLiteral("context")));
}

} // namespace quenmar
