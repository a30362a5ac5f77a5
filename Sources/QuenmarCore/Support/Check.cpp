/*
 * Logs broken promises and stray exceptions under one category, so that a failure leaves a trace
 * while the program carries on.
 */
#include "QuenmarCore/Support/Check.h"

#include "QuenmarCore/Support/Errors.h"

#include <exception>

namespace quenmar {

Q_LOGGING_CATEGORY(coreLog, "quenmar.core")

bool check(bool condition, const char *promise, CodeLocation where)
{
    if (condition) [[likely]]
        return true;
    qCCritical(coreLog, "check failed: %s (%s:%u, %s)", promise, where.file, where.line, where.function);
    return false;
}

// The bare throw raises the current exception again so its type can be sorted out. The outer try
// catches what the logging itself throws, which would otherwise end the process at noexcept.
void logEscapedFailure(const char *where) noexcept
{
    try {
        try {
            throw;
        } catch (const Error &error) {
            qCCritical(coreLog, "%s ended with an error nobody awaited: %s", where, qUtf8Printable(error.localizedDescription()));
        } catch (const std::exception &error) {
            qCCritical(coreLog, "%s ended with an error nobody awaited: %s", where, error.what());
        } catch (...) {
            qCCritical(coreLog, "%s ended with an unknown exception nobody awaited", where);
        }
    } catch (...) {
        // Logging itself failed (no memory): nothing more can be said.
    }
}

} // namespace quenmar
