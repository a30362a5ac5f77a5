/*
 * Pairs an error with an optional wait; the error's sentence is read once at construction, while
 * the wait is worked out afresh by each delay() call.
 */
#include "QuenmarCore/Concurrency/RetrySafeFailure.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace quenmar {

namespace {

QString describe(const std::exception_ptr &error)
{
    try {
        // Rethrowing is how the type behind an exception_ptr is reached; anything outside both
        // handlers yields an empty string.
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.localizedDescription();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}

double randomDelay()
{
    const double drawn = 0.8 + 0.2 * QRandomGenerator::global()->generateDouble();
    // The sum may round up to 1.0 itself, which the range leaves out.
    return std::min(drawn, std::nextafter(1.0, 0.0));
}

} // namespace

RetrySafeFailure::RetrySafeFailure(std::optional<double> afterSeconds, std::exception_ptr underlying)
    : m_afterSeconds(afterSeconds)
    , m_underlying(std::move(underlying))
{
    Q_ASSERT_X(m_underlying, "RetrySafeFailure", "a retry-safe failure wraps an error");
    if (m_underlying)
        m_underlyingDescription = describe(m_underlying);
}

double RetrySafeFailure::delay() const
{
    // A given 30 becomes 5 and a given 2 stays 2; without one, two calls may differ.
    return std::min(m_afterSeconds ? *m_afterSeconds : randomDelay(), maximumDelay);
}

} // namespace quenmar
