#pragma once

#include "QuenmarCore/Support/Errors.h"

#include <exception>
#include <stop_token>

namespace quenmar::AccountWork {

// The sentence a failed account operation shows: a NativeIssue's own, another error's description.
inline QString sentence(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error &error) {
        return error.localizedDescription();
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

inline void check(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

} // namespace quenmar::AccountWork
