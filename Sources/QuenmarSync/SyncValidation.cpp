/*
 * Checks single values exchanged with the account service; the first three functions throw on a
 * bad value, while nonblank leaves the refusal to its caller.
 */
#include "QuenmarSync/SyncValidation.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/InternetDateTime.h"
#include "QuenmarCore/Support/TextUnits.h"

namespace quenmar::SyncValidation {

void token(QStringView value)
{
    // Any non-ASCII unit fails the character rule, so the UTF-16 length is the byte length here.
    bool valid = value.size() >= 32 && value.size() <= 256;
    // A wrong length skips the loop, and the first bad character ends it.
    for (qsizetype i = 0; valid && i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        valid = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
                || c == u'_';
    }
    if (!valid)
        throw NativeIssue(QStringLiteral("The account session token is invalid. Sign in again."));
}

Date date(QStringView value)
{
    if (const auto parsed = InternetDateTime::parse(value))
        return *parsed;
    throw NativeIssue(QStringLiteral("The server returned an invalid timestamp."));
}

void revision(qint64 value)
{
    if (value < 0 || value > maximumRevision)
        throw NativeIssue(QStringLiteral("The server returned an invalid revision."));
}

bool nonblank(QStringView value, qsizetype maximum)
{
    // Surrounding spaces count: with a maximum of 80, 79 letters and two spaces make 81 and fail.
    return !Text::isBlank(value) && value.size() <= maximum;
}

} // namespace quenmar::SyncValidation
