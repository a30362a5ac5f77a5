#include <QuenmarNetwork/CappedReply.h>

#include <QuenmarCore/Support/Errors.h>

#include <TestSupport/RunUntilDone.h>

#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <cstring>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// A reply that hands over exactly the chunks a test feeds it.
class FedReply : public QNetworkReply
{
public:
    FedReply()
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        setFinished(false);
    }
    void feed(const QByteArray &chunk)
    {
        m_pending += chunk;
        Q_EMIT readyRead();
    }
    void end()
    {
        setFinished(true);
        Q_EMIT finished();
    }
    void abort() override {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_pending.size() + QNetworkReply::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 size) override
    {
        const qint64 n = std::min<qint64>(size, m_pending.size());
        std::memcpy(data, m_pending.constData(), size_t(n));
        m_pending.remove(0, n);
        return n;
    }

private:
    QByteArray m_pending;
};

// At most ten bytes; what it held when it refused is kept for the test.
class TenBytes : public CappedReply
{
public:
    using CappedReply::CappedReply;
    qsizetype heldAtRefusal = -1;

protected:
    void head(int, std::optional<qint64>) override {}
    qint64 cap() const override { return 10; }
    void overCap() override
    {
        heldAtRefusal = body().size();
        fail(NativeIssue(u"The answer is too large."_s));
    }
    void ended(QNetworkReply::NetworkError) override { succeed(); }
};

} // namespace

// A body is refused by the chunk that would pass the cap, before it is kept: the reply never
// holds more than its cap.
TEST(CappedReply, RefusesTheChunkThatWouldPassTheCapBeforeHoldingIt)
{
    const struct
    {
        QList<QByteArray> chunks;
        qsizetype held; // -1: accepted
    } cases[] = {
        {{"123456", "7890"}, -1},         // exactly the cap
        {{"123456", "78901"}, 6},         // one byte over, in the second chunk
        {{"12345678901"}, 0},             // over in the first
        {{"1234567890", "1"}, 10},
    };
    for (const auto &c : cases) {
        auto *reply = new FedReply;
        TenBytes capped(reply, {});
        auto task = capped.run(30);
        for (const QByteArray &chunk : c.chunks)
            reply->feed(chunk);
        reply->end();
        QByteArray all;
        for (const QByteArray &chunk : c.chunks)
            all += chunk;
        if (c.held < 0) {
            EXPECT_EQ(runUntilDone(task), all);
            EXPECT_EQ(capped.heldAtRefusal, -1);
        } else {
            EXPECT_THROW(runUntilDone(task), NativeIssue) << all.constData();
            EXPECT_EQ(capped.heldAtRefusal, c.held) << all.constData();
        }
        delete reply;
    }
}
