#include "QuenmarCore/Support/Check.h"

namespace quenmar {

Q_LOGGING_CATEGORY(coreLog, "quenmar.core")

bool check(bool condition, const char *promise, std::source_location where)
{
    if (condition) [[likely]]
        return true;
    qCCritical(coreLog, "check failed: %s (%s:%u, %s)", promise, where.file_name(), unsigned(where.line()),
               where.function_name());
    return false;
}

} // namespace quenmar
