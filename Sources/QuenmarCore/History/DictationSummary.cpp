/*
 * Makes and checks the fingerprint and limits of a dictation summary and maps it to JSON. One
 * field table drives writing, reading, key rules and equality, so a field left out of it is
 * neither saved nor compared.
 */
#include "QuenmarCore/History/DictationSummary.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QCryptographicHash>

#include <algorithm>

namespace quenmar {

using namespace Qt::StringLiterals;
namespace {

// Upper-case digits are refused because isCurrent() compares fingerprints as plain strings against
// the lower-case form digest() makes.
bool isLowerHexDigest(const QString &text)
{
    return text.size() == 64
           && std::all_of(text.begin(), text.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

} // namespace

// SHA-256 gives 32 bytes and toHex() two lower-case digits for each, which is the 64-character
// form isLowerHexDigest() accepts, even for an empty text.
QString DictationSummary::digest(QStringView text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void DictationSummary::validate() const
{
    // The limits are inclusive: 32000 units pass, 32001 fail. Only the shape of the hash is
    // checked here; whether it matches the dictation is isCurrent()'s question.
    const bool valid = !Text::isBlank(text) && text.size() <= maximumTextLength && isLowerHexDigest(sourceTextHash)
                       && !Text::isBlank(model) && model.size() <= maximumModelLength && generatedAt.isFinite();
    if (!valid)
        throw NativeIssue(QStringLiteral("The dictation summary is invalid. Your transcript is unchanged."));
}

namespace {

constexpr auto summaryFields = Json::record(
    Json::required("text"_L1, &DictationSummary::text),
    Json::required("sourceTextHash"_L1, &DictationSummary::sourceTextHash),
    Json::required("model"_L1, &DictationSummary::model),
    Json::required("generatedAt"_L1, &DictationSummary::generatedAt));

} // namespace

void DictationSummary::writeJson(Json::Writer &w) const
{
    Json::writeRecord<summaryFields>(w, *this);
}

// Does not call validate(); SavedTranscript::readJson does so once the whole record is read.
DictationSummary DictationSummary::readJson(const Json::Value &value)
{
    return Json::readRecord<summaryFields>(value);
}

QList<Json::KeyRule> DictationSummary::jsonKeys()
{
    return Json::keyRules<summaryFields>();
}

bool operator==(const DictationSummary &a, const DictationSummary &b)
{
    return Json::sameRecord<summaryFields>(a, b);
}

} // namespace quenmar
