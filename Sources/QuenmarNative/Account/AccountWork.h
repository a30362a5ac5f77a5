#pragma once

#include "QuenmarNative/Account/AccountController.h"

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

// The signed-in account lent for one request, checked before the request goes: the task not
// cancelled, the account binding still the one it was lent under. Throws otherwise.
inline AccountBackupConnection lend(const AccountController *account, const std::stop_token &stop)
{
    if (!account)
        throw CancellationError();
    AccountBackupConnection connection = account->backupConnection();
    check(stop);
    connection.validate();
    return connection;
}

// The same checks once the request has answered.
inline void recheck(const AccountBackupConnection &connection, const std::stop_token &stop)
{
    check(stop);
    connection.validate();
}

} // namespace quenmar::AccountWork
