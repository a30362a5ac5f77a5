/*
 * Turns a refused HTTP response into the rejection its header names, and a rejection into the
 * sentence shown for it. Both response lookups share one template that takes the expected status
 * as an argument, so a cleanup header value arriving with status 422 gives no rejection.
 */
#include "QuenmarCore/Refinement/CleanupRejections.h"

namespace quenmar::CleanupRejection {
namespace {

template<StringEnum E>
std::optional<E> fromResponse(int status, int refusalStatus, const std::optional<QString> &header)
{
    if (status != refusalStatus || !header)
        return std::nullopt;
    return fromRawValue<E>(*header); // exact: no trimming, case counts
}

} // namespace

QString cleanupHeader()
{
    return QStringLiteral("x-quenmar-cleanup-rejection");
}

QString rewriteHeader()
{
    return QStringLiteral("x-quenmar-rewrite-rejection");
}

std::optional<DictationCleanupRejection> cleanupFromResponse(int status, const std::optional<QString> &header)
{
    return fromResponse<DictationCleanupRejection>(status, cleanupRefusalStatus, header);
}

std::optional<VoiceRewriteRejection> rewriteFromResponse(int status, const std::optional<QString> &header)
{
    return fromResponse<VoiceRewriteRejection>(status, rewriteRefusalStatus, header);
}

// The table's title column holds each case's sentence.
QString message(DictationCleanupRejection rejection)
{
    return title(rejection);
}

// Both enums have a number-change case with different sentences, so the argument's type picks the
// right text.
QString message(VoiceRewriteRejection rejection)
{
    return title(rejection);
}

} // namespace quenmar::CleanupRejection
