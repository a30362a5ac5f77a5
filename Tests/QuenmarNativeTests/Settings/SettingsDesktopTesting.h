#pragma once

// What the settings pages' desktop tests share: waits that serve events, and a visible button found
// by its text or accessible name, as a user or an assistive tool names it.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QWidget>

#include <functional>

namespace quenmar::testing {

inline bool eventually(const std::function<bool()> &done, int milliseconds = 20000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

inline QAbstractButton *buttonNamed(const QWidget &root, const QString &name)
{
    for (QAbstractButton *b : root.findChildren<QAbstractButton *>())
        if ((b->text() == name || b->accessibleName() == name) && b->isVisible())
            return b;
    return nullptr;
}

} // namespace quenmar::testing
