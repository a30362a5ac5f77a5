#pragma once

#include "QuenmarSync/SyncTransport.h"

#include <QList>

#include <exception>
#include <variant>

namespace quenmar::testing {

// Records every request it is handed and answers with the queued outcomes in turn (bytes or an
// error); with nothing queued it answers "{}".
class RecordingTransport : public SyncTransport
{
public:
    using Outcome = std::variant<QByteArray, std::exception_ptr>;

    QList<SyncRequest> sent;
    QList<Outcome> outcomes;

    template<class E>
    void fail(const E &error)
    {
        outcomes.append(std::make_exception_ptr(error));
    }
    void reply(QByteArray bytes) { outcomes.append(std::move(bytes)); }

    QCoro::Task<QByteArray> send(SyncRequest request, std::stop_token) override
    {
        sent.append(std::move(request));
        const Outcome outcome = outcomes.isEmpty() ? Outcome(QByteArray("{}")) : outcomes.takeFirst();
        if (const auto *error = std::get_if<std::exception_ptr>(&outcome))
            std::rethrow_exception(*error);
        co_return std::get<QByteArray>(outcome);
    }
};

} // namespace quenmar::testing
