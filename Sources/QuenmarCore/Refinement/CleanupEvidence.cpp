/*
 * Holds vocabulary terms and an optional context text, and refuses values outside the limits.
 * Given values enter through the constructor and setContext(), which both check them and throw
 * NativeIssue with one shared sentence, so a caller cannot tell which limit was broken. Reading
 * from JSON ends in the constructor and so meets the same checks.
 */
#include "QuenmarCore/Refinement/CleanupEvidence.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"

namespace quenmar {

using namespace Qt::StringLiterals;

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

// An absent context is accepted, but a present one must not be blank. Unlike a vocabulary term, it
// may hold line breaks and angle brackets.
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
    // Exactly 100 terms pass and 101 are refused.
    if (m_vocabulary.size() > maximumTerms)
        refuse();
    for (const QString &term : std::as_const(m_vocabulary))
        if (!validTerm(term))
            refuse();
    checkContext(m_context);
}

void CleanupEvidence::setContext(std::optional<QString> context)
{
    // Checking before the move means a refused context throws with the old one still in place.
    checkContext(context);
    m_context = std::move(context);
}

CleanupEvidence CleanupEvidence::withoutContext() const
{
    CleanupEvidence copy = *this;
    copy.m_context.reset();
    return copy;
}

namespace {

// The evidence's JSON form, a plain aggregate for the codec table.
struct EvidenceForm
{
    QStringList vocabulary;
    std::optional<QString> context;
};

// Writing, reading and comparing all go through this table, so a field added to the form must be
// listed here to take part in them.
constexpr auto evidenceFields = Json::record(Json::required("vocabulary"_L1, &EvidenceForm::vocabulary),
                                             Json::optional("context"_L1, &EvidenceForm::context));

} // namespace

void CleanupEvidence::writeJson(Json::Writer &w) const
{
    Json::writeRecord<evidenceFields>(w, EvidenceForm{m_vocabulary, m_context});
}

CleanupEvidence CleanupEvidence::readJson(const Json::Value &value)
{
    EvidenceForm form = Json::readRecord<evidenceFields>(value);
    return CleanupEvidence(std::move(form.vocabulary), std::move(form.context));
}

bool operator==(const CleanupEvidence &a, const CleanupEvidence &b)
{
    return Json::sameRecord<evidenceFields>(EvidenceForm{a.m_vocabulary, a.m_context}, EvidenceForm{b.m_vocabulary, b.m_context});
}

} // namespace quenmar
