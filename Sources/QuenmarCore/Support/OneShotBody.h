#pragma once

#include <QByteArray>
#include <QIODevice>

namespace quenmar {

// A request body that can be read once. Qt resends a request when the peer closes before
// answering; a body it cannot rewind makes that resend fail instead of reaching the service (and
// doing the work, or billing) twice.
class OneShotBody : public QIODevice
{
public:
    explicit OneShotBody(QByteArray bytes);

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    qint64 size() const override { return m_bytes.size(); }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_offset + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_offset >= m_bytes.size() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char *data, qint64 maximum) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_offset = 0;
};

} // namespace quenmar
