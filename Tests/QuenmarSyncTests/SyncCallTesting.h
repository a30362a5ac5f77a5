#pragma once

// Fixtures of the account calls' tests: the client over the recording transport, a conformer that
// answers nothing, and the client over HTTP against the loopback service.

#include "QuenmarSync/AccountSyncClient.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "EmptyAccountClient.h"
#include "RecordingTransport.h"
#include "SyncDocumentTesting.h"
#include "TestAccountService.h"
#include "TestSupport/RunUntilDone.h"

#include <chrono>
#include <memory>
#include <optional>

namespace quenmar::testing {

// The sentence a call fails with, or "" when it succeeds.
template<class T>
QString issueOfTask(QCoro::Task<T> task)
{
    return issueOf([&] { runUntilDone(task); });
}

// `count` values made by `make(1)` … `make(count)`.
template<class F>
auto numbered(int count, F &&make)
{
    QList<decltype(make(1))> list;
    for (int i = 1; i <= count; ++i)
        list.append(make(i));
    return list;
}

// The real client over a transport that records each request and answers what the test queues.
struct RecordedCalls : ::testing::Test
{
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    SyncClient client{SyncOrigin(QStringLiteral("https://accounts.example.com")), transport, SyncClient::Client::desktop,
                      std::nullopt};

    template<class T>
    QString issueOfCall(QCoro::Task<T> task)
    {
        return issueOfTask(std::move(task));
    }

    QByteArray lastBody() const { return transport->sent.last().body.value_or(QByteArray()); }
};

// The real client over HTTP against the loopback service, which the test fills with accounts.
struct LoopbackCalls : ::testing::Test
{
    TestAccountService service;
    std::optional<SyncClient> client;

    static void SetUpTestSuite()
    {
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
    }

    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        client.emplace(SyncOrigin(service.origin()), std::make_shared<URLSessionSyncTransport>(),
                       SyncClient::Client::desktop, std::nullopt);
    }

    QString signedIn(const QString &email, const QString &name)
    {
        return service.issueToken(service.addAccount(email, QString(12, u'p'), name).id);
    }

    template<class T>
    T run(QCoro::Task<T> task)
    {
        return runUntilDone(std::move(task), std::chrono::seconds(10));
    }
    template<class T>
    QString issueOfRun(QCoro::Task<T> task)
    {
        return issueOf([&] { runUntilDone(task, std::chrono::seconds(10)); });
    }
};

} // namespace quenmar::testing
