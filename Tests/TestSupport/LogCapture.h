#pragma once

#include <QList>
#include <QString>
#include <QtMessageHandler>

namespace quenmar {

// Collects what Qt's logging receives while it lives, in place of printing it; one at a time.
class LogCapture
{
public:
    struct Entry
    {
        QtMsgType type;
        QString category;
        QString message;
    };

    LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    ~LogCapture();

    const QList<Entry> &entries() const { return m_entries; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QList<Entry> m_entries;
    QtMessageHandler m_previous = nullptr;
};

} // namespace quenmar
