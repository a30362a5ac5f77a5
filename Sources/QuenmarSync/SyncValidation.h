#pragma once

#include "QuenmarCore/Support/Date.h"

#include <QString>
#include <QStringView>

namespace quenmar::SyncValidation {

// Checks of what comes from or goes to the account service. Each refusal is a NativeIssue with a
// fixed sentence and the unreachable flag false.

// 32 to 256 UTF-8 bytes of ASCII letters, digits, "-" and "_".
void token(QStringView value);
// An RFC 3339 internet date-time, with or without fractional seconds.
Date date(QStringView value);
// 0 to 2^53 - 2.
void revision(qint64 value);
inline constexpr qint64 maximumRevision = 9007199254740990;
// Not blank once trimmed of white space and line breaks, and at most `maximum` UTF-16 units untrimmed.
bool nonblank(QStringView value, qsizetype maximum);

} // namespace quenmar::SyncValidation
