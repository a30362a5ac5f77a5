#pragma once

#include "QuenmarCore/Support/Errors.h"

#include <QString>

#include <exception>

namespace quenmar {

// The sentence a failure shows the user: our errors' own, else the library's text.
inline QString errorSentence(const std::exception &error)
{
    if (const auto *e = dynamic_cast<const Error *>(&error))
        return e->localizedDescription();
    return QString::fromUtf8(error.what());
}

// The same for a caught failure; `otherwise` when it is none of the exceptions we know.
inline QString errorSentence(const std::exception_ptr &failure, const QString &otherwise)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return errorSentence(error);
    } catch (...) {
        return otherwise;
    }
}

// Whether a caught failure is a cancellation rather than a fault.
inline bool isCancellation(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace quenmar
